#include "Platform/Imaging/ImageIO/ImageSource.h"

#include "Platform/Imaging/ImageIO/CodecSupport.h"

#include <cstring>

namespace platform
{
namespace
{
bool startsWith(const unsigned char* data, std::size_t size, const char* magic, std::size_t length)
{
    return size >= length && std::memcmp(data, magic, length) == 0;
}
} // namespace

std::unique_ptr<ImageSource> ImageSource::createWithFile(const std::string& path)
{
    unsigned char head[1024];
    std::size_t size = 0;
    {
        FilePtr file = openForReading(path);
        size = std::fread(head, 1, sizeof head, file.get());
        if (std::ferror(file.get()))
            throw ImageIOError(ImageIOError::Kind::CannotOpen, "Cannot read '" + path + "'");
    }
    if (size == 0)
        throw ImageIOError(ImageIOError::Kind::NotAnImage, "'" + path + "' is empty");

    // The type comes from the content, never from the name.
    if (startsWith(head, size, "II*\0", 4) || startsWith(head, size, "MM\0*", 4) ||
        startsWith(head, size, "II+\0", 4) || startsWith(head, size, "MM\0+", 4))
        return openTiffSource(path);
    if (startsWith(head, size, "\xFF\xD8\xFF", 3))
        return openJpegSource(path);
    if (startsWith(head, size, "\x89PNG\r\n\x1A\n", 8))
        return openPngSource(path);
    if (startsWith(head, size, "\0\0\0\x0CjP  \r\n\x87\n", 12) || startsWith(head, size, "\xFF\x4F\xFF\x51", 4))
        return openJpeg2000Source(path);
    if (startsWith(head, size, "BM", 2))
        return openBmpSource(path);
    if (startsWith(head, size, "GIF87a", 6) || startsWith(head, size, "GIF89a", 6))
        return openGifSource(path);
    // PDF readers accept the header anywhere in the first kilobyte.
    for (std::size_t i = 0; i + 5 <= size; ++i)
        if (std::memcmp(head + i, "%PDF-", 5) == 0)
            return openPdfSource(path);
    throw ImageIOError(ImageIOError::Kind::NotAnImage, "'" + path + "' is not an image file of a known type");
}
} // namespace platform
