// A drawing surface over bitmap memory: draws bitmaps through an affine
// transform with a chosen interpolation, fills and clips rectangles, and makes
// bitmaps of its content.
//
// Layouts (bits per component is always 8):
//   device grey, bitmap info 0                           -> Gray8
//   device RGB,  bitmap info 5 (R, G, B, unused byte)    -> RGBX32
//   device RGB,  bitmap info 0x2002 (premultiplied BGRA) -> BGRA32Premultiplied
//
// Coordinates are those of Geometry.h: origin at the bottom-left corner, y up.
// Drawing converts the source to the context's layout: colour to grey by
// (77 R + 150 G + 29 B + 128) >> 8, palettes through their entries, and alpha
// composited over what the context holds (source over); a context without
// alpha keeps only the composited colour.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform
{
enum class InterpolationQuality
{
    Default = 0,
    None = 1,
    Low = 2,
    High = 3,
    Medium = 4
};

class BitmapContext
{
public:
    /// A context over `data` (not owned, rows `bytesPerRow` apart) or, when
    /// `data` is null, over memory of its own filled with zeros. A
    /// `bytesPerRow` of 0 takes the minimal row. Throws std::invalid_argument
    /// for a layout not listed above or an empty size.
    static std::unique_ptr<BitmapContext> create(void* data, std::size_t width, std::size_t height,
                                                 std::size_t bitsPerComponent, std::size_t bytesPerRow,
                                                 ColorSpaceRef colorSpace, std::uint32_t bitmapInfo);
    ~BitmapContext();

    std::size_t getWidth() const { return m_Width; }
    std::size_t getHeight() const { return m_Height; }
    std::size_t getBytesPerRow() const { return m_BytesPerRow; }
    PixelFormat getFormat() const { return m_Format; }
    const ColorSpaceRef& getColorSpace() const { return m_ColorSpace; }
    /// The first row (the top of the picture); rows lie getBytesPerRow() apart.
    std::uint8_t* getData();

    /// Changes of the current transform, applied before what it already does.
    void translateCTM(double tx, double ty);
    void rotateCTM(double radians);

    void setInterpolationQuality(InterpolationQuality quality) { m_Quality = quality; }

    /// Fill colour, components from 0 to 1 (grey contexts take the grey of it).
    void setFillColor(double red, double green, double blue, double alpha);
    /// Fills the rectangle (through the current transform, within the clip).
    void fillRect(const Rect& rect);
    /// Narrows the clip to the rectangle (through the current transform).
    void clipToRect(const Rect& rect);

    /// Draws `image` so that it fills `rect` of the user space.
    void drawImage(const Rect& rect, const Bitmap& image);

    /// A bitmap with a copy of the content.
    BitmapRef createImage() const;
    /// A bitmap that takes over the context's own memory without copying; the
    /// context then draws into fresh memory of zeros. For a context over
    /// memory it was given, the same as createImage().
    BitmapRef takeImage();

    BitmapContext(const BitmapContext&) = delete;
    BitmapContext& operator=(const BitmapContext&) = delete;

private:
    BitmapContext() = default;
    // Own memory again after takeImage() handed it out.
    void ensureMemory();
    // The pixels whose centres lie inside the mapped rectangle.
    void deviceRange(const Rect& rect, std::size_t& x0, std::size_t& y0, std::size_t& x1, std::size_t& y1) const;

    std::size_t m_Width = 0;
    std::size_t m_Height = 0;
    std::size_t m_BytesPerRow = 0;
    PixelFormat m_Format = PixelFormat::Gray8;
    ColorSpaceRef m_ColorSpace;
    std::shared_ptr<PixelBuffer> m_OwnMemory;
    std::uint8_t* m_Data = nullptr;
    AffineTransform m_CTM;
    InterpolationQuality m_Quality = InterpolationQuality::Default;
    double m_Fill[4] = {0, 0, 0, 1};
    // Clip in device pixels: columns [x0, x1), rows [y0, y1) from the top.
    std::size_t m_ClipX0 = 0, m_ClipY0 = 0, m_ClipX1 = 0, m_ClipY1 = 0;
};
} // namespace platform
