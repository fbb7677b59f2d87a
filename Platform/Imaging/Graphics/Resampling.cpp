#include "Platform/Imaging/Graphics/Resampling.h"

#include "Platform/Imaging/Graphics/PixelCanvas.h"
#include "Platform/Imaging/Graphics/PixelRows.h"
#include "Platform/Imaging/Graphics/ResamplingSums.h"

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
// ---- weights of one axis ----------------------------------------------------

constexpr int kWeightBits = 14;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;

// For each output index the first source index and its weights (consecutive
// source pixels), adding up to kWeightOne.
struct Taps
{
    std::vector<std::size_t> first;
    std::vector<std::size_t> offset; // into weights, one more entry than outputs
    std::vector<std::int32_t> weights;
    std::vector<std::int32_t> pairs; // the weights of each output paired, from offset / 2 + output on
    std::size_t widest = 0;          // the most weights of one output

    std::size_t count(std::size_t i) const { return offset[i + 1] - offset[i]; }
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

double tent(double t)
{
    return std::max(0.0, 1.0 - std::fabs(t));
}

constexpr double kLanczosLobes = 3;

// sinc(t) x sinc(t / 3) inside three lobes: close to the ideal low-pass,
// so detail finer than the target's pixels fades instead of folding back
// as moire.
double lanczos(double t)
{
    t = std::fabs(t);
    if (t < 1e-9)
        return 1;
    if (t >= kLanczosLobes)
        return 0;
    const double x = M_PI * t;
    return kLanczosLobes * std::sin(x) * std::sin(x / kLanczosLobes) / (x * x);
}

// Appends the weights `w` (adding up to 1) of consecutive source pixels
// from `first`, in fixed point; rounding must not change the overall
// brightness, so the largest weight takes the difference.
void appendOutput(Taps& taps, std::size_t first, const std::vector<double>& w)
{
    taps.first.push_back(first);
    taps.offset.push_back(taps.weights.size());
    const std::size_t start = taps.weights.size();
    std::int32_t total = 0;
    std::size_t largest = start;
    for (double v : w)
    {
        const auto fixed = static_cast<std::int32_t>(std::lround(v * kWeightOne));
        if (taps.weights.size() == largest || fixed > taps.weights[largest])
            largest = taps.weights.size();
        taps.weights.push_back(fixed);
        total += fixed;
    }
    taps.weights[largest] += kWeightOne - total;
    taps.widest = std::max(taps.widest, w.size());
}

// A kernel of `support` (the radius at which it ends, in pixels of the
// larger side), widened by the reduction. Taps beyond an edge repeat the
// edge pixel: their weights join the edge's.
void makeFilterTaps(Taps& taps, std::size_t n, std::size_t m, double (*shape)(double), double support)
{
    const double scale = double(n) / double(m);
    const double widen = std::max(1.0, scale);
    const double radius = support * widen;
    const std::size_t perOutput = static_cast<std::size_t>(std::ceil(2 * radius)) + 1;
    std::vector<double> raw(perOutput);
    std::vector<std::int32_t> fixed(perOutput);
    for (std::size_t i = 0; i < m; ++i)
    {
        const double centre = (double(i) + 0.5) * scale - 0.5;
        const auto start = static_cast<long long>(std::floor(centre - radius)) + 1;
        double sum = 0;
        for (std::size_t k = 0; k < perOutput; ++k)
        {
            const double t = (double(start + static_cast<long long>(k)) - centre) / widen;
            raw[k] = shape(t);
            sum += raw[k];
        }
        // Fixed-point weights of the unclamped taps, then folded onto the
        // pixels they read.
        std::int32_t total = 0;
        std::size_t largest = 0;
        for (std::size_t k = 0; k < perOutput; ++k)
        {
            fixed[k] = static_cast<std::int32_t>(std::lround(raw[k] / sum * kWeightOne));
            total += fixed[k];
            if (raw[k] > raw[largest])
                largest = k;
        }
        fixed[largest] += kWeightOne - total;

        const auto last = static_cast<long long>(n) - 1;
        std::size_t lo = 0, hi = perOutput; // taps with a weight
        while (lo < hi && fixed[lo] == 0)
            ++lo;
        while (hi > lo && fixed[hi - 1] == 0)
            --hi;
        const long long from = std::clamp<long long>(start + static_cast<long long>(lo), 0, last);
        const long long to = std::clamp<long long>(start + static_cast<long long>(hi) - 1, 0, last);
        taps.first.push_back(static_cast<std::size_t>(from));
        taps.offset.push_back(taps.weights.size());
        taps.weights.resize(taps.weights.size() + static_cast<std::size_t>(to - from + 1), 0);
        std::int32_t* folded = &taps.weights[taps.offset.back()];
        for (std::size_t k = lo; k < hi; ++k)
            folded[std::clamp<long long>(start + static_cast<long long>(k), 0, last) - from] += fixed[k];
        taps.widest = std::max(taps.widest, static_cast<std::size_t>(to - from + 1));
    }
}

// Enlarging: linear interpolation between the two nearest centres.
void makeInterpolationTaps(Taps& taps, std::size_t n, std::size_t m)
{
    const double scale = double(n) / double(m);
    std::vector<double> w;
    for (std::size_t i = 0; i < m; ++i)
    {
        w.clear();
        const double c = std::clamp((double(i) + 0.5) * scale - 0.5, 0.0, double(n - 1));
        const std::size_t first = std::min(std::size_t(c), n - 1);
        const double f = c - double(first);
        w.push_back(1.0 - f);
        if (first + 1 < n)
            w.push_back(f);
        appendOutput(taps, first, w);
    }
}

Taps makeTaps(std::size_t n, std::size_t m, ResamplingKernel kernel)
{
    Taps taps;
    taps.first.reserve(m);
    taps.offset.reserve(m + 1);
    const double scale = double(n) / double(m);
    switch (kernel)
    {
    case ResamplingKernel::Nearest:
        for (std::size_t i = 0; i < m; ++i)
        {
            const auto s = static_cast<std::size_t>(std::floor((double(i) + 0.5) * scale));
            appendOutput(taps, std::min(s, n - 1), {1.0});
        }
        break;
    case ResamplingKernel::Linear:
        makeFilterTaps(taps, n, m, tent, 1.0);
        break;
    case ResamplingKernel::CatmullRom:
        makeFilterTaps(taps, n, m, catmullRom, 2.0);
        break;
    case ResamplingKernel::Lanczos:
        if (m < n)
            makeFilterTaps(taps, n, m, lanczos, kLanczosLobes);
        else
            makeInterpolationTaps(taps, n, m);
        break;
    case ResamplingKernel::AreaAverage:
        if (m >= n)
        {
            makeInterpolationTaps(taps, n, m);
            break;
        }
        // Each output averages the source area it covers.
        std::vector<double> w;
        for (std::size_t i = 0; i < m; ++i)
        {
            w.clear();
            const double a = double(i) * scale, b = double(i + 1) * scale;
            const std::size_t first = std::size_t(a);
            const std::size_t last = std::min(n - 1, std::size_t(std::ceil(b)) - 1);
            for (std::size_t j = first; j <= last; ++j)
                w.push_back((std::min(b, double(j + 1)) - std::max(a, double(j))) / scale);
            appendOutput(taps, first, w);
        }
        break;
    }
    taps.offset.push_back(taps.weights.size());
    // An output of n weights has (n + 1) / 2 pairs, which start at most
    // offset / 2 + output: each output adds at most one pair beyond half its
    // weights.
    taps.pairs.resize(taps.weights.size() / 2 + m + 1);
    for (std::size_t i = 0; i < m; ++i)
        resampling::pairWeights(taps.weights.data() + taps.offset[i], taps.count(i),
                                taps.pairs.data() + taps.offset[i] / 2 + i);
    return taps;
}

// ---- source rows --------------------------------------------------------------

// Rows of the source in the working layout: straight from a view, or
// converted from a bitmap into a ring of the last rows the weights reached.
class SourceRows
{
public:
    explicit SourceRows(const ImageView& view) : m_View(&view) {}
    SourceRows(const Bitmap& bitmap, RowLayout layout, std::size_t window)
        : m_Reader(new PixelRowReader(bitmap)), m_Layout(layout), m_RowBytes(bitmap.getWidth() * bytesPerPixel(layout)),
          m_Ring(window * m_RowBytes), m_Held(window, std::numeric_limits<std::size_t>::max())
    {
    }

    const std::uint8_t* row(std::size_t y)
    {
        if (m_View)
            return m_View->row(y);
        const std::size_t slot = y % m_Held.size();
        std::uint8_t* memory = m_Ring.data() + slot * m_RowBytes;
        if (m_Held[slot] != y)
        {
            m_Reader->read(y, m_Layout, memory);
            m_Held[slot] = y;
        }
        return memory;
    }

private:
    const ImageView* m_View = nullptr;
    std::unique_ptr<PixelRowReader> m_Reader;
    RowLayout m_Layout = RowLayout::Gray8;
    std::size_t m_RowBytes = 0;
    std::vector<std::uint8_t> m_Ring;
    std::vector<std::size_t> m_Held; // the row each slot holds
};

inline std::uint8_t clampByte(std::int32_t v)
{
    return std::uint8_t(std::clamp(v, 0, 255));
}

inline std::uint8_t fromFixed(std::int32_t sum)
{
    return clampByte((sum + (1 << 21)) >> 22);
}

// Along one row of 16-bit values with 8 bits of fraction. One sum per
// channel in a register: the loops are the hot spot of every resize.
template <std::size_t Ch>
void resampleRow(const std::uint16_t* mid, const Taps& horizontal, std::size_t width, std::uint8_t* out);

template <>
void resampleRow<1>(const std::uint16_t* mid, const Taps& horizontal, std::size_t width, std::uint8_t* out)
{
    for (std::size_t x = 0; x < width; ++x)
        out[x] = fromFixed(resampling::sumTaps1(mid + horizontal.first[x],
                                                horizontal.weights.data() + horizontal.offset[x], horizontal.count(x)));
}

template <>
void resampleRow<3>(const std::uint16_t* mid, const Taps& horizontal, std::size_t width, std::uint8_t* out)
{
    for (std::size_t x = 0; x < width; ++x)
    {
        const std::uint16_t* in = mid + horizontal.first[x] * 3;
        const std::int32_t* w = horizontal.weights.data() + horizontal.offset[x];
        const std::size_t n = horizontal.count(x);
        std::int32_t s0 = 0, s1 = 0, s2 = 0;
        for (std::size_t k = 0; k < n; ++k)
        {
            s0 += w[k] * in[3 * k];
            s1 += w[k] * in[3 * k + 1];
            s2 += w[k] * in[3 * k + 2];
        }
        std::uint8_t* o = out + 3 * x;
        o[0] = fromFixed(s0), o[1] = fromFixed(s1), o[2] = fromFixed(s2);
    }
}

template <>
void resampleRow<4>(const std::uint16_t* mid, const Taps& horizontal, std::size_t width, std::uint8_t* out)
{
    for (std::size_t x = 0; x < width; ++x)
        resampling::outputOfTaps4(mid + horizontal.first[x] * 4, horizontal.weights.data() + horizontal.offset[x],
                                  horizontal.pairs.data() + horizontal.offset[x] / 2 + x, horizontal.count(x),
                                  kWeightOne, out + 4 * x);
}

void resampleRows(SourceRows& rows, std::size_t sourceWidth, RowLayout layout, std::uint8_t* target,
                  std::size_t targetRowStride, std::size_t width, std::size_t height, const Taps& vertical,
                  const Taps& horizontal)
{
    const std::size_t channels = bytesPerPixel(layout);
    const std::size_t rowValues = sourceWidth * channels;
    // One pixel more past the end: the sums along a row read taps in pairs.
    std::vector<std::uint16_t> mid(rowValues + channels);
    std::vector<const std::uint8_t*> rowsOfOutput;
    std::vector<std::int32_t> weightsOfOutput;
    for (std::size_t y = 0; y < height; ++y)
    {
        // The rows with a weight; the ring of converted rows holds them all.
        const std::size_t first = vertical.first[y];
        rowsOfOutput.clear();
        weightsOfOutput.clear();
        for (std::size_t k = vertical.offset[y]; k < vertical.offset[y + 1]; ++k)
            if (vertical.weights[k] != 0)
            {
                rowsOfOutput.push_back(rows.row(first + (k - vertical.offset[y])));
                weightsOfOutput.push_back(vertical.weights[k]);
            }
        resampling::columnSums(mid.data(), rowsOfOutput.data(), weightsOfOutput.data(), rowsOfOutput.size(), rowValues);

        std::uint8_t* out = target + y * targetRowStride;
        switch (channels)
        {
        case 1:
            resampleRow<1>(mid.data(), horizontal, width, out);
            break;
        case 3:
            resampleRow<3>(mid.data(), horizontal, width, out);
            break;
        default:
            resampleRow<4>(mid.data(), horizontal, width, out);
            break;
        }
        // Premultiplied colour never exceeds its alpha.
        if (layout == RowLayout::RGBAPremult)
            for (std::size_t i = 0; i < 4 * width; i += 4)
                for (std::size_t c = 0; c < 3; ++c)
                    out[i + c] = std::min(out[i + c], out[i + 3]);
    }
}

void checkTargetSize(std::size_t width, std::size_t height)
{
    if (width == 0 || height == 0)
        throw std::invalid_argument("A resampled picture needs a width and a height of at least 1");
}

} // namespace

void resample(const ImageView& source, std::uint8_t* target, std::size_t targetRowStride, std::size_t width,
              std::size_t height, ResamplingKernel kernel)
{
    requireAdjacentPixels(source);
    checkTargetSize(width, height);
    const Taps vertical = makeTaps(source.height(), height, kernel);
    const Taps horizontal = makeTaps(source.width(), width, kernel);
    SourceRows rows(source);
    resampleRows(rows, source.width(), source.format(), target, targetRowStride, width, height, vertical, horizontal);
}

void resample(const Bitmap& source, RowLayout layout, std::uint8_t* target, std::size_t targetRowStride,
              std::size_t width, std::size_t height, ResamplingKernel kernel)
{
    checkTargetSize(width, height);
    const bool same = (layout == RowLayout::Gray8 && source.getFormat() == PixelFormat::Gray8) ||
                      (layout == RowLayout::RGB24 && source.getFormat() == PixelFormat::RGB24) ||
                      (layout == RowLayout::RGBX32 && source.getFormat() == PixelFormat::RGBX32) ||
                      (layout == RowLayout::RGBA32 && source.getFormat() == PixelFormat::RGBA32);
    if (same)
    {
        resample(viewOf(source), target, targetRowStride, width, height, kernel);
        return;
    }
    const Taps vertical = makeTaps(source.getHeight(), height, kernel);
    const Taps horizontal = makeTaps(source.getWidth(), width, kernel);
    SourceRows rows(source, layout, vertical.widest);
    resampleRows(rows, source.getWidth(), layout, target, targetRowStride, width, height, vertical, horizontal);
}

BitmapRef resize(const ImageView& source, std::size_t width, std::size_t height, ResamplingKernel kernel)
{
    PixelCanvas canvas(width, height, source.format());
    resample(source, canvas.pixels->data(), canvas.stride, width, height, kernel);
    return canvas.finish();
}

// ---- point samples ------------------------------------------------------------

namespace
{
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
void sample(const ImageView& view, double u, double v, ResamplingKernel kernel, std::uint8_t* out)
{
    const auto w = static_cast<long long>(view.width());
    const auto h = static_cast<long long>(view.height());
    if (kernel == ResamplingKernel::Nearest)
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

    if (kernel != ResamplingKernel::CatmullRom)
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
}

template <std::size_t Channels>
void sampleRun(const ImageView& view, Point origin, Point step, std::size_t begin, std::size_t end,
               ResamplingKernel kernel, std::uint8_t* out)
{
    for (std::size_t i = begin; i < end; ++i, out += Channels)
    {
        const double k = double(i);
        sample<Channels>(view, origin.x + k * step.x, origin.y + k * step.y, kernel, out);
    }
}
} // namespace

void sampleLine(const ImageView& source, Point origin, Point step, std::size_t begin, std::size_t end,
                ResamplingKernel kernel, std::uint8_t* out)
{
    requireAdjacentPixels(source);
    switch (bytesPerPixel(source.format()))
    {
    case 1:
        sampleRun<1>(source, origin, step, begin, end, kernel, out);
        break;
    case 3:
        sampleRun<3>(source, origin, step, begin, end, kernel, out);
        break;
    default:
        sampleRun<4>(source, origin, step, begin, end, kernel, out);
        break;
    }
    // Premultiplied colour never exceeds its alpha.
    if (source.format() == RowLayout::RGBAPremult && kernel == ResamplingKernel::CatmullRom)
        for (std::size_t i = 0; i < 4 * (end - begin); i += 4)
            for (std::size_t c = 0; c < 3; ++c)
                out[i + c] = std::min(out[i + c], out[i + 3]);
}
} // namespace platform
