// Decodes the Australia Post 4-state customer barcodes (37, 52 or 67 bars):
// start and stop bars, the format control code and the delivery point
// identifier as digits of two bars each, customer information (digits of
// two bars or characters of three), filler, and a Reed-Solomon check part
// of four 6-bit symbols (three bars each) that corrects up to two of them.
#pragma once

#include "WsxImaging/BarcodeEngines/FourStateBars.h"

#include <optional>
#include <string>

namespace wsximaging
{
namespace barcode
{
/*!
 *  decodeAustraliaPost()
 *
 *      Input:  bars (in reading order)
 *      Return: the format control code, the 8-digit delivery point
 *              identifier and the customer information, one after the
 *              other; nothing when the bars are no Australia Post symbol
 *
 *  Notes:
 *      (1) A bar counts 0 full, 1 ascender, 2 descender, 3 tracker. The
 *          symbols of the Reed-Solomon code are the bars after the start
 *          bars taken three at a time (16, 4 and 1 for the three), the data
 *          first and the four check symbols last; up to two wrong symbols
 *          are put right before the fields are read.
 *      (2) The format control code must name a barcode of that length: 11,
 *          45, 87 or 92 (37 bars), 59 (52 bars), 62 (67 bars).
 *      (3) The customer information is digits when it reads as digits (two
 *          bars each, the trailing tracker bars being filler), otherwise
 *          characters of three bars (A-Z, a-z, 0-9, space and #). The bars
 *          alone cannot tell them apart; digits are the common use.
 */
std::optional<std::string> decodeAustraliaPost(const std::vector<BarState>& bars);
} // namespace barcode
} // namespace wsximaging
