/*
 *  PageOutline.cpp
 *
 *  The outline of a light page on a darker background, and cutting the page
 *  out along it.
 *
 *      findQuadrilateral()    four corners from the edge map
 *      findHorizEdge()        left or right edge: x = slope y + intercept
 *      findVertEdge()         top or bottom edge: y = slope x + intercept
 *      processEdgeHisto()     robust line fit of one edge's scan positions
 *      intersect()            a corner from two edge fits
 *      cropToQuadrilateral()  cut the page out (bilinear map of the outline)
 *      quadCropFromImage()
 *
 *  The edge map (perspGaussian, minmaxBinary, removeNoise) is black where
 *  the picture has local contrast; the first black pixel seen from each
 *  side of each row or column lies on the page's edge for most lines.
 */
#include "Imvora/RawImage.h"

#include <algorithm>
#include <cmath>

namespace imvora
{
namespace
{
long long floorDiv(long long a, long long b)
{
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}
} // namespace

/*!
 *  findQuadrilateral()
 *
 *  Return: the page's corners top-left, top-right, bottom-right,
 *          bottom-left; empty when an edge cannot be fitted.
 *
 *  Notes:
 *      (1) Works on a grey copy: perspGaussian, minmaxBinary,
 *          removeNoise(5, 5).
 *      (2) A picture below the processing constraints is still measured
 *          (the grey conversion does not depend on them); only the speck
 *          removal is then skipped.
 */
array<EPointBase<int>> RawImage::findQuadrilateral() const
{
    array<EPointBase<int>> corners;
    if (m_PixelCount == 0)
        return corners;
    RawImage edges;
    grayCopy(edges);
    edges.perspGaussian();
    edges.minmaxBinary();
    edges.removeNoise(5, 5);

    const LinearSolution left = edges.findHorizEdge(true);
    const LinearSolution right = edges.findHorizEdge(false);
    const LinearSolution top = edges.findVertEdge(true);
    const LinearSolution bottom = edges.findVertEdge(false);
    if (!left.valid || !right.valid || !top.valid || !bottom.valid)
        return corners;
    corners.add(intersect(left, top));
    corners.add(intersect(right, top));
    corners.add(intersect(right, bottom));
    corners.add(intersect(left, bottom));
    return corners;
}

/*!
 *  findHorizEdge()
 *
 *      fromLeft   true: the left edge (rows scanned rightwards from column
 *                 0); false: the right edge (scanned leftwards)
 *
 *  Return: column = slope x row + intercept.
 *
 *  Notes:
 *      (1) A row without a black pixel has no position (-1) and takes no
 *          part: counted as column 0 it would outvote the page's edge
 *          whenever the page leaves a quarter of the rows empty.
 */
LinearSolution RawImage::findHorizEdge(bool fromLeft) const
{
    if (m_Channels != 1 || m_PixelCount == 0)
        return LinearSolution();
    const int band = 5;
    array<int> histogram(m_Width / band + 1, 0);
    array<int> positions(m_Height, 0);
    for (int y = 0; y < m_Height; ++y)
    {
        const std::uint8_t* p = row_ucx(y);
        int position = -1;
        if (fromLeft)
        {
            for (int x = 0; x < m_Width; ++x)
                if (p[x] == 0)
                {
                    position = x;
                    break;
                }
        }
        else
        {
            for (int x = m_Width - 1; x >= 0; --x)
                if (p[x] == 0)
                {
                    position = x;
                    break;
                }
        }
        positions[y] = position;
        if (position >= 0)
            ++histogram[position / band];
    }
    return processEdgeHisto(histogram, positions, fromLeft, fromLeft ? 1 : -1, band, m_Width);
}

/*!
 *  findVertEdge()
 *
 *      fromTop   true: the top edge (columns scanned down from row 0);
 *                false: the bottom edge (scanned up to row 1)
 *
 *  Return: row = slope x column + intercept.
 *
 *  Notes:
 *      (1) A column without a black pixel takes no part, as in
 *          findHorizEdge().
 */
LinearSolution RawImage::findVertEdge(bool fromTop) const
{
    if (m_Channels != 1 || m_PixelCount == 0)
        return LinearSolution();
    const int band = 5;
    array<int> histogram(m_Height / band + 1, 0);
    array<int> positions(m_Width, -1);
    array<std::uint8_t> found(m_Width, 0);
    // Row by row keeps the reads sequential; the first hit of each column wins.
    if (fromTop)
    {
        for (int y = 0; y < m_Height; ++y)
        {
            const std::uint8_t* p = row_ucx(y);
            for (int x = 0; x < m_Width; ++x)
                if (!found[x] && p[x] == 0)
                {
                    found[x] = 1;
                    positions[x] = y;
                }
        }
    }
    else
    {
        for (int y = m_Height - 1; y >= 1; --y)
        {
            const std::uint8_t* p = row_ucx(y);
            for (int x = 0; x < m_Width; ++x)
                if (!found[x] && p[x] == 0)
                {
                    found[x] = 1;
                    positions[x] = y;
                }
        }
    }
    for (int x = 0; x < m_Width; ++x)
        if (positions[x] >= 0)
            ++histogram[positions[x] / band];
    return processEdgeHisto(histogram, positions, fromTop, fromTop ? 1 : -1, band, m_Height);
}

/*!
 *  processEdgeHisto()
 *
 *      histogram   counts of the positions in bands of `band`
 *      positions   one scan position per line; -1 where none was found
 *      fromStart   walk the bands upwards (true) or downwards when looking
 *                  for the peak, so ties go to the band seen first
 *      step        +1 or -1, the scan's direction (kept for the record)
 *      band        band width in pixels
 *      limit       the positions' range, 0..limit
 *
 *  Return: position = slope x line index + intercept.
 *
 *  Notes:
 *      (1) Positions are kept when they lie within the run of bands around
 *          the peak whose counts exceed half the peak.
 *      (2) The kept values are split at h, where the means before and after
 *          are closest; for a wide run (50 pixels or more) only the part
 *          on the side of h that holds the peak's lines is fitted.
 */
LinearSolution RawImage::processEdgeHisto(const array<int>& histogram, const array<int>& positions, bool fromStart,
                                          int step, int band, int limit)
{
    (void)step;
    LinearSolution fit;
    const int bands = histogram.count();
    if (bands == 0 || band <= 0 || positions.count() == 0)
        return fit;
    int peak = fromStart ? 0 : bands - 1;
    for (int k = 0; k < bands; ++k)
    {
        const int b = fromStart ? k : bands - 1 - k;
        if (histogram[b] > histogram[peak])
            peak = b;
    }
    const long long half = histogram[peak];
    int g = -1;
    for (int b = peak - 1; b >= 0; --b)
        if (2LL * histogram[b] <= half)
        {
            g = b;
            break;
        }
    int i = bands;
    for (int b = peak + 1; b < bands; ++b)
        if (2LL * histogram[b] <= half)
        {
            i = b;
            break;
        }
    long long lower = static_cast<long long>(band) * (g < 0 ? 0 : g) - band / 2;
    long long upper = band / 2 + static_cast<long long>(band) * (i == bands ? i - 1 : i);
    lower = std::min<long long>(std::max(0LL, lower), limit);
    upper = std::min<long long>(std::max(0LL, upper), limit);

    array<double> values, lines;
    for (int k = 0; k < positions.count(); ++k)
        if (positions[k] >= lower && positions[k] < upper)
        {
            values.add(positions[k]);
            lines.add(k);
        }
    const int n = values.count();
    if (n == 0)
        return fit;
    array<double> forward(n, 0.0), backward(n, 0.0);
    double running = 0;
    for (int j = 0; j < n; ++j)
        forward[j] = running += values[j];
    running = 0;
    for (int j = n - 1; j >= 0; --j)
        backward[j] = running += values[j];
    int h = 0;
    double best = 1e9;
    for (int j = 1; j <= n - 2; ++j)
    {
        const double difference = std::fabs(forward[j] / j - backward[j] / (n - 1 - j));
        if (difference < best)
        {
            best = difference;
            h = j;
        }
    }
    const bool narrow = upper - lower < 50;
    const int first = (h < n / 2 && !narrow) ? h : 0;
    const int last = (narrow || h < n / 2) ? n - 1 : h;
    array<double> ys, xs;
    for (int j = first; j <= last; ++j)
    {
        ys.add(values[j]);
        xs.add(lines[j]);
    }
    fit.solve(ys, xs);
    return fit;
}

/*!
 *  intersect()
 *
 *  Return: the crossing of x = a y + b (a left or right edge) and
 *          y = c x + d (a top or bottom edge), truncated; (0, 0) when
 *          a c = 1.
 */
EPointBase<int> RawImage::intersect(const LinearSolution& horizontalScanEdge, const LinearSolution& verticalScanEdge)
{
    const double a = horizontalScanEdge.slope, b = horizontalScanEdge.intercept;
    const double c = verticalScanEdge.slope, d = verticalScanEdge.intercept;
    const double k = a * c - 1;
    if (k == 0)
        return {0, 0};
    const double x = (-b - a * d) / k;
    const double y = (-d - c * b) / k;
    const double bound = 1e9;
    return {static_cast<int>(std::max(-bound, std::min(bound, x))),
            static_cast<int>(std::max(-bound, std::min(bound, y)))};
}

/*!
 *  cropToQuadrilateral()
 *
 *      corners   top-left, top-right, bottom-right, bottom-left
 *
 *  Notes:
 *      (1) Only when the processing constraints hold and there are exactly
 *          four corners.
 *      (2) The new width is the distance between the midpoints of the left
 *          and right sides, the height that between the midpoints of the
 *          top and bottom sides (truncated).
 */
void RawImage::cropToQuadrilateral(const array<EPointBase<int>>& corners)
{
    if (!checkProcessingConstraints() || corners.count() != 4)
        return;
    // A page larger than the picture four times over is no page of it.
    double width = 0, height = 0;
    if (!outlinedPageSize(corners[0], corners[1], corners[2], corners[3], 4.0 * std::max(m_Width, m_Height), width,
                          height))
        return;
    RawImage result;
    result.init(static_cast<int>(width), static_cast<int>(height), m_Channels, nullptr, 0, false);
    result.quadCropFromImage(corners, *this);
    claim(result);
}

/*!
 *  quadCropFromImage()
 *
 *      corners   top-left, top-right, bottom-right, bottom-left in the source
 *      source    another image with this image's channels
 *
 *  Notes:
 *      (1) Output pixel (k, i) of W x H reads the source at
 *          c0 + (k/W)(c1 - c0) + (i/H)(c3 - c0) + (k i/(W H))(c0 + c2 - c1 - c3),
 *          computed exactly in 64-bit integers and rounded down, clamped to
 *          the source.
 *      (2) Corners beyond 2^20 pixels leave this image as it is.
 */
void RawImage::quadCropFromImage(const array<EPointBase<int>>& corners, const RawImage& source)
{
    if (&source == this || corners.count() != 4 || source.m_Channels != m_Channels || source.m_PixelCount == 0 ||
        m_PixelCount == 0)
        return;
    // Far-off corners would overflow the exact products below.
    const int far = 1 << 20;
    for (const EPointBase<int>& c : corners)
        if (c.x < -far || c.x > far || c.y < -far || c.y > far)
            return;
    const long long W = m_Width, H = m_Height;
    const EPointBase<int>& c0 = corners[0];
    const EPointBase<int>& c1 = corners[1];
    const EPointBase<int>& c2 = corners[2];
    const EPointBase<int>& c3 = corners[3];
    const long long ux = static_cast<long long>(c1.x) - c0.x, uy = static_cast<long long>(c1.y) - c0.y;
    const long long vx = static_cast<long long>(c3.x) - c0.x, vy = static_cast<long long>(c3.y) - c0.y;
    const long long wx = static_cast<long long>(c0.x) + c2.x - c1.x - c3.x;
    const long long wy = static_cast<long long>(c0.y) + c2.y - c1.y - c3.y;
    const long long divisor = W * H;
    const int channels = m_Channels;
    for (long long i = 0; i < H; ++i)
    {
        std::uint8_t* out = row_ucx(static_cast<int>(i));
        for (long long k = 0; k < W; ++k, out += channels)
        {
            const long long x = c0.x + floorDiv(k * ux * H + i * vx * W + k * i * wx, divisor);
            const long long y = c0.y + floorDiv(k * uy * H + i * vy * W + k * i * wy, divisor);
            const int sx = static_cast<int>(std::min<long long>(std::max(0LL, x), source.m_Width - 1));
            const int sy = static_cast<int>(std::min<long long>(std::max(0LL, y), source.m_Height - 1));
            const std::uint8_t* in = source.m_Pixels.data() + source.pixelOffset_uc(sx, sy);
            for (int b = 0; b < channels; ++b)
                out[b] = in[b];
        }
    }
    m_IsBinary = false;
}
} // namespace imvora
