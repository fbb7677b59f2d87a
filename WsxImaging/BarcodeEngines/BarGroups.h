// What the row readers share: bars between two quiet zones with spaces of
// one width (2 of 5, Pharmacode and Patch Code print all their spaces
// alike), and the split of bar widths into narrow and wide.
#pragma once

#include "WsxImaging/BarcodeEngines/BarRuns.h"

#include <optional>
#include <string>
#include <vector>

namespace wsximaging
{
namespace barcode
{
/// A symbol a row reader found on one scan line: its text and its first and
/// last bar.
struct RowSymbol
{
    std::string text;
    std::size_t firstBar = 0, lastBar = 0;
};

/// Narrow and wide: the means of the two classes and the width between them.
struct WidthClasses
{
    float narrow = 0, wide = 0, threshold = 0;
};

/*!
 *  twoWidthClasses()
 *
 *      Input:  widths (at least two)
 *      Return: the two classes (two-means, started from the smallest and the
 *              largest width), or nothing when there are fewer than two widths
 *              or the wide class is not at least `minRatio` times the narrow
 *              one
 *
 *  Notes:
 *      (1) A width that lies nearer the threshold than a tenth of the
 *          distance between the classes belongs to neither for sure: such
 *          widths make the result nothing too, so a blurred line is left to
 *          the other lines of the symbol.
 */
std::optional<WidthClasses> twoWidthClasses(const std::vector<float>& widths, float minRatio);

/// The last bar of the group that starts at bar `first`: the bars that
/// follow while every space stays within `spread` times the narrowest and
/// the widest space before it (2.5 suits all the symbologies).
std::size_t evenlySpacedGroupEnd(const BarRuns& runs, std::size_t first, float spread = 2.5f);

/// The widths of bars [first, last].
std::vector<float> barWidths(const BarRuns& runs, std::size_t first, std::size_t last);
/// The widths of the spaces between bars [first, last].
std::vector<float> spaceWidths(const BarRuns& runs, std::size_t first, std::size_t last);
/// The middle value (the upper of the two middle ones); 0 for none.
float median(std::vector<float> values);
/// median() of `values` in place, which leaves them in another order.
float middleValue(std::vector<float>& values);
/// median() of spaceWidths() without a list of its own (the row readers
/// take it for thousands of groups on a page of text).
float medianSpace(const BarRuns& runs, std::size_t first, std::size_t last);

/// True when bar `first` may begin a symbol: the light run before it is at
/// least 1.5 times the one after it (every symbology here needs a quiet
/// zone of three or more of its first spaces). The readers skip the others
/// without grouping them.
inline bool mayStartSymbol(const BarRuns& runs, std::size_t first)
{
    return runs.spaceBefore(first) >= 1.5f * runs.spaceAfter(first);
}

/// evenlySpacedGroupEnd() of a line's bars, each worked out the first time
/// it is asked for: the readers of one line (2 of 5, Pharmacode and Patch
/// Code group its bars alike) share them.
class EvenlySpacedGroups
{
public:
    explicit EvenlySpacedGroups(const BarRuns& runs) : m_Runs(runs), m_Ends(runs.barCount(), kUnknown) {}

    const BarRuns& runs() const { return m_Runs; }
    /// The last bar of the group that starts at bar `first`.
    std::size_t end(std::size_t first) const
    {
        std::size_t& known = m_Ends[first];
        if (known == kUnknown)
            known = evenlySpacedGroupEnd(m_Runs, first);
        return known;
    }

private:
    static constexpr std::size_t kUnknown = ~std::size_t(0);
    const BarRuns& m_Runs;
    mutable std::vector<std::size_t> m_Ends;
};

/// The symbols of a symbology whose spaces are all alike, on one line: each
/// bar that may start a symbol begins an evenly spaced group, and
/// `decode(runs, first, last)` gives the text of a group that is a whole
/// symbol between its quiet zones, or nothing (a decoder may take `first`
/// and `last` by reference and narrow the group to the symbol's bars); the
/// scan goes on after each symbol found.
template <typename Decode>
std::vector<RowSymbol> readEvenlySpacedSymbols(const EvenlySpacedGroups& groups, Decode decode)
{
    const BarRuns& runs = groups.runs();
    std::vector<RowSymbol> found;
    for (std::size_t start = 0; start < runs.barCount(); ++start)
    {
        if (!mayStartSymbol(runs, start))
            continue;
        std::size_t first = start, last = groups.end(start);
        if (const std::optional<std::string> text = decode(runs, first, last))
        {
            found.push_back({*text, first, last});
            start = last;
        }
    }
    return found;
}

/// True when the bars [first, last] stand between light runs of at least `quiet`.
bool hasQuietZones(const BarRuns& runs, std::size_t first, std::size_t last, float quiet);

/// The light run before bar `k` (after it), passing over bars no wider than
/// `hairline`: marks far thinner than a symbol's bars (a dimension line, a
/// crease, small print) cannot be taken for one of them.
float quietBefore(const BarRuns& runs, std::size_t k, float hairline);
float quietAfter(const BarRuns& runs, std::size_t k, float hairline);
} // namespace barcode
} // namespace wsximaging
