// The reply of "getscannersettings": the scanner settings string.
#pragma once

#include "WsxService/DTO/Result.h"

namespace wsxcommunication
{
class ScannerSettingsResult : public Result
{
public:
    explicit ScannerSettingsResult(const std::string& settingsString);
    ScannerSettingsResult(const ScannerSettingsResult&) = default;

    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    /// Equal when both JSON texts are equal byte for byte, envelope included.
    virtual bool operator==(const ScannerSettingsResult& other) const;

    const std::string m_SettingsStringKey = "SettingsString";

    std::string m_SettingsString;
};
} // namespace wsxcommunication
