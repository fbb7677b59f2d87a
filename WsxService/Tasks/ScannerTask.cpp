#include "WsxService/Tasks/ScannerTask.h"

#include "InternalCommon/WsxException.h"
#include "WsxService/Tasks/TaskThreads.h"

#include <stdexcept>

ScannerTask::ScannerTask(std::shared_ptr<wsxscanning::CaptureInterface> capture,
                         std::shared_ptr<ScannerAccessManager> gate, CompletionCallback completion)
    : m_Capture(std::move(capture)), m_Gate(std::move(gate)), m_Completion(std::move(completion))
{
    if (!m_Capture || !m_Gate)
        throw std::invalid_argument("A scanner task needs a capture interface and an access gate");
}

void ScannerTask::runWithAccess(std::function<void()> work)
{
    auto self = std::static_pointer_cast<ScannerTask>(shared_from_this());
    TaskThreads::spawn(
        [self, work]() {
            if (!self->m_Gate->requestScannerAccess())
            {
                {
                    const WsxException denied(WsxException::AccessDenied);
                    std::lock_guard<std::mutex> lock(self->m_Mutex);
                    self->m_Result.m_Status = denied.getErrorCode();
                    self->m_Result.m_StatusMessage = denied.what();
                    self->m_Result.m_StatusCode = wsxcommunication::TaskState::Failed;
                }
                self->complete();
                return;
            }
            work();
        },
        [self]() {
            self->failWithCurrentException();
            self->complete();
        });
}

void ScannerTask::finishLoad(const wsxscanning::ScanExceptionPtr& exception, bool chosen,
                             const std::string* scannerName)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_StatusCode = wsxcommunication::TaskState::Done;
        m_Result.m_Status = 0;
        m_Result.m_StatusMessage = "Success";
        if (exception || !chosen)
        {
            const WsxException failure = exception ? WsxException(WsxException::DriverNotLoaded, exception->what())
                                                   : WsxException(WsxException::DriverNotLoaded);
            m_Result.m_StatusCode = wsxcommunication::TaskState::Failed;
            m_Result.m_Status = failure.getErrorCode();
            m_Result.m_StatusMessage = failure.what();
        }
        if (scannerName)
            m_Result.m_ScannerName = *scannerName;
    }
    complete();
}

void ScannerTask::complete()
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
