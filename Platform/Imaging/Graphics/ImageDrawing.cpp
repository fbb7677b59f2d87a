#include "Platform/Imaging/Graphics/ImageDrawing.h"

#include "Platform/Imaging/Graphics/PixelRows.h"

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
constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;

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

// Source pixels in the working layout, whole rows.
struct WorkImage
{
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 1;
    std::vector<std::uint8_t> pixels;

    const std::uint8_t* row(std::size_t y) const { return pixels.data() + y * width * channels; }
    std::uint8_t* row(std::size_t y) { return pixels.data() + y * width * channels; }
};

WorkImage readWhole(const Bitmap& source, RowLayout layout)
{
    WorkImage image;
    image.width = source.getWidth();
    image.height = source.getHeight();
    image.channels = bytesPerPixel(layout);
    image.pixels.resize(image.width * image.height * image.channels);
    const PixelRowReader reader(source);
    for (std::size_t y = 0; y < image.height; ++y)
        reader.read(y, layout, image.row(y));
    return image;
}

// Stores `count` working pixels at `dst`, `step` bytes apart.
void storeSpan(PixelFormat format, std::uint8_t* dst, std::ptrdiff_t step, const std::uint8_t* src,
               std::size_t count)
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
    const std::ptrdiff_t step =
        static_cast<std::ptrdiff_t>(du_x) * static_cast<std::ptrdiff_t>(pixelBytes) +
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
        std::uint8_t* dst = target.data + static_cast<std::size_t>(y) * target.bytesPerRow +
                            static_cast<std::size_t>(x) * pixelBytes;
        storeSpan(target.format, dst, step, pixels, count);
    }
}

// Weight tables of one direction of a separable resampling.
struct Taps
{
    std::size_t perOutput = 0;
    std::vector<std::size_t> index;  // perOutput source indices per output
    std::vector<std::int32_t> weight; // perOutput weights per output, summing to kWeightOne
};

double catmullRom(double t)
{
    t = std::fabs(t);
    if (t < 1)
        return 1.5 * t * t * t - 2.5 * t * t + 1;
    if (t < 2)
        return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
    return 0;
}

Taps makeTaps(std::size_t sourceCount, std::size_t targetCount, InterpolationQuality quality)
{
    Taps taps;
    const double scale = double(sourceCount) / double(targetCount);
    if (quality == InterpolationQuality::None)
    {
        taps.perOutput = 1;
        for (std::size_t i = 0; i < targetCount; ++i)
        {
            const auto s = static_cast<std::size_t>(std::floor((double(i) + 0.5) * scale));
            taps.index.push_back(std::min(s, sourceCount - 1));
            taps.weight.push_back(kWeightOne);
        }
        return taps;
    }
    const bool cubic = quality == InterpolationQuality::High;
    const double widen = std::max(1.0, scale);
    const double radius = (cubic ? 2.0 : 1.0) * widen;
    taps.perOutput = static_cast<std::size_t>(std::ceil(2 * radius)) + 1;
    std::vector<double> w(taps.perOutput);
    for (std::size_t i = 0; i < targetCount; ++i)
    {
        const double centre = (double(i) + 0.5) * scale - 0.5;
        const auto first = static_cast<long long>(std::floor(centre - radius)) + 1;
        double sum = 0;
        for (std::size_t k = 0; k < taps.perOutput; ++k)
        {
            const double t = (double(first + static_cast<long long>(k)) - centre) / widen;
            w[k] = cubic ? catmullRom(t) : std::max(0.0, 1.0 - std::fabs(t));
            sum += w[k];
        }
        std::int32_t total = 0;
        std::size_t largest = 0;
        for (std::size_t k = 0; k < taps.perOutput; ++k)
        {
            const long long j = std::clamp<long long>(first + static_cast<long long>(k), 0,
                                                      static_cast<long long>(sourceCount) - 1);
            const auto fixed = static_cast<std::int32_t>(std::lround(w[k] / sum * kWeightOne));
            taps.index.push_back(static_cast<std::size_t>(j));
            taps.weight.push_back(fixed);
            total += fixed;
            if (w[k] > w[largest])
                largest = k;
        }
        taps.weight[i * taps.perOutput + largest] += kWeightOne - total;
    }
    return taps;
}

inline std::uint8_t clampToByte(std::int32_t fixed)
{
    const std::int32_t v = (fixed + (kWeightOne >> 1)) >> kWeightBits;
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Resamples `source` to width x height in the working layout.
WorkImage resample(const Bitmap& source, RowLayout layout, std::size_t width, std::size_t height,
                   InterpolationQuality quality)
{
    const std::size_t channels = bytesPerPixel(layout);
    const std::size_t sourceWidth = source.getWidth();
    const std::size_t sourceHeight = source.getHeight();
    const Taps horizontal = makeTaps(sourceWidth, width, quality);
    const Taps vertical = makeTaps(sourceHeight, height, quality);

    // Horizontal pass over every source row.
    WorkImage across;
    across.width = width;
    across.height = sourceHeight;
    across.channels = channels;
    across.pixels.resize(width * sourceHeight * channels);
    const PixelRowReader reader(source);
    std::vector<std::uint8_t> row(sourceWidth * channels);
    for (std::size_t y = 0; y < sourceHeight; ++y)
    {
        reader.read(y, layout, row.data());
        std::uint8_t* out = across.row(y);
        for (std::size_t x = 0; x < width; ++x)
        {
            const std::size_t* index = &horizontal.index[x * horizontal.perOutput];
            const std::int32_t* weight = &horizontal.weight[x * horizontal.perOutput];
            for (std::size_t c = 0; c < channels; ++c)
            {
                std::int32_t sum = 0;
                for (std::size_t k = 0; k < horizontal.perOutput; ++k)
                    sum += weight[k] * row[index[k] * channels + c];
                out[x * channels + c] = clampToByte(sum);
            }
        }
    }

    // Vertical pass.
    WorkImage result;
    result.width = width;
    result.height = height;
    result.channels = channels;
    result.pixels.resize(width * height * channels);
    std::vector<std::int32_t> sums(width * channels);
    for (std::size_t y = 0; y < height; ++y)
    {
        std::fill(sums.begin(), sums.end(), 0);
        for (std::size_t k = 0; k < vertical.perOutput; ++k)
        {
            const std::int32_t weight = vertical.weight[y * vertical.perOutput + k];
            if (weight == 0)
                continue;
            const std::uint8_t* in = across.row(vertical.index[y * vertical.perOutput + k]);
            for (std::size_t i = 0; i < sums.size(); ++i)
                sums[i] += weight * in[i];
        }
        std::uint8_t* out = result.row(y);
        for (std::size_t i = 0; i < sums.size(); ++i)
            out[i] = clampToByte(sums[i]);
    }
    // Premultiplied colour never exceeds its alpha.
    if (layout == RowLayout::RGBAPremult)
        for (std::size_t i = 0; i < result.pixels.size(); i += 4)
            for (std::size_t c = 0; c < 3; ++c)
                result.pixels[i + c] = std::min(result.pixels[i + c], result.pixels[i + 3]);
    return result;
}

// The whole source in the working layout: the bitmap's own rows when they
// are laid out so already, else a converted copy.
struct SourceView
{
    const std::uint8_t* data = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t stride = 0;
    std::size_t channels = 1;
    std::vector<std::uint8_t> storage;

    const std::uint8_t* row(std::size_t y) const { return data + y * stride; }
};

SourceView viewOf(const Bitmap& source, RowLayout layout)
{
    SourceView view;
    view.width = source.getWidth();
    view.height = source.getHeight();
    view.channels = bytesPerPixel(layout);
    const bool same = (layout == RowLayout::Gray8 && source.getFormat() == PixelFormat::Gray8) ||
                      (layout == RowLayout::RGB24 && source.getFormat() == PixelFormat::RGB24);
    if (same)
    {
        view.data = source.getData();
        view.stride = source.getBytesPerRow();
        return view;
    }
    WorkImage copy = readWhole(source, layout);
    view.storage = std::move(copy.pixels);
    view.data = view.storage.data();
    view.stride = view.width * view.channels;
    return view;
}

// Sub-pixel phases of the interpolation tables and their fixed-point weights.
constexpr int kPhaseBits = 8;
constexpr int kPhases = 1 << kPhaseBits;
constexpr int kTapBits = 12;

struct CubicTable
{
    std::int32_t weight[kPhases][4];
};

const CubicTable& cubicTable()
{
    static const CubicTable table = [] {
        CubicTable t{};
        for (int phase = 0; phase < kPhases; ++phase)
        {
            const double f = double(phase) / kPhases;
            std::int32_t sum = 0;
            for (int k = 0; k < 4; ++k)
            {
                t.weight[phase][k] = static_cast<std::int32_t>(std::lround(catmullRom(f - (k - 1)) * (1 << kTapBits)));
                sum += t.weight[phase][k];
            }
            t.weight[phase][1] += (1 << kTapBits) - sum; // weights add up to one exactly
        }
        return t;
    }();
    return table;
}

// Samples the view at (u, v), a point inside it, into `out`.
template <std::size_t Channels>
void sample(const SourceView& view, double u, double v, InterpolationQuality quality, std::uint8_t* out)
{
    const auto w = static_cast<long long>(view.width);
    const auto h = static_cast<long long>(view.height);
    if (quality == InterpolationQuality::None)
    {
        const long long x = std::min(static_cast<long long>(u), w - 1);
        const long long y = std::min(static_cast<long long>(v), h - 1);
        std::memcpy(out, view.row(static_cast<std::size_t>(y)) + x * Channels, Channels);
        return;
    }
    // Pixel centres lie at half coordinates.
    const double fu = (u - 0.5) * kPhases;
    const double fv = (v - 0.5) * kPhases;
    const auto iu = static_cast<long long>(std::floor(fu));
    const auto iv = static_cast<long long>(std::floor(fv));
    const long long x0 = iu >> kPhaseBits, y0 = iv >> kPhaseBits;
    const int px = static_cast<int>(iu & (kPhases - 1)), py = static_cast<int>(iv & (kPhases - 1));

    if (quality != InterpolationQuality::High)
    {
        std::size_t xs[2], ys[2];
        for (int k = 0; k < 2; ++k)
        {
            xs[k] = static_cast<std::size_t>(std::clamp<long long>(x0 + k, 0, w - 1)) * Channels;
            ys[k] = static_cast<std::size_t>(std::clamp<long long>(y0 + k, 0, h - 1));
        }
        const std::uint8_t* top = view.row(ys[0]);
        const std::uint8_t* bottom = view.row(ys[1]);
        for (std::size_t c = 0; c < Channels; ++c)
        {
            const int a = top[xs[0] + c] * (kPhases - px) + top[xs[1] + c] * px;
            const int b = bottom[xs[0] + c] * (kPhases - px) + bottom[xs[1] + c] * px;
            out[c] = static_cast<std::uint8_t>((a * (kPhases - py) + b * py + (1 << (2 * kPhaseBits - 1))) >>
                                               (2 * kPhaseBits));
        }
        return;
    }

    const std::int32_t* wx = cubicTable().weight[px];
    const std::int32_t* wy = cubicTable().weight[py];
    std::size_t xs[4];
    const std::uint8_t* rows[4];
    if (x0 >= 1 && x0 + 2 < w && y0 >= 1 && y0 + 2 < h)
    {
        // Inside: the sixteen neighbours need no clamping.
        const auto first = static_cast<std::size_t>(x0 - 1) * Channels;
        for (int k = 0; k < 4; ++k)
        {
            xs[k] = first + std::size_t(k) * Channels;
            rows[k] = view.row(static_cast<std::size_t>(y0 - 1 + k));
        }
    }
    else
    {
        for (int k = 0; k < 4; ++k)
        {
            xs[k] = static_cast<std::size_t>(std::clamp<long long>(x0 - 1 + k, 0, w - 1)) * Channels;
            rows[k] = view.row(static_cast<std::size_t>(std::clamp<long long>(y0 - 1 + k, 0, h - 1)));
        }
    }
    for (std::size_t c = 0; c < Channels; ++c)
    {
        std::int64_t sum = 0;
        for (int j = 0; j < 4; ++j)
        {
            const std::uint8_t* r = rows[j] + c;
            const std::int32_t line = wx[0] * r[xs[0]] + wx[1] * r[xs[1]] + wx[2] * r[xs[2]] + wx[3] * r[xs[3]];
            sum += std::int64_t(wy[j]) * line;
        }
        const std::int64_t value = (sum + (std::int64_t(1) << (2 * kTapBits - 1))) >> (2 * kTapBits);
        out[c] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
    }
    // Premultiplied colour never exceeds its alpha.
    if (Channels == 4)
        for (std::size_t c = 0; c < 3; ++c)
            out[c] = std::min(out[c], out[3]);
}

template <std::size_t Channels>
void drawGeneralRows(const DrawTarget& target, const SourceView& view, const AffineTransform& inverse,
                     InterpolationQuality quality, std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1)
{
    const double width = double(view.width);
    const double height = double(view.height);
    const std::size_t pixelBytes = targetPixelBytes(target.format);
    std::vector<std::uint8_t> samples((x1 - x0) * Channels);
    for (std::size_t y = y0; y < y1; ++y)
    {
        // Source position of each pixel centre of the row, stepped along x.
        // The covered pixels of a row are one run: the picture is convex.
        const Point start = inverse.apply(Point{double(x0) + 0.5, double(y) + 0.5});
        const auto at = [&](std::size_t x) {
            const double k = double(x - x0);
            return Point{start.x + k * inverse.a, start.y + k * inverse.b};
        };
        const auto inside = [&](const Point& p) { return p.x >= 0 && p.x < width && p.y >= 0 && p.y < height; };
        std::size_t first = x0;
        while (first < x1 && !inside(at(first)))
            ++first;
        std::size_t last = first;
        std::size_t count = 0;
        for (std::size_t x = first; x < x1; ++x)
        {
            const Point p = at(x);
            if (!inside(p))
                break;
            sample<Channels>(view, p.x, p.y, quality, &samples[count * Channels]);
            ++count;
            last = x + 1;
        }
        if (count)
            storeSpan(target.format, target.data + y * target.bytesPerRow + first * pixelBytes,
                      static_cast<std::ptrdiff_t>(pixelBytes), samples.data(), last - first);
    }
}

void drawGeneral(const DrawTarget& target, const Bitmap& source, const AffineTransform& m,
                 InterpolationQuality quality)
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

    const SourceView view = viewOf(source, layout);
    switch (view.channels)
    {
    case 1:
        drawGeneralRows<1>(target, view, inverse, quality, x0, x1, y0, y1);
        break;
    case 3:
        drawGeneralRows<3>(target, view, inverse, quality, x0, x1, y0, y1);
        break;
    default:
        drawGeneralRows<4>(target, view, inverse, quality, x0, x1, y0, y1);
        break;
    }
}
} // namespace

void drawBitmap(const DrawTarget& target, const Bitmap& source, const AffineTransform& m,
                InterpolationQuality quality)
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
            const AffineTransform unscaled = AffineTransform::concat(AffineTransform::makeScale(1 / scaleU, 1 / scaleV), m);
            if (centresAligned(unscaled))
            {
                const WorkImage scaled =
                    resample(source, layout, static_cast<std::size_t>(std::llround(width)),
                             static_cast<std::size_t>(std::llround(height)), quality);
                copyPermuted(target, scaled.width, scaled.height, channels, unscaled,
                             [&](std::size_t v, std::size_t x0, std::size_t, std::uint8_t*) {
                                 return scaled.row(v) + x0 * channels;
                             });
                return;
            }
        }
    }
    drawGeneral(target, source, m, quality);
}
} // namespace platform
