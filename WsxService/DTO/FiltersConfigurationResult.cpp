#include "WsxService/DTO/FiltersConfigurationResult.h"

#include <utility>

namespace wsxcommunication
{
FiltersConfigurationResult::FiltersConfigurationResult(std::shared_ptr<FilterSettings> filterSettings)
    : m_FilterSettings(std::move(filterSettings))
{
}

void FiltersConfigurationResult::fromJson(web::json::value value)
{
    Result::fromJson(value);
    m_FilterSettings = std::make_shared<FilterSettings>(value[m_FilterSettingsKey]);
}

web::json::value FiltersConfigurationResult::toJson() const
{
    web::json::value json = Result::toJson();
    json[m_FilterSettingsKey] = m_FilterSettings ? m_FilterSettings->toJson() : web::json::value::null();
    return json;
}
} // namespace wsxcommunication
