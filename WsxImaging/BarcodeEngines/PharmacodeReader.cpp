#include "WsxImaging/BarcodeEngines/PharmacodeReader.h"

#include "WsxImaging/BarcodeEngines/PatchCodeReader.h"
#include "WsxImaging/BarcodeEngines/TwoOfFiveReader.h"

#include <algorithm>
#include <cmath>

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr std::size_t kMinBars = 2, kMaxBars = 16;
constexpr float kMinRatio = 1.8f;
// Print gain widens every bar and narrows every space by the same amount; a
// symbol printed with more than this (in units) reads narrow bars as wide.
constexpr float kMaxGain = 0.45f;
// How far a bar or a space may lie from its place in the 1 : 3 : 2 pattern,
// in units (and in pixels at the least, for the edges' rounding).
constexpr float kElementTolerance = 0.3f, kMinElementTolerance = 0.8f;

// The units of bar k: 1 narrow, 3 wide (wider than the group's middle space).
int barUnits(const BarRuns& runs, std::size_t k, float space)
{
    return runs.bar(k) > space ? 3 : 1;
}

std::optional<std::string> decodePharmacodeGroup(const BarRuns& runs, std::size_t first, std::size_t last)
{
    const std::size_t count = last - first + 1;
    if (count < kMinBars || count > kMaxBars)
        return std::nullopt;
    // Quiet zones of kPharmacodeQuietSpaces narrowest spaces at least, before
    // the median is taken (most groups of a line of text fail here).
    float narrowest = runs.spaceAfter(first);
    for (std::size_t k = first + 1; k < last; ++k)
        narrowest = std::min(narrowest, runs.spaceAfter(k));
    if (!hasQuietZones(runs, first, last, kPharmacodeQuietSpaces * narrowest))
        return std::nullopt;
    const float space = medianSpace(runs, first, last);
    if (space <= 0 || !hasQuietZones(runs, first, last, kPharmacodeQuietSpaces * space))
        return std::nullopt;
    float narrowMax = 0, wideMin = 0;
    long value = 0;
    for (std::size_t k = first; k <= last; ++k)
    {
        const float w = runs.bar(k);
        if (std::fabs(w - space) < 0.1f * space || w < 0.2f * space || w > 2.6f * space)
            return std::nullopt;
        const bool wide = barUnits(runs, k, space) == 3;
        if (wide)
            wideMin = wideMin == 0 ? w : std::min(wideMin, w);
        else
            narrowMax = std::max(narrowMax, w);
        value = value * 2 + (wide ? 2 : 1);
    }
    // Bars all of one class (3, 6, 7, ..., 65535, 131070) are told by their
    // width against the spaces' two units alone.
    if (narrowMax > 0 && wideMin > 0 && wideMin < kMinRatio * narrowMax)
        return std::nullopt;
    const std::optional<PharmacodeUnits> units = pharmacodeUnits(runs, first, last);
    if (!units)
        return std::nullopt;
    return std::to_string(value);
}
} // namespace

std::optional<PharmacodeUnits> pharmacodeUnits(const BarRuns& runs, std::size_t first, std::size_t last)
{
    if (last <= first)
        return std::nullopt;
    const float space = medianSpace(runs, first, last);
    // From the leading edge of the first bar to the trailing edge of the
    // last, gain adds to the length only once: the unit follows from it.
    int totalUnits = 0;
    for (std::size_t k = first; k <= last; ++k)
        totalUnits += barUnits(runs, k, space) + (k < last ? 2 : 0);
    PharmacodeUnits units;
    units.unit = (runs.barEnd(last) - runs.barStart(first)) / float(totalUnits);
    float gain = 0;
    for (std::size_t k = first; k <= last; ++k)
        gain += runs.bar(k) - float(barUnits(runs, k, space)) * units.unit;
    units.gain = gain / float(last - first + 1);
    if (units.unit <= 0 || std::fabs(units.gain) > kMaxGain * units.unit)
        return std::nullopt;
    const float tolerance = std::max(kElementTolerance * units.unit, kMinElementTolerance);
    for (std::size_t k = first; k <= last; ++k)
    {
        if (std::fabs(runs.bar(k) - (float(barUnits(runs, k, space)) * units.unit + units.gain)) > tolerance)
            return std::nullopt;
        if (k < last && std::fabs(runs.spaceAfter(k) - (2 * units.unit - units.gain)) > tolerance)
            return std::nullopt;
    }
    return units;
}

bool pharmacodeSizeFits(float unit, float barLength, double dotsPerInch)
{
    if (unit < kPharmacodeMinUnitPixels)
        return false;
    if (dotsPerInch <= 0)
        return true;
    const double unitMm = unit * 25.4 / dotsPerInch, lengthMm = barLength * 25.4 / dotsPerInch;
    return unitMm >= kPharmacodeMinUnitMm && unitMm <= kPharmacodeMaxUnitMm && lengthMm >= kPharmacodeMinBarMm;
}

int pharmacodeSpanUnits(long value)
{
    int units = 0;
    for (; value > 0; value = (value - (value % 2 == 0 ? 2 : 1)) / 2)
        units += (value % 2 == 0 ? 3 : 1) + (units > 0 ? 2 : 0);
    return units;
}

std::vector<RowSymbol> readPharmacode(const BarRuns& runs)
{
    return readPharmacode(EvenlySpacedGroups(runs));
}

std::vector<RowSymbol> readPharmacode(const EvenlySpacedGroups& groups)
{
    return readEvenlySpacedSymbols(groups, [](const BarRuns& line, std::size_t first, std::size_t last) {
        std::optional<std::string> value = decodePharmacodeGroup(line, first, last);
        if (value && (decodeTwoOfFiveGroup(line, first, last) || decodePatchCodeGroup(line, first, last)))
            value.reset();
        return value;
    });
}
} // namespace barcode
} // namespace wsximaging
