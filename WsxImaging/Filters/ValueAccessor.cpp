/*
 * Reads typed settings out of a borrowed settings map. findValue finds a key without regard to
 * case and treats an empty value as absent. The parse helpers convert text with
 * boost::lexical_cast. readChecked joins the two: a conversion failure becomes WsxException
 * InvalidFormat and a refused value becomes InvalidArgument, each carrying the key. The int,
 * double and vector getters differ only in the parser they pass to readChecked, and the double
 * getter also wraps the caller's validator in a finiteness test.
 */
#include "WsxImaging/Filters/ValueAccessor.h"

#include "InternalCommon/WsxException.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace wsximaging
{
std::string ValueAccessor::toLowCase(const std::string& text)
{
    std::string lower(text);
    // tolower of a negative char is undefined: go through unsigned char.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

ValueAccessor::Map::const_iterator ValueAccessor::findIgnoreCase(const Map& map, const std::string& key)
{
    // A linear scan that lower-cases each key it passes, because the map's own order is
    // case-sensitive and cannot be searched this way; with both "Width" and "width" present,
    // "Width" sorts first and is returned.
    return std::find_if(map.begin(), map.end(), KeyAnyCaseEqual(key));
}

const std::string* ValueAccessor::findValue(const std::string& key) const
{
    const auto it = findIgnoreCase(m_Map, key);
    // An empty value counts as unset, so "width" = "" yields the caller's default instead of a
    // parse failure.
    if (it == m_Map.end() || it->second.empty())
        return nullptr;
    return &it->second;
}

template <typename T>
T ValueAccessor::parseValue(const std::string& text)
{
    return boost::lexical_cast<T>(text);
}
template int ValueAccessor::parseValue<int>(const std::string&);
template double ValueAccessor::parseValue<double>(const std::string&);

std::vector<int> ValueAccessor::parseVector(const std::string& text)
{
    std::vector<std::string> pieces;
    // split keeps empty pieces, so "3,,4" gives three pieces and the middle one throws, while
    // "3,4" gives {3, 4}.
    boost::algorithm::split(pieces, text, boost::is_any_of(","));
    std::vector<int> values;
    values.reserve(pieces.size());
    for (const std::string& piece : pieces)
        values.push_back(parseValue<int>(piece));
    return values;
}

std::string ValueAccessor::vector2string(const std::vector<int>& values, const std::string& separator)
{
    std::string text;
    for (int value : values)
        text += std::to_string(value) + separator;
    // Drops the trailing separator character: {1, 2} with "," builds "1,2," and returns "1,2"; an
    // empty vector stays empty.
    if (!text.empty())
        text.pop_back();
    return text;
}

int ValueAccessor::getValue(const std::string& key, int defaultValue) const
{
    const std::string* text = findValue(key);
    // There is no validator and no try here, so a bad text lets boost::bad_lexical_cast reach the
    // caller.
    return text ? parseValue<int>(*text) : defaultValue;
}

namespace
{
template <typename T, typename Parse>
T readChecked(const std::string* text, const std::string& key, const T& defaultValue,
              const std::function<bool(const T&)>& validator, Parse parse)
{
    T value = defaultValue;
    if (text)
    {
        try
        {
            value = parse(*text);
        }
        catch (const boost::bad_lexical_cast&)
        {
            throw WsxException(WsxException::InvalidFormat, key);
        }
    }
    // The validator also judges the default, so a default it refuses throws InvalidArgument even
    // when the key is absent.
    if (validator && !validator(value))
        throw WsxException(WsxException::InvalidArgument, key);
    return value;
}
} // namespace

int ValueAccessor::getValue(const std::string& key, int defaultValue, const Validator<int>& validator) const
{
    return readChecked<int>(findValue(key), key, defaultValue, validator,
                            [](const std::string& t) { return parseValue<int>(t); });
}

double ValueAccessor::getValue(const std::string& key, double defaultValue, const Validator<double>& validator) const
{
    // A length or size of "nan" or "inf" can only do harm further on.
    const Validator<double> finite = [&validator](const double& value) {
        return std::isfinite(value) && (!validator || validator(value));
    };
    return readChecked<double>(findValue(key), key, defaultValue, finite,
                               [](const std::string& t) { return parseValue<double>(t); });
}

std::vector<int> ValueAccessor::getVectorValue(const std::string& key, const std::vector<int>& defaultValue,
                                               const Validator<std::vector<int>>& validator) const
{
    return readChecked<std::vector<int>>(findValue(key), key, defaultValue, validator, &ValueAccessor::parseVector);
}
} // namespace wsximaging
