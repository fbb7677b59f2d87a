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
 *
 *  The adaptive threshold keeps running column sums over the window's rows
 *  and a prefix sum along each row, so every window sum costs the same
 *  whatever the window size.  The image is mirrored at its edges without
 *  repeating the edge row or column; a window larger than the image is
 *  mirrored again and again.
 */
#include "Imvora/RawImage.h"

#include <algorithm>
#include <cstring>
#include <vector>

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
 *      (3) Sums and products are 64-bit, so no window size overflows.
 *      (4) An image below the processing constraints gets the global
 *          threshold 128: left grey, it would come out black wherever it is
 *          not pure white once packed.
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

    RawImage result;
    result.init(width, height, 1, nullptr, 0, false);
    std::vector<std::uint64_t> prefix(static_cast<std::size_t>(extended) + 1, 0);
    const long long halfS2 = s2 / 2;
    const long long offsetTerm = static_cast<long long>(offset) * s2;
    const long long uncertainBand = 15 * s2;

    for (int y = 0; y < height; ++y)
    {
        if (y > 0)
        {
            const std::uint8_t* added = row_ucx(reflect(static_cast<long long>(y) + h, height));
            const std::uint8_t* removed = row_ucx(reflect(static_cast<long long>(y) - h - 1, height));
            for (int x = 0; x < width; ++x)
                columnSums[x] += static_cast<std::uint32_t>(added[x]) - removed[x];
        }
        std::uint64_t running = 0;
        for (int j = 0; j < extended; ++j)
        {
            running += columnSums[columnOf[j]];
            prefix[j + 1] = running;
        }

        const std::uint8_t* source = row_ucx(y);
        std::uint8_t* target = result.row_ucx(y);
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

    if (markUncertain && width > 2 && height > 2)
    {
        // Decide from the result as it was before any undecided pixel was
        // resolved: keep the original of the rows above and here.
        std::vector<std::uint8_t> above(result.row_ucx(0), result.row_ucx(0) + width);
        std::vector<std::uint8_t> here(static_cast<std::size_t>(width));
        const auto weightOf = [](std::uint8_t v) { return v == 254 ? 1 : (v == 0 ? 2 : 0); };
        for (int y = 1; y < height - 1; ++y)
        {
            std::uint8_t* row = result.row_ucx(y);
            std::memcpy(here.data(), row, static_cast<std::size_t>(width));
            const std::uint8_t* below = result.row_ucx(y + 1);
            for (int x = 1; x < width - 1; ++x)
            {
                if (here[x] != 254)
                    continue;
                row[x] = neighbourWeight(above.data(), here.data(), below, x, weightOf) >= 10 ? 0 : 255;
            }
            above.swap(here);
        }
    }

    claim(result);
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
    const auto weightOf = [](std::uint8_t v) { return v == 0 ? 1 : 0; };
    bool filled = false;
    for (int y = 1; y < m_Height - 1; ++y)
    {
        const std::uint8_t* above = row_ucx(y - 1);
        std::uint8_t* here = row_ucx(y);
        const std::uint8_t* below = row_ucx(y + 1);
        for (int x = 1; x < width - 1; ++x)
        {
            if (here[x] != 255)
                continue;
            if (neighbourWeight(above, here, below, x, weightOf) >= threshold)
            {
                here[x] = 254;
                filled = true;
            }
        }
    }
    if (!filled)
        return;
    std::uint8_t* p = m_Pixels.data();
    for (int i = 0; i < m_PixelCount; ++i)
        p[i] = p[i] == 255 ? 255 : 0;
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
} // namespace imvora
