// The codewords of a MaxiCode symbol and their error correction: a primary
// message of 10 data and 10 check codewords, and a secondary message whose
// codewords at even and at odd places form two Reed-Solomon codewords of
// their own (84 data and 40 check codewords in all, or 68 and 56 in mode 5),
// all over GF(64).
#pragma once

#include "WsxImaging/BarcodeEngines/MaxiCodeLayout.h"

#include <array>
#include <optional>
#include <vector>

namespace wsximaging
{
namespace barcode
{
namespace maxicode
{
/// The 144 codewords the data modules of `grid` carry, in the symbol's order.
std::array<int, kCodewords> codewordsOf(const ModuleGrid& grid);

/// The data codewords of a symbol after their correction.
struct Message
{
    int mode = 0;
    std::vector<int> primary;   ///< 10 codewords; the mode in the low four bits of the first
    std::vector<int> secondary; ///< 84 codewords, 68 in mode 5
    int corrected = 0;          ///< codewords the correction changed
};

/// The corrected message, or nothing when the primary message or either
/// half of the secondary message is beyond repair, or when the mode is not
/// one of 2 to 6.
std::optional<Message> correctMessage(const std::array<int, kCodewords>& codewords);

/// The 144 codewords of a message of `mode` (its first codeword's low four
/// bits are set to it) with `primaryData` (10 codewords, the first one's
/// high bits kept) and `secondaryData` (84, or 68 in mode 5), check
/// codewords included: the inverse of correctMessage, for tests.
std::array<int, kCodewords> encodeMessage(int mode, std::vector<int> primaryData,
                                          const std::vector<int>& secondaryData);
} // namespace maxicode
} // namespace barcode
} // namespace wsximaging
