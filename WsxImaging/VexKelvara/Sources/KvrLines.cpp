/*
 *  KvrLines.cpp
 *
 *  Line removal (see KvrLines.h): the passes over both directions, the
 *  run-based band analysis with its cheek rules, the stroke repair, the
 *  redraw, the grid, the defaults and the drawing helpers. The tracking
 *  search is in KvrLineTracking.cpp.
 *
 *  Every band, confirmation window and drawn bar is clamped to the image,
 *  so a rule on the first or last rows is read only inside the page.
 */
#include "WsxImaging/VexKelvara/Sources/KvrLines.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"
#include "WsxImaging/VexKelvara/Sources/KvrSpecks.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{
/* Runs of this length and more form candidate objects and count as long. */
constexpr int kLongRun = 54;
/* Runs longer than this count in the confirmation window. */
constexpr int kConfirmRun = 24;
constexpr int kPieceLongerThan = 10;
constexpr std::uint16_t kRemoveAtEdges = 0x100;

_LINE_PARAM standardDefaults();

/* Built when the library loads and again at every engine start (LineInit),
 * so a change by SetLineStdParam lasts until the engine closes. */
_LINE_PARAM g_StdHParam = standardDefaults(), g_StdVParam = standardDefaults();
/* The optional per-line callback and its parameter (SetFncGetLine). */
KvrGetLineFn _pfGetLine = nullptr;
void* _pfGetLineParam = nullptr;

struct Neighbours
{
    int longCount = 0, shortCount = 0;
    std::vector<int> shortRuns; // indices into the row's runs
};

bool isLong(const tagInterval& run)
{
    return run.last - run.first >= kLongRun - 1;
}

Neighbours neighboursOf(const tagInterval& run, const tagScanline& row)
{
    Neighbours n;
    for (int i = 0; i < row.count(); ++i)
    {
        const tagInterval& other = row.runs[i];
        if (other.last < run.first || other.first > run.last + 1)
            continue;
        if (isLong(other))
            ++n.longCount;
        else
        {
            ++n.shortCount;
            n.shortRuns.push_back(i);
        }
    }
    return n;
}

/* The search state of one pass on one (possibly turned) image. */
struct Pass
{
    tag__IMAGE* image;
    int handle;
    int mode;
    int pass;
    const _LINE_PARAM* p;
    bool changed = false;
    std::vector<tagLine> lines;
};

/* Step "confirmation": more than half the columns of the object carry at
 * most nMaxThick rows of runs longer than kConfirmRun around it. */
bool confirmed(const Pass& s, const tag_OBJECT& o)
{
    const int H = s.image->height, W = s.image->width;
    const int first = std::max(o.top - s.p->nMaxThick, 0), last = std::min(o.bottom + s.p->nMaxThick, H - 1);
    const int left = o.left, right = std::min<int>(o.right, W - 1);
    std::vector<int> rows(static_cast<std::size_t>(right - left + 1), 0);
    tagScanline list;
    for (int y = first; y <= last; ++y)
    {
        _ExtractIntervals(s.image, left, right + 1, y, &list);
        for (const tagInterval& run : list.runs)
            if (run.last - run.first + 1 > kConfirmRun)
                for (int x = run.first; x <= run.last; ++x)
                    ++rows[static_cast<std::size_t>(x - left)];
    }
    long thin = 0;
    for (int count : rows)
        thin += count <= s.p->nMaxThick;
    return 2 * thin > static_cast<long>(rows.size());
}

/* Whitens the parts of a run outside the two strokes that touch it. */
void keepBetweenStrokes(tag__IMAGE* image, const tagInterval& run, const tagInterval& a, const tagInterval& b)
{
    const int from = std::min(a.first, b.first), to = std::max(a.last, b.last);
    if (run.first < from)
        _DrawIntervalExt(image, run.first, from - 1, run.row, 0);
    if (run.last > to)
        _DrawIntervalExt(image, to + 1, run.last, run.row, 0);
}

/* Two cheeks belong to one stroke: their starts or ends are close for the
 * rows between them, or they overlap (or nearly). Answers the distance
 * (the smaller end difference) or -1; `leftSide` tells which end matched. */
int _CheeksDist(const tag__SEGM& upper, const tag__SEGM& lower, bool* leftSide)
{
    const int dStart = std::abs(upper.nFrom - lower.nFrom), dEnd = std::abs(upper.nTo - lower.nTo);
    const int r = std::abs(lower.nAt - upper.nAt) - 1;
    const bool overlap = upper.nFrom <= lower.nTo + 2 && lower.nFrom <= upper.nTo + 2;
    if (!(10 * dStart <= 9 * r || 10 * dEnd <= 9 * r || overlap))
        return -1;
    *leftSide = dStart <= dEnd;
    return std::min(dStart, dEnd);
}

/* A bar from an upper cheek down to a lower one, as wide as the shorter,
 * aligned on the matching side and following the stroke's slant. */
void drawCheekBar(tag__IMAGE* image, const tag__SEGM& upper, const tag__SEGM& lower, bool leftSide)
{
    const int lenUpper = upper.nTo - upper.nFrom + 1, lenLower = lower.nTo - lower.nFrom + 1;
    int width = std::min(lenUpper, lenLower);
    if (width < 2 && std::max(lenUpper, lenLower) > 1)
        width = 2;
    const int span = lower.nAt - upper.nAt;
    for (int y = upper.nAt + 1; y < lower.nAt; ++y)
    {
        const int t = y - upper.nAt;
        if (leftSide)
        {
            const int x0 = upper.nFrom + (lower.nFrom - upper.nFrom) * t / span;
            _DrawIntervalExt(image, x0, x0 + width - 1, y, 1);
        }
        else
        {
            const int x1 = upper.nTo + (lower.nTo - upper.nTo) * t / span;
            _DrawIntervalExt(image, x1 - width + 1, x1, y, 1);
        }
    }
}

void _RepairCheeks(tag__IMAGE* image, const tagLine& line, const _LINE_PARAM* p)
{
    const auto& above = line.cheeks[0];
    const auto& below = line.cheeks[1];
    // Once from the cheeks above, once from the cheeks below.
    for (int from = 0; from < 2; ++from)
    {
        const auto& mine = from == 0 ? above : below;
        const auto& theirs = from == 0 ? below : above;
        for (const tag__SEGM& cheek : mine)
        {
            int nearest = -1, nearestDistance = 0;
            bool nearestLeft = true;
            for (std::size_t j = 0; j < theirs.size(); ++j)
            {
                const tag__SEGM& upper = from == 0 ? cheek : theirs[j];
                const tag__SEGM& lower = from == 0 ? theirs[j] : cheek;
                bool leftSide = true;
                const int distance = _CheeksDist(upper, lower, &leftSide);
                if (distance < 0)
                    continue;
                if (distance <= p->nCheekDist)
                    drawCheekBar(image, upper, lower, leftSide);
                if (nearest < 0 || distance < nearestDistance)
                {
                    nearest = static_cast<int>(j);
                    nearestDistance = distance;
                    nearestLeft = leftSide;
                }
            }
            if (nearest >= 0)
            {
                const tag__SEGM& upper = from == 0 ? cheek : theirs[nearest];
                const tag__SEGM& lower = from == 0 ? theirs[nearest] : cheek;
                drawCheekBar(image, upper, lower, nearestLeft);
            }
        }
    }
}

/* One candidate object: the band analysis, the drop rules, removal and
 * repair. Answers 1 when the line was kept, 0 when dropped, -1 memory,
 * kSearchEnded when the callback ended the search. */
int examineObject(Pass& s, const tag_OBJECT& o)
{
    tag__IMAGE* image = s.image;
    const _LINE_PARAM* p = s.p;
    const int W = image->width, H = image->height;
    const int w = o.right - o.left + 1, h = o.bottom - o.top + 1;
    if (w < p->nMinLength)
        return 0;
    if (!(static_cast<long>(o.seedLength) * 10 >= static_cast<long>(p->nRunRatio) * w ||
          static_cast<long>(p->nAspect) * w >= 100L * h))
        return 0;

    const int bandTop = std::max(o.top - 2, 0), bandBottom = std::min(o.bottom + 2, H - 1);
    const int left = o.left, right = std::min(o.right + 1, W - 1);
    std::vector<tagScanline> rows(static_cast<std::size_t>(bandBottom - bandTop + 1));
    for (int y = bandTop; y <= bandBottom; ++y)
    {
        tagScanline& row = rows[static_cast<std::size_t>(y - bandTop)];
        _ExtractIntervals(image, left, right + 1, y, &row);
        for (tagInterval& run : row.runs)
            run.row = y;
    }
    std::vector<int> coverage(static_cast<std::size_t>(right - left + 1), 0);
    std::vector<tagInterval> members;
    tagLine line{};
    line.vertical = s.pass == kKvrLinesVertical;
    long cheekLength = 0;
    const bool removes = (s.mode & (kKvrLinesRemove | kKvrLinesRedraw | kKvrLinesGrid)) != 0;
    // Short runs between exactly two strokes that sit on the line: only the
    // part between the strokes stays.
    struct Trim
    {
        tagInterval run, strokeA, strokeB;
    };
    std::vector<Trim> trims;

    // The band's own first and last rows only give neighbours, except at the
    // page's edges, where a rule may lie on the very first or last row.
    const tagScanline none;
    const int firstRow = bandTop == 0 ? 0 : bandTop + 1, lastRow = bandBottom == H - 1 ? H - 1 : bandBottom - 1;
    for (int y = firstRow; y <= lastRow; ++y)
    {
        const tagScanline& row = rows[static_cast<std::size_t>(y - bandTop)];
        const tagScanline& upperRow = y > bandTop ? rows[static_cast<std::size_t>(y - 1 - bandTop)] : none;
        const tagScanline& lowerRow = y < bandBottom ? rows[static_cast<std::size_t>(y + 1 - bandTop)] : none;
        for (const tagInterval& run : row.runs)
        {
            if (isLong(run))
            {
                for (int x = run.first; x <= run.last; ++x)
                    ++coverage[static_cast<std::size_t>(x - left)];
                members.push_back(run);
                continue;
            }
            const Neighbours up = neighboursOf(run, upperRow), down = neighboursOf(run, lowerRow);
            if (up.longCount == 0 && down.longCount == 0)
                continue;
            // A short run sitting on the line with strokes going on beyond
            // it: those strokes' runs are cheeks of the line.
            const bool onTop = down.longCount > 0 && up.longCount == 0 && up.shortCount > 0;
            const bool underneath = up.longCount > 0 && down.longCount == 0 && down.shortCount > 0;
            if (onTop || underneath)
            {
                const Neighbours& strokes = onTop ? up : down;
                const tagScanline& strokeRow = onTop ? upperRow : lowerRow;
                for (int index : strokes.shortRuns)
                {
                    const tagInterval& stroke = strokeRow.runs[static_cast<std::size_t>(index)];
                    line.cheeks[onTop ? 0 : 1].push_back({static_cast<std::int16_t>(stroke.first),
                                                          static_cast<std::int16_t>(stroke.last),
                                                          static_cast<std::int16_t>(stroke.row)});
                    cheekLength += stroke.last - stroke.first + 1;
                }
                if (strokes.shortRuns.size() == 2 && removes)
                {
                    trims.push_back({run, strokeRow.runs[static_cast<std::size_t>(strokes.shortRuns[0])],
                                     strokeRow.runs[static_cast<std::size_t>(strokes.shortRuns[1])]});
                    continue;
                }
            }
            members.push_back(run);
        }
    }

    long thinSum = 0, thinColumns = 0;
    for (int c : coverage)
        if (c >= 1 && c <= p->nMaxThick)
        {
            thinSum += c;
            ++thinColumns;
        }
    const int columns = static_cast<int>(coverage.size());
    line.thickness =
        10 * thinColumns < 4L * columns ? 100 : static_cast<int>((thinSum + thinColumns / 2) / thinColumns);
    if (line.thickness > p->nMaxThick || 4 * cheekLength > 5L * (w + 1))
        return 0;
    if (!confirmed(s, o))
        return 0;

    const bool atEdge = bandTop == 0 || bandBottom == H - 1;
    line.box = {-1, -1, -1, -1};
    line.startX = line.startY = line.endX = line.endY = -1;
    if (removes && (!atEdge || (p->wFlags & kRemoveAtEdges)))
    {
        for (const Trim& trim : trims)
            keepBetweenStrokes(image, trim.run, trim.strokeA, trim.strokeB);
        long rowSum = 0, pieces = 0;
        int minX = W, maxX = -1, minY = H, maxY = -1;
        for (const tagInterval& run : members)
        {
            int x = run.first;
            while (x <= run.last)
            {
                // Columns where a thick stroke crosses keep their pixels.
                if (coverage[static_cast<std::size_t>(x - left)] > p->nMaxThick)
                {
                    ++x;
                    continue;
                }
                int end = x;
                while (end + 1 <= run.last && coverage[static_cast<std::size_t>(end + 1 - left)] <= p->nMaxThick)
                    ++end;
                _DrawIntervalExt(image, x, end, run.row, 0);
                if (isLong(run) && end - x + 1 > kPieceLongerThan)
                {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, end);
                    minY = std::min(minY, run.row);
                    maxY = std::max(maxY, run.row);
                    rowSum += run.row;
                    ++pieces;
                }
                x = end + 1;
            }
        }
        s.changed = true;
        if (pieces > 0)
        {
            line.box = {static_cast<std::int16_t>(minX), static_cast<std::int16_t>(minY),
                        static_cast<std::int16_t>(maxX), static_cast<std::int16_t>(maxY)};
            const int centre = static_cast<int>(rowSum / pieces);
            line.startX = minX;
            line.endX = maxX;
            line.startY = line.endY = centre;
            const tag_RECT grown{static_cast<std::int16_t>(minX - 3), static_cast<std::int16_t>(minY - 3),
                                 static_cast<std::int16_t>(std::min(maxX + 3, W - 1)),
                                 static_cast<std::int16_t>(std::min(maxY + 3, H - 1))};
            const tag_NOISE_PARAM leftovers{20, 1, 20, 0, kKvrEdgeAll};
            const int removed = _RemoveNoise(image, &grown, &leftovers);
            if (removed < 0)
                return removed;
        }
    }
    if (!CallGetLine(&line, s.pass))
        return kSearchEnded;
    if (s.mode & (kKvrLinesRepair | kKvrLinesRedraw | kKvrLinesGrid))
    {
        _RepairCheeks(image, line, p);
        s.changed = s.changed || !line.cheeks[0].empty();
    }
    s.lines.push_back(std::move(line));
    return 1;
}

/* One object of the tracking search (which asks the callback before it
 * whitens), with the repair of the run-based one. */
int trackObject(Pass& s, const tag_OBJECT& o)
{
    const int H = s.image->height;
    const bool removes = (s.mode & (kKvrLinesRemove | kKvrLinesRedraw | kKvrLinesGrid)) != 0;
    const bool atEdge = o.top - 2 <= 0 || o.bottom + 2 >= H - 1;
    tagLine line{};
    line.vertical = s.pass == kKvrLinesVertical;
    const bool whiten = removes && (!atEdge || (s.p->wFlags & kRemoveAtEdges));
    const int found = TrackLineObject(s.image, s.p, o, whiten, &line, s.pass);
    if (found <= 0 || found == kSearchEnded)
        return found;
    s.changed = s.changed || whiten;
    if (s.mode & (kKvrLinesRepair | kKvrLinesRedraw | kKvrLinesGrid))
        _RepairCheeks(s.image, line, s.p);
    s.lines.push_back(std::move(line));
    return 1;
}

/* The search over the image of one pass. */
int _LinesProcess(Pass& s)
{
    const _LINE_PARAM* p = s.p;
    const bool tracking = !(p->wFlags & 1);
    tag_OBJSETTINGS settings{};
    settings.minRunLength = tracking ? p->nStep : static_cast<std::int16_t>(kLongRun);
    settings.maxHeight = tracking ? p->nObjMaxHeight : static_cast<std::int16_t>(std::min(4 * p->nMaxThick, 32767));
    tag_RECT region{0, 0, static_cast<std::int16_t>(s.image->width - 1),
                    static_cast<std::int16_t>(s.image->height - 1)};
    if (!_IsRectEmpty(&p->rRegion))
        region = p->rRegion;
    // The objects are gathered first: removal must not change rows the
    // iterator has still to read.
    std::vector<tag_OBJECT> objects;
    const int walked = KvrWalkObjects(s.handle, &region, &settings, [&](const tag_OBJECT& o) -> int {
        objects.push_back(o);
        if (objects.size() % 300 == 0 && !ServerDoCallBack(s.handle, kKvrProgressLines, tracking ? 6 : 5))
            return KVR_ERR_CANCELLED;
        return 0;
    });
    if (walked != 0)
        return walked;
    if (!ServerDoCallBack(s.handle, kKvrProgressLines, tracking ? 1 : 51))
        return KVR_ERR_CANCELLED;
    for (std::size_t i = 0; i < objects.size(); ++i)
    {
        const tag_OBJECT& o = objects[i];
        if (tracking && i > 0 && i % 250 == 0 && !ServerDoCallBack(s.handle, kKvrProgressLines, 2))
            return KVR_ERR_CANCELLED;
        const int verdict = tracking ? trackObject(s, o) : examineObject(s, o);
        if (verdict < 0)
            return verdict;
        if (verdict == kSearchEnded)
            break;
    }
    if ((s.mode & kKvrLinesRedraw) && !(s.mode & kKvrLinesGrid))
        for (const tagLine& line : s.lines)
            if (line.startX >= 0)
            {
                _DrawHorzLine(s.image, line.startX, line.endX, line.startY - line.thickness / 2,
                              line.endY - line.thickness / 2, line.thickness, p);
                s.changed = true;
            }
    return 0;
}

/* Turns the page back whatever happened during the vertical pass. */
class TurnBack
{
public:
    explicit TurnBack(tag__IMAGE* image) : m_Image(image) {}
    ~TurnBack()
    {
        // A turn needs a scratch buffer; retrying keeps the page upright
        // when memory was short for a moment.
        for (int attempt = 0; attempt < 3 && _KvrRotate90Ptr(m_Image) < 0; ++attempt)
        {
        }
    }
    TurnBack(const TurnBack&) = delete;
    TurnBack& operator=(const TurnBack&) = delete;

private:
    tag__IMAGE* m_Image;
};

/* A found line in the upright page: rows (columns) from..to at the centre
 * column (row) `at`. */
struct GridLine
{
    bool vertical;
    int from, to, at, thickness;
    int length() const { return to - from + 1; }
};

int gridTolerance(const GridLine& a, const GridLine& b)
{
    return (a.length() > 50 && b.length() > 200) || (a.length() > 200 && b.length() > 50) ? 6 : 3;
}

/* Moves an end of `line` onto the nearest crossing line of the other
 * direction whose position lies within the tolerance of it and whose
 * extent covers the line's own position. */
void snapEnd(GridLine& line, int& end, const std::vector<GridLine>& crossing)
{
    int best = -1, bestDistance = 0;
    for (std::size_t i = 0; i < crossing.size(); ++i)
    {
        const GridLine& c = crossing[i];
        const int tolerance = gridTolerance(line, c);
        const int distance = std::abs(c.at - end);
        if (distance > tolerance || line.at < c.from - tolerance || line.at > c.to + tolerance)
            continue;
        if (best < 0 || distance < bestDistance)
        {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    if (best >= 0)
        end = crossing[static_cast<std::size_t>(best)].at;
}

/* The grid: line ends joined to the lines they meet, short lines given the
 * mean thickness, every line drawn as a solid bar. */
void rebuildGrid(tag__IMAGE* image, std::vector<GridLine> horizontal, std::vector<GridLine> vertical)
{
    long thicknessSum = 0, count = 0;
    for (const auto* list : {&horizontal, &vertical})
        for (const GridLine& line : *list)
        {
            thicknessSum += line.thickness;
            ++count;
        }
    if (count == 0)
        return;
    const std::vector<GridLine> originalVertical = vertical;
    for (GridLine& line : horizontal)
    {
        snapEnd(line, line.from, originalVertical);
        snapEnd(line, line.to, originalVertical);
    }
    for (GridLine& line : vertical)
    {
        snapEnd(line, line.from, horizontal);
        snapEnd(line, line.to, horizontal);
    }
    const int mean = static_cast<int>((thicknessSum + count / 2) / count);
    for (const auto* list : {&horizontal, &vertical})
        for (GridLine line : *list)
        {
            if (line.length() < 201)
                line.thickness = mean;
            const int first = line.at - line.thickness / 2, last = first + std::max(line.thickness, 1) - 1;
            for (int a = std::max(line.from, 0); a <= line.to; ++a)
                for (int b = std::max(first, 0); b <= last; ++b)
                    if (line.vertical)
                        SetBlackPixel(image, b, a);
                    else
                        SetBlackPixel(image, a, b);
        }
}

/* The found lines of a pass in the upright page. The vertical pass ran on
 * the page turned a quarter counter-clockwise: its (x, y) is the upright
 * (W - 1 - y, x), W the upright width. */
std::vector<GridLine> gridLinesOf(const std::vector<tagLine>& lines, bool vertical, int uprightWidth)
{
    std::vector<GridLine> out;
    for (const tagLine& line : lines)
    {
        if (line.startX < 0)
            continue;
        const int at = (line.startY + line.endY) / 2;
        out.push_back({vertical, line.startX, line.endX, vertical ? uprightWidth - 1 - at : at, line.thickness});
    }
    return out;
}

} // namespace

void LineStdInit(_LINE_PARAM* params, const tag_LINES* lines)
{
    *params = _LINE_PARAM{};
    const int length = lines ? lines->nMinLength : 100;
    params->nStep = static_cast<std::int16_t>(length < 55 ? 10 : length < 250 ? length / 5 : 50);
    params->nObjMaxHeight = 12;
    params->nMinModeCount = 5;
    params->nModeCountEnough = 100;
    params->nModeDivisor = 30;
    params->nMaxThick = 12;
    params->nRunLimit1 = 40;
    params->nRunLimit2 = 20;
    params->nRunThick = 5;
    params->nRunRatio = 20;
    params->nReserved = 20;
    params->nTolTop = 2;
    params->nTolBottom = 2;
    params->nTolGrow = 2;
    params->nStepTop = 1;
    params->nStepBottom = 1;
    params->nStepGrow = 1;
    params->nMaxGap = lines ? lines->nMaxGap : 3;
    params->nAspect = 20;
    params->nMinLength = static_cast<std::int16_t>(length);
    params->nMaxDeviation = lines ? lines->nMaxDeviation : 33;
    params->nMaxAngle = lines ? lines->nMaxAngle : -1;
    params->nMaxSlope = 10;
    params->nFillGap = 1;
    params->nCheekDist = 3;
    params->wFlags = static_cast<std::int16_t>(kRemoveAtEdges | (lines ? (lines->wFlags & 1) : 1));
    params->rRegion = tag_RECT{0, 0, 0, 0};
}

namespace
{
_LINE_PARAM standardDefaults()
{
    const tag_LINES standard{100, 3, 33, -1, 1};
    _LINE_PARAM params;
    LineStdInit(&params, &standard);
    return params;
}
} // namespace

void LineInit()
{
    g_StdHParam = g_StdVParam = standardDefaults();
}

void LineParamInit(_LINE_PARAM* params, const _LINE_PARAM* defaults, const tag_LINES* lines)
{
    *params = *defaults;
    params->nMinLength = lines->nMinLength;
    params->nMaxGap = lines->nMaxGap;
    params->nMaxDeviation = lines->nMaxDeviation;
    params->nMaxAngle = lines->nMaxAngle;
    params->wFlags = static_cast<std::int16_t>((defaults->wFlags & ~1) | (lines->wFlags & 1));
}

int GetLineStdParam(_LINE_PARAM* params, int which)
{
    if (!params || (which != kKvrLinesHorizontal && which != kKvrLinesVertical))
        return KVR_ERR_PARAM;
    *params = which == kKvrLinesHorizontal ? g_StdHParam : g_StdVParam;
    return 0;
}

int SetLineStdParam(const _LINE_PARAM* params, int which)
{
    if (!params || (which != kKvrLinesHorizontal && which != kKvrLinesVertical))
        return KVR_ERR_PARAM;
    (which == kKvrLinesHorizontal ? g_StdHParam : g_StdVParam) = *params;
    return 0;
}

KvrGetLineFn SetFncGetLine(KvrGetLineFn callback, void* parameter)
{
    const KvrGetLineFn previous = _pfGetLine;
    _pfGetLine = callback;
    _pfGetLineParam = parameter;
    return previous;
}

int CallGetLine(const tagLine* line, int pass)
{
    return !_pfGetLine || _pfGetLine(line, _pfGetLineParam, pass) != 0;
}

void _DrawHorzLine(tag__IMAGE* image, int x0, int x1, int y0, int y1, int thickness, const _LINE_PARAM* params)
{
    if (x1 < x0)
    {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int slope = params ? params->nMaxSlope : 15;
    if (std::abs(y1 - y0) * 100 < slope * std::max(x1 - x0, 1))
        y0 = y1 = (y0 + y1) / 2;
    thickness = std::max(thickness, 1);
    const int span = std::max(x1 - x0, 1);
    for (int x = std::max(x0, 0); x <= std::min(x1, image->width - 1); ++x)
    {
        const int top = y0 + (y1 - y0) * (x - x0) / span;
        for (int y = std::max(top, 0); y < std::min(top + thickness, static_cast<int>(image->height)); ++y)
            SetBlackPixel(image, x, y);
    }
}

tag__SEGM GetVertSegm(const tag__IMAGE* image, int x, int y)
{
    if (!IsBlackPixel(image, x, y))
        return {1, 0, static_cast<std::int16_t>(x)};
    int top = y, bottom = y;
    while (IsBlackPixel(image, x, top - 1))
        --top;
    while (IsBlackPixel(image, x, bottom + 1))
        ++bottom;
    return {static_cast<std::int16_t>(top), static_cast<std::int16_t>(bottom), static_cast<std::int16_t>(x)};
}

int _CheckSegm(const tag__IMAGE* image, const tag__SEGM* run, int side)
{
    const int y = side == 0 ? run->nAt - 1 : run->nAt + 1;
    for (int x = run->nFrom; x <= run->nTo; ++x)
        if (IsBlackPixel(image, x, y))
            return 1;
    return 0;
}

int LinesProcessLocal(int handle, int mode, const tag_LINES* horizontal, const tag_LINES* vertical)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    tag__IMAGE* image = IMGPTR(handle);
    bool changed = false;
    std::vector<GridLine> horizontalLines, verticalLines;
    if (!ServerDoCallBack(handle, kKvrProgressLines, 3))
        return KVR_ERR_CANCELLED;
    if (horizontal)
    {
        _LINE_PARAM params;
        LineParamInit(&params, &g_StdHParam, horizontal);
        if (image->yDpi > 300)
            params.nMaxThick = static_cast<std::int16_t>(std::min(params.nMaxThick * image->yDpi / 300, 32767));
        Pass pass{image, handle, mode, kKvrLinesHorizontal, &params, false, {}};
        const int result = _LinesProcess(pass);
        changed = changed || pass.changed;
        if (result < 0)
            return result;
        horizontalLines = gridLinesOf(pass.lines, false, image->width);
    }
    if (!ServerDoCallBack(handle, kKvrProgressLines, 4))
        return KVR_ERR_CANCELLED;
    if (vertical)
    {
        _LINE_PARAM params;
        LineParamInit(&params, &g_StdVParam, vertical);
        const int turned = _KvrRotate270Ptr(image);
        if (turned < 0)
            return turned;
        int result;
        bool passChanged = false;
        {
            TurnBack turnBack(image);
            if (!ServerDoCallBack(handle, kKvrProgressLines, 8))
                return KVR_ERR_CANCELLED;
            Pass pass{image, handle, mode, kKvrLinesVertical, &params, false, {}};
            result = _LinesProcess(pass);
            passChanged = pass.changed;
            // The turned page's height is the upright width.
            verticalLines = gridLinesOf(pass.lines, true, image->height);
        }
        changed = changed || passChanged;
        if (result < 0)
            return result;
    }
    if (!ServerDoCallBack(handle, kKvrProgressLines, 9))
        return KVR_ERR_CANCELLED;
    if ((mode & kKvrLinesGrid) && (!horizontalLines.empty() || !verticalLines.empty()))
    {
        rebuildGrid(image, std::move(horizontalLines), std::move(verticalLines));
        changed = true;
    }
    return changed ? 1 : 0;
}

int _KvrLinesProcess(int handle, int mode, const tag_LINES* horizontal, const tag_LINES* vertical)
{
    return KvrWorkInPlace(
        handle, [&](int opened) { return LinesProcessLocal(opened, mode, horizontal, vertical); }, KvrKeptWhenOne);
}
