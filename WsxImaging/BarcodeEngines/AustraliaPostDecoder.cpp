#include "WsxImaging/BarcodeEngines/AustraliaPostDecoder.h"

#include "WsxImaging/BarcodeEngines/ReedSolomon.h"

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr int kCheckSymbols = 4;
constexpr std::size_t kCheckBars = 3 * kCheckSymbols;

// Bar values: 0 full, 1 ascender, 2 descender, 3 tracker.
int barValue(BarState state)
{
    switch (state)
    {
    case BarState::Full:
        return 0;
    case BarState::Ascender:
        return 1;
    case BarState::Descender:
        return 2;
    default:
        return 3;
    }
}

// A digit of two bars: 00 is 0, 01 is 1, ... 22 is 8, 30 is 9.
int digitOf(int first, int second)
{
    if (first == 3)
        return second == 0 ? 9 : -1;
    return second == 3 ? -1 : first * 3 + second;
}

// The character of three bars, indexed by 16 a + 4 b + c.
constexpr const char kCharacters[65] = "ABC DEF#GHIabcdeJKLfMNOgPQRhijklSTUmVWXnYZ0opqrs123t456u789vwxyz";

bool digits(const std::vector<int>& values, std::size_t first, std::size_t count, std::string& text)
{
    for (std::size_t i = first; i < first + 2 * count; i += 2)
    {
        const int digit = digitOf(values[i], values[i + 1]);
        if (digit < 0)
            return false;
        text += char('0' + digit);
    }
    return true;
}

// The customer information field `values[first, first + count)`; nothing
// when it reads neither as digits nor as characters followed by filler.
std::optional<std::string> customerInformation(const std::vector<int>& values, std::size_t first, std::size_t count)
{
    std::size_t used = count;
    while (used > 0 && values[first + used - 1] == 3)
        --used;
    std::string text;
    if (used % 2 == 0 && digits(values, first, used / 2, text))
        return text;
    text.clear();
    used = count - count % 3;
    for (std::size_t i = count - count % 3; i < count; ++i)
        if (values[first + i] != 3)
            return std::nullopt;
    // Whole filler triples at the end are no characters.
    while (used >= 3 && values[first + used - 1] == 3 && values[first + used - 2] == 3 && values[first + used - 3] == 3)
        used -= 3;
    for (std::size_t i = first; i < first + used; i += 3)
        text += kCharacters[values[i] * 16 + values[i + 1] * 4 + values[i + 2]];
    return text;
}
} // namespace

std::optional<std::string> decodeAustraliaPost(const std::vector<BarState>& bars)
{
    const std::size_t n = bars.size();
    if (n != 37 && n != 52 && n != 67)
        return std::nullopt;
    std::vector<int> values;
    for (BarState state : bars)
        values.push_back(barValue(state));
    if (values[0] != 1 || values[1] != 3 || values[n - 2] != 1 || values[n - 1] != 3)
        return std::nullopt;

    // The bars between the start and the stop bars, three to a symbol.
    const std::size_t inner = n - 4;
    std::vector<int> codeword;
    for (std::size_t i = 2; i < 2 + inner; i += 3)
        codeword.push_back(values[i] * 16 + values[i + 1] * 4 + values[i + 2]);
    // GF(64) from x^6 + x + 1, generator roots a^1 .. a^4.
    static const GaloisField field(0x43);
    if (ReedSolomon(field, 1).correct(codeword, kCheckSymbols) < 0)
        return std::nullopt;
    for (std::size_t s = 0; s < codeword.size(); ++s)
    {
        values[2 + 3 * s] = codeword[s] >> 4;
        values[3 + 3 * s] = (codeword[s] >> 2) & 3;
        values[4 + 3 * s] = codeword[s] & 3;
    }

    std::string text;
    if (!digits(values, 2, 2, text))
        return std::nullopt;
    const int format = std::stoi(text);
    const bool known =
        n == 37 ? (format == 11 || format == 45 || format == 87 || format == 92) : format == (n == 52 ? 59 : 62);
    if (!known || !digits(values, 6, 8, text))
        return std::nullopt;
    const std::size_t fieldStart = 22, fieldEnd = n - 2 - kCheckBars;
    if (n == 37)
        return values[fieldStart] == 3 ? std::optional<std::string>(text) : std::nullopt;
    const std::optional<std::string> customer = customerInformation(values, fieldStart, fieldEnd - fieldStart);
    return customer ? std::optional<std::string>(text + *customer) : std::nullopt;
}
} // namespace barcode
} // namespace wsximaging
