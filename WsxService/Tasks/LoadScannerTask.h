// The task behind "loadscannerbyname": asks the scanner-access gate, then
// loads one scanner by name. Its reply names the scanner asked for.
#pragma once

#include "WsxService/Tasks/ScannerTask.h"

class LoadScannerTask : public ScannerTask
{
public:
    /// `completion` runs once when the task has ended (also after a refusal
    /// or a failure), on the thread that ended it.
    LoadScannerTask(std::shared_ptr<wsxscanning::CaptureInterface> capture, const std::string& scannerName,
                    std::shared_ptr<ScannerAccessManager> gate, CompletionCallback completion);

    /// Starts the thread that asks the gate and then the capture interface.
    void launch() override;

    /// The load's outcome: done, or failed with -7 and the scan error's text.
    void loadScannerCallback(wsxscanning::ScanExceptionPtr exception);

private:
    std::string m_ScannerName;
};
