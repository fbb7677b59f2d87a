// The despeckle, line-removal and overscan-removal filters on pages drawn in
// code: what each hands back (a new bitonal page, the very input, a crop of
// the input), the border widths they find, and that a page which arrives
// bitonal keeps its pixels (text set in a real bitmap font, a halftone
// photograph, a black block with white holes).
#include "tests/WsxImaging/Filters/ScannedPages.h"
#include "tests/WsxImaging/Filters/TestImages.h"

#include "Imvora/RawImage.h"

#include "WsxImaging/Filters/AutoCropImageFilter.h"
#include "WsxImaging/Filters/DeskewImageFilter.h"
#include "WsxImaging/Filters/DespeckleImageFilter.h"
#include "WsxImaging/Filters/LineRemovalImageFilter.h"
#include "WsxImaging/Filters/OverscanRemovalImageFilter.h"
#include "WsxImaging/VexKelvara/KelvaraDespeckleImageFilter.h"
#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"
#include "WsxImaging/VexKelvara/KelvaraLineRemovalImageFilter.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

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

/// A scanned page at 150 dpi (1000 x 1300), 1 bit a pixel: lines of prose
/// set in Leptonica's bitmap font at a size whose e, a and o have counters
/// of a pixel or two, a halftone photograph (a portrait-like shading, dots
/// of a 4 x 4 ordered dither, so its dark tones are black with single white
/// pixels), a rule across the page and a few specks. The photograph's box
/// is returned in `photo` (left, top, right, bottom, exclusive).
platform::BitmapRef textAndHalftonePage(int photo[4])
{
    constexpr int W = 1000, H = 1300;
    PIX* pix = pixCreate(W, H, 1);
    L_BMF* font = bmfCreate(nullptr, 6);
    const std::string prose = "Every page keeps the ink it came with: one reads the eyes of an a, an e and an o, "
                              "and the dots of a photograph, only where they were. ";
    std::size_t at = 0;
    for (int y = 80; y < 560; y += 22)
    {
        std::string line;
        while (line.size() < 95)
        {
            line += prose[at];
            at = (at + 1) % prose.size();
        }
        pixSetTextline(pix, font, line.c_str(), 1, 60, y, nullptr, nullptr);
    }
    bmfDestroy(&font);
    photo[0] = 150, photo[1] = 650, photo[2] = 850, photo[3] = 1150;
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = photo[1]; y < photo[3]; ++y)
        for (int x = photo[0]; x < photo[2]; ++x)
        {
            const double dx = (x - 500) / 220.0, dy = (y - 880) / 260.0;
            const double tone = std::clamp(0.85 - 0.6 * std::exp(-(dx * dx + dy * dy)) + 0.1 * std::sin(x / 23.0), 0.0,
                                           1.0); // 0 black, 1 white
            if (tone * 16 <= bayer[y % 4][x % 4] + 0.5)
                pixSetPixel(pix, x, y, 1);
        }
    pixRasterop(pix, 40, 600, 920, 2, PIX_SET, nullptr, 0, 0); // a rule
    for (const auto& speck : {std::pair<int, int>{900, 100}, {930, 300}, {70, 1200}})
        pixSetPixel(pix, speck.first, speck.second, 1);
    auto bitmap = testimages::bits(W, H, [pix](int x, int y) {
        l_uint32 value = 0;
        pixGetPixel(pix, x, y, &value);
        return value == 0;
    });
    pixDestroy(&pix);
    return bitmap;
}

/// Pixels a hole filling would turn black in `box` of a bitonal page: the
/// binarisation's own filling (threshold 10) on a grey copy.
long holesFilledIn(const platform::Bitmap& b, int left, int top, int right, int bottom)
{
    const int w = int(b.getWidth()), h = int(b.getHeight());
    std::vector<std::uint8_t> grey(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            grey[std::size_t(y) * w + x] = std::uint8_t(at(b, x, y));
    imvora::RawImage raw(w, h, 1, grey.data());
    raw.adaptiveFillWhite(10);
    long filled = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            filled += raw.data()[std::size_t(y) * w + x] != grey[std::size_t(y) * w + x];
    return filled;
}

/// Black pixels of `out` that are white at (x + dx, y + dy) of `in`.
long blackenedPixels(const platform::Bitmap& in, const platform::Bitmap& out, int dx = 0, int dy = 0)
{
    long blackened = 0;
    for (int y = 0; y < int(out.getHeight()); ++y)
        for (int x = 0; x < int(out.getWidth()); ++x)
            blackened += at(out, x, y) == 0 && at(in, x + dx, y + dy) != 0;
    return blackened;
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
    EXPECT_EQ(at(bitmap, 300, 50), 255);                         // the speck went
    EXPECT_EQ(at(bitmap, 205, 350), 0);                          // the strokes stayed
    EXPECT_EQ(darkPixels(bitmap), 221L * 16 + 16L * 81);         // both blocks, whole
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
    {
        EXPECT_GT(at(bitmap, x, 370), 128) << x;
    }
    for (int y : {0, 739})
    {
        EXPECT_GT(at(bitmap, 480, y), 128) << y;
    }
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
        {
            ASSERT_EQ(at(sheet, x, y), 255) << x << ", " << y;
        }
    for (int x = 0; x < int(sheet.getWidth()); ++x)
        for (int y : {0, 1, 2, int(sheet.getHeight()) - 3, int(sheet.getHeight()) - 2, int(sheet.getHeight()) - 1})
        {
            ASSERT_EQ(at(sheet, x, y), 255) << x << ", " << y;
        }

    const auto text = AutoCropImageFilter("autocrop", {}).run(cut, results);
    const auto info = text->getImageInfo();
    EXPECT_NEAR(info->width, textWidth, 6);
    EXPECT_NEAR(info->height, textHeight, 6);
    EXPECT_EQ(results.at("Margins").find("\"LeftMargin\":0,"), std::string::npos) << results.at("Margins");
}

TEST(CleanupFilters, APageThatArrivesBitonalKeepsItsPixels)
{
    // The binarisation's hole filling belongs to pages we binarise. Run on a
    // page that arrives bitonal it would close the counters of small letters
    // and the white dots of a halftone photograph: the page is drawn so
    // that it would.
    int photo[4];
    const platform::BitmapRef input = textAndHalftonePage(photo);
    const auto page = testimages::image(input, 150, 150, true);
    ASSERT_GT(holesFilledIn(*input, 60, 60, 940, 580), 50); // counters of the text
    ASSERT_GT(holesFilledIn(*input, photo[0], photo[1], photo[2], photo[3]), 1000);

    WsxImageFilter::Results results;
    const auto despeckled = DespeckleImageFilter("despeckle", {}).run(page, results);
    const platform::Bitmap& clean = bitmapOf(despeckled);
    ASSERT_EQ(clean.getWidth(), input->getWidth());
    ASSERT_EQ(clean.getHeight(), input->getHeight());
    EXPECT_EQ(blackenedPixels(*input, clean), 0); // it takes specks away and adds nothing
    EXPECT_EQ(at(clean, 900, 100), 255);

    // The line removal repairs strokes it cuts, so it may add ink: its page
    // is the engine's line removal of the very pixels of the input, handed
    // to the engine here the plain way (its rows written into a white image).
    const auto unlined = LineRemovalImageFilter("lineremoval", {}).run(page, results);
    const std::size_t packedRow = (input->getWidth() + 7) / 8;
    auto engine = KelvaraImage::CreateEmptyImage(int(input->getWidth()), int(input->getHeight()), 150, 150);
    for (std::size_t y = 0; y < input->getHeight(); ++y)
        engine->SetImageData(long(y) * engine->GetBytesPerRow(), input->getRow(y), long(packedRow));
    KelvaraLineRemovalImageFilter lines;
    lines.m_Horizontal = lines.m_Vertical = KelvaraLineDirection{1, 1, 75, 2, 33}; // half an inch, 0.01 inch
    kelvara::Results none;
    lines.run(engine, none);
    const auto expected = KelvaraImageConverter::ConvertToWsxImage(engine);
    long unlike = 0;
    for (int y = 0; y < int(input->getHeight()); ++y)
        for (int x = 0; x < int(input->getWidth()); ++x)
            unlike += at(bitmapOf(unlined), x, y) != at(bitmapOf(expected), x, y);
    EXPECT_EQ(unlike, 0);
    EXPECT_EQ(at(bitmapOf(unlined), 500, 600), 255); // the rule went
    EXPECT_EQ(at(bitmapOf(unlined), 500, 601), 255);

    // The automatic crop cuts the page as it is.
    const auto cropped = AutoCropImageFilter("autocrop", {}).run(page, results);
    ASSERT_NE(cropped, page);
    const platform::Bitmap& out = bitmapOf(cropped);
    const int left = std::stoi(results.at("Margins").substr(results.at("Margins").find("\"LeftMargin\":") + 13));
    const int top = std::stoi(results.at("Margins").substr(results.at("Margins").find("\"TopMargin\":") + 12));
    long differing = 0;
    for (int y = 0; y < int(out.getHeight()); ++y)
        for (int x = 0; x < int(out.getWidth()); ++x)
            differing += at(out, x, y) != at(*input, x + left, y + top);
    EXPECT_EQ(differing, 0) << results.at("Margins");
}

TEST(CleanupFilters, OverscanKeepsTheBitonalPagesPixels)
{
    // A page on a black surround whose inner edge is ragged by a pixel, with
    // a black block holding white holes of one and of two by two pixels.
    constexpr int W = 1000, H = 800;
    const auto inBlock = [](int x, int y) { return inside(x, y, 300, 300, 420, 360); };
    const auto hole = [](int x, int y) { return (x == 360 && y == 330) || inside(x, y, 380, 340, 381, 341); };
    const platform::BitmapRef input = testimages::bits(W, H, [&](int x, int y) {
        const bool border = x < 30 + (y % 2) || y < 25 + (x % 2) || x >= W - 20 - (y % 3 == 0) || y >= H - 15;
        const bool text = inside(x, y, 100, 100, 700, 110) || inside(x, y, 100, 150, 110, 250);
        return !(border || text || (inBlock(x, y) && !hole(x, y)));
    });
    const auto page = testimages::image(input, 300, 300, true);
    WsxImageFilter::Results results;
    const auto cut = OverscanRemovalImageFilter("overscanremoval", {}).run(page, results);
    ASSERT_NE(cut, page);
    const platform::Bitmap& out = bitmapOf(cut);
    ASSERT_LT(out.getWidth(), std::size_t(W) - 45);
    ASSERT_LT(out.getHeight(), std::size_t(H) - 35);
    // The cut's origin on the page: where the text's corner landed.
    int dx = -1, dy = -1;
    for (int y = 0; y < int(out.getHeight()) && dx < 0; ++y)
        for (int x = 0; x < int(out.getWidth()) && dx < 0; ++x)
            if (at(out, x, y) == 0)
                dx = 100 - x, dy = 100 - y;
    ASSERT_GE(dx, 30);
    ASSERT_GE(dy, 25);
    EXPECT_EQ(blackenedPixels(*input, out, dx, dy), 0);
    for (int y = 290; y < 370; ++y)
        for (int x = 290; x < 430; ++x)
        {
            ASSERT_EQ(at(out, x - dx, y - dy), at(*input, x, y)) << x << ", " << y; // the block, holes and all
        }
    // No line of the border along the edges.
    for (int y = 0; y < int(out.getHeight()); ++y)
        for (int x : {0, int(out.getWidth()) - 1})
        {
            ASSERT_EQ(at(out, x, y), 255) << x << ", " << y;
        }
    for (int x = 0; x < int(out.getWidth()); ++x)
        for (int y : {0, int(out.getHeight()) - 1})
        {
            ASSERT_EQ(at(out, x, y), 255) << x << ", " << y;
        }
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
    for (const auto& page :
         {scannedpages::scannedGrey(sheet, onTable, 150), scannedpages::scannedColour(sheet, onTable, 150),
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
                {
                    EXPECT_GT(at(bitmap, x, y), 150) << x << ", " << y;
                }
    }
    EXPECT_TRUE(results.empty());

    // A sheet whose margin darkens towards its edge (a shadow, a curl) to
    // below the level halfway between surround and paper keeps that margin:
    // the cut stops where the sheet begins.
    scannedpages::Scan shaded = onTable;
    shaded.leftShadow = 110;
    for (const auto& page :
         {scannedpages::scannedGrey(sheet, shaded, 150), scannedpages::scannedColour(sheet, shaded, 150)})
    {
        const auto info = overscan.run(page, results)->getImageInfo();
        EXPECT_NEAR(info->width, 1000, 6);
        EXPECT_NEAR(info->height, 1300, 6);
    }

    // A glare on the lid that reaches from the picture's edge to the sheet,
    // narrower than a sixteenth of the side, keeps no surround beside it.
    const scannedpages::Scanned plain = scannedpages::scanned(sheet, onTable);
    const auto glare = testimages::image(testimages::gray(plain.width, plain.height,
                                                          [&](int x, int y) {
                                                              const bool inGlare =
                                                                  x >= 500 && x < 550 &&
                                                                  y >= int(plain.height) - onTable.surroundBottom - 2;
                                                              return std::uint8_t(inGlare ? 245 : plain.at(x, y));
                                                          }),
                                         150, 150);
    EXPECT_NEAR(overscan.run(glare, results)->getImageInfo()->height, 1300, 6);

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
