#include "WsxService/HttpMessage.h"

#include <boost/beast/core/string.hpp>

namespace
{
bool sameName(std::string_view a, std::string_view b)
{
    return boost::beast::iequals(boost::beast::string_view(a.data(), a.size()),
                                 boost::beast::string_view(b.data(), b.size()));
}
} // namespace

void HttpFields::add(std::string name, std::string value)
{
    m_fields.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HttpFields::find(std::string_view name) const
{
    std::optional<std::string> joined;
    for (const auto& field : m_fields)
    {
        if (!sameName(field.first, name))
            continue;
        if (joined)
            *joined += ", " + field.second;
        else
            joined = field.second;
    }
    return joined;
}

std::size_t HttpFields::count(std::string_view name) const
{
    std::size_t found = 0;
    for (const auto& field : m_fields)
        found += sameName(field.first, name) ? 1 : 0;
    return found;
}
