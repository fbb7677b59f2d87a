// The session's jobs and the operations on their images.
#include "WsxService/DTO/CloneImageResult.h"
#include "WsxService/DTO/FiltersConfigurationResult.h"
#include "WsxService/DTO/ImageStringResult.h"
#include "InternalCommon/FileRemoval.h"
#include "InternalCommon/Tracer.h"
#include "WsxService/Session/Session.h"
#include "WsxService/Tasks/DecodedPageCache.h"
#include "WsxService/Tasks/ImageProcessor.h"
#include "WsxService/Tasks/ImportTask.h"
#include "WsxService/Tasks/Job.h"
#include "WsxService/Tasks/SaveMultiPageTask.h"
#include "WsxService/Utils/MultipartFormDataFormatter.h"
#include "WsxImaging/WsxImageStorageImpl.h"

#include <boost/filesystem.hpp>

#include <algorithm>

using wsxcommunication::FilterSettings;
using wsxcommunication::ImageIDResult;
using wsxcommunication::Result;
using wsxscanning::JobImagePtr;

namespace
{
void removeFolderQuietly(const std::string& folder)
{
    // A failed job has mostly removed its own files already: its empty folder
    // goes even when no descriptor is left to read a folder with.
    if (removeEmptyFolderQuietly(folder))
        return;
    boost::system::error_code ec;
    boost::filesystem::remove_all(folder, ec);
}
} // namespace

std::string Session::startJob(const JobFactory& factory)
{
    // The busy test comes before the folder is made, so a refused job leaves
    // nothing behind that would block the next one.
    ensureNotBusy();
    const std::string jobId = getNextJobId();
    const std::string folder = getJobFolder();
    std::shared_ptr<Job> job;
    try
    {
        job = factory(jobId, folder);
        job->launch();
    }
    catch (...)
    {
        removeFolderQuietly(folder);
        throw;
    }
    const auto previousTask = m_CurrentTask;
    const auto previousCounter = m_JobCounter;
    // A job is entered when it is made and again when it starts, so the job
    // counter moves by two and job identifiers end in 0, 2, 4, ...
    addTaskToCache(job->getTaskId(), job);
    m_CurrentTask = job;
    addTaskToCache(jobId, job);
    // Pages go to the job that delivers them, and nowhere once it is released.
    std::weak_ptr<Job> delivering = job;
    setStartingJob(job);
    try
    {
        job->start([delivering](JobImagePtr image) {
            if (auto target = delivering.lock())
                target->addImage(std::move(image));
        });
    }
    catch (...)
    {
        setStartingJob(nullptr);
        // The error reply names no job, so none is kept: no token that nobody
        // knows of, and no folder or partial file left behind.
        m_TaskCache.erase(job->getTaskId());
        m_TaskCache.erase(jobId);
        m_CurrentTask = previousTask;
        m_JobCounter = previousCounter;
        job->abandon();
        job.reset();
        removeFolderQuietly(folder);
        throw;
    }
    setStartingJob(nullptr);
    return m_CurrentTask->getTaskId();
}

std::string Session::startImporting(std::function<bool(DataUrlDecoder&)> source)
{
    // An import reads and decodes a whole document: the page kept for a
    // chain's next step does not stay beside it.
    DecodedPageCache::instance().clear();
    auto ids = m_ImageIds;
    return startJob([&source, ids](const std::string& jobId, const std::string& folder) {
        return std::make_shared<ImportTask>(folder, jobId, ids, std::move(source));
    });
}

std::shared_ptr<Job> Session::getJobFromCache(const std::string& jobId)
{
    auto job = std::dynamic_pointer_cast<Job>(getTaskFromCacheById(jobId));
    if (!job)
        throw WsxException(WsxException::InvalidTokenId);
    return job;
}

JobImagePtr Session::findImage(const std::string& imageId)
{
    for (const auto& entry : m_TaskCache)
    {
        auto job = std::dynamic_pointer_cast<Job>(entry.second);
        if (!job)
            continue;
        try
        {
            return job->getImage(imageId, nullptr);
        }
        catch (const WsxException&)
        {
            // Not an image or chain of this job.
        }
    }
    return nullptr;
}

std::shared_ptr<ImageIDResult> Session::getImageId(const std::string& jobId, const std::string& imageId,
                                                   std::shared_ptr<FilterSettings> settings)
{
    if (settings->m_ImageOutput && settings->m_ImageOutput->m_Compression == 0)
    {
        // The stored image's compression is kept, where the output file type takes it.
        JobImagePtr stored;
        auto named = m_TaskCache.find(jobId);
        if (named != m_TaskCache.end() && named->second->isJob())
            stored = std::static_pointer_cast<Job>(named->second)->getImage(imageId, nullptr);
        else
            stored = findImage(imageId);
        if (!stored)
            throw WsxException(WsxException::InvalidFilename);
        const int storedCompression = stored->getImageInfo()->compression;
        auto fileType = static_cast<FileType>(settings->m_ImageOutput->m_FileType);
        const auto& accepted = wsximaging::WsxImageStorageImpl::supportedFormats();
        auto formats = accepted.find(fileType == FileTypeNone ? FileTypeTiff : fileType);
        if (formats != accepted.end() &&
            std::find(formats->second.begin(), formats->second.end(), static_cast<Compression>(storedCompression)) !=
                formats->second.end())
        {
            settings = std::make_shared<FilterSettings>(*settings);
            settings->m_ImageOutput =
                std::make_shared<wsxcommunication::ImageOutput>(settings->m_ImageOutput->m_FileType, storedCompression);
        }
    }
    return processImage(jobId, imageId, settings);
}

std::shared_ptr<ImageIDResult> Session::processImage(const std::string& jobId, const std::string& imageId,
                                                     const std::shared_ptr<FilterSettings>& settings)
{
    auto result = getJobFromCache(jobId)->processImage(imageId, settings);
    result->m_SessionID = m_SessionId;
    return result;
}

std::string Session::getImage(const std::string& jobId, const std::string& imageId,
                              const std::shared_ptr<FilterSettings>& settings)
{
    JobImagePtr image = jobId.empty() ? findImage(imageId) : getJobFromCache(jobId)->getImage(imageId, settings);
    return image ? image->getPath() : std::string();
}

std::shared_ptr<Result> Session::cloneJobImages(const wsxcommunication::CloneSettings& settings)
{
    auto source = getJobFromCache(settings.m_JobID);
    if (!settings.m_Source.empty())
    {
        auto result = std::make_shared<wsxcommunication::CloneImageResult>(source->cloneImage(settings.m_Source));
        result->m_SessionID = m_SessionId;
        return result;
    }
    const std::string jobId = getNextJobId();
    const std::string folder = getJobFolder();
    std::shared_ptr<Job> copy;
    try
    {
        copy = source->clone(jobId, folder);
        if (!copy)
        {
            Tracer::getInstance().traceEvent(Tracer::error,
                                             "Failed to clone requested job. Job::clone() returned 'nullptr'");
            throw WsxException(WsxException::InvalidJob);
        }
    }
    catch (...)
    {
        removeFolderQuietly(folder);
        throw;
    }
    m_CurrentTask = copy;
    addTaskToCache(jobId, copy);
    auto result = std::make_shared<wsxcommunication::CloneImageResult>(jobId);
    result->m_SessionID = m_SessionId;
    return result;
}

std::shared_ptr<std::vector<std::string>> Session::getFilesByImageIds(const std::vector<std::string>& imageIds)
{
    auto paths = std::make_shared<std::vector<std::string>>();
    for (const auto& id : imageIds)
    {
        auto image = findImage(id);
        if (!image)
            throw WsxException(WsxException::InvalidFilename, id);
        paths->push_back(image->getPath());
    }
    return paths;
}

std::shared_ptr<Result> Session::getMultiPageFile(const std::string& imageIds, FileType fileType)
{
    const std::string multiPageId = m_ImageIds->next();
    const std::string outputPath = m_SessionFolder + "/" + multiPageId + ".tmp";
    std::vector<std::string> ids;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t comma = imageIds.find(',', start);
        ids.push_back(imageIds.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    auto files = getFilesByImageIds(ids);
    boost::filesystem::create_directories(m_SessionFolder);
    auto task = createTask<SaveMultiPageTask>(multiPageId, outputPath, fileType, files);
    // Registered only once the task exists, so no identifier names a file that is never written.
    m_MultiPageOutputs[multiPageId] = outputPath;
    m_CurrentTask = task;
    auto status = task->getStatus();
    status->m_SessionID = m_SessionId;
    return status;
}

std::shared_ptr<Result> Session::getImageDataString(const std::string& imageId, std::int32_t offset,
                                                    std::int32_t length, wsxutils::StringEncoding encoding)
{
    std::string path;
    auto output = m_MultiPageOutputs.find(imageId);
    if (output != m_MultiPageOutputs.end())
        path = output->second;
    else if (auto image = findImage(imageId))
        path = image->getPath();
    else
        throw WsxException(WsxException::InvalidFilename);
    auto result = std::make_shared<wsxcommunication::ImageStringResult>(
        imageId, encoding, wsxutils::getFileAsString(path, offset, length, encoding));
    result->m_SessionID = m_SessionId;
    return result;
}

std::shared_ptr<std::iostream> Session::getMultipartFormData(const std::string& imageId, const std::string& boundary)
{
    auto image = findImage(imageId);
    if (!image)
        throw WsxException(WsxException::InvalidFilename);
    auto writer = std::make_shared<MultipartFormDataFormatter>(boundary);
    std::string extension = boost::filesystem::path(image->getPath()).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    writer->addParameters({{"filename", "file"}, {"filetype", extension}});
    writer->addFile(image->getPath());
    m_MultipartWriter = writer;
    return writer->getResultStream();
}

std::pair<std::string, std::string> Session::getImportedFile(const std::string& jobId)
{
    auto import = std::dynamic_pointer_cast<ImportTask>(getTaskFromCacheById(jobId));
    if (!import)
        return {};
    const std::string path = import->getImportedFilePath();
    return {ImportTask::safeContentType(import->getImportedFileContentType()), path};
}

std::shared_ptr<Result> Session::getFiltersConfiguration()
{
    wsximaging::ImageProcessor processor(nullptr);
    auto result = std::make_shared<wsxcommunication::FiltersConfigurationResult>(processor.getFiltersConfiguration());
    result->m_SessionID = m_SessionId;
    return result;
}
