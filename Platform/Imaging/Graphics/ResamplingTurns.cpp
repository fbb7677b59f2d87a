// Turns of the resampling core (see Resampling.h): exact quarter turns and
// bilinear turns by any angle.
#include "Platform/Imaging/Graphics/PixelCanvas.h"
#include "Platform/Imaging/Graphics/Resampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace platform
{
namespace
{
template <std::size_t Bytes>
struct Pixel
{
    std::uint8_t value[Bytes];
};

template <typename P>
inline P load(const std::uint8_t* p)
{
    P v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename P>
inline void store(std::uint8_t* p, P v)
{
    std::memcpy(p, &v, sizeof v);
}

// Quarter turns in square tiles, so that the column-wise side of the copy
// stays in cache.
template <typename P>
void turnTiled(const ImageView& src, PixelCanvas& dst, int code)
{
    constexpr std::size_t tile = 64;
    const std::size_t W = src.width(), H = src.height();
    const std::size_t px = sizeof(P);
    for (std::size_t by = 0; by < dst.height; by += tile)
    {
        const std::size_t yEnd = std::min(dst.height, by + tile);
        for (std::size_t bx = 0; bx < dst.width; bx += tile)
        {
            const std::size_t xEnd = std::min(dst.width, bx + tile);
            for (std::size_t y = by; y < yEnd; ++y)
            {
                std::uint8_t* out = dst.row(y);
                if (code == 1) // clockwise: dst(x, y) = src(y, H - 1 - x)
                    for (std::size_t x = bx; x < xEnd; ++x)
                        store<P>(out + x * px, load<P>(src.row(H - 1 - x) + y * px));
                else // counter-clockwise: dst(x, y) = src(W - 1 - y, x)
                    for (std::size_t x = bx; x < xEnd; ++x)
                        store<P>(out + x * px, load<P>(src.row(x) + (W - 1 - y) * px));
            }
        }
    }
}

template <typename P>
void turnHalf(const ImageView& src, PixelCanvas& dst)
{
    const std::size_t W = src.width();
    for (std::size_t y = 0; y < dst.height; ++y)
    {
        const std::uint8_t* in = src.row(src.height() - 1 - y);
        std::uint8_t* out = dst.row(y);
        for (std::size_t x = 0; x < W; ++x)
            store<P>(out + x * sizeof(P), load<P>(in + (W - 1 - x) * sizeof(P)));
    }
}

template <typename P>
void turn(const ImageView& src, PixelCanvas& dst, int code)
{
    if (code == 1 || code == 3)
        turnTiled<P>(src, dst, code);
    else
        turnHalf<P>(src, dst);
}

// One bilinear sample with 8-bit weights; `pixel` reads a source pixel's
// channel c or 0 outside the source.
template <std::size_t Ch, typename Read>
inline void blend(std::uint8_t* out, unsigned wx, unsigned wy, Read pixel)
{
    for (std::size_t c = 0; c < Ch; ++c)
    {
        const unsigned top = pixel(0, 0, c) * (256 - wx) + pixel(1, 0, c) * wx;
        const unsigned bottom = pixel(0, 1, c) * (256 - wx) + pixel(1, 1, c) * wx;
        out[c] = std::uint8_t((top * (256 - wy) + bottom * wy + 32768) >> 16);
    }
}

template <std::size_t Ch>
void rotateRows(const ImageView& src, PixelCanvas& dst, double radians)
{
    const double c = std::cos(radians), s = std::sin(radians);
    const double one = 4294967296.0; // 32 bits of fraction
    const auto W = std::int64_t(src.width()), H = std::int64_t(src.height());
    const auto dfx = std::int64_t(std::llround(c * one)), dfy = std::int64_t(std::llround(s * one));
    const std::size_t stride = src.rowStride();
    for (std::size_t j = 0; j < dst.height; ++j)
    {
        // Inverse map, y down: a counter-clockwise turn on screen reads the
        // source along (cos, sin) per output column.
        const double dx = 0.5 - double(dst.width) / 2.0;
        const double dy = double(j) + 0.5 - double(dst.height) / 2.0;
        const double sx = c * dx - s * dy + double(W) / 2.0 - 0.5;
        const double sy = s * dx + c * dy + double(H) / 2.0 - 0.5;
        std::int64_t fx = std::llround(sx * one), fy = std::llround(sy * one);
        std::uint8_t* out = dst.row(j);
        for (std::size_t i = 0; i < dst.width; ++i, fx += dfx, fy += dfy)
        {
            const std::int64_t ix = fx >> 32, iy = fy >> 32;
            const unsigned wx = unsigned(fx >> 24) & 0xFF, wy = unsigned(fy >> 24) & 0xFF;
            if (std::uint64_t(ix) < std::uint64_t(W - 1) && std::uint64_t(iy) < std::uint64_t(H - 1))
            {
                const std::uint8_t* p = src.row(std::size_t(iy)) + std::size_t(ix) * Ch;
                blend<Ch>(out + i * Ch, wx, wy, [p, stride](std::size_t ox, std::size_t oy, std::size_t ch) -> unsigned {
                    return p[oy * stride + ox * Ch + ch];
                });
            }
            else if (ix >= -1 && ix < W && iy >= -1 && iy < H)
            {
                // Along the edge: neighbours outside the source count as 0.
                blend<Ch>(out + i * Ch, wx, wy, [&](std::size_t ox, std::size_t oy, std::size_t ch) -> unsigned {
                    const std::int64_t x = ix + std::int64_t(ox), y = iy + std::int64_t(oy);
                    if (x < 0 || y < 0 || x >= W || y >= H)
                        return 0;
                    return src.data(std::size_t(x), std::size_t(y))[ch];
                });
            }
        }
    }
}
} // namespace

BitmapRef quarterTurn(const ImageView& source, int code)
{
    requireAdjacentPixels(source);
    const bool odd = code == 1 || code == 3;
    PixelCanvas dst(odd ? source.height() : source.width(), odd ? source.width() : source.height(), source.format());
    if (!odd && code != 2)
    {
        for (std::size_t y = 0; y < source.height(); ++y)
            std::memcpy(dst.row(y), source.row(y), dst.stride);
        return dst.finish();
    }
    switch (bytesPerPixel(source.format()))
    {
    case 1:
        turn<std::uint8_t>(source, dst, code);
        break;
    case 3:
        turn<Pixel<3>>(source, dst, code);
        break;
    default:
        turn<std::uint32_t>(source, dst, code);
        break;
    }
    return dst.finish();
}

BitmapRef rotate(const ImageView& source, double radians, std::size_t width, std::size_t height)
{
    if (!std::isfinite(radians))
        throw std::invalid_argument("The rotation angle is not a number");
    requireAdjacentPixels(source);
    PixelCanvas dst(width, height, source.format());
    switch (bytesPerPixel(source.format()))
    {
    case 1:
        rotateRows<1>(source, dst, radians);
        break;
    case 3:
        rotateRows<3>(source, dst, radians);
        break;
    default:
        rotateRows<4>(source, dst, radians);
        break;
    }
    return dst.finish();
}
} // namespace platform
