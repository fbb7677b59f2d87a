#include "WsxImaging/BarcodeEngines/PostnetDecoder.h"

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr int kWeights[5] = {7, 4, 2, 1, 0};
constexpr std::size_t kDigitCounts[] = {5, 6, 9, 11};
} // namespace

std::optional<std::string> decodePostnet(const std::vector<bool>& fullBars)
{
    const std::size_t n = fullBars.size();
    if (n < 2 || (n - 2) % 5 != 0 || !fullBars.front() || !fullBars.back())
        return std::nullopt;
    const std::size_t digits = (n - 2) / 5;
    bool published = false;
    for (std::size_t count : kDigitCounts)
        published = published || digits == count + 1;
    if (!published)
        return std::nullopt;

    std::string text;
    int sum = 0;
    for (std::size_t d = 0; d < digits; ++d)
    {
        int value = 0, full = 0;
        for (std::size_t b = 0; b < 5; ++b)
            if (fullBars[1 + 5 * d + b])
                value += kWeights[b], ++full;
        if (full != 2)
            return std::nullopt;
        if (value == 11)
            value = 0;
        if (value > 9)
            return std::nullopt;
        sum += value;
        if (d + 1 < digits)
            text += char('0' + value);
    }
    if (sum % 10 != 0)
        return std::nullopt;
    return text;
}
} // namespace barcode
} // namespace wsximaging
