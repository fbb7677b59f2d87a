// Turns of the resampling core (see Resampling.h): exact quarter turns and
// bilinear turns by any angle.
#include "Platform/Imaging/Graphics/PixelCanvas.h"
#include "Platform/Imaging/Graphics/Resampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    constexpr std::size_t px = sizeof(P);
    for (std::size_t by = 0; by < dst.height; by += tile)
    {
        const std::size_t yEnd = std::min(dst.height, by + tile);
        for (std::size_t bx = 0; bx < dst.width; bx += tile)
        {
            const std::size_t xEnd = std::min(dst.width, bx + tile);
            for (std::size_t y = by; y < yEnd; ++y)
            {
                std::uint8_t* out = dst.row(y);
                // The source column this output row reads.
                const std::size_t column = code == 1 ? y : W - 1 - y;
                if (code == 1) // clockwise: dst(x, y) = src(y, H - 1 - x)
                    for (std::size_t x = bx; x < xEnd; ++x)
                        store<P>(out + x * px, load<P>(src.row(H - 1 - x) + column * px));
                else // counter-clockwise: dst(x, y) = src(W - 1 - y, x)
                    for (std::size_t x = bx; x < xEnd; ++x)
                        store<P>(out + x * px, load<P>(src.row(x) + column * px));
            }
        }
    }
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Three-byte pixels: blocks of 4 x 4 pixels, each row of four read as 8 +
// 4 bytes and its pixels taken apart and put together again with shifts,
// so a block takes eight loads and eight stores instead of 32 of each.
struct Four3
{
    std::uint32_t pixel[4];
};

inline Four3 loadFour3(const std::uint8_t* p)
{
    const auto lo = load<std::uint64_t>(p);
    const auto hi = load<std::uint32_t>(p + 8);
    return {{std::uint32_t(lo & 0xFFFFFF), std::uint32_t((lo >> 24) & 0xFFFFFF),
             std::uint32_t(((lo >> 48) | (std::uint64_t(hi) << 16)) & 0xFFFFFF), (hi >> 8) & 0xFFFFFF}};
}

inline void storeFour3(std::uint8_t* p, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    store<std::uint64_t>(p, std::uint64_t(a) | (std::uint64_t(b) << 24) | (std::uint64_t(c) << 48));
    store<std::uint32_t>(p + 8, (c >> 16) | (d << 8));
}

template <>
void turnTiled<Pixel<3>>(const ImageView& src, PixelCanvas& dst, int code)
{
    using P = Pixel<3>;
    constexpr std::size_t tile = 64;
    const std::size_t W = src.width(), H = src.height();
    // Bases and strides in locals: the byte stores could otherwise alias
    // the view's and the canvas's members, which would be read again for
    // every pixel.
    const std::uint8_t* const from = src.row(0);
    const std::size_t fromStride = src.rowStride();
    std::uint8_t* const to = dst.row(0);
    const std::size_t toStride = dst.stride;
    const auto sourceRow = [from, fromStride](std::size_t r) { return from + r * fromStride; };
    const auto targetRow = [to, toStride](std::size_t r) { return to + r * toStride; };
    const auto one = [&](std::size_t i, std::size_t j) {
        store<P>(targetRow(j) + 3 * i,
                 load<P>(code == 1 ? sourceRow(H - 1 - i) + 3 * j : sourceRow(i) + 3 * (W - 1 - j)));
    };
    for (std::size_t by = 0; by < dst.height; by += tile)
    {
        const std::size_t yEnd = std::min(dst.height, by + tile);
        for (std::size_t bx = 0; bx < dst.width; bx += tile)
        {
            const std::size_t xEnd = std::min(dst.width, bx + tile);
            std::size_t y = by;
            for (; y + 4 <= yEnd; y += 4)
            {
                std::size_t x = bx;
                for (; x + 4 <= xEnd; x += 4)
                {
                    // Output rows y .. y + 3, columns x .. x + 3: rows[k]
                    // holds the four source pixels output column x + k takes.
                    Four3 rows[4];
                    if (code == 1) // dst(x, y) = src(y, H - 1 - x): pixel j for output row y + j
                        for (std::size_t k = 0; k < 4; ++k)
                            rows[k] = loadFour3(sourceRow(H - 1 - x - k) + 3 * y);
                    else // dst(x, y) = src(W - 1 - y, x): pixel 3 - j for output row y + j
                        for (std::size_t k = 0; k < 4; ++k)
                        {
                            const Four3 read = loadFour3(sourceRow(x + k) + 3 * (W - 4 - y));
                            rows[k] = {{read.pixel[3], read.pixel[2], read.pixel[1], read.pixel[0]}};
                        }
                    for (std::size_t j = 0; j < 4; ++j)
                        storeFour3(targetRow(y + j) + 3 * x, rows[0].pixel[j], rows[1].pixel[j], rows[2].pixel[j],
                                   rows[3].pixel[j]);
                }
                for (std::size_t j = y; j < y + 4; ++j)
                    for (std::size_t i = x; i < xEnd; ++i)
                        one(i, j);
            }
            for (; y < yEnd; ++y)
                for (std::size_t i = bx; i < xEnd; ++i)
                    one(i, y);
        }
    }
}
#endif

#if defined(__SSE2__)
// Four-byte pixels: blocks of 4 x 4 pixels turned in registers (four loads,
// a transpose, four stores), in the same tiles; the rest one by one.
inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab0, cd0);
    b = _mm_unpackhi_epi64(ab0, cd0);
    c = _mm_unpacklo_epi64(ab1, cd1);
    d = _mm_unpackhi_epi64(ab1, cd1);
}

inline __m128i load4(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store4(std::uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <>
void turnTiled<std::uint32_t>(const ImageView& src, PixelCanvas& dst, int code)
{
    constexpr std::size_t tile = 64;
    const std::size_t W = src.width(), H = src.height();
    // Bases and strides in locals (see the three-byte turn).
    const std::uint8_t* const from = src.row(0);
    const std::size_t fromStride = src.rowStride();
    std::uint8_t* const to = dst.row(0);
    const std::size_t toStride = dst.stride;
    const auto sourceRow = [from, fromStride](std::size_t r) { return from + r * fromStride; };
    const auto targetRow = [to, toStride](std::size_t r) { return to + r * toStride; };
    for (std::size_t by = 0; by < dst.height; by += tile)
    {
        const std::size_t yEnd = std::min(dst.height, by + tile);
        for (std::size_t bx = 0; bx < dst.width; bx += tile)
        {
            const std::size_t xEnd = std::min(dst.width, bx + tile);
            std::size_t y = by;
            for (; y + 4 <= yEnd; y += 4)
            {
                std::size_t x = bx;
                for (; x + 4 <= xEnd; x += 4)
                {
                    // Output rows y .. y + 3, columns x .. x + 3.
                    __m128i r0, r1, r2, r3;
                    if (code == 1) // dst(x, y) = src(y, H - 1 - x)
                    {
                        r0 = load4(sourceRow(H - 1 - x) + 4 * y);
                        r1 = load4(sourceRow(H - 2 - x) + 4 * y);
                        r2 = load4(sourceRow(H - 3 - x) + 4 * y);
                        r3 = load4(sourceRow(H - 4 - x) + 4 * y);
                        transpose4(r0, r1, r2, r3);
                    }
                    else // dst(x, y) = src(W - 1 - y, x)
                    {
                        const std::size_t column = 4 * (W - 4 - y);
                        r3 = load4(sourceRow(x) + column);
                        r2 = load4(sourceRow(x + 1) + column);
                        r1 = load4(sourceRow(x + 2) + column);
                        r0 = load4(sourceRow(x + 3) + column);
                        // Output row y + j reads the source columns from the
                        // right: the transposed rows in reverse order.
                        transpose4(r3, r2, r1, r0);
                    }
                    store4(targetRow(y) + 4 * x, r0);
                    store4(targetRow(y + 1) + 4 * x, r1);
                    store4(targetRow(y + 2) + 4 * x, r2);
                    store4(targetRow(y + 3) + 4 * x, r3);
                }
                for (std::size_t j = y; j < y + 4; ++j)
                    for (std::size_t i = x; i < xEnd; ++i)
                        store<std::uint32_t>(targetRow(j) + 4 * i,
                                             load<std::uint32_t>(code == 1 ? sourceRow(H - 1 - i) + 4 * j
                                                                           : sourceRow(i) + 4 * (W - 1 - j)));
            }
            for (; y < yEnd; ++y)
                for (std::size_t i = bx; i < xEnd; ++i)
                    store<std::uint32_t>(
                        targetRow(y) + 4 * i,
                        load<std::uint32_t>(code == 1 ? sourceRow(H - 1 - i) + 4 * y : sourceRow(i) + 4 * (W - 1 - y)));
        }
    }
}
#endif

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
                blend<Ch>(out + i * Ch, wx, wy,
                          [p, stride](std::size_t ox, std::size_t oy, std::size_t ch) -> unsigned {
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
            else
            {
                // Not covered by the picture: black (the canvas is not zero-filled).
                std::memset(out + i * Ch, 0, Ch);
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
