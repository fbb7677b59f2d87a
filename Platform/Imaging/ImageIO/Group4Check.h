// Checking CCITT Group 4 (T.6) data without decoding it into pixels.
//
// Group 4 codes each row against the row above, so whether data is sound
// (every code known, every row exactly its width, no data missing) shows
// only by following the codes through every row. This check follows them
// through the positions where the colour changes, as a decoder does, and
// writes no pixel: what a copy of the coded data needs to know, at a part of
// the cost of decoding (a Group 4 page kept as it was coded, TIFF strips).
//
// It is stricter than libtiff, never more lenient: data it accepts libtiff
// decodes without an error or a warning, to the same pixels. What it refuses
// is left to libtiff, which decodes it (cleanly or not) and says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform
{
/// Where the colour changes in each checked row, white first: row r's
/// positions are positions[rowEnds[r - 1] .. rowEnds[r]) (from 0 for row 0),
/// ascending; a row whose first position is 0 starts black, and a position
/// equal to the width ends the row.
struct Group4Changes
{
    std::vector<std::uint32_t> positions;
    std::vector<std::size_t> rowEnds;
};

/// True when the `length` bytes at `data` hold `rows` rows of `width` pixels
/// (both 1 to 2^31) in CCITT Group 4 coding, bits from the most significant
/// (TIFF fill order 1), that libtiff decodes without a word: every code a
/// known one, no uncompressed mode, no end of block and no end of the data
/// before the last row is complete, and each row exactly `width` pixels.
/// Bits after the last row are not read (libtiff does not read them either).
///
/// Notes:
///  1. Stricter than libtiff where it is lenient: a run of no pixels inside
///     a row (a changing element on the one before it), a pass to the end of
///     the row, and a code completed by bits after the end of the data
///     (libtiff reads zeros there) are refused.
///  2. With `changes`, every row's changing elements are added to it (for
///     tests, which compare them with libtiff's pixels).
bool checkGroup4(const std::uint8_t* data, std::size_t length, std::size_t width, std::size_t rows,
                 Group4Changes* changes = nullptr);
} // namespace platform
