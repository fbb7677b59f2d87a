// A non-owning view on pixels held elsewhere: data pointer, width, height,
// pixel stride, row stride and the layout of one pixel. Cropping makes a
// new view on the same memory, so large pages are never copied by accident.
// The view keeps nothing alive: the bitmap or buffer it looks at must
// outlive it.
//
// Layouts (8 bits a channel):
//   Gray8          grey, 0 black .. 255 white
//   RGB24          R, G, B
//   RGBX32         R, G, B and an unused byte (255 where our code makes it)
//   RGBA32         R, G, B, A, colour not premultiplied
//   RGBAPremult    R, G, B, A, colour premultiplied by alpha
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace platform
{
class Bitmap;
enum class PixelFormat;

enum class RowLayout
{
    Gray8,
    RGB24,
    RGBX32,
    RGBA32,
    RGBAPremult
};

/// Bytes of one pixel of `layout`.
constexpr std::size_t bytesPerPixel(RowLayout layout)
{
    return layout == RowLayout::Gray8 ? 1 : (layout == RowLayout::RGB24 ? 3 : 4);
}

class ImageView
{
public:
    ImageView() = default;
    /// A view on `width` x `height` pixels of `format` starting at `data`,
    /// rows `rowStride` bytes apart and pixels `pixStride` bytes apart (0:
    /// adjacent pixels, rows without padding). Throws std::invalid_argument
    /// for a null pointer, an empty size, or strides too small for the pixels.
    ImageView(const std::uint8_t* data, std::size_t width, std::size_t height, RowLayout format,
              std::size_t rowStride = 0, std::size_t pixStride = 0)
        : m_Data(data), m_Width(width), m_Height(height), m_Format(format),
          m_PixStride(pixStride ? pixStride : bytesPerPixel(format)),
          m_RowStride(rowStride ? rowStride : width * m_PixStride)
    {
        if (!data)
            throw std::invalid_argument("An image view needs pixel memory");
        if (width == 0 || height == 0)
            throw std::invalid_argument("An image view needs a width and a height of at least 1");
        if (m_PixStride < bytesPerPixel(format) || m_RowStride < (width - 1) * m_PixStride + bytesPerPixel(format))
            throw std::invalid_argument("Image view strides too small for its pixels");
    }

    std::size_t width() const { return m_Width; }
    std::size_t height() const { return m_Height; }
    RowLayout format() const { return m_Format; }
    std::size_t pixStride() const { return m_PixStride; }
    std::size_t rowStride() const { return m_RowStride; }
    /// Whether the pixels of a row follow each other without gaps.
    bool hasAdjacentPixels() const { return m_PixStride == bytesPerPixel(m_Format); }

    const std::uint8_t* data(std::size_t x, std::size_t y) const { return m_Data + y * m_RowStride + x * m_PixStride; }
    const std::uint8_t* row(std::size_t y) const { return m_Data + y * m_RowStride; }

    /// The part `width` x `height` from (`left`, `top`), on the same memory.
    /// Throws std::invalid_argument when it is empty or leaves the view.
    ImageView cropped(std::size_t left, std::size_t top, std::size_t width, std::size_t height) const
    {
        if (left >= m_Width || top >= m_Height || width > m_Width - left || height > m_Height - top)
            throw std::invalid_argument("The cropped part lies outside the image view");
        return ImageView(data(left, top), width, height, m_Format, m_RowStride, m_PixStride);
    }

private:
    const std::uint8_t* m_Data = nullptr;
    std::size_t m_Width = 0;
    std::size_t m_Height = 0;
    RowLayout m_Format = RowLayout::Gray8;
    std::size_t m_PixStride = 1;
    std::size_t m_RowStride = 0;
};

/// Throws std::invalid_argument unless the view's pixels are adjacent: the
/// pixel loops step by whole pixels.
inline void requireAdjacentPixels(const ImageView& view)
{
    if (!view.hasAdjacentPixels())
        throw std::invalid_argument("The image view's pixels are not adjacent");
}

/// The bitmap layout of a view layout: Gray8, RGB24, RGBX32 and RGBA32 have
/// one; RGBAPremult throws std::invalid_argument.
PixelFormat pixelFormatOf(RowLayout layout);

/// A view on the pixels of a Gray8, RGB24, RGBX32 or RGBA32 bitmap; throws
/// std::invalid_argument for any other layout (those need a conversion).
ImageView viewOf(const Bitmap& bitmap);
} // namespace platform
