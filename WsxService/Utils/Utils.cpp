#include "WsxService/Utils/Utils.h"

#include "InternalCommon/WsxException.h"
#include "WsxService/RequestBody.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cpprest/asyncrt_utils.h>

#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace wsxutils
{
std::string GenerateId()
{
    // Session identifiers are the API's bearer capability: the generator
    // draws from the operating system's random source.
    boost::uuids::random_generator generator;
    std::string text = boost::uuids::to_string(generator());
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

std::string getFileAsString(const std::string& filePath, std::int32_t offset, std::int32_t length,
                            StringEncoding encoding)
{
    if (encoding == 0)
        throw WsxException(WsxException::InvalidEncoding);
    if (length > kMaxFileSliceLength || length < 0)
        throw WsxException(WsxException::UnknownError);

    std::ifstream file(filePath, std::ios::binary);
    if (!file)
        throw WsxException(WsxException::ErrorReadingFile);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0)
        throw WsxException(WsxException::ErrorReadingFile);
    if (offset < 0 || static_cast<std::int64_t>(offset) >= static_cast<std::int64_t>(size))
        return {};

    const std::int64_t available = static_cast<std::int64_t>(size) - offset;
    const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(length, available));
    std::vector<unsigned char> buffer(count);
    file.seekg(offset, std::ios::beg);
    if (count > 0 && !file.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(count)))
        throw WsxException(WsxException::ErrorReadingFile);
    return utility::conversions::to_base64(buffer);
}

void keepFreedMemoryForReuse()
{
    // Blocks below 32 MiB (a decoder's buffers, a page's rows) come from the
    // heap, and freed ones stay there for the next request instead of going
    // back to the kernel, which must clear every page it hands out again.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

void releaseFreedMemory()
{
    RequestBody::releaseKeptMemory();
    malloc_trim(0);
}
} // namespace wsxutils
