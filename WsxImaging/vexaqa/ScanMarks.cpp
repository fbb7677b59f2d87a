/*
 *  ScanMarks.cpp
 *
 *  Streaks and edge marks of a scanned page (see ScanMarks.h).
 *
 *      FindScanMarks()       column occupancy and row ink, then the marks
 *      RemoveColumnBands()   row lists with columns cut out
 *      RemoveLoneMarks()     row lists without specks and corner marks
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
#include <bitset>
#include <cstdint>

namespace vexaqa
{
namespace
{
// Slices the page's height is cut into to tell marks that run down the
// whole page from ink in a few places.
constexpr int kSlices = 8;

// Rows with ink in each column, the slices of the height in which each
// column has ink (bit k for slice k), and the ink of each row.
struct InkProfile
{
    std::vector<int> columnRows;
    std::vector<std::uint8_t> columnSlices;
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
            if (running > 0)
                profile.columnSlices[x] |= static_cast<std::uint8_t>(1u << slice);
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

// Lengths in hundredths of an inch: the gap between the letters of a word
// and between words and lines of a note, the side of the largest lone mark,
// the side of a corner square.
constexpr int kWordGap = 10;
constexpr int kLoneMarkSide = 7;
constexpr int kCornerSide = 50;

// An inclusive box; empty while right < 0.
struct Box
{
    int left;
    int top;
    int right;
    int bottom;

    void add(const Box& other)
    {
        left = std::min(left, other.left);
        top = std::min(top, other.top);
        right = std::max(right, other.right);
        bottom = std::max(bottom, other.bottom);
    }
};

struct Spacing
{
    int across;
    int down;
};

// A disjoint-set forest over 0..n-1, which add() grows by one set; a set's
// root is its smallest member.
class Sets
{
public:
    explicit Sets(std::size_t n = 0) : m_Parent(n)
    {
        for (std::size_t i = 0; i < n; ++i)
            m_Parent[i] = static_cast<int>(i);
    }
    std::size_t size() const { return m_Parent.size(); }
    int add()
    {
        m_Parent.push_back(static_cast<int>(m_Parent.size()));
        return m_Parent.back();
    }
    int find(int i)
    {
        while (m_Parent[static_cast<std::size_t>(i)] != i)
        {
            const int up = m_Parent[static_cast<std::size_t>(m_Parent[static_cast<std::size_t>(i)])];
            m_Parent[static_cast<std::size_t>(i)] = up;
            i = up;
        }
        return i;
    }
    // The joined set's root.
    int join(int a, int b)
    {
        a = find(a);
        b = find(b);
        if (a != b)
            m_Parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
        return std::min(a, b);
    }

private:
    std::vector<int> m_Parent;
};

// The 8-connected ink pieces of a page: each run's piece, in the order the
// runs come row by row, the index of each row's first run, and each
// piece's box.
struct Pieces
{
    std::vector<int> pieceOfRun;
    std::vector<std::size_t> firstRun;
    std::vector<Box> boxes;
};

Pieces piecesOf(const RowLists& rows, int height)
{
    Pieces pieces;
    pieces.firstRun.resize(static_cast<std::size_t>(height) + 1);
    std::size_t runs = 0;
    for (int y = 0; y < height; ++y)
    {
        pieces.firstRun[static_cast<std::size_t>(y)] = runs;
        runs += static_cast<std::size_t>(positionsOf(rows[static_cast<std::size_t>(y)].data()).count / 2);
    }
    pieces.firstRun[static_cast<std::size_t>(height)] = runs;

    // Each run takes the label of the first run above that it overlaps or
    // touches at a corner ([b, e) and [b', e') touch when b' <= e and
    // b <= e'), or a new one; further runs above that it touches make their
    // labels one. The labels, far fewer than the runs, are then numbered.
    std::vector<int>& labelOfRun = pieces.pieceOfRun;
    labelOfRun.resize(runs);
    Sets labels;
    for (int y = 0; y < height; ++y)
    {
        const Positions32 here = positionsOf(rows[static_cast<std::size_t>(y)].data());
        const Positions32 above =
            y > 0 ? positionsOf(rows[static_cast<std::size_t>(y - 1)].data()) : Positions32{here.begin, 0};
        const std::size_t hereFirst = pieces.firstRun[static_cast<std::size_t>(y)];
        const std::size_t aboveFirst = y > 0 ? pieces.firstRun[static_cast<std::size_t>(y - 1)] : 0;
        int i = 0;
        for (int j = 0; j < here.count / 2; ++j)
        {
            const std::uint32_t begin = here.begin[2 * j];
            const std::uint32_t end = here.begin[2 * j + 1];
            // Runs above that end before this one starts touch no later run.
            while (i < above.count / 2 && above.begin[2 * i + 1] < begin)
                ++i;
            int label = -1;
            for (int k = i; k < above.count / 2 && above.begin[2 * k] <= end; ++k)
            {
                const int other = labels.find(labelOfRun[aboveFirst + static_cast<std::size_t>(k)]);
                label = label < 0 ? other : labels.join(label, other);
            }
            if (label < 0)
                label = labels.add();
            labelOfRun[hereFirst + static_cast<std::size_t>(j)] = label;
        }
    }

    // Pieces numbered as their first labels come; each run's label becomes
    // its piece, and the boxes grow run by run.
    std::vector<int> pieceOfLabel(labels.size(), -1);
    for (std::size_t label = 0; label < labels.size(); ++label)
    {
        const int top = labels.find(static_cast<int>(label));
        int& piece = pieceOfLabel[static_cast<std::size_t>(top)];
        if (piece < 0)
            piece = static_cast<int>(pieces.boxes.size()), pieces.boxes.push_back(Box{0, 0, -1, -1});
        pieceOfLabel[label] = piece;
    }
    for (int y = 0; y < height; ++y)
    {
        const Positions32 p = positionsOf(rows[static_cast<std::size_t>(y)].data());
        std::size_t r = pieces.firstRun[static_cast<std::size_t>(y)];
        for (int i = 0; i + 1 < p.count; i += 2, ++r)
        {
            const int piece = pieceOfLabel[static_cast<std::size_t>(labelOfRun[r])];
            labelOfRun[r] = piece;
            Box& box = pieces.boxes[static_cast<std::size_t>(piece)];
            const Box run{static_cast<int>(p.begin[i]), y, static_cast<int>(p.begin[i + 1]) - 1, y};
            if (box.right < 0)
                box = run;
            else
                box.add(run);
        }
    }
    return pieces;
}

// Groups of pieces whose boxes come within `gap` of each other (chains of
// them): each piece's group (the smallest piece index of the group). The
// pieces are filed in a grid of cells of the gap's size, so that each
// looks only at the pieces of the cells its reach covers.
std::vector<int> groupsOf(const std::vector<Box>& boxes, Spacing gap, int width, int height)
{
    const int columns = width / gap.across + 1;
    const int cellRows = height / gap.down + 1;
    const auto forCells = [&](const Box& b, auto visit) {
        const int firstColumn = std::max(0, b.left / gap.across);
        const int lastColumn = std::min(columns - 1, std::max(0, b.right) / gap.across);
        const int firstRow = std::max(0, b.top / gap.down);
        const int lastRow = std::min(cellRows - 1, std::max(0, b.bottom) / gap.down);
        for (int row = firstRow; row <= lastRow; ++row)
            for (int column = firstColumn; column <= lastColumn; ++column)
                visit(static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                      static_cast<std::size_t>(column));
    };
    // The cells' pieces in one table: cell c holds filed[start[c], start[c + 1]).
    std::vector<std::size_t> start(static_cast<std::size_t>(columns) * static_cast<std::size_t>(cellRows) + 1, 0);
    for (const Box& b : boxes)
        forCells(b, [&](std::size_t cell) { ++start[cell + 1]; });
    for (std::size_t c = 1; c < start.size(); ++c)
        start[c] += start[c - 1];
    std::vector<int> filed(start.back());
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < boxes.size(); ++i)
        forCells(boxes[i], [&](std::size_t cell) { filed[next[cell]++] = static_cast<int>(i); });

    Sets sets(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i)
    {
        const Box& b = boxes[i];
        const Box reach{b.left - gap.across, b.top - gap.down, b.right + gap.across, b.bottom + gap.down};
        forCells(reach, [&](std::size_t cell) {
            for (std::size_t k = start[cell]; k < start[cell + 1]; ++k)
            {
                // Each pair once, from its later piece.
                const int j = filed[k];
                if (static_cast<std::size_t>(j) >= i)
                    break;
                const Box& o = boxes[static_cast<std::size_t>(j)];
                if (o.left <= reach.right && reach.left <= o.right && o.top <= reach.bottom && reach.top <= o.bottom)
                    sets.join(static_cast<int>(i), j);
            }
        });
    }
    std::vector<int> groupOf(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i)
        groupOf[i] = sets.find(static_cast<int>(i));
    return groupOf;
}

// A row list in place: the kept positions, then the row width unless the
// last run ends there, and the end mark.
void rewriteList(std::vector<std::uint32_t>& list, std::vector<std::uint32_t>& kept, int width)
{
    if (kept.empty() || kept.back() != static_cast<std::uint32_t>(width))
        kept.push_back(static_cast<std::uint32_t>(width));
    list.assign(2, 0);
    list.insert(list.end(), kept.begin(), kept.end());
    list.push_back(0xFFFFFFFFu);
    list[0] = static_cast<std::uint32_t>(4 * (kept.size() + 2));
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
 *          and in at least three of the eight slices of the page's height,
 *          the band in more than four of them unless a column of it has ink
 *          in a quarter of the rows, whose occupancy is at least four times
 *          that of the 0.1 inch of columns on either side of it (two
 *          columns apart).  On a page of text the columns around a vertical
 *          rule are inked too, so only rules that stand alone count; either
 *          way they are no writing.  Writing fills a column in a few places
 *          only, so the pieces of a faint streak must reach over more than
 *          half the page: a real one wanders by a column or two and fades
 *          in places, so its columns are taken together.
 *      (3) The streak's band is widened by two columns on either side: the
 *          threshold leaves a ragged fringe along a faint streak.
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
    // A streak: columns with ink in a quarter of the rows, or a faint
    // streak that the threshold catches only here and there, each of its
    // columns in a sixty-fourth of the rows and three slices of the height,
    // all of them together over more than half the slices. The pieces of a
    // faint streak wander by a column or two, so the band is judged as a
    // whole; a line of words fills a column in one slice, a few lines in a
    // few, and then the columns around as well.
    const int brokenColumn = std::max(8, height / 64);
    const auto inked = [&](int x) {
        const std::size_t column = static_cast<std::size_t>(x);
        return occupancy[column] >= markedColumn ||
               (occupancy[column] >= brokenColumn && std::bitset<kSlices>(profile.columnSlices[column]).count() >= 3);
    };
    const int last = width - marks.insets.right;
    for (int x = marks.insets.left; x < last;)
    {
        if (!inked(x))
        {
            ++x;
            continue;
        }
        const int first = x;
        int solid = 0;
        unsigned slices = 0;
        while (x < last && inked(x))
        {
            solid += occupancy[static_cast<std::size_t>(x)] >= markedColumn;
            slices |= profile.columnSlices[static_cast<std::size_t>(x)];
            ++x;
        }
        const int end = x;
        if (end - first > widest || (solid == 0 && std::bitset<kSlices>(slices).count() <= kSlices / 2))
            continue;
        const double level = meanOccupancy(occupancy, first, end);
        const double leftSide = meanOccupancy(occupancy, first - 3 - surroundings, first - 3);
        const double rightSide = meanOccupancy(occupancy, end + 3, end + 3 + surroundings);
        const double around = std::max(leftSide, rightSide);
        if (4.0 * around <= level)
            marks.streaks.push_back(ColumnBand{std::max(first - 2, 0), std::min(end + 2, width)});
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
        rewriteList(list, kept, width);
    }
}

/*!
 *  RemoveLoneMarks()
 *
 *      rows          32-bit row lists, changed in place
 *      width         page width
 *      height        page height
 *      xResolution   dpi across
 *      yResolution   dpi down
 *
 *  Notes:
 *      (1) Ink pieces (8-connected) whose boxes come within 0.1 inch of each
 *          other form a group: the letters of a word, the words of a line,
 *          the lines of a note.  A group whose box fits in 0.07 inch square
 *          is a lone mark (a speck of dust, a fleck of the scanner's glass,
 *          a mark a faint streak leaves where it is darkest) and goes; so
 *          does a group that lies wholly in a corner square of the page
 *          (0.5 inch, at most a tenth of the page's side): the printing on
 *          the scanner's frame around the glass, a staple, a folded corner.
 *      (2) Writing is kept: a word is wider than 0.07 inch, and so is a
 *          digit or capital of 8-point print and larger.  The only writing
 *          that goes is a character of smaller print standing 0.1 inch
 *          apart from all other ink, or ink confined to a corner.
 *      (3) Rows beyond the lists' count are not read.
 */
void RemoveLoneMarks(RowLists& rows, int width, int height, int xResolution, int yResolution)
{
    height = std::min(height, static_cast<int>(rows.size()));
    if (width <= 0 || height <= 0)
        return;
    const Pieces pieces = piecesOf(rows, height);
    if (pieces.boxes.empty())
        return;
    const Spacing gap{std::max(1, pixelsOf(kWordGap, xResolution)), std::max(1, pixelsOf(kWordGap, yResolution))};
    const std::vector<int> groupOf = groupsOf(pieces.boxes, gap, width, height);

    std::vector<Box> groups(pieces.boxes.size(), Box{width, height, -1, -1});
    for (std::size_t i = 0; i < pieces.boxes.size(); ++i)
        groups[static_cast<std::size_t>(groupOf[i])].add(pieces.boxes[i]);
    const int markWidth = pixelsOf(kLoneMarkSide, xResolution);
    const int markHeight = pixelsOf(kLoneMarkSide, yResolution);
    const int cornerWidth = std::min(pixelsOf(kCornerSide, xResolution), width / 10);
    const int cornerHeight = std::min(pixelsOf(kCornerSide, yResolution), height / 10);
    std::vector<char> removed(groups.size(), 0);
    bool any = false;
    for (std::size_t g = 0; g < groups.size(); ++g)
    {
        const Box& box = groups[g];
        if (box.right < 0)
            continue;
        const bool lone = box.right - box.left < markWidth && box.bottom - box.top < markHeight;
        const bool inCorner = (box.right < cornerWidth || box.left >= width - cornerWidth) &&
                              (box.bottom < cornerHeight || box.top >= height - cornerHeight);
        removed[g] = lone || inCorner;
        any = any || removed[g];
    }
    if (!any)
        return;

    std::vector<std::uint32_t> kept;
    for (int y = 0; y < height; ++y)
    {
        std::vector<std::uint32_t>& list = rows[static_cast<std::size_t>(y)];
        const Positions32 p = positionsOf(list.data());
        const std::size_t first = pieces.firstRun[static_cast<std::size_t>(y)];
        const auto goes = [&](int i) {
            const std::size_t piece = static_cast<std::size_t>(pieces.pieceOfRun[first + static_cast<std::size_t>(i)]);
            return removed[static_cast<std::size_t>(groupOf[piece])] != 0;
        };
        bool changed = false;
        for (int i = 0; i < p.count / 2 && !changed; ++i)
            changed = goes(i);
        if (!changed)
            continue;
        kept.clear();
        for (int i = 0; i < p.count / 2; ++i)
            if (!goes(i))
            {
                kept.push_back(p.begin[2 * i]);
                kept.push_back(p.begin[2 * i + 1]);
            }
        rewriteList(list, kept, width);
    }
}
} // namespace vexaqa
