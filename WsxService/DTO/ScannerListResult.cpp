#include "WsxService/DTO/ScannerListResult.h"

#include "WsxService/DTO/JsonHelper.h"

namespace wsxcommunication
{
void ScannerListResult::setScanners(const std::vector<std::shared_ptr<wsxscanning::ScannerInfo>>& scanners)
{
    m_Scanners.clear();
    for (const auto& scanner : scanners)
        m_Scanners.push_back(std::make_shared<ScannerInfoDto>(scanner));
}

void ScannerListResult::fromJson(web::json::value value)
{
    StatusResult::fromJson(value);
    m_Scanners = jsonArray2Array<std::shared_ptr<ScannerInfoDto>>(
        value[m_ScannersKey].as_array(), [](web::json::value& item) { return std::make_shared<ScannerInfoDto>(item); });
}

web::json::value ScannerListResult::toJson() const
{
    web::json::value json = StatusResult::toJson();
    json[m_ScannersKey] = array2JsonArray<std::shared_ptr<ScannerInfoDto>>(
        m_Scanners, [](const std::shared_ptr<ScannerInfoDto>& scanner) { return scanner->toJson(); });
    return json;
}

void ScannerListV1Result::fromJson(web::json::value value)
{
    StatusResult::fromJson(value);
    auto toName = [](web::json::value& item) { return item.as_string(); };
    const auto connected = jsonArray2Array<std::string>(value[m_ConnectedDevicesKey].as_array(), toName);
    const auto undetected = jsonArray2Array<std::string>(value[m_UndetectedDevicesKey].as_array(), toName);
    for (const auto& name : connected)
        m_Scanners.push_back(std::make_shared<wsxscanning::ScannerInfo>(name, true));
    for (const auto& name : undetected)
        m_Scanners.push_back(std::make_shared<wsxscanning::ScannerInfo>(name, false));
}

web::json::value ScannerListV1Result::toJson() const
{
    std::vector<std::string> connected;
    std::vector<std::string> undetected;
    for (const auto& scanner : m_Scanners)
        (scanner->m_Connected ? connected : undetected).push_back(scanner->m_Name);

    web::json::value json = StatusResult::toJson();
    json[m_ConnectedDevicesKey] = array2JsonArray<std::string>(connected);
    json[m_UndetectedDevicesKey] = array2JsonArray<std::string>(undetected);
    return json;
}
} // namespace wsxcommunication
