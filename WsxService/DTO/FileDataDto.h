// The body of "createimportjob": the document to import.
#pragma once

#include "WsxService/DTO/Dto.h"

namespace wsxcommunication
{
class FileDataDto : public Dto
{
public:
    FileDataDto() = default;

    /// "FileData" is required; "PageSplitting" is read only when present and
    /// must then be true or false.
    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_FileDataKey = "FileData";
    const std::string m_PageSplittingKey = "PageSplitting";

    std::string m_FileData; // a data URL holding the document
    bool m_PageSplitting = false;
};
} // namespace wsxcommunication
