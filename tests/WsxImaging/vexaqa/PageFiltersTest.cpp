// The "blank" and "autorotation" filters on images drawn in code: what they
// report, which image they return, and the page's resolution.
#include "WsxImaging/Filters/AutoRotationImageFilter.h"
#include "WsxImaging/Filters/BlankPageImageFilter.h"
#include "tests/WsxImaging/Filters/ScannedPages.h"
#include "tests/WsxImaging/Filters/TestImages.h"
#include "tests/WsxImaging/vexaqa/InkPage.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace wsximaging;
using vexaqatest::InkPage;

namespace
{
// A glyph page 1240 x 1754 (A4 at 150 dpi).
InkPage textPage()
{
    InkPage page(1240, 1754, 150);
    vexaqatest::drawText(page, 150, 1600);
    return page;
}

platform::BitmapRef greyOf(const InkPage& page)
{
    return testimages::gray(std::size_t(page.width()), std::size_t(page.height()),
                            [&](int x, int y) { return std::uint8_t(page.at(x, y) ? 20 : 235); });
}

platform::BitmapRef bitsOf(const InkPage& page)
{
    return testimages::bits(std::size_t(page.width()), std::size_t(page.height()),
                            [&](int x, int y) { return !page.at(x, y); });
}

bool samePixels(const std::shared_ptr<WsxImage>& a, const std::shared_ptr<WsxImage>& b)
{
    const auto length = std::size_t(a->getBytesPerRow()) * std::size_t(a->getImageInfo()->height);
    if (a->getBytesPerRow() != b->getBytesPerRow() || a->getImageInfo()->height != b->getImageInfo()->height)
        return false;
    const bool same = std::memcmp(a->lockData(), b->lockData(), length) == 0;
    a->unlockData();
    b->unlockData();
    return same;
}
} // namespace

TEST(PageFilters, BlankReportsAndLeavesThePage)
{
    BlankPageImageFilter filter("blank");
    const auto white = testimages::image(testimages::gray(400, 500, [](int, int) { return 250; }));
    WsxImageFilter::Results results{{"Blank", "old"}};
    EXPECT_EQ(filter.run(white, results), white);
    EXPECT_EQ(results, (WsxImageFilter::Results{{"Blank", "True"}}));

    // Without a resolution the page counts as 300 dpi. Taken as 0 dpi, every
    // run would be "long" and the text page would pass for blank.
    const auto text = testimages::image(greyOf(textPage()), 0, 0);
    results.clear();
    EXPECT_EQ(filter.run(text, results), text);
    EXPECT_EQ(results, (WsxImageFilter::Results{{"Blank", "False"}}));
    EXPECT_TRUE(BlankPageImageFilter("blank", {{"DirtyLevel", "4"}}).detectBlank(white));

    // Pages of a line or a column: all edge, nothing left to judge but a
    // quarter of them (run under the sanitizers).
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 32767}, {32767, 1}, {3, 5}})
        for (std::uint8_t level : {0, 255})
        {
            const auto page = testimages::image(testimages::gray(w, h, [&](int, int) { return level; }));
            results.clear();
            EXPECT_EQ(filter.run(page, results), page) << w << "x" << h;
            EXPECT_EQ(results.size(), 1u);
        }
}

TEST(PageFilters, AutoRotationTurnsUpright)
{
    const InkPage upright = textPage();
    AutoRotationImageFilter filter("autorotation");

    const auto page = testimages::image(greyOf(upright), 200, 300);
    WsxImageFilter::Results results;
    EXPECT_EQ(filter.run(page, results), page);
    EXPECT_EQ(results, (WsxImageFilter::Results{{"RotationResult", "0"}}));

    // (quarters turned clockwise, RotationResult)
    for (const auto& [quarters, reported] : {std::pair{1, "2"}, std::pair{2, "3"}, std::pair{3, "1"}})
    {
        const InkPage turned = upright.turned(quarters);
        const bool odd = quarters % 2 == 1;
        const auto input = testimages::image(greyOf(turned), odd ? 300 : 200, odd ? 200 : 300);
        results.clear();
        const auto output = filter.run(input, results);
        EXPECT_EQ(results, (WsxImageFilter::Results{{"RotationResult", reported}})) << quarters;
        const auto info = output->getImageInfo();
        EXPECT_EQ(std::make_pair(info->width, info->height), std::make_pair(1240, 1754)) << quarters;
        EXPECT_EQ(std::make_pair(info->xdpi, info->ydpi), std::make_pair(200, 300)) << quarters;
        EXPECT_TRUE(samePixels(output, page)) << quarters;
    }

    // A bitonal page stays bitonal.
    const auto bitonal = testimages::image(bitsOf(upright.turned(2)), 150, 150, true);
    results.clear();
    const auto output = filter.run(bitonal, results);
    EXPECT_EQ(results, (WsxImageFilter::Results{{"RotationResult", "3"}}));
    EXPECT_TRUE(output->getImageInfo()->colorFormat->isBitonal());
    // (It may come back in another pixel layout; its ink is what counts.)
    EXPECT_EQ(output->getImageAsRuns(true), testimages::image(bitsOf(upright), 150, 150, true)->getImageAsRuns(true));

    // Modes 1 and 2 decide on their own axis.
    results.clear();
    AutoRotationImageFilter("autorotation", {{"Mode", "1"}}).run(testimages::image(greyOf(upright.turned(2))), results);
    EXPECT_EQ(results, (WsxImageFilter::Results{{"RotationResult", "3"}}));
    results.clear();
    AutoRotationImageFilter("autorotation", {{"Mode", "2"}}).run(testimages::image(greyOf(upright.turned(1))), results);
    EXPECT_EQ(results, (WsxImageFilter::Results{{"RotationResult", "2"}}));
}

namespace
{
using scannedpages::Scan;

// A line of a few words of prose glyphs at (x, y).
void drawWords(InkPage& page, int x, int y, int words)
{
    std::mt19937 rng(3);
    for (int w = 0; w < words; ++w, x += 30)
        for (int g = 0, letters = 3 + int(rng() % 5); g < letters; ++g, x += 26)
            vexaqatest::drawGlyph(page, x, y, vexaqatest::proseGlyph(rng));
}
} // namespace

TEST(PageFilters, BlankSheetsAsScannersDeliverThem)
{
    // An A4 sheet at 150 dpi. The adaptive threshold turns streaks 40 levels
    // darker than the paper into ink, and an edge shadow puts a run into
    // every row or column; neither is writing.
    const InkPage sheet(1240, 1754, 150);
    InkPage words = sheet;
    drawWords(words, 300, 700, 3);
    Scan streaked;
    streaked.streaks = {300, 1000};
    Scan shadowed = streaked;
    shadowed.leftShadow = 8;
    Scan shadowedTop = streaked;
    shadowedTop.topShadow = 10;
    Scan blackStreaks = shadowed;
    blackStreaks.streakDarkness = 180;
    struct Case
    {
        const char* what;
        std::shared_ptr<WsxImage> page;
        const char* blank;
    } cases[] = {
        {"clean grey sheet", scannedpages::scannedGrey(sheet, Scan{}, 150), "True"},
        {"streaked grey sheet", scannedpages::scannedGrey(sheet, streaked, 150), "True"},
        {"streaks and a shadow on the left", scannedpages::scannedGrey(sheet, shadowed, 150), "True"},
        {"streaks and a shadow at the top", scannedpages::scannedGrey(sheet, shadowedTop, 150), "True"},
        {"bitonal sheet, black streaks and shadow", scannedpages::scannedBitonal(sheet, blackStreaks, 150), "True"},
        {"a few words on the streaked sheet", scannedpages::scannedGrey(words, shadowed, 150), "False"},
        {"a few words, bitonal", scannedpages::scannedBitonal(words, blackStreaks, 150), "False"},
        {"a page of text with streaks", scannedpages::scannedGrey(textPage(), shadowed, 150), "False"},
    };
    BlankPageImageFilter filter("blank");
    for (const Case& c : cases)
    {
        WsxImageFilter::Results results;
        EXPECT_EQ(filter.run(c.page, results), c.page) << c.what;
        EXPECT_EQ(results, (WsxImageFilter::Results{{"Blank", c.blank}})) << c.what;
    }
}

TEST(PageFilters, AutoRotationLeavesPagesWithoutClearEvidence)
{
    // A price list: a heading, then figures, which carry their mass on the
    // right and stand flush right in their columns, as letters upside down
    // would. And a halftone photograph, whose dots merge into blobs that
    // pass for letters. Neither may be turned on such evidence.
    InkPage table(1240, 1754, 150);
    drawWords(table, 150, 100, 3);
    scannedpages::drawFigureTable(table, 150, 200, 1100, 1650);
    InkPage photo(1240, 1754, 150);
    scannedpages::drawHalftone(photo, 80, 80, 1160, 1674);
    const char* undone[] = {"0", "2", "3", "1"}; // the turn that undoes `quarters` clockwise
    AutoRotationImageFilter filter("autorotation");
    for (int quarters = 0; quarters < 4; ++quarters)
    {
        WsxImageFilter::Results results;
        const auto photograph = scannedpages::scannedGrey(photo.turned(quarters), scannedpages::Scan{}, 150);
        EXPECT_EQ(filter.run(photograph, results), photograph) << quarters;
        EXPECT_EQ(results.at("RotationResult"), "0") << "photograph, " << quarters;

        const auto figures = scannedpages::scannedGrey(table.turned(quarters), scannedpages::Scan{}, 150);
        filter.run(figures, results);
        const std::string turn = results.at("RotationResult");
        EXPECT_TRUE(turn == "0" || turn == undone[quarters]) << "table, " << quarters << ": " << turn;
        if (quarters == 0)
        {
            EXPECT_EQ(turn, "0");
        }
    }
}
