#include "WsxService/Tasks/SaveMultiPageTask.h"

#include "InternalCommon/FileRemoval.h"
#include "InternalCommon/WsxException.h"
#include "WsxService/Tasks/TaskThreads.h"
#include "WsxImaging/WsxImageStorage.h"

#include <fstream>

SaveMultiPageTask::SaveMultiPageTask(const std::string& multiPageId, const std::string& outputPath, FileType fileType,
                                     std::shared_ptr<std::vector<std::string>> inputPaths)
    : m_OutputPath(outputPath), m_FileType(fileType), m_InputPaths(std::move(inputPaths))
{
    m_Result.m_ImageID = multiPageId;
    m_Result.m_FileType = fileType;
    m_Result.m_StatusCode = wsxcommunication::TaskState::Running;
}

void SaveMultiPageTask::launch()
{
    auto self = std::static_pointer_cast<SaveMultiPageTask>(shared_from_this());
    TaskThreads::spawn([self] { self->save(self->m_OutputPath, self->m_FileType, *self->m_InputPaths); },
                       [self] { self->failWithCurrentException(); });
}

std::int64_t SaveMultiPageTask::measureFileSize(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return -1;
    return static_cast<std::int64_t>(file.tellg());
}

void SaveMultiPageTask::save(const std::string& outputPath, FileType fileType,
                             const std::vector<std::string>& inputPaths)
{
    try
    {
        write(outputPath, fileType, inputPaths);
    }
    catch (...)
    {
        // A multi-page file that failed is not left to be read as if it were whole.
        removeFileQuietly(outputPath);
        throw;
    }
}

void SaveMultiPageTask::write(const std::string& outputPath, FileType fileType,
                              const std::vector<std::string>& inputPaths)
{
    auto output = wsximaging::WsxImageStorage::create(outputPath, fileType, inputPaths.size());
    std::int32_t written = 0;
    const auto pageCount = static_cast<std::int32_t>(inputPaths.size());
    for (const auto& inputPath : inputPaths)
    {
        if (m_Abandoned)
            return;
        {
            auto input = wsximaging::WsxImageStorage::open(inputPath);
            output->append(input->getImage(0), CompressionDefault);
        }
        reportProgress(wsxcommunication::TaskState::Running, ++written, pageCount);
    }
    output->close();
    reportProgress(wsxcommunication::TaskState::Done, written, pageCount);
}

void SaveMultiPageTask::reportProgress(wsxcommunication::TaskState state, std::int32_t written, std::int32_t pageCount)
{
    const std::int64_t size = measureFileSize(m_OutputPath);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Result.m_StatusCode = state;
    m_Result.m_NumberOfProcessedPages = written;
    m_Result.m_NumberOfPages = pageCount;
    m_Result.m_FileSize = size;
}
