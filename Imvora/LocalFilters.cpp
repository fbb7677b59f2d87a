/*
 *  LocalFilters.cpp
 *
 *  Drawing and neighbourhood filters of RawImage.
 *
 *      line()            a straight line of some thickness
 *      removeNoise()     small black specks of a binary image become white
 *      minmaxBinary()    local-contrast edge map: edges black on white
 *      perspGaussian()   5 x 5 Gaussian blur (taps 10 40 64 40 10)
 *
 *  The page outline and perspective routines build on the last three.
 */
#include "Imvora/RawImage.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

namespace imvora
{
namespace
{
// Draws one pixel wide from a to b (both ends), stepping along the longer
// axis from the end with the smaller coordinate; only the steps whose
// coordinate along that axis lies in 0 .. limit - 1 are taken, so a line far
// beyond the image costs no more than one across it.
template <typename Plot>
void drawThinLine(EPointBase<int> a, EPointBase<int> b, int width, int height, Plot plot)
{
    const long long dx = static_cast<long long>(b.x) - a.x;
    const long long dy = static_cast<long long>(b.y) - a.y;
    if (dx == 0 && dy == 0)
        return;
    const bool alongX = std::llabs(dx) >= std::llabs(dy);
    if ((alongX && dx < 0) || (!alongX && dy < 0))
        std::swap(a, b);
    const long long D = alongX ? std::llabs(dx) : std::llabs(dy);
    const long long delta = alongX ? static_cast<long long>(b.y) - a.y : static_cast<long long>(b.x) - a.x;
    const long long origin = alongX ? a.x : a.y;
    const long long limit = alongX ? width : height;
    const long long first = std::max(0LL, -origin);
    const long long last = std::min(D, limit - 1 - origin);
    for (long long k = first; k <= last; ++k)
    {
        const long long across = (D / 2 + k * delta) / D;
        if (alongX)
            plot(a.x + k, a.y + across);
        else
            plot(a.x + across, a.y + k);
    }
}
} // namespace

/*!
 *  line()
 *
 *      segment     end points, both drawn
 *      colour      0xRRGGBB; a one-channel image takes the low byte
 *      thickness   radius of the pen: the line is also drawn at every offset
 *                  (dx, dy) with dx^2 + dy^2 <= thickness^2
 *
 *  Notes:
 *      (1) Pixels outside the image are skipped.  A line whose ends coincide
 *          draws nothing.
 *      (2) A grey value other than 0 and 255 clears the binary mark.
 */
void RawImage::line(const ELine& segment, std::uint32_t colour, int thickness)
{
    if (m_PixelCount == 0)
        return;
    const std::uint8_t grey = static_cast<std::uint8_t>(colour);
    const auto plot = [&](long long x, long long y) {
        if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
            return;
        std::uint8_t* p = pixel_ucx(static_cast<int>(x), static_cast<int>(y));
        if (m_Channels == 1)
        {
            *p = grey;
            return;
        }
        p[0] = static_cast<std::uint8_t>(colour >> 16);
        p[1] = static_cast<std::uint8_t>(colour >> 8);
        p[2] = static_cast<std::uint8_t>(colour);
    };
    // A pen wider than the image only repeats pixels outside it.
    const long long radius = std::min<long long>(std::llabs(thickness), 2LL * std::max(m_Width, m_Height));
    if (thickness != 1)
        for (long long dy = -radius; dy <= radius; ++dy)
            for (long long dx = -radius; dx <= radius; ++dx)
                if (dx * dx + dy * dy <= radius * radius)
                    drawThinLine(
                        EPointBase<int>(static_cast<int>(segment.start.x + dx), static_cast<int>(segment.start.y + dy)),
                        EPointBase<int>(static_cast<int>(segment.end.x + dx), static_cast<int>(segment.end.y + dy)),
                        m_Width, m_Height, plot);
    drawThinLine(segment.start, segment.end, m_Width, m_Height, plot);
    if (m_Channels == 1 && grey != 0 && grey != 255 && segment.length() > 0)
        m_IsBinary = false;
}

/*!
 *  removeNoise()
 *
 *      size       side of the window (made odd; below 3 it is 3)
 *      maxCount   a black pixel whose window holds at most this many
 *                 non-white pixels, itself included, is a speck
 *
 *  Notes:
 *      (1) Only for a binary image that meets the processing constraints;
 *          pixels closer to a border than half the window stay.
 *      (2) Specks are marked 224 (still counting as dark for later windows,
 *          so the order does not matter), then binarize(128) whitens them.
 */
void RawImage::removeNoise(int size, int maxCount)
{
    if (!m_IsBinary || !checkProcessingConstraints())
        return;
    grayscale();
    const long long side = size < 3 ? 3 : (static_cast<long long>(size) | 1);
    const int r = static_cast<int>(std::min<long long>((side - 1) / 2, std::max(m_Width, m_Height)));
    const int width = m_Width;
    const int height = m_Height;
    if (width > 2 * r && height > 2 * r)
    {
        // Dark pixels per column over the window's rows, slid down the image.
        std::vector<int> columnDark(static_cast<std::size_t>(width), 0);
        for (int y = 0; y < 2 * r; ++y)
        {
            const std::uint8_t* p = row_ucx(y);
            for (int x = 0; x < width; ++x)
                columnDark[x] += p[x] != 255;
        }
        for (int y = r; y < height - r; ++y)
        {
            const std::uint8_t* entering = row_ucx(y + r);
            for (int x = 0; x < width; ++x)
                columnDark[x] += entering[x] != 255;
            std::uint8_t* p = row_ucx(y);
            int windowDark = 0;
            for (int x = 0; x < 2 * r; ++x)
                windowDark += columnDark[x];
            for (int x = r; x < width - r; ++x)
            {
                windowDark += columnDark[x + r];
                // Marks (224) count as dark like the black they replace, so
                // marking here does not change later windows.
                if (p[x] == 0 && windowDark <= maxCount)
                    p[x] = 224;
                windowDark -= columnDark[x - r];
            }
            const std::uint8_t* leaving = row_ucx(y - r);
            for (int x = 0; x < width; ++x)
                columnDark[x] -= leaving[x] != 255;
        }
    }
    binarize(128);
}

/*!
 *  minmaxBinary()
 *
 *  Notes:
 *      (1) For one-channel images; others are left alone.  Every range is
 *          taken from running 5-wide row minima and maxima computed first,
 *          so the image needs no copy.
 *      (2) Tiles of 10 x 10 from (2, 2): a tile wholly inside the band two
 *          pixels from each border whose 14 x 14 surrounding spans less than
 *          24 grey levels turns white as a whole.  Each pixel of the other
 *          tiles (clipped to the band) is white when its 5 x 5 neighbourhood
 *          spans less than 25 levels, else black.
 *      (3) The two outermost rows and columns become white; the image is
 *          marked binary.
 */
void RawImage::minmaxBinary()
{
    if (m_Channels != 1 || m_PixelCount == 0)
        return;
    const int width = m_Width;
    const int height = m_Height;
    std::uint8_t* image = m_Pixels.data();
    const auto at = [width](int x, int y) { return static_cast<std::size_t>(y) * width + x; };

    if (width > 4 && height > 4)
    {
        // 5-wide minimum and maximum along the rows, taken before anything is
        // written: every range below is read from them, so the image itself
        // serves as the output.
        const std::size_t count = static_cast<std::size_t>(m_PixelCount);
        std::unique_ptr<std::uint8_t[]> rowMin(new std::uint8_t[count]);
        std::unique_ptr<std::uint8_t[]> rowMax(new std::uint8_t[count]);
        for (int y = 0; y < height; ++y)
        {
            const std::uint8_t* in = image + at(0, y);
            for (int x = 2; x < width - 2; ++x)
            {
                std::uint8_t lo = in[x - 2], hi = in[x - 2];
                for (int k = -1; k <= 2; ++k)
                {
                    lo = std::min(lo, in[x + k]);
                    hi = std::max(hi, in[x + k]);
                }
                rowMin[at(x, y)] = lo;
                rowMax[at(x, y)] = hi;
            }
        }
        // Range over rows y0..y1 of the 5-wide windows centred on `centres`.
        const auto range = [&](std::initializer_list<int> centres, int y0, int y1) {
            std::uint8_t lo = 255, hi = 0;
            for (int y = y0; y <= y1; ++y)
                for (int c : centres)
                {
                    lo = std::min(lo, rowMin[at(c, y)]);
                    hi = std::max(hi, rowMax[at(c, y)]);
                }
            return hi - lo;
        };
        for (int ty = 2; ty < height - 2; ty += 10)
        {
            for (int tx = 2; tx < width - 2; tx += 10)
            {
                const bool inside = tx + 9 <= width - 3 && ty + 9 <= height - 3;
                // Windows centred on tx, tx + 5 and tx + 9 cover the 14 columns
                // tx - 2 .. tx + 11 of the tile's surrounding.
                if (inside && range({tx, tx + 5, tx + 9}, ty - 2, ty + 11) < 24)
                {
                    for (int y = ty; y < ty + 10; ++y)
                        std::fill(image + at(tx, y), image + at(tx + 10, y), 255);
                    continue;
                }
                const int xEnd = std::min(tx + 10, width - 2);
                const int yEnd = std::min(ty + 10, height - 2);
                for (int y = ty; y < yEnd; ++y)
                    for (int x = tx; x < xEnd; ++x)
                        image[at(x, y)] = range({x}, y - 2, y + 2) < 25 ? 255 : 0;
            }
        }
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (y < 2 || y >= height - 2 || x < 2 || x >= width - 2)
                image[at(x, y)] = 255;
    m_IsBinary = true;
}

/*!
 *  perspGaussian()
 *
 *  Notes:
 *      (1) Separable taps 10 40 64 40 10 in both directions, edge pixels
 *          repeated outward; each result is the 5 x 5 sum / 26896, truncated.
 *      (2) Row sums are kept in a ring of five rows, which lets the result
 *          go straight into the image.
 *      (3) A colour image is turned grey first; the result has one channel.
 */
void RawImage::perspGaussian()
{
    if (m_PixelCount == 0)
        return;
    if (m_Channels != 1)
        toGray();
    const int width = m_Width;
    const int height = m_Height;
    static const int taps[5] = {10, 40, 64, 40, 10};
    std::vector<int> ring(static_cast<std::size_t>(width) * 5);
    int ringRow[5] = {-1, -1, -1, -1, -1};
    const auto rowSums = [&](int y) -> const int* {
        int* sums = ring.data() + static_cast<std::size_t>(y % 5) * width;
        if (ringRow[y % 5] == y)
            return sums;
        ringRow[y % 5] = y;
        const std::uint8_t* p = row_ucx(y);
        const auto edgeSum = [&](int x) {
            int s = 0;
            for (int k = -2; k <= 2; ++k)
                s += taps[k + 2] * p[std::min(width - 1, std::max(0, x + k))];
            return s;
        };
        for (int x = 0; x < std::min(2, width); ++x)
            sums[x] = edgeSum(x);
        for (int x = 2; x < width - 2; ++x)
            sums[x] = 10 * (p[x - 2] + p[x + 2]) + 40 * (p[x - 1] + p[x + 1]) + 64 * p[x];
        for (int x = std::max(2, width - 2); x < width; ++x)
            sums[x] = edgeSum(x);
        return sums;
    };
    // In place: row y is written after the row sums of rows up to y + 2 are
    // taken, and no row at or above y is read again (a sum leaves the ring
    // only when no later output row needs it).
    for (int y = 0; y < height; ++y)
    {
        const int* rows[5];
        for (int k = -2; k <= 2; ++k)
            rows[k + 2] = rowSums(std::min(height - 1, std::max(0, y + k)));
        std::uint8_t* o = row_ucx(y);
        for (int x = 0; x < width; ++x)
        {
            const int s = 10 * rows[0][x] + 40 * rows[1][x] + 64 * rows[2][x] + 40 * rows[3][x] + 10 * rows[4][x];
            o[x] = static_cast<std::uint8_t>(s / 26896);
        }
    }
    m_IsBinary = false;
}
} // namespace imvora
