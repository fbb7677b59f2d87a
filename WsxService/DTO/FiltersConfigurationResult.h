// The reply listing every filter with its default settings.
#pragma once

#include "WsxService/DTO/FilterSettings.h"
#include "WsxService/DTO/Result.h"

#include <memory>

namespace wsxcommunication
{
class FiltersConfigurationResult : public Result
{
public:
    /// Keeps the settings (not a copy).
    explicit FiltersConfigurationResult(std::shared_ptr<FilterSettings> filterSettings);
    FiltersConfigurationResult(const FiltersConfigurationResult&) = default;

    /// Reads the envelope, then new settings from "FilterSettings".
    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_FilterSettingsKey = "FilterSettings";

    std::shared_ptr<FilterSettings> m_FilterSettings;
};
} // namespace wsxcommunication
