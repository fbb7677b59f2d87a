// The task behind "loadscanner" options 1 and 2: asks the scanner-access
// gate, then lets the user pick a scanner in the selection dialog.
#pragma once

#include "AsyncTask.h"
#include "DTO/LoadScannerResult.h"
#include "DefaultCapture/CaptureInterface.h"
#include "Session/ScannerAccessManager.h"

#include <functional>
#include <memory>
#include <string>

class SelectScannerTask : public AsyncTask<wsxcommunication::LoadScannerResult>
{
public:
    using CompletionCallback = std::function<void()>;

    /// `completion` runs once when the task has ended.
    SelectScannerTask(std::shared_ptr<wsxscanning::CaptureInterface> capture,
                      std::shared_ptr<ScannerAccessManager> gate, CompletionCallback completion);

    /// Starts the thread that asks the gate and then opens the dialog.
    void launch() override;

    /// The dialog's outcome: the chosen and loaded scanner; -7 with the scan
    /// error's text when loading failed, -7 "Driver not loaded." when nothing
    /// was chosen.
    void selectScannerCallback(const std::string& name, wsxscanning::ScanExceptionPtr exception);

private:
    void complete();

    std::shared_ptr<wsxscanning::CaptureInterface> m_Capture;
    std::shared_ptr<ScannerAccessManager> m_Gate;
    CompletionCallback m_Completion;
    bool m_Completed = false;
};
