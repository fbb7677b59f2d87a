// The areas of a large page the ZXing engine reads: print, not paper,
// grain or specks; matrix readers only where print changes both ways; a
// symbol on its own paper whole, however long; a large area of print in
// tiles that overlap.
#include "tests/WsxImaging/Filters/BarcodePage.h"
#include "WsxImaging/BarcodeEngines/ContentAreas.h"

#include <gtest/gtest.h>

using namespace wsximaging::barcode;
using namespace testimages;

namespace
{
bool inside(const PlacedSymbol& s, const SymbolWindow& w)
{
    return s.x >= w.x && s.y >= w.y && s.x + s.width <= w.x + w.width && s.y + s.height <= w.y + w.height;
}

bool anyHolds(const std::vector<SymbolWindow>& windows, const PlacedSymbol& s)
{
    return std::any_of(windows.begin(), windows.end(), [&](const SymbolWindow& w) { return inside(s, w); });
}

ContentAreas areasOf(const BarcodePage& page)
{
    return findContentAreas(platform::viewOf(*page.bitmap()));
}
} // namespace

TEST(ContentAreas, PrintIsReadAndPaperGrainAndSpecksAreNot)
{
    using F = ZXing::BarcodeFormat;
    BarcodePage page(1600, 1200);
    page.grain(0, 0, 1600, 592, 200, 40); // ending between blocks: its edge is not print
    page.place(F::QRCode, "ON GRAIN", 40, 300, 200, 3);
    page.place(F::Code128, "ON-PAPER-128", 15, 300, 700, 3, 400);
    // Upright rules 2 pixels wide every 6, and specks of 6 x 6 pixels.
    for (int y = 700; y < 1100; ++y)
        for (int x = 1100; x < 1500; x += 6)
            page.fill(x, y, 2, 1, 0);
    for (int y = 656; y < 1200; y += 96)
        page.fill(904, y, 6, 6, 0);
    const ContentAreas areas = areasOf(page);

    const PlacedSymbol& qr = page.symbols()[0];
    const PlacedSymbol& code128 = page.symbols()[1];
    EXPECT_TRUE(anyHolds(areas.matrix, qr));
    EXPECT_TRUE(anyHolds(areas.linear, qr));
    EXPECT_TRUE(anyHolds(areas.linear, code128));
    const PlacedSymbol rules{F::None, "", 0, 1100, 700, 398, 400};
    EXPECT_TRUE(anyHolds(areas.linear, rules));
    // Bars change one way only: nothing for the matrix readers along them
    // (their ends are corners, and may be).
    auto meets = [](const SymbolWindow& w, int x0, int y0, int x1, int y1) {
        return w.x < x1 && x0 < w.x + w.width && w.y < y1 && y0 < w.y + w.height;
    };
    for (const SymbolWindow& w : areas.matrix)
    {
        EXPECT_FALSE(meets(w, 1100, 800, 1500, 1000)) << w.x << "," << w.y;
        EXPECT_FALSE(meets(w, code128.x, code128.y + 100, code128.x + code128.width, code128.y + code128.height - 100));
    }
    // The grain beside the QR Code and the specks are left alone: every
    // window is near one of the three.
    for (const auto* set : {&areas.linear, &areas.matrix})
        for (const SymbolWindow& w : *set)
        {
            const bool nearSomething =
                meets(w, qr.x, qr.y, qr.x + qr.width, qr.y + qr.height) ||
                meets(w, code128.x, code128.y, code128.x + code128.width, code128.y + code128.height) ||
                meets(w, 1100, 700, 1500, 1100);
            EXPECT_TRUE(nearSomething) << w.x << "," << w.y << " " << w.width << "x" << w.height;
            EXPECT_LE(w.width * w.height, 700 * 700) << w.x << "," << w.y;
        }
}

TEST(ContentAreas, LongSymbolsWholeAndLargePrintInOverlappingTiles)
{
    using F = ZXing::BarcodeFormat;
    // A Code 39 of 10-pixel modules, 2070 pixels long, on its own paper; a
    // band of print larger than one window (6400 x 2800 pixels) below it.
    BarcodePage page(7000, 3800);
    page.place(F::Code39, "CODE39-LONG-01", 3, 300, 100, 10, 300);
    page.text(300, 800, 6400, 56);
    const ContentAreas areas = areasOf(page);
    EXPECT_TRUE(anyHolds(areas.linear, page.symbols()[0]));

    for (const auto* set : {&areas.linear, &areas.matrix})
    {
        std::vector<SymbolWindow> tiles;
        for (const SymbolWindow& w : *set)
            if (w.y + w.height > 800)
                tiles.push_back(w);
        ASSERT_GE(tiles.size(), 2u);
        for (const SymbolWindow& w : tiles)
        {
            EXPECT_LE(w.width, kAreaTileSide);
            EXPECT_LE(w.height, kAreaTileSide);
        }
        // Every stretch of kAreaTileOverlap pixels of the band lies whole in
        // one tile, and no pixel in more than four.
        for (int y = 850; y + 300 < 3550; y += 150)
            for (int x = 300; x + kAreaTileOverlap <= 6700; x += 200)
            {
                const PlacedSymbol stretch{F::None, "", 0, x, y, kAreaTileOverlap, 300};
                EXPECT_TRUE(anyHolds(tiles, stretch)) << x << "," << y;
                const auto covering = std::count_if(tiles.begin(), tiles.end(), [&](const SymbolWindow& w) {
                    return x >= w.x && x < w.x + w.width && y >= w.y && y < w.y + w.height;
                });
                EXPECT_LE(covering, 4) << x << "," << y;
            }
    }
}
