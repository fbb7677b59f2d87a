// The height-modulated reader on frames of drawn POSTNET bars: a whole
// symbol reads, one that a frame's side cuts reads as nothing and says its
// train went on past the side (so the engine widens the frame), and one
// with a wrong check digit, or whose full bars run into the frame's top row
// (so its box would be short), reads as nothing without that report.
#include "WsxImaging/BarcodeEngines/HeightModulatedReader.h"
#include "WsxImaging/BarcodeEngines/SymbolWindows.h"
#include "tests/WsxImaging/BarcodeEngines/ZintDump.h"

#include <gtest/gtest.h>

using namespace wsximaging::barcode;

namespace
{
// Bars 3 pixels wide at a pitch of 6 ending on row 27, full ones from row
// `fullTop`, short ones from row 20; the first bar's left edge at column
// `first`.
GrayImage postnetFrame(const std::vector<bool>& full, int first, int width, int fullTop)
{
    GrayImage frame(width, 40);
    frame.fill({0, 0, width, 40}, 255);
    for (std::size_t k = 0; k < full.size(); ++k)
    {
        const int top = full[k] ? fullTop : 20;
        frame.fill({first + 6 * int(k), top, 3, 28 - top}, 0);
    }
    return frame;
}
} // namespace

TEST(HeightModulatedReader, ReportsATrainCutByTheFramesSide)
{
    const std::vector<bool> bars = zintdump::postnetBars("12345");
    ASSERT_EQ(bars.size(), 32u);
    std::vector<bool> wrongCheck = bars;
    // The check digit 5 (bars 26 to 30: 01010) made a 6 (01100).
    wrongCheck[28] = true, wrongCheck[29] = false;
    const int length = 6 * 31 + 3;
    const struct
    {
        const char* name;
        std::vector<bool> bars;
        int first, width, fullTop;
        const char* text;
        bool cut;
    } cases[] = {
        {"whole", bars, 40, length + 80, 8, "12345", false},
        {"cut at the left side", bars, -60, length + 20, 8, nullptr, true},
        {"cut at the right side", bars, 20, length - 40, 8, nullptr, true},
        {"wrong check digit", wrongCheck, 40, length + 80, 8, nullptr, false},
        {"cut at the top", bars, 40, length + 80, 0, nullptr, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool cut = !c.cut;
        const std::vector<FrameSymbol> symbols =
            readHeightModulated(postnetFrame(c.bars, c.first, c.width, c.fullTop), {BarcodeTypePostnet}, &cut);
        EXPECT_EQ(cut, c.cut);
        if (c.text)
        {
            ASSERT_EQ(symbols.size(), 1u);
            EXPECT_EQ(symbols[0].type, BarcodeTypePostnet);
            EXPECT_EQ(symbols[0].text, c.text);
        }
        else
            EXPECT_TRUE(symbols.empty());
    }
}
