#include "WsxService/DTO/CloneImageResult.h"

namespace wsxcommunication
{
CloneImageResult::CloneImageResult(const std::string& target) : m_Target(target) {}

void CloneImageResult::fromJson(web::json::value value)
{
    Result::fromJson(value);
    m_Target = value[m_TargetKey].as_string();
}

web::json::value CloneImageResult::toJson() const
{
    web::json::value json = Result::toJson();
    json[m_TargetKey] = web::json::value::string(m_Target);
    return json;
}
} // namespace wsxcommunication
