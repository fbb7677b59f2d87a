#include "WsxImaging/BarcodeEngines/RoyalMailDecoder.h"

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr const char* kTable[6] = {"012345", "6789AB", "CDEFGH", "IJKLMN", "OPQRST", "UVWXYZ"};

// The value 1-6 of four bars of which exactly two carry the part; 0 otherwise.
// The first bar weighs most: 0011 is 1, 0101 is 2, ..., 1100 is 6.
int twoOfFour(unsigned pattern)
{
    switch (pattern)
    {
    case 0b0011:
        return 1;
    case 0b0101:
        return 2;
    case 0b0110:
        return 3;
    case 0b1001:
        return 4;
    case 0b1010:
        return 5;
    case 0b1100:
        return 6;
    default:
        return 0;
    }
}
} // namespace

std::optional<std::string> decodeRoyalMail(const std::vector<BarState>& bars)
{
    const std::size_t n = bars.size();
    if (n < 10 || (n - 2) % 4 != 0 || bars.front() != BarState::Ascender || bars.back() != BarState::Full)
        return std::nullopt;
    const std::size_t characters = (n - 2) / 4;
    std::string text;
    int rowSum = 0, columnSum = 0;
    for (std::size_t c = 0; c < characters; ++c)
    {
        unsigned top = 0, bottom = 0;
        for (std::size_t b = 0; b < 4; ++b)
        {
            const BarState state = bars[1 + 4 * c + b];
            top = (top << 1) | (hasAscender(state) ? 1u : 0u);
            bottom = (bottom << 1) | (hasDescender(state) ? 1u : 0u);
        }
        const int row = twoOfFour(top), column = twoOfFour(bottom);
        if (!row || !column)
            return std::nullopt;
        if (c + 1 < characters)
        {
            text += kTable[row - 1][column - 1];
            rowSum += row, columnSum += column;
        }
        else if (row != (rowSum % 6 ? rowSum % 6 : 6) || column != (columnSum % 6 ? columnSum % 6 : 6))
        {
            return std::nullopt;
        }
    }
    return text;
}
} // namespace barcode
} // namespace wsximaging
