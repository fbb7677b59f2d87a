#include "WsxService/DTO/FilterSettings.h"

#include "WsxService/DTO/JsonHelper.h"

#include <utility>

namespace wsxcommunication
{
FilterSettings::FilterSettings(std::shared_ptr<ImageOutput> imageOutput,
                               const std::vector<std::shared_ptr<Filter>>& filters)
    : m_ImageOutput(std::move(imageOutput)), m_Filters(filters)
{
}

FilterSettings::FilterSettings(const web::json::value& value)
{
    fromJson(value);
}

void FilterSettings::fromJson(web::json::value value)
{
    m_ImageOutput = std::make_shared<ImageOutput>(value[m_ImageOutputKey]);
    m_Filters = jsonArray2Array<std::shared_ptr<Filter>>(
        value[m_FiltersKey].as_array(), [](web::json::value& item) { return std::make_shared<Filter>(item); });
}

web::json::value FilterSettings::toJson() const
{
    web::json::value json = web::json::value::object();
    json[m_ImageOutputKey] = m_ImageOutput ? m_ImageOutput->toJson() : web::json::value::null();
    json[m_FiltersKey] = array2JsonArray<std::shared_ptr<Filter>>(
        m_Filters, [](const std::shared_ptr<Filter>& filter) { return filter->toJson(); });
    return json;
}
} // namespace wsxcommunication
