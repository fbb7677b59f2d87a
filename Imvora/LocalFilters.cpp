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
#include <vector>

namespace imvora
{
namespace
{
// Draws one pixel wide from a to b (both ends), stepping along the longer
// axis from the end with the smaller coordinate.
template <typename Plot>
void drawThinLine(EPointBase<int> a, EPointBase<int> b, Plot plot)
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
    for (long long k = 0; k <= D; ++k)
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
                    drawThinLine(EPointBase<int>(static_cast<int>(segment.start.x + dx), static_cast<int>(segment.start.y + dy)),
                                 EPointBase<int>(static_cast<int>(segment.end.x + dx), static_cast<int>(segment.end.y + dy)),
                                 plot);
    drawThinLine(segment.start, segment.end, plot);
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
        // Summed-area table of the dark pixels, (width + 1) x (height + 1).
        const std::size_t rowLength = static_cast<std::size_t>(width) + 1;
        std::vector<int> dark(rowLength * (static_cast<std::size_t>(height) + 1), 0);
        for (int y = 0; y < height; ++y)
        {
            const std::uint8_t* p = row_ucx(y);
            int running = 0;
            for (int x = 0; x < width; ++x)
            {
                running += p[x] != 255;
                dark[(y + 1) * rowLength + x + 1] = dark[y * rowLength + x + 1] + running;
            }
        }
        for (int y = r; y < height - r; ++y)
        {
            std::uint8_t* p = row_ucx(y);
            const std::size_t top = static_cast<std::size_t>(y - r) * rowLength;
            const std::size_t bottom = static_cast<std::size_t>(y + r + 1) * rowLength;
            for (int x = r; x < width - r; ++x)
            {
                if (p[x] != 0)
                    continue;
                const int count = dark[bottom + x + r + 1] - dark[bottom + x - r] - dark[top + x + r + 1] + dark[top + x - r];
                if (count <= maxCount)
                    p[x] = 224;
            }
        }
    }
    binarize(128);
}

/*!
 *  minmaxBinary()
 *
 *  Notes:
 *      (1) For one-channel images; others are left alone.  Reads from a copy.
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
    const RawImage source(*this);
    std::uint8_t* out = m_Pixels.data();
    const std::uint8_t* in = source.m_Pixels.data();
    const auto at = [width](int x, int y) { return static_cast<std::size_t>(y) * width + x; };

    if (width > 4 && height > 4)
    {
        // 5-wide running minimum and maximum along rows, then down columns.
        std::vector<std::uint8_t> rowMin(static_cast<std::size_t>(m_PixelCount)), rowMax(rowMin.size());
        for (int y = 0; y < height; ++y)
            for (int x = 2; x < width - 2; ++x)
            {
                std::uint8_t lo = 255, hi = 0;
                for (int k = -2; k <= 2; ++k)
                {
                    lo = std::min(lo, in[at(x + k, y)]);
                    hi = std::max(hi, in[at(x + k, y)]);
                }
                rowMin[at(x, y)] = lo;
                rowMax[at(x, y)] = hi;
            }
        const auto neighbourhoodFlat = [&](int x, int y) {
            std::uint8_t lo = 255, hi = 0;
            for (int k = -2; k <= 2; ++k)
            {
                lo = std::min(lo, rowMin[at(x, y + k)]);
                hi = std::max(hi, rowMax[at(x, y + k)]);
            }
            return hi - lo < 25;
        };
        for (int ty = 2; ty < height - 2; ty += 10)
            for (int tx = 2; tx < width - 2; tx += 10)
            {
                const bool inside = tx + 9 <= width - 3 && ty + 9 <= height - 3;
                if (inside)
                {
                    std::uint8_t lo = 255, hi = 0;
                    for (int y = ty - 2; y < ty + 12; ++y)
                        for (int x = tx - 2; x < tx + 12; ++x)
                        {
                            lo = std::min(lo, in[at(x, y)]);
                            hi = std::max(hi, in[at(x, y)]);
                        }
                    if (hi - lo < 24)
                    {
                        for (int y = ty; y < ty + 10; ++y)
                            std::fill(out + at(tx, y), out + at(tx + 10, y), 255);
                        continue;
                    }
                }
                const int xEnd = std::min(tx + 10, width - 2);
                const int yEnd = std::min(ty + 10, height - 2);
                for (int y = ty; y < yEnd; ++y)
                    for (int x = tx; x < xEnd; ++x)
                        out[at(x, y)] = neighbourhoodFlat(x, y) ? 255 : 0;
            }
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (y < 2 || y >= height - 2 || x < 2 || x >= width - 2)
                out[at(x, y)] = 255;
    m_IsBinary = true;
}

/*!
 *  perspGaussian()
 *
 *  Notes:
 *      (1) Separable taps 10 40 64 40 10 in both directions, edge pixels
 *          repeated outward; each result is the 5 x 5 sum / 26896, truncated.
 *      (2) Row sums are kept in a ring of five rows.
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
        for (int x = 0; x < width; ++x)
        {
            int s = 0;
            for (int k = -2; k <= 2; ++k)
                s += taps[k + 2] * p[std::min(width - 1, std::max(0, x + k))];
            sums[x] = s;
        }
        return sums;
    };
    RawImage result;
    result.init(width, height, 1, nullptr, 0, false);
    for (int y = 0; y < height; ++y)
    {
        const int* rows[5];
        for (int k = -2; k <= 2; ++k)
            rows[k + 2] = rowSums(std::min(height - 1, std::max(0, y + k)));
        std::uint8_t* o = result.row_ucx(y);
        for (int x = 0; x < width; ++x)
        {
            const int s = 10 * rows[0][x] + 40 * rows[1][x] + 64 * rows[2][x] + 40 * rows[3][x] + 10 * rows[4][x];
            o[x] = static_cast<std::uint8_t>(s / 26896);
        }
    }
    claim(result);
}
} // namespace imvora
