#include "WsxService/Tasks/LoadScannerTask.h"

LoadScannerTask::LoadScannerTask(std::shared_ptr<wsxscanning::CaptureInterface> capture, const std::string& scannerName,
                                 std::shared_ptr<ScannerAccessManager> gate, CompletionCallback completion)
    : ScannerTask(std::move(capture), std::move(gate), std::move(completion)), m_ScannerName(scannerName)
{
}

void LoadScannerTask::launch()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_StatusCode = wsxcommunication::TaskState::Running;
        m_Result.m_Status = 0;
        // Named before anything can report back, so no status shows an
        // outcome without the name.
        m_Result.m_ScannerName = m_ScannerName;
    }
    std::weak_ptr<LoadScannerTask> weakSelf = std::static_pointer_cast<LoadScannerTask>(shared_from_this());
    runWithAccess([this, weakSelf]() {
        m_Capture->loadScanner(m_ScannerName, [weakSelf](wsxscanning::ScanExceptionPtr exception) {
            if (auto task = weakSelf.lock())
                task->loadScannerCallback(exception);
        });
    });
}

void LoadScannerTask::loadScannerCallback(wsxscanning::ScanExceptionPtr exception)
{
    finishLoad(exception, true, nullptr);
}
