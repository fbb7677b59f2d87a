// Reads standard (industrial) 2 of 5 on one scan line: every digit is five
// bars, two of them wide, separated by narrow spaces; a start of wide, wide,
// narrow bars and a stop of wide, narrow, wide bars. Its check digit is
// optional, so every digit is reported as printed.
#pragma once

#include "WsxImaging/BarcodeEngines/BarGroups.h"

namespace wsximaging
{
namespace barcode
{
/*!
 *  readTwoOfFive()
 *
 *      Input:  runs (one scan line, read from its start)
 *      Return: the symbols that read forwards on the line
 *
 *  Notes:
 *      (1) A symbol's bars are one evenly spaced group between light runs
 *          of at least three narrow bars; every space is narrower than the
 *          threshold between narrow and wide bars, and wide bars are at
 *          least 1.6 times the narrow ones (printed at 2:1 to 3:1).
 *      (2) A digit's bars weigh 1, 2, 4, 7 and 0; the two wide ones add up
 *          to the digit, 11 standing for 0.
 *      (3) The caller reads the reversed line for a symbol turned half a
 *          turn.
 */
std::vector<RowSymbol> readTwoOfFive(const BarRuns& runs);
/// readTwoOfFive() of a line whose groups of bars other readers share.
std::vector<RowSymbol> readTwoOfFive(const EvenlySpacedGroups& groups);

/// The digits of bars [first, last] when they form a whole 2 of 5 symbol
/// read forwards (quiet zones not checked); nothing otherwise.
std::optional<std::string> decodeTwoOfFiveGroup(const BarRuns& runs, std::size_t first, std::size_t last);
} // namespace barcode
} // namespace wsximaging
