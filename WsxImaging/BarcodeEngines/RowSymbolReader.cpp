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
    hit.quiet = reader.type == BarcodeTypePatchCode ? patchQuietZone(runs, symbol.firstBar, symbol.lastBar)
                                                    : kPharmacodeQuietSpaces * hit.middleSpace;
    const float length = runs.length();
    auto framePosition = [&](double position) { return reversed ? length - position : position; };
    const double a = framePosition(runs.barStart(symbol.firstBar)), b = framePosition(runs.barEnd(symbol.lastBar));
    hit.left = std::min(a, b), hit.right = std::max(a, b);
    double widest = 0;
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
    return hit;
}

// A symbol without a check must read alike along its bars, which all end
// alike, between quiet zones that stay light all along them: rows reading
// it span at least 0.6 of the bars, every bar's ends lie within a tenth of
// the bar length (at least 2 pixels) of the others', and at most 1 in 50
// pixels of the `quiet` wide zones beside the bars is dark.
bool readsAlongItsBars(const GrayImage& frame, const std::vector<Hit>& group, const BarEnds& ends, double quiet)
{
    const double length = ends.bottom - ends.top;
    int firstRow = group[0].row, lastRow = group[0].row;
    for (const Hit& hit : group)
        firstRow = std::min(firstRow, hit.row), lastRow = std::max(lastRow, hit.row);
    if (lastRow - firstRow + 1 < 0.6 * length)
        return false;
    const Hit& middle = group[group.size() / 2];
    const double tolerance = std::max(2.0, 0.1 * length);
    for (const auto& [center, half] : middle.bars)
    {
        const BarEnds bar = measureBarEnds(frame, center, 0.5 * half, middle.row, middle.threshold, frame.height());
        if (std::fabs(bar.top - ends.top) > tolerance || std::fabs(bar.bottom - ends.bottom) > tolerance)
            return false;
    }
    const platform::ImageView view = frame.view();
    const int top = std::max(0, int(ends.top)), bottom = std::min(frame.height(), int(std::ceil(ends.bottom)));
    const int leftFrom = std::max(0, int(middle.left - quiet)), leftTo = std::max(0, int(middle.left) - 1);
    const int rightFrom = std::min(frame.width(), int(std::ceil(middle.right)) + 1);
    const int rightTo = std::min(frame.width(), int(middle.right + quiet));
    int dark = 0, all = 0;
    for (int j = top; j < bottom; ++j)
    {
        const std::uint8_t* row = view.row(std::size_t(j));
        for (int i = leftFrom; i < leftTo; ++i, ++all)
            dark += row[i] < middle.threshold;
        for (int i = rightFrom; i < rightTo; ++i, ++all)
            dark += row[i] < middle.threshold;
    }
    return dark * 50 <= all;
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
                                        double dotsPerInch)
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
        const std::uint8_t* a = view.row(std::size_t(row - 1));
        const std::uint8_t* b = view.row(std::size_t(row));
        const std::uint8_t* c = view.row(std::size_t(row + 1));
        for (int i = 0; i < width; ++i)
            profile[std::size_t(i)] = float(a[i] + b[i] + c[i]) / 3.0f;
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
        const bool checked = first.type != BarcodeTypePatchCode && first.type != BarcodeTypePharmacode;
        if (!checked && !readsAlongItsBars(frame, group, ends, middle.quiet))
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
