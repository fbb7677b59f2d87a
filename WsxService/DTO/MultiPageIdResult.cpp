#include "WsxService/DTO/MultiPageIdResult.h"

#include "WsxService/DTO/JsonHelper.h"

namespace wsxcommunication
{
void MultiPageIdResult::fromJson(web::json::value value)
{
    StatusResult::fromJson(value);
    m_ImageID = value[m_ImageIDKey].as_string();
    m_NumberOfPages = asInteger(value[m_NumberOfPagesKey]);
    m_NumberOfProcessedPages = asInteger(value[m_NumberOfProcessedPagesKey]);
    m_FileType = asInteger(value[m_FileTypeKey]);
    m_FileSize = asInteger64(value[m_FileSizeKey]);
}

web::json::value MultiPageIdResult::toJson() const
{
    web::json::value json = StatusResult::toJson();
    json[m_ImageIDKey] = web::json::value::string(m_ImageID);
    json[m_NumberOfPagesKey] = web::json::value::number(m_NumberOfPages);
    json[m_NumberOfProcessedPagesKey] = web::json::value::number(m_NumberOfProcessedPages);
    json[m_FileTypeKey] = web::json::value::number(m_FileType);
    json[m_FileSizeKey] = web::json::value::number(m_FileSize);
    return json;
}
} // namespace wsxcommunication
