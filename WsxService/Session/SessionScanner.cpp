// The session's scanner operations: scanner tasks, tags, settings strings and scan jobs.
#include "WsxService/DTO/ScannerListResult.h"
#include "WsxService/DTO/ScannerSettingsResult.h"
#include "WsxService/DTO/TagResult.h"
#include "DefaultCapture/DefaultCapture.h"
#include "DefaultCapture/ScanFileType.h"
#include "InternalCommon/Tracer.h"
#include "WsxService/Session/ScannerAccessManager.h"
#include "WsxService/Session/ScannerSettingsManager.h"
#include "WsxService/Session/Session.h"
#include "WsxService/Tasks/GetScannerListTask.h"
#include "WsxService/Tasks/LoadRecentScannerTask.h"
#include "WsxService/Tasks/LoadScannerTask.h"
#include "WsxService/Tasks/ScanTask.h"
#include "WsxService/Tasks/SelectScannerTask.h"
#include "WsxService/Tasks/ShowScannerConfigDialog.h"
#include "WsxService/Utils/AppSettings.h"

using wsxcommunication::Result;

void Session::saveRecentScanner(const std::shared_ptr<wsxscanning::DefaultCapture>& capture)
{
    if (!capture)
        return;
    try
    {
        const std::string name = capture->getCurrentScanner();
        if (name.empty())
            return;
        wsxutils::AppSettings::getInstance().setRecentScannerSettings(name,
                                                                      ScannerSettingsManager(capture).getSettings());
    }
    catch (const std::exception& e)
    {
        Tracer::getInstance().traceEvent(Tracer::error, std::string("Unable to save the recent scanner: ") + e.what());
    }
}

void Session::serializeSelectedScannerSettings()
{
    saveRecentScanner(m_Capture);
}

std::string Session::startScanning(std::int32_t pageLimit, FileType fileType, Compression compression)
{
    // A file type the storage cannot write is refused before a job is made.
    wsxscanning::scanFileTypeIdentifier(fileType, compression);
    auto ids = m_ImageIds;
    auto capture = m_Capture;
    return startJob([=](const std::string& jobId, const std::string& folder) {
        return std::make_shared<ScanTask>(folder, jobId, ids, capture, pageLimit, fileType, compression);
    });
}

std::shared_ptr<Result> Session::getScannerList()
{
    auto task = createTask<GetScannerListTask<wsxcommunication::ScannerListResult>>(m_Capture);
    m_CurrentTask = task;
    return getStatus(task->getTaskId());
}

std::shared_ptr<Result> Session::getScannerListV1()
{
    auto task = createTask<GetScannerListTask<wsxcommunication::ScannerListV1Result>>(m_Capture);
    m_CurrentTask = task;
    return getStatus(task->getTaskId());
}

std::shared_ptr<Result> Session::selectScanner(LoadScannerOption option)
{
    if (static_cast<std::uint32_t>(option) > LoadRecentScannerAndShowSettings)
        throw WsxException(WsxException::InvalidArgument, "loadscanneroption");
    const std::string recent = LoadRecentScannerTask::getRecentScannerName();
    std::shared_ptr<AsyncTaskInterface> task;
    if ((option == LoadRecentScanner || option == LoadRecentScannerAndShowSettings) && recent.empty())
        Tracer::getInstance().traceEvent(
            Tracer::warning, "Recent scanner name is empty. Choosing 'LoadScannerOption::ShowConnectedDriverList'");
    if ((option == LoadRecentScanner || option == LoadRecentScannerAndShowSettings) && !recent.empty())
        task = createTask<LoadRecentScannerTask>(m_Capture, m_Access, option == LoadRecentScannerAndShowSettings,
                                                 m_RecentScannerCallback);
    else
        task = createTask<SelectScannerTask>(m_Capture, m_Access, m_RecentScannerCallback);
    m_CurrentTask = task;
    return getStatus(task->getTaskId());
}

std::shared_ptr<Result> Session::loadScanner(const std::string& scannerName)
{
    auto task = createTask<LoadScannerTask>(m_Capture, scannerName, m_Access, m_RecentScannerCallback);
    m_CurrentTask = task;
    return getStatus(task->getTaskId());
}

std::shared_ptr<Result> Session::unloadScanner()
{
    m_Capture->unloadScanner();
    return getResult<Result>();
}

std::shared_ptr<Result> Session::getTag(int tagNumber)
{
    auto result = getResult<wsxcommunication::TagResult>();
    auto tag = m_Capture->getTag(tagNumber);
    if (tag)
        result->setTag(tag);
    else
        WsxException(WsxException::TagNotFound).initResult(result);
    return result;
}

std::shared_ptr<Result> Session::setTag(const std::shared_ptr<wsxscanning::Tag>& tag)
{
    m_Capture->setTag(tag);
    serializeSelectedScannerSettings();
    return getResult<Result>();
}

std::shared_ptr<Result> Session::getScannerSettings()
{
    auto result =
        std::make_shared<wsxcommunication::ScannerSettingsResult>(ScannerSettingsManager(m_Capture).getSettings());
    result->m_SessionID = m_SessionId;
    return result;
}

void Session::setScannerSettings(SetScannerSettingsOption option, const std::string& settings)
{
    switch (option)
    {
    case FirstChunk:
        m_PendingSettings = std::make_unique<ScannerSettingsManager>(m_Capture);
        m_PendingSettings->add(settings);
        break;
    case NextChunk:
        if (m_PendingSettings)
            m_PendingSettings->add(settings);
        break;
    case LastChunk:
    {
        // Taken out first: a failure must not leave stale chunks for the next string.
        std::unique_ptr<ScannerSettingsManager> pending = std::move(m_PendingSettings);
        if (!pending)
            pending = std::make_unique<ScannerSettingsManager>(m_Capture);
        pending->complete(settings);
        m_RecentScannerCallback();
        break;
    }
    default:
        break;
    }
}

std::string Session::showScannerConfigDialog()
{
    auto task = createTask<ShowScannerConfigDialog>(m_Capture, m_RecentScannerCallback);
    m_CurrentTask = task;
    return task->getTaskId();
}
