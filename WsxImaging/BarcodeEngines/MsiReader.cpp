#include "WsxImaging/BarcodeEngines/MsiReader.h"

#include <algorithm>
#include <cmath>

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr std::size_t kMinDigits = 2; // a data digit and the check digit

// The most bits one dark and one light run may hold: a narrow space (after
// a one) that print gain and blur closed joins a one's wide bar to the next
// bar, and digits put at most five ones in a row (start or 9, then 7 or 8).
constexpr int kMaxJoinedBits = 5;
constexpr float kMaxJoinedSpace = 2.5f, kMinLastBar = 0.5f;
// Only spaces of a module this small (pixels) close: an eighth of a module
// of gain on either side leaves three quarters of a larger one.
constexpr float kMaxJoinedModule = 3.5f;
// Ones and zeros differ by at least this in a bar's share of its bit.
constexpr float kMinShareGap = 0.15f;
// A symbol of this many bits (24 digits) may leave one of them unclear.
constexpr int kMinBitsForUnclear = 100;

// A dark run and the light run after it: `bits` bits, all ones but the last
// when more than one (their narrow spaces closed).
struct Pair
{
    float bar, space;
    int bits;
    // The last bit's share of its bar and space: the bits before it take
    // three modules each of the pair.
    float share() const { return float(bits) * bar / (bar + space) - float(bits - 1); }
};

// The bits (more than one) a dark run and the light one after it hold, or 0:
// they keep to whole modules more closely than a single bit (the gain that
// joined them cancels over the run), within half a module of 3 n modules,
// the last bit's own bar at least half a module, and a space of one or two
// modules (a quiet zone ends the symbol). A Pharmacode's wide bar and space
// (five units) are no two bits.
int joinedBits(float bar, float space, float module)
{
    if (module > kMaxJoinedModule)
        return 0;
    const int bits = int((bar + space) / (3 * module) + 0.5f);
    const bool fits = bits > 1 && bits <= kMaxJoinedBits &&
                      std::fabs(bar + space - float(3 * bits) * module) <= module &&
                      bar - float(3 * (bits - 1)) * module >= kMinLastBar * module && space <= kMaxJoinedSpace * module;
    return fits ? bits : 0;
}

// The digits of a symbol's bits (the start's one, four a digit, the stop's
// zero) when each is a digit and the check digit holds.
std::optional<std::string> msiDigits(const std::vector<bool>& bits)
{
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
    return digits;
}

// Reads the symbol whose start bar is `first`; its last bar on success.
std::optional<RowSymbol> readFrom(const BarRuns& runs, std::size_t first)
{
    const std::size_t bars = runs.barCount();
    // The start's pair may hold the first digit's bits too (joined runs):
    // then the module comes from the next pair.
    float module = (runs.bar(first) + runs.spaceAfter(first)) / 3;
    if (first + 2 < bars)
    {
        const float next = (runs.bar(first + 1) + runs.spaceAfter(first + 1)) / 3;
        if (module > 4.0f / 3.0f * next && joinedBits(runs.bar(first), runs.spaceAfter(first), next) > 1)
            module = next;
    }
    if (runs.spaceBefore(first) < kMsiQuietModules * module)
        return std::nullopt;
    // The pairs up to the bar followed by a quiet zone, gathered once their
    // count is known to fit (most starts on a row fail before): three
    // modules a bit, give or take one.
    std::size_t k = first;
    int bitCount = 0;
    for (; k + 1 < bars; ++k)
    {
        const float sum = runs.bar(k) + runs.spaceAfter(k);
        int bits = 1;
        if (sum < 2 * module || sum > 4 * module)
        {
            bits = joinedBits(runs.bar(k), runs.spaceAfter(k), module);
            if (bits == 0)
                break;
        }
        bitCount += bits;
        module = 0.75f * module + 0.25f * sum / float(3 * bits);
    }
    const std::size_t pairCount = k - first;
    // Bar k ends the symbol: the stop's narrow bar before a quiet zone.
    if (runs.spaceAfter(k) < kMsiQuietModules * module || bitCount < 2 + 4 * int(kMinDigits) ||
        (bitCount - 2) % 4 != 0 || runs.bar(k) > 1.6f * module)
        return std::nullopt;
    std::vector<Pair> pairs;
    pairs.reserve(pairCount);
    for (std::size_t m = first; m < k; ++m)
        pairs.push_back({runs.bar(m), runs.spaceAfter(m),
                         std::max(1, int((runs.bar(m) + runs.spaceAfter(m)) / (3 * module) + 0.5f))});

    // Split the shares into ones and zeros. Shares of one class only are
    // the stop's: zeros, every one having joined the bar after it.
    float low = 1, high = 0;
    for (const Pair& p : pairs)
        low = std::min(low, p.share()), high = std::max(high, p.share());
    for (int round = 0; round < 6 && high - low >= kMinShareGap; ++round)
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
    const bool zerosOnly = high - low < kMinShareGap;
    if (zerosOnly && pairs.size() == std::size_t(bitCount))
        return std::nullopt;
    const float split = 0.5f * (low + high), margin = 0.15f * (high - low);
    std::vector<bool> bits;
    bits.reserve(std::size_t(bitCount));
    std::size_t unclear = bits.max_size();
    for (const Pair& p : pairs)
    {
        if (!zerosOnly && std::abs(p.share() - split) < margin)
        {
            // One bit in a long symbol may be left to its check digit.
            if (unclear != bits.max_size() || bitCount < kMinBitsForUnclear)
                return std::nullopt;
            unclear = bits.size() + std::size_t(p.bits - 1);
        }
        bits.insert(bits.end(), std::size_t(p.bits - 1), true);
        bits.push_back(!zerosOnly && p.share() > split);
    }
    if (int(bits.size()) != bitCount)
        return std::nullopt;
    std::optional<std::string> digits = msiDigits(bits);
    if (unclear != bits.max_size())
    {
        bits[unclear] = !bits[unclear];
        const std::optional<std::string> other = msiDigits(bits);
        if (digits && other)
            return std::nullopt;
        if (other)
            digits = other;
    }
    if (!digits)
        return std::nullopt;
    return RowSymbol{*digits, first, k};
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
