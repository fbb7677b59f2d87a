#include "WsxService/Tasks/ShowScannerConfigDialog.h"

#include <stdexcept>

ShowScannerConfigDialog::ShowScannerConfigDialog(std::shared_ptr<wsxscanning::CaptureInterface> capture,
                                                 CompletionCallback completion)
    : m_Capture(std::move(capture)), m_Completion(std::move(completion))
{
    if (!m_Capture)
        throw std::invalid_argument("ShowScannerConfigDialog needs a capture interface");
}

void ShowScannerConfigDialog::launch()
{
    std::weak_ptr<ShowScannerConfigDialog> weakSelf =
        std::static_pointer_cast<ShowScannerConfigDialog>(shared_from_this());
    m_Capture->showScannerConfigurationDialog([weakSelf](wsxscanning::ScanExceptionPtr exception) {
        if (auto task = weakSelf.lock())
            task->dialogClosed(exception);
    });
}

void ShowScannerConfigDialog::dialogClosed(wsxscanning::ScanExceptionPtr exception)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Completed)
            return;
        m_Completed = true;
        m_Result.m_StatusCode = wsxcommunication::TaskState::Done;
        m_Result.m_Status = 0;
        if (exception)
        {
            m_Result.m_StatusCode = wsxcommunication::TaskState::Failed;
            m_Result.m_Status = exception->getErrorCode();
            m_Result.m_StatusMessage = exception->what();
        }
    }
    if (m_Completion)
        m_Completion();
}
