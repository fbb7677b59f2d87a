// Conversions between JSON values and integers, lists and maps.
#pragma once

#include <cpprest/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace wsxcommunication
{
// A JSON number (its integer part) or a JSON string holding a decimal integer
// (leading blanks and a sign allowed, digits up to the first other character).
// Throws web::json::json_exception "not a number" for other JSON types, and the
// standard conversion's exception for a string without a number or out of range.
// A JSON number outside the 32-bit range throws std::out_of_range too, rather
// than being wrapped into another value.
std::int32_t asInteger(web::json::value& value);

// A JSON number as a 64-bit integer (its integer part); a string is not
// accepted ("not a number"). Throws std::out_of_range outside the 64-bit range.
std::int64_t asInteger64(web::json::value& value);

template <typename T>
web::json::value array2JsonArray(
    std::vector<T> items,
    std::function<web::json::value(const T&)> converter = [](const T& item) { return web::json::value(item); })
{
    std::vector<web::json::value> values;
    values.reserve(items.size());
    for (const auto& item : items)
        values.push_back(converter(item));
    return web::json::value::array(values);
}

template <typename K, typename V>
web::json::value map2JsonArray(const std::map<K, V>& items,
                               std::function<web::json::value(const std::pair<const K, V>&)> converter)
{
    std::vector<web::json::value> values;
    values.reserve(items.size());
    for (const auto& item : items)
        values.push_back(converter(item));
    return web::json::value::array(values);
}

template <typename T>
std::vector<T> jsonArray2Array(web::json::array items, std::function<T(web::json::value&)> converter)
{
    std::vector<T> result;
    result.reserve(items.size());
    for (auto& item : items)
        result.push_back(converter(item));
    return result;
}

// Of several elements with the same key, the first wins.
template <typename K, typename V>
std::map<K, V> jsonArray2Map(web::json::array items, std::function<std::pair<K, V>(web::json::value&)> converter)
{
    std::map<K, V> result;
    for (auto& item : items)
        result.insert(converter(item));
    return result;
}
} // namespace wsxcommunication
