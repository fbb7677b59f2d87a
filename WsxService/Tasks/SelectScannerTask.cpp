#include "SelectScannerTask.h"

#include "InternalCommon/WsxException.h"
#include "LoadScannerTask.h"
#include "TaskThreads.h"

#include <stdexcept>

SelectScannerTask::SelectScannerTask(std::shared_ptr<wsxscanning::CaptureInterface> capture,
                                     std::shared_ptr<ScannerAccessManager> gate, CompletionCallback completion)
    : m_Capture(std::move(capture)), m_Gate(std::move(gate)), m_Completion(std::move(completion))
{
    if (!m_Capture || !m_Gate)
        throw std::invalid_argument("SelectScannerTask needs a capture interface and an access gate");
}

void SelectScannerTask::launch()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_StatusCode = 0;
        m_Result.m_Status = 0;
    }
    auto self = std::static_pointer_cast<SelectScannerTask>(shared_from_this());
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
            std::weak_ptr<SelectScannerTask> weakSelf = self;
            self->m_Capture->selectScanner(
                [weakSelf](const std::string& name, wsxscanning::ScanExceptionPtr exception) {
                    if (auto task = weakSelf.lock())
                        task->selectScannerCallback(name, exception);
                });
        },
        [self]() {
            self->failWithCurrentException();
            self->complete();
        });
}

void SelectScannerTask::selectScannerCallback(const std::string& name, wsxscanning::ScanExceptionPtr exception)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_StatusCode = 1;
        m_Result.m_Status = 0;
        m_Result.m_StatusMessage = "Success";
        if (exception || name.empty())
        {
            const WsxException failure = exception ? WsxException(WsxException::DriverNotLoaded, exception->what())
                                                   : WsxException(WsxException::DriverNotLoaded);
            m_Result.m_StatusCode = 3;
            m_Result.m_Status = failure.getErrorCode();
            m_Result.m_StatusMessage = failure.what();
        }
        m_Result.m_ScannerName = name;
    }
    complete();
}

void SelectScannerTask::complete()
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
