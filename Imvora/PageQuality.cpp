/*
 *  PageQuality.cpp
 *
 *  Picture quality measures of RawImage and their reduced-copy helper.
 *
 *      QualityData::measureQuadrilateral(), measurePerspective(), copyCorners()
 *      RawImage::measureQuadrilateral()   page area in per cent
 *      RawImage::measurePerspective()     how close the corners are to right angles
 *      RawImage::findMeasureQuadrilateral()
 *      RawImage::measureGlare()           share of a bright spot
 *      RawImage::measureQuality()         weighted score over several measures
 *      RawImage::testQuality()            first measure below its threshold
 *
 *  The corners come from findQuadrilateral() (PageOutline.cpp).
 */
#include "Imvora/PageQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace imvora
{
namespace
{
bool cornersInside(const array<EPointBase<int>>& corners, int width, int height)
{
    if (corners.count() != 4)
        return false;
    for (const EPointBase<int>& c : corners)
        if (c.x < 0 || c.y < 0 || c.x >= width || c.y >= height)
            return false;
    return true;
}
} // namespace

template <typename Measure>
int QualityData::measureWithRetry(const RawImage& picture, int retryBelow, Measure measure)
{
    if (m_Mode == NothingMeasured)
    {
        m_Mode = CornersOfReducedCopy;
        picture.decimateToGray(m_Step, m_Reduced);
        m_Corners = m_Reduced.findQuadrilateral();
    }
    const RawImage& measured = m_Mode == CornersOfReducedCopy ? m_Reduced : picture;
    int score = measure(measured, m_Corners);
    if (m_Mode == CornersOfReducedCopy && score >= 1 && score < retryBelow)
    {
        m_Mode = CornersOfPicture;
        m_Corners = picture.findQuadrilateral();
        score = measure(picture, m_Corners);
    }
    return score;
}

int QualityData::measureQuadrilateral(const RawImage& picture)
{
    return measureWithRetry(picture, 50, [](const RawImage& image, const array<EPointBase<int>>& corners) {
        return image.measureQuadrilateral(corners);
    });
}

int QualityData::measurePerspective(const RawImage& picture)
{
    return measureWithRetry(picture, 85, [](const RawImage& image, const array<EPointBase<int>>& corners) {
        return image.measurePerspective(corners);
    });
}

void QualityData::copyCorners(array<EPointBase<int>>& out) const
{
    if (!out.isBorrowed())
        out.setCount(0);
    const int scale = m_Mode == CornersOfReducedCopy ? m_Step : 1;
    for (const EPointBase<int>& c : m_Corners)
        out.add(EPointBase<int>(c.x * scale, c.y * scale));
}

/*!
 *  measureQuadrilateral()
 *
 *      corners   four corners in order around the page
 *
 *  Return: the quadrilateral's area (half the cross product of its
 *          diagonals) in whole per cent of the picture; 0 unless there are
 *          exactly four corners, all inside the picture.
 */
int RawImage::measureQuadrilateral(const array<EPointBase<int>>& corners) const
{
    if (!cornersInside(corners, m_Width, m_Height))
        return 0;
    const long long d1x = static_cast<long long>(corners[0].x) - corners[2].x;
    const long long d1y = static_cast<long long>(corners[0].y) - corners[2].y;
    const long long d2x = static_cast<long long>(corners[1].x) - corners[3].x;
    const long long d2y = static_cast<long long>(corners[1].y) - corners[3].y;
    const long long area = std::llabs(d1x * d2y - d1y * d2x) / 2;
    return static_cast<int>(area * 100 / (static_cast<long long>(m_Width) * m_Height));
}

/*!
 *  measurePerspective()
 *
 *  Return: 100 - (sum over the corners of |angle - 90 degrees|) x 500 / 360,
 *          at least 1; 0 unless there are four corners inside the picture.
 *
 *  Notes:
 *      (1) A corner with an edge of length 0 counts as an angle of 0.
 */
int RawImage::measurePerspective(const array<EPointBase<int>>& corners) const
{
    if (!cornersInside(corners, m_Width, m_Height))
        return 0;
    double deviation = 0;
    for (int k = 0; k < 4; ++k)
    {
        const EPointBase<int>& here = corners[k];
        const EPointBase<int>& next = corners[(k + 1) % 4];
        const EPointBase<int>& previous = corners[(k + 3) % 4];
        const double ax = next.x - here.x, ay = next.y - here.y;
        const double bx = previous.x - here.x, by = previous.y - here.y;
        const double lengths = std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by);
        double angle = 0;
        if (lengths > 0)
            angle = std::acos(std::max(-1.0, std::min(1.0, (ax * bx + ay * by) / lengths))) * 180.0 /
                    3.14159265358979323846;
        deviation += std::fabs(angle - 90);
    }
    const double score = 100 - deviation * 500 / 360;
    return std::max(1, static_cast<int>(score));
}

int RawImage::findMeasureQuadrilateral() const
{
    return measureQuadrilateral(findQuadrilateral());
}

/*!
 *  measureGlare()
 *
 *  Return: 0..100: the share of the bright pixels (252 and above) that lie
 *          within r = max(width, height) x 3 / 100 of their mean position,
 *          when those are at least a tenth of r^2; else 0.
 *
 *  Notes:
 *      (1) 0 for a binary picture, one without bright pixels, and one too
 *          small for r to be at least 1.  Colour is measured on a grey copy.
 */
int RawImage::measureGlare() const
{
    if (m_IsBinary || m_PixelCount == 0)
        return 0;
    const RawImage* grey = this;
    RawImage copy;
    if (m_Channels != 1)
    {
        copy = *this;
        copy.toGray();
        grey = &copy;
    }
    long long bright = 0, sumX = 0, sumY = 0;
    for (int y = 0; y < m_Height; ++y)
    {
        const std::uint8_t* p = grey->row_ucx(y);
        for (int x = 0; x < m_Width; ++x)
            if (p[x] >= 252)
            {
                ++bright;
                sumX += x;
                sumY += y;
            }
    }
    const long long r = static_cast<long long>(std::max(m_Width, m_Height)) * 3 / 100;
    const long long r2 = r * r;
    if (bright == 0 || r2 == 0)
        return 0;
    const long long cx = sumX / bright, cy = sumY / bright;
    long long near = 0;
    for (long long y = std::max(0LL, cy - r); y <= std::min<long long>(m_Height - 1, cy + r); ++y)
    {
        const std::uint8_t* p = grey->row_ucx(static_cast<int>(y));
        for (long long x = std::max(0LL, cx - r); x <= std::min<long long>(m_Width - 1, cx + r); ++x)
            if (p[x] >= 252 && (y - cy) * (y - cy) + (x - cx) * (x - cx) < r2)
                ++near;
    }
    if (near < r2 / 10)
        return 0;
    return static_cast<int>(near * 100 / bright);
}

/*!
 *  measureQuality()
 *
 *      measures   measure_t values: 1 glare, 2 page area, 3 perspective
 *      weights    one weight (1..100) per measure; other weights skip it
 *
 *  Return: the weighted mean of the scores (100 - glare, page area,
 *          right-angle score); 100 when nothing counts or the lists differ
 *          in length.
 */
int RawImage::measureQuality(const array<int>& measures, const array<int>& weights) const
{
    if (measures.count() == 0 || measures.count() != weights.count())
        return 100;
    QualityData data;
    long long sum = 0, total = 0;
    for (int k = 0; k < measures.count(); ++k)
    {
        const int weight = weights[k];
        if (weight < 1 || weight > 100)
            continue;
        int score;
        if (measures[k] == MeasureGlare)
            score = 100 - measureGlare();
        else if (measures[k] == MeasurePageArea)
            score = data.measureQuadrilateral(*this);
        else if (measures[k] == MeasurePerspective)
            score = data.measurePerspective(*this);
        else
            continue;
        sum += static_cast<long long>(weight) * score;
        total += weight;
    }
    return total == 0 ? 100 : static_cast<int>(sum / total);
}

/*!
 *  testQuality()
 *
 *      measures     measure_t values
 *      thresholds   the lowest passing score of each
 *      corners      receives the corners found, in picture pixels
 *
 *  Return: index of the first measure scoring below its threshold, or -1;
 *          -1 and no corners when the lists differ in length.
 */
int RawImage::testQuality(const array<int>& measures, const array<int>& thresholds,
                          array<EPointBase<int>>& corners) const
{
    if (!corners.isBorrowed())
        corners.setCount(0);
    if (measures.count() != thresholds.count() || measures.count() == 0)
        return -1;
    QualityData data;
    int failed = -1;
    for (int k = 0; k < measures.count() && failed < 0; ++k)
    {
        int score = 100;
        if (measures[k] == MeasureGlare)
            score = 100 - measureGlare();
        else if (measures[k] == MeasurePageArea)
            score = data.measureQuadrilateral(*this);
        else if (measures[k] == MeasurePerspective)
            score = data.measurePerspective(*this);
        if (score < thresholds[k])
            failed = k;
    }
    data.copyCorners(corners);
    return failed;
}
} // namespace imvora
