#include "WsxService/RequestParsing.h"

#include "WsxService/DTO/FilterSettings.h"

#include <cpprest/asyncrt_utils.h>
#include <cpprest/base_uri.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

using web::uri;

namespace
{
std::string lowerCase(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isPathByte(unsigned char c)
{
    return std::isalnum(c) || (c != 0 && std::strchr("-._~!$&'()*+,;=:@/?", c) != nullptr);
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool isJsonType(const std::string& type)
{
    static const char* const kJsonTypes[] = {"application/json",
                                             "application/x-json",
                                             "text/json",
                                             "text/x-json",
                                             "text/javascript",
                                             "text/x-javascript",
                                             "application/javascript",
                                             "application/x-javascript"};
    const std::string lower = lowerCase(type);
    for (const char* json : kJsonTypes)
        if (lower == json)
            return true;
    return false;
}

// The media type and charset of a Content-Type value; the charset is UTF-8
// for JSON types unless the value names one.
void splitContentType(const std::string& value, std::string& type, std::string& charset)
{
    const std::size_t semicolon = value.find(';');
    type = trimmed(value.substr(0, semicolon));
    charset = isJsonType(type) ? "utf-8" : "iso-8859-1";
    if (semicolon == std::string::npos)
        return;
    const std::string parameter = trimmed(value.substr(semicolon + 1));
    const std::size_t equals = parameter.find('=');
    if (equals == std::string::npos || lowerCase(trimmed(parameter.substr(0, equals))) != "charset")
        return;
    std::string named = parameter.substr(equals + 1);
    while (!named.empty() && named.back() == ';')
        named.pop_back();
    named = trimmed(named);
    if (named.size() >= 2 && named.front() == '"' && named.back() == '"')
        named = trimmed(named.substr(1, named.size() - 2));
    charset = named;
}

// UTF-16 text from bytes, each code unit read as little-endian, or
// big-endian when `bigEndian`.
utf16string utf16Units(const RequestBody& body, bool bigEndian)
{
    utf16string units(body.size() / 2, 0);
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        const unsigned first = body.data()[2 * i];
        const unsigned second = body.data()[2 * i + 1];
        units[i] = static_cast<utf16char>(bigEndian ? (first << 8 | second) : (second << 8 | first));
    }
    return units;
}
} // namespace

std::string normalizeRequestTarget(const std::string& target)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string normalized;
    normalized.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(target[i]);
        const bool escape = c == '%' && i + 2 < target.size() &&
                            std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
                            std::isxdigit(static_cast<unsigned char>(target[i + 2]));
        if (isPathByte(c) || escape)
        {
            normalized += static_cast<char>(c);
        }
        else
        {
            normalized += '%';
            normalized += kHex[c >> 4];
            normalized += kHex[c & 15];
        }
    }
    return normalized;
}

WebRequest readWebRequest(std::shared_ptr<const HttpRequest> request)
{
    WebRequest web;
    web.uri = normalizeRequestTarget(request->target);
    try
    {
        const uri parsed(web.uri);
        // The listener has already refused paths too long to route.
        const auto decoded = uri::split_path(uri::decode(parsed.path()));
        if (!decoded.empty() && decoded.front() == "scanservice")
            web.segments.assign(decoded.begin() + 1, decoded.end());
        for (auto& entry : uri::split_query(parsed.query()))
            web.query.emplace(entry.first, entry.second);
    }
    catch (const std::exception& e)
    {
        throw std::invalid_argument(e.what());
    }
    web.http = std::move(request);
    return web;
}

std::string getParameter(const WebRequest& request, const std::string& name)
{
    const std::string wanted = lowerCase(name);
    std::string value;
    for (const auto& entry : request.query) // ascending key order: the last match wins
        if (lowerCase(entry.first).find(wanted) != std::string::npos)
            value = entry.second;
    return value;
}

int integerParameter(const WebRequest& request, const std::string& name)
{
    return std::stoi(getParameter(request, name));
}

bool isMethodNameValid(const std::string& name)
{
    if (name.empty())
        return true; // no JSONP
    if (name.size() > 128)
        return false;
    auto identifierStart = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
    };
    if (!identifierStart(name[0]))
        return false;
    for (char c : name)
        if (!(identifierStart(c) || (c >= '0' && c <= '9') || c == '.'))
            return false;
    return true;
}

std::string requestOrigin(const WebRequest& request)
{
    const HttpFields& fields = request.http->fields;
    const auto origin = fields.find("Origin");
    if (origin && !origin->empty() && *origin != "null")
        return *origin;
    const auto referer = fields.find("Referer");
    if (!referer)
        return {};
    try
    {
        const uri page(*referer);
        if (page.scheme().empty() || page.host().empty())
            return {};
        std::string text = page.scheme() + "://" + page.host();
        if (page.port() > 0)
            text += ":" + std::to_string(page.port());
        return text;
    }
    catch (const std::exception&)
    {
        return {};
    }
}

std::shared_ptr<wsxcommunication::FilterSettings>
createFilterSettings(const std::string& filetype, const std::string& compression, const std::string& converttobinary,
                     const std::string& rotation, const std::string& brightness, const std::string& contrast,
                     const std::string& width, const std::string& height)
{
    auto output = std::make_shared<wsxcommunication::ImageOutput>(filetype.empty() ? 0 : std::stoi(filetype),
                                                                  compression.empty() ? 0 : std::stoi(compression));
    std::vector<std::shared_ptr<wsxcommunication::Filter>> filters;
    if (!width.empty() || !height.empty() || !rotation.empty())
        filters.push_back(std::make_shared<wsxcommunication::Filter>(
            "transformation",
            std::map<std::string, std::string>{{"width", width}, {"height", height}, {"rotation", rotation}}));
    if (!brightness.empty() || !contrast.empty() || !converttobinary.empty())
        filters.push_back(std::make_shared<wsxcommunication::Filter>(
            "colortransformation",
            std::map<std::string, std::string>{{"brightness", brightness},
                                               {"contrast", contrast},
                                               {"convertmode", converttobinary == "true" ? "1" : "0"}}));
    return std::make_shared<wsxcommunication::FilterSettings>(output, filters);
}

std::shared_ptr<wsxcommunication::FilterSettings> imageParameters(const WebRequest& request)
{
    return createFilterSettings(getParameter(request, "filetype"), getParameter(request, "compression"),
                                getParameter(request, "converttobinary"), getParameter(request, "rotation"),
                                getParameter(request, "brightness"), getParameter(request, "contrast"),
                                getParameter(request, "width"), getParameter(request, "height"));
}

web::json::value requestJson(const WebRequest& request)
{
    const RequestBody& body = request.http->body;
    std::string type;
    std::string charset;
    splitContentType(request.http->fields.find("Content-Type").value_or(""), type, charset);
    if (type.empty() || body.empty() || charset.empty())
        return web::json::value();
    if (!isJsonType(type))
        throw std::runtime_error("Incorrect Content-Type: must be textual to extract_string, JSON to extract_json.");
    const std::string name = lowerCase(charset);
    if (name == "utf-8" || name == "us-ascii" || name == "ascii")
        return web::json::value::parse(std::string(body.view()));
    if (name == "iso-8859-1")
        return web::json::value::parse(
            utility::conversions::utf16_to_utf8(utility::conversions::latin1_to_utf16(std::string(body.view()))));
    if (name == "utf-16le")
        return web::json::value::parse(utility::conversions::utf16_to_utf8(utf16Units(body, false)));
    if (name == "utf-16be")
        return web::json::value::parse(utility::conversions::utf16_to_utf8(utf16Units(body, true)));
    if (name == "utf-16")
    {
        // A byte order mark says which; without one, big-endian.
        const bool littleEndian = body.size() >= 2 && body.data()[0] == 0xFF && body.data()[1] == 0xFE;
        const bool bigEndianMark = body.size() >= 2 && body.data()[0] == 0xFE && body.data()[1] == 0xFF;
        utf16string units = utf16Units(body, !littleEndian);
        if ((littleEndian || bigEndianMark) && !units.empty())
            units.erase(0, 1);
        return web::json::value::parse(utility::conversions::utf16_to_utf8(units));
    }
    throw std::runtime_error("Charset must be iso-8859-1, utf-8, utf-16, utf-16le, or utf-16be to be extracted.");
}
