// Base of the tasks that load or pick a scanner: they reach the capture
// interface only once the session's scanner-access gate allows it, and call
// their completion (which saves the recent scanner) exactly once when they end.
#pragma once

#include "WsxService/Tasks/AsyncTask.h"
#include "WsxService/DTO/LoadScannerResult.h"
#include "DefaultCapture/CaptureInterface.h"
#include "WsxService/Session/ScannerAccessManager.h"

#include <functional>
#include <memory>
#include <string>

class ScannerTask : public AsyncTask<wsxcommunication::LoadScannerResult>
{
public:
    using CompletionCallback = std::function<void()>;

protected:
    // Throws std::invalid_argument without a capture interface or a gate.
    ScannerTask(std::shared_ptr<wsxscanning::CaptureInterface> capture, std::shared_ptr<ScannerAccessManager> gate,
                CompletionCallback completion);

    // Runs `work` on a worker thread once the gate allows access; a refusal
    // ends the task with -26, a failure with its error.
    void runWithAccess(std::function<void()> work);
    // Ends a load: done, or failed with -7 and the scan error's text (plain
    // -7 when nothing was chosen). `scannerName` is recorded when given.
    void finishLoad(const wsxscanning::ScanExceptionPtr& exception, bool chosen, const std::string* scannerName);
    // Calls the completion the first time only.
    void complete();

    std::shared_ptr<wsxscanning::CaptureInterface> m_Capture;
    std::shared_ptr<ScannerAccessManager> m_Gate;

private:
    CompletionCallback m_Completion;
    bool m_Completed = false;
};
