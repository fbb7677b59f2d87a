// Reading the rows of any bitmap in one of a few working layouts, for the
// drawing code and the image writers.
//
//   Gray8          grey of the colour, alpha flattened over white
//   RGB24          R, G, B, alpha flattened over white
//   RGBX32         R, G, B, 255, alpha flattened over white
//   RGBA32         R, G, B, A, not premultiplied (opaque layouts give A = 255)
//   RGBAPremult    R, G, B, A, colour premultiplied by alpha
//
// Grey of a colour is (77 R + 150 G + 29 B + 128) >> 8; 1-bit grey reads as
// 0 and 255, and so do palettes of black and white.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/ImageView.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform
{
constexpr std::uint8_t grayOf(unsigned red, unsigned green, unsigned blue)
{
    return static_cast<std::uint8_t>((77 * red + 150 * green + 29 * blue + 128) >> 8);
}

/// c x a / 255, rounded.
constexpr std::uint8_t multiplyAlpha(unsigned value, unsigned alpha)
{
    const unsigned t = value * alpha + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

class PixelRowReader
{
public:
    explicit PixelRowReader(const Bitmap& bitmap);

    /// Writes pixels x0 .. x0 + count - 1 of row y into `out` in `layout`.
    void read(std::size_t y, std::size_t x0, std::size_t count, RowLayout layout, std::uint8_t* out) const;
    /// The whole row.
    void read(std::size_t y, RowLayout layout, std::uint8_t* out) const
    {
        read(y, 0, m_Bitmap.getWidth(), layout, out);
    }

    const Bitmap& bitmap() const { return m_Bitmap; }

private:
    const Bitmap& m_Bitmap;
    // Palette entries as RGBA and as grey (indexed bitmaps only).
    std::array<std::array<std::uint8_t, 4>, 256> m_Palette{};
    std::array<std::uint8_t, 256> m_PaletteGray{};
};

/// Packs a grey row into 1 bit a pixel (leftmost in bit 7): a set bit for a
/// value of at least 128 (white). The unused low bits are 0.
void packGrayRow(const std::uint8_t* gray, std::size_t width, std::uint8_t* out);
} // namespace platform
