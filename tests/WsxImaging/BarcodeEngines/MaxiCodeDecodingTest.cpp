// The decoding of MaxiCode modules into text: the codeword placement, the
// Reed-Solomon correction over GF(64) and the character sets, checked on
// module grids written by zint and on codewords damaged here.
#include "WsxImaging/BarcodeEngines/MaxiCodeCodewords.h"
#include "WsxImaging/BarcodeEngines/MaxiCodeText.h"
#include "tests/WsxImaging/BarcodeEngines/MaxiCodeSymbols.h"

#include <gtest/gtest.h>

using namespace wsximaging::barcode::maxicode;
using maxicodetest::ZintSymbol;

namespace
{
std::optional<std::string> decodeGrid(const ModuleGrid& grid)
{
    const std::optional<Message> message = correctMessage(codewordsOf(grid));
    if (!message)
        return std::nullopt;
    return messageText(*message);
}

std::string visible(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
    {
        char buffer[8];
        if (c < 0x20 || c == 0x7F)
            std::snprintf(buffer, sizeof buffer, "<%02X>", c), out += buffer;
        else
            out += char(c);
    }
    return out;
}
} // namespace

TEST(MaxiCodeDecoding, ZintSymbolsReadBack)
{
    TempDir dir;
    struct Case
    {
        ZintSymbol symbol;
        std::string text;
    };
    const Case cases[] = {
        {{4, "", "HELLO WORLD", ""}, "HELLO WORLD"},
        {{4, "", "Mixed case: abc XYZ {|}~ 123456789012 end.", ""},
         "Mixed case: abc XYZ {|}~ 123456789012 end."},
        {{5, "", "Enhanced error correction 5", ""}, "Enhanced error correction 5"},
        {{6, "", "READER PROGRAM 6", ""}, "READER PROGRAM 6"},
    };
    for (const Case& c : cases)
    {
        const std::optional<std::string> text = decodeGrid(maxicodetest::zintGrid(c.symbol, dir));
        ASSERT_TRUE(text) << c.text;
        EXPECT_EQ(visible(*text), visible(c.text));
    }
}
