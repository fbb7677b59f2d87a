// The state one web application holds in the agent between "createsession"
// and "endsession": its tasks and jobs, its working folder and, through the
// capture interface, its scanners.
//
// A session is used by one request at a time (its endpoint serialises them);
// tasks' threads and the capture layer's callbacks reach it only through
// their own task or job.
#pragma once

#include "WsxService/DTO/CloneSettings.h"
#include "WsxService/DTO/FilterSettings.h"
#include "WsxService/DTO/ImageIDResult.h"
#include "WsxService/Session/ImageIdSource.h"
#include "InternalCommon/WsxException.h"
#include "WsxService/Scan/JobImage.h"
#include "WsxService/Tasks/AsyncTask.h"
#include "WsxService/Utils/Utils.h"
#include "WsxImaging/FileTypes.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DataUrlDecoder;
class Job;
class MultipartFormDataFormatter;
class ScannerAccessManager;
class ScannerSettingsManager;
namespace wsxscanning
{
class DefaultCapture;
class Tag;
} // namespace wsxscanning

class Session : public std::enable_shared_from_this<Session>
{
public:
    // How a calling application wants to be warned before it reaches a scanner (0 to 3).
    using WarnOption = std::int32_t;
    // How "loadscanner" picks a scanner.
    enum LoadScannerOption : std::int32_t
    {
        LoadRecentScanner = 0,
        ShowConnectedDriverList = 1,
        ShowDriverList = 2,
        LoadRecentScannerAndShowSettings = 3
    };
    // How a chunk of a scanner settings string is taken: the first, a middle one, the last.
    enum SetScannerSettingsOption : std::int32_t
    {
        FirstChunk = 0,
        NextChunk = 1,
        LastChunk = 2
    };

    // `origin` is the calling web page's origin ("" when the request named none).
    // Throws WsxException -31 "warndisableoption" for an option outside 0..3,
    // before anything on disk changes.
    Session(const std::string& app, const std::string& locale, int timeout, const std::string& customize,
            WarnOption warnOption, const std::string& origin);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& getSessionID() const { return m_SessionId; }
    const std::string& getSessionFolder() const { return m_SessionFolder; }

    // Status of the task named by `token` (the current one, or any cached
    // one); an empty token gives a plain reply. -20 for an unknown token.
    std::shared_ptr<wsxcommunication::Result> getStatus(const std::string& token);
    // The same, or nothing when the task's status cannot be had without
    // waiting for its work; errors as getStatus.
    std::shared_ptr<wsxcommunication::Result> tryGetStatus(const std::string& token);
    // Stops the current task when `token` names it; -20 otherwise.
    std::shared_ptr<wsxcommunication::Result> stopScanning(const std::string& token);
    // Releases the job named by `token` (its folder goes with it); when it is
    // the current task, that task is stopped and cleared first.
    std::shared_ptr<wsxcommunication::Result> endScanJob(const std::string& token);

    // Jobs.
    using JobFactory = std::function<std::shared_ptr<Job>(const std::string& jobId, const std::string& jobFolder)>;
    // Makes the next job with `factory` in a new job folder, makes it the
    // current task and starts it; returns its identifier. -17 while the
    // current task runs (then no folder is made). A job whose start fails is
    // not kept: its folder goes, the current task and the job counter are
    // as before, and the error is thrown.
    std::string startJob(const JobFactory& factory);
    // An import job over `source` (see ImportTask::Source).
    std::string startImporting(std::function<bool(DataUrlDecoder&)> source);
    // Stops the job that is starting (an import reading and splitting its
    // document) before its next page. Callable from any thread, also after the
    // session has gone: a request that ends or replaces the session calls it
    // when it arrives, while the endpoint is still busy with that job.
    std::function<void()> startingJobStopper() const;

    // Images of the session's jobs.
    std::shared_ptr<wsxcommunication::ImageIDResult>
    getImageId(const std::string& jobId, const std::string& imageId,
               std::shared_ptr<wsxcommunication::FilterSettings> settings);
    std::shared_ptr<wsxcommunication::ImageIDResult>
    processImage(const std::string& jobId, const std::string& imageId,
                 const std::shared_ptr<wsxcommunication::FilterSettings>& settings);
    // Path of the image file (processed into the job's scratch image when the
    // settings ask for anything), or "" when no image is found.
    std::string getImage(const std::string& jobId, const std::string& imageId,
                         const std::shared_ptr<wsxcommunication::FilterSettings>& settings);
    std::shared_ptr<wsxcommunication::Result> cloneJobImages(const wsxcommunication::CloneSettings& settings);
    std::shared_ptr<std::vector<std::string>> getFilesByImageIds(const std::vector<std::string>& imageIds);
    std::shared_ptr<wsxcommunication::Result> getMultiPageFile(const std::string& imageIds, FileType fileType);
    std::shared_ptr<wsxcommunication::Result> getImageDataString(const std::string& imageId, std::int32_t offset,
                                                                 std::int32_t length,
                                                                 wsxutils::StringEncoding encoding);
    std::shared_ptr<std::iostream> getMultipartFormData(const std::string& imageId, const std::string& boundary);
    // The imported file of an import job: its media type and path ("" and ""
    // for a job that imports nothing).
    std::pair<std::string, std::string> getImportedFile(const std::string& jobId);
    std::shared_ptr<wsxcommunication::Result> getFiltersConfiguration();

    // Scanners.
    std::string startScanning(std::int32_t pageLimit, FileType fileType, Compression compression);
    std::shared_ptr<wsxcommunication::Result> getScannerList();
    std::shared_ptr<wsxcommunication::Result> getScannerListV1();
    std::shared_ptr<wsxcommunication::Result> selectScanner(LoadScannerOption option);
    std::shared_ptr<wsxcommunication::Result> loadScanner(const std::string& scannerName);
    std::shared_ptr<wsxcommunication::Result> unloadScanner();
    std::shared_ptr<wsxcommunication::Result> getTag(int tagNumber);
    std::shared_ptr<wsxcommunication::Result> setTag(const std::shared_ptr<wsxscanning::Tag>& tag);
    std::shared_ptr<wsxcommunication::Result> getScannerSettings();
    void setScannerSettings(SetScannerSettingsOption option, const std::string& settings);
    std::string showScannerConfigDialog();

private:
    // Task bookkeeping.
    template <typename Task, typename... Args>
    std::shared_ptr<Task> createTask(Args&&... args);
    void addTaskToCache(const std::string& taskId, const std::shared_ptr<AsyncTaskInterface>& task);
    std::shared_ptr<AsyncTaskInterface> getTaskFromCacheById(const std::string& taskId);
    std::string getNextJobId() const;
    // Creates the job folder for the next job identifier, in place of what a
    // failed job may have left of it.
    std::string getJobFolder();
    // The image of that identifier in any of the session's jobs.
    wsxscanning::JobImagePtr findImage(const std::string& imageId);

    // Stores the loaded scanner's name and settings string as the recent scanner.
    void serializeSelectedScannerSettings();
    // The same for a capture interface (nothing when it is gone or has no scanner loaded).
    static void saveRecentScanner(const std::shared_ptr<wsxscanning::DefaultCapture>& capture);

    // A reply of that type for this session, status 0.
    template <typename Reply>
    std::shared_ptr<Reply> getResult() const
    {
        auto result = std::make_shared<Reply>();
        result->m_SessionID = m_SessionId;
        result->m_Status = 0;
        return result;
    }

    // Throws -17 while the current task still runs.
    void ensureNotBusy();
    // The cached job of that identifier; -20 when there is none or it is no job.
    std::shared_ptr<Job> getJobFromCache(const std::string& jobId);

    // The job whose start is under way, for startingJobStopper().
    struct StartingJob;
    void setStartingJob(std::shared_ptr<Job> job);
    std::shared_ptr<StartingJob> m_Starting;

    std::shared_ptr<AsyncTaskInterface> m_CurrentTask;
    std::map<std::string, std::shared_ptr<AsyncTaskInterface>> m_TaskCache;
    std::shared_ptr<wsxscanning::DefaultCapture> m_Capture;
    std::unique_ptr<ScannerSettingsManager> m_PendingSettings;
    std::shared_ptr<ScannerAccessManager> m_Access;
    // Saves the recent scanner; holds the capture weakly, so tasks that
    // outlive the session find nothing to save.
    std::function<void()> m_RecentScannerCallback;
    std::string m_SessionId;
    std::string m_SessionFolder;
    std::int32_t m_JobCounter = 0;
    std::shared_ptr<ImageIdSource> m_ImageIds;
    std::map<std::string, std::string> m_MultiPageOutputs;
    std::shared_ptr<MultipartFormDataFormatter> m_MultipartWriter;
};

template <typename Task, typename... Args>
std::shared_ptr<Task> Session::createTask(Args&&... args)
{
    ensureNotBusy();
    auto task = std::make_shared<Task>(std::forward<Args>(args)...);
    task->launch();
    addTaskToCache(task->getTaskId(), task);
    return task;
}
