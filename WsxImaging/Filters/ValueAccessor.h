// Reads one filter's settings map by the rules every filter shares:
// setting names match without regard to case (the first entry in the map's
// byte-wise key order wins), an absent or empty value takes the default, a
// value that does not convert fails with -37 and one the validator refuses
// with -31, each with the setting's name (as the filter spells it) as details.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wsximaging
{
class ValueAccessor
{
public:
    using Map = std::map<std::string, std::string>;
    template <typename T>
    using Validator = std::function<bool(const T&)>;

    /// Compares map entries with a key without regard to ASCII case.
    class KeyAnyCaseEqual
    {
    public:
        explicit KeyAnyCaseEqual(const std::string& key) : m_Key(toLowCase(key)) {}
        bool operator()(const Map::value_type& entry) const { return toLowCase(entry.first) == m_Key; }

    private:
        std::string m_Key;
    };

    /// A view on `map`; the map must outlive the accessor and stay unchanged.
    explicit ValueAccessor(const Map& map) : m_Map(map) {}

    /// The first entry, in the map's order, whose key equals `key` without
    /// regard to case; the map's end when there is none.
    static Map::const_iterator findIgnoreCase(const Map& map, const std::string& key);
    /// `text` with every byte lower-cased as an unsigned character.
    static std::string toLowCase(const std::string& text);

    /// The setting converted without a check: a text that is not an integer
    /// lets boost::bad_lexical_cast through.
    int getValue(const std::string& key, int defaultValue) const;
    /// The setting as an integer, checked by `validator` (may be empty).
    int getValue(const std::string& key, int defaultValue, const Validator<int>& validator) const;
    /// The setting as a finite floating-point number, checked by `validator`
    /// (may be empty). "nan" and "inf" fail with -31.
    double getValue(const std::string& key, double defaultValue, const Validator<double>& validator) const;
    /// The setting as a comma list of integers, checked by `validator`.
    std::vector<int> getVectorValue(const std::string& key, const std::vector<int>& defaultValue,
                                    const Validator<std::vector<int>>& validator) const;

    /// The whole text as a number; throws boost::bad_lexical_cast otherwise.
    template <typename T>
    static T parseValue(const std::string& text);
    /// The text split at every comma, each piece an integer; an empty piece
    /// or one that does not convert throws boost::bad_lexical_cast.
    static std::vector<int> parseVector(const std::string& text);
    /// Each value followed by `separator`, less the very last character.
    static std::string vector2string(const std::vector<int>& values, const std::string& separator);

private:
    /// The non-empty value of `key`, or null when the default applies.
    const std::string* findValue(const std::string& key) const;

    const Map& m_Map;
};
} // namespace wsximaging
