#include "WsxService/Tasks/SelectScannerTask.h"

SelectScannerTask::SelectScannerTask(std::shared_ptr<wsxscanning::CaptureInterface> capture,
                                     std::shared_ptr<ScannerAccessManager> gate, CompletionCallback completion)
    : ScannerTask(std::move(capture), std::move(gate), std::move(completion))
{
}

void SelectScannerTask::launch()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_StatusCode = wsxcommunication::TaskState::Running;
        m_Result.m_Status = 0;
    }
    std::weak_ptr<SelectScannerTask> weakSelf = std::static_pointer_cast<SelectScannerTask>(shared_from_this());
    runWithAccess([this, weakSelf]() {
        m_Capture->selectScanner([weakSelf](const std::string& name, wsxscanning::ScanExceptionPtr exception) {
            if (auto task = weakSelf.lock())
                task->selectScannerCallback(name, exception);
        });
    });
}

void SelectScannerTask::selectScannerCallback(const std::string& name, wsxscanning::ScanExceptionPtr exception)
{
    finishLoad(exception, !name.empty(), &name);
}
