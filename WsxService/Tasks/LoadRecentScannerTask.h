// The task behind "loadscanner" options 0 and 3: loads the recently used
// scanner and restores its settings; when that scanner cannot be loaded, lets
// the user pick one instead; with the dialog flag, shows the settings dialog
// afterwards. It has no thread of its own: it runs its inner tasks one after
// the other and reports "StatusCode" 0 until the last one ends.
#pragma once

#include "WsxService/Tasks/ScannerTask.h"

class LoadRecentScannerTask : public ScannerTask
{
public:
    /// Reads the recent scanner's name and settings from the settings store.
    LoadRecentScannerTask(std::shared_ptr<wsxscanning::CaptureInterface> capture,
                          std::shared_ptr<ScannerAccessManager> gate, bool showSettingsDialog,
                          CompletionCallback completion);

    /// Starts loading the recent scanner.
    void launch() override;

    /// The recent scanner's name; its settings string goes to `settings`.
    /// Both are empty when the settings store cannot be read.
    static std::string getRecentScannerSettings(std::string& settings);
    static std::string getRecentScannerName();

private:
    void scannerLoadingDone();
    /// The loading task's outcome: choose another scanner, or restore the
    /// stored settings on a thread of their own.
    void continueAfterLoading();
    void scannerSelectionDone();
    void scannerConfigDialogClosed();
    /// Applies the stored settings string; false when they did not all apply
    /// (the task is then complete with that failure). Runs on a worker
    /// thread, since a setting may wait for the scanner's report on the main
    /// loop.
    bool restoreScannerSettings();
    /// The settings dialog when it was asked for, else the load's result.
    void showSettingsOrFinish();
    void copyDelegateeTaskResult(const std::shared_ptr<wsxcommunication::Result>& inner);
    void startInnerTask(const std::shared_ptr<AsyncTaskInterface>& task);
    std::shared_ptr<AsyncTaskInterface> currentInnerTask();

    std::shared_ptr<AsyncTaskInterface> m_CurrentTask;
    std::string m_RecentScannerName;
    std::string m_RecentScannerSettings;
    bool m_ShowSettingsDialog;
};
