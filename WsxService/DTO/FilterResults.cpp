#include "WsxService/DTO/FilterResults.h"

#include "WsxService/DTO/JsonHelper.h"

namespace wsxcommunication
{
void FilterResults::fromJson(web::json::value value)
{
    using Results = std::map<std::string, std::string>;
    m_Results.clear();
    m_Results = jsonArray2Map<std::string, Results>(value.as_array(), [this](web::json::value& filter) {
        Results results =
            jsonArray2Map<std::string, std::string>(filter[m_ResultsKey].as_array(), [this](web::json::value& result) {
                std::string name = result[m_NameKey].as_string();
                return std::make_pair(std::move(name), result[m_ValueKey].as_string());
            });
        return std::make_pair(filter[m_NameKey].as_string(), std::move(results));
    });
}

web::json::value FilterResults::toJson() const
{
    using Results = std::map<std::string, std::string>;
    return map2JsonArray<std::string, Results>(m_Results, [this](const std::pair<const std::string, Results>& filter) {
        web::json::value json = web::json::value::object();
        json[m_NameKey] = web::json::value::string(filter.first);
        json[m_ResultsKey] = map2JsonArray<std::string, std::string>(
            filter.second, [this](const std::pair<const std::string, std::string>& result) {
                web::json::value item = web::json::value::object();
                item[m_NameKey] = web::json::value::string(result.first);
                item[m_ValueKey] = web::json::value::string(result.second);
                return item;
            });
        return json;
    });
}

bool FilterResults::operator==(const FilterResults& other) const
{
    return toJsonString() == other.toJsonString();
}
} // namespace wsxcommunication
