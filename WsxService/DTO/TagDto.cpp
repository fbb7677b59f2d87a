#include "WsxService/DTO/TagDto.h"

#include "WsxService/DTO/JsonHelper.h"

#include <utility>

namespace wsxcommunication
{
TagValueDto::TagValueDto(std::shared_ptr<wsxscanning::TagValue> tagValue) : m_TagValue(std::move(tagValue)) {}

TagValueDto::TagValueDto(const web::json::value& value)
{
    fromJson(value);
}

void TagValueDto::fromJson(web::json::value value)
{
    std::int32_t integer = 0;
    std::int32_t denominator = 0;
    std::string text;
    if (value.has_field(m_IntegerValueKey))
        integer = asInteger(value[m_IntegerValueKey]);
    if (value.has_field(m_DenominatorValueKey))
        denominator = asInteger(value[m_DenominatorValueKey]);
    if (value.has_field(m_StringValueKey))
        text = value[m_StringValueKey].as_string();
    m_TagValue = std::make_shared<wsxscanning::TagValue>(integer, denominator, text);
}

web::json::value TagValueDto::toJson() const
{
    if (!m_TagValue)
        return web::json::value::null();
    web::json::value json = web::json::value::object();
    json[m_StringValueKey] = web::json::value::string(m_TagValue->m_Text);
    json[m_IntegerValueKey] = web::json::value::number(m_TagValue->m_Value);
    json[m_DenominatorValueKey] = web::json::value::number(m_TagValue->m_Denominator);
    return json;
}

TagChoicesDto::TagChoicesDto(std::shared_ptr<wsxscanning::TagChoices> tagChoices) : m_TagChoices(std::move(tagChoices))
{
}

TagChoicesDto::TagChoicesDto(const web::json::value& value)
{
    fromJson(value);
}

void TagChoicesDto::fromJson(web::json::value)
{
    // Choices only travel from the service to the web application.
    m_TagChoices.reset();
}

web::json::value TagChoicesDto::toJson() const
{
    if (!m_TagChoices)
        return web::json::value::null();
    web::json::value json = web::json::value::object();
    json[m_ChoiceKindKey] = web::json::value::number(m_TagChoices->m_ChoiceKind);
    json[m_StringListKey] = array2JsonArray<std::string>(m_TagChoices->m_StringList);
    json[m_IntegerListKey] = array2JsonArray<std::int32_t>(m_TagChoices->m_IntegerList);
    json[m_RationalDenominatorListKey] = array2JsonArray<std::int32_t>(m_TagChoices->m_DenominatorList);
    return json;
}
} // namespace wsxcommunication
