#include "WsxService/Tasks/ImportTask.h"

#include "InternalCommon/FileRemoval.h"
#include "InternalCommon/WsxException.h"
#include "WsxService/Tasks/DecodedPageCache.h"
#include "WsxService/Tasks/TaskThreads.h"
#include "WsxImaging/WsxImageStorage.h"

#include <boost/filesystem.hpp>

namespace
{
// The imported file, beside the pages in the job folder.
const char* const kImportedName = "/original.img";
} // namespace

ImportTask::ImportTask(const std::string& jobFolder, const std::string& jobId, std::shared_ptr<ImageIdSource> imageIds,
                       Source source)
    : Job(jobId, jobFolder, std::move(imageIds)), m_Source(std::move(source)),
      m_ImportedFilePath(jobFolder + kImportedName)
{
}

ImportTask::ImportTask(const std::string& jobFolder, const std::string& jobId, std::shared_ptr<ImageIdSource> imageIds)
    : ImportTask(jobFolder, jobId, std::move(imageIds), Source())
{
}

ImportTask::Source ImportTask::textSource(std::string dataUrl, bool pageSplitting)
{
    auto text = std::make_shared<std::string>(std::move(dataUrl));
    return [text, pageSplitting](DataUrlDecoder& decoder) {
        decoder.append(text->data(), text->size());
        return pageSplitting;
    };
}

void ImportTask::start(ImageCallback callback)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_StatusCode = wsxcommunication::TaskState::Running;
        m_Result.m_NumberOfScannedImages = 0;
    }
    // The source goes once it has been read, and with it anything it holds.
    Source source = std::move(m_Source);
    m_Source = nullptr;
    try
    {
        if (!source)
            throw WsxException(WsxException::InvalidOperation, "No data to import.");
        DataUrlDecoder decoder(m_ImportedFilePath);
        m_PageSplitting = source(decoder);
        source = nullptr;
        decoder.finish();
        m_ContentType = getContentType(decoder.header());
        m_Imported = true;
    }
    catch (...)
    {
        // Nothing of a file that was not completed stays on the disk.
        removeFileQuietly(m_ImportedFilePath);
        // A job that never started must not look busy for ever.
        failWithCurrentException();
        throw;
    }

    if (!m_PageSplitting)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_StatusCode = wsxcommunication::TaskState::Done;
        return;
    }
    // On this thread: the caller waits for the pages anyway, and a thread of
    // its own per import is only made and ended for nothing.
    splitImages(m_JobFolder, m_ImportedFilePath, callback);
}

bool ImportTask::stopRequested() const
{
    return m_Abandoned || TaskThreads::stopRequested();
}

void ImportTask::splitImages(const std::string& jobFolder, const std::string& importedFilePath, ImageCallback callback)
{
    try
    {
        auto storage = wsximaging::WsxImageStorage::open(importedFilePath);
        // A document whose pages would take more work than its size may is
        // refused before any page is decoded.
        storage->checkDecodingWork();
        const std::size_t count = storage->getImageCount();
        for (std::size_t index = 0; index < count; ++index)
        {
            // The session or the agent going ends splitting between two pages.
            if (stopRequested())
                throw std::runtime_error("The import was stopped.");
            auto image = storage->getImage(index);
            const std::string pagePath = jobFolder + "/O_" + std::to_string(index) + ".tif";
            try
            {
                auto page = wsximaging::WsxImageStorage::create(pagePath, FileTypeTiff, 1);
                page->append(image, CompressionDefault);
                page->close();
                // The last page is the one a first chain step most likely takes.
                if (index + 1 == count)
                    DecodedPageCache::instance().keep(pagePath, image);
            }
            catch (...)
            {
                // A page that could not be stored leaves no part of its file.
                removeFileQuietly(pagePath);
                throw;
            }
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Result.m_StatusCode = wsxcommunication::TaskState::Running;
                ++m_Result.m_NumberOfScannedImages;
            }
            callback(std::make_shared<wsxscanning::JobImage>(pagePath));
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_StatusCode = wsxcommunication::TaskState::Done;
    }
    catch (const std::exception& e)
    {
        // Pages stored before the failure stay in the job. A document or page
        // refused for its size reports that (-31); other failures report -1.
        const auto* error = dynamic_cast<const WsxException*>(&e);
        const bool tooLarge = error && error->getErrorCode() == WsxException::InvalidArgument;
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Result.m_Status = tooLarge ? WsxException::InvalidArgument : WsxException::UnknownError;
        m_Result.m_StatusMessage = e.what();
        m_Result.m_StatusCode = wsxcommunication::TaskState::Failed;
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
