// Reads MSI (modified Plessey) on one scan line: a digit is four bits,
// the highest first, each a bar and the space after it, a one wide bar and
// narrow space, a zero narrow bar and wide space (wide twice narrow); a
// start of one bit one, a stop of a narrow bar, a wide space and a narrow
// bar. The last digit is the mod 10 check digit.
#pragma once

#include "WsxImaging/BarcodeEngines/BarGroups.h"

namespace wsximaging
{
namespace barcode
{
/// The light run MSI needs on either side, in modules.
constexpr float kMsiQuietModules = 4;

/*!
 *  readMsi()
 *
 *      Input:  runs (one scan line, read from its start)
 *      Return: the symbols that read forwards on the line, their digits
 *              with the check digit
 *
 *  Notes:
 *      (1) A bit's bar and space add up to three modules. The bits are told
 *          apart by the bar's share of the pair, split at the middle of the
 *          two shares found on the line (print gain moves both alike).
 *          Gain and blur close narrow spaces of small modules (two pixels
 *          at 200 dpi; up to 3.5 pixels): a dark run and the light run after it that add up
 *          to 3n modules hold n bits, ones but the last, whose share is
 *          that of its own bar (at most five, within half a module of the
 *          3n; a joined run ends at a space of at most 2.5 modules). When
 *          every one joined the bar after it, the shares found are the
 *          stop's zeros.
 *      (2) The check digit: starting with the last data digit, every other
 *          digit is doubled and the digits of the products added to the
 *          others; the check digit brings the sum to a multiple of 10. A
 *          symbol with a second mod 10 check digit passes the same way.
 *      (3) Light runs of at least four modules on either side.
 *      (4) The caller reads the reversed line for a symbol turned half a
 *          turn.
 */
std::vector<RowSymbol> readMsi(const BarRuns& runs);

/// True when the last of `digits` is their mod 10 check digit.
bool msiCheckDigitHolds(const std::string& digits);
} // namespace barcode
} // namespace wsximaging
