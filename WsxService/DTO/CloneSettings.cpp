#include "WsxService/DTO/CloneSettings.h"

namespace wsxcommunication
{
CloneSettings::CloneSettings(const web::json::value& value)
{
    fromJson(value);
}

void CloneSettings::fromJson(web::json::value value)
{
    m_Source = value[m_SourceKey].as_string();
    m_JobID = value[m_JobIDKey].as_string();
}

web::json::value CloneSettings::toJson() const
{
    web::json::value json = web::json::value::object();
    json[m_SourceKey] = web::json::value::string(m_Source);
    json[m_JobIDKey] = web::json::value::string(m_JobID);
    return json;
}
} // namespace wsxcommunication
