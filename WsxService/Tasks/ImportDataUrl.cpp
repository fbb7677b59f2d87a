// The readers of the data URL a web page posts with "createimportjob", in a
// file of their own: they take text from any page and are exercised apart from
// the job.
#include "WsxService/Tasks/ImportTask.h"

#include <cpprest/asyncrt_utils.h>

namespace
{
bool isTokenChar(char c)
{
    // RFC 7230 tchar
    static const std::string extra = "!#$%&'*+-.^_`|~";
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string::npos;
}
} // namespace

std::vector<unsigned char> ImportTask::decode(const std::string& dataUrl)
{
    const std::string marker = "base64,";
    const auto at = dataUrl.find(marker);
    // Without the marker there is no base64 text to decode: the whole text is taken.
    const std::string text = at == std::string::npos ? dataUrl : dataUrl.substr(at + marker.size());
    return utility::conversions::from_base64(text);
}

std::string ImportTask::getContentType(const std::string& dataUrl)
{
    const auto colon = dataUrl.find(':');
    const auto semicolon = dataUrl.find(';');
    if (colon == std::string::npos)
        return dataUrl.substr(0, semicolon);
    if (semicolon == std::string::npos || semicolon < colon)
        return dataUrl.substr(colon + 1);
    return dataUrl.substr(colon + 1, semicolon - colon - 1);
}

std::string ImportTask::safeContentType(const std::string& contentType)
{
    const auto slash = contentType.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == contentType.size() ||
        contentType.find('/', slash + 1) != std::string::npos)
        return "application/octet-stream";
    for (char c : contentType)
        if (c != '/' && !isTokenChar(c))
            return "application/octet-stream";
    return contentType;
}
