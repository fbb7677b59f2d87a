// Writes the first image of each of several files into one multi-page file,
// on a thread of its own, reporting its progress in its status.
#pragma once

#include "WsxService/Tasks/AsyncTask.h"
#include "WsxService/DTO/MultiPageIdResult.h"
#include "WsxImaging/FileTypes.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class SaveMultiPageTask : public AsyncTask<wsxcommunication::MultiPageIdResult>
{
public:
    SaveMultiPageTask(const std::string& multiPageId, const std::string& outputPath, FileType fileType,
                      std::shared_ptr<std::vector<std::string>> inputPaths);

    void launch() override;
    // The session ends: the writer stops after the page at hand.
    void abandon() override { m_Abandoned = true; }

    // Size of the file in bytes, -1 when it cannot be opened.
    static std::int64_t measureFileSize(const std::string& path);

private:
    // Writes the file; a failure removes what was written and is thrown.
    void save(const std::string& outputPath, FileType fileType, const std::vector<std::string>& inputPaths);
    void write(const std::string& outputPath, FileType fileType, const std::vector<std::string>& inputPaths);
    // Pages written so far, and the output's size as it stands.
    void reportProgress(wsxcommunication::TaskState state, std::int32_t written, std::int32_t pageCount);

    std::string m_OutputPath;
    FileType m_FileType;
    std::shared_ptr<std::vector<std::string>> m_InputPaths;
    std::atomic<bool> m_Abandoned{false};
};
