/*
 *  PerspectiveEdges.cpp
 *
 *  The edge stages of the perspective correction.
 *
 *      perspCanny()                      Canny edge map: edges 255, rest 0
 *      cannySuppressDoubleThreshold()    thin edges, strong 255 / weak 40
 *      cannyHysteresis(), cannyMarkLine()  weak edges touching strong ones
 *      perspDilate()                     widen white areas by r pixels
 *      perspCappedDistanceTransform()    chamfer distance to black, capped
 *
 *  Perspective.cpp runs them in turn and finds straight lines in the result.
 */
#include "Imvora/RawImage.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace imvora
{
/*!
 *  perspCanny()
 *
 *  Notes:
 *      (1) Sobel gradients with the rows beyond the border mirrored (row -1
 *          is row 1); in the first and last columns |gy| is twice the
 *          difference of the two lower and two upper pixels of the column
 *          and its inner neighbour, and gx the inner column's smoothed value.
 *      (2) Magnitude |gx| + |gy|; direction class 0 (across), 2 (down), 1
 *          and 3 (the diagonals) from the ratio 12/29 ~ tan(22.5 degrees).
 *      (3) The result is marked binary.
 */
void RawImage::perspCanny()
{
    if (m_PixelCount == 0)
        return;
    toGray();
    const int width = m_Width;
    const int height = m_Height;
    array<std::uint16_t> magnitudes(m_PixelCount, 0);
    array<std::uint8_t> directions(m_PixelCount, 0);
    const auto mirroredRow = [height](int y) {
        if (height == 1)
            return 0;
        if (y < 0)
            return 1;
        if (y >= height)
            return height - 2;
        return y;
    };
    for (int y = 0; y < height; ++y)
    {
        const std::uint8_t* above = row_ucx(mirroredRow(y - 1));
        const std::uint8_t* here = row_ucx(y);
        const std::uint8_t* below = row_ucx(mirroredRow(y + 1));
        for (int x = 0; x < width; ++x)
        {
            int gx, gy;
            if (width == 1)
            {
                gx = 0;
                gy = 4 * (below[0] - above[0]);
            }
            else if (x == 0 || x == width - 1)
            {
                const int inner = x == 0 ? 1 : width - 2;
                gy = 2 * ((below[x] + below[inner]) - (above[x] + above[inner]));
                gx = above[inner] + 2 * here[inner] + below[inner];
            }
            else
            {
                gx = (above[x + 1] + 2 * here[x + 1] + below[x + 1]) - (above[x - 1] + 2 * here[x - 1] + below[x - 1]);
                gy = (below[x - 1] + 2 * below[x] + below[x + 1]) - (above[x - 1] + 2 * above[x] + above[x + 1]);
            }
            const int ax = std::abs(gx), ay = std::abs(gy);
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            magnitudes[static_cast<int>(at)] = static_cast<std::uint16_t>(std::min(ax + ay, 65535));
            std::uint8_t direction;
            if (29 * ax < 12 * ay)
                direction = 2;
            else if (29 * ay < 12 * ax)
                direction = 0;
            else
                direction = ((gx < 0) != (gy < 0)) ? 3 : 1;
            directions[static_cast<int>(at)] = direction;
        }
    }
    cannySuppressDoubleThreshold(magnitudes, directions);
    cannyHysteresis();
    std::uint8_t* p = m_Pixels.data();
    for (int k = 0; k < m_PixelCount; ++k)
        if (p[k] != 255)
            p[k] = 0;
    m_IsBinary = true;
}

/*!
 *  cannySuppressDoubleThreshold()
 *
 *  Notes:
 *      (1) With q = max(width, height) / 100: low limit min(q, 2040), high
 *          limit max(3q, 8).
 *      (2) An inner pixel at or above the low limit survives when it beats
 *          the neighbour before it along its direction and is not beaten by
 *          the one after it (beaten nor equalled, on the diagonals); it is
 *          then 255 above the high limit and 40 up to it.  All else is 0.
 */
void RawImage::cannySuppressDoubleThreshold(array<std::uint16_t>& magnitudes, const array<std::uint8_t>& directions)
{
    const int width = m_Width;
    const int height = m_Height;
    const double q = std::max(width, height) * 0.01;
    const int low = std::min(static_cast<int>(q), 2040);
    const int high = std::max(static_cast<int>(3 * q), 8);
    const int offsets[4] = {1, width + 1, width, width - 1};
    std::uint8_t* out = m_Pixels.data();
    std::fill(out, out + m_PixelCount, 0);
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < width - 1; ++x)
        {
            const int at = y * width + x;
            const int m = magnitudes[at];
            if (m < low)
                continue;
            const int direction = directions[at];
            const int before = magnitudes[at - offsets[direction]];
            const int after = magnitudes[at + offsets[direction]];
            const bool maximum = m > before && ((direction % 2 == 0) ? m >= after : m > after);
            if (!maximum)
                continue;
            out[at] = m > high ? 255 : 40;
        }
}

/*!
 *  cannyHysteresis()
 *
 *  Notes:
 *      (1) Each inner weak pixel (40) next to a strong one (255) turns its
 *          whole connected run of weak pixels strong, through cannyMarkLine.
 */
void RawImage::cannyHysteresis()
{
    const int width = m_Width;
    const int height = m_Height;
    std::uint8_t* p = m_Pixels.data();
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < width - 1; ++x)
        {
            const int at = y * width + x;
            if (p[at] != 40)
                continue;
            bool strongNeighbour = false;
            for (int dy = -1; dy <= 1 && !strongNeighbour; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (p[at + dy * width + dx] == 255)
                    {
                        strongNeighbour = true;
                        break;
                    }
            if (strongNeighbour)
                cannyMarkLine(x, y, width, height);
        }
}

/*!
 *  cannyMarkLine()
 *
 *      x, y            a weak pixel
 *      width, height   the image's size
 *
 *  Notes:
 *      (1) Turns the run of weak pixels along the row through (x, y) strong,
 *          then every run of weak pixels touching it (one column beyond
 *          either end) in the rows above and below, and so on.  An explicit
 *          stack of runs stands for the recursion, so long winding edges
 *          cannot exhaust the call stack.
 */
void RawImage::cannyMarkLine(int x, int y, int width, int height)
{
    std::uint8_t* p = m_Pixels.data();
    std::vector<CannyMarkLineArgs> pending;
    pending.emplace_back(x, y);
    while (!pending.empty())
    {
        CannyMarkLineArgs run = pending.back();
        pending.pop_back();
        std::uint8_t* row = p + static_cast<std::size_t>(run.y) * width;
        if (row[run.x] != 40)
            continue;
        run.first = run.x;
        while (run.first > 0 && row[run.first - 1] == 40)
            --run.first;
        run.last = run.x;
        while (run.last < width - 1 && row[run.last + 1] == 40)
            ++run.last;
        std::fill(row + run.first, row + run.last + 1, 255);
        for (int next : {run.y - 1, run.y + 1})
        {
            if (next < 0 || next >= height)
                continue;
            const std::uint8_t* other = p + static_cast<std::size_t>(next) * width;
            for (int c = std::max(0, run.first - 1); c <= std::min(width - 1, run.last + 1); ++c)
                if (other[c] == 40 && (c == std::max(0, run.first - 1) || other[c - 1] != 40))
                    pending.emplace_back(c, next);
        }
    }
}

/*!
 *  perspDilate()
 *
 *      r   radius: a pixel becomes white when its (2r + 1) x (2r + 1)
 *          window, clipped to the picture, holds any non-zero pixel
 *
 *  Notes:
 *      (1) binarize() with the automatic threshold first; the window counts
 *          come from a summed-area table, so r does not change the cost.
 */
void RawImage::perspDilate(int r)
{
    if (m_PixelCount == 0)
        return;
    binarize(-1);
    if (m_Channels != 1)
        toGray();
    r = std::max(0, std::min(r, std::max(m_Width, m_Height)));
    const int width = m_Width;
    const int height = m_Height;
    const std::size_t rowLength = static_cast<std::size_t>(width) + 1;
    std::vector<int> lit(rowLength * (static_cast<std::size_t>(height) + 1), 0);
    for (int y = 0; y < height; ++y)
    {
        const std::uint8_t* p = row_ucx(y);
        int running = 0;
        for (int x = 0; x < width; ++x)
        {
            running += p[x] != 0;
            lit[(y + 1) * rowLength + x + 1] = lit[y * rowLength + x + 1] + running;
        }
    }
    for (int y = 0; y < height; ++y)
    {
        std::uint8_t* p = row_ucx(y);
        const std::size_t top = static_cast<std::size_t>(std::max(0, y - r)) * rowLength;
        const std::size_t bottom = static_cast<std::size_t>(std::min(height, y + r + 1)) * rowLength;
        for (int x = 0; x < width; ++x)
        {
            const int x0 = std::max(0, x - r);
            const int x1 = std::min(width, x + r + 1);
            const int count = lit[bottom + x1] - lit[bottom + x0] - lit[top + x1] + lit[top + x0];
            p[x] = count > 0 ? 255 : 0;
        }
    }
    m_IsBinary = true;
}

/*!
 *  perspCappedDistanceTransform()
 *
 *  Notes:
 *      (1) 5 x 5 chamfer distance of each non-zero pixel to the nearest zero
 *          one: 10 to an edge neighbour, 14 diagonally, 22 a knight's move;
 *          a forward and a backward pass, near the borders with the part of
 *          the mask that fits.
 *      (2) Each pixel becomes min(255, (distance + 5) / 10), about pixels.
 */
void RawImage::perspCappedDistanceTransform()
{
    if (m_PixelCount == 0)
        return;
    if (m_Channels != 1)
        toGray();
    const int width = m_Width;
    const int height = m_Height;
    // Unreached pixels keep this cap: a fifth of the longer side, in tenths.
    const int far = 2 * std::max(width, height);
    std::vector<int> distance(static_cast<std::size_t>(m_PixelCount));
    const std::uint8_t* p = m_Pixels.data();
    for (int k = 0; k < m_PixelCount; ++k)
        distance[k] = p[k] != 0 ? far : 0;
    struct Step
    {
        int dx, dy, cost;
    };
    static const Step forward[] = {{-1, 0, 10},  {-1, -1, 14}, {0, -1, 10},  {1, -1, 14},
                                   {-2, -1, 22}, {2, -1, 22},  {-1, -2, 22}, {1, -2, 22}};
    const auto relax = [&](int x, int y, int sign) {
        int& d = distance[static_cast<std::size_t>(y) * width + x];
        if (d == 0)
            return;
        for (const Step& s : forward)
        {
            const int nx = x + sign * s.dx, ny = y + sign * s.dy;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                continue;
            d = std::min(d, distance[static_cast<std::size_t>(ny) * width + nx] + s.cost);
        }
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            relax(x, y, 1);
    for (int y = height - 1; y >= 0; --y)
        for (int x = width - 1; x >= 0; --x)
            relax(x, y, -1);
    std::uint8_t* out = m_Pixels.data();
    for (int k = 0; k < m_PixelCount; ++k)
        out[k] = static_cast<std::uint8_t>(std::min(255, (distance[k] + 5) / 10));
    m_IsBinary = false;
}
} // namespace imvora
