#include "WsxService/RequestParsing.h"

#include "WsxService/DTO/FilterSettings.h"

#include <cctype>
#include <map>

using namespace web;
using namespace web::http;

std::string getParameter(const http_request& request, const std::string& name)
{
    auto lower = [](std::string text) {
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = lower(name);
    std::string value;
    const auto query = uri::split_query(request.request_uri().query());
    for (const auto& entry : query) // ascending key order: the last match wins
        if (lower(entry.first).find(wanted) != std::string::npos)
            value = entry.second;
    return value;
}

int integerParameter(const http_request& request, const std::string& name)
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

std::string requestOrigin(const http_request& request)
{
    const auto& headers = request.headers();
    auto origin = headers.find("Origin");
    if (origin != headers.end() && !origin->second.empty() && origin->second != "null")
        return origin->second;
    auto referer = headers.find("Referer");
    if (referer == headers.end())
        return {};
    try
    {
        const uri page(referer->second);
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

std::vector<std::string> requestPathSegments(const http_request& request)
{
    // The listener has already refused paths too long to route.
    const auto decoded = uri::split_path(uri::decode(request.request_uri().path()));
    std::vector<std::string> segments;
    if (decoded.empty() || decoded.front() != "scanservice")
        return segments;
    for (auto segment = decoded.begin() + 1; segment != decoded.end(); ++segment)
        segments.push_back(utility::conversions::to_utf8string(*segment));
    return segments;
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
            "colortransformation", std::map<std::string, std::string>{{"brightness", brightness},
                                                                      {"contrast", contrast},
                                                                      {"convertmode", converttobinary == "true" ? "1" : "0"}}));
    return std::make_shared<wsxcommunication::FilterSettings>(output, filters);
}

std::shared_ptr<wsxcommunication::FilterSettings> imageParameters(const http_request& request)
{
    return createFilterSettings(getParameter(request, "filetype"), getParameter(request, "compression"),
                                getParameter(request, "converttobinary"), getParameter(request, "rotation"),
                                getParameter(request, "brightness"), getParameter(request, "contrast"),
                                getParameter(request, "width"), getParameter(request, "height"));
}
