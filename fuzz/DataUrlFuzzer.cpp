// The data URL of "createimportjob": its bytes and its media type. The media
// type sent back with the imported file must be a single "type/subtype" token
// or "application/octet-stream", whatever the page wrote.
#include "WsxService/Tasks/ImportTask.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace
{
bool isSafeMediaType(const std::string& type)
{
    if (type == "application/octet-stream")
        return true;
    const auto slash = type.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size() ||
        type.find('/', slash + 1) != std::string::npos)
        return false;
    for (unsigned char c : type)
        if (c <= ' ' || c >= 0x7f || c == '"' || c == '(' || c == ')' || c == ',' || c == ';' || c == '<' ||
            c == '>' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '{' || c == '}' ||
            c == '?' || c == ':')
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string dataUrl(reinterpret_cast<const char*>(data), size);
    const std::string type = ImportTask::getContentType(dataUrl);
    if (type.size() > dataUrl.size())
        std::abort();
    const std::string safe = ImportTask::safeContentType(type);
    if (!isSafeMediaType(safe) || (safe != type && safe != "application/octet-stream"))
        std::abort();
    try
    {
        const auto bytes = ImportTask::decode(dataUrl);
        // Base64 never grows: three bytes for every four characters.
        if (bytes.size() > dataUrl.size())
            std::abort();
    }
    catch (const std::exception&)
    {
        // Not base64: the import fails with the conversion's text.
    }
    return 0;
}
