// One named filter of a chain, with its settings.
#pragma once

#include "WsxService/DTO/Dto.h"

#include <map>
#include <string>

namespace wsxcommunication
{
class Filter : public Dto
{
public:
    /// A filter of this name with these settings (setting name to value text).
    Filter(const std::string& name, std::map<std::string, std::string> properties);
    /// Reads "Name" (required) and "Properties" (an array of {"Name", "Value"} objects, or null).
    explicit Filter(const web::json::value& value);
    Filter(const Filter&) = default;

    /// A "Value" that is not a JSON string is taken as its compact JSON text
    /// (90 gives "90", a missing value "null"); of several properties with the
    /// same name the first stays.
    void fromJson(web::json::value value) override;
    /// "Properties" is null when there are none, else one object per setting
    /// in ascending name order, values as strings.
    web::json::value toJson() const override;

    /// A copy of the settings.
    std::map<std::string, std::string> getProperties() const;

    const std::string m_NameKey = "Name";
    const std::string m_PropertiesKey = "Properties";
    const std::string m_ValueKey = "Value"; // of each property object, beside "Name"

    std::string m_Name;
    std::map<std::string, std::string> m_Properties;
};
} // namespace wsxcommunication
