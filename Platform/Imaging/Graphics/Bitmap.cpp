#include "Platform/Imaging/Graphics/Bitmap.h"

#include "Platform/Imaging/ImageIO/StoredForm.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace platform
{
std::size_t bitsPerPixel(PixelFormat format)
{
    switch (format)
    {
    case PixelFormat::Gray1:
    case PixelFormat::Indexed1:
        return 1;
    case PixelFormat::Gray8:
    case PixelFormat::Indexed8:
        return 8;
    case PixelFormat::RGB24:
        return 24;
    case PixelFormat::RGBX32:
    case PixelFormat::RGBA32:
    case PixelFormat::BGRA32Premultiplied:
        return 32;
    }
    return 8;
}

std::size_t minimalBytesPerRow(PixelFormat format, std::size_t width)
{
    const std::size_t bits = bitsPerPixel(format);
    if (width > (std::numeric_limits<std::size_t>::max() - 7) / bits)
        throw std::overflow_error("Bitmap row too long");
    return (width * bits + 7) / 8;
}

namespace
{
ColorSpaceModel modelOf(PixelFormat format)
{
    switch (format)
    {
    case PixelFormat::Gray1:
    case PixelFormat::Gray8:
        return ColorSpaceModel::Monochrome;
    case PixelFormat::Indexed1:
    case PixelFormat::Indexed8:
        return ColorSpaceModel::Indexed;
    default:
        return ColorSpaceModel::RGB;
    }
}
} // namespace

BitmapRef Bitmap::create(std::size_t width, std::size_t height, PixelFormat format, std::size_t bytesPerRow,
                         std::shared_ptr<const PixelBuffer> pixels, ColorSpaceRef colorSpace, std::size_t offset)
{
    if (width == 0 || height == 0)
        throw std::invalid_argument("A bitmap needs a width and a height of at least 1");
    const std::size_t minimal = minimalBytesPerRow(format, width);
    if (bytesPerRow < minimal)
        throw std::invalid_argument("Bitmap rows shorter than their pixels");
    if (!pixels)
        throw std::invalid_argument("A bitmap needs pixels");
    if (height - 1 > (std::numeric_limits<std::size_t>::max() - minimal) / bytesPerRow)
        throw std::overflow_error("Bitmap too large");
    const std::size_t needed = (height - 1) * bytesPerRow + minimal;
    if (offset > pixels->size() || pixels->size() - offset < needed)
        throw std::invalid_argument("Bitmap buffer shorter than its rows");

    const ColorSpaceModel model = modelOf(format);
    if (!colorSpace)
    {
        if (model == ColorSpaceModel::Indexed)
            throw std::invalid_argument("An indexed bitmap needs a palette");
        colorSpace = model == ColorSpaceModel::RGB ? ColorSpace::createDeviceRGB() : ColorSpace::createDeviceGray();
    }
    if (colorSpace->getModel() != model)
        throw std::invalid_argument("Colour space does not fit the pixel layout");
    if (format == PixelFormat::Indexed1 && colorSpace->getPalette().size() > 2)
        throw std::invalid_argument("A 1-bit palette has at most 2 entries");

    std::shared_ptr<Bitmap> bitmap(new Bitmap());
    bitmap->m_Width = width;
    bitmap->m_Height = height;
    bitmap->m_Format = format;
    bitmap->m_BytesPerRow = bytesPerRow;
    bitmap->m_Offset = offset;
    bitmap->m_ColorSpace = std::move(colorSpace);
    bitmap->m_Pixels = std::move(pixels);
    return bitmap;
}

BitmapRef Bitmap::createCopy(std::size_t width, std::size_t height, PixelFormat format, const std::uint8_t* data,
                             std::size_t bytesPerRow, ColorSpaceRef colorSpace)
{
    if (!data)
        throw std::invalid_argument("No pixels to copy");
    const std::size_t rowBytes = minimalBytesPerRow(format, width);
    if (rowBytes != 0 && height > std::numeric_limits<std::size_t>::max() / rowBytes)
        throw std::overflow_error("Bitmap too large");
    auto pixels = makePixelsForOverwrite(rowBytes * height);
    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(pixels->data() + y * rowBytes, data + y * bytesPerRow, rowBytes);
    return create(width, height, format, rowBytes, std::move(pixels), std::move(colorSpace));
}

std::size_t Bitmap::getBitsPerComponent() const
{
    return (m_Format == PixelFormat::Gray1 || m_Format == PixelFormat::Indexed1) ? 1 : 8;
}

bool Bitmap::hasAlpha() const
{
    return m_Format == PixelFormat::RGBA32 || m_Format == PixelFormat::BGRA32Premultiplied;
}

PixelBuffer Bitmap::copyData() const
{
    // The last row may be shorter than bytesPerRow in a foreign buffer; copy
    // what belongs to the bitmap and zero the rest.
    PixelBuffer copy(getDataLength(), PixelAllocator<std::uint8_t>(PixelAllocator<std::uint8_t>::Overwrite));
    const std::size_t available = m_Pixels->size() - m_Offset;
    const std::size_t copied = std::min(copy.size(), available);
    std::memcpy(copy.data(), getData(), copied);
    std::memset(copy.data() + copied, 0, copy.size() - copied);
    return copy;
}

bool StoredForm::isConsistent() const
{
    if (!bytes || width == 0 || height == 0 || rowsPerStrip == 0)
        return false;
    if (strips.size() != (height + rowsPerStrip - 1) / rowsPerStrip)
        return false;
    for (const auto& [offset, length] : strips)
        if (offset > bytes->size() || length > bytes->size() - offset)
            return false;
    return coding == Coding::Group4 || predictor == 1 || predictor == 2;
}

BitmapRef Bitmap::withStoredForm(const BitmapRef& bitmap, std::shared_ptr<const StoredForm> form)
{
    if (!bitmap || !form || !form->isConsistent() || form->width != bitmap->m_Width || form->height != bitmap->m_Height)
        throw std::invalid_argument("A stored form must fit its bitmap's size");
    const PixelFormat format = bitmap->m_Format;
    const bool fits = form->coding == StoredForm::Coding::Group4
                          ? format == PixelFormat::Gray1
                          : (format == PixelFormat::Gray8 || format == PixelFormat::RGB24);
    if (!fits)
        throw std::invalid_argument("A stored form must fit its bitmap's pixel layout");
    std::shared_ptr<Bitmap> copy(new Bitmap());
    copy->m_Width = bitmap->m_Width;
    copy->m_Height = bitmap->m_Height;
    copy->m_Format = format;
    copy->m_BytesPerRow = bitmap->m_BytesPerRow;
    copy->m_Offset = bitmap->m_Offset;
    copy->m_ColorSpace = bitmap->m_ColorSpace;
    copy->m_Pixels = bitmap->m_Pixels;
    copy->m_StoredForm = std::move(form);
    return copy;
}

BitmapRef Bitmap::createWithImageInRect(const Rect& rect) const
{
    const Rect bounds(0, 0, double(m_Width), double(m_Height));
    const Rect cut = rect.integral().intersection(bounds);
    if (cut.isEmpty())
        return nullptr;
    const auto x = std::size_t(cut.origin.x);
    const auto y = std::size_t(cut.origin.y);
    const auto w = std::size_t(cut.size.width);
    const auto h = std::size_t(cut.size.height);
    const std::size_t bits = bitsPerPixel(m_Format);
    if ((x * bits) % 8 == 0)
        return create(w, h, m_Format, m_BytesPerRow, m_Pixels, m_ColorSpace,
                      m_Offset + y * m_BytesPerRow + x * bits / 8);

    // A 1-bit cut-out that does not start on a byte: shift its rows.
    const std::size_t rowBytes = minimalBytesPerRow(m_Format, w);
    auto pixels = std::make_shared<PixelBuffer>(rowBytes * h);
    for (std::size_t r = 0; r < h; ++r)
    {
        const std::uint8_t* src = getRow(y + r);
        std::uint8_t* dst = pixels->data() + r * rowBytes;
        for (std::size_t i = 0; i < w; ++i)
        {
            const std::size_t sx = x + i;
            if (src[sx >> 3] & (0x80 >> (sx & 7)))
                dst[i >> 3] |= std::uint8_t(0x80 >> (i & 7));
        }
    }
    return create(w, h, m_Format, rowBytes, std::move(pixels), m_ColorSpace);
}
} // namespace platform
