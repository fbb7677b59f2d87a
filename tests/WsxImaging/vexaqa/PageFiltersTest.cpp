// The "blank" and "autorotation" filters on images drawn in code: what they
// report, which image they return, and the page's resolution.
#include "WsxImaging/Filters/AutoRotationImageFilter.h"
#include "WsxImaging/Filters/BlankPageImageFilter.h"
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
