#include "WsxService/Tasks/Job.h"

#include "WsxService/Tasks/DecodedPageCache.h"
#include "WsxService/Tasks/ImageProcessor.h"
#include "InternalCommon/FileRemoval.h"
#include "InternalCommon/Tracer.h"
#include "InternalCommon/WsxException.h"
#include "WsxImaging/WsxImageStorage.h"

#include <boost/filesystem.hpp>

#include <algorithm>

namespace fs = boost::filesystem;
using wsxcommunication::FilterSettings;
using wsxcommunication::ImageIDResult;
using wsxscanning::JobImage;
using wsxscanning::JobImagePtr;

Job::Job(const std::string& jobId, const std::string& jobFolder, std::shared_ptr<ImageIdSource> imageIds)
    : AsyncTask<wsxcommunication::JobResult>(jobId), m_JobFolder(jobFolder), m_ImageIds(std::move(imageIds))
{
}

Job::~Job()
{
    DecodedPageCache::instance().dropUnder(m_JobFolder);
    if (removeEmptyFolderQuietly(m_JobFolder))
        return;
    boost::system::error_code ec;
    fs::remove_all(m_JobFolder, ec);
    if (ec)
        Tracer::getInstance().traceEvent(Tracer::error, "Unable to remove the job folder: " + ec.message());
}

std::string Job::getFileName(const std::string& name) const
{
    return m_JobFolder + "/" + name + ".img";
}

void Job::addImage(JobImagePtr image)
{
    addImage(m_ImageIds->next(), std::move(image));
}

void Job::addImage(const std::string& imageId, JobImagePtr image)
{
    std::lock_guard<std::mutex> lock(m_ImagesMutex);
    auto node = std::make_shared<Node>();
    node->chainIndex = static_cast<std::int32_t>(m_ImageChains.size());
    node->image = std::move(image);
    m_ImageChains.push_back(std::make_shared<std::list<std::string>>(1, imageId));
    m_ImageTable[imageId] = node;
}

std::size_t Job::getChainCount() const
{
    std::lock_guard<std::mutex> lock(m_ImagesMutex);
    return m_ImageChains.size();
}

std::string Job::getImageIdLocked(const std::string& text) const
{
    if (text.find("I_") != std::string::npos)
        return text;
    const int index = std::stoi(text);
    if (index < 0 || static_cast<std::size_t>(index) >= m_ImageChains.size())
        throw WsxException(WsxException::ParameterOutOfRange, "getImageId for " + text);
    return m_ImageChains[static_cast<std::size_t>(index)]->front();
}

std::shared_ptr<Job::Node> Job::getImageNodeLocked(const std::string& imageId) const
{
    auto found = m_ImageTable.find(imageId);
    if (found == m_ImageTable.end())
        throw WsxException(WsxException::ParameterOutOfRange, "getImageNode for " + imageId);
    return found->second;
}

std::string Job::getImageId(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(m_ImagesMutex);
    return getImageIdLocked(text);
}

std::shared_ptr<Job::Node> Job::getImageNode(const std::string& imageId) const
{
    std::lock_guard<std::mutex> lock(m_ImagesMutex);
    return getImageNodeLocked(imageId);
}

bool Job::isEmptyFilterSettings(const std::shared_ptr<FilterSettings>& settings)
{
    if (!settings)
        return true;
    if (!settings->m_Filters.empty())
        return false;
    const auto& output = settings->m_ImageOutput;
    return !output || (output->m_FileType == 0 && output->m_Compression == 0);
}

std::shared_ptr<wsximaging::WsxImage> Job::load(const std::string& path)
{
    auto storage = wsximaging::WsxImageStorage::open(path);
    auto image = storage->getImage(0);
    storage->close();
    return image;
}

std::shared_ptr<wsximaging::WsxImage> Job::loadVersion(const std::string& path)
{
    if (auto kept = DecodedPageCache::instance().find(path))
        return kept;
    return load(path);
}

JobImagePtr Job::save(const std::string& path, const wsxcommunication::ImageOutput& output,
                      const std::shared_ptr<wsximaging::WsxImage>& image)
{
    try
    {
        auto storage = wsximaging::WsxImageStorage::create(path, static_cast<FileType>(output.m_FileType), 1);
        storage->append(image, static_cast<Compression>(output.m_Compression));
        storage->close();
    }
    catch (...)
    {
        // A refused pair of file type and compression, or a failed encoder,
        // leaves no file that no chain refers to.
        removeFileQuietly(path);
        throw;
    }
    return std::make_shared<JobImage>(path, image->getImageInfo());
}

JobImagePtr Job::getImage(const std::string& text, const std::shared_ptr<FilterSettings>& settings)
{
    const std::shared_ptr<Node> node = getImageNode(getImageId(text));
    if (isEmptyFilterSettings(settings))
        return node->image;
    auto processed = applyImageProcessing(loadVersion(node->image->getPath()), settings).first;
    const wsxcommunication::ImageOutput output =
        settings->m_ImageOutput ? *settings->m_ImageOutput : wsxcommunication::ImageOutput(0, 0);
    // The scratch file is made anew, not overwritten: a reply may still be
    // sending the one before from its open file.
    const std::string scratch = getFileName(m_ScratchName);
    removeFileQuietly(scratch);
    auto record = save(scratch, output, processed);
    record->setPageSide(node->image->getPageSide());
    return record;
}

std::shared_ptr<ImageIDResult> Job::processImage(const std::string& text,
                                                 const std::shared_ptr<FilterSettings>& settings)
{
    std::string imageId;
    std::shared_ptr<Node> node;
    {
        std::lock_guard<std::mutex> lock(m_ImagesMutex);
        imageId = getImageIdLocked(text);
        node = getImageNodeLocked(imageId);
    }
    return processImageInternal(imageId, node, settings);
}

std::shared_ptr<ImageIDResult> Job::processImageInternal(const std::string& imageId, const std::shared_ptr<Node>& node,
                                                         const std::shared_ptr<FilterSettings>& settings)
{
    if (isEmptyFilterSettings(settings))
        return createImageIDResult(imageId, *node);

    const wsxcommunication::ImageOutput output =
        settings->m_ImageOutput ? *settings->m_ImageOutput : wsxcommunication::ImageOutput(0, 0);
    auto loaded = loadVersion(node->image->getPath());
    auto [processed, filterResults] = applyImageProcessing(loaded, settings);

    const auto info = processed->getImageInfo();
    if (processed == loaded && info->fileType == output.m_FileType && info->compression == output.m_Compression)
        return createImageIDResult(imageId, *node, &filterResults);

    const std::string newId = m_ImageIds->next();
    auto record = save(getFileName(newId), output, processed);
    record->setPageSide(node->image->getPageSide());
    // The next step of the chain most likely starts from this version.
    DecodedPageCache::instance().keep(record->getPath(), processed);
    auto newNode = std::make_shared<Node>();
    newNode->chainIndex = node->chainIndex;
    newNode->image = record;

    std::vector<std::string> discarded;
    {
        std::lock_guard<std::mutex> lock(m_ImagesMutex);
        discarded = updateImageChain(*m_ImageChains.at(static_cast<std::size_t>(node->chainIndex)), imageId, newId);
        m_ImageTable[newId] = newNode;
    }
    for (const auto& id : discarded)
    {
        DecodedPageCache::instance().drop(getFileName(id));
        removeFileQuietly(getFileName(id));
    }
    return createImageIDResult(newId, *newNode, &filterResults);
}

std::pair<std::shared_ptr<wsximaging::WsxImage>, Job::FilterResultsMap>
Job::applyImageProcessing(const std::shared_ptr<wsximaging::WsxImage>& image,
                          const std::shared_ptr<FilterSettings>& settings)
{
    wsximaging::ImageProcessor processor(settings);
    return processor.run(image);
}

std::vector<std::string> Job::updateImageChain(std::list<std::string>& chain, const std::string& imageId,
                                               const std::string& newId)
{
    std::vector<std::string> discarded;
    const auto at = std::find(chain.begin(), chain.end(), imageId);
    if (at == chain.end())
        return discarded;
    // Versions made after the processed one are superseded by the new one.
    for (auto later = std::next(at); later != chain.end(); ++later)
    {
        discarded.push_back(*later);
        m_ImageTable.erase(*later);
    }
    chain.erase(std::next(at), chain.end());
    chain.push_back(newId);
    return discarded;
}

std::shared_ptr<ImageIDResult> Job::createImageIDResult(const std::string& imageId, const Node& node,
                                                        const FilterResultsMap* filterResults) const
{
    auto result = std::make_shared<ImageIDResult>();
    result->m_ImageID = imageId;
    result->m_ImageNumber = node.chainIndex;
    result->setImageInfo(node.image->getImageInfo());
    boost::system::error_code ec;
    const auto size = fs::file_size(node.image->getPath(), ec);
    // The true size, also past 2 GiB: a wrapped 32-bit value would read as negative.
    result->m_ImageSize = ec ? 0 : static_cast<std::int64_t>(size);
    auto metaData = std::make_shared<wsxcommunication::MetaData>();
    metaData->m_SheetNumber = node.chainIndex;
    metaData->m_PageSide = static_cast<std::int32_t>(node.image->getPageSide());
    result->setMetaData(metaData);
    if (filterResults)
    {
        auto results = std::make_shared<wsxcommunication::FilterResults>();
        results->m_Results = *filterResults;
        result->setFilterResults(results);
    }
    return result;
}

std::string Job::cloneImage(const std::string& text)
{
    return cloneImageTo(text, *this);
}

std::string Job::cloneImageTo(const std::string& text, Job& target)
{
    const std::shared_ptr<Node> node = getImageNode(getImageId(text));
    const std::string newId = m_ImageIds->next();
    const std::string copyPath = target.getFileName(newId);
    fs::copy_file(node->image->getPath(), copyPath); // fails when the file exists
    auto copy = std::make_shared<JobImage>(copyPath, nullptr, node->image->getPageSide());
    std::int32_t chainIndex;
    {
        std::lock_guard<std::mutex> lock(target.m_ImagesMutex);
        chainIndex = static_cast<std::int32_t>(target.m_ImageChains.size());
        auto newNode = std::make_shared<Node>();
        newNode->chainIndex = chainIndex;
        newNode->image = copy;
        target.m_ImageChains.push_back(std::make_shared<std::list<std::string>>(1, newId));
        target.m_ImageTable[newId] = newNode;
    }
    return std::to_string(chainIndex);
}

void Job::cloneJobTo(Job& target)
{
    std::vector<std::string> ids;
    {
        std::lock_guard<std::mutex> lock(m_ImagesMutex);
        for (const auto& chain : m_ImageChains)
            ids.insert(ids.end(), chain->begin(), chain->end());
    }
    // Page order is kept: chains in order, and within a chain its versions in order.
    for (const auto& id : ids)
        cloneImageTo(id, target);
    std::lock_guard<std::mutex> lock(target.m_Mutex);
    target.m_Result.m_StatusCode = wsxcommunication::TaskState::Done;
}
