// Decodes the USPS Intelligent Mail barcode: 65 four-state bars carry ten
// 13-bit characters (each bar's ascender and descender is one bit of some
// character, by the standard's bar table); a character is a codeword's
// entry in the table of 13-bit values with five bits set (codewords 0-1286)
// or two bits set (1287-1364), inverted where the 11-bit frame check
// sequence has a one; the codewords are the digits of the binary data in
// the bases 659 (with the check's top bit), 1365 and 636 (doubled); the
// data holds the 20-digit tracking code and the routing code of 0, 5, 9 or
// 11 digits.
#pragma once

#include "WsxImaging/BarcodeEngines/FourStateBars.h"

#include <optional>
#include <string>

namespace wsximaging
{
namespace barcode
{
/*!
 *  decodeIntelligentMail()
 *
 *      Input:  bars (65 of them, in reading order)
 *      Return: the 20 digits of the tracking code followed by the 0, 5, 9
 *              or 11 digits of the routing code; nothing when the bars are
 *              no Intelligent Mail symbol whose frame check sequence holds
 *
 *  Notes:
 *      (1) The frame check sequence is the CRC with the generator 0xF35
 *          over the 102 bits of data (as 13 bytes, the first two bits
 *          skipped), starting from 0x7FF.
 */
std::optional<std::string> decodeIntelligentMail(const std::vector<BarState>& bars);
} // namespace barcode
} // namespace wsximaging
