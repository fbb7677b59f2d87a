// Scanner settings as numbered tags: a tag's type, its current value and the
// values the scanner allows. Plain data with shared ownership: a tag holds its
// value and its choices through shared pointers, so a reader may keep either
// after the tag is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wsxscanning
{
// How a tag's value is read: an integer, a text, or a rational (value over denominator).
enum class TagType : std::int32_t
{
    Integer = 0,
    String = 1,
    Rational = 2
};

// A tag's value: an integer, a text, or a numerator with its denominator.
class TagValue
{
public:
    /// Integer 0, empty text, denominator 0.
    TagValue() = default;
    /// A rational `value`/`denominator` (or an integer when the denominator is 0) with a text.
    TagValue(std::int32_t value, std::int32_t denominator, const std::string& text);
    /// A text value; integer and denominator 0.
    explicit TagValue(const std::string& text);
    /// An integer value; empty text, denominator 0.
    explicit TagValue(std::int32_t value);

    /// The text when it is not empty; else "value/denominator" when the
    /// denominator is not 0; else the value in decimal.
    std::string toString() const;

    /// Equal when value, denominator and text are all equal.
    bool operator==(const TagValue& other) const;
    bool operator!=(const TagValue& other) const { return !(*this == other); }

    std::int32_t m_Value = 0; // the integer, or the numerator of a rational
    std::string m_Text;
    std::int32_t m_Denominator = 0; // 0 unless the value is a rational
};

// The values a scanner allows for a tag.
class TagChoices
{
public:
    /// Integer choices (or numerators without denominators).
    explicit TagChoices(const std::vector<std::int32_t>& integers);
    /// Rational choices: one denominator per integer.
    TagChoices(const std::vector<std::int32_t>& integers, const std::vector<std::int32_t>& denominators);
    /// Text choices.
    explicit TagChoices(const std::vector<std::string>& texts);

    std::int32_t m_ChoiceKind = 2; // every constructor gives 2 (a list of values)
    std::vector<std::string> m_StringList;
    std::vector<std::int32_t> m_IntegerList;     // values, or numerators of rationals
    std::vector<std::int32_t> m_DenominatorList; // one per integer for rationals, else empty
};

// One numbered scanner setting, e.g. 5940 the colour format or 282 the resolution.
class Tag
{
public:
    /// A tag with a new default value and new, empty choices.
    Tag(std::int32_t number, TagType type);

    /// The number in decimal, "=" and the value's text form.
    std::string toString() const;

    /// Replaces the shared value.
    void setTagValue(std::shared_ptr<TagValue> value);
    /// Replaces the shared choices.
    void setTagChoices(std::shared_ptr<TagChoices> choices);

    std::int32_t m_Number;
    TagType m_Type;
    std::shared_ptr<TagValue> m_TagValue;
    std::shared_ptr<TagChoices> m_TagChoices;
};
} // namespace wsxscanning
