#include "WsxService/Tasks/LoadRecentScannerTask.h"

#include "InternalCommon/Tracer.h"
#include "InternalCommon/WsxException.h"
#include "WsxService/Tasks/LoadScannerTask.h"
#include "WsxService/Tasks/SelectScannerTask.h"
#include "WsxService/Session/ScannerSettingsManager.h"
#include "WsxService/Tasks/ShowScannerConfigDialog.h"
#include "WsxService/Tasks/TaskThreads.h"
#include "WsxService/Utils/AppSettings.h"

LoadRecentScannerTask::LoadRecentScannerTask(std::shared_ptr<wsxscanning::CaptureInterface> capture,
                                             std::shared_ptr<ScannerAccessManager> gate, bool showSettingsDialog,
                                             CompletionCallback completion)
    : ScannerTask(std::move(capture), std::move(gate), std::move(completion)), m_ShowSettingsDialog(showSettingsDialog)
{
    m_RecentScannerName = getRecentScannerSettings(m_RecentScannerSettings);
}

std::string LoadRecentScannerTask::getRecentScannerSettings(std::string& settings)
{
    settings.clear();
    try
    {
        return wsxutils::AppSettings::getInstance().getRecentScannerSettings(settings);
    }
    catch (const WsxException& e)
    {
        if (e.getErrorCode() == WsxException::ErrorReadingFile)
            Tracer::getInstance().traceEvent(Tracer::warning,
                                             "Unable to read application settings. Settings file not found.");
        settings.clear();
        return std::string();
    }
}

std::string LoadRecentScannerTask::getRecentScannerName()
{
    std::string settings;
    return getRecentScannerSettings(settings);
}

std::shared_ptr<AsyncTaskInterface> LoadRecentScannerTask::currentInnerTask()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_CurrentTask;
}

void LoadRecentScannerTask::startInnerTask(const std::shared_ptr<AsyncTaskInterface>& task)
{
    // In place before it can report back (it may do so at once).
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_CurrentTask = task;
    }
    task->launch();
}

void LoadRecentScannerTask::launch()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_Status = 0;
        m_Result.m_StatusCode = wsxcommunication::TaskState::Running;
    }
    std::weak_ptr<LoadRecentScannerTask> weakSelf = std::static_pointer_cast<LoadRecentScannerTask>(shared_from_this());
    startInnerTask(std::make_shared<LoadScannerTask>(m_Capture, m_RecentScannerName, m_Gate, [weakSelf]() {
        if (auto task = weakSelf.lock())
            task->scannerLoadingDone();
    }));
}

void LoadRecentScannerTask::scannerLoadingDone()
{
    // Called back by the loading task: what fails here (no thread for the
    // next step) ends this task, not its caller.
    try
    {
        continueAfterLoading();
    }
    catch (...)
    {
        failWithCurrentException();
        complete();
    }
}

void LoadRecentScannerTask::continueAfterLoading()
{
    auto inner = currentInnerTask();
    auto status = inner->getStatus();
    std::weak_ptr<LoadRecentScannerTask> weakSelf = std::static_pointer_cast<LoadRecentScannerTask>(shared_from_this());
    if (status->m_Status == WsxException::DriverNotLoaded)
    {
        Tracer::getInstance().traceEvent(Tracer::debug, "Unable to load recently used scanner: " + m_RecentScannerName);
        startInnerTask(std::make_shared<SelectScannerTask>(m_Capture, m_Gate, [weakSelf]() {
            if (auto task = weakSelf.lock())
                task->scannerSelectionDone();
        }));
        return;
    }
    if (status->m_Status != 0)
    {
        copyDelegateeTaskResult(status);
        complete();
        return;
    }
    // Loaded: its settings are restored off the thread that reported the load.
    auto self = std::static_pointer_cast<LoadRecentScannerTask>(shared_from_this());
    TaskThreads::spawn(
        [self]() {
            if (self->restoreScannerSettings())
                self->showSettingsOrFinish();
        },
        [self]() {
            self->failWithCurrentException();
            self->complete();
        });
}

bool LoadRecentScannerTask::restoreScannerSettings()
{
    if (!m_RecentScannerSettings.empty())
    {
        try
        {
            ScannerSettingsManager(m_Capture).complete(m_RecentScannerSettings);
        }
        catch (...)
        {
            // The scanner is loaded, but its stored settings did not all apply.
            Tracer::getInstance().traceEvent(Tracer::error, "Unable to restore the recent scanner's settings");
            failWithCurrentException();
            complete();
            return false;
        }
    }
    return true;
}

void LoadRecentScannerTask::showSettingsOrFinish()
{
    if (m_ShowSettingsDialog)
    {
        std::weak_ptr<LoadRecentScannerTask> weakSelf =
            std::static_pointer_cast<LoadRecentScannerTask>(shared_from_this());
        startInnerTask(std::make_shared<ShowScannerConfigDialog>(m_Capture, [weakSelf]() {
            if (auto task = weakSelf.lock())
                task->scannerConfigDialogClosed();
        }));
        return;
    }
    copyDelegateeTaskResult(currentInnerTask()->getStatus());
    complete();
}

void LoadRecentScannerTask::scannerSelectionDone()
{
    copyDelegateeTaskResult(currentInnerTask()->getStatus());
    complete();
}

void LoadRecentScannerTask::scannerConfigDialogClosed()
{
    copyDelegateeTaskResult(currentInnerTask()->getStatus());
    complete();
}

void LoadRecentScannerTask::copyDelegateeTaskResult(const std::shared_ptr<wsxcommunication::Result>& inner)
{
    auto loaded = std::dynamic_pointer_cast<wsxcommunication::LoadScannerResult>(inner);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Result.m_Status = inner->m_Status;
    m_Result.m_StatusMessage = inner->m_StatusMessage;
    if (inner->m_Status != 0)
    {
        m_Result.m_StatusCode = wsxcommunication::TaskState::Failed;
        return;
    }
    m_Result.m_StatusCode = wsxcommunication::TaskState::Done;
    // The scanner actually loaded: the one picked when the recent one failed.
    m_Result.m_ScannerName = loaded && !loaded->m_ScannerName.empty() ? loaded->m_ScannerName : m_RecentScannerName;
}
