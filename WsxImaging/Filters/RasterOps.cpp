/*
 * Converts any bitmap layout into one of two working layouts, 8-bit grey or four bytes R, G, B,
 * unused, and runs pixel loops on those: quarter turns, resampling, rotation by any angle, lookup
 * tables, grey conversion and thresholding. Each operation reads a ConstView from viewOf, which
 * throws unless toWorkingLayout has been applied first. It writes into a Canvas whose finish()
 * hands the packed pixel buffer to a new Bitmap. Resampling builds fixed-point Taps per axis and
 * runs two passes; rotation steps a 32.32 fixed-point source position along each output row.
 */
#include "WsxImaging/Filters/RasterOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace wsximaging
{
namespace raster
{
using platform::Bitmap;
using platform::BitmapRef;
using platform::PixelBuffer;
using platform::PixelFormat;

namespace
{
// Pixel memory of a new working bitmap, rows without padding.
struct Canvas
{
    // Throws on a zero side, and where width times 4 times height would overflow size_t; the limit
    // assumes 4 bytes a pixel even for a grey canvas.
    Canvas(std::size_t w, std::size_t h, int ch) : width(w), height(h), channels(ch)
    {
        if (w == 0 || h == 0)
            throw std::invalid_argument("A bitmap needs a width and a height of at least 1");
        if (w > std::numeric_limits<std::size_t>::max() / 4 / h)
            throw std::overflow_error("Bitmap too large");
        // Rows are packed with no padding, so dst.stride is exactly one row of pixels and a single
        // memcpy of it copies a whole row.
        stride = w * std::size_t(ch);
        pixels = std::make_shared<PixelBuffer>(stride * h);
    }
    std::uint8_t* row(std::size_t y) { return pixels->data() + y * stride; }
    // The pixel buffer is moved into the bitmap, so the Canvas must not be written after this
    // call; any channel count other than 1 is labelled RGBX32.
    BitmapRef finish()
    {
        return Bitmap::create(width, height, channels == 1 ? PixelFormat::Gray8 : PixelFormat::RGBX32, stride,
                              std::move(pixels));
    }

    std::size_t width, height, stride = 0;
    int channels;
    std::shared_ptr<PixelBuffer> pixels;
};

// Blends a straight-alpha channel over white with rounding: colour 0 at alpha 128 gives (0 +
// 255*127 + 127) / 255 = 127.
inline std::uint8_t overWhite(unsigned colour, unsigned alpha)
{
    return std::uint8_t((colour * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// memcpy reads and writes a whole pixel at any byte address, so Pixel needs no alignment within
// the row.
template <typename Pixel>
inline Pixel load(const std::uint8_t* p)
{
    Pixel v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename Pixel>
inline void store(std::uint8_t* p, Pixel v)
{
    std::memcpy(p, &v, sizeof v);
}

// Quarter turns in square tiles, so that the column-wise side of the copy
// stays in cache.
template <typename Pixel>
void turnTiled(const ConstView& src, Canvas& dst, int code)
{
    // The output is walked in 64 x 64 blocks because a quarter turn reads the source down a
    // column; e.g. clockwise, dst(0, 0) comes from source row H-1, column 0, so the source's
    // bottom-left corner lands top-left.
    constexpr std::size_t tile = 64;
    const std::size_t W = src.width, H = src.height;
    const std::size_t px = sizeof(Pixel);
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
                        store<Pixel>(out + x * px, load<Pixel>(src.row(H - 1 - x) + y * px));
                else // counter-clockwise: dst(x, y) = src(W - 1 - y, x)
                    for (std::size_t x = bx; x < xEnd; ++x)
                        store<Pixel>(out + x * px, load<Pixel>(src.row(x) + (W - 1 - y) * px));
            }
        }
    }
}

// Output row y is source row height-1-y read from its end, so pixel (x, y) moves to (W-1-x,
// H-1-y).
template <typename Pixel>
void turnHalf(const ConstView& src, Canvas& dst)
{
    const std::size_t W = src.width;
    for (std::size_t y = 0; y < dst.height; ++y)
    {
        const std::uint8_t* in = src.row(src.height - 1 - y);
        std::uint8_t* out = dst.row(y);
        for (std::size_t x = 0; x < W; ++x)
            store<Pixel>(out + x * sizeof(Pixel), load<Pixel>(in + (W - 1 - x) * sizeof(Pixel)));
    }
}

// Resampling weights of one axis in 1/16384: for each output index the first
// source index and its weights.
constexpr int kWeightBits = 14;
// For output i, weights[offset[i]] up to weights[offset[i+1]] apply to the consecutive source
// indices first[i], first[i]+1 and so on.
struct Taps
{
    std::vector<std::size_t> first;
    std::vector<std::size_t> offset; // into weights, one more entry than outputs
    std::vector<std::int32_t> weights;
};

// Maps n source samples onto m outputs. Shrinking 5 to 2 (scale 2.5), output 0 covers [0, 2.5):
// weights 0.4, 0.4, 0.2, quantised to 6554, 6554, 3277. That sums to 16385, so the first 6554 gets
// the -1. Equal sizes take the growing branch and give weight 1 on the same index, which is an
// identity copy.
Taps makeTaps(std::size_t n, std::size_t m)
{
    Taps taps;
    taps.first.resize(m);
    taps.offset.resize(m + 1);
    const double scale = double(n) / double(m);
    std::vector<double> w;
    for (std::size_t i = 0; i < m; ++i)
    {
        w.clear();
        std::size_t first;
        if (m < n)
        {
            // Shrinking: each output averages the source area it covers.
            const double a = double(i) * scale, b = double(i + 1) * scale;
            first = std::size_t(a);
            // ceil(b) - 1 stops on the last source pixel the span touches, even when b is a whole
            // number; the min keeps float error from reaching past n - 1.
            const std::size_t last = std::min(n - 1, std::size_t(std::ceil(b)) - 1);
            for (std::size_t j = first; j <= last; ++j)
                w.push_back((std::min(b, double(j + 1)) - std::max(a, double(j))) / scale);
        }
        else
        {
            // Growing: linear interpolation between the two nearest centres.
            const double c = std::clamp((double(i) + 0.5) * scale - 0.5, 0.0, double(n - 1));
            // Growing 2 to 4, output 1 has its centre at c = 0.25, weights 0.75 and 0.25; output 3
            // clamps to c = 1 and keeps a single weight, because no index 2 exists.
            first = std::min(std::size_t(c), n - 1);
            const double f = c - double(first);
            w.push_back(1.0 - f);
            if (first + 1 < n)
                w.push_back(f);
        }
        taps.first[i] = first;
        taps.offset[i] = taps.weights.size();
        std::int32_t sum = 0;
        std::size_t largest = taps.weights.size();
        for (double v : w)
        {
            // The weight is taken as the largest when it is the first one or strictly greater, so
            // among equal weights the correction always goes to the earliest.
            const auto q = std::int32_t(std::lround(v * (1 << kWeightBits)));
            if (taps.weights.size() == largest || q > taps.weights[largest])
                largest = taps.weights.size();
            taps.weights.push_back(q);
            sum += q;
        }
        // Rounding must not change the overall brightness.
        taps.weights[largest] += (1 << kWeightBits) - sum;
    }
    taps.offset[m] = taps.weights.size();
    return taps;
}

inline std::uint8_t clampByte(std::int32_t v)
{
    return std::uint8_t(std::clamp(v, 0, 255));
}
} // namespace

// Gray8 and RGBX32 bitmaps come back unchanged. Gray1 becomes one channel and every other format
// four. Formats not handled in the switch give opaque black pixels.
BitmapRef toWorkingLayout(const BitmapRef& bitmap)
{
    if (!bitmap)
        throw std::invalid_argument("No bitmap");
    const Bitmap& b = *bitmap;
    const PixelFormat format = b.getFormat();
    if (format == PixelFormat::Gray8 || format == PixelFormat::RGBX32)
        return bitmap;

    const std::size_t W = b.getWidth(), H = b.getHeight();
    Canvas out(W, H, format == PixelFormat::Gray1 ? 1 : 4);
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
                // Bits are read most significant first, and a set bit is white. continue skips the
                // four-byte store below, which this one-channel row must not get.
                o[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                continue;
            case PixelFormat::Indexed1:
            case PixelFormat::Indexed8:
            {
                // Indexed1 also reads its bits from the most significant end, giving index 0 or 1.
                const std::size_t index =
                    format == PixelFormat::Indexed1 ? ((in[x >> 3] >> (7 - (x & 7))) & 1) : in[x];
                // An index beyond the palette reads as its first entry.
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
            // The source stores blue first, hence the swapped offsets. Alpha 0 with colour 0
            // becomes 255; the min caps any colour byte that exceeds its alpha.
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

// Borrows the bitmap's pixel pointer, so the bitmap must outlive the view. stride comes from
// getBytesPerRow, so padded rows are read correctly.
ConstView viewOf(const Bitmap& bitmap)
{
    ConstView view;
    if (bitmap.getFormat() == PixelFormat::Gray8)
        view.channels = 1;
    else if (bitmap.getFormat() == PixelFormat::RGBX32)
        view.channels = 4;
    else
        throw std::invalid_argument("Bitmap not in a working layout");
    view.data = bitmap.getData();
    view.width = bitmap.getWidth();
    view.height = bitmap.getHeight();
    view.stride = bitmap.getBytesPerRow();
    return view;
}

// Codes 1 and 3 swap width and height. Code 2 keeps them, and any other code gets a row-by-row
// copy.
BitmapRef quarterTurn(const ConstView& src, int code)
{
    const bool odd = code == 1 || code == 3;
    Canvas dst(odd ? src.height : src.width, odd ? src.width : src.height, src.channels);
    if (odd)
    {
        if (src.channels == 1)
            turnTiled<std::uint8_t>(src, dst, code);
        else
            turnTiled<std::uint32_t>(src, dst, code);
    }
    else if (code == 2)
    {
        if (src.channels == 1)
            turnHalf<std::uint8_t>(src, dst);
        else
            turnHalf<std::uint32_t>(src, dst);
    }
    else
    {
        for (std::size_t y = 0; y < src.height; ++y)
            std::memcpy(dst.row(y), src.row(y), dst.stride);
    }
    return dst.finish();
}

// Fixed point throughout, with weights in 1/16384. A flat source of 200 gives 200*16384 after the
// vertical pass; shifting right by 6 with rounding leaves 51200, which is 200 with 8 bits of
// fraction and fits 16 bits up to 255*256. The horizontal pass multiplies by 16384 again, stays
// under 2^31, and shifts right by 22 (14 + 8) back to 200.
BitmapRef resize(const ConstView& src, std::size_t width, std::size_t height)
{
    Canvas dst(width, height, src.channels);
    const int ch = src.channels;
    const std::size_t rowValues = src.width * std::size_t(ch);
    const Taps vertical = makeTaps(src.height, height);
    const Taps horizontal = makeTaps(src.width, width);

    // Rows first (contiguous, so the compiler vectorises the sums), into
    // 16-bit values with 8 bits of fraction; then along each row.
    std::vector<std::int32_t> acc(rowValues);
    std::vector<std::uint16_t> mid(rowValues);
    for (std::size_t y = 0; y < height; ++y)
    {
        std::fill(acc.begin(), acc.end(), 0);
        const std::size_t first = vertical.first[y];
        for (std::size_t k = vertical.offset[y]; k < vertical.offset[y + 1]; ++k)
        {
            const std::int32_t w = vertical.weights[k];
            const std::uint8_t* in = src.row(first + (k - vertical.offset[y]));
            std::int32_t* a = acc.data();
            for (std::size_t i = 0; i < rowValues; ++i)
                a[i] += w * in[i];
        }
        for (std::size_t i = 0; i < rowValues; ++i)
            mid[i] = std::uint16_t(std::clamp((acc[i] + (1 << 5)) >> 6, 0, 0xFFFF));

        std::uint8_t* out = dst.row(y);
        // The unused fourth byte is resampled like the colour channels; its 255 stays 255 because
        // each set of weights sums to 16384.
        for (std::size_t x = 0; x < width; ++x)
        {
            const std::uint16_t* in = mid.data() + horizontal.first[x] * std::size_t(ch);
            const std::int32_t* w = horizontal.weights.data() + horizontal.offset[x];
            const std::size_t n = horizontal.offset[x + 1] - horizontal.offset[x];
            if (ch == 1)
            {
                std::int32_t s = 0;
                for (std::size_t k = 0; k < n; ++k)
                    s += w[k] * in[k];
                out[x] = clampByte((s + (1 << 21)) >> 22);
            }
            else
            {
                std::int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (std::size_t k = 0; k < n; ++k)
                {
                    s0 += w[k] * in[4 * k];
                    s1 += w[k] * in[4 * k + 1];
                    s2 += w[k] * in[4 * k + 2];
                    s3 += w[k] * in[4 * k + 3];
                }
                std::uint8_t* o = out + 4 * x;
                o[0] = clampByte((s0 + (1 << 21)) >> 22);
                o[1] = clampByte((s1 + (1 << 21)) >> 22);
                o[2] = clampByte((s2 + (1 << 21)) >> 22);
                o[3] = clampByte((s3 + (1 << 21)) >> 22);
            }
        }
    }
    return dst.finish();
}

namespace
{
// One bilinear sample with 8-bit weights; `pixel` reads a source pixel's
// channel c or 0 outside the source.
template <int Ch, typename Read>
inline void blend(std::uint8_t* out, unsigned wx, unsigned wy, Read pixel)
{
    // Weights run from 0 to 256. Between pixel values 0 and 255 at wx = wy = 128, top and bottom
    // are each 32640, and (2*32640*128 + 32768) >> 16 gives 128.
    for (int c = 0; c < Ch; ++c)
    {
        const unsigned top = pixel(0, 0, c) * (256 - wx) + pixel(1, 0, c) * wx;
        const unsigned bottom = pixel(0, 1, c) * (256 - wx) + pixel(1, 1, c) * wx;
        out[c] = std::uint8_t((top * (256 - wy) + bottom * wy + 32768) >> 16);
    }
}

template <int Ch>
void rotateRows(const ConstView& src, Canvas& dst, double radians)
{
    // The start of each row is worked out in double, then stepped by (cos, sin) per column in
    // 32.32 fixed point, so no trigonometry runs inside the inner loop.
    const double c = std::cos(radians), s = std::sin(radians);
    const double one = 4294967296.0; // 32 bits of fraction
    const auto W = std::int64_t(src.width), H = std::int64_t(src.height);
    const auto dfx = std::int64_t(std::llround(c * one)), dfy = std::int64_t(std::llround(s * one));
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
            // Shifting right by 32 gives the whole part of the position, rounded down for negative
            // positions too; the next 8 bits of fraction become the blend weights.
            const std::int64_t ix = fx >> 32, iy = fy >> 32;
            const unsigned wx = unsigned(fx >> 24) & 0xFF, wy = unsigned(fy >> 24) & 0xFF;
            // Casting to unsigned turns a negative index into a huge one, so a single comparison
            // checks 0 <= ix < W-1 and the right and lower neighbours exist; a source one pixel
            // wide or high never passes and always takes the edge branch.
            if (std::uint64_t(ix) < std::uint64_t(W - 1) && std::uint64_t(iy) < std::uint64_t(H - 1))
            {
                const std::uint8_t* p = src.row(std::size_t(iy)) + std::size_t(ix) * Ch;
                const std::size_t stride = src.stride;
                blend<Ch>(out + i * Ch, wx, wy,
                          [p, stride](int ox, int oy, int ch) -> unsigned { return p[oy * stride + ox * Ch + ch]; });
            }
            else if (ix >= -1 && ix < W && iy >= -1 && iy < H)
            {
                // Along the edge: neighbours outside the source count as 0.
                blend<Ch>(out + i * Ch, wx, wy, [&](int ox, int oy, int ch) -> unsigned {
                    const std::int64_t x = ix + ox, y = iy + oy;
                    if (x < 0 || y < 0 || x >= W || y >= H)
                        return 0;
                    return src.row(std::size_t(y))[std::size_t(x) * Ch + ch];
                });
            }
        }
    }
}
} // namespace

// A non-finite angle is refused because llround of a non-finite value has no defined result. The
// caller chooses the canvas size, so corners may be cut off.
BitmapRef rotate(const ConstView& src, double radians, std::size_t width, std::size_t height)
{
    if (!std::isfinite(radians))
        throw std::invalid_argument("The rotation angle is not a number");
    Canvas dst(width, height, src.channels);
    if (src.channels == 1)
        rotateRows<1>(src, dst, radians);
    else
        rotateRows<4>(src, dst, radians);
    return dst.finish();
}

// Only the three colour bytes go through the table; the fourth byte is copied as it is.
BitmapRef applyLookupTable(const ConstView& src, const std::array<std::uint8_t, 256>& table)
{
    Canvas dst(src.width, src.height, src.channels);
    for (std::size_t y = 0; y < src.height; ++y)
    {
        const std::uint8_t* in = src.row(y);
        std::uint8_t* out = dst.row(y);
        if (src.channels == 1)
        {
            for (std::size_t x = 0; x < src.width; ++x)
                out[x] = table[in[x]];
        }
        else
        {
            for (std::size_t x = 0; x < src.width; ++x)
            {
                out[4 * x] = table[in[4 * x]];
                out[4 * x + 1] = table[in[4 * x + 1]];
                out[4 * x + 2] = table[in[4 * x + 2]];
                out[4 * x + 3] = in[4 * x + 3];
            }
        }
    }
    return dst.finish();
}

// The weights sum to 256, so white stays (256*255 + 128) >> 8 = 255, and +128 rounds to nearest.
BitmapRef toGray(const ConstView& src)
{
    Canvas dst(src.width, src.height, 1);
    for (std::size_t y = 0; y < src.height; ++y)
    {
        const std::uint8_t* in = src.row(y);
        std::uint8_t* out = dst.row(y);
        if (src.channels == 1)
            std::memcpy(out, in, src.width);
        else
            for (std::size_t x = 0; x < src.width; ++x)
                out[x] = std::uint8_t((77u * in[4 * x] + 150u * in[4 * x + 1] + 29u * in[4 * x + 2] + 128u) >> 8);
    }
    return dst.finish();
}
// A colour view is first reduced by toGray. gray holds that bitmap while view points into it. A
// level of 0 or less makes everything 255, and one above 255 makes everything 0.
BitmapRef threshold(const ConstView& src, int level)
{
    const BitmapRef gray = src.channels == 1 ? nullptr : toGray(src);
    const ConstView view = gray ? viewOf(*gray) : src;
    Canvas dst(view.width, view.height, 1);
    for (std::size_t y = 0; y < view.height; ++y)
    {
        const std::uint8_t* in = view.row(y);
        std::uint8_t* out = dst.row(y);
        for (std::size_t x = 0; x < view.width; ++x)
            out[x] = in[x] >= level ? 255 : 0;
    }
    return dst.finish();
}
} // namespace raster
} // namespace wsximaging
