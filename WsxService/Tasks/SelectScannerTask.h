// The task behind "loadscanner" options 1 and 2: asks the scanner-access
// gate, then lets the user pick a scanner in the selection dialog.
#pragma once

#include "WsxService/Tasks/ScannerTask.h"

class SelectScannerTask : public ScannerTask
{
public:
    /// `completion` runs once when the task has ended.
    SelectScannerTask(std::shared_ptr<wsxscanning::CaptureInterface> capture,
                      std::shared_ptr<ScannerAccessManager> gate, CompletionCallback completion);

    /// Starts the thread that asks the gate and then opens the dialog.
    void launch() override;

    /// The dialog's outcome: the chosen and loaded scanner; -7 with the scan
    /// error's text when loading failed, -7 "Driver not loaded." when nothing
    /// was chosen.
    void selectScannerCallback(const std::string& name, wsxscanning::ScanExceptionPtr exception);
};
