/*
 *  KvrSkew.cpp
 *
 *  Skew measurement of bitonal pages (see KvrSkew.h). Progress goes to the
 *  callback with code 21: 1 start, 2 row search, 12 every 300 sampled
 *  objects, 14 cross refinement, 10 end.
 */
#include "WsxImaging/VexKelvara/Sources/KvrSkew.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
constexpr int kMaxTenths = 450;
constexpr int kMaxRange = 390; // coarse +-39, fine +-1 and refinement +-5 degrees stay within +-45
constexpr std::int32_t kClassRegular = 0x10;
constexpr std::int32_t kClassNotWide = 0x02;
constexpr std::int32_t kClassNotTall = 0x01;
// Bands of rows the objects are sampled from, each with its share, and
// how many objects a band may look at for each letter of its share. Bands
// of columns (for lines down) are fewer: each is walked down the page's
// whole height, so a walk costs more for the rows it passes than for the
// pixels.
constexpr int kSampleBands = 8;
constexpr int kSampleColumnBands = 4;
constexpr long kLookPerLetter = 4;
// Letters on one baseline that make a text line (see textLines).
constexpr int kLineLetters = 5;

const std::array<std::int32_t, 2 * kMaxTenths + 1>& tanTable()
{
    static const std::array<std::int32_t, 2 * kMaxTenths + 1> table = [] {
        std::array<std::int32_t, 2 * kMaxTenths + 1> t{};
        for (int i = 0; i <= 2 * kMaxTenths; ++i)
            t[i] = static_cast<std::int32_t>(std::lround(std::tan((i - kMaxTenths) / 10.0 * M_PI / 180.0) * 10000.0));
        return t;
    }();
    return table;
}

/* One sampled object: its box, the bucket of the last precise pass and its
 * class flags. */
struct APOINT
{
    std::int32_t left, top, right, bottom;
    std::int32_t bucket;
    std::int32_t flags;
};

struct SKEWRSLT
{
    std::int64_t score = 0;
    std::int32_t angle = 0;
};

struct Measurement
{
    int handle;
    int width;
    int height;
    int histThreshold;
    std::vector<APOINT> sample;
    // Sides of the objects sampled: those of letters at the page's
    // resolution (6 to 49 pixels at 300 dpi).
    int smallestLetter = 6;
    int largestLetter = 49;
    // The page, and whether it was measured inverted (a mostly black page).
    tag__IMAGE* image = nullptr;
    bool inverted = false;
};

/* The sides of letters at the page's resolution: 0.02 to 0.16 inch, at
 * least 4 pixels. A resolution at which no letter fits between the two
 * (below 28 dpi; JPEG files that give 1 dpi for none) is not the page's,
 * and an unknown one is taken as 300 dpi. */
void letterSizes(int dpi, int& smallest, int& largest)
{
    for (int resolution : {dpi, 300})
    {
        smallest = std::max(4, (6 * resolution + 150) / 300);
        largest = (49 * resolution + 150) / 300;
        if (largest > smallest)
            return;
    }
}

bool selected(const APOINT& p, int selector)
{
    return selector == 4 || (p.flags & selector) != 0;
}

/* Where an object falls along the trial angle: row search by its bottom
 * and the centre of its width, column search by its left side and the
 * centre of its height. */
long long projection(const Measurement& m, const APOINT& p, int tangent, bool rows)
{
    if (rows)
        return m.width + (static_cast<long long>((p.left + p.right) / 2) * tangent) / 10000 + p.bottom;
    return m.height + (static_cast<long long>((p.top + p.bottom) / 2) * tangent) / 10000 + p.left;
}

int bucketSize(int step, int extent)
{
    const int size = static_cast<int>(std::fabs(std::tan(step * 3.14 / 1800.0)) * std::min(extent, 500));
    return std::max(size, 1);
}

int bucketCount(const Measurement& m, int size, bool rows)
{
    return (rows ? m.height + 2 * m.width : m.width + 2 * m.height) / size + 10;
}

/* Projection search over [from, to): the angle whose buckets score the
 * highest sum of squared counts; the earlier angle stays on equal scores.
 * The objects' centres and sides are read once for all angles, a bucket's
 * square grows by 2n + 1 as its count n goes up by one, and the division by
 * the bucket size is a multiplication by its reciprocal: projections lie
 * between 0 and three times 32767 (the page's own extent is added to the
 * turned centre), where the product's top half is the exact quotient. */
int projectionSearch(const Measurement& m, int from, int to, int step, int selector, bool rows, SKEWRSLT& best)
{
    best = SKEWRSLT{};
    from = std::max(from, -kMaxTenths);
    to = std::min(to, kMaxTenths + 1);
    const int size = bucketSize(step, rows ? m.width : m.height);
    const std::uint64_t reciprocal = (std::uint64_t(1) << 32) / static_cast<std::uint64_t>(size) + 1;
    std::vector<std::int32_t> buckets, middles, sides;
    try
    {
        buckets.resize(static_cast<std::size_t>(bucketCount(m, size, rows)));
        middles.reserve(m.sample.size());
        sides.reserve(m.sample.size());
    }
    catch (const std::bad_alloc&)
    {
        return KVR_ERR_MEMORY;
    }
    for (const APOINT& p : m.sample)
        if (selected(p, selector))
        {
            middles.push_back(rows ? (p.left + p.right) / 2 : (p.top + p.bottom) / 2);
            sides.push_back((rows ? m.width : m.height) + (rows ? p.bottom : p.left));
        }
    const std::size_t count = buckets.size();
    bool first = true;
    for (int a = from; a < to; a += step)
    {
        std::fill(buckets.begin(), buckets.end(), 0);
        const long long tangent = KvrTanTenths(a);
        std::int64_t score = 0;
        for (std::size_t i = 0; i < middles.size(); ++i)
        {
            const long long projected = (middles[i] * tangent) / 10000 + sides[i];
            const std::uint64_t index = (static_cast<std::uint64_t>(projected) * reciprocal) >> 32;
            if (index < count)
                score += 2 * buckets[index]++ + 1;
        }
        if (first || score > best.score)
        {
            best.score = score;
            best.angle = a;
            first = false;
        }
    }
    return 0;
}

/* Least-squares pass at `angle`: each well-filled bucket is a text row whose
 * line is fitted through its objects; the rows' angles are averaged,
 * weighted by their object counts. The sums are 64-bit and the fit is in
 * double, and the angle stays within [low, high]. */
int precisePass(Measurement& m, int angle, int step, int selector, bool rows, int low, int high, SKEWRSLT& out)
{
    out = SKEWRSLT{};
    const int size = bucketSize(step, rows ? m.width : m.height);
    struct Sums
    {
        std::int64_t n = 0, x = 0, xx = 0, xy = 0, y = 0;
    };
    std::vector<Sums> buckets;
    try
    {
        buckets.resize(static_cast<std::size_t>(bucketCount(m, size, rows)));
    }
    catch (const std::bad_alloc&)
    {
        return KVR_ERR_MEMORY;
    }
    const int tangent = KvrTanTenths(angle);
    for (APOINT& p : m.sample)
    {
        if (!selected(p, selector))
            continue;
        const long long index = projection(m, p, tangent, rows) / size;
        if (index < 0 || index >= static_cast<long long>(buckets.size()))
        {
            p.bucket = -1;
            continue;
        }
        p.bucket = static_cast<std::int32_t>(index);
        const std::int64_t x = rows ? (p.left + p.right) / 2 : (p.top + p.bottom) / 2;
        const std::int64_t y = rows ? p.bottom : p.left;
        Sums& s = buckets[static_cast<std::size_t>(index)];
        ++s.n;
        s.x += x;
        s.xx += x * x;
        s.xy += x * y;
        s.y += y;
    }
    auto fit = [&](int threshold, double& weighted, std::int64_t& weight, std::int64_t& score) {
        weighted = 0;
        weight = 0;
        score = 0;
        for (const Sums& s : buckets)
        {
            if (s.n <= threshold)
                continue;
            const double denominator = double(s.n) * double(s.xx) - double(s.x) * double(s.x);
            if (denominator == 0)
                continue;
            const double slope = (double(s.x) * double(s.y) - double(s.n) * double(s.xy)) / denominator;
            weighted += std::atan(slope) * 180.0 / 3.14 * double(s.n);
            weight += s.n;
            score += s.n * s.n;
        }
    };
    double weighted = 0;
    std::int64_t weight = 0, score = 0;
    fit(m.histThreshold, weighted, weight, score);
    const int lower = std::max(2, 2 * m.histThreshold / 3);
    if (weight == 0 && rows && lower != m.histThreshold)
        fit(lower, weighted, weight, score);
    if (weight == 0)
        return 0;
    // Rounded, not truncated: truncation would pull every angle a tenth toward 0.
    const int result = static_cast<int>(std::lround(weighted * 10.0 / double(weight)));
    out.angle = std::clamp(result, low, high);
    out.score = score;
    return 0;
}

/* Coarse search, fine search around its winner, precise pass at the fine
 * winner. The precise angle is the one the fine search could reach. */
int fullSearch(Measurement& m, int range, int selector, bool rows, SKEWRSLT& out)
{
    SKEWRSLT coarse, fine;
    int r = projectionSearch(m, -range, range, 10, selector, rows, coarse);
    if (r < 0)
        return r;
    r = projectionSearch(m, coarse.angle - 10, coarse.angle + 11, 4, selector, rows, fine);
    if (r < 0)
        return r;
    return precisePass(m, fine.angle, 4, selector, rows, std::max(fine.angle - 10, -kMaxTenths),
                       std::min(fine.angle + 10, kMaxTenths), out);
}

/* Refinement search over [center - 50, center + 50) with step 4. */
int refineSearch(Measurement& m, int center, int selector, bool rows, SKEWRSLT& out)
{
    SKEWRSLT found;
    const int from = std::max(center - 50, -kMaxTenths);
    const int to = std::min(center + 50, kMaxTenths);
    int r = projectionSearch(m, from, to, 4, selector, rows, found);
    if (r < 0)
        return r;
    return precisePass(m, found.angle, 4, selector, rows, from, to, out);
}

/* Squared counts above the threshold of class-0x10 objects bucketed by one
 * side (bottoms or tops for rows, lefts or rights for columns). */
std::int64_t sideDistribution(const Measurement& m, int angle, bool rows, bool firstSide,
                              std::vector<std::int32_t>& buckets)
{
    std::fill(buckets.begin(), buckets.end(), 0);
    const int tangent = KvrTanTenths(angle);
    for (const APOINT& p : m.sample)
    {
        if (!(p.flags & kClassRegular))
            continue;
        long long position;
        if (rows)
            position = m.width + (static_cast<long long>((p.left + p.right) / 2) * tangent) / 10000 +
                       (firstSide ? p.bottom : p.top);
        else
            position = m.height + (static_cast<long long>((p.top + p.bottom) / 2) * tangent) / 10000 +
                       (firstSide ? p.left : p.right);
        const long long index = position / 3;
        if (index >= 0 && index < static_cast<long long>(buckets.size()))
            ++buckets[static_cast<std::size_t>(index)];
    }
    std::int64_t score = 0;
    for (std::int32_t n : buckets)
        if (n > m.histThreshold)
            score += static_cast<std::int64_t>(n) * n;
    return score;
}

/* Up-down score: above 100 when the bottoms align better than the tops. */
int orientationScore(const Measurement& m, int angle, bool rows)
{
    std::vector<std::int32_t> buckets;
    try
    {
        buckets.resize(static_cast<std::size_t>(bucketCount(m, 3, rows)));
    }
    catch (const std::bad_alloc&)
    {
        return KVR_ERR_MEMORY;
    }
    const std::int64_t d = sideDistribution(m, angle, rows, true, buckets);
    const std::int64_t e = sideDistribution(m, angle, rows, false, buckets);
    if (d == 0 && e == 0)
        return 0;
    if (e == 0)
        return 1999;
    if (d == 0)
        return 1;
    if (d > e)
        return static_cast<int>(100 + (d - e) * 100 / d);
    return static_cast<int>(100 - (e - d) * 100 / e);
}

/* Samples the letters of the page into m.sample, from the whole page: the
 * page is cut into kSampleBands bands of rows, and each band gives its
 * share of the quota (what the bands above left of it, divided among the
 * bands still to come), taking the objects whose top lies in it in page
 * order there. Taken from the top of the page alone, the sample would let a
 * photograph or a few curved lines there decide the angle. Only objects of
 * the size of letters are taken (0.02 to 0.16 inch a side, at least 4
 * pixels): the dots and blobs of a halftone picture would fill a band's
 * share before its text lines, and rules, punctuation and headings only
 * blur the lines. A band gives up after looking at four objects for each
 * letter of its share, so that a picture costs no more than its share of
 * letters would. A shape the page's edge cuts is left out. With
 * `rowBands` false the bands are kSampleColumnBands bands of columns, each
 * taking the objects whose left side lies in it, for lines down. With the
 * classes of settings bit 5, the rest of a shape that the object walk
 * closed early for its size keeps the shape's marks (see
 * EarlyClosedShapes). 0, -1, -4 or -42. */
/* The object walk closes a shape early when it grows over the largest
 * width or height, and the rest of the shape goes on as new objects without
 * a mark. Those rests are pieces of a tall bar or a wide rule, not letters:
 * they take the marks of the piece they continue (one that starts on its
 * last row or the row below and touches it across). Where a piece ends
 * depends on where the walk began (a band's walk cuts the shapes reaching
 * into it from above), so without this the class of a rest would depend on
 * the band's position. */
class EarlyClosedShapes
{
public:
    /// The marks `object` carries, its own and those of the piece it continues;
    /// remembers marked pieces for the rests that follow them.
    int marksOf(const tag_OBJECT& object)
    {
        int marks = object.oversize & 3;
        for (const Piece& piece : m_Pieces)
            if ((object.top == piece.bottom || object.top == piece.bottom + 1) && object.left <= piece.right + 1 &&
                object.right + 1 >= piece.left)
                marks |= piece.marks;
        if (marks != 0)
            m_Pieces.push_back(Piece{object.left, object.right, object.bottom, marks});
        return marks;
    }

private:
    struct Piece
    {
        int left, right, bottom, marks;
    };
    std::vector<Piece> m_Pieces;
};

int sampleObjects(Measurement& m, const tag_SKEWMEAS& settings, bool rowBands)
{
    const bool classed = (settings.wFlags & 0x20) != 0;
    const int endPiece = classed ? 10 : 0;
    const int maxSide = classed ? 40 : 100;
    tag_OBJSETTINGS objectSettings{0,
                                   0,
                                   0,
                                   50,
                                   static_cast<std::int16_t>(endPiece),
                                   static_cast<std::int16_t>(maxSide),
                                   static_cast<std::int16_t>(maxSide),
                                   0,
                                   0,
                                   6};
    long quota = LONG_MAX;
    if (settings.nQuality > 0)
        quota = ((settings.wFlags & 0x40) && settings.nQuality <= 60) ? 900 : 15L * settings.nQuality;

    // The page is cut into bands across its height (rows) or its width.
    const int extent = rowBands ? m.height : m.width;
    const int bands = rowBands ? kSampleBands : kSampleColumnBands;
    m.sample.clear();
    int r = 0;
    for (int band = 0; band < bands && r >= 0; ++band)
    {
        const int bandStart = static_cast<int>(static_cast<long long>(extent) * band / bands);
        const int bandEnd = static_cast<int>(static_cast<long long>(extent) * (band + 1) / bands);
        // The band's share of what the quota has left.
        const long share = quota == LONG_MAX ? LONG_MAX : (quota - static_cast<long>(m.sample.size())) / (bands - band);
        if (bandStart >= bandEnd || share <= 0)
            continue;
        // Objects starting in the band may reach past it by their largest
        // side. The walk starts a line before the band: an object it finds
        // starting there is cut, and belongs to the band before.
        const std::int16_t first = static_cast<std::int16_t>(std::max(bandStart - 1, 0));
        const std::int16_t last = static_cast<std::int16_t>(std::min(bandEnd + maxSide, extent - 1));
        const tag_RECT area = rowBands ? tag_RECT{0, first, static_cast<std::int16_t>(m.width - 1), last}
                                       : tag_RECT{first, 0, last, static_cast<std::int16_t>(m.height - 1)};
        const int iterator = _KvrNewObjectIterator(m.handle, &area, &objectSettings);
        if (iterator == 0)
            return KVR_ERR_MEMORY; // every iterator slot is busy
        if (iterator < 0)
            return iterator;
        tag_OBJECT object{};
        EarlyClosedShapes closedEarly;
        long taken = 0;
        // A band that a picture fills holds many objects and few letters:
        // it is left after four times its share.
        long looked = 0;
        const long enough = share > LONG_MAX / kLookPerLetter ? LONG_MAX : kLookPerLetter * share;
        r = 1; // the iterator is open until it answers otherwise
        try
        {
            while (taken < share && looked++ < enough && (r = _KvrGetNextObject(iterator, &object)) == 1)
            {
                const int marks = classed ? closedEarly.marksOf(object) : 0;
                const int start = rowBands ? object.top : object.left;
                if (start < bandStart || start >= bandEnd)
                    continue;
                if (object.top == object.bottom && object.right - object.left > endPiece)
                    continue;
                // A shape the page's edge cuts is no letter, and its side on
                // the edge lines up with the edge, not with the text.
                if (object.left == 0 || object.top == 0 || object.right == m.width - 1 || object.bottom == m.height - 1)
                    continue;
                APOINT point{object.left, object.top, object.right, object.bottom, -1, 0};
                const int w = object.right - object.left + 1;
                const int h = object.bottom - object.top + 1;
                if (w < m.smallestLetter || h < m.smallestLetter || w > m.largestLetter || h > m.largestLetter)
                    continue;
                if (w >= 6 && w <= 49 && h >= 6 && h <= 49)
                    point.flags |= kClassRegular;
                if (classed)
                {
                    if (!(marks & 2))
                        point.flags |= kClassNotWide;
                    if (!(marks & 1))
                        point.flags |= kClassNotTall;
                }
                if (m.sample.size() == m.sample.capacity())
                    m.sample.reserve(m.sample.size() + 100);
                m.sample.push_back(point);
                ++taken;
                if (m.sample.size() % 300 == 0 && !ServerDoCallBack(m.handle, kKvrProgressSkew, 12))
                {
                    band = bands; // the caller asked to stop sampling
                    break;
                }
            }
        }
        catch (const std::bad_alloc&)
        {
            _KvrDestroyObjectIterator(iterator);
            return KVR_ERR_MEMORY;
        }
        if (r == 1) // stopped early: the iterator is still open
            _KvrDestroyObjectIterator(iterator);
    }
    return r < 0 ? r : 0;
}

/* How much of a sample lies on text lines at one angle: the letters on
 * them, and the sum of their squared lengths (letters a line), which lets a
 * long line count for more than as many letters in short ones. */
struct TextLines
{
    long letters = 0;
    std::int64_t score = 0;
};

/* The text lines of the sample at `angle` (rows: lines across, on the
 * objects' bottoms; columns: lines down, on their left sides), among the
 * objects of `selector`. The objects are ordered by where the projection at
 * the angle puts them, and a gap of more than half a letter between
 * neighbours ends a line; a line is cut where it leaves a gap of more than
 * two and a half letters along it (between columns of text, or pieces of a
 * picture). A piece is a text line when at least kLineLetters of its
 * objects, and at least half of them, lie within a quarter of a letter of
 * its middle level: letters on a baseline, the rest being descenders and
 * punctuation. A letter's size is taken across the lines (heights for
 * rows), by the sample's median. */
TextLines textLines(const Measurement& m, int angle, int selector, bool rows)
{
    struct Letter
    {
        long long level;
        int start, end, size;
    };
    std::vector<Letter> letters;
    letters.reserve(m.sample.size());
    const int tangent = KvrTanTenths(angle);
    for (const APOINT& p : m.sample)
        if (selected(p, selector))
            letters.push_back(Letter{projection(m, p, tangent, rows), rows ? p.left : p.top, rows ? p.right : p.bottom,
                                     rows ? p.bottom - p.top + 1 : p.right - p.left + 1});
    TextLines found;
    if (letters.size() < static_cast<std::size_t>(kLineLetters))
        return found;
    std::vector<int> sizes(letters.size());
    std::transform(letters.begin(), letters.end(), sizes.begin(), [](const Letter& l) { return l.size; });
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    const int letter = sizes[sizes.size() / 2];
    const long long lineGap = std::max(1, letter / 2);
    const int wordGap = letter * 5 / 2;
    const long long baseline = std::max(2, letter / 4);

    std::sort(letters.begin(), letters.end(), [](const Letter& a, const Letter& b) { return a.level < b.level; });
    std::vector<long long> levels;
    auto countPiece = [&](std::vector<Letter>::iterator from, std::vector<Letter>::iterator to) {
        const long n = static_cast<long>(to - from);
        if (n < kLineLetters)
            return;
        levels.clear();
        for (auto it = from; it != to; ++it)
            levels.push_back(it->level);
        std::nth_element(levels.begin(), levels.begin() + n / 2, levels.end());
        const long long middle = levels[static_cast<std::size_t>(n / 2)];
        const long even = static_cast<long>(
            std::count_if(from, to, [&](const Letter& l) { return std::llabs(l.level - middle) <= baseline; }));
        if (even >= kLineLetters && 2 * even >= n)
        {
            found.letters += even;
            found.score += static_cast<std::int64_t>(even) * even;
        }
    };
    for (auto line = letters.begin(); line != letters.end();)
    {
        auto end = line + 1;
        while (end != letters.end() && end->level - (end - 1)->level <= lineGap)
            ++end;
        std::sort(line, end, [](const Letter& a, const Letter& b) { return a.start < b.start; });
        auto piece = line;
        int reach = line->end;
        for (auto it = line + 1; it != end; ++it)
        {
            if (it->start - reach > wordGap)
            {
                countPiece(piece, it);
                piece = it;
            }
            reach = std::max(reach, it->end);
        }
        countPiece(piece, end);
        line = end;
    }
    return found;
}

long selectedCount(const Measurement& m, int selector)
{
    return static_cast<long>(
        std::count_if(m.sample.begin(), m.sample.end(), [&](const APOINT& p) { return selected(p, selector); }));
}

/* Whether the text of the page runs across, for a measurement of lines
 * across alone. The text lines across at the row search's angle are weighed
 * against the text lines down, found by a coarse and a fine column search
 * in a second sample taken in bands of columns (the bands of rows hold only
 * a few letters of each line running down), each by its score over the
 * square of its sample's letters. The text runs down on pages turned by a
 * quarter and on books photographed across their spread, where the rows
 * across are chance rows: the first letters of the lines, the edges of the
 * page and of the stacked pages beneath it, the sample's own bands. With
 * half of its letters on text lines across, a page is taken to run across
 * without the second sample: lines down, chance stacks of letters from line
 * to line, never hold as many. 1 across, 0 not, or an error. */
int textRunsAcross(Measurement& m, const tag_SKEWMEAS& settings, int range, int rowAngle, int rowSelector,
                   int columnSelector)
{
    const TextLines across = textLines(m, rowAngle, rowSelector, true);
    const long letters = selectedCount(m, rowSelector);
    if (2 * across.letters >= letters)
        return 1;
    Measurement columns{m.handle, m.width, m.height, m.histThreshold, {}};
    columns.smallestLetter = m.smallestLetter;
    columns.largestLetter = m.largestLetter;
    if (m.inverted)
        _KvrInvertPtr(m.image, 1, 0);
    int r = sampleObjects(columns, settings, false);
    if (m.inverted)
        _KvrInvertPtr(m.image, 1, 0);
    if (r < 0)
        return r;
    const long downLetters = selectedCount(columns, columnSelector);
    if (downLetters == 0)
        return 1;
    // The fine search's angle is close enough for whole lines; the precise
    // pass would ask for more letters of a line than this sample holds.
    SKEWRSLT coarse, fine;
    r = projectionSearch(columns, -range, range, 10, columnSelector, false, coarse);
    if (r < 0)
        return r;
    r = projectionSearch(columns, coarse.angle - 10, coarse.angle + 11, 4, columnSelector, false, fine);
    if (r < 0)
        return r;
    const TextLines down = textLines(columns, fine.angle, columnSelector, false);
    // down.score / downLetters^2 against across.score / letters^2, in
    // floating point: the products pass 64 bits for huge samples.
    return double(down.score) * double(letters) * double(letters) >
                   double(across.score) * double(downLetters) * double(downLetters)
               ? 0
               : 1;
}

int measure(Measurement& m, const tag_SKEWMEAS& settings, tag_SKEW& result)
{
    const unsigned flags = settings.wFlags;
    const int range = std::clamp<int>(settings.nRange, 1, kMaxRange);
    const bool rowSearch = (flags & (1 | 4 | 8)) != 0;
    const bool columnSearch = (flags & (2 | 4 | 8)) != 0;
    const bool classed = (flags & 0x20) != 0;
    // Lines across are sought among the objects that are not too high,
    // lines down among those that are not too wide.
    const int rowSelector = classed ? kClassNotTall : 4;
    const int columnSelector = classed ? kClassNotWide : 4;
    const bool upDown = (flags & 0x10) && (flags & 0x40);

    SKEWRSLT row, column;
    int v = 0, k = 0;

    if (rowSearch)
    {
        if (!ServerDoCallBack(m.handle, kKvrProgressSkew, 2))
            return KVR_ERR_CANCELLED;
        const int r = fullSearch(m, range, rowSelector, true, row);
        if (r < 0)
            return r;
        // Asked for lines across alone, the measurement finds none on a
        // page whose text runs down.
        if (!columnSearch && row.score != 0)
        {
            const int across = textRunsAcross(m, settings, range, row.angle, rowSelector, columnSelector);
            if (across < 0)
                return across;
            if (across == 0)
                row = SKEWRSLT{};
        }
        v = -row.angle;
    }
    if (columnSearch)
    {
        const int r = fullSearch(m, range, columnSelector, false, column);
        if (r < 0)
            return r;
        k = column.angle;
    }
    if (row.score == 0 && column.score == 0)
        return 1;
    if (row.score > column.score)
    {
        k = v;
        result.nDominance = static_cast<std::int16_t>((row.score - column.score) * 100 / row.score + 99);
        if (upDown)
        {
            const int score = orientationScore(m, row.angle, true);
            if (score < 0)
                return score;
            result.nUpDown = static_cast<std::int16_t>(score);
        }
    }
    else
    {
        v = k;
        result.nDominance = static_cast<std::int16_t>(101 - (column.score - row.score) * 100 / column.score);
        if (upDown)
        {
            const int score = orientationScore(m, column.angle, false);
            if (score < 0)
                return score;
            result.nUpDown = static_cast<std::int16_t>(score);
        }
    }
    if (flags & 8)
    {
        if ((flags & (2 | 4)) && row.score > column.score)
        {
            SKEWRSLT refined;
            const int r = refineSearch(m, v, columnSelector, false, refined);
            if (r < 0)
                return r;
            column.score = refined.score;
            k = refined.score != 0 ? refined.angle : v;
        }
        if (!ServerDoCallBack(m.handle, kKvrProgressSkew, 14))
            return KVR_ERR_CANCELLED;
        if ((flags & (1 | 4)) && column.score > row.score)
        {
            // A row angle is the row skew negated: lines across at the
            // column skew K lie at the row angle -K.
            SKEWRSLT refined;
            const int r = refineSearch(m, -k, rowSelector, true, refined);
            if (r < 0)
                return r;
            v = refined.score != 0 ? -refined.angle : k;
        }
    }
    // With cross refinement and only one search asked for, only that one's
    // skew is reported; asking for both reports both.
    result.nSkew = static_cast<std::int16_t>(((flags & 8) && (flags & 2) && !(flags & 1)) ? 0 : v);
    result.nSkew2 = static_cast<std::int16_t>(((flags & 8) && (flags & 1) && !(flags & 2)) ? 0 : k);
    return 1;
}

std::int64_t blackInRows(const tag__IMAGE* image, int firstRow, int endRow)
{
    std::int64_t black = 0;
    for (int y = std::max(firstRow, 0); y < std::min<int>(endRow, image->height); ++y)
    {
        const std::uint8_t* row = KvrRow(image, y);
        for (int b = 0; b < image->rowBytes; ++b)
            black += kvrZerosPerByte[row[b]];
    }
    return black;
}
} // namespace

int KvrTanTenths(int tenths)
{
    return tanTable()[static_cast<std::size_t>(std::clamp(tenths, -kMaxTenths, kMaxTenths) + kMaxTenths)];
}

int QuickInvertNeeded(const tag__IMAGE* image)
{
    const int w = image->width, h = image->height;
    if (h > 199 && blackInRows(image, h - 150, h - 50) <= 50LL * w - 50)
        return 0;
    const std::int64_t pixels = static_cast<std::int64_t>(w) * h;
    const std::int64_t black = blackInRows(image, 0, h);
    return (black * 100 + pixels / 2) / pixels >= 51 ? 1 : 0;
}

int QuickInvertCheck(tag__IMAGE* image)
{
    if (!QuickInvertNeeded(image))
        return 0;
    _KvrInvertPtr(image, 1, 0);
    return 1;
}

int Deskew_GetGeometry(int handle, tag__IMAGE* image, const tag_SKEWMEAS* settings, tag_SKEW* result)
{
    *result = tag_SKEW{};
    result->nScale = 100;
    result->cFill = settings->cFill;
    int outcome;
    if (!ServerDoCallBack(handle, kKvrProgressSkew, 1))
        outcome = KVR_ERR_CANCELLED;
    else
    {
        Measurement m{handle,
                      image->width,
                      image->height,
                      std::clamp(std::min<int>(image->width, image->height) / 100, 2, 30),
                      {}};
        letterSizes(image->yDpi, m.smallestLetter, m.largestLetter);
        m.image = image;
        outcome = sampleObjects(m, *settings, true);
        if (outcome >= 0)
        {
            // A mostly black page (white text on black) is measured inverted
            // and always given back as it came.
            if (QuickInvertCheck(image))
            {
                m.inverted = true;
                outcome = sampleObjects(m, *settings, true);
                _KvrInvertPtr(image, 1, 0);
            }
        }
        if (outcome >= 0)
            outcome = m.sample.empty() ? 1 : measure(m, *settings, *result);
    }
    if (!ServerDoCallBack(handle, kKvrProgressSkew, 10) && outcome >= 0)
        outcome = KVR_ERR_CANCELLED;
    return outcome;
}

int GetGeometryLocal(int handle, const tag_SKEWMEAS* settings, tag_SKEW* result)
{
    if (!_CheckImage(handle, 1))
        return KVR_ERR_HANDLE;
    if (!result || !settings)
        return KVR_ERR_PARAM;
    return Deskew_GetGeometry(handle, IMGPTR(handle), settings, result);
}

int _KvrGetGeometry(int handle, const tag_SKEWMEAS* settings, tag_SKEW* result)
{
    if (!result || !settings)
        return KVR_ERR_PARAM;
    const int opened = ServerImageOpen(handle, 1);
    if (opened < 0)
        return KVR_ERR_HANDLE;
    const int outcome = GetGeometryLocal(opened, settings, result);
    ServerImageClose(handle, opened, 1);
    return outcome;
}
