// The reader of HTTP requests from a connection's bytes: the head with its
// limit, the framing checks and chunked bodies. The input is what a client
// sends; the first byte sets how the bytes arrive (in pieces of 1 to 256).
// Whatever arrives, the reader takes no byte it was not given, keeps the
// head within its limit and the body within its limit and its room.
#include "WsxService/HttpRequestReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
constexpr std::size_t kHeadLimit = 4096;
constexpr std::size_t kBodyLimit = 65536;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = std::size_t(data[0]) + 1;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    HttpRequestReader reader(kHeadLimit, kBodyLimit);
    std::string buffer;
    std::size_t offered = 0;
    bool headDone = false;
    for (;;)
    {
        std::size_t used = 0;
        HttpRequestReader::Step step;
        if (!headDone)
        {
            step = reader.readHead(buffer.data(), buffer.size(), used);
        }
        else
        {
            // The connection grows the body's room to hold what it hands over.
            RequestBody& body = reader.request().body;
            const std::size_t need = std::min(body.size() + buffer.size(), kBodyLimit);
            if (need > body.capacity())
                body.grow(need);
            step = reader.readChunked(buffer.data(), buffer.size(), used);
        }
        if (used > buffer.size() || reader.request().body.size() > kBodyLimit)
            std::abort();
        buffer.erase(0, used);
        if (step == HttpRequestReader::Step::refused)
            return 0;
        if (step == HttpRequestReader::Step::done)
        {
            if (headDone || reader.framing() != HttpRequestReader::Framing::chunked)
                return 0;
            headDone = true;
            continue;
        }
        if (offered == input.size())
        {
            // Waiting for more: the head so far must fit the limit.
            if (!headDone && buffer.size() >= kHeadLimit)
                std::abort();
            return 0;
        }
        const std::size_t next = std::min(piece, input.size() - offered);
        buffer.append(input, offered, next);
        offered += next;
    }
}
