// The status of the multi-page file task.
#pragma once

#include "WsxService/DTO/Result.h"

namespace wsxcommunication
{
class MultiPageIdResult : public StatusResult
{
public:
    MultiPageIdResult() = default;
    MultiPageIdResult(const MultiPageIdResult&) = default;

    /// Reads the status keys, "ImageID", the three integers, then "FileSize",
    /// which must be a JSON number (a fraction is dropped).
    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_ImageIDKey = "ImageID";
    const std::string m_NumberOfPagesKey = "NumberOfPages";
    const std::string m_NumberOfProcessedPagesKey = "NumberOfProcessedPages";
    const std::string m_FileTypeKey = "FileType";
    const std::string m_FileSizeKey = "FileSize";

    std::string m_ImageID;                     // the image identifier of the multi-page file
    std::int32_t m_NumberOfPages = 0;          // pages to write, one per listed image
    std::int32_t m_NumberOfProcessedPages = 0; // pages written so far
    std::int32_t m_FileType = 0;               // the FileType of the file
    std::int64_t m_FileSize = 0;               // bytes, as last measured
};
} // namespace wsxcommunication
