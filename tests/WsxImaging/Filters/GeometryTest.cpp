// Quarter turns, resizing, rotation, crop, brightness and contrast, and the
// three filters built on them, checked pixel by pixel.
#include "InternalCommon/WsxException.h"
#include "tests/WsxImaging/Filters/TestImages.h"
#include "WsxImaging/Filters/CGImageEx.h"
#include "WsxImaging/Filters/ColorTransformationImageFilter.h"
#include "WsxImaging/Filters/CropImageFilter.h"
#include "WsxImaging/Filters/TransformationImageFilter.h"
#include "WsxImaging/ImageConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace wsximaging;
using namespace testimages;

namespace
{
std::uint8_t pattern(int x, int y)
{
    return std::uint8_t((x * 7 + y * 13 + x * y) & 0xFF);
}
Rgb colourPattern(int x, int y)
{
    return {std::uint8_t(x * 5), std::uint8_t(y * 3), std::uint8_t(x ^ y)};
}

// Where the pixel (x, y) of a turned w x h picture comes from.
std::pair<int, int> sourceOf(int code, int x, int y, int w, int h)
{
    // The switch maps an output pixel back to the input pixel it should hold. In the clockwise
    // case the result is h wide, and output (0, 0) comes from (0, h - 1), the input's bottom-left
    // corner. Codes other than 1, 2 and 3 fall to the default and mean no turn.
    switch (code)
    {
    case 1:
        return {y, h - 1 - x}; // clockwise
    case 2:
        return {w - 1 - x, h - 1 - y}; // half turn
    case 3:
        return {w - 1 - y, x}; // counter-clockwise
    default:
        return {x, y};
    }
}

int expectedLevel(int value, int brightness, int contrast)
{
    const double b = (brightness == 0 || brightness == 127) ? 0.0 : brightness / 255.0 * 2 - 1;
    double k = 1.0;
    if (contrast != 0 && contrast != 127)
        k = contrast > 126 ? (contrast - 127) / 127.0 * 3 + 1 : contrast / 127.0;
    const double v = (value / 255.0 - 0.5) * k + 0.5 + b;
    return int(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}
} // namespace

// With one side 0 the other side keeps the aspect ratio: a width of 1000 on 4000 x 3000 gives 3000
// * 1000 / 4000 = 750. A negative side leaves the whole size unchanged, and two positive sides are
// taken as given.
TEST(BitmapGeometry, ScaledSizes)
{
    using P = std::pair<int, int>;
    EXPECT_EQ(getScaled(4000, 3000, 1000, 0), P(1000, 750));
    EXPECT_EQ(getScaled(4000, 3000, 0, 1000), P(1333, 1000));
    EXPECT_EQ(getScaled(4000, 3000, -5, 100), P(4000, 3000));
    EXPECT_EQ(getScaled(4000, 3000, 0, 0), P(4000, 3000));
    EXPECT_EQ(getScaled(4000, 3000, 10, 20), P(10, 20));
    // The intermediate product 100000 * 30000 is 3e9, which is past the 32-bit range. The expected
    // 30000 shows the product is not truncated.
    EXPECT_EQ(getScaled(100000, 100000, 0, 30000), P(30000, 30000)); // no 32-bit overflow
    EXPECT_EQ(getScaled(0, 3000, 10, 0), P(0, 3000));                // no division by zero
}

// Every pixel of every turn is compared with sourceOf, so a wrong orientation or a stray tile edge
// shows up as one exact mismatch.
TEST(BitmapGeometry, QuarterTurnsMovePixelsExactly)
{
    // Sizes that cross the copy's 64-pixel tiles, grey and colour.
    for (const auto& [w, h] : {std::pair<int, int>{37, 23}, {150, 70}})
    {
        const auto grey = gray(std::size_t(w), std::size_t(h), pattern);
        const auto colour = rgbx(std::size_t(w), std::size_t(h), colourPattern);
        for (int code = 0; code <= 3; ++code)
        {
            const auto g = CGImageEx::Transform(grey, nullptr, code, 0, 0);
            const auto c = CGImageEx::Transform(colour, nullptr, code, 0, 0);
            // Odd codes are quarter turns, so width and height swap.
            const int tw = code % 2 ? h : w, th = code % 2 ? w : h;
            ASSERT_EQ(int(g->getWidth()), tw);
            ASSERT_EQ(int(g->getHeight()), th);
            // The colour copy must keep its four-byte format through the turn.
            ASSERT_EQ(c->getFormat(), platform::PixelFormat::RGBX32);
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw; ++x)
                {
                    const auto [sx, sy] = sourceOf(code, x, y, w, h);
                    ASSERT_EQ(at(*g, x, y), pattern(sx, sy)) << code << " " << x << "," << y;
                    const Rgb e = colourPattern(sx, sy);
                    ASSERT_EQ(at(*c, x, y, 0), e.r);
                    ASSERT_EQ(at(*c, x, y, 1), e.g);
                    ASSERT_EQ(at(*c, x, y, 2), e.b);
                }
        }
    }
}

TEST(BitmapGeometry, ResizeKeepsFlatColourAndAveragesDetail)
{
    const auto flat = rgbx(200, 100, [](int, int) { return Rgb{10, 120, 250}; });
    // The requests mix one side given, both given, shrinking and growing. The expected size is
    // taken from getScaled, so the resize follows the same sizing rules.
    for (const auto& [rw, rh] : {std::pair<int, int>{50, 0}, {0, 333}, {77, 41}, {401, 99}})
    {
        const auto out = CGImageEx::Transform(flat, nullptr, 0, rw, rh);
        const auto [ew, eh] = getScaled(200, 100, rw, rh);
        ASSERT_EQ(int(out->getWidth()), ew);
        ASSERT_EQ(int(out->getHeight()), eh);
        // The sampling every 5 columns and 7 rows is sparse but still covers both axes. A flat
        // colour must come out exact, with no rounding drift.
        for (int y = 0; y < eh; y += 7)
            for (int x = 0; x < ew; x += 5)
            {
                EXPECT_EQ(at(*out, x, y, 0), 10);
                EXPECT_EQ(at(*out, x, y, 1), 120);
                EXPECT_EQ(at(*out, x, y, 2), 250);
            }
    }
    // Shrinking a fine checkerboard by 4 averages it to mid grey; the left
    // black half and the right white half keep their levels.
    const auto checker = gray(400, 200, [](int x, int y) -> std::uint8_t {
        if (x < 100)
            return 0;
        if (x >= 300)
            return 255;
        return ((x + y) % 2) ? 255 : 0;
    });
    // Here 400 x 200 goes to width 100, a factor of 4, so the height becomes 50. Output column 10
    // covers source columns 40 to 43, which are all black. Output column 90 covers columns 360 to
    // 363, which are all white.
    const auto small = CGImageEx::Transform(checker, nullptr, 0, 100, 0);
    ASSERT_EQ(small->getHeight(), 50u);
    EXPECT_EQ(at(*small, 10, 10), 0);
    EXPECT_EQ(at(*small, 90, 10), 255);
    // Source columns 200 to 203 alternate 0 and 255 in every row, so their average is 127.5.
    EXPECT_NEAR(at(*small, 50, 25), 128, 1);
    // Growing interpolates between neighbours without overshoot.
    const auto ramp = gray(10, 1, [](int x, int) { return std::uint8_t(x * 20); });
    // The ramp rises by 20 a pixel. Stretched to 40 pixels, each output must be at least its left
    // neighbour, so no ringing dips below the trend.
    const auto big = CGImageEx::Transform(ramp, nullptr, 0, 40, 1);
    for (int x = 1; x < 40; ++x)
    {
        EXPECT_GE(at(*big, x, 0), at(*big, x - 1, 0));
    }
}

TEST(BitmapGeometry, RotationCanvasAndCentre)
{
    const auto bitmap = gray(100, 50, pattern);
    struct Case
    {
        double degrees;
        int w, h;
    } cases[] = {{90, 50, 100}, {-90, 50, 100}, {0, 100, 50}, {45, 106, 106}, {30, 111, 93}};
    for (const Case& c : cases)
    {
        int w = 0, h = 0;
        const auto out = CGImageEx::Rotate(bitmap, c.degrees, w, h);
        EXPECT_EQ(w, c.w) << c.degrees;
        EXPECT_EQ(h, c.h) << c.degrees;
        EXPECT_EQ(int(out->getWidth()), c.w);
    }
    // +90 degrees is counter-clockwise: the same pixels as quarter-turn code 3.
    int w = 0, h = 0;
    const auto rotated = CGImageEx::Rotate(bitmap, 90, w, h);
    const auto turned = CGImageEx::Transform(bitmap, nullptr, 3, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            ASSERT_EQ(at(*rotated, x, y), at(*turned, x, y)) << x << "," << y;
        }
    // A small angle keeps the centre and blackens uncovered corners.
    const auto flat = rgbx(200, 100, [](int, int) { return Rgb{200, 200, 200}; });
    // The w and h from the earlier call are overwritten here with the canvas of the 200 x 100
    // picture.
    const auto tilted = CGImageEx::Rotate(flat, 10, w, h);
    EXPECT_EQ(at(*tilted, w / 2, h / 2, 0), 200);
    // The corners of the canvas lie outside the turned rectangle, so they hold the black fill and
    // not the grey 200.
    EXPECT_EQ(at(*tilted, 0, 0, 0), 0);
    EXPECT_EQ(at(*tilted, w - 1, h - 1, 1), 0);
}

TEST(BitmapGeometry, ColourPagesAreWorkedOnInTheirStoredLayout)
{
    // A decoded colour page (R, G, B) is turned, scaled, rotated and adjusted
    // without being widened to four bytes a pixel, with the same pixels as
    // the four-byte page gives; uncovered parts of a rotation are black.
    const int w = 150, h = 70;
    const auto stored = rgb(w, h, colourPattern);
    const auto wide = rgbx(w, h, colourPattern);
    int rw = 0, rh = 0, ww = 0, wh = 0;
    // Each pair runs one operation on the three-byte and the four-byte copies of the same pixels.
    // The cases are the three turns, a turn with a resize, a rotation, and a brightness and
    // contrast change.
    const std::pair<platform::BitmapRef, platform::BitmapRef> results[] = {
        {CGImageEx::Transform(stored, nullptr, 1, 0, 0), CGImageEx::Transform(wide, nullptr, 1, 0, 0)},
        {CGImageEx::Transform(stored, nullptr, 2, 0, 0), CGImageEx::Transform(wide, nullptr, 2, 0, 0)},
        {CGImageEx::Transform(stored, nullptr, 3, 0, 0), CGImageEx::Transform(wide, nullptr, 3, 0, 0)},
        {CGImageEx::Transform(stored, nullptr, 3, 61, 0), CGImageEx::Transform(wide, nullptr, 3, 61, 0)},
        {CGImageEx::Rotate(stored, 17, rw, rh), CGImageEx::Rotate(wide, 17, ww, wh)},
        {CGImageEx::UpdateBrightnessContrast(stored, 90, 200), CGImageEx::UpdateBrightnessContrast(wide, 90, 200)},
    };
    for (std::size_t i = 0; i < std::size(results); ++i)
    {
        const platform::Bitmap& a = *results[i].first;
        const platform::Bitmap& b = *results[i].second;
        // Only the stored-layout result's format is checked. It must stay three bytes a pixel.
        ASSERT_EQ(a.getFormat(), platform::PixelFormat::RGB24) << i;
        ASSERT_EQ(a.getWidth(), b.getWidth()) << i;
        ASSERT_EQ(a.getHeight(), b.getHeight()) << i;
        for (int y = 0; y < int(a.getHeight()); ++y)
            for (int x = 0; x < int(a.getWidth()); ++x)
                for (int c = 0; c < 3; ++c)
                {
                    ASSERT_EQ(at(a, x, y, c), at(b, x, y, c)) << i << ": " << x << "," << y << " channel " << c;
                }
    }
    // Entry 4 is the rotation, and rw and rh hold its canvas as filled by the call on the stored
    // copy.
    const platform::Bitmap& tilted = *results[4].first;
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ(at(tilted, 0, 0, c), 0);
        EXPECT_EQ(at(tilted, rw - 1, rh - 1, c), 0);
    }
}

TEST(TransformationFilter, TurnsExchangeResolutionsAndScaleThePage)
{
    WsxImageFilter::Results results;
    // The page is 300 x 200 at 300 x 200 dpi, with file type 3 and compression 7. The turned page
    // must carry these values through.
    const auto page = image(rgbx(300, 200, colourPattern), 300, 200, false, 3, 7);
    const auto turned = TransformationImageFilter("transformation", {{"rotation", "1"}}).run(page, results);
    const auto info = turned->getImageInfo();
    EXPECT_EQ(info->width, 200);
    EXPECT_EQ(info->height, 300);
    // A quarter turn swaps the resolutions along with the sides. The half turn below keeps them.
    EXPECT_EQ(info->xdpi, 200);
    EXPECT_EQ(info->ydpi, 300);
    EXPECT_EQ(info->fileType, 3);
    EXPECT_EQ(info->compression, 7);
    EXPECT_EQ(info->colorFormat->photometric, 4);
    // Clockwise: the top-left source pixel lands in the top-right corner.
    EXPECT_EQ(at(bitmapOf(turned), 199, 0, 0), colourPattern(0, 0).r);
    EXPECT_EQ(at(bitmapOf(turned), 199, 0, 1), colourPattern(0, 0).g);
    EXPECT_TRUE(results.empty());

    const auto half = TransformationImageFilter("t", {{"rotation", "2"}}).run(page, results)->getImageInfo();
    EXPECT_EQ(std::make_pair(half->xdpi, half->ydpi), std::make_pair(300, 200));

    const auto scaled = TransformationImageFilter("t", {{"width", "150"}}).run(page, results)->getImageInfo();
    EXPECT_EQ(std::make_pair(scaled->width, scaled->height), std::make_pair(150, 100));
    // The width applies to the page before the turn. 300 x 200 scaled to width 50 is 50 x 33, and
    // turned it is 33 x 50.
    const auto both = TransformationImageFilter("t", {{"rotation", "1"}, {"width", "50"}}).run(page, results);
    EXPECT_EQ(std::make_pair(both->getImageInfo()->width, both->getImageInfo()->height), std::make_pair(33, 50));
    // Sizes set through the setters: the other side keeps the aspect ratio.
    TransformationImageFilter setWidth, setHeight;
    setWidth.setWidth(150);
    setHeight.setHeight(50);
    EXPECT_EQ(setWidth.getWidth(), 150);
    EXPECT_EQ(setHeight.getHeight(), 50);
    const auto widthSet = setWidth.run(page, results)->getImageInfo();
    EXPECT_EQ(std::make_pair(widthSet->width, widthSet->height), std::make_pair(150, 100));
    const auto heightSet = setHeight.run(page, results)->getImageInfo();
    // A height of 50 on 300 x 200 gives 300 * 50 / 200 = 75 for the width.
    EXPECT_EQ(std::make_pair(heightSet->width, heightSet->height), std::make_pair(75, 50));
    // A negative width is ignored, so the page keeps its size.
    const auto negative = TransformationImageFilter("t", {{"width", "-5"}}).run(page, results)->getImageInfo();
    EXPECT_EQ(std::make_pair(negative->width, negative->height), std::make_pair(300, 200));

    // A side that the aspect ratio would make too long is refused.
    const auto tall = image(gray(2, 20000, pattern));
    // At width 32767, a 2 x 20000 page would need a height of 32767 * 10000. That side is refused,
    // and the details name it.
    try
    {
        TransformationImageFilter("t", {{"width", "32767"}}).run(tall, results);
        ADD_FAILURE();
    }
    catch (const WsxException& e)
    {
        EXPECT_EQ(e.getErrorCode(), WsxException::InvalidArgument);
        EXPECT_EQ(e.getDetails(), "height");
    }
}

TEST(TransformationFilter, ResultsBeyondThePixelLimitAreRefusedBeforeDrawing)
{
    // Each side within 32767, the area not: refused with -31 at once, so no
    // output is written that could never be read again.
    WsxImageFilter::Results results;
    const auto page = image(rgbx(300, 200, colourPattern), 300, 200);
    // 32767 x 9000 is 294,903,000 pixels, which is past the limit named in the message below even
    // though both sides fit. A height of 30000 on a 300 x 200 page makes the width 45000, which
    // breaks the side limit before the area is reached.
    const std::vector<WsxImageFilter::Settings> requests = {
        {{"width", "32767"}, {"height", "32767"}},
        {{"width", "32767"}, {"height", "9000"}},
        {{"width", "32767"}},                     // the aspect ratio makes 32767 x 21844
        {{"height", "30000"}, {"rotation", "1"}}, // 45000 x 30000 would break the side first
    };
    for (const auto& settings : requests)
    {
        try
        {
            TransformationImageFilter("t", settings).run(page, results);
            ADD_FAILURE() << settings.begin()->second;
        }
        catch (const WsxException& e)
        {
            EXPECT_EQ(e.getErrorCode(), WsxException::InvalidArgument);
        }
    }
    try
    {
        // The same request made straight to the bitmap transform is refused too. Its message gives
        // the size asked for and the limit.
        CGImageEx::Transform(ImageConverter::getCGImage(page), nullptr, 0, 32767, 9000);
        ADD_FAILURE();
    }
    catch (const WsxException& e)
    {
        EXPECT_EQ(e.getErrorCode(), WsxException::InvalidArgument);
        EXPECT_NE(e.getDetails().find("32767 x 9000"), std::string::npos) << e.getDetails();
        EXPECT_NE(e.getDetails().find("268435456 pixels"), std::string::npos) << e.getDetails();
    }
}

TEST(TransformationFilter, BitonalPagesStayBitonal)
{
    WsxImageFilter::Results results;
    // This is a 64 x 40 bitonal page of 3 x 5 cells. Both a turn and a resize must give a 1-bit
    // grey page with no levels between black and white.
    const auto page = image(bits(64, 40, [](int x, int y) { return (x / 3 + y / 5) % 2 == 0; }), 300, 300, true, 2, 4);
    for (const char* settings : {"rotation", "width"})
    {
        const auto out =
            TransformationImageFilter("t", {{settings, settings[0] == 'r' ? "3" : "45"}}).run(page, results);
        const auto format = out->getImageInfo()->colorFormat;
        EXPECT_EQ(format->photometric, 0);
        EXPECT_EQ(format->bitsPerComponent, 1);
        const platform::Bitmap& b = bitmapOf(out);
        for (std::size_t y = 0; y < b.getHeight(); ++y)
            for (std::size_t x = 0; x < b.getWidth(); ++x)
            {
                ASSERT_TRUE(at(b, int(x), int(y)) == 0 || at(b, int(x), int(y)) == 255);
            }
    }
}

TEST(CropFilter, CutsTheRectangle)
{
    WsxImageFilter::Results results;
    // The page is 200 x 100 at 300 x 150 dpi, with file type 5 and compression 5.
    const auto page = image(rgbx(200, 100, colourPattern), 300, 150, false, 5, 5);
    // A rectangle of all zeros asks for no crop, and the very input comes back.
    EXPECT_EQ(CropImageFilter("crop", {{"rectangle", "0,0,0,0"}}).run(page, results), page);

    // The rectangle is left, top, right, bottom with the far edges exclusive, so 10,20,110,70
    // gives 100 x 50. The crop resets file type and compression to 0 but keeps the resolutions.
    const auto cut = CropImageFilter("crop", {{"rectangle", "10,20,110,70"}}).run(page, results);
    const auto info = cut->getImageInfo();
    EXPECT_EQ(std::make_tuple(info->width, info->height, info->fileType, info->compression, info->xdpi, info->ydpi),
              std::make_tuple(100, 50, 0, 0, 300, 150));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
        {
            ASSERT_EQ(at(bitmapOf(cut), x, y, 0), colourPattern(x + 10, y + 20).r);
        }

    // Partly outside: the part inside the image.
    const auto edge = CropImageFilter("crop", {{"rectangle", "150,-10,260,40"}}).run(page, results);
    EXPECT_EQ(std::make_pair(edge->getImageInfo()->width, edge->getImageInfo()->height), std::make_pair(50, 40));
    EXPECT_EQ(at(bitmapOf(edge), 0, 0, 2), colourPattern(150, 0).b);

    // Each of these rectangles leaves no pixels. One starts at the right edge, one lies wholly
    // above and to the left, one has zero width, and one starts at the bottom edge. Each is
    // refused as an invalid "rectangle".
    for (const char* outside : {"200,0,300,50", "-50,-50,-1,-1", "10,10,10,50", "0,100,200,300"})
    {
        try
        {
            CropImageFilter("crop", {{"rectangle", outside}}).run(page, results);
            ADD_FAILURE() << outside;
        }
        catch (const WsxException& e)
        {
            EXPECT_EQ(e.getErrorCode(), WsxException::InvalidArgument);
            EXPECT_EQ(e.getDetails(), "rectangle");
        }
    }
    // A null page is not caught as an argument error. The test expects std::bad_cast to come out
    // of the run.
    EXPECT_THROW(CropImageFilter("crop", {{"rectangle", "1,1,5,5"}}).run(nullptr, results), std::bad_cast);
}

TEST(ColorFilter, BrightnessAndContrastFollowTheFormula)
{
    WsxImageFilter::Results results;
    const int levels[] = {0, 64, 127, 128, 200, 255};
    // Six pixels carry the levels 0, 64, 127, 128, 200 and 255. In the colour page each channel
    // takes them in a different order, so a swapped or shared channel would show.
    const auto greyPage = image(gray(6, 1, [&](int x, int) { return std::uint8_t(levels[x]); }));
    const auto colourPage = image(rgbx(6, 1, [&](int x, int) {
        return Rgb{std::uint8_t(levels[x]), std::uint8_t(levels[5 - x]), std::uint8_t(levels[(x + 2) % 6])};
    }));
    // The pairs cover full and minimal brightness, the neutral contrast, maximal and minimal
    // contrast, the first step above neutral, and two mixed settings.
    const std::pair<int, int> settings[] = {{255, 127}, {1, 127},   {160, 127}, {127, 255},
                                            {0, 1},     {127, 128}, {90, 200},  {200, 60}};
    for (const auto& [b, k] : settings)
    {
        ColorTransformationImageFilter filter("c",
                                              {{"brightness", std::to_string(b)}, {"contrast", std::to_string(k)}});
        const auto grey = filter.run(greyPage, results);
        ASSERT_NE(grey, greyPage);
        EXPECT_EQ(grey->getImageInfo()->colorFormat->photometric, 0); // grey stays grey
        EXPECT_EQ(grey->getImageInfo()->colorFormat->bitsPerComponent, 8);
        const auto colour = filter.run(colourPage, results);
        EXPECT_EQ(colour->getImageInfo()->colorFormat->photometric, 4);
        for (int x = 0; x < 6; ++x)
        {
            EXPECT_NEAR(at(bitmapOf(grey), x, 0), expectedLevel(levels[x], b, k), 1) << b << "/" << k;
            EXPECT_NEAR(at(bitmapOf(colour), x, 0, 0), expectedLevel(levels[x], b, k), 1);
            EXPECT_NEAR(at(bitmapOf(colour), x, 0, 1), expectedLevel(levels[5 - x], b, k), 1);
            EXPECT_NEAR(at(bitmapOf(colour), x, 0, 2), expectedLevel(levels[(x + 2) % 6], b, k), 1);
        }
    }
    // With brightness 255 alone the offset is +1, so even black reaches 0 - 0.5 + 0.5 + 1 = 1.0,
    // which is 255.
    EXPECT_EQ(at(bitmapOf(ColorTransformationImageFilter("c", {{"brightness", "255"}}).run(greyPage, results)), 0, 0),
              255);
    // Both 0 and 127 mean unchanged: the very input comes back.
    for (const auto& [b, k] : {std::pair<int, int>{0, 127}, {127, 0}, {0, 0}, {127, 127}})
    {
        EXPECT_EQ(
            ColorTransformationImageFilter("c", {{"brightness", std::to_string(b)}, {"contrast", std::to_string(k)}})
                .run(colourPage, results),
            colourPage);
    }
    // The bitmap-level call keeps the same rule: with the neutral pair it hands back the same
    // bitmap object.
    const auto bitmap = std::dynamic_pointer_cast<WsxImageImpl>(colourPage)->getBitmap();
    EXPECT_EQ(CGImageEx::UpdateBrightnessContrast(bitmap, 0, 127), bitmap);
}

TEST(ColorFilter, ConvertsToGreyAndToBitonal)
{
    WsxImageFilter::Results results;
    // The left half is pure red. The right half has 4-row stripes of 10 and 250, starting dark at
    // row 0. The page is 200 x 100 dpi, so the resolutions can be checked after conversion.
    const auto page = image(rgbx(64, 48,
                                 [](int x, int y) {
                                     if (x < 32)
                                         return Rgb{255, 0, 0};
                                     return (y / 4) % 2 ? Rgb{250, 250, 250} : Rgb{10, 10, 10};
                                 }),
                            200, 100);
    const auto grey = ColorTransformationImageFilter("c", {{"convertmode", "2"}}).run(page, results);
    const auto format = grey->getImageInfo()->colorFormat;
    EXPECT_EQ(std::make_tuple(format->photometric, format->bitsPerComponent, format->components),
              std::make_tuple(0, 8, 1));
    EXPECT_EQ(at(bitmapOf(grey), 3, 3), 77); // luma of pure red
    // A default-built filter has convert mode 0. Setting mode 2 through the setter must give the
    // same grey as the setting string.
    ColorTransformationImageFilter toGrey;
    EXPECT_EQ(toGrey.getConvertMode(), 0);
    toGrey.setConvertMode(2);
    EXPECT_EQ(toGrey.getConvertMode(), 2);
    EXPECT_EQ(at(bitmapOf(toGrey.run(page, results)), 3, 3), 77);
    EXPECT_EQ(std::make_pair(grey->getImageInfo()->xdpi, grey->getImageInfo()->ydpi), std::make_pair(200, 100));

    const auto binary = ColorTransformationImageFilter("c", {{"convertmode", "1"}}).run(page, results);
    const auto bitonal = binary->getImageInfo()->colorFormat;
    EXPECT_EQ(std::make_tuple(bitonal->photometric, bitonal->bitsPerComponent, bitonal->components),
              std::make_tuple(0, 1, 1));
    const platform::Bitmap& b = bitmapOf(binary);
    ASSERT_EQ(std::make_pair(b.getWidth(), b.getHeight()), std::make_pair(std::size_t(64), std::size_t(48)));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
        {
            ASSERT_TRUE(at(b, x, y) == 0 || at(b, x, y) == 255);
        }
    // Row 1 is in stripe 0, which is dark (10). Row 5 is in stripe 1, which is light (250).
    EXPECT_EQ(at(b, 48, 1), 0);   // dark stripe
    EXPECT_EQ(at(b, 48, 5), 255); // light stripe

    // A bitonal page is left alone whatever the settings.
    const auto page1 = image(bits(16, 16, [](int x, int) { return x % 2 == 0; }), 300, 300, true);
    EXPECT_EQ(ColorTransformationImageFilter("c", {{"convertmode", "2"}, {"brightness", "200"}}).run(page1, results),
              page1);
}
