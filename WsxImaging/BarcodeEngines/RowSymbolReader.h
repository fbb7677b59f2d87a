// Reads the row-read symbologies (standard 2 of 5, MSI, Pharmacode, Patch
// Code) in a frame of upright bars: rows across the frame, 2 to 5 pixels
// apart (24 where that spacing allows), are read forwards and, for the
// symbologies with a direction, backwards; a symbol counts when at least
// two rows read it alike, and its box follows its bars up and down the
// frame.
#pragma once

#include "WsxImaging/BarcodeEngines/BarFrame.h"
#include "WsxImaging/BarcodeEngines/BarRuns.h"

#include <vector>

namespace wsximaging
{
namespace barcode
{
/*!
 *  readRowSymbols()
 *
 *      Input:  frame (upright bars, rows read left to right)
 *              wanted (the types to look for; types this reader does not
 *                      read are ignored; 33 reads as 7)
 *              dotsPerInch (the page's resolution across the bars; 0 when
 *                           unknown)
 *      Output: cramped (when given: set when a Pharmacode's bars come
 *                       closer than two units to the frame's top or bottom,
 *                       where it was left unread; the engine reads a
 *                       frame grown along the bars)
 *      Return: the symbols found, in frame positions
 *
 *  Notes:
 *      (1) A row's profile is the mean of nine neighbouring frame rows,
 *          which lie along the bars, so noise drops without blurring across
 *          the bars (the narrow spaces of a bitonal scan's small modules,
 *          closed on some rows, show through).
 *      (2) Reads of one type over overlapping spans that disagree on the
 *          text are settled by the number of rows; a tie drops them all.
 *      (3) Every symbol must stand as printed: the rows that read it lie
 *          between its bars' ends, its bars end alike (within a tenth of
 *          their length), no rule joins them at their ends, and its quiet
 *          zones stay clear along the bars (marks far thinner than its
 *          bars aside). Hatching, rules, staffs and strokes of text fail
 *          one of these.
 *      (4) Pharmacode and Patch Code carry no check: the rows that read
 *          them must also span at least 0.6 of their bars. A Pharmacode
 *          needs three rows, bars that do not run on in line within two
 *          units past their ends (typed equals signs), bars at least ten
 *          units long (the narrow bar, or half the space) and of a
 *          printable size (pharmacodeSizeFits: the unit between 0.35 and
 *          0.9 mm and at least 1.5 pixels, bars at least 4 mm long), a
 *          Patch Code bars at least 0.6 times as long as the patch is wide
 *          (0.75 inch bars on a 0.8 inch patch at the least) and narrow
 *          bars of a patch's size (patchSizeFits).
 */
std::vector<FrameSymbol> readRowSymbols(const GrayImage& frame, const std::vector<BarcodeType>& wanted,
                                        double dotsPerInch = 0, bool* cramped = nullptr);

/// The symbols of `wanted` row-read types one scan line shows either way:
/// the engine's quick look before it samples a whole frame.
std::vector<LineFinding> rowSymbolsOnLine(const BarRuns& runs, const std::vector<BarcodeType>& wanted,
                                          double dotsPerInch = 0);
} // namespace barcode
} // namespace wsximaging
