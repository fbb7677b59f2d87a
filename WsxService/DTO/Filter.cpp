#include "WsxService/DTO/Filter.h"

#include "WsxService/DTO/JsonHelper.h"

#include <utility>

namespace wsxcommunication
{
Filter::Filter(const std::string& name, std::map<std::string, std::string> properties)
    : m_Name(name), m_Properties(std::move(properties))
{
}

Filter::Filter(const web::json::value& value)
{
    fromJson(value);
}

void Filter::fromJson(web::json::value value)
{
    m_Properties.clear();
    m_Name = value[m_NameKey].as_string();

    web::json::value& properties = value[m_PropertiesKey];
    if (properties.is_null())
        return;
    m_Properties = jsonArray2Map<std::string, std::string>(properties.as_array(), [this](web::json::value& property) {
        web::json::value& item = property[m_ValueKey];
        std::string text = item.is_string() ? item.as_string() : item.serialize();
        return std::make_pair(property[m_NameKey].as_string(), std::move(text));
    });
}

web::json::value Filter::toJson() const
{
    web::json::value json = web::json::value::object();
    json[m_NameKey] = web::json::value::string(m_Name);
    if (m_Properties.empty())
    {
        json[m_PropertiesKey] = web::json::value::null();
        return json;
    }
    json[m_PropertiesKey] = map2JsonArray<std::string, std::string>(
        m_Properties, [this](const std::pair<const std::string, std::string>& property) {
            web::json::value item = web::json::value::object();
            item[m_NameKey] = web::json::value::string(property.first);
            item[m_ValueKey] = web::json::value::string(property.second);
            return item;
        });
    return json;
}

std::map<std::string, std::string> Filter::getProperties() const
{
    return m_Properties;
}
} // namespace wsxcommunication
