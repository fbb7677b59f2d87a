#include "WsxService/Tasks/ScanTask.h"

#include "InternalCommon/Tracer.h"

#include <typeinfo>

using wsxscanning::JobImagePtr;
using wsxscanning::ScanExceptionPtr;

ScanTask::ScanTask(const std::string& jobFolder, const std::string& jobId, std::shared_ptr<ImageIdSource> imageIds,
                   std::shared_ptr<wsxscanning::CaptureInterface> capture, int pageLimit, FileType fileType,
                   Compression compression)
    : Job(jobId, jobFolder, std::move(imageIds)), m_Capture(std::move(capture)), m_PageLimit(pageLimit),
      m_FileType(fileType), m_Compression(compression)
{
}

ScanTask::ScanTask(const std::string& jobFolder, const std::string& jobId, std::shared_ptr<ImageIdSource> imageIds)
    : Job(jobId, jobFolder, std::move(imageIds))
{
}

ScanTask::~ScanTask()
{
    // A running scan must not go on writing into a folder that is going away.
    stopScanner();
}

void ScanTask::start(ImageCallback callback)
{
    m_ImageCallback = std::move(callback);
    std::weak_ptr<ScanTask> self = std::static_pointer_cast<ScanTask>(shared_from_this());
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Started = true;
    }
    try
    {
        m_Capture->startScanning(
            m_JobFolder, m_PageLimit, m_FileType, m_Compression,
            [self](JobImagePtr image) {
                if (auto task = self.lock())
                    task->onPage(std::move(image));
            },
            [self](ScanExceptionPtr error) {
                if (auto task = self.lock())
                    task->onComplete(error);
            });
    }
    catch (...)
    {
        // A scan the capture refused never runs: the job must not look busy.
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Started = false;
        }
        failWithCurrentException();
        throw;
    }
}

void ScanTask::onPage(JobImagePtr image)
{
    if (m_ImageCallback)
        m_ImageCallback(image);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Result.m_StatusCode = wsxcommunication::TaskState::Running;
    ++m_Result.m_NumberOfScannedImages;
}

wsxcommunication::TaskState ScanTask::endState(const ScanExceptionPtr& error)
{
    if (!error)
        return wsxcommunication::TaskState::Done;
    return typeid(*error) == typeid(wsxscanning::ScanCancelledException) ? wsxcommunication::TaskState::Cancelled
                                                                         : wsxcommunication::TaskState::Failed;
}

void ScanTask::onComplete(const ScanExceptionPtr& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Result.m_StatusCode = endState(error);
    if (!error)
        return;
    m_Result.m_Status = error->getErrorCode();
    m_Result.m_StatusMessage = error->what();
}

bool ScanTask::isScanning()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Started && m_Capture && m_Result.m_StatusCode == wsxcommunication::TaskState::Running;
}

void ScanTask::stopScanner()
{
    if (!isScanning())
        return;
    try
    {
        m_Capture->stopScanning();
    }
    catch (...)
    {
        traceSwallowedException("Stopping the scanner");
    }
}

std::shared_ptr<wsxcommunication::Result> ScanTask::stop()
{
    // Only a scan that still runs is stopped: a finished job can be ended
    // after its scanner was unloaded.
    if (isScanning())
        m_Capture->stopScanning();
    return getStatus();
}

void ScanTask::abandon()
{
    stopScanner();
}

std::shared_ptr<Job> ScanTask::clone(const std::string& jobId, const std::string& jobFolder)
{
    auto copy = std::make_shared<ScanTask>(jobFolder, jobId, m_ImageIds);
    cloneJobTo(*copy);
    return copy;
}
