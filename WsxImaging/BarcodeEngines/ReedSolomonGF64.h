// Reed-Solomon error correction over GF(64), the field of the 6-bit symbols
// of the Australia Post 4-state code's check part: field polynomial
// x^6 + x + 1, generator roots a^1 ... a^n for n check symbols.
#pragma once

#include <cstdint>
#include <vector>

namespace wsximaging
{
namespace barcode
{
/*!
 *  correctReedSolomonGF64()
 *
 *      Input:  codeword (6-bit symbols, the highest power first: the data,
 *                        then the check symbols; corrected in place)
 *              checkSymbols (how many of them end the codeword, 1 or more)
 *      Return: the number of symbols corrected (0 for a clean codeword),
 *              or -1 when the errors are more than the code corrects
 *
 *  Notes:
 *      (1) Corrects up to checkSymbols / 2 wrong symbols (Berlekamp-Massey
 *          for the error locator, a search over every position for its
 *          roots, Forney's formula for the values). A locator whose roots
 *          do not all fall inside the codeword marks it uncorrectable, and
 *          the codeword is left as it came.
 *      (2) Throws std::invalid_argument for a symbol above 63, no check
 *          symbols, or a codeword longer than the field's 63 symbols.
 */
int correctReedSolomonGF64(std::vector<std::uint8_t>& codeword, int checkSymbols);

/// The check symbols of `data` (6-bit symbols, highest power first), as the
/// code above expects them after the data.
std::vector<std::uint8_t> reedSolomonGF64Checks(const std::vector<std::uint8_t>& data, int checkSymbols);
} // namespace barcode
} // namespace wsximaging
