/*
 *  AdaptiveThreshold.cpp
 *
 *  Binarisation of RawImage.
 *
 *      binarize()                        global threshold, automatic from the
 *                                        histogram when out of range
 *      adaptiveThreshold()               local mean minus an offset
 *      adaptiveFillWhite()               white holes enclosed by black
 *      adaptiveThresholdScaledKernel()   window in per cent of the longer side
 *      adaptiveThresholdAuto()
 *      flattenLighting()                 shade lifted to the paper's level
 *                                        before the threshold
 *
 *  The adaptive threshold keeps running column sums over the window's rows
 *  and a prefix sum along each row, so every window sum costs the same
 *  whatever the window size.  The image is mirrored at its edges without
 *  repeating the edge row or column; a window larger than the image is
 *  mirrored again and again.  The per-pixel loops run in fixed blocks on
 *  pointers that do not overlap, which the compiler vectorises at its
 *  default optimisation; the prefix sums use the baseline SSE2
 *  instructions where the processor has them.
 */
#include "Imvora/RawImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imvora
{
namespace
{
// Index `i` of a line of `n` values mirrored at both ends without repeating
// the end values (…, 2, 1, 0, 1, 2, …, n-2, n-1, n-2, …), for any i.
int reflect(long long i, int n)
{
    if (n == 1)
        return 0;
    const long long period = 2LL * (n - 1);
    long long m = i % period;
    if (m < 0)
        m += period;
    return static_cast<int>(m < n ? m : period - m);
}

// Weighted count over the eight neighbours of column x between rows `above`,
// `here` and `below`: edge neighbours weigh 2, corners 1.
template <typename Test>
int neighbourWeight(const std::uint8_t* above, const std::uint8_t* here, const std::uint8_t* below, int x,
                    Test weightOf)
{
    return weightOf(above[x - 1]) + 2 * weightOf(above[x]) + weightOf(above[x + 1]) + 2 * weightOf(here[x - 1]) +
           2 * weightOf(here[x + 1]) + weightOf(below[x - 1]) + 2 * weightOf(below[x]) + weightOf(below[x + 1]);
}

// The loops below work in blocks of a fixed count on pointers that do not
// overlap, so that the compiler turns each block into a few vector
// instructions at its default optimisation.
constexpr std::size_t kBlock = 32;

// sums[i] += added[i] - removed[i]: the window moved one row down.
void moveWindowDown(std::uint32_t* __restrict sums, const std::uint8_t* __restrict added,
                    const std::uint8_t* __restrict removed, std::size_t n)
{
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t j = 0; j < kBlock; ++j)
            sums[i + j] += static_cast<std::uint32_t>(added[i + j]) - removed[i + j];
    for (; i < n; ++i)
        sums[i] += static_cast<std::uint32_t>(added[i]) - removed[i];
}

// out[i] = carry + in[0] + ... + in[i] for i < n; the last sum (carry for
// n <= 0). Four sums at a time with the baseline vector instructions: the
// chain of additions from one sum to the next is what bounds a row.
std::uint32_t prefixSums(const std::uint32_t* in, std::uint32_t* out, int n, std::uint32_t carry)
{
    int i = 0;
#if defined(__SSE2__)
    __m128i total = _mm_set1_epi32(static_cast<int>(carry));
    for (; i + 4 <= n; i += 4)
    {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi32(x, total);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
        total = _mm_shuffle_epi32(x, 0xFF);
    }
    carry = static_cast<std::uint32_t>(_mm_cvtsi128_si32(total));
#endif
    for (; i < n; ++i)
        out[i] = carry += in[i];
    return carry;
}

// The terms of note 1 of adaptiveThreshold in 32 bits.
struct Terms
{
    std::int32_t area, halfArea, offsetTerm, band;
    static Terms of(long long s2, int offset)
    {
        return {static_cast<std::int32_t>(s2), static_cast<std::int32_t>(s2 / 2),
                static_cast<std::int32_t>(offset * s2), static_cast<std::int32_t>(15 * s2)};
    }
};

// With Small, the window's area fits in 16 bits (a side up to 255), and
// p x area is a widening 16-bit product, which the baseline vector
// instructions have (a 32-bit product they lack).
template <bool Mark, bool Small>
inline std::uint8_t thresholdOne(std::uint32_t windowSum, std::uint8_t pixel, const Terms& k)
{
    const std::int32_t p = pixel;
    const std::int32_t v = static_cast<std::int32_t>(windowSum) - k.offsetTerm;
    const std::int32_t product =
        Small ? static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(pixel)) *
                                          static_cast<std::uint32_t>(static_cast<std::uint16_t>(k.area)))
              : p * k.area;
    const std::int32_t t = product - k.halfArea;
    std::uint8_t r = t < v ? 0 : (Mark && t < v + k.band ? 254 : 255);
    if (Mark)
        r = p <= 31 ? 0 : (p >= 225 ? 255 : r);
    return r;
}

// One row of results from the window sums ahead[x] - behind[x].
template <bool Mark, bool Small>
void thresholdRow(const std::uint32_t* __restrict ahead, const std::uint32_t* __restrict behind,
                  const std::uint8_t* __restrict source, std::uint8_t* __restrict target, std::size_t n, const Terms k)
{
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t j = 0; j < kBlock; ++j)
            target[i + j] = thresholdOne<Mark, Small>(ahead[i + j] - behind[i + j], source[i + j], k);
    for (; i < n; ++i)
        target[i] = thresholdOne<Mark, Small>(ahead[i] - behind[i], source[i], k);
}

// 1 where here[x] is white and its black neighbours (0) weigh at least
// `threshold` (edge neighbours 2, corners 1), in bytes throughout so that
// the compiler vectorises it.
inline std::uint8_t black(std::uint8_t v)
{
    return static_cast<std::uint8_t>(v == 0);
}
inline std::uint8_t fills(const std::uint8_t* __restrict above, const std::uint8_t* __restrict here,
                          const std::uint8_t* __restrict below, std::size_t x, std::uint8_t threshold)
{
    const auto corners = static_cast<std::uint8_t>(black(above[x - 1]) + black(above[x + 1]) + black(below[x - 1]) +
                                                   black(below[x + 1]));
    const auto edges =
        static_cast<std::uint8_t>(black(above[x]) + black(here[x - 1]) + black(here[x + 1]) + black(below[x]));
    const auto weight = static_cast<std::uint8_t>(corners + 2 * edges);
    return static_cast<std::uint8_t>((here[x] == 255) & (weight >= threshold));
}

// mark[x] = fills(x) for 1 <= x < n - 1.
void markFilled(const std::uint8_t* __restrict above, const std::uint8_t* __restrict here,
                const std::uint8_t* __restrict below, std::uint8_t* __restrict mark, std::size_t n,
                std::uint8_t threshold)
{
    std::size_t i = 1;
    for (; i + kBlock <= n - 1; i += kBlock)
    {
        // Written out here: the restrict qualifiers do not reach into a call.
        const std::uint8_t* a = above + i;
        const std::uint8_t* h = here + i;
        const std::uint8_t* b = below + i;
        std::uint8_t* m = mark + i;
        for (std::size_t j = 0; j < kBlock; ++j)
        {
            const auto corners =
                static_cast<std::uint8_t>(black(a[j - 1]) + black(a[j + 1]) + black(b[j - 1]) + black(b[j + 1]));
            const auto edges = static_cast<std::uint8_t>(black(a[j]) + black(h[j - 1]) + black(h[j + 1]) + black(b[j]));
            m[j] = static_cast<std::uint8_t>((h[j] == 255) &
                                             (static_cast<std::uint8_t>(corners + 2 * edges) >= threshold));
        }
    }
    for (; i < n - 1; ++i)
        mark[i] = fills(above, here, below, i, threshold);
}

// here[x] = 254 where marked, for 1 <= x < n - 1; whether any was.
bool applyMarks(std::uint8_t* __restrict here, const std::uint8_t* __restrict mark, std::size_t n)
{
    std::uint8_t any = 0;
    std::size_t i = 1;
    for (; i + kBlock <= n - 1; i += kBlock)
        for (std::size_t j = 0; j < kBlock; ++j)
        {
            any |= mark[i + j];
            here[i + j] = mark[i + j] ? 254 : here[i + j];
        }
    for (; i < n - 1; ++i)
    {
        any |= mark[i];
        here[i] = mark[i] ? 254 : here[i];
    }
    return any != 0;
}

// Everything that is not white becomes black.
void keepOnlyWhite(std::uint8_t* __restrict p, std::size_t n)
{
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t j = 0; j < kBlock; ++j)
            p[i + j] = p[i + j] == 255 ? 255 : 0;
    for (; i < n; ++i)
        p[i] = p[i] == 255 ? 255 : 0;
}

// One row of the adaptive threshold from the column sums (see
// adaptiveThreshold, note 1). Sums of a window and the products of note 1
// are taken in 32 bits where they fit (every window of a page at 300 dpi),
// so the compiler can work on many pixels at once, else in 64 bits.
struct ThresholdRow
{
    ThresholdRow(int side, int offsetC, bool mark) : s(side), offset(offsetC), markUncertain(mark) {}

    int s;
    int offset;
    bool markUncertain;
    bool narrow = false;
    std::vector<std::uint64_t> prefix;
    std::vector<std::uint32_t> prefix32;
    long long s2 = 0;

    void prepare(int extended, long long windowArea)
    {
        s2 = windowArea;
        const long long magnitude = std::abs(static_cast<long long>(offset));
        narrow = static_cast<long long>(extended) * s * 255 < (1LL << 32) && s2 < ((1LL << 31) - 1) / (270 + magnitude);
        if (narrow)
            prefix32.assign(static_cast<std::size_t>(extended) + 1, 0);
        else
            prefix.assign(static_cast<std::size_t>(extended) + 1, 0);
    }

    void run(const std::uint32_t* columnSums, const int* columnOf, const std::uint8_t* source, std::uint8_t* target,
             int width)
    {
        const int extended = width + s - 1;
        if (narrow)
        {
            // The middle of the extended row is the row itself; only the
            // mirrored ends need the column table.
            std::uint32_t running = 0;
            std::uint32_t* out = prefix32.data() + 1;
            const int h = s / 2;
            const int middleEnd = std::min(extended, h + width);
            int j = 0;
            for (; j < std::min(h, extended); ++j)
                out[j] = running += columnSums[columnOf[j]];
            running = prefixSums(columnSums + (j - h), out + j, middleEnd - j, running);
            j = std::max(j, middleEnd);
            for (; j < extended; ++j)
                out[j] = running += columnSums[columnOf[j]];
            const Terms terms = Terms::of(s2, offset);
            const std::uint32_t* ahead = prefix32.data() + s;
            const std::uint32_t* behind = prefix32.data();
            const auto n = static_cast<std::size_t>(width);
            const bool small = s2 <= 0xFFFF;
            if (markUncertain && small)
                thresholdRow<true, true>(ahead, behind, source, target, n, terms);
            else if (markUncertain)
                thresholdRow<true, false>(ahead, behind, source, target, n, terms);
            else if (small)
                thresholdRow<false, true>(ahead, behind, source, target, n, terms);
            else
                thresholdRow<false, false>(ahead, behind, source, target, n, terms);
            return;
        }
        std::uint64_t running = 0;
        for (int j = 0; j < extended; ++j)
        {
            running += columnSums[columnOf[j]];
            prefix[j + 1] = running;
        }
        const long long halfS2 = s2 / 2;
        const long long offsetTerm = static_cast<long long>(offset) * s2;
        const long long uncertainBand = 15 * s2;
        for (int x = 0; x < width; ++x)
        {
            const long long p = source[x];
            if (markUncertain && p <= 31)
            {
                target[x] = 0;
                continue;
            }
            if (markUncertain && p >= 225)
            {
                target[x] = 255;
                continue;
            }
            const long long windowSum = static_cast<long long>(prefix[x + s] - prefix[x]);
            const long long v = windowSum - offsetTerm;
            const long long t = p * s2 - halfS2;
            if (t < v)
                target[x] = 0;
            else if (markUncertain && t < v + uncertainBand)
                target[x] = 254;
            else
                target[x] = 255;
        }
    }
};

// ---- lighting --------------------------------------------------------------

// Tiles of the lighting grid per longer side of the page.
constexpr int kTilesPerSide = 48;
// The share of a tile's pixels (per cent) whose lowest level is taken as its
// paper: ink covers less than that in any tile of text.
constexpr int kBrightShare = 10;
// The lighting is uneven when the dimmest tenth of the lit tiles lies this
// far (per cent) below the paper: a scan's paper, its stains and yellowing
// stay within about 22 per cent; shade (a photograph's fall-off, a binding's
// shadow) goes beyond.
constexpr int kUnevenSpread = 30;
// Tiles darker than this share of the paper (per cent) are no paper (a desk,
// a scanner's surround, the deep shadow at a sheet's edge): they are not
// counted in the spread and are raised no more than a tile at this level, so
// that their grain does not become a scatter of specks.
constexpr int kPaperFloor = 50;
// The page's black is the level its darkest this many per mille of pixels
// reach.
constexpr int kBlackShare = 20;
// The paper the shade is lifted to: the level this share (per mille) of the
// tiles stays below, the brightest paper short of a glare spot.
constexpr int kBrightPaperShare = 960;
// No pixel is stretched more than this many times, whatever the levels of
// a page of nearly no light.
constexpr long long kMostGain = 4;
// Tiles at or below this share (per cent) of the floor are not lifted at all;
// between it and the floor the lift grows to the floor's.
constexpr int kSurroundLevel = 75;

// The paper's brightness over a coarse grid of square tiles, in row order.
struct LightingGrid
{
    int tile = 0, columns = 0, rows = 0;
    std::vector<int> level;
    std::vector<long long> histogram = std::vector<long long>(256, 0); // of the page's counted pixels

    int at(int column, int row) const
    {
        column = std::clamp(column, 0, columns - 1);
        row = std::clamp(row, 0, rows - 1);
        return level[static_cast<std::size_t>(row) * columns + column];
    }
};

// Each tile's level: the lowest grey level of its brightest kBrightShare per
// cent of pixels (every other row counted).
LightingGrid paperLevels(const RawImage& image, int tile)
{
    LightingGrid grid;
    grid.tile = tile;
    grid.columns = (image.width() + tile - 1) / tile;
    grid.rows = (image.height() + tile - 1) / tile;
    grid.level.assign(static_cast<std::size_t>(grid.columns) * grid.rows, 0);
    std::vector<std::uint32_t> histograms(static_cast<std::size_t>(grid.columns) * 256);
    for (int row = 0; row < grid.rows; ++row)
    {
        std::fill(histograms.begin(), histograms.end(), 0);
        const int top = row * tile, bottom = std::min(image.height(), top + tile);
        long long counted = 0;
        for (int y = top; y < bottom; y += 2, ++counted)
        {
            const std::uint8_t* pixels = image.row_ucx(y);
            for (int column = 0; column < grid.columns; ++column)
            {
                std::uint32_t* histogram = histograms.data() + static_cast<std::size_t>(column) * 256;
                const int end = std::min(image.width(), (column + 1) * tile);
                for (int x = column * tile; x < end; ++x)
                    ++histogram[pixels[x]];
            }
        }
        for (int column = 0; column < grid.columns; ++column)
        {
            const int width = std::min(image.width(), (column + 1) * tile) - column * tile;
            const long long wanted = std::max<long long>(1, width * counted * kBrightShare / 100);
            const std::uint32_t* histogram = histograms.data() + static_cast<std::size_t>(column) * 256;
            long long seen = 0;
            int level = 255;
            while (level > 0 && (seen += histogram[level]) < wanted)
                --level;
            grid.level[static_cast<std::size_t>(row) * grid.columns + column] = level;
            for (int v = 0; v < 256; ++v)
                grid.histogram[static_cast<std::size_t>(v)] += histogram[v];
        }
    }
    return grid;
}

// Each tile and its eight neighbours combined by `combine` (taking the
// running value and a neighbour's level), finished by `finish` (the value and
// the count of tiles).
template <typename Combine, typename Finish>
void overNeighbours(LightingGrid& grid, Combine combine, Finish finish)
{
    const std::vector<int> source = grid.level;
    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
        {
            int value = 0, count = 0;
            for (int r = std::max(0, row - 1); r <= std::min(grid.rows - 1, row + 1); ++r)
                for (int c = std::max(0, column - 1); c <= std::min(grid.columns - 1, column + 1); ++c, ++count)
                    value = combine(value, source[static_cast<std::size_t>(r) * grid.columns + c]);
            grid.level[static_cast<std::size_t>(row) * grid.columns + column] = finish(value, count);
        }
}

// black + (pixels[i] - black) x factor[i] / 2^16, rounded, within 0..255.
void scaleRow(std::uint8_t* __restrict pixels, const std::int32_t* __restrict factor, std::size_t n, std::int32_t black)
{
    for (std::size_t i = 0; i < n; ++i)
    {
        const std::int32_t scaled = black + (((pixels[i] - black) * factor[i] + (1 << 15)) >> 16);
        pixels[i] = static_cast<std::uint8_t>(std::clamp<std::int32_t>(scaled, 0, 255));
    }
}
} // namespace

void RawImage::globalThreshold(int threshold)
{
    toGray();
    std::uint8_t* p = m_Pixels.data();
    for (int i = 0; i < m_PixelCount; ++i)
        p[i] = p[i] >= threshold ? 255 : 0;
    m_IsBinary = true;
}

/*!
 *  binarize()
 *
 *      threshold   0..255; any other value (a negative one too) asks for an
 *                  automatic threshold
 *
 *  Notes:
 *      (1) Only when the processing constraints hold and the image is not
 *          binary already.
 *      (2) The automatic threshold is q + 2, q the smallest grey level whose
 *          cumulative count reaches a fifth of the pixels (1 when a fifth
 *          is 0; 257 when no level reaches it).
 */
void RawImage::binarize(int threshold)
{
    if (!checkProcessingConstraints() || m_IsBinary)
        return;
    grayscale();
    if (threshold < 0 || threshold > 255)
    {
        const long long b = static_cast<long long>(0.2 * m_PixelCount);
        if (b == 0)
        {
            threshold = 1;
        }
        else
        {
            long long histogram[256] = {};
            const std::uint8_t* p = m_Pixels.data();
            for (int i = 0; i < m_PixelCount; ++i)
                ++histogram[p[i]];
            long long sum = 0;
            threshold = 257;
            for (int q = 0; q < 256; ++q)
            {
                sum += histogram[q];
                if (sum >= b)
                {
                    threshold = q + 2;
                    break;
                }
            }
        }
    }
    globalThreshold(threshold);
}

/*!
 *  adaptiveThreshold()
 *
 *      offset          C: how far below its window's mean a pixel must lie
 *                      to turn black
 *      window          side s of the square window (made odd); below 2 it is
 *                      (max(width, height) / 100) made odd, at least 3
 *      markUncertain   decide pixels close to the limit by their neighbours,
 *                      and take p <= 31 as black and p >= 225 as white outright
 *
 *  Notes:
 *      (1) With S the window sum, v = S - C s^2 and t = p s^2 - floor(s^2/2):
 *          t < v is black; otherwise, with markUncertain, t < v + 15 s^2 is
 *          undecided (254); everything else is white.
 *      (2) Undecided pixels inside the image take the weighted count of their
 *          neighbours (edge 2, corner 1; an undecided neighbour counts its
 *          weight, a black one twice its weight): 10 or more is black.  Those
 *          of the first and last row and column stay 254.
 *      (3) Sums and products are 32-bit where every value fits (the
 *          library's windows on pages up to A4 at 600 dpi), else 64-bit, so
 *          no window size overflows.
 *      (4) An image below the processing constraints gets the global
 *          threshold 128: left grey, it would come out black wherever it is
 *          not pure white once packed.
 *      (5) The result is written over the image: a ring of the last
 *          h + 2 original rows (h = s / 2) feeds the moving window, so no
 *          second image is taken.
 */
void RawImage::adaptiveThreshold(int offset, int window, bool markUncertain)
{
    if (m_IsBinary)
        return;
    if (!checkProcessingConstraints())
    {
        globalThreshold(128);
        return;
    }
    grayscale();

    const int width = m_Width;
    const int height = m_Height;
    // A window beyond twice the image only repeats the mirrored image; cap it
    // so that the working rows stay small.
    const long long longer = std::max(width, height);
    long long side = window < 2 ? std::max<long long>(3, (longer / 100) | 1) : (static_cast<long long>(window) | 1);
    side = std::min(side, 2 * longer + 1);
    const int s = static_cast<int>(side);
    const int h = s / 2;
    const long long s2 = static_cast<long long>(s) * s;

    // Mirrored column of each extended column -h .. width + h - 1.
    const int extended = width + s - 1;
    std::vector<int> columnOf(static_cast<std::size_t>(extended));
    for (int j = 0; j < extended; ++j)
        columnOf[j] = reflect(static_cast<long long>(j) - h, width);

    // Column sums over rows y - h .. y + h of the mirrored image.
    std::vector<std::uint32_t> columnSums(static_cast<std::size_t>(width), 0);
    for (long long r = -h; r <= h; ++r)
    {
        const std::uint8_t* row = row_ucx(reflect(r, height));
        for (int x = 0; x < width; ++x)
            columnSums[x] += row[x];
    }

    // The result is written over the image row by row. The column sums still
    // need the original of rows already written (at most h + 1 rows back, or
    // any row when the window is as tall as the image): a ring keeps them.
    const int ringRows = std::min(height, h + 2);
    std::vector<std::uint8_t> ring(static_cast<std::size_t>(ringRows) * width);
    const auto original = [&](int r, int y) -> const std::uint8_t* {
        return r < y ? ring.data() + static_cast<std::size_t>(r % ringRows) * width : row_ucx(r);
    };

    ThresholdRow threshold(s, offset, markUncertain);
    threshold.prepare(extended, s2);
    for (int y = 0; y < height; ++y)
    {
        if (y > 0)
        {
            const std::uint8_t* added = original(reflect(static_cast<long long>(y) + h, height), y);
            const std::uint8_t* removed = original(reflect(static_cast<long long>(y) - h - 1, height), y);
            moveWindowDown(columnSums.data(), added, removed, static_cast<std::size_t>(width));
        }
        std::uint8_t* kept = ring.data() + static_cast<std::size_t>(y % ringRows) * width;
        std::memcpy(kept, row_ucx(y), static_cast<std::size_t>(width));
        threshold.run(columnSums.data(), columnOf.data(), kept, row_ucx(y), width);
    }

    if (markUncertain && width > 2 && height > 2)
    {
        // Decide from the result as it was before any undecided pixel was
        // resolved: a row that holds undecided pixels is kept as it was (two
        // copies take turns, so the one of the row above stays); a row
        // without any is its own original.
        std::vector<std::uint8_t> copies[2] = {std::vector<std::uint8_t>(static_cast<std::size_t>(width)),
                                               std::vector<std::uint8_t>(static_cast<std::size_t>(width))};
        int nextCopy = 0;
        const std::uint8_t* above = row_ucx(0);
        const auto weightOf = [](std::uint8_t v) { return v == 254 ? 1 : (v == 0 ? 2 : 0); };
        for (int y = 1; y < height - 1; ++y)
        {
            std::uint8_t* row = row_ucx(y);
            if (!std::memchr(row + 1, 254, static_cast<std::size_t>(width) - 2))
            {
                above = row;
                continue;
            }
            std::uint8_t* here = copies[nextCopy].data();
            nextCopy ^= 1;
            std::memcpy(here, row, static_cast<std::size_t>(width));
            const std::uint8_t* below = row_ucx(y + 1);
            for (int x = 1; x < width - 1; ++x)
            {
                const void* next = std::memchr(here + x, 254, static_cast<std::size_t>(width - 1 - x));
                if (!next)
                    break;
                x = static_cast<int>(static_cast<const std::uint8_t*>(next) - here);
                row[x] = neighbourWeight(above, here, below, x, weightOf) >= 10 ? 0 : 255;
            }
            above = here;
        }
    }

    m_IsBinary = true;
}

/*!
 *  adaptiveFillWhite()
 *
 *      threshold   weight of black neighbours (edge 2, corner 1) at which a
 *                  white pixel is filled
 *
 *  Notes:
 *      (1) Looks at pixels of exactly 0 (black) and 255 (white) only; the
 *          first and last row and column are never filled.
 *      (2) When any pixel was filled, every pixel that is not 255 becomes 0
 *          (undecided 254s left by the threshold too); otherwise nothing
 *          changes.  A filled pixel does not count as black for its
 *          neighbours, so the result does not depend on the order.
 */
void RawImage::adaptiveFillWhite(int threshold)
{
    if (m_Channels != 1 || m_Width < 3 || m_Height < 3)
        return;
    const int width = m_Width;
    // Marks of a row first, written afterwards: a marked pixel (254) weighs
    // nothing, as a white one, so the next rows see the same weights.
    std::vector<std::uint8_t> marks(static_cast<std::size_t>(width), 0);
    // The weights reach 12 at most: a threshold above never fills, one below
    // 1 always does.
    const auto byteThreshold = static_cast<std::uint8_t>(std::clamp(threshold, 0, 13));
    bool filled = false;
    for (int y = 1; y < m_Height - 1; ++y)
    {
        const std::uint8_t* above = row_ucx(y - 1);
        std::uint8_t* here = row_ucx(y);
        const std::uint8_t* below = row_ucx(y + 1);
        markFilled(above, here, below, marks.data(), static_cast<std::size_t>(width), byteThreshold);
        filled = applyMarks(here, marks.data(), static_cast<std::size_t>(width)) || filled;
    }
    if (!filled)
        return;
    keepOnlyWhite(m_Pixels.data(), static_cast<std::size_t>(m_PixelCount));
}

void RawImage::adaptiveThresholdScaledKernel(int offset, int percent, bool markUncertain)
{
    if (percent < 1 || percent > 20)
        percent = 2;
    const long long longer = std::max(m_Width, m_Height);
    const long long window = std::max<long long>(3, ((percent * longer) / 100) | 1);
    adaptiveThreshold(offset, static_cast<int>(window), markUncertain);
    if (percent != 2)
        adaptiveFillWhite(10);
}

void RawImage::adaptiveThresholdAuto()
{
    adaptiveThreshold(29, 0, false);
}

/*!
 *  flattenLighting()
 *
 *      returns     true when the lighting was uneven and the page was
 *                  flattened; false when it was left alone
 *
 *  Notes:
 *      (1) Only for a grey, non-binary image within the processing
 *          constraints.
 *      (2) The paper's level is taken over a grid of tiles (a 48th of the
 *          longer side): the level the brightest tenth of a tile's pixels
 *          reaches, then the brightest of each tile and its neighbours (a
 *          tile filled by a heading or a picture shows the paper around it,
 *          not a shadow).  The page's paper is the 90th percentile of those.
 *      (3) The lighting is even, and nothing changes, when the dimmest tenth
 *          of the tiles above the floor (half the paper's level) lies
 *          within 30 per cent of the paper.
 *      (4) Otherwise each pixel's height above the page's black (the level of
 *          its darkest 2 per cent, at most half the floor) is multiplied by
 *          (bright paper - black) / (local level - black), at most
 *          bright paper / floor and 4 (the levels averaged with their neighbours
 *          and interpolated between tile centres; the bright paper is the
 *          96th percentile of the tiles), so that ink is measured against
 *          the paper around it with the contrast the best lit paper gives.
 *          Tiles below the floor are lifted less, and those below three
 *          quarters of it not at all (a desk, a scanner's surround).
 */
bool RawImage::flattenLighting()
{
    if (m_Channels != 1 || m_IsBinary || !checkProcessingConstraints())
        return false;
    const int tile = std::max(8, std::max(m_Width, m_Height) / kTilesPerSide);
    LightingGrid grid = paperLevels(*this, tile);
    overNeighbours(
        grid, [](int value, int level) { return std::max(value, level); }, [](int value, int) { return value; });

    std::vector<int> sorted = grid.level;
    std::sort(sorted.begin(), sorted.end());
    const int paper = sorted[sorted.size() * 9 / 10];
    // A page without light (black throughout) has nothing to lift.
    if (paper == 0)
        return false;
    const int floor = std::max(1, paper * kPaperFloor / 100);
    const auto firstLit = std::lower_bound(sorted.begin(), sorted.end(), floor);
    const std::size_t lit = static_cast<std::size_t>(sorted.end() - firstLit);
    const int dim = firstLit[static_cast<std::ptrdiff_t>(lit / 10)];
    if (paper - dim < paper * kUnevenSpread / 100)
        return false;

    overNeighbours(
        grid, [](int value, int level) { return value + level; },
        [](int value, int count) { return (value + count / 2) / count; });

    // The page's black: a camera's flare lies under the ink and the paper
    // alike, so the contrast is stretched above it, not from 0.
    long long total = 0;
    for (long long n : grid.histogram)
        total += n;
    int black = 0;
    for (long long seen = 0;
         black < 255 && (seen += grid.histogram[static_cast<std::size_t>(black)]) * 1000 < total * kBlackShare;)
        ++black;
    black = std::min(black, floor / 2);

    // Gain of each tile centre above the black, in 16.16 fixed point, never
    // above bright paper / floor. The bright paper, not the page's typical
    // paper, is what the shade is lifted to: the ink keeps the contrast it
    // has in the page's best light, which the threshold's fixed offset needs.
    LightingGrid gain = grid;
    const int bright = sorted[std::min(sorted.size() - 1, sorted.size() * kBrightPaperShare / 1000)];
    const long long mostGain = std::min((static_cast<long long>(bright) << 16) / floor, kMostGain << 16);
    // Below the floor the gain falls back to 1 by kSurroundLevel per cent of
    // it: a desk or a sheet's shadowed edge keeps its own light, and its
    // grain does not become a speckled strip beside the text.
    const int unlifted = floor * kSurroundLevel / 100;
    for (int& level : gain.level)
    {
        const long long atLevel =
            std::min(mostGain, (static_cast<long long>(bright - black) << 16) / (std::max(level, floor) - black));
        if (level >= floor)
            level = static_cast<int>(atLevel);
        else if (level <= unlifted)
            level = 1 << 16;
        else
            level = static_cast<int>((1 << 16) + (atLevel - (1 << 16)) * (level - unlifted) / (floor - unlifted));
    }

    // Bilinear between tile centres: tile column and weight (of 256) of the
    // next column for each x, and the gains of the row's two tile rows
    // blended per tile column.
    std::vector<int> columnOf(static_cast<std::size_t>(m_Width)), weightOf(static_cast<std::size_t>(m_Width));
    const auto split = [tile](int position, int& index, int& weight) {
        // Distance from the first tile centre in 256ths of a tile.
        const int fraction = static_cast<int>((static_cast<long long>(2 * position + 1 - tile) * 256) / (2 * tile));
        index = fraction >= 0 ? fraction / 256 : -1;
        weight = fraction - index * 256;
    };
    for (int x = 0; x < m_Width; ++x)
        split(x, columnOf[x], weightOf[x]);
    // The gains reach at most 4 x 2^16 (kMostGain), so the sums
    // of the interpolation and the products stay within 32 bits and the
    // pixel loop vectorises. One more blended column than tile columns: the
    // last repeated for the pixels beyond the last centre.
    std::vector<std::int32_t> blended(static_cast<std::size_t>(gain.columns) + 2);
    std::vector<std::int32_t> factor(static_cast<std::size_t>(m_Width));
    for (int y = 0; y < m_Height; ++y)
    {
        int row = 0, rowWeight = 0;
        split(y, row, rowWeight);
        for (int column = -1; column < gain.columns; ++column)
            blended[static_cast<std::size_t>(column + 1)] =
                (gain.at(column, row) * (256 - rowWeight) + gain.at(column, row + 1) * rowWeight) >> 8;
        blended.back() = blended[blended.size() - 2];
        for (int x = 0; x < m_Width; ++x)
        {
            const std::size_t column = static_cast<std::size_t>(columnOf[x] + 1);
            factor[x] = (blended[column] * (256 - weightOf[x]) + blended[column + 1] * weightOf[x]) >> 8;
        }
        scaleRow(row_ucx(y), factor.data(), static_cast<std::size_t>(m_Width), black);
    }
    return true;
}
} // namespace imvora
