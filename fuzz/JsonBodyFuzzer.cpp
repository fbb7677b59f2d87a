// The JSON bodies a web page posts: "createimportjob" (file data), a clone
// request and a filter chain for an image. The body is parsed the way the
// endpoint reads it, then given to each reader; what a reader accepts must
// write itself out and read back to the same text.
#include "WsxService/DTO/CloneSettings.h"
#include "WsxService/DTO/FileDataDto.h"
#include "WsxService/ImportBodyReader.h"
#include "WsxService/DTO/FilterSettings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

namespace
{
// Reads `body` with `read`; when it is accepted, its written form must be
// read again and written out unchanged.
void readAndRoundTrip(const web::json::value& body, const std::function<std::string(const web::json::value&)>& read)
{
    std::string written;
    try
    {
        written = read(body);
    }
    catch (const std::exception&)
    {
        return; // refused with the JSON library's or the conversion's text
    }
    if (read(web::json::value::parse(written)) != written)
        std::abort();
}

// The streaming reader of "createimportjob" bodies: whatever it hands on as
// "FileData" can never be longer than the body it came from.
void readAsStream(const std::uint8_t* data, std::size_t size)
{
    std::size_t offset = 0;
    const wsxcommunication::ImportBodyReader::Source source = [&](char* buffer, std::size_t capacity) {
        const std::size_t n = std::min({capacity, size - offset, std::size_t(7)});
        std::copy(data + offset, data + offset + n, buffer);
        offset += n;
        return n;
    };
    std::size_t handedOn = 0;
    try
    {
        wsxcommunication::ImportBodyReader::read(source, [&](const char*, std::size_t n) { handedOn += n; });
    }
    catch (const std::exception&)
    {
    }
    if (handedOn > size)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    readAsStream(data, size);
    web::json::value body;
    try
    {
        body = web::json::value::parse(std::string(reinterpret_cast<const char*>(data), size));
    }
    catch (const std::exception&)
    {
        return 0; // not JSON
    }
    readAndRoundTrip(body, [](const web::json::value& value) {
        wsxcommunication::FileDataDto fileData;
        fileData.fromJson(value);
        return fileData.toJsonString();
    });
    readAndRoundTrip(
        body, [](const web::json::value& value) { return wsxcommunication::CloneSettings(value).toJsonString(); });
    readAndRoundTrip(
        body, [](const web::json::value& value) { return wsxcommunication::FilterSettings(value).toJsonString(); });
    return 0;
}
