// The readers of the media type a web page writes in the data URL of
// "createimportjob", in a file of their own: they take text from any page and
// are exercised apart from the job.
#include "WsxService/Tasks/ImportTask.h"

#include <string>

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
