// What the web API reads from a request line and its headers: the path
// segments, every query parameter the methods ask for, the JSONP callback,
// the image parameters and the calling page's origin. The input is the
// request target, then (after a line break) the Referer and the Origin
// headers, one a line.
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
    "app", "boundary", "brightness", "closeexisting", "compression", "contrast", "converttobinary",
    "customize", "denominator", "encoding", "filetype", "height", "idlist", "imageid", "imagenumber",
    "loadscanneroption", "locale", "method", "numerator", "offset", "option", "pages", "rotation", "scanjob",
    "scannername", "session", "settings", "size", "tagid", "timeout", "tokenid", "value", "warndisableoption",
    "width", "",
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start))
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
    const std::vector<std::string> parts = lines(std::string(reinterpret_cast<const char*>(data), size));
    web::http::http_request request(web::http::methods::GET);
    try
    {
        request.set_request_uri(web::uri(parts[0]));
    }
    catch (const std::exception&)
    {
        return 0; // the listener refuses what is no URI
    }
    if (parts.size() > 1)
        request.headers().add("Referer", parts[1]);
    if (parts.size() > 2)
        request.headers().add("Origin", parts[2]);

    tolerateRefusal([&] { requestPathSegments(request); });
    for (const char* name : kParameterNames)
    {
        tolerateRefusal([&] {
            const std::string value = getParameter(request, name);
            if (value.size() > parts[0].size())
                std::abort();
        });
        tolerateRefusal([&] { integerParameter(request, name); });
    }
    tolerateRefusal([&] { isMethodNameValid(getParameter(request, "method")); });
    tolerateRefusal([&] { imageParameters(request)->toJsonString(); });
    tolerateRefusal([&] { requestOrigin(request); });
    return 0;
}
