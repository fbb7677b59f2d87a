#include "Platform/Imaging/Graphics/ImageDrawing.h"

#include "Platform/Imaging/Graphics/PixelRows.h"
#include "Platform/Imaging/Graphics/Resampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace platform
{
namespace
{
constexpr double kEpsilon = 1e-6;

bool near(double value, double target)
{
    return std::fabs(value - target) < kEpsilon;
}

bool isIntegral(double value)
{
    return near(value, std::round(value));
}

// The working layout of the drawing for a target: grey, opaque RGB, or
// premultiplied RGBA for targets with alpha.
RowLayout workingLayout(PixelFormat target)
{
    switch (target)
    {
    case PixelFormat::Gray8:
        return RowLayout::Gray8;
    case PixelFormat::BGRA32Premultiplied:
        return RowLayout::RGBAPremult;
    default:
        return RowLayout::RGB24;
    }
}

ResamplingKernel kernelOf(InterpolationQuality quality)
{
    switch (quality)
    {
    case InterpolationQuality::None:
        return ResamplingKernel::Nearest;
    case InterpolationQuality::High:
        return ResamplingKernel::CatmullRom;
    default:
        return ResamplingKernel::Linear;
    }
}

// Stores `count` working pixels at `dst`, `step` bytes apart.
void storeSpan(PixelFormat format, std::uint8_t* dst, std::ptrdiff_t step, const std::uint8_t* src, std::size_t count)
{
    switch (format)
    {
    case PixelFormat::Gray8:
        if (step == 1)
        {
            std::memcpy(dst, src, count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i, dst += step)
            *dst = src[i];
        return;
    case PixelFormat::BGRA32Premultiplied:
        for (std::size_t i = 0; i < count; ++i, dst += step, src += 4)
        {
            const unsigned rest = 255u - src[3];
            if (rest == 0)
            {
                dst[0] = src[2], dst[1] = src[1], dst[2] = src[0], dst[3] = 255;
            }
            else
            {
                dst[0] = static_cast<std::uint8_t>(src[2] + multiplyAlpha(dst[0], rest));
                dst[1] = static_cast<std::uint8_t>(src[1] + multiplyAlpha(dst[1], rest));
                dst[2] = static_cast<std::uint8_t>(src[0] + multiplyAlpha(dst[2], rest));
                dst[3] = static_cast<std::uint8_t>(src[3] + multiplyAlpha(dst[3], rest));
            }
        }
        return;
    default: // RGBX32 from opaque RGB
        for (std::size_t i = 0; i < count; ++i, dst += step, src += 3)
            dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
        return;
    }
}

std::size_t targetPixelBytes(PixelFormat format)
{
    return format == PixelFormat::Gray8 ? 1 : 4;
}

// A map whose linear part is a signed permutation (entries 0 and +-1).
bool isPermutation(const AffineTransform& m)
{
    const bool straight = near(m.b, 0) && near(m.c, 0) && near(std::fabs(m.a), 1) && near(std::fabs(m.d), 1);
    const bool turned = near(m.a, 0) && near(m.d, 0) && near(std::fabs(m.b), 1) && near(std::fabs(m.c), 1);
    return straight || turned;
}

// Pixel centres land on pixel centres.
bool centresAligned(const AffineTransform& m)
{
    const Point p = m.apply(Point{0.5, 0.5});
    return isIntegral(p.x - 0.5) && isIntegral(p.y - 0.5);
}

// Copies pixels through a permutation map. `rowOf(v, x0, count, out)` gives
// pixels x0 .. x0 + count - 1 of source row v in the working layout.
template <typename RowSource>
void copyPermuted(const DrawTarget& target, std::size_t width, std::size_t height, std::size_t channels,
                  const AffineTransform& m, RowSource rowOf)
{
    // Note the convention of AffineTransform: X = a u + c v + tx, Y = b u + d v + ty.
    const long long du_x = std::llround(m.a);
    const long long du_y = std::llround(m.b);
    const long long dv_x = std::llround(m.c);
    const long long dv_y = std::llround(m.d);
    const Point origin = m.apply(Point{0.5, 0.5});
    const long long x00 = std::llround(origin.x - 0.5);
    const long long y00 = std::llround(origin.y - 0.5);
    const auto cx0 = static_cast<long long>(target.clipX0), cx1 = static_cast<long long>(target.clipX1);
    const auto cy0 = static_cast<long long>(target.clipY0), cy1 = static_cast<long long>(target.clipY1);
    const std::size_t pixelBytes = targetPixelBytes(target.format);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(du_x) * static_cast<std::ptrdiff_t>(pixelBytes) +
                                static_cast<std::ptrdiff_t>(du_y) * static_cast<std::ptrdiff_t>(target.bytesPerRow);
    std::vector<std::uint8_t> buffer(width * channels);

    for (std::size_t v = 0; v < height; ++v)
    {
        const long long xs = x00 + dv_x * static_cast<long long>(v);
        const long long ys = y00 + dv_y * static_cast<long long>(v);
        // Range of u whose target lies inside the clip: along u only one of
        // x and y changes.
        long long u0 = 0, u1 = static_cast<long long>(width);
        const auto narrow = [&](long long start, long long delta, long long lo, long long hi) {
            if (delta == 0)
            {
                if (start < lo || start >= hi)
                    u1 = u0;
                return;
            }
            // start + delta * u in [lo, hi)
            long long a = delta > 0 ? lo - start : start - (hi - 1);
            long long b = delta > 0 ? hi - 1 - start : start - lo;
            u0 = std::max(u0, a);
            u1 = std::min(u1, b + 1);
        };
        narrow(xs, du_x, cx0, cx1);
        narrow(ys, du_y, cy0, cy1);
        if (u1 <= u0)
            continue;
        const auto first = static_cast<std::size_t>(u0);
        const auto count = static_cast<std::size_t>(u1 - u0);
        const std::uint8_t* pixels = rowOf(v, first, count, buffer.data());
        const long long x = xs + du_x * u0;
        const long long y = ys + du_y * u0;
        std::uint8_t* dst =
            target.data + static_cast<std::size_t>(y) * target.bytesPerRow + static_cast<std::size_t>(x) * pixelBytes;
        storeSpan(target.format, dst, step, pixels, count);
    }
}

// The whole source in the working layout: a view on the bitmap's own rows
// when they are laid out so already, else on a converted copy in `storage`.
ImageView workingView(const Bitmap& source, RowLayout layout, std::vector<std::uint8_t>& storage)
{
    const bool same = (layout == RowLayout::Gray8 && source.getFormat() == PixelFormat::Gray8) ||
                      (layout == RowLayout::RGB24 && source.getFormat() == PixelFormat::RGB24);
    if (same)
        return viewOf(source);
    const std::size_t rowBytes = source.getWidth() * bytesPerPixel(layout);
    storage.resize(rowBytes * source.getHeight());
    const PixelRowReader reader(source);
    for (std::size_t y = 0; y < source.getHeight(); ++y)
        reader.read(y, layout, storage.data() + y * rowBytes);
    return ImageView(storage.data(), source.getWidth(), source.getHeight(), layout, rowBytes);
}

void drawGeneralRows(const DrawTarget& target, const ImageView& view, const AffineTransform& inverse,
                     ResamplingKernel kernel, std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1)
{
    const double width = double(view.width());
    const double height = double(view.height());
    const std::size_t pixelBytes = targetPixelBytes(target.format);
    const Point step{inverse.a, inverse.b};
    std::vector<std::uint8_t> samples((x1 - x0) * bytesPerPixel(view.format()));
    for (std::size_t y = y0; y < y1; ++y)
    {
        // Source position of each pixel centre of the row, stepped along x.
        // The covered pixels of a row are one run: the picture is convex.
        const Point start = inverse.apply(Point{double(x0) + 0.5, double(y) + 0.5});
        const auto inside = [&](std::size_t x) {
            const double k = double(x - x0);
            const Point p{start.x + k * step.x, start.y + k * step.y};
            return p.x >= 0 && p.x < width && p.y >= 0 && p.y < height;
        };
        std::size_t first = x0;
        while (first < x1 && !inside(first))
            ++first;
        std::size_t last = first;
        while (last < x1 && inside(last))
            ++last;
        if (last == first)
            continue;
        sampleLine(view, start, step, first - x0, last - x0, kernel, samples.data());
        storeSpan(target.format, target.data + y * target.bytesPerRow + first * pixelBytes,
                  static_cast<std::ptrdiff_t>(pixelBytes), samples.data(), last - first);
    }
}

void drawGeneral(const DrawTarget& target, const Bitmap& source, const AffineTransform& m, InterpolationQuality quality)
{
    const AffineTransform inverse = m.inverted();
    const RowLayout layout = workingLayout(target.format);
    const Rect bounds = m.apply(Rect(0, 0, double(source.getWidth()), double(source.getHeight())));
    const auto clampIndex = [](double value, std::size_t lo, std::size_t hi) {
        if (!(value > double(lo)))
            return lo;
        if (value >= double(hi))
            return hi;
        return static_cast<std::size_t>(value);
    };
    const std::size_t x0 = clampIndex(std::floor(bounds.origin.x), target.clipX0, target.clipX1);
    const std::size_t x1 = clampIndex(std::ceil(bounds.origin.x + bounds.size.width), target.clipX0, target.clipX1);
    const std::size_t y0 = clampIndex(std::floor(bounds.origin.y), target.clipY0, target.clipY1);
    const std::size_t y1 = clampIndex(std::ceil(bounds.origin.y + bounds.size.height), target.clipY0, target.clipY1);
    if (x0 >= x1 || y0 >= y1)
        return;

    std::vector<std::uint8_t> storage;
    const ImageView view = workingView(source, layout, storage);
    drawGeneralRows(target, view, inverse, kernelOf(quality), x0, x1, y0, y1);
}
} // namespace

void drawBitmap(const DrawTarget& target, const Bitmap& source, const AffineTransform& m, InterpolationQuality quality)
{
    if (target.clipX0 >= target.clipX1 || target.clipY0 >= target.clipY1)
        return;
    const double det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12 || !std::isfinite(m.tx) || !std::isfinite(m.ty))
        return;
    const RowLayout layout = workingLayout(target.format);
    const std::size_t channels = bytesPerPixel(layout);

    if (isPermutation(m) && centresAligned(m))
    {
        const PixelRowReader reader(source);
        copyPermuted(target, source.getWidth(), source.getHeight(), channels, m,
                     [&](std::size_t v, std::size_t x0, std::size_t count, std::uint8_t* out) {
                         reader.read(v, x0, count, layout, out);
                         return static_cast<const std::uint8_t*>(out);
                     });
        return;
    }

    // Scaling along the axes, maybe followed by a flip or a quarter turn.
    const bool straight = near(m.b, 0) && near(m.c, 0);
    const bool turned = near(m.a, 0) && near(m.d, 0);
    if (straight || turned)
    {
        const double scaleU = straight ? std::fabs(m.a) : std::fabs(m.b);
        const double scaleV = straight ? std::fabs(m.d) : std::fabs(m.c);
        const double width = scaleU * double(source.getWidth());
        const double height = scaleV * double(source.getHeight());
        const double targetArea = double(target.width) * double(target.height);
        if (isIntegral(width) && isIntegral(height) && width >= 1 && height >= 1 &&
            width * height <= 4 * targetArea + 1e6)
        {
            const AffineTransform unscaled =
                AffineTransform::concat(AffineTransform::makeScale(1 / scaleU, 1 / scaleV), m);
            if (centresAligned(unscaled))
            {
                const auto scaledWidth = static_cast<std::size_t>(std::llround(width));
                const auto scaledHeight = static_cast<std::size_t>(std::llround(height));
                const std::size_t rowBytes = scaledWidth * channels;
                std::vector<std::uint8_t> scaled(rowBytes * scaledHeight);
                resample(source, layout, scaled.data(), rowBytes, scaledWidth, scaledHeight, kernelOf(quality));
                copyPermuted(target, scaledWidth, scaledHeight, channels, unscaled,
                             [&](std::size_t v, std::size_t x0, std::size_t, std::uint8_t*) {
                                 return static_cast<const std::uint8_t*>(scaled.data() + v * rowBytes + x0 * channels);
                             });
                return;
            }
        }
    }
    drawGeneral(target, source, m, quality);
}
} // namespace platform
