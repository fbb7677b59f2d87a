// The bars of a height-modulated postal symbol: each has the middle part
// (the tracker) and may reach up (an ascender), down (a descender) or both
// ways (a full bar).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wsximaging
{
namespace barcode
{
enum class BarState : std::uint8_t
{
    Tracker = 0,
    Ascender = 1,
    Descender = 2,
    Full = 3,
};

constexpr bool hasAscender(BarState state)
{
    return (std::uint8_t(state) & 1) != 0;
}

constexpr bool hasDescender(BarState state)
{
    return (std::uint8_t(state) & 2) != 0;
}

constexpr BarState barState(bool ascender, bool descender)
{
    return BarState((ascender ? 1 : 0) | (descender ? 2 : 0));
}

/// The bars as a symbol turned by half a turn shows them: in the other order,
/// ascenders and descenders exchanged.
std::vector<BarState> turnedHalfway(const std::vector<BarState>& bars);

/// The bars of a text of F, A, D and T letters; throws std::invalid_argument
/// for any other letter.
std::vector<BarState> barsFromLetters(const std::string& letters);
} // namespace barcode
} // namespace wsximaging
