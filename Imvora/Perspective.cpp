/*
 *  Perspective.cpp
 *
 *  Perspective correction of a photographed page.
 *
 *      perspective()                  straighten the picture in place
 *      perspGetTransform()            the pipeline: edges, straight pieces,
 *                                     angle fits, corners, projective map
 *      perspGetQuadrilateralTransform(), perspectiveToQuadrilateral()
 *                                     cut a known quadrilateral out onto a
 *                                     rectangle of its own proportions
 *      perspTransform()               resampling through a map
 *      perspFindBounds(), perspFitLines(), fitMeanStdDev(), fitSolveLinear()
 *                                     page corners from straight pieces
 *
 *  A map sends an output pixel (x, y) to the source position it reads.
 *  The edge stages are in PerspectiveEdges.cpp, the straight pieces come
 *  from the Hough transform in PerspectiveHough.cpp.
 */
#include "Imvora/RawImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace imvora
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

using Matrix = PerspTransformArgsBase<double>;

// The map of the unit square onto the quadrilateral p0 (0, 0), p1 (1, 0),
// p2 (1, 1), p3 (0, 1); false for a degenerate quadrilateral.
bool squareToQuadrilateral(const EPointBase<double> p[4], Matrix& m)
{
    const double sx = p[0].x - p[1].x + p[2].x - p[3].x;
    const double sy = p[0].y - p[1].y + p[2].y - p[3].y;
    if (sx == 0 && sy == 0)
    {
        m.a = p[1].x - p[0].x, m.b = p[2].x - p[1].x, m.c = p[0].x;
        m.d = p[1].y - p[0].y, m.e = p[2].y - p[1].y, m.f = p[0].y;
        m.g = 0, m.h = 0, m.i = 1;
    }
    else
    {
        const double dx1 = p[1].x - p[2].x, dx2 = p[3].x - p[2].x;
        const double dy1 = p[1].y - p[2].y, dy2 = p[3].y - p[2].y;
        const double det = dx1 * dy2 - dx2 * dy1;
        if (det == 0)
            return false;
        m.g = (sx * dy2 - dx2 * sy) / det;
        m.h = (dx1 * sy - sx * dy1) / det;
        m.a = p[1].x - p[0].x + m.g * p[1].x;
        m.b = p[3].x - p[0].x + m.h * p[3].x;
        m.c = p[0].x;
        m.d = p[1].y - p[0].y + m.g * p[1].y;
        m.e = p[3].y - p[0].y + m.h * p[3].y;
        m.f = p[0].y;
        m.i = 1;
    }
    const double det = m.a * (m.e * m.i - m.f * m.h) - m.b * (m.d * m.i - m.f * m.g) + m.c * (m.d * m.h - m.e * m.g);
    return std::isfinite(det) && det != 0;
}

Matrix adjugate(const Matrix& m)
{
    Matrix r;
    r.a = m.e * m.i - m.f * m.h, r.b = m.c * m.h - m.b * m.i, r.c = m.b * m.f - m.c * m.e;
    r.d = m.f * m.g - m.d * m.i, r.e = m.a * m.i - m.c * m.g, r.f = m.c * m.d - m.a * m.f;
    r.g = m.d * m.h - m.e * m.g, r.h = m.b * m.g - m.a * m.h, r.i = m.a * m.e - m.b * m.d;
    return r;
}

// Scales the map so that the largest of the two numerators and the
// denominator at (width, height) is 2^30, with a positive denominator at the
// output's centre; false when that is impossible.
bool normaliseMap(Matrix& m, int width, int height)
{
    const double cx = width / 2.0, cy = height / 2.0;
    if (m.g * cx + m.h * cy + m.i < 0)
        for (double* v : {&m.a, &m.b, &m.c, &m.d, &m.e, &m.f, &m.g, &m.h, &m.i})
            *v = -*v;
    const double nx = m.a * width + m.b * height + m.c;
    const double ny = m.d * width + m.e * height + m.f;
    const double den = m.g * width + m.h * height + m.i;
    const double largest = std::max(std::fabs(nx), std::max(std::fabs(ny), std::fabs(den)));
    if (!(largest > 0) || !std::isfinite(largest))
        return false;
    const double factor = 1073741824.0 / largest;
    for (double* v : {&m.a, &m.b, &m.c, &m.d, &m.e, &m.f, &m.g, &m.h, &m.i})
    {
        *v *= factor;
        if (!std::isfinite(*v) || std::fabs(*v) > 4e15)
            return false;
    }
    return true;
}

bool crossing(EPointBase<double> p, EPointBase<double> dp, EPointBase<double> q, EPointBase<double> dq,
              EPointBase<double>& out)
{
    const double denominator = dp.x * dq.y - dp.y * dq.x;
    if (denominator == 0 || !std::isfinite(denominator))
        return false;
    const double t = ((q.x - p.x) * dq.y - (q.y - p.y) * dq.x) / denominator;
    out = {p.x + t * dp.x, p.y + t * dp.y};
    return std::isfinite(out.x) && std::isfinite(out.y);
}
} // namespace

/*!
 *  perspective()
 *
 *  Notes:
 *      (1) Only when the processing constraints hold.  When no map is found
 *          the picture stays as it is.
 *      (2) The output keeps the picture's size: straight rows and columns
 *          of the page (text lines, edges) come out level and upright.
 */
void RawImage::perspective()
{
    if (!checkProcessingConstraints())
        return;
    PerspTransformArgsBase<double> map;
    if (perspGetTransform(map))
        perspTransform(map);
}

/*!
 *  perspGetTransform(map)
 *
 *  Return: true when a map was found.
 *
 *  Notes:
 *      (1) On a copy: grey, perspGaussian, perspCanny, perspDilate(4),
 *          perspCappedDistanceTransform, adaptiveThreshold(0, 5, false) (the
 *          ridges of the distance map stay white), perspHoughLines with rho
 *          step 2, perspFindBounds, then the map from the four corners.
 */
bool RawImage::perspGetTransform(PerspTransformArgsBase<double>& map) const
{
    if (!checkProcessingConstraints())
        return false;
    RawImage work(*this);
    work.grayscale();
    work.perspGaussian();
    work.perspCanny();
    work.perspDilate(4);
    work.perspCappedDistanceTransform();
    work.adaptiveThreshold(0, 5, false);
    array<ELine> lines;
    lines.ensureSpace(1000);
    work.perspHoughLines(lines, 2);
    array<EPointBase<double>> corners;
    if (!work.perspFindBounds(lines, corners))
        return false;
    return perspGetTransform(corners, map);
}

/*!
 *  perspGetTransform(corners, map)
 *
 *      corners   top-left, top-right, bottom-left, bottom-right: where the
 *                picture's corners go in the output
 *
 *  Return: false for fewer than four corners or a degenerate quadrilateral.
 *
 *  Notes:
 *      (1) The map sends each corner to the matching corner (0, 0),
 *          (width, 0), (0, height), (width, height) of the picture, and so
 *          every output pixel to the source position it reads.
 *      (2) Built as the inverse of the square-to-quadrilateral map, which
 *          fails only for degenerate quadrilaterals (an upright left edge is
 *          fine).  Scaled so that the largest magnitude at (width, height)
 *          is 2^30, for the integer arithmetic of perspTransform().
 */
bool RawImage::perspGetTransform(const array<EPointBase<double>>& corners, PerspTransformArgsBase<double>& map) const
{
    if (corners.count() != 4 || m_Width <= 0 || m_Height <= 0)
        return false;
    const EPointBase<double> square[4] = {corners[0], corners[1], corners[3], corners[2]};
    Matrix toQuadrilateral;
    if (!squareToQuadrilateral(square, toQuadrilateral))
        return false;
    Matrix m = adjugate(toQuadrilateral);
    m.a *= m_Width, m.b *= m_Width, m.c *= m_Width;
    m.d *= m_Height, m.e *= m_Height, m.f *= m_Height;
    if (!normaliseMap(m, m_Width, m_Height))
        return false;
    map = m;
    return true;
}

/*!
 *  perspGetQuadrilateralTransform()
 *
 *      corners         top-left, top-right, bottom-left, bottom-right of a
 *                      quadrilateral in the source
 *      width, height   the output's size
 *
 *  Return: false for fewer than four corners, a degenerate quadrilateral or
 *          an empty output.
 */
bool RawImage::perspGetQuadrilateralTransform(const array<EPointBase<double>>& corners, int width, int height,
                                              PerspTransformArgsBase<double>& map)
{
    if (corners.count() != 4 || width <= 0 || height <= 0)
        return false;
    const EPointBase<double> square[4] = {corners[0], corners[1], corners[3], corners[2]};
    Matrix m;
    if (!squareToQuadrilateral(square, m))
        return false;
    m.a /= width, m.d /= width, m.g /= width;
    m.b /= height, m.e /= height, m.h /= height;
    if (!normaliseMap(m, width, height))
        return false;
    map = m;
    return true;
}

/*!
 *  perspectiveToQuadrilateral()
 *
 *      corners   top-left, top-right, bottom-right, bottom-left, as
 *                findQuadrilateral() gives them
 *
 *  Return: false (picture unchanged) for fewer than four corners, a
 *          degenerate quadrilateral, or a picture failing the processing
 *          constraints.
 *
 *  Notes:
 *      (1) The output's width is the distance between the midpoints of the
 *          left and right sides, its height that between the midpoints of
 *          the top and bottom sides, as in cropToQuadrilateral(); the page
 *          is resampled through the projective map, so its straight rows
 *          stay straight.
 */
bool RawImage::perspectiveToQuadrilateral(const array<EPointBase<int>>& corners)
{
    if (!checkProcessingConstraints() || corners.count() != 4)
        return false;
    double width = 0, height = 0;
    if (!outlinedPageSize(corners[0], corners[1], corners[2], corners[3], 4.0 * std::max(m_Width, m_Height), width,
                          height))
        return false;
    array<EPointBase<double>> quadrilateral;
    for (int k : {0, 1, 3, 2})
        quadrilateral.add(EPointBase<double>(corners[k].x, corners[k].y));
    PerspTransformArgsBase<double> map;
    if (!perspGetQuadrilateralTransform(quadrilateral, static_cast<int>(width), static_cast<int>(height), map))
        return false;
    return resample(map, static_cast<int>(width), static_cast<int>(height));
}

void RawImage::perspTransform(const PerspTransformArgsBase<double>& map)
{
    perspTransform(map, m_Width, m_Height);
}

/*!
 *  perspTransform()
 *
 *      map             output pixel to source position
 *      width, height   the output's size
 *
 *  Notes:
 *      (1) The coefficients are truncated to integers.  The source position
 *          in 1/256 pixel is (a x + b y + c) / (den / 256), den = g x + h y + i,
 *          in 64 bits; a den below 256 anywhere leaves the picture unchanged.
 *      (2) Positions below one pixel read row or column 0, positions beyond
 *          the last read the last; the others blend the four neighbours
 *          bilinearly with 8-bit fractions.
 *      (3) Every channel is resampled; the binary mark is cleared.
 */
void RawImage::perspTransform(const PerspTransformArgsBase<double>& map, int width, int height)
{
    resample(map, width, height);
}

bool RawImage::resample(const PerspTransformArgsBase<double>& map, int width, int height)
{
    if (m_PixelCount == 0 || width <= 0 || height <= 0)
        return false;
    const auto whole = [](double v) {
        return static_cast<long long>(std::max(-4e15, std::min(4e15, std::isfinite(v) ? v : 0.0)));
    };
    const long long a = whole(map.a), b = whole(map.b), c = whole(map.c);
    const long long d = whole(map.d), e = whole(map.e), f = whole(map.f);
    const long long g = whole(map.g), h = whole(map.h), i = whole(map.i);
    // Coordinates up to 2^31 times coefficients up to 2^52 would overflow;
    // the maps built here stay near 2^30.
    if (std::max({std::llabs(a), std::llabs(b), std::llabs(c), std::llabs(d), std::llabs(e), std::llabs(f),
                  std::llabs(g), std::llabs(h), std::llabs(i)}) > (1LL << 40))
        return false;
    const int channels = m_Channels;
    const long long lastX = m_Width - 1, lastY = m_Height - 1;
    const long long limit = 1LL << 40;
    RawImage result;
    result.init(width, height, channels, nullptr, 0, false);
    for (long long y = 0; y < height; ++y)
    {
        std::uint8_t* out = result.row_ucx(static_cast<int>(y));
        for (long long x = 0; x < width; ++x, out += channels)
        {
            const long long den = g * x + h * y + i;
            if (den < 256)
                return false;
            const long long scale = den / 256;
            const long long sx = std::max(-limit, std::min(limit, (a * x + b * y + c) / scale));
            const long long sy = std::max(-limit, std::min(limit, (d * x + e * y + f) / scale));
            long long ix, iy, fx, fy;
            if (sx < 256)
                ix = 0, fx = 0;
            else if ((sx >> 8) >= lastX)
                ix = lastX, fx = 0;
            else
                ix = sx >> 8, fx = sx & 255;
            if (sy < 256)
                iy = 0, fy = 0;
            else if ((sy >> 8) >= lastY)
                iy = lastY, fy = 0;
            else
                iy = sy >> 8, fy = sy & 255;
            const std::uint8_t* p00 = pixel_ucx(static_cast<int>(ix), static_cast<int>(iy));
            const std::uint8_t* p10 = fx ? p00 + channels : p00;
            const std::uint8_t* p01 = fy ? p00 + m_Stride : p00;
            const std::uint8_t* p11 = fy ? p10 + m_Stride : p10;
            for (int k = 0; k < channels; ++k)
            {
                const long long left = p00[k] * 256 + fy * (p01[k] - p00[k]);
                const long long right = p10[k] * 256 + fy * (p11[k] - p10[k]);
                out[k] = static_cast<std::uint8_t>((left * 256 + fx * (right - left)) >> 16);
            }
        }
    }
    claim(result);
    m_IsBinary = false;
    return true;
}

/*!
 *  perspFindBounds()
 *
 *      lines     straight pieces
 *      corners   receives top-left, top-right, bottom-left, bottom-right
 *
 *  Return: false when either direction has no valid angle fit.
 *
 *  Notes:
 *      (1) Pieces are grouped into Lines (each joins the matching Line with
 *          the closest intercept); the angles of the long lines are fitted
 *          against their position across the picture, separately for the
 *          horizontal and the vertical ones.
 *      (2) The edges through the picture's corners take the opposite of the
 *          fitted angle at their side, so the map that sends them back to
 *          the picture's corners turns rows level and columns upright.
 */
bool RawImage::perspFindBounds(const array<ELine>& lines, array<EPointBase<double>>& corners) const
{
    array<Line> groups;
    for (const ELine& piece : lines)
    {
        const Segment segment(EPointBase<double>(piece.start.x, piece.start.y),
                              EPointBase<double>(piece.end.x, piece.end.y));
        int best = -1;
        double bestDelta = 0;
        for (int k = 0; k < groups.count(); ++k)
        {
            const double delta = groups[k].matchDelta(segment);
            if (delta >= 0 && (best < 0 || delta < bestDelta))
            {
                best = k;
                bestDelta = delta;
            }
        }
        if (best < 0)
        {
            groups.add(Line());
            best = groups.count() - 1;
        }
        groups[best].addSegment(segment);
    }
    const double minLength = std::max(m_Width, m_Height) * 0.02 * 0.7;
    const LinearSolution horizontal = perspFitLines(groups, true, m_Height, minLength);
    const LinearSolution vertical = perspFitLines(groups, false, m_Width, minLength);
    if (!horizontal.valid || !vertical.valid)
        return false;

    const double w = m_Width, h = m_Height;
    const double topSlope = -std::tan(horizontal.intercept);
    const double bottomSlope = -std::tan(horizontal.slope * h + horizontal.intercept);
    const double leftRun = std::tan(vertical.intercept + kPi / 2);
    const double rightRun = std::tan(vertical.slope * w + vertical.intercept + kPi / 2);
    const EPointBase<double> topOrigin(0, 0), bottomOrigin(0, h), leftOrigin(0, 0), rightOrigin(w, 0);
    const EPointBase<double> topDir(1, topSlope), bottomDir(1, bottomSlope), leftDir(leftRun, 1), rightDir(rightRun, 1);
    EPointBase<double> found[4];
    if (!crossing(topOrigin, topDir, leftOrigin, leftDir, found[0]) ||
        !crossing(topOrigin, topDir, rightOrigin, rightDir, found[1]) ||
        !crossing(bottomOrigin, bottomDir, leftOrigin, leftDir, found[2]) ||
        !crossing(bottomOrigin, bottomDir, rightOrigin, rightDir, found[3]))
        return false;
    if (!corners.isBorrowed())
        corners.setCount(0);
    for (const EPointBase<double>& c : found)
        corners.add(c);
    return true;
}

/*!
 *  perspFitLines()
 *
 *      lines       grouped pieces
 *      horizontal  fit the horizontal (true) or the vertical lines
 *      extent      the picture's size across those lines
 *      minLength   lines shorter in total are left out
 *
 *  Return: angle = slope x intercept + base of the kept lines; not valid for
 *          fewer than two, or when their intercepts span less than a third of
 *          the extent.
 *
 *  Notes:
 *      (1) A line counts with its groupLine() when that is longer than
 *          4 x minLength and lies within 35 degrees of level (upright).
 *          Angles further than two deviations from the mean are dropped.
 */
LinearSolution RawImage::perspFitLines(const array<Line>& lines, bool horizontal, int extent, double minLength)
{
    const double reference = horizontal ? 0 : kPi / 2;
    array<double> angles, intercepts;
    for (const Line& candidate : lines)
    {
        if (candidate.orient() != horizontal || candidate.totalLength() < minLength)
            continue;
        const Segment group = candidate.groupLine();
        if (group.length() > 4 * minLength && std::fabs(group.angle() - reference) <= 0.6108652381980153)
        {
            angles.add(group.angle());
            intercepts.add(group.intercept());
        }
    }
    const MeanStdev spread = fitMeanStdDev(angles);
    array<double> keptAngles, keptIntercepts;
    for (int k = 0; k < angles.count(); ++k)
        if (std::fabs(angles[k] - spread.mean) <= 2 * spread.stdev)
        {
            keptAngles.add(angles[k]);
            keptIntercepts.add(intercepts[k]);
        }
    if (keptAngles.count() < 2)
        return LinearSolution();
    double lowest = extent, highest = 0;
    for (double v : keptIntercepts)
    {
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    if (highest - lowest < extent / 3.0)
        return LinearSolution();
    return fitSolveLinear(keptAngles, keptIntercepts);
}

/*!
 *  fitMeanStdDev()
 *
 *  Return: mean and sqrt(n Sum x^2 - (Sum x)^2) / n; zeros when empty.
 */
MeanStdev RawImage::fitMeanStdDev(const array<double>& values)
{
    MeanStdev result;
    const int n = values.count();
    if (n == 0)
        return result;
    double sum = 0, squares = 0;
    for (double v : values)
    {
        sum += v;
        squares += v * v;
    }
    result.mean = sum / n;
    result.stdev = std::sqrt(std::max(0.0, n * squares - sum * sum)) / n;
    return result;
}

LinearSolution RawImage::fitSolveLinear(const array<double>& ys, const array<double>& xs)
{
    LinearSolution fit;
    fit.solve(ys, xs);
    return fit;
}
} // namespace imvora
