#include "WsxService/DTO/JobResult.h"

#include "WsxService/DTO/JsonHelper.h"

namespace wsxcommunication
{
void JobResult::fromJson(web::json::value value)
{
    StatusResult::fromJson(value);
    m_NumberOfScannedImages = asInteger(value[m_NumberOfScannedImagesKey]);
    m_TokenID = value[m_ScanJobIDKey].as_string();
}

web::json::value JobResult::toJson() const
{
    web::json::value json = StatusResult::toJson();
    json[m_NumberOfScannedImagesKey] = web::json::value::number(m_NumberOfScannedImages);
    json[m_ScanJobIDKey] = web::json::value::string(m_TokenID);
    return json;
}
} // namespace wsxcommunication
