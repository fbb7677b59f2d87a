#include "WsxService/Scan/Tag.h"

#include <utility>

namespace wsxscanning
{
TagValue::TagValue(std::int32_t value, std::int32_t denominator, const std::string& text)
    : m_Value(value), m_Text(text), m_Denominator(denominator)
{
}

TagValue::TagValue(const std::string& text) : m_Text(text) {}

TagValue::TagValue(std::int32_t value) : m_Value(value) {}

std::string TagValue::toString() const
{
    if (!m_Text.empty())
        return m_Text;
    if (m_Denominator != 0)
        return std::to_string(m_Value) + "/" + std::to_string(m_Denominator);
    return std::to_string(m_Value);
}

bool TagValue::operator==(const TagValue& other) const
{
    return m_Value == other.m_Value && m_Denominator == other.m_Denominator && m_Text == other.m_Text;
}

TagChoices::TagChoices(const std::vector<std::int32_t>& integers) : m_IntegerList(integers) {}

TagChoices::TagChoices(const std::vector<std::int32_t>& integers, const std::vector<std::int32_t>& denominators)
    : m_IntegerList(integers), m_DenominatorList(denominators)
{
}

TagChoices::TagChoices(const std::vector<std::string>& texts) : m_StringList(texts) {}

Tag::Tag(std::int32_t number, TagType type)
    : m_Number(number), m_Type(type), m_TagValue(std::make_shared<TagValue>()),
      m_TagChoices(std::make_shared<TagChoices>(std::vector<std::int32_t>()))
{
}

std::string Tag::toString() const
{
    // A tag always holds a value unless a caller cleared it on purpose.
    return std::to_string(m_Number) + "=" + (m_TagValue ? m_TagValue->toString() : std::string());
}

void Tag::setTagValue(std::shared_ptr<TagValue> value)
{
    m_TagValue = std::move(value);
}

void Tag::setTagChoices(std::shared_ptr<TagChoices> choices)
{
    m_TagChoices = std::move(choices);
}
} // namespace wsxscanning
