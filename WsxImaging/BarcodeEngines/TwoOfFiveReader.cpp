#include "WsxImaging/BarcodeEngines/TwoOfFiveReader.h"

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr float kMinRatio = 1.6f;
constexpr int kWeights[5] = {1, 2, 4, 7, 0};
constexpr std::size_t kStartBars = 3, kStopBars = 3, kDigitBars = 5;
} // namespace

std::optional<std::string> decodeTwoOfFiveGroup(const BarRuns& runs, std::size_t first, std::size_t last)
{
    const std::size_t count = last - first + 1;
    if (count < kStartBars + kDigitBars + kStopBars || (count - kStartBars - kStopBars) % kDigitBars != 0)
        return std::nullopt;
    const std::vector<float> bars = barWidths(runs, first, last);
    const std::optional<WidthClasses> classes = twoWidthClasses(bars, kMinRatio);
    if (!classes)
        return std::nullopt;
    float spaceSum = 0;
    for (float space : spaceWidths(runs, first, last))
    {
        if (space >= classes->threshold)
            return std::nullopt;
        spaceSum += space;
    }
    const float meanSpace = spaceSum / float(count - 1);
    if (meanSpace < 0.3f * classes->narrow || meanSpace > 1.7f * classes->narrow)
        return std::nullopt;

    std::vector<bool> wide;
    for (float w : bars)
        wide.push_back(w > classes->threshold);
    const bool start = wide[0] && wide[1] && !wide[2];
    const bool stop = wide[count - 3] && !wide[count - 2] && wide[count - 1];
    if (!start || !stop)
        return std::nullopt;
    std::string digits;
    for (std::size_t at = kStartBars; at + kStopBars < count; at += kDigitBars)
    {
        int value = 0, wideCount = 0;
        for (std::size_t b = 0; b < kDigitBars; ++b)
            if (wide[at + b])
                value += kWeights[b], ++wideCount;
        if (wideCount != 2)
            return std::nullopt;
        digits += char('0' + (value == 11 ? 0 : value));
    }
    return digits;
}

std::vector<RowSymbol> readTwoOfFive(const BarRuns& runs)
{
    return readTwoOfFive(EvenlySpacedGroups(runs));
}

std::vector<RowSymbol> readTwoOfFive(const EvenlySpacedGroups& groups)
{
    return readEvenlySpacedSymbols(groups, [](const BarRuns& line, std::size_t first, std::size_t last) {
        // Quiet zones of three times the narrow bar of the start and of the
        // stop, before the bars are decoded.
        if (last - first + 1 < kStartBars + kDigitBars + kStopBars ||
            !hasQuietZones(line, first, last, 3 * std::min(line.bar(first + 2), line.bar(last - 1))))
            return std::optional<std::string>();
        return decodeTwoOfFiveGroup(line, first, last);
    });
}
} // namespace barcode
} // namespace wsximaging
