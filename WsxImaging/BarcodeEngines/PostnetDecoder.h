// Decodes POSTNET, the US postal code of full and half bars: a full frame
// bar at either end, five bars a digit (two of them full, weighted 7, 4, 2,
// 1, 0), and a check digit that makes the sum of all digits a multiple of 10.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wsximaging
{
namespace barcode
{
/*!
 *  decodePostnet()
 *
 *      Input:  fullBars (one entry a bar in reading order: true for a full
 *                        bar, false for a half bar)
 *      Return: the digits without the check digit, or nothing when the bars
 *              are no POSTNET symbol
 *
 *  Notes:
 *      (1) The published lengths only: 5, 6, 9 or 11 digits and the check
 *          digit (32, 37, 52 or 62 bars).
 *      (2) A symbol turned half a turn shows its half bars hanging from the
 *          top; the caller reads it from its other end.
 */
std::optional<std::string> decodePostnet(const std::vector<bool>& fullBars);
} // namespace barcode
} // namespace wsximaging
