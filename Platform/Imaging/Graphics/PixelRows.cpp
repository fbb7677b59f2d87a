#include "Platform/Imaging/Graphics/PixelRows.h"

#include <algorithm>
#include <cstring>

namespace platform
{
namespace
{
inline std::uint8_t flatten(unsigned value, unsigned alpha)
{
    // value x a + 255 x (255 - a), over 255.
    return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// Writes one RGBA pixel (not premultiplied) in `layout`.
inline void putRGBA(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, RowLayout layout, std::uint8_t* out)
{
    switch (layout)
    {
    case RowLayout::Gray8:
        out[0] = a == 255 ? grayOf(r, g, b) : grayOf(flatten(r, a), flatten(g, a), flatten(b, a));
        break;
    case RowLayout::RGB24:
    case RowLayout::RGBX32:
        if (a == 255)
        {
            out[0] = r, out[1] = g, out[2] = b;
        }
        else
        {
            out[0] = flatten(r, a), out[1] = flatten(g, a), out[2] = flatten(b, a);
        }
        if (layout == RowLayout::RGBX32)
            out[3] = 255;
        break;
    case RowLayout::RGBA32:
        out[0] = r, out[1] = g, out[2] = b, out[3] = a;
        break;
    case RowLayout::RGBAPremult:
        out[0] = multiplyAlpha(r, a), out[1] = multiplyAlpha(g, a), out[2] = multiplyAlpha(b, a), out[3] = a;
        break;
    }
}

// Writes one premultiplied pixel in `layout`.
inline void putPremultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, RowLayout layout,
                             std::uint8_t* out)
{
    if (layout == RowLayout::RGBAPremult)
    {
        out[0] = r, out[1] = g, out[2] = b, out[3] = a;
        return;
    }
    if (layout == RowLayout::RGBA32)
    {
        const auto unmultiply = [a](unsigned c) {
            return a == 0 ? std::uint8_t(0) : static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
        };
        out[0] = unmultiply(r), out[1] = unmultiply(g), out[2] = unmultiply(b), out[3] = a;
        return;
    }
    // Over white: c + (255 - a).
    const unsigned rest = 255u - a;
    const auto over = [rest](unsigned c) { return static_cast<std::uint8_t>(std::min(255u, c + rest)); };
    if (layout == RowLayout::Gray8)
        out[0] = grayOf(over(r), over(g), over(b));
    else
        out[0] = over(r), out[1] = over(g), out[2] = over(b);
    if (layout == RowLayout::RGBX32)
        out[3] = 255;
}
} // namespace

PixelRowReader::PixelRowReader(const Bitmap& bitmap) : m_Bitmap(bitmap)
{
    const auto& palette = bitmap.getColorSpace()->getPalette();
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i)
    {
        const PaletteEntry& e = palette[i];
        m_Palette[i] = {e.red, e.green, e.blue, 255};
        m_PaletteGray[i] = grayOf(e.red, e.green, e.blue);
    }
}

void PixelRowReader::read(std::size_t y, std::size_t x0, std::size_t count, RowLayout layout, std::uint8_t* out) const
{
    const std::uint8_t* row = m_Bitmap.getRow(y);
    const std::size_t step = bytesPerPixel(layout);
    switch (m_Bitmap.getFormat())
    {
    case PixelFormat::Gray1:
    case PixelFormat::Gray8:
    {
        const bool packed = m_Bitmap.getFormat() == PixelFormat::Gray1;
        if (!packed && layout == RowLayout::Gray8)
        {
            std::memcpy(out, row + x0, count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i, out += step)
        {
            const std::size_t x = x0 + i;
            const std::uint8_t v = packed ? ((row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0) : row[x];
            out[0] = v;
            if (step >= 3)
                out[1] = v, out[2] = v;
            if (step == 4)
                out[3] = 255;
        }
        return;
    }
    case PixelFormat::Indexed1:
    case PixelFormat::Indexed8:
    {
        const bool packed = m_Bitmap.getFormat() == PixelFormat::Indexed1;
        for (std::size_t i = 0; i < count; ++i, out += step)
        {
            const std::size_t x = x0 + i;
            const std::uint8_t index = packed ? ((row[x >> 3] >> (7 - (x & 7))) & 1) : row[x];
            if (layout == RowLayout::Gray8)
            {
                out[0] = m_PaletteGray[index];
            }
            else
            {
                std::memcpy(out, m_Palette[index].data(), step);
            }
        }
        return;
    }
    case PixelFormat::RGB24:
    {
        const std::uint8_t* p = row + 3 * x0;
        if (layout == RowLayout::RGB24)
        {
            std::memcpy(out, p, 3 * count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i, p += 3, out += step)
            putRGBA(p[0], p[1], p[2], 255, layout, out);
        return;
    }
    case PixelFormat::RGBX32:
    {
        const std::uint8_t* p = row + 4 * x0;
        for (std::size_t i = 0; i < count; ++i, p += 4, out += step)
            putRGBA(p[0], p[1], p[2], 255, layout, out);
        return;
    }
    case PixelFormat::RGBA32:
    {
        const std::uint8_t* p = row + 4 * x0;
        if (layout == RowLayout::RGBA32)
        {
            std::memcpy(out, p, 4 * count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i, p += 4, out += step)
            putRGBA(p[0], p[1], p[2], p[3], layout, out);
        return;
    }
    case PixelFormat::BGRA32Premultiplied:
    {
        const std::uint8_t* p = row + 4 * x0;
        for (std::size_t i = 0; i < count; ++i, p += 4, out += step)
            putPremultiplied(p[2], p[1], p[0], p[3], layout, out);
        return;
    }
    }
}

void packGrayRow(const std::uint8_t* gray, std::size_t width, std::uint8_t* out)
{
    std::size_t x = 0;
    for (; x + 8 <= width; x += 8)
    {
        std::uint8_t v = 0;
        for (int bit = 0; bit < 8; ++bit)
            v = static_cast<std::uint8_t>(v | ((gray[x + bit] >= 128) << (7 - bit)));
        *out++ = v;
    }
    if (x < width)
    {
        std::uint8_t v = 0;
        for (int bit = 0; x < width; ++x, ++bit)
            v = static_cast<std::uint8_t>(v | ((gray[x] >= 128) << (7 - bit)));
        *out = v;
    }
}
} // namespace platform
