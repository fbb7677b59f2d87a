// The task behind "loadscannerbyname": asks the scanner-access gate, then
// loads one scanner by name. Its reply names the scanner asked for.
#pragma once

#include "AsyncTask.h"
#include "DTO/LoadScannerResult.h"
#include "DefaultCapture/CaptureInterface.h"
#include "Session/ScannerAccessManager.h"

#include <functional>
#include <memory>
#include <string>

class LoadScannerTask : public AsyncTask<wsxcommunication::LoadScannerResult>
{
public:
    using CompletionCallback = std::function<void()>;

    /// `completion` runs once when the task has ended (also after a refusal
    /// or a failure), on the thread that ended it.
    LoadScannerTask(std::shared_ptr<wsxscanning::CaptureInterface> capture, const std::string& scannerName,
                    std::shared_ptr<ScannerAccessManager> gate, CompletionCallback completion);

    /// Starts the thread that asks the gate and then the capture interface.
    void launch() override;

    /// The load's outcome: done, or failed with -7 and the scan error's text.
    void loadScannerCallback(wsxscanning::ScanExceptionPtr exception);

private:
    void complete();

    std::shared_ptr<wsxscanning::CaptureInterface> m_Capture;
    std::string m_ScannerName;
    std::shared_ptr<ScannerAccessManager> m_Gate;
    CompletionCallback m_Completion;
    bool m_Completed = false;
};

/// Marks a task's result refused by the gate: -26, "StatusCode" 3.
void setAccessDenied(wsxcommunication::StatusResult& result);
