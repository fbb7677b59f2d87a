#include "WsxService/Session/Session.h"

#include "WsxService/Configuration.h"
#include "DefaultCapture/DefaultCapture.h"
#include "InternalCommon/Tracer.h"
#include "WsxService/Session/LiveSessions.h"
#include "WsxService/Session/ScannerAccessManager.h"
#include "WsxService/Session/ScannerSettingsManager.h"
#include "WsxService/Tasks/Job.h"

#include <boost/filesystem.hpp>

#include <mutex>

// The job whose start is under way; set and cleared on the endpoint's
// worker, stopped from any thread.
struct Session::StartingJob
{
    std::mutex lock;
    std::shared_ptr<Job> job;

    void set(std::shared_ptr<Job> starting)
    {
        std::lock_guard<std::mutex> guard(lock);
        job = std::move(starting);
    }
    void stop()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (job)
            job->abandon();
    }
};

void Session::setStartingJob(std::shared_ptr<Job> job)
{
    m_Starting->set(std::move(job));
}

std::function<void()> Session::startingJobStopper() const
{
    std::weak_ptr<StartingJob> starting = m_Starting;
    return [starting] {
        if (auto current = starting.lock())
            current->stop();
    };
}

Session::Session(const std::string& app, const std::string& locale, int timeout, const std::string& customize,
                 WarnOption warnOption, const std::string& origin)
    : m_Starting(std::make_shared<StartingJob>()), m_ImageIds(std::make_shared<ImageIdSource>())
{
    // The gate checks the warning option before any folder is touched: a
    // failed "createsession" leaves the session it would have replaced intact.
    m_Access = std::make_shared<ScannerAccessManager>(warnOption, app, origin);
    m_Capture = std::make_shared<wsxscanning::DefaultCapture>();
    std::weak_ptr<wsxscanning::DefaultCapture> capture = m_Capture;
    m_RecentScannerCallback = [capture] { saveRecentScanner(capture.lock()); };

    const std::string dataFolder = Configuration::getAppDataFolder();
    m_SessionId = wsxutils::GenerateId();
    LiveSessions::registerAndClean(dataFolder, m_SessionId);
    m_SessionFolder = dataFolder + "/" + m_SessionId;
}

Session::~Session()
{
    // Nothing may outlive the session: a prompt still asking for it closes,
    // and running work is stopped first.
    if (m_Access)
        m_Access->withdrawPrompts();
    for (auto& entry : m_TaskCache)
    {
        try
        {
            entry.second->abandon();
        }
        catch (...)
        {
            traceSwallowedException("Stopping a task of an ended session");
        }
    }
    if (m_CurrentTask)
    {
        try
        {
            m_CurrentTask->abandon();
        }
        catch (...)
        {
            traceSwallowedException("Stopping the current task of an ended session");
        }
    }
    m_CurrentTask.reset();
    m_TaskCache.clear();

    boost::system::error_code ec;
    boost::filesystem::remove_all(m_SessionFolder, ec);
    if (ec)
        Tracer::getInstance().traceEvent(Tracer::error, "Unable to remove the session folder: " + ec.message());
    LiveSessions::unregister(m_SessionId);
    wsxutils::releaseFreedMemory();
}

void Session::ensureNotBusy()
{
    if (!m_CurrentTask)
        return;
    auto status = std::dynamic_pointer_cast<wsxcommunication::StatusResult>(m_CurrentTask->getStatus());
    if (status && status->m_StatusCode == wsxcommunication::TaskState::Running)
        throw WsxException(WsxException::TaskInProgress);
}

void Session::addTaskToCache(const std::string& taskId, const std::shared_ptr<AsyncTaskInterface>& task)
{
    m_TaskCache[taskId] = task;
    if (task->isJob())
        ++m_JobCounter;
}

std::shared_ptr<AsyncTaskInterface> Session::getTaskFromCacheById(const std::string& taskId)
{
    auto found = m_TaskCache.find(taskId);
    if (found == m_TaskCache.end())
    {
        Tracer::getInstance().traceEvent(Tracer::error, "Requested task wasn't found.");
        throw WsxException(WsxException::InvalidTokenId);
    }
    return found->second;
}

std::string Session::getNextJobId() const
{
    return m_SessionId + "_" + std::to_string(m_JobCounter);
}

std::string Session::getJobFolder()
{
    const std::string folder = m_SessionFolder + "/" + getNextJobId();
    // A folder of the next number belongs to no job: every job kept took a
    // lower one. It is what a failed job could not remove, so it goes rather
    // than block every later job.
    boost::system::error_code ec;
    if (boost::filesystem::exists(folder, ec))
        boost::filesystem::remove_all(folder, ec);
    if (!boost::filesystem::create_directories(folder))
        throw std::runtime_error("Unable to create the job folder " + getNextJobId());
    return folder;
}

std::shared_ptr<wsxcommunication::Result> Session::getStatus(const std::string& token)
{
    std::shared_ptr<wsxcommunication::Result> result;
    if (token.empty())
        result = std::make_shared<wsxcommunication::Result>();
    else if (m_CurrentTask && m_CurrentTask->getTaskId() == token)
        result = m_CurrentTask->getStatus();
    else
        // Any cached task answers, also while no task is current.
        result = getTaskFromCacheById(token)->getStatus();
    result->m_SessionID = m_SessionId;
    return result;
}

std::shared_ptr<wsxcommunication::Result> Session::tryGetStatus(const std::string& token)
{
    std::shared_ptr<wsxcommunication::Result> result;
    if (token.empty())
        result = std::make_shared<wsxcommunication::Result>();
    else if (m_CurrentTask && m_CurrentTask->getTaskId() == token)
        result = m_CurrentTask->tryGetStatus();
    else
        result = getTaskFromCacheById(token)->tryGetStatus();
    if (result)
        result->m_SessionID = m_SessionId;
    return result;
}

std::shared_ptr<wsxcommunication::Result> Session::stopScanning(const std::string& token)
{
    if (m_CurrentTask && m_CurrentTask->getTaskId() == token)
        return m_CurrentTask->stop();
    throw WsxException(WsxException::InvalidTokenId);
}

std::shared_ptr<wsxcommunication::Result> Session::endScanJob(const std::string& token)
{
    std::shared_ptr<wsxcommunication::Result> result;
    // Only the task the token names is stopped: ending an older job leaves a
    // running one alone.
    if (m_CurrentTask && m_CurrentTask->getTaskId() == token)
    {
        result = m_CurrentTask->stop();
        m_CurrentTask.reset();
    }
    auto task = getTaskFromCacheById(token);
    if (!task->isJob())
        throw WsxException(WsxException::InvalidTokenId);
    if (!result)
        result = task->stop();
    m_TaskCache.erase(token);
    return result;
}
