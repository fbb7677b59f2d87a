#include "LoadScannerTask.h"

#include "InternalCommon/WsxException.h"
#include "TaskThreads.h"

#include <stdexcept>

void setAccessDenied(wsxcommunication::StatusResult& result)
{
    const WsxException denied(WsxException::AccessDenied);
    result.m_Status = denied.getErrorCode();
    result.m_StatusMessage = denied.what();
    result.m_StatusCode = 3;
}

LoadScannerTask::LoadScannerTask(std::shared_ptr<wsxscanning::CaptureInterface> capture,
                                 const std::string& scannerName, std::shared_ptr<ScannerAccessManager> gate,
                                 CompletionCallback completion)
    : m_Capture(std::move(capture)), m_ScannerName(scannerName), m_Gate(std::move(gate)),
      m_Completion(std::move(completion))
{
    if (!m_Capture || !m_Gate)
        throw std::invalid_argument("LoadScannerTask needs a capture interface and an access gate");
}

void LoadScannerTask::launch()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_StatusCode = 0;
        m_Result.m_Status = 0;
        // Named before anything can report back, so no status shows an
        // outcome without the name.
        m_Result.m_ScannerName = m_ScannerName;
    }
    auto self = std::static_pointer_cast<LoadScannerTask>(shared_from_this());
    TaskThreads::spawn(
        [self]() {
            if (!self->m_Gate->requestScannerAccess())
            {
                {
                    std::lock_guard<std::mutex> lock(self->m_Mutex);
                    setAccessDenied(self->m_Result);
                }
                self->complete();
                return;
            }
            std::weak_ptr<LoadScannerTask> weakSelf = self;
            self->m_Capture->loadScanner(self->m_ScannerName, [weakSelf](wsxscanning::ScanExceptionPtr exception) {
                if (auto task = weakSelf.lock())
                    task->loadScannerCallback(exception);
            });
        },
        [self]() {
            self->failWithCurrentException();
            self->complete();
        });
}

void LoadScannerTask::loadScannerCallback(wsxscanning::ScanExceptionPtr exception)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_StatusCode = 1;
        m_Result.m_Status = 0;
        m_Result.m_StatusMessage = "Success";
        if (exception)
        {
            const WsxException failure(WsxException::DriverNotLoaded, exception->what());
            m_Result.m_StatusCode = 3;
            m_Result.m_Status = failure.getErrorCode();
            m_Result.m_StatusMessage = failure.what();
        }
    }
    complete();
}

void LoadScannerTask::complete()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Completed)
            return;
        m_Completed = true;
    }
    if (m_Completion)
        m_Completion();
}
