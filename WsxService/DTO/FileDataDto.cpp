#include "WsxService/DTO/FileDataDto.h"

namespace wsxcommunication
{
void FileDataDto::fromJson(web::json::value value)
{
    m_FileData = value[m_FileDataKey].as_string();
    if (value.has_field(m_PageSplittingKey))
        m_PageSplitting = value[m_PageSplittingKey].as_bool();
}

web::json::value FileDataDto::toJson() const
{
    web::json::value json = web::json::value::object();
    json[m_FileDataKey] = web::json::value::string(m_FileData);
    json[m_PageSplittingKey] = web::json::value::boolean(m_PageSplitting);
    return json;
}
} // namespace wsxcommunication
