#include "WsxService/DTO/ScannerSettingsResult.h"

namespace wsxcommunication
{
ScannerSettingsResult::ScannerSettingsResult(const std::string& settingsString) : m_SettingsString(settingsString) {}

void ScannerSettingsResult::fromJson(web::json::value value)
{
    Result::fromJson(value);
    m_SettingsString = value[m_SettingsStringKey].as_string();
}

web::json::value ScannerSettingsResult::toJson() const
{
    web::json::value json = Result::toJson();
    json[m_SettingsStringKey] = web::json::value::string(m_SettingsString);
    return json;
}

bool ScannerSettingsResult::operator==(const ScannerSettingsResult& other) const
{
    return toJsonString() == other.toJsonString();
}
} // namespace wsxcommunication
