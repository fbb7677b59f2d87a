/*
 *  OrientationAnalysis.cpp
 *
 *  Which way up does a page of text lie?
 *
 *      VexAQADetectRotation()       blobs, character classes, text area and
 *                                   alignment, baselines, then the decision
 *      CheckLinesAndAlignment()     text area, light lines, density buckets
 *      CalculateFinishAlignment()   one side's alignment score
 *      CompareNeighbourEdges()      the baseline cue
 *      FillDebugStatistics()        the analysis's counters for the caller
 *
 *  The axis: characters are taller than wide and the gaps between text
 *  lines leave light rows (or light columns when the page lies on its
 *  side).  The direction along it: neighbouring letters of a line stand on
 *  one baseline, while their tops differ (x-height letters beside
 *  ascenders, capitals and figures), so the edge of the boxes that matches
 *  between neighbours is the bottom of the line.  On a page turned by
 *  some degrees the edges are compared along the lines' own slope, and the
 *  edge must be shared by most neighbours, as a baseline is.  Two weaker
 *  cues back or weaken that answer: letters carry more black on one side
 *  of their box (CharacterStatistics.cpp), and text lines start flush, so
 *  the edge quarter of the text area where they start holds more dense
 *  lines than the ragged one where they end.  Neither decides alone: on a
 *  table of figures both point the wrong way (figures carry their mass on
 *  the right and stand flush right), and on a photograph they read letters
 *  into the grain.  But when the letters' mass points the other way more
 *  clearly than the baselines point theirs, the page is left as it is.
 *
 *  Orientation codes: 1 upright, 2 the page turned a quarter clockwise,
 *  3 upside down, 4 turned a quarter counter-clockwise.  The column lists
 *  are those of the page turned a quarter clockwise: list x holds the
 *  page's column x.
 */
#include "WsxImaging/vexaqa/OrientationRecord.h"
#include "WsxImaging/vexaqa/PageAccess.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace vexaqa
{
namespace
{
// A line with at least 24 positions crosses text.
bool isDense(const uint16_t* list)
{
    return list[0] > 49;
}

// The first dense line from `from` towards `limit` (either direction);
// `limit` when there is none.
int firstDense(uint16_t* const* lines, int from, int limit)
{
    const int step = from <= limit ? 1 : -1;
    for (int i = from; step > 0 ? i < limit : i > limit; i += step)
        if (isDense(lines[i]))
            return i;
    return limit;
}

// Light lines and density buckets of the lines first..last; `lowBuckets`
// gets the first quarter, `highBuckets` the last.
int countLines(uint16_t* const* lines, int first, int last, int divisor, int32_t lowBuckets[5], int32_t highBuckets[5])
{
    int light = 0;
    const int quarter = (last - first + 1) / 4;
    for (int i = first; i <= last; ++i)
    {
        const int byteCount = lines[i][0];
        if (byteCount < 50)
            ++light;
        const int bucket = std::clamp((byteCount / 2 * 5 - 20) / divisor, 0, 4);
        if (i < first + quarter)
            ++lowBuckets[bucket];
        if (i > last - quarter)
            ++highBuckets[bucket];
    }
    return light;
}

enum class Axis
{
    Across, // text lines run along the rows: upright or upside down
    Down    // they run along the columns: the page lies on its side
};

// The axis of mode 0 with its confidence; false when the cues cancel out.
bool chooseAxis(const VexAQAStruct& record, Axis& axis, int& confidence)
{
    const VexCharStatStruct& s = record.selected;
    const int n = s.count;
    const int averageHeight = s.heightSum / n;
    const int averageWidth = s.widthSum / n;
    axis = averageHeight < averageWidth ? Axis::Down : Axis::Across;
    confidence = std::min(std::abs(averageWidth - averageHeight) * 10, 60);

    // Gaps between text lines make light rows (or light columns).
    const int lightRows = record.lightRows;
    const int lightColumns = record.lightColumns;
    const Axis byLightLines = lightRows < lightColumns ? Axis::Down : Axis::Across;
    if (averageHeight == averageWidth)
        axis = byLightLines;
    if (lightRows != lightColumns)
    {
        const int shift = std::min(std::abs(lightRows - lightColumns) * 35 / (lightRows + lightColumns), 30);
        confidence += axis == byLightLines ? shift : -shift;
    }
    confidence = std::max(confidence, 0);

    // Which sides of the boxes are heavy agrees with one axis or the other.
    const int top = s.topHeavy;
    const int bottom = s.bottomHeavy;
    const int left = s.leftHeavy;
    const int right = s.rightHeavy;
    const Axis byMass = (bottom >= top) == (left < right) ? Axis::Down : Axis::Across;
    if (confidence <= 0)
        axis = byMass;
    if (top != bottom && left != right)
    {
        const int shift = std::min(std::abs(bottom - top) * 40 / n, 5) + std::min(std::abs(left - right) * 40 / n, 5);
        confidence += axis == byMass ? shift : -shift;
    }
    return confidence > 0;
}

// Orientation and first confidence along the chosen axis.
void chooseDirection(const VexAQAStruct& record, Axis axis, int& orientation, int& confidence)
{
    const VexCharStatStruct& s = record.selected;
    // `first` heavier means orientation `firstCode`, else `secondCode`.
    const bool across = axis == Axis::Across;
    const int first = across ? s.leftHeavy : s.topHeavy;
    const int second = across ? s.rightHeavy : s.bottomHeavy;
    const int firstCode = across ? 1 : 2;
    const int secondCode = across ? 3 : 4;
    int cue;
    if (first > second)
    {
        orientation = firstCode;
        cue = (2 * first - second) * 100 / (first + second);
    }
    else
    {
        orientation = secondCode;
        cue = (2 * second - first) * 100 / (first + second);
    }
    // Lines start flush at the side they are read from.
    const int flushScore = across ? record.leftScore : record.topScore;
    const int raggedScore = across ? record.rightScore : record.bottomScore;
    const int alignmentVote = flushScore < raggedScore ? secondCode : firstCode;

    int strength = std::min(cue, 100);
    const int alignment = std::min(std::abs(flushScore - raggedScore) * 300 / (flushScore + raggedScore), 100);
    if (s.count >= 200)
    {
        if (strength >= 51 && strength <= 69 && std::abs(first - second) < 50)
            strength /= 2;
    }
    else if (strength >= 51 && strength <= 79)
        strength /= 2;
    const int share = alignment * 3 / 10;
    confidence = std::max(strength * 7 / 10 + (alignmentVote == orientation ? share : -share), 0);
}

// The baseline cue along the chosen axis: neighbouring letters of a line
// share their baseline far more often than their tops (x-height letters
// beside ascenders and capitals), so the edge that matches more often is
// the baseline. True with its orientation and share (0 to 100) when the
// difference is clear: significant as a sign test (z of at least 3) and at
// least 3 : 2, and the edge is a baseline that most letters stand on: at
// least three in five neighbours share it. Only descenders leave the
// baseline, and they are rare in running text; on text where neither edge
// is shared that widely (words rich in descenders, letters too broken to
// compare) which edge wins says nothing about the reading direction.
bool baselineDecides(const EdgeMatches& edges, Axis axis, int& orientation, int& share)
{
    const int near = edges.first;
    const int far = edges.second;
    const int pairs = near + far;
    const int difference = std::abs(near - far);
    if (pairs == 0 || static_cast<double>(difference) * difference < 9.0 * pairs ||
        2 * std::max(near, far) < 3 * std::min(near, far))
        return false;
    const std::int64_t sharing = std::max(near, far) + edges.both;
    if (5 * sharing < 3 * static_cast<std::int64_t>(edges.pairs))
        return false;
    const bool across = axis == Axis::Across;
    orientation = near > far ? (across ? 1 : 2) : (across ? 3 : 4);
    share = difference * 100 / pairs;
    return true;
}

// Whether the side on which letters carry their mass points the other way
// at least as clearly (by the ratio of its two counts) as the baseline cue
// points its way. The baseline cue only weighs letters that rise above the
// x-height against letters that descend below the line: in text rich in
// descenders ("page", "gyp") they come out alike or the wrong way round,
// while the letters' mass still shows the reading direction plainly. When
// two independent cues clearly disagree, the page is no ordinary text.
bool massContradicts(const VexCharStatStruct& s, Axis axis, const EdgeMatches& edges)
{
    const bool across = axis == Axis::Across;
    // Left-heavy (top-heavy) letters point where shared bottoms (lefts) do.
    const std::int64_t withNear = across ? s.leftHeavy : s.topHeavy;
    const std::int64_t withFar = across ? s.rightHeavy : s.bottomHeavy;
    const bool nearWins = edges.first > edges.second;
    const std::int64_t baselineFor = nearWins ? edges.first : edges.second;
    const std::int64_t baselineAgainst = nearWins ? edges.second : edges.first;
    const std::int64_t massFor = nearWins ? withNear : withFar;
    const std::int64_t massAgainst = nearWins ? withFar : withNear;
    return massAgainst > massFor && massAgainst * baselineAgainst >= baselineFor * massFor;
}
} // namespace

/*!
 *  CheckLinesAndAlignment()
 *
 *      record    the analysis record (page size; out: text area, light
 *                lines, buckets, scores)
 *      rows      16-bit row run lists, one per row
 *      columns   16-bit column run lists, one per column
 *
 *  Notes:
 *      (1) The text area runs from the first dense row from a tenth of the
 *          height towards the middle to the first dense row from the last
 *          tenth back towards the middle (the middle when there is none);
 *          its left and right columns likewise.
 *      (2) In the text area a line with fewer than 24 positions is light.
 *          Every line of the first and last quarter falls into a density
 *          bucket ((positions + 1) x 5 - 20) / max(1, side / 50), within 0
 *          to 4, the side being the page width for rows and the height for
 *          columns.
 */
void CheckLinesAndAlignment(VexAQAStruct& record, uint16_t* const* rows, uint16_t* const* columns)
{
    const int width = record.width;
    const int height = record.height;
    record.textTop = firstDense(rows, height / 10, height / 2);
    record.textBottom = firstDense(rows, height - height / 10 - 1, height / 2);
    record.textLeft = firstDense(columns, width / 10, width / 2);
    record.textRight = firstDense(columns, width - width / 10 - 1, width / 2);
    AppendDebugBox(record, record.textLeft, record.textTop, record.textRight, record.textBottom, VEX_CLASS_TEXT_AREA);

    record.lightRows += countLines(rows, record.textTop, record.textBottom, std::max(1, width / 50), record.topBuckets,
                                   record.bottomBuckets);
    record.lightColumns += countLines(columns, record.textLeft, record.textRight, std::max(1, height / 50),
                                      record.leftBuckets, record.rightBuckets);
    record.topScore = CalculateFinishAlignment(record.topBuckets);
    record.bottomScore = CalculateFinishAlignment(record.bottomBuckets);
    record.leftScore = CalculateFinishAlignment(record.leftBuckets);
    record.rightScore = CalculateFinishAlignment(record.rightBuckets);
}

namespace
{
// One character as seen along its text line: where it starts and ends on
// the line, and its two edges across the line (near: the baseline side
// when the line reads upright).
struct LineItem
{
    int32_t start;
    int32_t end;
    int32_t nearEdge;
    int32_t farEdge;
};

// The slope of the lines (change across the line per pixel along it): the
// median of the rises of both edges from each character to the next. About
// 0 on a straight page, the tangent of its skew on a turned one: most
// neighbours share their bottoms and many their tops, so most edges rise
// with the line, while those an ascender or a descender sets apart (an
// x-height letter beside an ascender) fall on either side of it.
double lineSlope(const std::vector<LineItem>& items, const std::vector<std::pair<std::size_t, std::size_t>>& pairs)
{
    std::vector<double> rises;
    rises.reserve(2 * pairs.size());
    for (const auto& [a, b] : pairs)
    {
        const LineItem& first = items[a];
        const LineItem& next = items[b];
        const double along = ((next.start + next.end) - (first.start + first.end)) / 2.0;
        if (along <= 0)
            continue;
        rises.push_back((next.nearEdge - first.nearEdge) / along);
        rises.push_back((next.farEdge - first.farEdge) / along);
    }
    if (rises.empty())
        return 0.0;
    auto middle = rises.begin() + static_cast<std::ptrdiff_t>(rises.size() / 2);
    std::nth_element(rises.begin(), middle, rises.end());
    return *middle;
}

EdgeMatches compareAlongLines(const std::vector<CharBox>& boxes, bool across)
{
    std::vector<LineItem> items;
    items.reserve(boxes.size());
    for (const CharBox& b : boxes)
        items.push_back(across ? LineItem{b.left, b.right, b.bottom, b.top}
                               : LineItem{b.top, b.bottom, b.left, b.right});
    std::sort(items.begin(), items.end(), [](const LineItem& a, const LineItem& b) { return a.start < b.start; });

    // Each character with the next one of its line.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    pairs.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        const LineItem& a = items[i];
        const int low = std::min(a.nearEdge, a.farEdge);
        const int high = std::max(a.nearEdge, a.farEdge);
        const int size = high - low + 1;
        // The next character of the same line starts within a letter's
        // height after this one ends (kerned letters may overlap a little).
        const int from = a.end - size / 4;
        const int to = a.end + size;
        auto first = std::lower_bound(items.begin(), items.end(), from,
                                      [](const LineItem& item, int value) { return item.start < value; });
        std::size_t next = items.size();
        for (auto it = first; it != items.end() && it->start <= to; ++it)
        {
            if (it->start <= a.start)
                continue;
            const int otherLow = std::min(it->nearEdge, it->farEdge);
            const int otherHigh = std::max(it->nearEdge, it->farEdge);
            const int overlap = std::min(high, otherHigh) - std::max(low, otherLow) + 1;
            if (2 * overlap < std::min(size, otherHigh - otherLow + 1))
                continue;
            if (next == items.size() || it->start < items[next].start)
                next = static_cast<std::size_t>(it - items.begin());
        }
        if (next != items.size())
            pairs.emplace_back(i, next);
    }

    // On a page turned by more than a few degrees, neighbours on one
    // baseline stand a few pixels higher or lower one after the other: their
    // edges are compared along the line's own slope.
    const double slope = lineSlope(items, pairs);
    EdgeMatches matches;
    for (const auto& [i, n] : pairs)
    {
        const LineItem& a = items[i];
        const LineItem& next = items[n];
        const int size = std::abs(a.nearEdge - a.farEdge) + 1;
        const double rise = slope * ((next.start + next.end) - (a.start + a.end)) / 2.0;
        const double tolerance = std::max(1, size / 10);
        const bool nearMatch = std::abs(next.nearEdge - a.nearEdge - rise) <= tolerance;
        const bool farMatch = std::abs(next.farEdge - a.farEdge - rise) <= tolerance;
        if (nearMatch && !farMatch)
            ++matches.first;
        else if (farMatch && !nearMatch)
            ++matches.second;
        else if (nearMatch)
            ++matches.both;
    }
    matches.pairs = static_cast<int32_t>(pairs.size());
    return matches;
}
} // namespace

void CompareNeighbourEdges(VexAQAStruct& record)
{
    record.acrossEdges = compareAlongLines(record.characters, true);
    record.downEdges = compareAlongLines(record.characters, false);
}

int32_t CalculateFinishAlignment(const int32_t buckets[5])
{
    return 1 + buckets[0] / 5 + buckets[1] / 4 + buckets[2] / 3 + buckets[3] / 2 + buckets[4];
}

void FillDebugStatistics(const VexAQAStruct& record, VexDRDebugStruct& debug)
{
    const VexCharStatStruct& s = record.selected;
    debug.blackTotal = record.blackTotal;
    debug.blobCount = record.blobCount;
    debug.recordCount = record.recordCount;
    debug.selectedCount = s.count;
    debug.heightSum = s.heightSum;
    debug.widthSum = s.widthSum;
    debug.runSum = s.runSum;
    debug.pixelSum = s.pixelSum;
    debug.leftHeavy = s.leftHeavy;
    debug.rightHeavy = s.rightHeavy;
    debug.sidesBalanced = s.sidesBalanced;
    debug.topHeavy = s.topHeavy;
    debug.bottomHeavy = s.bottomHeavy;
    debug.endsBalanced = s.endsBalanced;
    debug.tallJoinSum = s.tallJoinSum;
    debug.joinPixelSum = s.joinPixelSum;
    debug.selectedClass = record.selectedClass;
    debug.minHeight = record.minHeight;
    debug.minWidth = record.minWidth;
    debug.minArea = record.minArea;
    debug.tooSmall = record.tooSmall;
    debug.tooBig = record.tooBig;
    debug.tooElongated = record.tooElongated;
    debug.tooSparse = record.tooSparse;
    debug.tooManyRuns = record.tooManyRuns;
    debug.tooHollow = record.tooHollow;
    debug.textLeft = record.textLeft;
    debug.textRight = record.textRight;
    debug.textTop = record.textTop;
    debug.textBottom = record.textBottom;
    debug.lightRows = record.lightRows;
    debug.lightColumns = record.lightColumns;
    debug.topScore = record.topScore;
    debug.bottomScore = record.bottomScore;
    debug.leftScore = record.leftScore;
    debug.rightScore = record.rightScore;
}
} // namespace vexaqa

namespace
{
// The steps of one analysis once its record exists; the caller fills the
// debug record whatever this answers.
int32_t analyse(vexaqa::VexAQAStruct& record, wsximaging::ImageRuns& page, int32_t mode, VexOrientStruct& out)
{
    using namespace vexaqa;
    VexPageParamsStruct params{};
    VexAQAFillPageParams(&page, &params);
    if (params.width < 0 || params.height < 0 || page.getRowCount() < static_cast<std::size_t>(params.height))
        return VEX_AQA_BAD_PAGE;
    uint16_t** rows = page.getRuns(wsximaging::VEX_RUNS_ROWS);
    if (!rows && params.height > 0)
        return VEX_AQA_BAD_PAGE;
    record.width = params.width;
    record.height = params.height;
    record.xResolution = params.xResolution;
    record.yResolution = params.yResolution;
    record.rows = rows;
    InitBlobStats(record);
    InitCharStats(record);

    VexBlobsFindStruct request{250000, VexBlobFoundCallback, 0, 0, &record};
    if (params.width > 0 && params.height > 0)
    {
        const int32_t found = VexFindBlobs(rows, &params, &request);
        if (found != VEX_AQA_OK)
            return found;
    }
    record.blackTotal = request.blackTotal;
    SelectCharStatistics(record);

    // No decision: a mostly black page, too few characters (or too few
    // among much else), or characters of no sensible shape.
    const VexCharStatStruct& s = record.selected;
    const int n = s.count;
    if (record.blackTotal > static_cast<std::int64_t>(params.width) * params.height / 2)
        return VEX_AQA_OK;
    if (n < 20 || (n < 50 && record.blobCount / n > 10))
        return VEX_AQA_OK;
    if (s.heightSum / s.widthSum > 5 || s.widthSum / s.heightSum > 5)
        return VEX_AQA_OK;

    if (page.getColumnCount() < static_cast<std::size_t>(params.width))
        return VEX_AQA_BAD_PAGE;
    uint16_t** columns = page.getRuns(wsximaging::VEX_RUNS_COLUMNS);
    if (!columns)
        return VEX_AQA_BAD_PAGE;
    CheckLinesAndAlignment(record, rows, columns);

    Axis axis = mode == 2 ? Axis::Down : Axis::Across;
    int axisConfidence = 100;
    if (mode != 1 && mode != 2 && !chooseAxis(record, axis, axisConfidence))
        return VEX_AQA_OK;
    int orientation = 1;
    int confidence = 0;
    chooseDirection(record, axis, orientation, confidence);
    // The side on which letters carry their mass and the flush edge of the
    // lines only back the baseline cue: on pages of figures (tables) both
    // point the wrong way, and on pictures they find letters in the grain.
    // Without a clear baseline the page is left as it is, and so it is when
    // their mass points the other way still more clearly.
    CompareNeighbourEdges(record);
    const EdgeMatches& edges = axis == Axis::Across ? record.acrossEdges : record.downEdges;
    int baselineOrientation = 1;
    int share = 0;
    if (!baselineDecides(edges, axis, baselineOrientation, share) || massContradicts(s, axis, edges))
        return VEX_AQA_OK;
    const int backing = confidence * 3 / 10;
    confidence = std::clamp(share * 7 / 10 + (orientation == baselineOrientation ? backing : -backing), 1, 100);
    orientation = baselineOrientation;
    record.working = VexOrientStruct{orientation, confidence, axisConfidence};
    out = record.working;
    return VEX_AQA_OK;
}
} // namespace

/*!
 *  VexAQADetectRotation()
 *
 *      runs          an ImageRuns: row lists of the page, and as column
 *                    lists the row lists of the page turned a quarter
 *                    clockwise (list x is the page's column x)
 *      settings      mode: 0 decide everything, 1 upright or upside down
 *                    only, 2 a quarter either way only (other values act
 *                    as 0)
 *      orientation   out: orientation 1 to 4, confidence, axis confidence
 *      debug         out: what the analysis saw, or null
 *
 *  Return: 0; -2 without settings or orientation record; -3 without
 *          memory or run lists.
 *
 *  Notes:
 *      (1) The orientation record is set to 1, 0, 0 first and keeps it when
 *          the page gives no clear answer (too few characters, mostly
 *          black, cues that cancel out, no clear baseline along the axis,
 *          also in modes 1 and 2): the answer is still 0, and the caller
 *          leaves the page as it is.
 *      (2) The baseline is clear when the neighbours sharing only their
 *          bottoms (lefts, for lines down) and those sharing only their tops
 *          (rights) differ by at least 3 : 2 and by a sign test's three
 *          standard deviations, and at least three in five of all
 *          neighbours share the winning edge.  Edges are compared along the
 *          median slope from each character to the next, so that the lines
 *          of a page turned by 15 degrees are read as those of a straight
 *          one.  A clear baseline still decides nothing when the counts of
 *          letters heavier on either side point the other way by a ratio
 *          at least as large.  Otherwise the first confidence is 70 % of
 *          the baseline difference's share of the pairs it counts, plus or
 *          minus 30 % of the mass and alignment cues' confidence as they
 *          agree or not, within 1 to 100.
 *      (3) The debug record is filled on every path once the analysis has
 *          started; its box list holds at most 2999 blobs and the text
 *          area.
 *      (4) Pages larger than 32767 pixels a side cannot be held as run
 *          lists and never reach here.
 */
int32_t VexAQADetectRotation(void* runs, const VexDetectSettingsStruct* settings, VexOrientStruct* orientation,
                             VexDRDebugStruct* debug)
{
    if (!settings || !orientation)
        return VEX_AQA_MISSING;
    *orientation = VexOrientStruct{1, 0, 0};
    std::unique_ptr<vexaqa::VexAQAStruct> record(new (std::nothrow) vexaqa::VexAQAStruct);
    if (!record)
        return VEX_AQA_BAD_PAGE;
    record->debug = debug;
    int32_t result;
    wsximaging::ImageRuns* page = vexaqa::pageOf(runs);
    if (!page)
        result = VEX_AQA_BAD_PAGE;
    else
    {
        try
        {
            const int32_t mode = settings->mode == 1 || settings->mode == 2 ? settings->mode : 0;
            result = analyse(*record, *page, mode, *orientation);
        }
        catch (const std::bad_alloc&)
        {
            result = VEX_AQA_BAD_PAGE;
        }
    }
    if (debug)
        vexaqa::FillDebugStatistics(*record, *debug);
    return result;
}
