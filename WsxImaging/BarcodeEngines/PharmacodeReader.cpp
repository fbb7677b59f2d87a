#include "WsxImaging/BarcodeEngines/PharmacodeReader.h"

#include "WsxImaging/BarcodeEngines/PatchCodeReader.h"
#include "WsxImaging/BarcodeEngines/TwoOfFiveReader.h"

#include <cmath>

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr std::size_t kMinBars = 2, kMaxBars = 16;
constexpr float kMinRatio = 1.8f;

std::optional<std::string> decodePharmacodeGroup(const BarRuns& runs, std::size_t first, std::size_t last)
{
    const std::size_t count = last - first + 1;
    if (count < kMinBars || count > kMaxBars)
        return std::nullopt;
    const float space = median(spaceWidths(runs, first, last));
    if (space <= 0 || !hasQuietZones(runs, first, last, kPharmacodeQuietSpaces * space))
        return std::nullopt;
    float narrowMax = 0, wideMin = 0;
    long value = 0;
    for (std::size_t k = first; k <= last; ++k)
    {
        const float w = runs.bar(k);
        if (std::fabs(w - space) < 0.1f * space || w < 0.2f * space || w > 2.6f * space)
            return std::nullopt;
        const bool wide = w > space;
        if (wide)
            wideMin = wideMin == 0 ? w : std::min(wideMin, w);
        else
            narrowMax = std::max(narrowMax, w);
        value = value * 2 + (wide ? 2 : 1);
    }
    if (narrowMax > 0 && wideMin > 0 && wideMin < kMinRatio * narrowMax)
        return std::nullopt;
    return std::to_string(value);
}
} // namespace

std::vector<RowSymbol> readPharmacode(const BarRuns& runs)
{
    return readEvenlySpacedSymbols(runs, [](const BarRuns& line, std::size_t first, std::size_t last) {
        std::optional<std::string> value = decodePharmacodeGroup(line, first, last);
        if (value && (decodeTwoOfFiveGroup(line, first, last) || decodePatchCodeGroup(line, first, last)))
            value.reset();
        return value;
    });
}
} // namespace barcode
} // namespace wsximaging
