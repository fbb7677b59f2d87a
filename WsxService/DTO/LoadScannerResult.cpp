#include "WsxService/DTO/LoadScannerResult.h"

namespace wsxcommunication
{
void LoadScannerResult::fromJson(web::json::value value)
{
    StatusResult::fromJson(value);
    m_ScannerName = value[m_ScannerModelKey].as_string();
}

web::json::value LoadScannerResult::toJson() const
{
    web::json::value json = StatusResult::toJson();
    json[m_ScannerModelKey] = web::json::value::string(m_ScannerName);
    json[m_DeviceConnectionNameKey] = web::json::value::string(m_ScannerName);
    return json;
}
} // namespace wsxcommunication
