#include "WsxImaging/BarcodeEngines/RowSymbolReader.h"

#include "WsxImaging/BarcodeEngines/MsiReader.h"
#include "WsxImaging/BarcodeEngines/PatchCodeReader.h"
#include "WsxImaging/BarcodeEngines/PharmacodeReader.h"
#include "WsxImaging/BarcodeEngines/TwoOfFiveReader.h"

#include <algorithm>
#include <cmath>

namespace wsximaging
{
namespace barcode
{
namespace
{
// Rows 2 to 5 pixels apart, up to 24 of them where that spacing allows.
constexpr int kRows = 24, kMinRowStep = 2, kMaxRowStep = 5;
constexpr float kMinStep = 10.0f;
// The light rows a bar may pass over while its ends are followed.
constexpr int kSpeckRows = 2;
// A row's profile is the mean of the frame rows this far either side.
constexpr int kProfileReach = 4;
// Rows that read a symbol with fewer than this many steps between them
// cross it in one stretch.
constexpr int kRowGap = 3;
// One bar in this many may seem to end elsewhere: holes that noise left
// in a thin bar of a bitonal scan, longer than kSpeckRows.
constexpr std::size_t kAstrayBars = 10;

struct Reader
{
    BarcodeType type;
    std::vector<RowSymbol> (*read)(const BarRuns&);
    bool directed; // has a start and a stop that tell its ends apart
    // The same on a line's groups of bars shared with the other readers
    // (none for MSI, whose spaces differ).
    std::vector<RowSymbol> (*readGroups)(const EvenlySpacedGroups&);
};

constexpr Reader kReaders[] = {
    {BarcodeTypeStandard2of5, readTwoOfFive, true, readTwoOfFive},
    {BarcodeTypeMsi, readMsi, true, nullptr},
    {BarcodeTypePharmacode, readPharmacode, false, readPharmacode},
    {BarcodeTypePatchCode, readPatchCodes, false, readPatchCodes},
};

struct Hit
{
    BarcodeType type;
    std::string text;
    bool reversed;
    double left, right; // frame positions
    int row;
    double narrowest, middleSpace, widestCenter, widestHalf, threshold, quiet;
    double unit;                                 // Pharmacode's unit; 0 for the others
    std::vector<std::pair<double, double>> bars; // centre and half width
};

bool wants(const std::vector<BarcodeType>& wanted, BarcodeType type)
{
    return std::find(wanted.begin(), wanted.end(), type) != wanted.end() ||
           (type == BarcodeTypeStandard2of5 &&
            std::find(wanted.begin(), wanted.end(), BarcodeTypeIndustrial2of5) != wanted.end());
}

Hit makeHit(const Reader& reader, const RowSymbol& symbol, const BarRuns& runs, bool reversed,
            const std::vector<float>& profile, int row)
{
    Hit hit{reader.type, symbol.text, reversed, 0, 0, row, 1e9, 0, 0, 0, 0, 0, 0, {}};
    if (reader.type == BarcodeTypePharmacode)
        if (const std::optional<PharmacodeUnits> units = pharmacodeUnits(runs, symbol.firstBar, symbol.lastBar))
            hit.unit = units->unit;
    hit.middleSpace = median(spaceWidths(runs, symbol.firstBar, symbol.lastBar));
    const float length = runs.length();
    auto framePosition = [&](double position) { return reversed ? length - position : position; };
    const double a = framePosition(runs.barStart(symbol.firstBar)), b = framePosition(runs.barEnd(symbol.lastBar));
    hit.left = std::min(a, b), hit.right = std::max(a, b);
    double widest = 0;
    hit.bars.reserve(symbol.lastBar - symbol.firstBar + 1);
    for (std::size_t k = symbol.firstBar; k <= symbol.lastBar; ++k)
    {
        hit.narrowest = std::min(hit.narrowest, double(runs.bar(k)));
        hit.bars.push_back({framePosition(0.5 * (runs.barStart(k) + runs.barEnd(k))), 0.5 * runs.bar(k)});
        if (runs.bar(k) > widest)
        {
            widest = runs.bar(k);
            hit.widestCenter = framePosition(0.5 * (runs.barStart(k) + runs.barEnd(k)));
            hit.widestHalf = 0.5 * widest;
        }
    }
    // Between the darkest of the widest bar and the lightest of the quiet zones.
    const int n = int(profile.size());
    float dark = 255, light = 0;
    for (int i = std::max(0, int(hit.widestCenter - hit.widestHalf));
         i < std::min(n, int(hit.widestCenter + hit.widestHalf) + 1); ++i)
        dark = std::min(dark, profile[std::size_t(i)]);
    for (int i = std::max(0, int(hit.left) - 6); i < std::max(0, int(hit.left) - 1); ++i)
        light = std::max(light, profile[std::size_t(i)]);
    for (int i = std::min(n, int(hit.right) + 2); i < std::min(n, int(hit.right) + 7); ++i)
        light = std::max(light, profile[std::size_t(i)]);
    hit.threshold = 0.5 * (dark + std::max(light, dark));
    // The light runs the reader took as the symbol's quiet zones.
    const float span = runs.barEnd(symbol.lastBar) - runs.barStart(symbol.firstBar);
    switch (reader.type)
    {
    case BarcodeTypePatchCode:
        hit.quiet = patchQuietZone(runs, symbol.firstBar, symbol.lastBar);
        break;
    case BarcodeTypeMsi: // three modules a bar and its space, one the last bar
        hit.quiet = kMsiQuietModules * span / float(3 * (symbol.lastBar - symbol.firstBar) + 1);
        break;
    case BarcodeTypePharmacode:
        hit.quiet = kPharmacodeQuietSpaces * hit.middleSpace;
        break;
    default: // 2 of 5: three narrow bars
        hit.quiet = 3 * hit.narrowest;
    }
    if (reversed)
        std::reverse(hit.bars.begin(), hit.bars.end());
    return hit;
}

// The light rows a bar passes over while its ends are followed: a
// Pharmacode's bars that resume in line within two units (at most a tile)
// past their ends run on (a row of typed equals signs).
int runOnRows(const Hit& middle)
{
    return std::max(kSpeckRows, std::min(kBarTile, int(std::lround(2 * middle.unit))));
}

// True when `count` pixels from `from` on in steps of `step` hold a dark
// run wider than `hairline`.
bool holdsMark(const std::uint8_t* row, int from, int step, int count, double threshold, double hairline)
{
    int run = 0;
    for (int i = 0, x = from; i < count; ++i, x += step)
        if ((run = row[x] < threshold ? run + 1 : 0) > hairline)
            return true;
    return false;
}

// A symbol stands along its bars as printed:
// - a symbol without a check reads along at least 0.6 of its bars;
// - the rows that read it lie between its bars' ends;
// - its bars end alike: all but one in kAstrayBars end within a tenth of
//   the bar length (at least 2 pixels) of the widest one's, passing over
//   specks of kSpeckRows (a Pharmacode's over two units: its bars must not
//   run on in line);
// - no rule joins its bars at their ends (a hatched box's outline, a form's
//   comb): on none of the two rows at each end are more than half of the
//   spaces dark;
// - its quiet zones stay clear along them: on at most a fifth of the rows
//   do the `quiet` wide zones beside the bars, from the row's outer bar
//   edges on, hold a mark wider than a quarter of the narrowest bar (and
//   than a pixel); text beside the bars blocks most rows, the corner of a
//   patch sheet's other patch a few.
bool standsAlongItsBars(const GrayImage& frame, const std::vector<Hit>& group, const BarEnds& ends, int step,
                        bool checked)
{
    const double length = ends.bottom - ends.top;
    int firstRow = group[0].row, lastRow = group[0].row;
    for (const Hit& hit : group)
        firstRow = std::min(firstRow, hit.row), lastRow = std::max(lastRow, hit.row);
    if (!checked && lastRow - firstRow + 1 < 0.6 * length)
        return false;
    const Hit& middle = group[group.size() / 2];
    const double tolerance = std::max(2.0, 0.1 * length);
    // The rows that read it about the middle one (hits come in the order of
    // their rows) lie between its bars' ends: where the same reading goes on
    // past them, the ends are those of something else (lines that leave the
    // measured columns as they lean: a staff, a rule) or the bars run on.
    std::size_t from = group.size() / 2, to = from;
    while (from > 0 && group[from].row - group[from - 1].row <= kRowGap * step)
        --from;
    while (to + 1 < group.size() && group[to + 1].row - group[to].row <= kRowGap * step)
        ++to;
    if (group[from].row < ends.top - tolerance - kProfileReach ||
        group[to].row > ends.bottom + tolerance + kProfileReach)
        return false;
    const int gap = runOnRows(middle);
    std::size_t astray = 0;
    for (const auto& [center, half] : middle.bars)
    {
        const BarEnds bar =
            measureBarEnds(frame, center, 0.5 * half, middle.row, middle.threshold, frame.height(), gap);
        astray += std::fabs(bar.top - ends.top) > tolerance || std::fabs(bar.bottom - ends.bottom) > tolerance;
    }
    if (kAstrayBars * astray > middle.bars.size())
        return false;
    const platform::ImageView view = frame.view();
    const int width = frame.width();
    const int top = std::max(0, int(ends.top)), bottom = std::min(frame.height(), int(std::ceil(ends.bottom)));
    if (bottom - top < 4)
        return false;
    for (int j : {top, top + 1, bottom - 2, bottom - 1})
    {
        const std::uint8_t* row = view.row(std::size_t(j));
        int spaces = 0, dark = 0;
        for (std::size_t k = 0; k + 1 < middle.bars.size(); ++k)
        {
            const double from = middle.bars[k].first + middle.bars[k].second;
            const double to = middle.bars[k + 1].first - middle.bars[k + 1].second;
            const int c0 = std::clamp(int(std::floor(0.75 * from + 0.25 * to)), 0, width - 1);
            const int c1 = std::clamp(int(std::ceil(0.25 * from + 0.75 * to)), c0 + 1, width);
            int sum = 0;
            for (int c = c0; c < c1; ++c)
                sum += row[c];
            ++spaces, dark += sum < middle.threshold * (c1 - c0);
        }
        if (2 * dark > spaces)
            return false;
    }
    // The outer bars' edges on each row: the frame may lean a little, and
    // blur spreads them.
    const double lean = 0.5 * middle.narrowest + 1, hairline = std::max(1.0, 0.25 * middle.narrowest);
    const int quiet = int(std::ceil(middle.quiet));
    int blocked = 0;
    for (int j = top; j < bottom; ++j)
    {
        const std::uint8_t* row = view.row(std::size_t(j));
        int left = std::clamp(int(middle.left) - 1, 0, width - 1), right = std::clamp(int(middle.right), 0, width - 1);
        for (int k = 0; k < lean && left > 0 && row[left] < middle.threshold; ++k)
            --left;
        for (int k = 0; k < lean && right + 1 < width && row[right] < middle.threshold; ++k)
            ++right;
        blocked += holdsMark(row, left, -1, std::min(quiet, left + 1), middle.threshold, hairline) ||
                   holdsMark(row, right, 1, std::min(quiet, width - right), middle.threshold, hairline);
    }
    return 5 * blocked <= bottom - top;
}

// The mean of frame rows [from, to) (at most 2 kProfileReach + 1), each
// column summed in one pass.
void meanOfRows(const platform::ImageView& view, int from, int to, float* out)
{
    constexpr int kMost = 2 * kProfileReach + 1;
    const std::uint8_t* rows[kMost];
    const int count = to - from, width = int(view.width());
    for (int r = 0; r < count; ++r)
        rows[r] = view.row(std::size_t(from + r));
    const float scale = 1.0f / float(count);
    if (count == kMost) // all but a frame's first and last rows
        for (int i = 0; i < width; ++i)
        {
            int sum = 0;
            for (int r = 0; r < kMost; ++r)
                sum += rows[r][i];
            out[i] = float(sum) * scale;
        }
    else
        for (int i = 0; i < width; ++i)
        {
            int sum = 0;
            for (int r = 0; r < count; ++r)
                sum += rows[r][i];
            out[i] = float(sum) * scale;
        }
}

bool overlapping(const Hit& a, const Hit& b)
{
    const double common = std::min(a.right, b.right) - std::max(a.left, b.left);
    return common > 0.5 * std::min(a.right - a.left, b.right - b.left);
}

std::vector<const Reader*> wantedReaders(const std::vector<BarcodeType>& wanted)
{
    std::vector<const Reader*> readers;
    for (const Reader& reader : kReaders)
        if (wants(wanted, reader.type))
            readers.push_back(&reader);
    return readers;
}
} // namespace

std::vector<LineFinding> rowSymbolsOnLine(const BarRuns& runs, const std::vector<BarcodeType>& wanted,
                                          double dotsPerInch)
{
    std::vector<LineFinding> found;
    if (runs.barCount() < 2)
        return found;
    const BarRuns backwards = runs.reversed();
    const EvenlySpacedGroups groups(runs);
    for (const Reader& wantedReader : kReaders) // no list built: a page's quick look reads thousands of rows
    {
        if (!wants(wanted, wantedReader.type))
            continue;
        const Reader* reader = &wantedReader;
        for (const RowSymbol& s : reader->readGroups ? reader->readGroups(groups) : reader->read(runs))
        {
            const std::vector<float> bars = barWidths(runs, s.firstBar, s.lastBar);
            const std::optional<PharmacodeUnits> units =
                reader->type == BarcodeTypePharmacode ? pharmacodeUnits(runs, s.firstBar, s.lastBar) : std::nullopt;
            // The bars' length is not known yet: any length that fits.
            const bool fits = reader->type == BarcodeTypePatchCode
                                  ? patchSizeFits(*std::min_element(bars.begin(), bars.end()), dotsPerInch)
                                  : reader->type != BarcodeTypePharmacode ||
                                        (units && pharmacodeSizeFits(units->unit, 1e6f, dotsPerInch));
            if (fits)
                found.push_back({reader->type, s.text, runs.barStart(s.firstBar), runs.barEnd(s.lastBar)});
        }
        if (reader->directed)
            for (const RowSymbol& s : reader->read(backwards))
                found.push_back({reader->type, s.text, runs.length() - backwards.barEnd(s.lastBar),
                                 runs.length() - backwards.barStart(s.firstBar)});
    }
    return found;
}

std::vector<FrameSymbol> readRowSymbols(const GrayImage& frame, const std::vector<BarcodeType>& wanted,
                                        double dotsPerInch, bool* cramped)
{
    const std::vector<const Reader*> readers = wantedReaders(wanted);
    std::vector<FrameSymbol> symbols;
    const int width = frame.width(), height = frame.height();
    if (readers.empty() || height < 3 || width < 8)
        return symbols;

    const platform::ImageView view = frame.view();
    const int step = std::clamp((height - 3) / (kRows - 1), kMinRowStep, kMaxRowStep);
    std::vector<Hit> hits;
    std::vector<float> profile(static_cast<std::size_t>(width));
    for (int row = 1; row + 1 < height; row += step)
    {
        const int r0 = std::max(0, row - kProfileReach), r1 = std::min(height - 1, row + kProfileReach);
        meanOfRows(view, r0, r1 + 1, profile.data());
        const BarRuns runs = BarRuns::fromProfile(profile.data(), profile.size(), kMinStep);
        if (runs.barCount() < 2)
            continue;
        const BarRuns backwards = runs.reversed();
        for (const Reader* reader : readers)
        {
            for (const RowSymbol& symbol : reader->read(runs))
                hits.push_back(makeHit(*reader, symbol, runs, false, profile, row));
            if (reader->directed)
                for (const RowSymbol& symbol : reader->read(backwards))
                    hits.push_back(makeHit(*reader, symbol, backwards, true, profile, row));
        }
    }

    // Groups of hits of one type, text and direction over one span.
    std::vector<std::vector<Hit>> groups;
    for (const Hit& hit : hits)
    {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const std::vector<Hit>& g) {
            return g[0].type == hit.type && g[0].text == hit.text && g[0].reversed == hit.reversed &&
                   overlapping(g[0], hit);
        });
        if (group == groups.end())
            groups.push_back({hit});
        else
            group->push_back(hit);
    }
    auto rowCount = [](const std::vector<Hit>& g) {
        std::vector<int> rowsRead;
        for (const Hit& h : g)
            rowsRead.push_back(h.row);
        std::sort(rowsRead.begin(), rowsRead.end());
        return int(std::unique(rowsRead.begin(), rowsRead.end()) - rowsRead.begin());
    };
    for (const std::vector<Hit>& group : groups)
    {
        const Hit& first = group[0];
        const int count = rowCount(group);
        if (count < (first.type == BarcodeTypePharmacode ? 3 : 2))
            continue;
        // Another read of the same type over this span with as many rows wins or ties.
        const bool outvoted = std::any_of(groups.begin(), groups.end(), [&](const std::vector<Hit>& other) {
            return &other != &group && other[0].type == first.type && overlapping(other[0], first) &&
                   rowCount(other) >= count;
        });
        if (outvoted)
            continue;
        const Hit& middle = group[group.size() / 2];
        const BarEnds ends =
            measureBarEnds(frame, middle.widestCenter, 0.5 * middle.widestHalf, middle.row, middle.threshold, height);
        FrameSymbol symbol{first.type, first.text, first.reversed, middle.left, middle.right, ends.top, ends.bottom};
        const double barLength = ends.bottom - ends.top, symbolWidth = middle.right - middle.left;
        // The frame must show a Pharmacode's rows past its bars' ends.
        const int gap = runOnRows(middle);
        if (first.type == BarcodeTypePharmacode && (ends.top < gap || ends.bottom + gap > height))
        {
            if (cramped)
                *cramped = true;
            continue;
        }
        const bool checked = first.type != BarcodeTypePatchCode && first.type != BarcodeTypePharmacode;
        if (!standsAlongItsBars(frame, group, ends, step, checked))
            continue;
        if (first.type == BarcodeTypePatchCode && barLength < 0.6 * symbolWidth)
            continue;
        if (first.type == BarcodeTypePatchCode && !patchSizeFits(middle.narrowest, dotsPerInch))
            continue;
        // Pharmacode bars are at least 12 units long (6 mm at 0.5 mm); the
        // unit is the narrow bar, or half the space where all bars are wide.
        if (first.type == BarcodeTypePharmacode &&
            (barLength < 10 * std::min(middle.narrowest, 0.5 * middle.middleSpace) ||
             !pharmacodeSizeFits(float(middle.unit), float(barLength), dotsPerInch)))
            continue;
        symbols.push_back(symbol);
    }
    return symbols;
}
} // namespace barcode
} // namespace wsximaging
