/*
 *  ScanMarks.cpp
 *
 *  Streaks and edge marks of a scanned page (see ScanMarks.h).
 *
 *      FindScanMarks()       column occupancy and row ink, then the marks
 *      RemoveColumnBands()   row lists with columns cut out
 *
 *  A column's occupancy is the number of rows with ink in it.  Writing
 *  spreads over the page: a word fills a column in a few dozen rows, a page
 *  of text fills neighbouring columns about alike.  A streak fills a column
 *  or two in a large share of all rows, or in pieces all down the page,
 *  while the columns around it stay clean; an edge mark fills the outermost
 *  columns (or rows) and fades within a short distance.
 */
#include "WsxImaging/vexaqa/ScanMarks.h"

#include "WsxImaging/vexaqa/PageAccess.h"

#include <algorithm>
#include <cstdint>

namespace vexaqa
{
namespace
{
// Slices the page's height is cut into to tell marks that run down the
// whole page from ink in a few places.
constexpr int kSlices = 8;

// Rows with ink in each column, the slices of the height in which each
// column has ink, and the ink of each row.
struct InkProfile
{
    std::vector<int> columnRows;
    std::vector<int> columnSlices;
    std::vector<std::int64_t> rowInk;
};

InkProfile profileOf(const RowLists& rows, int width, int height)
{
    InkProfile profile;
    const std::size_t columns = static_cast<std::size_t>(width);
    std::vector<int> sliceChanges(columns + 1, 0);
    profile.rowInk.assign(static_cast<std::size_t>(height), 0);
    profile.columnRows.assign(columns, 0);
    profile.columnSlices.assign(columns, 0);
    for (int slice = 0; slice < kSlices; ++slice)
    {
        std::fill(sliceChanges.begin(), sliceChanges.end(), 0);
        for (int y = height * slice / kSlices; y < height * (slice + 1) / kSlices; ++y)
        {
            const Positions32 p = positionsOf(rows[static_cast<std::size_t>(y)].data());
            for (int i = 0; i + 1 < p.count; i += 2)
            {
                const int begin = std::clamp(static_cast<int>(p.begin[i]), 0, width);
                const int end = std::clamp(static_cast<int>(p.begin[i + 1]), begin, width);
                ++sliceChanges[static_cast<std::size_t>(begin)];
                --sliceChanges[static_cast<std::size_t>(end)];
                profile.rowInk[static_cast<std::size_t>(y)] += end - begin;
            }
        }
        int running = 0;
        for (std::size_t x = 0; x < columns; ++x)
        {
            running += sliceChanges[x];
            profile.columnRows[x] += running;
            profile.columnSlices[x] += running > 0 ? 1 : 0;
        }
    }
    return profile;
}

// How far an edge mark reaches in from the edge: nothing unless the
// outermost line is marked (`marked` or more); then up to the first clean
// line (below `clean`), at most `limit` lines. `at(i)` is line i counted
// from the edge.
template <typename At>
int edgeDepth(At at, std::int64_t marked, std::int64_t clean, int limit)
{
    if (limit <= 0 || at(0) < marked)
        return 0;
    int depth = 0;
    while (depth < limit && at(depth) >= clean)
        ++depth;
    return depth;
}

double meanOccupancy(const std::vector<int>& columnRows, int first, int end)
{
    first = std::max(first, 0);
    end = std::min(end, static_cast<int>(columnRows.size()));
    if (first >= end)
        return -1.0;
    double sum = 0;
    for (int x = first; x < end; ++x)
        sum += columnRows[static_cast<std::size_t>(x)];
    return sum / (end - first);
}
} // namespace

/*!
 *  FindScanMarks()
 *
 *      rows          32-bit row lists (black pixels are the runs)
 *      width         page width
 *      height        page height
 *      xResolution   dpi across, for the widths of streaks and their
 *                    surroundings
 *
 *  Return: the insets past the edge marks and the streak columns.
 *
 *  Notes:
 *      (1) An edge mark starts at an outermost column with ink in a quarter
 *          of the rows (or an outermost row with ink across a quarter of
 *          the width) and reaches in to the first column (row) with ink in
 *          fewer than a fiftieth of the rows (across a fiftieth of the
 *          width), at most a quarter of the page: the shadow's ragged inner
 *          border goes with it, and a word beside it stops it.
 *      (2) A streak is a band of at most 0.04 inch of columns, each with
 *          ink in a quarter of the rows, or (a faint streak that the
 *          threshold catches only in pieces) in a sixty-fourth of the rows
 *          and in at least seven of the eight slices of the page's height,
 *          whose occupancy is at least four times that of the 0.1 inch of
 *          columns on either side of it (two columns apart).  On a page
 *          of text the columns around a vertical rule are inked too, so
 *          only rules that stand alone count; either way they are no
 *          writing.  Writing fills a column in a few places only, so the
 *          pieces of a faint streak must reach down the whole page.
 */
ScanMarks FindScanMarks(const RowLists& rows, int width, int height, int xResolution)
{
    ScanMarks marks;
    height = std::min(height, static_cast<int>(rows.size()));
    if (width <= 0 || height <= 0)
        return marks;
    const InkProfile profile = profileOf(rows, width, height);
    const std::vector<int>& occupancy = profile.columnRows;

    const std::int64_t markedColumn = std::max(1, height / 4);
    const std::int64_t cleanColumn = std::max(1, height / 50);
    const std::int64_t markedRow = std::max(1, width / 4);
    const std::int64_t cleanRow = std::max(1, width / 50);
    marks.insets.left =
        edgeDepth([&](int i) { return occupancy[static_cast<std::size_t>(i)]; }, markedColumn, cleanColumn, width / 4);
    marks.insets.right = edgeDepth([&](int i) { return occupancy[static_cast<std::size_t>(width - 1 - i)]; },
                                   markedColumn, cleanColumn, width / 4);
    marks.insets.top =
        edgeDepth([&](int i) { return profile.rowInk[static_cast<std::size_t>(i)]; }, markedRow, cleanRow, height / 4);
    marks.insets.bottom = edgeDepth([&](int i) { return profile.rowInk[static_cast<std::size_t>(height - 1 - i)]; },
                                    markedRow, cleanRow, height / 4);

    const int widest = std::max(3, pixelsOf(4, xResolution));
    const int surroundings = std::max(4, pixelsOf(10, xResolution));
    // A streak column: ink in a quarter of the rows, or a faint streak that
    // the threshold catches only here and there, in a sixty-fourth of the
    // rows spread down the whole page.
    const int brokenColumn = std::max(8, height / 64);
    const auto streakColumn = [&](int x) {
        const std::size_t column = static_cast<std::size_t>(x);
        return occupancy[column] >= markedColumn ||
               (occupancy[column] >= brokenColumn && profile.columnSlices[column] >= kSlices - 1);
    };
    const int last = width - marks.insets.right;
    for (int x = marks.insets.left; x < last;)
    {
        if (!streakColumn(x))
        {
            ++x;
            continue;
        }
        const int first = x;
        while (x < last && streakColumn(x))
            ++x;
        const int end = x;
        if (end - first > widest)
            continue;
        const double level = meanOccupancy(occupancy, first, end);
        const double leftSide = meanOccupancy(occupancy, first - 3 - surroundings, first - 3);
        const double rightSide = meanOccupancy(occupancy, end + 3, end + 3 + surroundings);
        const double around = std::max(leftSide, rightSide);
        if (4.0 * around <= level)
            marks.streaks.push_back(ColumnBand{std::max(first - 1, 0), std::min(end + 1, width)});
    }
    return marks;
}

/*!
 *  RemoveColumnBands()
 *
 *      rows    32-bit row lists, changed in place
 *      bands   columns [first, end) to clear, left to right, not
 *              overlapping
 *      width   the row width (the last position of every list)
 */
void RemoveColumnBands(RowLists& rows, const std::vector<ColumnBand>& bands, int width)
{
    if (bands.empty())
        return;
    std::vector<std::uint32_t> kept;
    for (std::vector<std::uint32_t>& list : rows)
    {
        const Positions32 p = positionsOf(list.data());
        kept.clear();
        std::size_t band = 0;
        for (int i = 0; i + 1 < p.count; i += 2)
        {
            int begin = static_cast<int>(p.begin[i]);
            const int end = static_cast<int>(p.begin[i + 1]);
            while (band < bands.size() && bands[band].end <= begin)
                ++band;
            // Pieces of the run between the bands it crosses.
            for (std::size_t b = band; begin < end; ++b)
            {
                const int stop = b < bands.size() ? std::min(end, bands[b].first) : end;
                if (stop > begin)
                {
                    kept.push_back(static_cast<std::uint32_t>(begin));
                    kept.push_back(static_cast<std::uint32_t>(stop));
                }
                if (b >= bands.size())
                    break;
                begin = std::max(begin, bands[b].end);
            }
        }
        if (kept.empty() || kept.back() != static_cast<std::uint32_t>(width))
            kept.push_back(static_cast<std::uint32_t>(width));
        list.assign(2, 0);
        list.insert(list.end(), kept.begin(), kept.end());
        list.push_back(0xFFFFFFFFu);
        list[0] = static_cast<std::uint32_t>(4 * (kept.size() + 2));
    }
}
} // namespace vexaqa
