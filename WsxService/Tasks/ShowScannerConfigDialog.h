// The task behind "showscannerui" (and the last step of a recent-scanner load
// that asks for it): shows the scanner settings dialog and ends when it closes.
#pragma once

#include "WsxService/Tasks/AsyncTask.h"
#include "DefaultCapture/CaptureInterface.h"

#include <functional>
#include <memory>

class ShowScannerConfigDialog : public AsyncTask<wsxcommunication::StatusResult>
{
public:
    using CompletionCallback = std::function<void()>;

    ShowScannerConfigDialog(std::shared_ptr<wsxscanning::CaptureInterface> capture, CompletionCallback completion);

    /// Opens the dialog on the calling thread; with no scanner loaded the
    /// task has failed (-7) when this returns.
    void launch() override;

private:
    void dialogClosed(wsxscanning::ScanExceptionPtr exception);

    std::shared_ptr<wsxscanning::CaptureInterface> m_Capture;
    CompletionCallback m_Completion;
    bool m_Completed = false;
};
