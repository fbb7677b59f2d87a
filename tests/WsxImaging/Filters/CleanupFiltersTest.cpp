// The despeckle, line-removal and overscan-removal filters on pages drawn in
// code: what each hands back (a new bitonal page, the very input, a crop of
// the input) and the border widths they find.
#include "tests/WsxImaging/Filters/ScannedPages.h"
#include "tests/WsxImaging/Filters/TestImages.h"

#include "WsxImaging/Filters/AutoCropImageFilter.h"
#include "WsxImaging/Filters/DeskewImageFilter.h"
#include "WsxImaging/Filters/DespeckleImageFilter.h"
#include "WsxImaging/Filters/LineRemovalImageFilter.h"
#include "WsxImaging/Filters/OverscanRemovalImageFilter.h"
#include "WsxImaging/VexKelvara/KelvaraDespeckleImageFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace wsximaging;
using testimages::at;
using testimages::bitmapOf;

namespace
{
bool inside(int x, int y, int left, int top, int right, int bottom)
{
    return x >= left && x <= right && y >= top && y <= bottom;
}

/// A colour page with a few blocks of "text", a 2-pixel speck at (300, 50)
/// and, when asked, black borders of the given widths.
std::shared_ptr<WsxImage> colourPage(int w, int h, int left = 0, int top = 0, int right = 0, int bottom = 0)
{
    return testimages::image(testimages::rgbx(w, h, [=](int x, int y) -> testimages::Rgb {
        const bool border = x < left || y < top || x >= w - right || y >= h - bottom;
        const bool text = inside(x, y, 200, 200, 420, 215) || inside(x, y, 200, 300, 215, 380);
        const bool speck = inside(x, y, 300, 50, 301, 51);
        if (border || text || speck)
            return {10, 20, 30};
        return {240, 230, 200};
    }));
}

/// A scan of a 900 x 1200 sheet of text lines laid 1.5 degrees askew
/// (clockwise, nearest neighbour) on a 1000 x 1300 scanner's black
/// background, 1 bit a pixel; `textWidth` and `textHeight` receive the size
/// of the text on the straight sheet.
platform::BitmapRef skewedSheetOnBlack(int& textWidth, int& textHeight)
{
    constexpr int W = 1000, H = 1300, sheetW = 900, sheetH = 1200;
    std::vector<std::uint8_t> sheet(std::size_t(sheetW) * sheetH, 0);
    std::mt19937 random(7);
    int right = 0, bottom = 0;
    for (int top = 100; top + 20 < sheetH - 100; top += 36)
        for (int x = 100; x < sheetW - 130;)
        {
            const int glyph = 8 + int(random() % 12);
            for (int y = top; y < top + 20; ++y)
                for (int dx = 0; dx < glyph; ++dx)
                    if (dx < 3 || y < top + 3 || (dx >= glyph - 3 && y >= top + 10))
                        sheet[std::size_t(y) * sheetW + x + dx] = 1;
            right = std::max(right, x + glyph);
            bottom = top + 20;
            x += glyph + 4 + (random() % 6 == 0 ? 14 : 0);
        }
    textWidth = right - 100;
    textHeight = bottom - 100;
    const double r = 1.5 * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    return testimages::bits(W, H, [&](int x, int y) {
        const double dx = x - W / 2.0, dy = y - H / 2.0;
        const int sx = int(std::lround(dx * c + dy * s + sheetW / 2.0));
        const int sy = int(std::lround(-dx * s + dy * c + sheetH / 2.0));
        const bool onSheet = sx >= 0 && sx < sheetW && sy >= 0 && sy < sheetH;
        return onSheet && !sheet[std::size_t(sy) * sheetW + sx];
    });
}

long darkPixels(const platform::Bitmap& b)
{
    long n = 0;
    for (std::size_t y = 0; y < b.getHeight(); ++y)
        for (std::size_t x = 0; x < b.getWidth(); ++x)
            n += at(b, int(x), int(y)) < 128;
    return n;
}
} // namespace

TEST(CleanupFilters, DespeckleAndLineRemovalGiveANewBitonalPage)
{
    const auto page = colourPage(1000, 800);
    WsxImageFilter::Results results;
    DespeckleImageFilter despeckle("despeckle", {{"Anything", "is ignored"}});
    EXPECT_FALSE(despeckle.emptySettings());
    const auto clean = despeckle.run(page, results);
    ASSERT_NE(clean, page);
    const platform::Bitmap& bitmap = bitmapOf(clean);
    EXPECT_EQ(bitmap.getFormat(), platform::PixelFormat::Gray1); // the engine's rows, kept as they are
    EXPECT_EQ(at(bitmap, 300, 50), 255);  // the speck went
    EXPECT_EQ(at(bitmap, 205, 350), 0);   // the strokes stayed
    EXPECT_EQ(darkPixels(bitmap), 221L * 16 + 16L * 81); // both blocks, whole
    EXPECT_TRUE(results.empty());

    LineRemovalImageFilter lines("lineremoval", {});
    const auto unlined = lines.run(page, results);
    ASSERT_NE(unlined, page);
    EXPECT_EQ(bitmapOf(unlined).getFormat(), platform::PixelFormat::Gray1);
    EXPECT_EQ(clean->getImageInfo()->xdpi, 300);
    EXPECT_TRUE(results.empty());
}

TEST(CleanupFilters, DespeckleRecordOfTheFilter)
{
    const tag_NOISE limits = KelvaraDespeckleImageFilter(3, 3, 1, 100).noiseLimits();
    EXPECT_EQ(limits.maxWidth, 3);
    EXPECT_EQ(limits.maxHeight, 3);
    EXPECT_EQ(limits.maxPixels, 9);
    EXPECT_EQ(limits.repair, 1);
    // 16-bit limits are kept in range instead of wrapping.
    EXPECT_EQ(KelvaraDespeckleImageFilter(300, 300, 1, 100).noiseLimits().maxPixels, 32767);
}

TEST(CleanupFilters, OverscanCropsTheInputAtTheBorders)
{
    EXPECT_EQ(OverscanRemovalImageFilter::overscanRect2ImageRectString(10, 20, 30, 40, 1000, 800), "10,20,970,760");

    const auto plain = colourPage(1000, 800);
    WsxImageFilter::Results results;
    OverscanRemovalImageFilter overscan("overscanremoval", {});
    EXPECT_EQ(overscan.run(plain, results), plain);

    const auto framed = colourPage(1000, 800, 10, 20, 30, 40);
    const auto cut = overscan.run(framed, results);
    ASSERT_NE(cut, framed);
    EXPECT_EQ(cut->getImageInfo()->width, 960);
    EXPECT_EQ(cut->getImageInfo()->height, 740);
    const platform::Bitmap& bitmap = bitmapOf(cut);
    EXPECT_EQ(bitmap.getFormat(), platform::PixelFormat::RGBX32); // a colour page stays colour
    for (int x : {0, 959})
        EXPECT_GT(at(bitmap, x, 370), 128) << x;
    for (int y : {0, 739})
        EXPECT_GT(at(bitmap, 480, y), 128) << y;
    EXPECT_TRUE(results.empty());
}

TEST(CleanupFilters, StraightenedSheetLosesItsWholeBorderAndCropsToItsText)
{
    // The straightened sheet's edge is a pixel ragged; the cut at the
    // border's shallowest depth must not leave the deeper pixels of the
    // border along the edge, or the automatic crop keeps them as content
    // and the whole sheet with them.
    int textWidth = 0, textHeight = 0;
    const auto scan = testimages::image(skewedSheetOnBlack(textWidth, textHeight), 300, 300, true);
    WsxImageFilter::Results results;
    const auto straight = DeskewImageFilter("deskew").run(scan, results);
    ASSERT_NE(straight, scan);
    const auto cut = OverscanRemovalImageFilter("overscanremoval", {}).run(straight, results);
    ASSERT_NE(cut, straight);
    const platform::Bitmap& sheet = bitmapOf(cut);
    EXPECT_LT(sheet.getWidth(), 910u);
    EXPECT_LT(sheet.getHeight(), 1210u);
    // No black left along the cut edges: the sheet's margins are white.
    for (int y = 0; y < int(sheet.getHeight()); ++y)
        for (int x : {0, 1, 2, int(sheet.getWidth()) - 3, int(sheet.getWidth()) - 2, int(sheet.getWidth()) - 1})
            ASSERT_EQ(at(sheet, x, y), 255) << x << ", " << y;
    for (int x = 0; x < int(sheet.getWidth()); ++x)
        for (int y : {0, 1, 2, int(sheet.getHeight()) - 3, int(sheet.getHeight()) - 2, int(sheet.getHeight()) - 1})
            ASSERT_EQ(at(sheet, x, y), 255) << x << ", " << y;

    const auto text = AutoCropImageFilter("autocrop", {}).run(cut, results);
    const auto info = text->getImageInfo();
    EXPECT_NEAR(info->width, textWidth, 6);
    EXPECT_NEAR(info->height, textHeight, 6);
    EXPECT_EQ(results.at("Margins").find("\"LeftMargin\":0,"), std::string::npos) << results.at("Margins");
}

TEST(CleanupFilters, OverscanFindsTheDarkSurroundOfGreyAndColourPages)
{
    // A 1000 x 1300 sheet of text photographed on a dark table, or scanned
    // under an open lid: a dark surround on three or four sides. The bitonal
    // copy of the adaptive threshold shows such an even dark area white but
    // for its rim, so no border would be found.
    vexaqatest::InkPage sheet(1000, 1300, 150);
    vexaqatest::drawText(sheet, 120, 1200);
    scannedpages::Scan onTable;
    onTable.surroundLeft = 70, onTable.surroundTop = 45, onTable.surroundRight = 55, onTable.surroundBottom = 60;
    scannedpages::Scan underLid;
    underLid.surroundRight = 90, underLid.surroundBottom = 75, underLid.surroundLeft = 30, underLid.surround = 25;
    OverscanRemovalImageFilter overscan("overscanremoval", {});
    WsxImageFilter::Results results;
    for (const auto& page : {scannedpages::scannedGrey(sheet, onTable, 150), scannedpages::scannedColour(sheet, onTable, 150),
                             scannedpages::scannedGrey(sheet, underLid, 150)})
    {
        const auto cut = overscan.run(page, results);
        ASSERT_NE(cut, page);
        const auto info = cut->getImageInfo();
        EXPECT_NEAR(info->width, 1000, 6);
        EXPECT_NEAR(info->height, 1300, 6);
        EXPECT_EQ(*info->colorFormat, *page->getImageInfo()->colorFormat);
        // What is left along the edges is the sheet's paper.
        const platform::Bitmap& bitmap = bitmapOf(cut);
        for (int y : {0, info->height / 2, info->height - 1})
            for (int x : {0, info->width / 2, info->width - 1})
                if (x != info->width / 2 || y != info->height / 2)
                    EXPECT_GT(at(bitmap, x, y), 150) << x << ", " << y;
    }
    EXPECT_TRUE(results.empty());

    // Pages too small for a surround, or all dark: none is cut away whole.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 32767}, {32767, 1}, {64, 64}, {300, 200}})
    {
        const auto dark = testimages::image(testimages::gray(w, h, [](int x, int y) { return (x + y) % 7 ? 30 : 60; }));
        const auto info = overscan.run(dark, results)->getImageInfo();
        EXPECT_GT(info->width, 0) << w << "x" << h;
        EXPECT_GT(info->height, 0) << w << "x" << h;
    }

    // A band printed along one edge of a page is part of the page.
    vexaqatest::InkPage banner = sheet;
    banner.fill(0, 0, 1000, 90);
    const auto printed = scannedpages::scannedGrey(banner, scannedpages::Scan{}, 150);
    EXPECT_EQ(overscan.run(printed, results), printed);
}
