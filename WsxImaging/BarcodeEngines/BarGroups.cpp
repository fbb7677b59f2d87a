/*
 * Splits bar widths into narrow and wide classes, finds where a run of evenly spaced bars ends,
 * takes medians of widths, and measures the light runs around a group of bars, all from a line's
 * BarRuns. medianSpace() fills one buffer per thread, which it clears on each call, so it needs no
 * new list each time.
 */
#include "WsxImaging/BarcodeEngines/BarGroups.h"

#include <algorithm>
#include <cmath>

namespace wsximaging
{
namespace barcode
{
std::optional<WidthClasses> twoWidthClasses(const std::vector<float>& widths, float minRatio)
{
    if (widths.size() < 2)
        return std::nullopt;
    const auto [lowest, highest] = std::minmax_element(widths.begin(), widths.end());
    float narrow = *lowest, wide = *highest;
    if (wide <= narrow)
        return std::nullopt;
    // A fixed eight rounds of two-means. For example, widths {1, 1, 3, 3} give threshold 2, narrow
    // 1 and wide 3 in the first round, and every later round keeps them.
    for (int round = 0; round < 8; ++round)
    {
        const float threshold = 0.5f * (narrow + wide);
        float narrowSum = 0, wideSum = 0;
        int narrowCount = 0, wideCount = 0;
        for (float w : widths)
            (w < threshold ? (narrowSum += w, ++narrowCount) : (wideSum += w, ++wideCount));
        // A round that leaves a class empty means the widths do not split into two classes.
        if (!narrowCount || !wideCount)
            return std::nullopt;
        narrow = narrowSum / float(narrowCount);
        wide = wideSum / float(wideCount);
    }
    // The threshold is recomputed from the final means, not taken from the last round.
    const WidthClasses classes{narrow, wide, 0.5f * (narrow + wide)};
    if (narrow <= 0 || wide < minRatio * narrow)
        return std::nullopt;
    const float margin = 0.1f * (wide - narrow);
    for (float w : widths)
        if (std::fabs(w - classes.threshold) < margin)
            return std::nullopt;
    return classes;
}

std::size_t evenlySpacedGroupEnd(const BarRuns& runs, std::size_t first, float spread)
{
    std::size_t last = first;
    float narrowest = 0, widest = 0;
    while (last + 1 < runs.barCount())
    {
        const float space = runs.spaceAfter(last);
        // The first space is always taken. For example, with spaces 2, 2, 6 the 6 is wider than
        // 2.5 × 2 = 5, so the group ends at the bar before it.
        if (last > first && (space > spread * narrowest || space * spread < widest))
            break;
        narrowest = last == first ? space : std::min(narrowest, space);
        widest = std::max(widest, space);
        ++last;
    }
    return last;
}

std::vector<float> barWidths(const BarRuns& runs, std::size_t first, std::size_t last)
{
    std::vector<float> widths;
    // If `last` < `first`, the loop adds nothing and the list is empty.
    widths.reserve(last >= first ? last + 1 - first : 0);
    for (std::size_t k = first; k <= last; ++k)
        widths.push_back(runs.bar(k));
    return widths;
}

std::vector<float> spaceWidths(const BarRuns& runs, std::size_t first, std::size_t last)
{
    std::vector<float> widths;
    widths.reserve(last > first ? last - first : 0);
    for (std::size_t k = first; k < last; ++k)
        widths.push_back(runs.spaceAfter(k));
    return widths;
}

float median(std::vector<float> values)
{
    return middleValue(values);
}

float middleValue(std::vector<float>& values)
{
    // The few values of most groups of a line of text, without a selection.
    switch (values.size())
    {
    case 0:
        return 0;
    case 1:
        return values[0];
    case 2:
        // With two values, the upper one is the middle, as for every even count.
        return std::max(values[0], values[1]);
    case 3:
        return std::max(std::min(values[0], values[1]), std::min(std::max(values[0], values[1]), values[2]));
    default:
        break;
    }
    // For an even count, size/2 picks the upper middle value, the same as the two-value case.
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

float medianSpace(const BarRuns& runs, std::size_t first, std::size_t last)
{
    thread_local std::vector<float> t_Spaces;
    t_Spaces.clear();
    for (std::size_t k = first; k < last; ++k)
        t_Spaces.push_back(runs.spaceAfter(k));
    return middleValue(t_Spaces);
}

bool hasQuietZones(const BarRuns& runs, std::size_t first, std::size_t last, float quiet)
{
    return runs.spaceBefore(first) >= quiet && runs.spaceAfter(last) >= quiet;
}

float quietBefore(const BarRuns& runs, std::size_t k, float hairline)
{
    std::size_t j = k;
    // Hairline bars are passed over. If every bar before `k` is a hairline, the quiet zone runs
    // back to the start of the line.
    while (j > 0 && runs.bar(j - 1) <= hairline)
        --j;
    return j == 0 ? runs.barStart(k) : runs.barStart(k) - runs.barEnd(j - 1);
}

float quietAfter(const BarRuns& runs, std::size_t k, float hairline)
{
    std::size_t j = k;
    while (j + 1 < runs.barCount() && runs.bar(j + 1) <= hairline)
        ++j;
    // If every bar after `k` is a hairline, the quiet zone runs to the end of the line.
    return j + 1 == runs.barCount() ? runs.length() - runs.barEnd(k) : runs.barStart(j + 1) - runs.barEnd(k);
}
} // namespace barcode
} // namespace wsximaging
