// The data URL of "createimportjob": its media type and its bytes, decoded
// piece by piece into a file as the import does. The media type sent back
// with the imported file must be a single "type/subtype" token or
// "application/octet-stream", whatever the page wrote.
#include "WsxService/Tasks/DataUrlDecoder.h"
#include "WsxService/Tasks/ImportTask.h"

#include <sys/stat.h>
#include <unistd.h>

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
        if (c <= ' ' || c >= 0x7f || c == '"' || c == '(' || c == ')' || c == ',' || c == ';' || c == '<' || c == '>' ||
            c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '{' || c == '}' || c == '?' || c == ':')
            return false;
    return true;
}

const std::string& outputPath()
{
    static const std::string path = "/tmp/wsx-fuzz-dataurl-" + std::to_string(getpid()) + ".bin";
    return path;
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
        // Arrives in uneven pieces, as a body read from the network does.
        DataUrlDecoder decoder(outputPath());
        std::size_t offset = 0;
        for (std::size_t piece = 1; offset < dataUrl.size(); piece = piece * 3 + 1)
        {
            const std::size_t n = std::min(piece, dataUrl.size() - offset);
            decoder.append(dataUrl.data() + offset, n);
            offset += n;
        }
        decoder.finish();
        struct stat written = {};
        // Base64 never grows: three bytes for every four characters.
        if (stat(outputPath().c_str(), &written) != 0 || std::size_t(written.st_size) > dataUrl.size())
            std::abort();
    }
    catch (const std::exception&)
    {
        // Not base64: the import fails with the conversion's text.
    }
    return 0;
}
