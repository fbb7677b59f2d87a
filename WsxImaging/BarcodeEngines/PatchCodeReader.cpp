#include "WsxImaging/BarcodeEngines/PatchCodeReader.h"

#include <algorithm>

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr float kMinRatio = 1.8f, kMaxRatio = 3.6f;
constexpr double kMinDotsPerInch = 100, kMaxDotsPerInch = 1200;
constexpr double kNarrowMin = 0.04, kNarrowMax = 0.14; // inches
constexpr double kNarrowMinPixels = 6;
// Marks in a patch's quiet zones no wider than this share of its narrow bar
// cannot be taken for one of its bars.
constexpr float kHairlineShare = 0.25f;
constexpr std::size_t kMaxGroupBars = 8;

struct Patch
{
    bool wide[4];
    const char* name;
};
constexpr Patch kPatches[] = {
    {{true, true, false, false}, "Patch 1"}, {{true, false, false, true}, "Patch 2"},
    {{true, false, true, false}, "Patch 3"}, {{false, true, true, false}, "Patch 4"},
    {{false, false, true, true}, "Patch 6"}, {{false, true, false, true}, "Patch T"},
};
} // namespace

std::optional<std::string> decodePatchCodeGroup(const BarRuns& runs, std::size_t first, std::size_t last)
{
    if (last - first + 1 != 4)
        return std::nullopt;
    const std::optional<WidthClasses> classes = twoWidthClasses(barWidths(runs, first, last), kMinRatio);
    if (!classes || classes->wide > kMaxRatio * classes->narrow)
        return std::nullopt;
    for (float space : spaceWidths(runs, first, last))
        if (space < 0.5f * classes->narrow || space > 1.8f * classes->narrow)
            return std::nullopt;
    bool wide[4];
    for (std::size_t b = 0; b < 4; ++b)
        wide[b] = runs.bar(first + b) > classes->threshold;
    for (const Patch& patch : kPatches)
        if (std::equal(wide, wide + 4, patch.wide))
            return std::string(patch.name);
    return std::nullopt;
}

bool patchSizeFits(double narrow, double dotsPerInch)
{
    if (dotsPerInch >= kMinDotsPerInch && dotsPerInch <= kMaxDotsPerInch)
        return narrow >= kNarrowMin * dotsPerInch && narrow <= kNarrowMax * dotsPerInch;
    return narrow >= kNarrowMinPixels;
}

float patchQuietZone(const BarRuns& runs, std::size_t first, std::size_t last)
{
    const std::vector<float> bars = barWidths(runs, first, last), spaces = spaceWidths(runs, first, last);
    return std::max(*std::max_element(bars.begin(), bars.end()), 3 * median(spaces));
}

std::vector<RowSymbol> readPatchCodes(const BarRuns& runs)
{
    return readPatchCodes(EvenlySpacedGroups(runs));
}

float patchHairline(const BarRuns& runs, std::size_t first, std::size_t last)
{
    float narrowest = runs.bar(first);
    for (std::size_t k = first + 1; k <= last; ++k)
        narrowest = std::min(narrowest, runs.bar(k));
    return kHairlineShare * narrowest;
}

std::vector<RowSymbol> readPatchCodes(const EvenlySpacedGroups& groups)
{
    return readEvenlySpacedSymbols(groups, [](const BarRuns& line, std::size_t& first, std::size_t& last) {
        // The group may hold a few hairlines beside the patch's four bars.
        std::optional<std::string> name;
        if (last - first + 1 > kMaxGroupBars)
            return name;
        for (std::size_t a = first; a + 3 <= last && !name; ++a)
        {
            const float hairline = patchHairline(line, a, a + 3);
            bool others = false;
            for (std::size_t k = first; k <= last && !others; ++k)
                others = (k < a || k > a + 3) && line.bar(k) > hairline;
            if (others || !(name = decodePatchCodeGroup(line, a, a + 3)))
                continue;
            const float quiet = patchQuietZone(line, a, a + 3);
            if (quietBefore(line, a, hairline) >= quiet && quietAfter(line, a + 3, hairline) >= quiet)
                first = a, last = a + 3;
            else
                name.reset();
        }
        return name;
    });
}
} // namespace barcode
} // namespace wsximaging
