// An immutable bitmap: size, pixel layout, colour space and a shared pixel
// buffer. Bitmaps are always held through BitmapRef; several bitmaps may share
// one buffer (a cut-out is a view on its parent's pixels).
//
// Pixel layouts:
//   Gray1                 1 bit a pixel, leftmost pixel in bit 7, 1 = white
//   Gray8                 1 byte a pixel, 0 black .. 255 white
//   Indexed1, Indexed8    palette indices of 1 bit (leftmost in bit 7) or 8 bits
//   RGB24                 R, G, B
//   RGBX32                R, G, B and an unused byte (bitmap info 5)
//   RGBA32                R, G, B, A, alpha not premultiplied (bitmap info 3)
//   BGRA32Premultiplied   B, G, R, A, colour premultiplied by alpha (bitmap info 0x2002)
#pragma once

#include "Platform/Imaging/Graphics/ColorSpace.h"
#include "Platform/Imaging/Graphics/Geometry.h"
#include "Platform/Imaging/Graphics/PixelMemory.h"
#include "WsxImaging/ImagingApi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform
{
enum class PixelFormat
{
    Gray1,
    Gray8,
    Indexed1,
    Indexed8,
    RGB24,
    RGBX32,
    RGBA32,
    BGRA32Premultiplied
};

// Bitmap info values: the alpha placement in the low bits, the byte order of
// 32-bit pixels in bits 12-14.
enum BitmapInfo : std::uint32_t
{
    kBitmapInfoNone = 0,
    kBitmapInfoAlphaPremultipliedFirst = 2,
    kBitmapInfoAlphaLast = 3,
    kBitmapInfoNoneSkipLast = 5,
    kBitmapInfoByteOrder32Little = 0x2000,
    kBitmapInfoPremultipliedFirstLittle = 0x2002
};

/// Bits of one pixel in `format` (1, 8, 24 or 32).
WSX_IMAGING_API std::size_t bitsPerPixel(PixelFormat format);
/// Bytes of a row of `width` pixels without padding; throws
/// std::overflow_error when that does not fit in size_t.
WSX_IMAGING_API std::size_t minimalBytesPerRow(PixelFormat format, std::size_t width);

class Bitmap;
using BitmapRef = std::shared_ptr<const Bitmap>;
struct StoredForm; // Platform/Imaging/ImageIO/StoredForm.h

class WSX_IMAGING_API Bitmap
{
public:
    /// A bitmap over `pixels`, starting `offset` bytes in. Checks the layout:
    /// width and height at least 1, bytesPerRow at least the minimal row, the
    /// buffer long enough, a colour space of the format's model (indexed
    /// formats need one with a palette; grey and RGB formats get the device
    /// space when none is given). Throws std::invalid_argument otherwise.
    static BitmapRef create(std::size_t width, std::size_t height, PixelFormat format, std::size_t bytesPerRow,
                            std::shared_ptr<const PixelBuffer> pixels, ColorSpaceRef colorSpace = nullptr,
                            std::size_t offset = 0);
    /// The same with the rows copied from `data` (rows `bytesPerRow` apart).
    static BitmapRef createCopy(std::size_t width, std::size_t height, PixelFormat format, const std::uint8_t* data,
                                std::size_t bytesPerRow, ColorSpaceRef colorSpace = nullptr);

    std::size_t getWidth() const { return m_Width; }
    std::size_t getHeight() const { return m_Height; }
    PixelFormat getFormat() const { return m_Format; }
    /// 1 for the 1-bit formats, else 8.
    std::size_t getBitsPerComponent() const;
    std::size_t getBitsPerPixel() const { return bitsPerPixel(m_Format); }
    std::size_t getBytesPerRow() const { return m_BytesPerRow; }
    const ColorSpaceRef& getColorSpace() const { return m_ColorSpace; }
    bool hasAlpha() const;

    /// The first byte of the first row; rows lie getBytesPerRow() apart.
    const std::uint8_t* getData() const { return m_Pixels->data() + m_Offset; }
    const std::uint8_t* getRow(std::size_t y) const { return getData() + y * m_BytesPerRow; }
    /// height x bytes per row.
    std::size_t getDataLength() const { return m_Height * m_BytesPerRow; }
    /// A copy of the pixel bytes (height x bytes per row).
    PixelBuffer copyData() const;
    /// The buffer the pixels lie in (from getOffset() on), to build another
    /// view of the same pixels without copying them.
    const std::shared_ptr<const PixelBuffer>& sharePixels() const { return m_Pixels; }
    std::size_t getOffset() const { return m_Offset; }

    /// The part of the bitmap inside `rect` (pixel coordinates from the
    /// top-left corner), made integral and cut to the bitmap; an empty result
    /// gives an empty reference. Shares the pixels where the layout allows.
    BitmapRef createWithImageInRect(const Rect& rect) const;

    /// The same pixels carrying `form`, the coded bytes a file holds them
    /// in (see StoredForm.h). Throws std::invalid_argument when the form
    /// does not fit the bitmap's size and layout.
    static BitmapRef withStoredForm(const BitmapRef& bitmap, std::shared_ptr<const StoredForm> form);
    /// The coded bytes its decoder kept, or none.
    const std::shared_ptr<const StoredForm>& getStoredForm() const { return m_StoredForm; }

    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

private:
    Bitmap() = default;

    std::size_t m_Width = 0;
    std::size_t m_Height = 0;
    PixelFormat m_Format = PixelFormat::Gray8;
    std::size_t m_BytesPerRow = 0;
    std::size_t m_Offset = 0;
    ColorSpaceRef m_ColorSpace;
    std::shared_ptr<const PixelBuffer> m_Pixels;
    std::shared_ptr<const StoredForm> m_StoredForm;
};
} // namespace platform
