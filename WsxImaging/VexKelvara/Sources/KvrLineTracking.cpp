/*
 *  KvrLineTracking.cpp
 *
 *  The tracking search of line removal (wFlags bit 0 clear): a line is
 *  seeded on the most frequent thickness of the vertical segments through
 *  an object's longest run, followed column by column to the left and to
 *  the right within tolerances, checked for coverage and straightness by a
 *  least-squares fit, and whitened segment by segment. It follows slanted
 *  and slightly wavy rules that the run-based search misses. See KvrLines.h.
 *
 *  Every column and row window is clamped to the image.
 */
#include "WsxImaging/VexKelvara/Sources/KvrLines.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"
#include "WsxImaging/VexKelvara/Sources/KvrSpecks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{
constexpr int _LINE_MEASURE_STEPS = 50;

int thicknessOf(const tag__SEGM& s)
{
    return s.nTo - s.nFrom + 1;
}

/* The vertical black run through (x, y), followed no further than rows
 * [limitTop, limitBottom]: a run that reaches a limit is far thicker than
 * any line, and a tall black area costs no more than its window. */
tag__SEGM vertSegmWithin(const tag__IMAGE* image, int x, int y, int limitTop, int limitBottom)
{
    if (!IsBlackPixel(image, x, y))
        return {1, 0, static_cast<std::int16_t>(x)};
    limitTop = std::max(limitTop, 0);
    limitBottom = std::min(limitBottom, image->height - 1);
    int top = y, bottom = y;
    while (top > limitTop && IsBlackPixel(image, x, top - 1))
        --top;
    while (bottom < limitBottom && IsBlackPixel(image, x, bottom + 1))
        ++bottom;
    return {static_cast<std::int16_t>(top), static_cast<std::int16_t>(bottom), static_cast<std::int16_t>(x)};
}

/* The next segment of the line in column x: a vertical black run inside the
 * search window that keeps within the tolerances of the current segment;
 * the run through the current centre row is preferred. Empty (nFrom >
 * nTo) when there is none. */
tag__SEGM GetNextVertSegm(const tag__IMAGE* image, const _LINE_PARAM* p, int x, const tag__SEGM& current,
                          const tag__SEGM& seed, int thickness)
{
    const int half = thickness > 6 ? thickness / 2 : 0;
    const int windowTop = std::max(seed.nFrom - 3 - half - p->nTolTop, 0);
    const int windowBottom = std::min(seed.nTo + 3 + half + p->nTolBottom, image->height - 1);
    const int centre = (current.nFrom + current.nTo) / 2;
    const int reach = p->nMaxThick + p->nTolGrow + 2 * half + 2;
    tag__SEGM best{1, 0, static_cast<std::int16_t>(x)};
    int bestDistance = 1 << 30;
    for (int y = windowTop; y <= windowBottom;)
    {
        if (!IsBlackPixel(image, x, y))
        {
            ++y;
            continue;
        }
        const tag__SEGM run = vertSegmWithin(image, x, y, windowTop - reach, windowBottom + reach);
        y = run.nTo + 1;
        if (run.nFrom < current.nFrom - p->nTolTop - half || run.nTo > current.nTo + p->nTolBottom + half ||
            thicknessOf(run) >= thickness + p->nTolGrow + 2 * half)
            continue;
        const int distance =
            (run.nFrom <= centre && run.nTo >= centre) ? 0 : 1 + std::abs((run.nFrom + run.nTo) / 2 - centre);
        if (distance < bestDistance)
        {
            best = run;
            bestDistance = distance;
        }
    }
    return best;
}

struct Followed
{
    std::vector<tag__SEGM> segments;
    int skipped = 0, hollow = 0;
};

void follow(const tag__IMAGE* image, const _LINE_PARAM* p, const tag__SEGM& seed, int thickness, int step,
            Followed& out)
{
    tag__SEGM current = seed;
    int gap = 0;
    // Columns in a row that add nothing to the line: strokes crossing it are
    // bridged, but a line does not run on through a field of noise.
    const int longestBridge = p->nMaxGap + 2 * p->nMaxThick;
    int sinceLastSegment = 0;
    for (int x = seed.nAt + step; x >= 0 && x < image->width; x += step)
    {
        if (++sinceLastSegment > longestBridge)
            break;
        const tag__SEGM next = GetNextVertSegm(image, p, x, current, seed, thickness);
        if (next.nFrom <= next.nTo)
        {
            gap = 0;
            if (next.nFrom < current.nFrom - p->nStepTop || next.nTo > current.nTo + p->nStepBottom ||
                thicknessOf(next) >= thickness + p->nStepGrow)
            {
                ++out.skipped; // a stroke crossing: not part of the line
                continue;
            }
            out.segments.push_back(next);
            current = next;
            sinceLastSegment = 0;
            continue;
        }
        // A white column: bridged while black lies near the line's edges,
        // else counted towards the gap.
        bool nearBlack = false;
        for (int y = current.nFrom - p->nStepGrow; y <= current.nTo + p->nStepGrow && !nearBlack; ++y)
            nearBlack = IsBlackPixel(image, x, y) != 0;
        if (nearBlack)
        {
            ++out.hollow;
            continue;
        }
        if (++gap > p->nMaxGap)
            break;
        ++out.skipped;
    }
}

/* Least-squares fit of the centre line over sampled segments: slope, mean
 * absolute deviation in pixels and the number of samples. */
void fitLine(const std::vector<tag__SEGM>& segments, int length, double* slope, double* deviation, int* samples)
{
    const int every = std::max(1, (length - 1 + _LINE_MEASURE_STEPS) / _LINE_MEASURE_STEPS);
    std::vector<std::pair<double, double>> points;
    for (std::size_t i = 0; i < segments.size(); i += static_cast<std::size_t>(every))
        points.push_back({static_cast<double>(segments[i].nAt), (segments[i].nFrom + segments[i].nTo) / 2.0});
    *samples = static_cast<int>(points.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [x, y] : points)
    {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = static_cast<double>(points.size());
    const double denominator = n * sxx - sx * sx;
    *slope = (points.size() > 1 && denominator != 0.0) ? (n * sxy - sx * sy) / denominator : 0.0;
    const double intercept = n > 0 ? (sy - *slope * sx) / n : 0.0;
    double sum = 0;
    for (const auto& [x, y] : points)
        sum += std::fabs(y - (*slope * x + intercept));
    *deviation = n > 0 ? sum / n : 0.0;
}
} // namespace

int TrackLineObject(tag__IMAGE* image, const _LINE_PARAM* p, const tag_OBJECT& o, bool whiten, tagLine* line, int pass)
{
    const int runLength = o.seedLength;
    if (runLength <= 0)
        return 0;
    // Seed: the most frequent thickness of the segments through the longest run.
    std::map<int, int> counts;
    std::vector<tag__SEGM> throughRun;
    for (int x = o.seedFirst; x < o.seedFirst + runLength && x < image->width; ++x)
    {
        const tag__SEGM s = vertSegmWithin(image, x, o.seedRow, o.top - p->nMaxThick - 2, o.bottom + p->nMaxThick + 2);
        if (s.nFrom > s.nTo)
            continue;
        throughRun.push_back(s);
        ++counts[thicknessOf(s)];
    }
    int thickness = 0, modeCount = 0;
    for (const auto& [t, count] : counts)
        if (count > modeCount)
        {
            thickness = t;
            modeCount = count;
        }
    if (modeCount < p->nMinModeCount ||
        !(modeCount >= p->nModeCountEnough || modeCount >= runLength * 10 / std::max<int>(p->nModeDivisor, 1)))
        return 0;
    if (thickness > p->nMaxThick || (runLength < 21 && thickness > 3))
        return 0;
    if (runLength <= p->nRunLimit1 &&
        (runLength <= p->nRunLimit2 || (runLength < 3 * p->nRunLimit2 && thickness > p->nRunThick)) &&
        static_cast<long>(runLength) * 100 < static_cast<long>(p->nRunRatio) * (o.right - o.left))
        return 0;
    const tag__SEGM* seed = nullptr;
    for (const tag__SEGM& s : throughRun)
        if (thicknessOf(s) == thickness && s.nFrom >= o.top - 1 && s.nTo <= o.bottom + 1)
        {
            seed = &s;
            break;
        }
    if (!seed)
        return 0;

    Followed left, right;
    follow(image, p, *seed, thickness, -1, left);
    follow(image, p, *seed, thickness, +1, right);
    std::vector<tag__SEGM> segments(left.segments.rbegin(), left.segments.rend());
    segments.push_back(*seed);
    segments.insert(segments.end(), right.segments.begin(), right.segments.end());
    const int skipped = left.skipped + right.skipped, hollow = left.hollow + right.hollow;

    const int first = segments.front().nAt, last = segments.back().nAt;
    const int length = last - first + 1;
    int top = 32767, bottom = -1;
    long thicknessSum = 0;
    for (const tag__SEGM& s : segments)
    {
        top = std::min<int>(top, s.nFrom);
        bottom = std::max<int>(bottom, s.nTo);
        thicknessSum += thicknessOf(s);
    }
    const int count = static_cast<int>(segments.size());
    if (length < p->nMinLength)
        return 0;
    if (static_cast<long>(runLength) * 10 < static_cast<long>(p->nRunRatio) * length &&
        static_cast<long>(p->nAspect) * length < 100L * (bottom - top + 1 - thickness))
        return 0;
    if (thicknessSum >= static_cast<long>(thickness + 3) * count)
        return 0;
    if (10L * count < 3L * length)
        return 0;
    if (4L * count < 3L * length && length < 100 && runLength < 21)
        return 0;
    if (count <= 99 && (20L * skipped > count || 20L * hollow > count))
        return 0;

    double slope = 0, deviation = 0;
    int samples = 0;
    fitLine(segments, length, &slope, &deviation, &samples);
    if (std::fabs(slope) * 100 > p->nMaxSlope)
        return 0;
    if (samples > 5 && p->nMaxAngle >= 0 && std::fabs(std::atan(slope) * 180 / M_PI) > p->nMaxAngle)
        return 0;
    if (length < 50
            ? deviation >= 0.5001
            : ((p->nMaxDeviation >= 0 && deviation * 10 > p->nMaxDeviation) || (length < 100 && deviation >= 1.0001)))
        return 0;

    line->thickness = thickness;
    line->box = {static_cast<std::int16_t>(first), static_cast<std::int16_t>(top), static_cast<std::int16_t>(last),
                 static_cast<std::int16_t>(bottom)};
    const double centreFirst = (segments.front().nFrom + segments.front().nTo) / 2.0;
    line->startX = first;
    line->endX = last;
    line->startY = static_cast<int>(std::lround(centreFirst));
    line->endY = static_cast<int>(std::lround(centreFirst + slope * (last - first)));
    if (!CallGetLine(line, pass))
        return kSearchEnded;
    if (!whiten)
        return 1;
    for (const tag__SEGM& s : segments)
        for (int y = s.nFrom; y <= s.nTo; ++y)
            SetWhitePixel(image, s.nAt, y);
    // Strokes that touched the line from above or below are its cheeks.
    for (int side = 0; side < 2; ++side)
    {
        tag__SEGM open{1, 0, 0};
        for (const tag__SEGM& s : segments)
        {
            const int row = side == 0 ? s.nFrom - 1 : s.nTo + 1;
            const bool black = IsBlackPixel(image, s.nAt, row) != 0;
            if (black && open.nFrom <= open.nTo && open.nAt == row && open.nTo == s.nAt - 1)
                open.nTo = s.nAt;
            else
            {
                if (open.nFrom <= open.nTo)
                    line->cheeks[side].push_back(open);
                open = black ? tag__SEGM{s.nAt, s.nAt, static_cast<std::int16_t>(row)} : tag__SEGM{1, 0, 0};
            }
        }
        if (open.nFrom <= open.nTo)
            line->cheeks[side].push_back(open);
    }
    const tag_RECT grown{static_cast<std::int16_t>(std::max(first - 3, 0)),
                         static_cast<std::int16_t>(std::max(top - 3, 0)),
                         static_cast<std::int16_t>(std::min(last + 3, image->width - 1)),
                         static_cast<std::int16_t>(std::min(bottom + 3, image->height - 1))};
    const tag_NOISE_PARAM leftovers{20, 1, 20, 0, kKvrEdgeAll};
    const int removed = _RemoveNoise(image, &grown, &leftovers);
    return removed < 0 ? removed : 1;
}
