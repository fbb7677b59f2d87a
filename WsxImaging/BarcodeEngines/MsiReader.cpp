#include "WsxImaging/BarcodeEngines/MsiReader.h"

#include <algorithm>

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr float kQuietModules = 4;
constexpr std::size_t kMinDigits = 2; // a data digit and the check digit

struct Pair
{
    float bar, space;
    float share() const { return bar / (bar + space); }
};

// Reads the symbol whose start bar is `first`; its last bar on success.
std::optional<RowSymbol> readFrom(const BarRuns& runs, std::size_t first)
{
    const std::size_t bars = runs.barCount();
    float module = (runs.bar(first) + runs.spaceAfter(first)) / 3;
    if (runs.spaceBefore(first) < kQuietModules * module)
        return std::nullopt;
    // The pairs up to the bar followed by a quiet zone, gathered once their
    // count is known to fit (most starts on a row fail before).
    std::size_t k = first;
    for (; k + 1 < bars; ++k)
    {
        const float sum = runs.bar(k) + runs.spaceAfter(k);
        if (sum < 2.0f * module || sum > 4.0f * module)
            break;
        module = 0.75f * module + 0.25f * sum / 3;
    }
    const std::size_t pairCount = k - first;
    // Bar k ends the symbol: the stop's narrow bar before a quiet zone.
    if (runs.spaceAfter(k) < kQuietModules * module || pairCount < 2 + 4 * kMinDigits || (pairCount - 2) % 4 != 0 ||
        runs.bar(k) > 1.6f * module)
        return std::nullopt;
    std::vector<Pair> pairs;
    pairs.reserve(pairCount);
    for (std::size_t m = first; m < k; ++m)
        pairs.push_back({runs.bar(m), runs.spaceAfter(m)});

    // Split the shares into ones and zeros.
    float low = 1, high = 0;
    for (const Pair& p : pairs)
        low = std::min(low, p.share()), high = std::max(high, p.share());
    for (int round = 0; round < 6; ++round)
    {
        const float split = 0.5f * (low + high);
        float lowSum = 0, highSum = 0;
        int lowCount = 0, highCount = 0;
        for (const Pair& p : pairs)
            (p.share() < split ? (lowSum += p.share(), ++lowCount) : (highSum += p.share(), ++highCount));
        if (!lowCount || !highCount)
            return std::nullopt;
        low = lowSum / float(lowCount), high = highSum / float(highCount);
    }
    if (high - low < 0.15f)
        return std::nullopt;
    const float split = 0.5f * (low + high), margin = 0.15f * (high - low);
    std::vector<bool> bits;
    for (const Pair& p : pairs)
    {
        if (std::abs(p.share() - split) < margin)
            return std::nullopt;
        bits.push_back(p.share() > split);
    }
    // Start: a one; stop: a zero (narrow bar, wide space) before the last bar.
    if (!bits.front() || bits.back())
        return std::nullopt;
    std::string digits;
    for (std::size_t at = 1; at + 1 < bits.size(); at += 4)
    {
        const int value = (bits[at] << 3) | (bits[at + 1] << 2) | (bits[at + 2] << 1) | int(bits[at + 3]);
        if (value > 9)
            return std::nullopt;
        digits += char('0' + value);
    }
    if (!msiCheckDigitHolds(digits))
        return std::nullopt;
    return RowSymbol{digits, first, k};
}
} // namespace

bool msiCheckDigitHolds(const std::string& digits)
{
    if (digits.size() < 2)
        return false;
    int sum = 0;
    bool doubled = true;
    for (std::size_t i = digits.size() - 1; i-- > 0; doubled = !doubled)
    {
        const int value = digits[i] - '0';
        sum += doubled ? (2 * value) / 10 + (2 * value) % 10 : value;
    }
    return (10 - sum % 10) % 10 == digits.back() - '0';
}

std::vector<RowSymbol> readMsi(const BarRuns& runs)
{
    std::vector<RowSymbol> found;
    for (std::size_t first = 0; first < runs.barCount(); ++first)
    {
        if (!mayStartSymbol(runs, first))
            continue;
        if (const std::optional<RowSymbol> symbol = readFrom(runs, first))
        {
            found.push_back(*symbol);
            first = symbol->lastBar;
        }
    }
    return found;
}
} // namespace barcode
} // namespace wsximaging
