#include "WsxService/Tasks/ImportTask.h"

#include "InternalCommon/WsxException.h"
#include "WsxImaging/WsxImageStorage.h"

#include <boost/filesystem.hpp>

#include <fstream>
#include <thread>

namespace
{
// The imported file, beside the pages in the job folder.
const char* const kImportedName = "/original.img";
} // namespace

ImportTask::ImportTask(const std::string& jobFolder, const std::string& jobId,
                       std::shared_ptr<ImageIdSource> imageIds, const std::string& dataUrl, bool pageSplitting)
    : Job(jobId, jobFolder, std::move(imageIds)), m_DataUrl(dataUrl), m_ImportedFilePath(jobFolder + kImportedName),
      m_PageSplitting(pageSplitting)
{
}

ImportTask::ImportTask(const std::string& jobFolder, const std::string& jobId,
                       std::shared_ptr<ImageIdSource> imageIds)
    : ImportTask(jobFolder, jobId, std::move(imageIds), std::string(), false)
{
}

void ImportTask::start(ImageCallback callback)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_StatusCode = 0;
        m_Result.m_NumberOfScannedImages = 0;
    }
    try
    {
        const auto bytes = decode(m_DataUrl);
        m_ContentType = getContentType(m_DataUrl);
        saveRawData(m_ImportedFilePath, bytes);
        m_Imported = true;
    }
    catch (...)
    {
        // A job that never started must not look busy for ever.
        failWithCurrentException();
        throw;
    }

    if (!m_PageSplitting)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_StatusCode = 1;
        return;
    }
    std::thread splitter([this, callback] { splitImages(m_JobFolder, m_ImportedFilePath, callback); });
    splitter.join();
}

void ImportTask::saveRawData(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
        throw std::runtime_error("Unable to write imported file");
}

void ImportTask::splitImages(const std::string& jobFolder, const std::string& importedFilePath,
                             ImageCallback callback)
{
    try
    {
        auto storage = wsximaging::WsxImageStorage::open(importedFilePath);
        const std::size_t count = storage->getImageCount();
        for (std::size_t index = 0; index < count && !m_Abandoned; ++index)
        {
            auto image = storage->getImage(index);
            const std::string pagePath = jobFolder + "/O_" + std::to_string(index) + ".tif";
            auto page = wsximaging::WsxImageStorage::create(pagePath, FileTypeTiff, 1);
            page->append(image, CompressionDefault);
            page->close();
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Result.m_StatusCode = 0;
                ++m_Result.m_NumberOfScannedImages;
            }
            callback(std::make_shared<wsxscanning::JobImage>(pagePath));
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_StatusCode = 1;
    }
    catch (const std::exception& e)
    {
        // Pages stored before the failure stay in the job.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_Status = WsxException::UnknownError;
        m_Result.m_StatusMessage = e.what();
        m_Result.m_StatusCode = 3;
    }
    catch (...)
    {
        failWithCurrentException();
    }
}

std::string ImportTask::getImportedFilePath() const
{
    if (!m_Imported)
        throw WsxException(WsxException::InvalidOperation, "No imported file yet.");
    return m_ImportedFilePath;
}

std::string ImportTask::getImportedFileContentType() const
{
    return m_ContentType;
}

std::shared_ptr<Job> ImportTask::clone(const std::string& jobId, const std::string& jobFolder)
{
    auto copy = std::make_shared<ImportTask>(jobFolder, jobId, m_ImageIds);
    boost::filesystem::copy_file(m_ImportedFilePath, copy->m_ImportedFilePath);
    cloneJobTo(*copy);
    return copy;
}
