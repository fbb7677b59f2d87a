// The despeckle, line-removal and overscan-removal filters on pages drawn in
// code: what each hands back (a new bitonal page, the very input, a crop of
// the input) and the border widths they find.
#include "tests/WsxImaging/Filters/TestImages.h"

#include "WsxImaging/Filters/DespeckleImageFilter.h"
#include "WsxImaging/Filters/LineRemovalImageFilter.h"
#include "WsxImaging/Filters/OverscanRemovalImageFilter.h"
#include "WsxImaging/VexKelvara/KelvaraDespeckleImageFilter.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(bitmap.getFormat(), platform::PixelFormat::Gray8);
    EXPECT_EQ(at(bitmap, 300, 50), 255);  // the speck went
    EXPECT_EQ(at(bitmap, 205, 350), 0);   // the strokes stayed
    EXPECT_EQ(darkPixels(bitmap), 221L * 16 + 16L * 81); // both blocks, whole
    EXPECT_TRUE(results.empty());

    LineRemovalImageFilter lines("lineremoval", {});
    const auto unlined = lines.run(page, results);
    ASSERT_NE(unlined, page);
    EXPECT_EQ(bitmapOf(unlined).getFormat(), platform::PixelFormat::Gray8);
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
