#include "Platform/Imaging/Graphics/PixelOps.h"

#include "Platform/Imaging/Graphics/PixelCanvas.h"
#include "Platform/Imaging/Graphics/PixelRows.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace platform
{
namespace
{
inline std::uint8_t overWhite(unsigned colour, unsigned alpha)
{
    return std::uint8_t((colour * alpha + 255u * (255u - alpha) + 127u) / 255u);
}
} // namespace

BitmapRef toWorkingLayout(const BitmapRef& bitmap)
{
    if (!bitmap)
        throw std::invalid_argument("No bitmap");
    const Bitmap& b = *bitmap;
    const PixelFormat format = b.getFormat();
    if (format == PixelFormat::Gray8 || format == PixelFormat::RGBX32)
        return bitmap;

    const std::size_t W = b.getWidth(), H = b.getHeight();
    PixelCanvas out(W, H, format == PixelFormat::Gray1 ? RowLayout::Gray8 : RowLayout::RGBX32);
    const auto& palette = b.getColorSpace()->getPalette();
    for (std::size_t y = 0; y < H; ++y)
    {
        const std::uint8_t* in = b.getRow(y);
        std::uint8_t* o = out.row(y);
        for (std::size_t x = 0; x < W; ++x)
        {
            std::uint8_t r = 0, g = 0, bl = 0;
            switch (format)
            {
            case PixelFormat::Gray1:
                o[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                continue;
            case PixelFormat::Indexed1:
            case PixelFormat::Indexed8:
            {
                const std::size_t index = format == PixelFormat::Indexed1 ? ((in[x >> 3] >> (7 - (x & 7))) & 1) : in[x];
                const auto& e = palette[index < palette.size() ? index : 0];
                r = e.red, g = e.green, bl = e.blue;
                break;
            }
            case PixelFormat::RGB24:
                r = in[3 * x], g = in[3 * x + 1], bl = in[3 * x + 2];
                break;
            case PixelFormat::RGBA32:
            {
                const unsigned a = in[4 * x + 3];
                r = overWhite(in[4 * x], a), g = overWhite(in[4 * x + 1], a), bl = overWhite(in[4 * x + 2], a);
                break;
            }
            case PixelFormat::BGRA32Premultiplied:
            {
                // Premultiplied colour over white: c + (255 - a).
                const unsigned add = 255u - in[4 * x + 3];
                r = std::uint8_t(std::min(255u, in[4 * x + 2] + add));
                g = std::uint8_t(std::min(255u, in[4 * x + 1] + add));
                bl = std::uint8_t(std::min(255u, in[4 * x] + add));
                break;
            }
            default:
                break;
            }
            o[4 * x] = r, o[4 * x + 1] = g, o[4 * x + 2] = bl, o[4 * x + 3] = 255;
        }
    }
    return out.finish();
}

BitmapRef toReadableLayout(const BitmapRef& bitmap)
{
    if (!bitmap)
        throw std::invalid_argument("No bitmap");
    const PixelFormat format = bitmap->getFormat();
    if (format == PixelFormat::Gray8 || format == PixelFormat::RGB24 || format == PixelFormat::RGBX32)
        return bitmap;
    return toWorkingLayout(bitmap);
}

BitmapRef applyLookupTable(const ImageView& source, const std::array<std::uint8_t, 256>& table)
{
    requireAdjacentPixels(source);
    PixelCanvas dst(source.width(), source.height(), source.format());
    const std::size_t step = bytesPerPixel(source.format());
    const std::size_t colours = step == 1 ? 1 : 3;
    for (std::size_t y = 0; y < source.height(); ++y)
    {
        const std::uint8_t* in = source.row(y);
        std::uint8_t* out = dst.row(y);
        if (step == 1)
        {
            for (std::size_t x = 0; x < source.width(); ++x)
                out[x] = table[in[x]];
            continue;
        }
        for (std::size_t x = 0; x < source.width(); ++x, in += step, out += step)
        {
            for (std::size_t c = 0; c < colours; ++c)
                out[c] = table[in[c]];
            if (step == 4)
                out[3] = in[3];
        }
    }
    return dst.finish();
}

BitmapRef toGray(const ImageView& source)
{
    requireAdjacentPixels(source);
    PixelCanvas dst(source.width(), source.height(), RowLayout::Gray8);
    const std::size_t step = bytesPerPixel(source.format());
    for (std::size_t y = 0; y < source.height(); ++y)
    {
        const std::uint8_t* in = source.row(y);
        std::uint8_t* out = dst.row(y);
        if (step == 1)
            std::memcpy(out, in, source.width());
        else
            for (std::size_t x = 0; x < source.width(); ++x, in += step)
                out[x] = grayOf(in[0], in[1], in[2]);
    }
    return dst.finish();
}

BitmapRef threshold(const ImageView& source, int level)
{
    const BitmapRef gray = source.format() == RowLayout::Gray8 ? nullptr : toGray(source);
    const ImageView view = gray ? viewOf(*gray) : source;
    PixelCanvas dst(view.width(), view.height(), RowLayout::Gray8);
    for (std::size_t y = 0; y < view.height(); ++y)
    {
        const std::uint8_t* in = view.data(0, y);
        std::uint8_t* out = dst.row(y);
        for (std::size_t x = 0; x < view.width(); ++x)
            out[x] = in[x * view.pixStride()] >= level ? 255 : 0;
    }
    return dst.finish();
}
} // namespace platform
