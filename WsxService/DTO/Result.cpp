#include "WsxService/DTO/Result.h"

#include "WsxService/Configuration.h"
#include "InternalCommon/WsxException.h"
#include "WsxService/DTO/JsonHelper.h"

namespace wsxcommunication
{
std::string Dto::toJsonString() const
{
    return toJson().serialize();
}

Result::Result() : m_Version(Configuration::m_Version) {}

Result::Result(const web::json::value& value) : Result()
{
    fromJson(value);
}

void Result::fromJson(web::json::value value)
{
    m_SessionID = value[m_SessionIDKey].as_string();
    m_Status = asInteger(value[m_StatusKey]);
    m_StatusMessage = value[m_StatusMessageKey].as_string();
    m_Version = value[m_VersionKey].as_string();
}

web::json::value Result::toJson() const
{
    web::json::value json = web::json::value::object();
    json[m_SessionIDKey] = web::json::value::string(m_SessionID);
    json[m_StatusKey] = web::json::value::number(m_Status);
    json[m_StatusMessageKey] = web::json::value::string(m_StatusMessage);
    json[m_VersionKey] = web::json::value::string(m_Version);
    return json;
}

StatusResult::StatusResult(const web::json::value& value)
{
    fromJson(value);
}

void StatusResult::fromJson(web::json::value value)
{
    Result::fromJson(value);
    m_StatusCode = static_cast<TaskState>(asInteger(value[m_StatusCodeKey]));
    m_TokenID = value[m_TokenIDKey].as_string();
}

web::json::value StatusResult::toJson() const
{
    web::json::value json = Result::toJson();
    json[m_StatusCodeKey] = web::json::value::number(static_cast<std::int32_t>(m_StatusCode));
    json[m_TokenIDKey] = web::json::value::string(m_TokenID);
    return json;
}
} // namespace wsxcommunication

void WsxException::initResult(const std::shared_ptr<wsxcommunication::Result>& result) const
{
    result->m_Status = static_cast<std::int32_t>(m_code);
    result->m_StatusMessage = m_message;
}
