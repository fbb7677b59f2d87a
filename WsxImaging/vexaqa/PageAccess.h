/*
 *  PageAccess.h
 *
 *  What the analysis files share inside the library: the page behind an
 *  untyped pointer, lengths in hundredths of an inch as pixels, and the
 *  pairs of a run list.
 *
 *  A 32-bit run list: [0] byte count 4 x (n + 2), [1] unused, n positions,
 *  end mark.  A 16-bit one: [0] byte count 2 x (n + 1), n positions, end
 *  mark.  Positions come in pairs (first pixel, pixel after the last); a
 *  single position left over at the end (the row width) is not a run.
 */
#pragma once

#include "WsxImaging/VexKelvara/ImageRuns.h"

#include <cstdint>

namespace vexaqa
{
/// The ImageRuns behind `runs` (null for null).
wsximaging::ImageRuns* pageOf(void* runs);

/// Hundredths of an inch as pixels at `resolution`: truncated after adding
/// a half, as every length of the analysis is converted.
inline int pixelsOf(int hundredths, int resolution)
{
    return static_cast<int>(static_cast<double>(resolution) * hundredths / 100.0 + 0.5);
}

/// The positions of a 32-bit run list, as [begin, begin + count).
struct Positions32
{
    const std::uint32_t* begin;
    int count;
};
inline Positions32 positionsOf(const std::uint32_t* list)
{
    return {list + 2, static_cast<int>(list[0] / 4) - 2};
}

/// The positions of a 16-bit run list.
struct Positions16
{
    const std::uint16_t* begin;
    int count;
};
inline Positions16 positionsOf(const std::uint16_t* list)
{
    return {list + 1, static_cast<int>(list[0] / 2) - 1};
}

/// The largest side a page may have: the 16-bit lists hold positions up to
/// 0xFFFE, and the engine's images are at most this size.
constexpr int kMaxPageSide = 32767;
} // namespace vexaqa
