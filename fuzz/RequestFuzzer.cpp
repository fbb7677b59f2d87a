// What the web API reads from a request's target, headers and body: the
// path segments, every query parameter the methods ask for, the JSONP
// callback, the image parameters, the calling page's origin and a JSON body
// by its declared type. The input is the request target, then (after a line
// break each) the Referer and the Origin headers, the Content-Type, and the
// body (the rest).
#include "WsxService/RequestParsing.h"

#include "WsxService/DTO/FilterSettings.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace
{
// The names the methods look their parameters up by ("" matches every key).
const char* const kParameterNames[] = {
    "app",
    "boundary",
    "brightness",
    "closeexisting",
    "compression",
    "contrast",
    "converttobinary",
    "customize",
    "denominator",
    "encoding",
    "filetype",
    "height",
    "idlist",
    "imageid",
    "imagenumber",
    "loadscanneroption",
    "locale",
    "method",
    "numerator",
    "offset",
    "option",
    "pages",
    "rotation",
    "scanjob",
    "scannername",
    "session",
    "settings",
    "size",
    "tagid",
    "timeout",
    "tokenid",
    "value",
    "warndisableoption",
    "width",
    "",
};

// The first `count` lines, and the rest of the text as one more part.
std::vector<std::string> parts(const std::string& text, std::size_t count)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos && result.size() < count;
         end = text.find('\n', start))
    {
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    result.push_back(text.substr(start));
    return result;
}

template <typename Read>
void tolerateRefusal(Read read)
{
    try
    {
        read();
    }
    catch (const std::exception&)
    {
        // Answered with an error envelope.
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto part = parts(std::string(reinterpret_cast<const char*>(data), size), 4);
    auto http = std::make_shared<HttpRequest>();
    http->method = "GET";
    http->target = part[0];
    if (part.size() > 1)
        http->fields.add("Referer", part[1]);
    if (part.size() > 2)
        http->fields.add("Origin", part[2]);
    if (part.size() > 3)
        http->fields.add("Content-Type", part[3]);
    if (part.size() > 4)
        http->body = RequestBody::fromText(part[4]);
    WebRequest request;
    try
    {
        request = readWebRequest(http);
    }
    catch (const std::exception&)
    {
        return 0; // refused with 400
    }

    for (const char* name : kParameterNames)
    {
        tolerateRefusal([&] {
            const std::string value = getParameter(request, name);
            if (value.size() > part[0].size() * 3)
                std::abort();
        });
        tolerateRefusal([&] { integerParameter(request, name); });
    }
    tolerateRefusal([&] { isMethodNameValid(getParameter(request, "method")); });
    tolerateRefusal([&] { imageParameters(request)->toJsonString(); });
    tolerateRefusal([&] { requestOrigin(request); });
    tolerateRefusal([&] { requestJson(request).serialize(); });
    return 0;
}
