// The deskew and automatic crop filters on pages drawn here: settings and
// their errors, white pages staying white, bitonal and grey pages, and pages
// from 1 x 1 up to 32767 rows (run under the sanitizers).
#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/Graphics/PixelMemory.h"
#include "WsxImaging/Filters/AutoCropImageFilter.h"
#include "WsxImaging/Filters/DeskewImageFilter.h"
#include "WsxImaging/Filters/FilterCatalog.h"
#include "WsxImaging/VexKelvara/KelvaraCropImageFilter.h"
#include "WsxImaging/VexKelvara/KelvaraDeskewImageFilter.h"
#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"
#include "tests/WsxImaging/Filters/ScannedPages.h"
#include "tests/WsxImaging/Filters/TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace wsximaging;
using Settings = std::map<std::string, std::string>;

namespace
{
std::string settingsOutcome(const std::function<void()>& build)
{
    try
    {
        build();
        return "ok";
    }
    catch (const WsxException& e)
    {
        return std::to_string(e.getErrorCode()) + " " + e.getDetails();
    }
}

/// Lines of glyph-like blocks on white, turned clockwise by `degrees`
/// (nearest neighbour, drawn here), as grey values.
std::function<std::uint8_t(int, int)> textLines(int width, int height, double degrees)
{
    const double r = degrees * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    return [=](int x, int y) -> std::uint8_t {
        const double dx = x - width / 2.0, dy = y - height / 2.0;
        const int sx = int(std::lround(dx * c + dy * s + width / 2.0));
        const int sy = int(std::lround(-dx * s + dy * c + height / 2.0));
        if (sx < width / 8 || sx >= width - width / 8 || sy < height / 8 || sy >= height - height / 8)
            return 255;
        const int line = sy % 30, glyph = sx % 13;
        const bool ink = line >= 4 && line < 18 && glyph < 9 && (glyph < 2 || glyph >= 7 || line < 6 || line >= 16);
        return ink ? 0 : 255;
    };
}

int measuredTenths(const std::shared_ptr<WsxImage>& page)
{
    KelvaraDeskewImageFilter measure;
    measure.mode = 3;
    kelvara::Results results;
    measure.run(KelvaraImageConverter::ConvertFromWsxImage(page), results);
    return int(std::lround(std::atof(results.at("SkewAngle").c_str()) * 10));
}

bool allWhite(const std::shared_ptr<WsxImage>& page)
{
    for (std::uint8_t v :
         KelvaraImageConverter::ConvertToGreyImageData(KelvaraImageConverter::ConvertFromWsxImage(page)))
        if (v != 255)
            return false;
    return true;
}
} // namespace

TEST(DeskewFilter, SettingsAndTheirErrors)
{
    struct Case
    {
        Settings settings;
        std::string expected;
    } cases[] = {
        {{{"FillColor", "255,255,255"}}, "ok"},      {{{"fillcolor", "1,2,999"}}, "ok"}, // the parts have no range
        {{{"FillColor", "0,0"}}, "-31 FillColor"},   {{{"FillColor", "0,0,0,0"}}, "-31 FillColor"},
        {{{"FillColor", "a,b,c"}}, "-37 FillColor"}, {{{"FillColor", "0,,0"}}, "-37 FillColor"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(settingsOutcome([&] { DeskewImageFilter("deskew", c.settings); }), c.expected)
            << c.settings.begin()->second;
    }
    DeskewImageFilter white("deskew", {{"FillColor", "255,255,255"}});
    EXPECT_EQ(white.getFillColor(), (Color{255, 255, 255}));
    EXPECT_FALSE(white.emptySettings());
    EXPECT_EQ(white.getDefaultSettings(), (Settings{{"FillColor", "0,0,0"}}));
    // The catalog builds it with its name alone: a request's settings, even bad ones, are not read.
    const auto filter = builtFilterFactories().at("deskew")({{"FillColor", "bad"}});
    EXPECT_EQ(dynamic_cast<DeskewImageFilter&>(*filter).getFillColor(), (Color{0, 0, 0}));
    EXPECT_EQ(filter->m_Name, "deskew");
}

TEST(DeskewFilter, StraightensBitonalAndGreyPagesTheSameWay)
{
    for (double degrees : {3.0, -6.0})
    {
        SCOPED_TRACE(degrees);
        const auto bitonal =
            testimages::image(testimages::gray(500, 400, textLines(500, 400, degrees)), 300, 300, true);
        const auto grey = testimages::image(testimages::gray(500, 400, textLines(500, 400, degrees)));
        ASSERT_NEAR(measuredTenths(grey), degrees * 10, 3);
        WsxImageFilter::Results results;
        DeskewImageFilter filter("deskew");
        const auto straightBitonal = filter.run(bitonal, results);
        const auto straightGrey = filter.run(grey, results);
        EXPECT_TRUE(results.empty());
        ASSERT_NE(straightBitonal, bitonal);
        ASSERT_NE(straightGrey, grey);
        EXPECT_TRUE(straightBitonal->getImageInfo()->colorFormat->isBitonal());
        EXPECT_FALSE(straightGrey->getImageInfo()->colorFormat->isBitonal());
        EXPECT_EQ(straightGrey->getImageInfo()->colorFormat->bitsPerComponent, 8);
        EXPECT_LE(std::abs(measuredTenths(straightBitonal)), 2);
        EXPECT_LE(std::abs(measuredTenths(straightGrey)), 2);
    }
}

// A program that runs the filter again and again: from the second run on,
// every page buffer is one kept from the run before (no fresh mapping, so no
// fresh pages from the kernel, whatever the C library's allocator is told),
// and the page comes out the same.
TEST(DeskewFilter, RunAgainTakesNoFreshMemoryAndGivesTheSamePage)
{
    const auto page = testimages::image(testimages::gray(1600, 1200, textLines(1600, 1200, 2.0)), 300, 300, true);
    DeskewImageFilter filter("deskew");
    WsxImageFilter::Results results;
    std::vector<std::uint8_t> first;
    std::size_t mapped = 0;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        {
            const auto straight = filter.run(page, results);
            ASSERT_NE(straight, page);
            const auto grey =
                KelvaraImageConverter::ConvertToGreyImageData(KelvaraImageConverter::ConvertFromWsxImage(straight));
            if (round == 0)
                first = grey;
            else
                EXPECT_EQ(grey, first);
        }
        if (round > 0)
        {
            EXPECT_EQ(platform::pixelMemoryStatistics().mappedBlocks, mapped);
        }
        mapped = platform::pixelMemoryStatistics().mappedBlocks;
    }
}

TEST(DeskewFilter, LeavesStraightWhiteAndExtremePagesAsTheyAre)
{
    const auto straight = testimages::image(testimages::gray(400, 300, textLines(400, 300, 0)), 300, 300, true);
    WsxImageFilter::Results results;
    EXPECT_EQ(DeskewImageFilter("deskew").run(straight, results), straight);
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 32767}, {32767, 1}, {3, 5}, {640, 480}})
    {
        const auto white = testimages::image(testimages::gray(w, h, [](int, int) { return 255; }), 300, 300, true);
        EXPECT_EQ(DeskewImageFilter("deskew").run(white, results), white) << w << "x" << h;
        const auto dots = testimages::image(testimages::gray(w, h, [](int x, int y) { return (x + y) % 3 ? 255 : 0; }));
        const auto out = DeskewImageFilter("deskew").run(dots, results);
        ASSERT_TRUE(out) << w << "x" << h;
    }
    // A white page that straightening would change still comes back white.
    EXPECT_TRUE(allWhite(DeskewImageFilter("deskew").run(
        testimages::image(testimages::gray(64, 64, [](int, int) { return 255; })), results)));
}

namespace
{
/// A white page with a black block from (x0, y0) to (x1, y1), inclusive.
std::shared_ptr<WsxImage> blockPage(int w, int h, int x0, int y0, int x1, int y1, bool bitonal, int dpi = 300)
{
    return testimages::image(
        testimages::gray(w, h, [=](int x, int y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1 ? 0 : 255; }), dpi,
        dpi, bitonal);
}

std::pair<int, int> sizeOf(const std::shared_ptr<WsxImage>& image)
{
    return {image->getImageInfo()->width, image->getImageInfo()->height};
}
} // namespace

TEST(AutoCropFilter, SettingsAndTheirErrors)
{
    struct Case
    {
        Settings settings;
        std::string expected;
    } cases[] = {
        {{{"Mode", "2"}, {"VertAlign", "2"}, {"HorAlign", "1"}, {"Units", "1"}}, "ok"},
        {{{"Mode", "3"}}, "-31 Mode"},
        {{{"mode", "-1"}}, "-31 Mode"},
        {{{"Mode", "one"}}, "-37 Mode"},
        {{{"VertAlign", "3"}}, "-31 VertAlign"},
        {{{"HorAlign", "-1"}}, "-31 HorAlign"},
        {{{"Units", "2"}}, "-31 Units"},
        {{{"Units", "0.5"}}, "-37 Units"},
        {{{"Mode", "1"}}, "-31 Width"},
        {{{"Mode", "1"}, {"Width", "10"}}, "-31 Height"},
        {{{"Mode", "1"}, {"Width", "-2"}, {"Height", "5"}}, "-31 Width"},
        {{{"Mode", "1"}, {"Width", "inf"}, {"Height", "5"}}, "-31 Width"},
        {{{"Mode", "1"}, {"Width", "8.5"}, {"Height", "wide"}}, "-37 Height"},
        {{{"Mode", "0"}, {"Width", "-2"}}, "ok"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(settingsOutcome([&] { AutoCropImageFilter("autocrop", c.settings); }), c.expected)
            << c.settings.begin()->first << "=" << c.settings.begin()->second;
    }
    AutoCropImageFilter filter("autocrop", {{"Mode", "1"}, {"Width", "8.5"}, {"Height", "11"}, {"Units", "1"}});
    EXPECT_EQ(filter.getMode(), 1);
    EXPECT_DOUBLE_EQ(filter.getWidth(), 8.5);
    EXPECT_FALSE(filter.emptySettings());
    EXPECT_EQ(
        filter.getDefaultSettings(),
        (Settings{
            {"Mode", "0"}, {"VertAlign", "0"}, {"HorAlign", "0"}, {"Width", "0"}, {"Height", "0"}, {"Units", "0"}}));
    // A fixed size no image may have is refused when the page's resolution makes it pixels.
    WsxImageFilter::Results results;
    const auto page = blockPage(50, 40, 10, 10, 20, 20, true);
    AutoCropImageFilter huge("autocrop", {{"Mode", "1"}, {"Width", "200"}, {"Height", "1"}, {"Units", "1"}});
    EXPECT_EQ(settingsOutcome([&] { huge.run(page, results); }), "-31 Width");
}

TEST(AutoCropFilter, CropsToContentFixedSizesAndReportsMargins)
{
    WsxImageFilter::Results results;
    const auto bitonal = blockPage(100, 80, 10, 20, 59, 49, true);
    // Crop to the content, bitonal and grey alike.
    for (bool isBitonal : {true, false})
    {
        const auto page = blockPage(100, 80, 10, 20, 59, 49, isBitonal);
        const auto out = AutoCropImageFilter("autocrop", {}).run(page, results);
        EXPECT_EQ(sizeOf(out), std::make_pair(50, 30));
        EXPECT_EQ(out->getImageInfo()->colorFormat->isBitonal(), isBitonal);
        EXPECT_EQ(results.at("Margins"), R"({"BottomMargin":30,"LeftMargin":10,"RightMargin":40,"TopMargin":20})");
    }
    // Mode 2: the page itself, margins reported.
    results.clear();
    EXPECT_EQ(AutoCropImageFilter("autocrop", {{"Mode", "2"}}).run(bitonal, results), bitonal);
    EXPECT_EQ(results.at("Margins"), R"({"BottomMargin":30,"LeftMargin":10,"RightMargin":40,"TopMargin":20})");
    // Fixed sizes on a bitonal page with each alignment: where the block lands.
    struct Case
    {
        std::string vert, horz;
        int blockX, blockY;
    } cases[] = {{"0", "0", 0, 10}, {"1", "1", 10, 20}, {"2", "2", -10, 0}, {"1", "2", -10, 20}, {"2", "0", 0, 0}};
    for (const Case& c : cases)
    {
        results.clear();
        AutoCropImageFilter fixed(
            "autocrop",
            {{"Mode", "1"}, {"Width", "80"}, {"Height", "60"}, {"VertAlign", c.vert}, {"HorAlign", c.horz}});
        const auto out = fixed.run(bitonal, results);
        ASSERT_EQ(sizeOf(out), std::make_pair(80, 60)) << c.vert << c.horz;
        EXPECT_EQ(results.at("Margins"), "{}");
        const auto grey =
            KelvaraImageConverter::ConvertToGreyImageData(KelvaraImageConverter::ConvertFromWsxImage(out));
        const int firstX = std::max(c.blockX, 0), firstY = std::max(c.blockY, 0);
        EXPECT_EQ(grey[std::size_t(firstY) * 80 + firstX], 0) << c.vert << c.horz;
        if (c.blockX > 0)
        {
            EXPECT_EQ(grey[std::size_t(firstY) * 80 + c.blockX - 1], 255) << c.vert << c.horz;
        }
        if (c.blockY > 0)
        {
            EXPECT_EQ(grey[std::size_t(c.blockY - 1) * 80 + firstX], 255) << c.vert << c.horz;
        }
        // The same filter set up through its setters cuts the same page.
        AutoCropImageFilter set("autocrop");
        set.setMode(1);
        set.setWidth(80);
        set.setHeight(60);
        set.setVertAlign(std::stoi(c.vert));
        set.setHorzAlign(std::stoi(c.horz));
        set.setUnits(0);
        EXPECT_EQ(std::make_tuple(set.getMode(), set.getWidth(), set.getHeight(), set.getVertAlign(),
                                  set.getHorzAlign(), set.getUnits()),
                  std::make_tuple(fixed.getMode(), fixed.getWidth(), fixed.getHeight(), fixed.getVertAlign(),
                                  fixed.getHorzAlign(), fixed.getUnits()));
        EXPECT_EQ(KelvaraImageConverter::ConvertToGreyImageData(
                      KelvaraImageConverter::ConvertFromWsxImage(set.run(bitonal, results))),
                  grey)
            << c.vert << c.horz;
    }
    // Larger than the page: white added around it; inches at the page's resolution.
    results.clear();
    const auto padded =
        AutoCropImageFilter("autocrop", {{"Mode", "1"}, {"Width", "0.5"}, {"Height", "0.4"}, {"Units", "1"}})
            .run(bitonal, results);
    EXPECT_EQ(sizeOf(padded), std::make_pair(150, 120));
    AutoCropImageFilter inches("autocrop");
    inches.setMode(1);
    inches.setUnits(1);
    inches.setWidth(0.5);
    inches.setHeight(0.4);
    EXPECT_EQ(sizeOf(inches.run(bitonal, results)), std::make_pair(150, 120));
    // The page's own size: the page itself.
    EXPECT_EQ(
        AutoCropImageFilter("autocrop", {{"Mode", "1"}, {"Width", "100"}, {"Height", "80"}}).run(bitonal, results),
        bitonal);
    EXPECT_EQ(results.at("Margins"), "{}");
    // A grey page in fixed-size mode is cropped to its content.
    const auto grey = blockPage(100, 80, 10, 20, 59, 49, false);
    EXPECT_EQ(
        sizeOf(AutoCropImageFilter("autocrop", {{"Mode", "1"}, {"Width", "80"}, {"Height", "60"}}).run(grey, results)),
        std::make_pair(50, 30));
}

TEST(AutoCropFilter, WhiteAndExtremePagesStayInside)
{
    WsxImageFilter::Results results;
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 32767}, {32767, 1}, {3, 5}, {640, 480}})
    {
        for (bool bitonal : {true, false})
            for (const char* mode : {"0", "2"})
            {
                const auto white =
                    testimages::image(testimages::gray(w, h, [](int, int) { return 255; }), 300, 300, bitonal);
                const auto out = AutoCropImageFilter("autocrop", {{"Mode", mode}}).run(white, results);
                EXPECT_EQ(out, white) << w << "x" << h;
                EXPECT_EQ(results.at("Margins"),
                          "{\"BottomMargin\":" + std::to_string(h) + ",\"LeftMargin\":" + std::to_string(w) +
                              ",\"RightMargin\":" + std::to_string(w) + ",\"TopMargin\":" + std::to_string(h) + "}");
            }
        const auto dot = blockPage(w, h, w - 1, h - 1, w - 1, h - 1, true);
        const auto out = AutoCropImageFilter("autocrop", {}).run(dot, results);
        EXPECT_EQ(sizeOf(out), std::make_pair(1, 1)) << w << "x" << h;
        const auto fixed =
            AutoCropImageFilter("autocrop", {{"Mode", "1"}, {"Width", "2"}, {"Height", "3"}}).run(dot, results);
        EXPECT_EQ(sizeOf(fixed), std::make_pair(2, 3)) << w << "x" << h;
    }
}

TEST(CleanupWrappers, DeskewAndCropRecordsOnEngineImages)
{
    const auto turned = KelvaraImageConverter::ConvertFromWsxImage(
        testimages::image(testimages::gray(400, 300, textLines(400, 300, 2.0))));
    const auto straight = KelvaraImageConverter::ConvertFromWsxImage(
        testimages::image(testimages::gray(400, 300, textLines(400, 300, 0.0))));

    KelvaraDeskewImageFilter deskew;
    const tag_SKEWMEAS measure = KelvaraDeskewImageFilterInternal(&deskew).initSkewMeasure(false);
    EXPECT_EQ(measure.nRange, 249);
    EXPECT_EQ(measure.nThreshold, 0);
    EXPECT_EQ(measure.wFlags, 0x11);
    EXPECT_EQ(measure.cFill, 0x00);
    kelvara::Results results;
    deskew.mode = 3;
    EXPECT_EQ(deskew.run(turned, results), turned);
    EXPECT_EQ(results.at("SkewAngle"), "2.0");
    deskew.mode = 1;
    EXPECT_EQ(deskew.run(straight, results), nullptr);
    EXPECT_EQ(results.at("SkewAngle"), "0.0");
    const auto level = deskew.run(turned, results);
    ASSERT_TRUE(level);
    EXPECT_GT(level->GetWidth(), turned->GetWidth());
    deskew.mode = 2;
    deskew.angle = 30.7; // tenths of a degree
    const auto rotated = deskew.run(straight, results);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->GetWidth(), int(std::tan(3.0 * 3.142 / 180) * 300 + 400));
    deskew.mode = 4;
    EXPECT_THROW(deskew.run(straight, results), std::exception);

    const auto page = KelvaraImage::CreateEmptyImage(1000, 1300, 300, 300);
    KelvaraCropImageFilter crop;
    crop.mode = 1;
    crop.width = 900;
    crop.height = 1200;
    auto cut = crop.run(page, results);
    ASSERT_TRUE(cut);
    EXPECT_EQ(std::make_pair(cut->GetWidth(), cut->GetHeight()), std::make_pair(900, 1200));
    crop.width = 1100;
    EXPECT_EQ(crop.run(page, results)->GetWidth(), 1100);
    crop.width = 1000;
    crop.height = 1300;
    EXPECT_EQ(crop.run(page, results), nullptr);
    crop.mode = 3;
    crop.left = crop.top = crop.right = crop.bottom = 10;
    const auto framed = crop.run(page, results);
    EXPECT_EQ(std::make_pair(framed->GetWidth(), framed->GetHeight()), std::make_pair(1020, 1320));
    crop.mode = 5;
    EXPECT_THROW(crop.run(page, results), std::exception);
    // Mode 0 on a white page: nothing to crop to, the margins say so.
    crop.mode = 0;
    results.clear();
    EXPECT_EQ(crop.run(page, results), nullptr);
    EXPECT_EQ(results.at("LeftMargin"), "1000");
    EXPECT_EQ(results.at("BottomMargin"), "1300");
}

namespace
{
// Lines of prose glyphs from `top` to `bottom`, 50 rows apart, from x = 250
// to 200 pixels before the right edge; each glyph sinks by sag(x, line).
template <typename Sag>
void drawSaggingText(vexaqatest::InkPage& page, int top, int bottom, Sag sag)
{
    std::mt19937 rng(17);
    for (int y = top, line = 0; y + 40 < bottom; y += 50, ++line)
        for (int x = 250; x + 20 < page.width() - 200; x += 26 + int(rng() % 9))
            vexaqatest::drawGlyph(page, x, y + sag(x, line), vexaqatest::proseGlyph(rng));
}

int measuredTenths(const vexaqatest::InkPage& page)
{
    return measuredTenths(testimages::image(testimages::bits(std::size_t(page.width()), std::size_t(page.height()),
                                                             [&](int x, int y) { return !page.at(x, y); }),
                                            300, 300, true));
}
} // namespace

TEST(DeskewFilter, MeasuresTheTextOfTheWholePage)
{
    // A page whose upper third is a halftone photograph: its dots and blobs
    // are thousands of objects at the top of the page, the text lines below.
    vexaqatest::InkPage photoOnTop(2480, 3508);
    scannedpages::drawHalftone(photoOnTop, 250, 250, 2280, 1300);
    drawSaggingText(photoOnTop, 1400, 3300, [](int, int) { return 0; });
    for (double degrees : {1.3, -0.6})
    {
        EXPECT_NEAR(measuredTenths(scannedpages::turnedBy(photoOnTop, degrees)), degrees * 10, 1) << degrees;
    }

    // A straight page out of a book whose upper part lifted off the glass:
    // its first lines curve up towards the right, the first one by a degree
    // at its end, each further one less, from the 24th on none.
    vexaqatest::InkPage curved(2480, 3508);
    drawSaggingText(curved, 250, 3300, [](int x, int line) {
        const double degrees = std::max(0.0, 1.0 - line / 24.0), u = (x - 250) / 2030.0;
        return -int(std::lround(std::tan(degrees * M_PI / 180.0) * 2030.0 * u * (0.5 + 0.5 * u)));
    });
    EXPECT_LE(std::abs(measuredTenths(curved)), 2);
}
