#include "WsxService/DTO/TagResult.h"

#include "WsxService/DTO/JsonHelper.h"
#include "WsxService/DTO/TagDto.h"

#include <utility>

namespace wsxcommunication
{
void TagResult::setTag(std::shared_ptr<wsxscanning::Tag> tag)
{
    m_Tag = std::move(tag);
}

void TagResult::fromJson(web::json::value value)
{
    Result::fromJson(value);
    const std::int32_t number = asInteger(value[m_TagIDKey]);
    const auto type = static_cast<wsxscanning::TagType>(asInteger(value[m_TagTypeKey]));
    m_Tag = std::make_shared<wsxscanning::Tag>(number, type);
    m_Tag->setTagValue(TagValueDto(value[m_ValueKey]).m_TagValue);
    m_Tag->setTagChoices(TagChoicesDto(value[m_ChoicesKey]).m_TagChoices);
}

web::json::value TagResult::toJson() const
{
    web::json::value json = Result::toJson();
    if (!m_Tag)
        return json;
    json[m_TagIDKey] = web::json::value::number(m_Tag->m_Number);
    json[m_TagTypeKey] = web::json::value::number(static_cast<std::int32_t>(m_Tag->m_Type));
    json[m_ValueKey] = TagValueDto(m_Tag->m_TagValue).toJson();
    json[m_ChoicesKey] = TagChoicesDto(m_Tag->m_TagChoices).toJson();
    return json;
}
} // namespace wsxcommunication
