// A tag's value and a tag's choices as JSON objects.
#pragma once

#include "WsxService/DTO/Dto.h"
#include "WsxService/Scan/Tag.h"

#include <memory>

namespace wsxcommunication
{
// Writes the held value's members at the time of writing.
class TagValueDto : public Dto
{
public:
    /// Keeps the value (not a copy); an empty pointer is written as JSON null.
    explicit TagValueDto(std::shared_ptr<wsxscanning::TagValue> tagValue);
    /// Reads a new value from JSON.
    explicit TagValueDto(const web::json::value& value);

    /// Every key is optional: "IntegerValue" and "DenominatorValue" default to 0,
    /// "StringValue" to empty text; a key that is present must have its type.
    /// A value that is not an object has none of the keys.
    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_StringValueKey = "StringValue";
    const std::string m_IntegerValueKey = "IntegerValue";
    const std::string m_DenominatorValueKey = "DenominatorValue";

    std::shared_ptr<wsxscanning::TagValue> m_TagValue;
};

// Writes the held choices' members at the time of writing. Reading takes
// nothing from the JSON and leaves it holding no choices.
class TagChoicesDto : private Dto
{
public:
    /// Keeps the choices (not a copy); an empty pointer is written as JSON null.
    explicit TagChoicesDto(std::shared_ptr<wsxscanning::TagChoices> tagChoices);
    /// Holds no choices, whatever the JSON says.
    explicit TagChoicesDto(const web::json::value& value);

    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;
    using Dto::toJsonString;

    const std::string m_ChoiceKindKey = "ChoiceKind";
    const std::string m_StringListKey = "StringList";
    const std::string m_IntegerListKey = "IntegerList";
    const std::string m_RationalDenominatorListKey = "RationalDenominatorList";

    std::shared_ptr<wsxscanning::TagChoices> m_TagChoices;
};
} // namespace wsxcommunication
