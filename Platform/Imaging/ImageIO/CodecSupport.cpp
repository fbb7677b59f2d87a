#include "Platform/Imaging/ImageIO/CodecSupport.h"

#include "InternalCommon/FileRemoval.h"
#include "Platform/Imaging/Graphics/PixelRows.h"
#include "Platform/Imaging/Graphics/PackedBits.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace platform
{
FilePtr openForReading(const std::string& path)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw ImageIOError(ImageIOError::Kind::CannotOpen, "Cannot open '" + path + "': " + std::strerror(errno));
    return file;
}

FilePtr openForWriting(const std::string& path)
{
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file)
        throw ImageIOError(ImageIOError::Kind::WriteFailed, "Cannot create '" + path + "': " + std::strerror(errno));
    return file;
}

void closeWritten(FilePtr& file, const std::string& path)
{
    if (!file)
        return;
    const bool failed = std::ferror(file.get()) != 0;
    const int closed = std::fclose(file.release());
    if (failed || closed != 0)
        throw ImageIOError(ImageIOError::Kind::WriteFailed, "Cannot write '" + path + "': " + std::strerror(errno));
}

SingleImageDestination::SingleImageDestination(const std::string& path, Writer writer)
    : m_Path(path), m_File(openForWriting(path)), m_Writer(std::move(writer))
{
}

void SingleImageDestination::addImage(const Bitmap& image, const ImageProperties& properties)
{
    if (!m_File)
        throw ImageIOError(ImageIOError::Kind::WriteFailed, "'" + m_Path + "' holds its image already");
    try
    {
        m_Writer(image, properties, m_File.get(), m_Path);
        closeWritten(m_File, m_Path);
    }
    catch (...)
    {
        // A failed write leaves no empty or partial file that could pass for
        // the image.
        m_File.reset();
        removeFileQuietly(m_Path);
        throw;
    }
}

void SingleImageDestination::finalize()
{
    closeWritten(m_File, m_Path);
}

std::uint64_t pixelBytes(std::uint64_t bytesPerRow, std::uint64_t height)
{
    if (bytesPerRow != 0 && height > std::numeric_limits<std::size_t>::max() / bytesPerRow)
        throw ImageIOError(ImageIOError::Kind::TooLarge, "Image too large");
    return bytesPerRow * height;
}

std::shared_ptr<PixelBuffer> allocatePixels(std::size_t bytesPerRow, std::size_t height)
{
    const std::uint64_t bytes = pixelBytes(bytesPerRow, height);
    return makeReservedPixels(bytes, PixelBudget::process().reserve(bytes, "The image"));
}

std::shared_ptr<PixelBuffer> allocatePixels(std::size_t bytesPerRow, std::size_t height,
                                            PixelBudget::Reservation& reservation)
{
    const std::uint64_t bytes = pixelBytes(bytesPerRow, height);
    if (bytes > reservation.bytes())
        return allocatePixels(bytesPerRow, height);
    return makeReservedPixels(bytes, reservation.split(bytes));
}

BitmapRef grayFromGrayPalette(const BitmapRef& image)
{
    const PixelFormat format = image->getFormat();
    if (format != PixelFormat::Indexed1 && format != PixelFormat::Indexed8)
        return image;
    const auto& palette = image->getColorSpace()->getPalette();
    const std::size_t width = image->getWidth();
    const std::size_t height = image->getHeight();
    if (image->getColorSpace()->isBlackWhitePalette())
    {
        // Two entries, black and white: a bitonal image (1 = white).
        const bool swapped = palette[0].red == 255;
        const std::size_t rowBytes = minimalBytesPerRow(PixelFormat::Gray1, width);
        auto pixels = allocatePixels(rowBytes, height);
        for (std::size_t y = 0; y < height; ++y)
        {
            const std::uint8_t* in = image->getRow(y);
            std::uint8_t* out = pixels->data() + y * rowBytes;
            for (std::size_t x = 0; x < width; ++x)
            {
                const bool index = format == PixelFormat::Indexed1 ? (in[x >> 3] >> (7 - (x & 7))) & 1 : in[x] != 0;
                if (index != swapped)
                    out[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            }
        }
        return Bitmap::create(width, height, PixelFormat::Gray1, rowBytes, std::move(pixels));
    }
    if (format == PixelFormat::Indexed1)
        return image;
    if (palette.size() != 256)
        return image;
    for (std::size_t i = 0; i < 256; ++i)
        if (palette[i].red != i || palette[i].green != i || palette[i].blue != i)
            return image;
    // The same bytes seen as grey: shared, not copied.
    return Bitmap::create(width, height, PixelFormat::Gray8, image->getBytesPerRow(), image->sharePixels(), nullptr,
                          image->getOffset());
}

RowWriterSource::RowWriterSource(const Bitmap& image, WriteLayout layout)
    : m_Image(image), m_Reader(image), m_Layout(layout)
{
    if (layout == WriteLayout::Gray1)
        m_Gray.resize(image.getWidth());
}

std::size_t RowWriterSource::rowBytes() const
{
    const std::size_t width = m_Image.getWidth();
    switch (m_Layout)
    {
    case WriteLayout::Gray1:
        return (width + 7) / 8;
    case WriteLayout::Gray8:
        return width;
    case WriteLayout::RGB24:
        return 3 * width;
    case WriteLayout::RGBA32:
        return 4 * width;
    }
    return width;
}

void RowWriterSource::row(std::size_t y, std::uint8_t* out)
{
    const PixelRowReader& reader = m_Reader;
    switch (m_Layout)
    {
    case WriteLayout::Gray1:
        if (m_Image.getFormat() == PixelFormat::Gray1)
        {
            std::memcpy(out, m_Image.getRow(y), rowBytes());
            clearPackedPadding(out, m_Image.getWidth(), 1, rowBytes());
            return;
        }
        reader.read(y, RowLayout::Gray8, m_Gray.data());
        packGrayRow(m_Gray.data(), m_Image.getWidth(), out);
        return;
    case WriteLayout::Gray8:
        reader.read(y, RowLayout::Gray8, out);
        return;
    case WriteLayout::RGB24:
        reader.read(y, RowLayout::RGB24, out);
        return;
    case WriteLayout::RGBA32:
        reader.read(y, RowLayout::RGBA32, out);
        return;
    }
}
} // namespace platform
