#include "WsxService/DTO/ScannerInfoDto.h"

#include <stdexcept>
#include <utility>

namespace wsxcommunication
{
ScannerInfoDto::ScannerInfoDto(std::shared_ptr<wsxscanning::ScannerInfo> scannerInfo)
    : m_ScannerInfo(std::move(scannerInfo))
{
    if (!m_ScannerInfo)
        throw std::invalid_argument("ScannerInfoDto needs a scanner entry");
}

ScannerInfoDto::ScannerInfoDto(const web::json::value& value)
{
    fromJson(value);
}

void ScannerInfoDto::fromJson(web::json::value value)
{
    const std::string name = value[m_ScannerNameKey].as_string();
    const bool connected = value[m_ConnectedKey].as_bool();
    m_ScannerInfo = std::make_shared<wsxscanning::ScannerInfo>(name, connected);
}

web::json::value ScannerInfoDto::toJson() const
{
    web::json::value json = web::json::value::object();
    if (!m_ScannerInfo)
        return json;
    json[m_ScannerNameKey] = web::json::value::string(m_ScannerInfo->m_Name);
    json[m_ProductionModeKey] = web::json::value::boolean(m_ScannerInfo->m_ProductionMode);
    json[m_ConnectedKey] = web::json::value::boolean(m_ScannerInfo->m_Connected);
    return json;
}
} // namespace wsxcommunication
