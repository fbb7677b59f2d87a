// Decodes the Royal Mail 4-state customer code (RM4SCC): an ascender to
// start, four bars a character (two with ascenders give its row, two with
// descenders its column in the 6 x 6 table of digits and capital letters),
// a check character from the sums of the rows and columns, a full bar to end.
#pragma once

#include "WsxImaging/BarcodeEngines/FourStateBars.h"

#include <optional>
#include <string>

namespace wsximaging
{
namespace barcode
{
/*!
 *  decodeRoyalMail()
 *
 *      Input:  bars (in reading order)
 *      Return: the characters without the check character, or nothing when
 *              the bars are no RM4SCC symbol with a right check character
 */
std::optional<std::string> decodeRoyalMail(const std::vector<BarState>& bars);
} // namespace barcode
} // namespace wsximaging
