#include "WsxImaging/BarcodeEngines/FourStateBars.h"

#include <stdexcept>

namespace wsximaging
{
namespace barcode
{
std::vector<BarState> turnedHalfway(const std::vector<BarState>& bars)
{
    std::vector<BarState> turned;
    turned.reserve(bars.size());
    for (auto it = bars.rbegin(); it != bars.rend(); ++it)
        turned.push_back(barState(hasDescender(*it), hasAscender(*it)));
    return turned;
}

std::vector<BarState> barsFromLetters(const std::string& letters)
{
    std::vector<BarState> bars;
    for (char letter : letters)
    {
        switch (letter)
        {
        case 'T':
            bars.push_back(BarState::Tracker);
            break;
        case 'A':
            bars.push_back(BarState::Ascender);
            break;
        case 'D':
            bars.push_back(BarState::Descender);
            break;
        case 'F':
            bars.push_back(BarState::Full);
            break;
        default:
            throw std::invalid_argument(std::string("Not a bar letter: ") + letter);
        }
    }
    return bars;
}
} // namespace barcode
} // namespace wsximaging
