// The drawing context: quarter turns in the y-up drawing space, scaling,
// turns by any angle, alpha, fills and clips, and cut-outs of bitmaps.
#include "tests/WsxImaging/Fixtures.h"

#include "Platform/Imaging/Graphics/BitmapContext.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;

namespace
{
std::unique_ptr<BitmapContext> grayContext(std::size_t width, std::size_t height)
{
    return BitmapContext::create(nullptr, width, height, 8, 0, ColorSpace::createDeviceGray(), kBitmapInfoNone);
}

std::vector<std::uint8_t> pixelsOf(BitmapContext& context)
{
    std::vector<std::uint8_t> out;
    for (std::size_t y = 0; y < context.getHeight(); ++y)
        out.insert(out.end(), context.getData() + y * context.getBytesPerRow(),
                   context.getData() + y * context.getBytesPerRow() + context.getWidth());
    return out;
}

// Rows 1 2 3 / 4 5 6.
BitmapRef sixValues()
{
    return fixtures::makeBitmap(3, 2, PixelFormat::Gray8, [](std::size_t x, std::size_t y, std::uint8_t* p) {
        *p = static_cast<std::uint8_t>(1 + x + 3 * y);
    });
}
} // namespace

TEST(Drawing, QuarterTurnsTurnCounterClockwiseForPositiveAngles)
{
    struct Case
    {
        int code;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {0, {1, 2, 3, 4, 5, 6}},
        {1, {4, 1, 5, 2, 6, 3}},
        {2, {6, 5, 4, 3, 2, 1}},
        {3, {3, 6, 2, 5, 1, 4}},
    };
    const double W = 3, H = 2;
    for (const Case& c : cases)
    {
        auto context = c.code % 2 ? grayContext(2, 3) : grayContext(3, 2);
        if (c.code == 3)
            context->rotateCTM(M_PI / 2), context->translateCTM(0, -H);
        else if (c.code == 2)
            context->rotateCTM(M_PI), context->translateCTM(-W, -H);
        else if (c.code == 1)
            context->rotateCTM(-M_PI / 2), context->translateCTM(-W, 0);
        context->drawImage(Rect(0, 0, W, H), *sixValues());
        EXPECT_EQ(pixelsOf(*context), c.expected) << "code " << c.code;
    }
}

TEST(Drawing, ScalingKeepsFlatImagesFlatAndAveragesWhenReducing)
{
    const auto flat =
        fixtures::makeBitmap(31, 17, PixelFormat::Gray8, [](std::size_t, std::size_t, std::uint8_t* p) { *p = 77; });
    for (InterpolationQuality quality :
         {InterpolationQuality::Default, InterpolationQuality::High, InterpolationQuality::None})
    {
        auto context = grayContext(50, 9);
        context->setInterpolationQuality(quality);
        context->drawImage(Rect(0, 0, 50, 9), *flat);
        for (std::uint8_t v : pixelsOf(*context))
        {
            ASSERT_EQ(v, 77);
        }
    }
    // A 1-pixel checkerboard reduced by 4 is mid grey, not a sample of it.
    const auto checker = fixtures::makeBitmap(
        64, 64, PixelFormat::Gray8, [](std::size_t x, std::size_t y, std::uint8_t* p) { *p = (x + y) % 2 ? 255 : 0; });
    auto reduced = grayContext(16, 16);
    reduced->setInterpolationQuality(InterpolationQuality::High);
    reduced->drawImage(Rect(0, 0, 16, 16), *checker);
    for (std::uint8_t v : pixelsOf(*reduced))
    {
        ASSERT_NEAR(v, 128, 3);
    }
    // Doubling with no interpolation repeats pixels.
    auto doubled = grayContext(6, 4);
    doubled->setInterpolationQuality(InterpolationQuality::None);
    doubled->drawImage(Rect(0, 0, 6, 4), *sixValues());
    EXPECT_EQ(pixelsOf(*doubled),
              (std::vector<std::uint8_t>{1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6}));
}

TEST(Drawing, TurnByAnyAngleCoversOnlyThePicture)
{
    const auto flat =
        fixtures::makeBitmap(40, 40, PixelFormat::Gray8, [](std::size_t, std::size_t, std::uint8_t* p) { *p = 200; });
    auto context = grayContext(57, 57);
    context->setInterpolationQuality(InterpolationQuality::High);
    // About the centre of the canvas.
    context->translateCTM(28.5, 28.5);
    context->rotateCTM(M_PI / 4);
    context->drawImage(Rect(-20, -20, 40, 40), *flat);
    const auto pixels = pixelsOf(*context);
    EXPECT_EQ(pixels[0], 0);              // corner not covered: left as it was
    EXPECT_EQ(pixels[28 * 57 + 28], 200); // centre
    EXPECT_EQ(pixels[28 * 57 + 2], 200);  // near the left tip of the diamond
}

TEST(Drawing, AlphaIsFlattenedOverWhiteInContextsWithoutAlpha)
{
    const auto rgba = fixtures::makeBitmap(2, 1, PixelFormat::RGBA32, [](std::size_t x, std::size_t, std::uint8_t* p) {
        p[0] = p[1] = p[2] = 0;
        p[3] = x == 0 ? 0 : 255;
    });
    auto context = grayContext(2, 1);
    context->drawImage(Rect(0, 0, 2, 1), *rgba);
    EXPECT_EQ(pixelsOf(*context), (std::vector<std::uint8_t>{255, 0}));
    // Premultiplied BGRA contexts composite over what they hold.
    auto bgra =
        BitmapContext::create(nullptr, 2, 1, 8, 0, ColorSpace::createDeviceRGB(), kBitmapInfoPremultipliedFirstLittle);
    bgra->setFillColor(1, 0, 0, 1);
    bgra->fillRect(Rect(0, 0, 2, 1));
    bgra->drawImage(Rect(0, 0, 2, 1), *rgba);
    const std::uint8_t* p = bgra->getData();
    EXPECT_EQ(std::vector<std::uint8_t>(p, p + 8), (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0, 0, 255}));
}

TEST(Drawing, FillAndClipWorkInDeviceRows)
{
    auto context = grayContext(4, 4);
    context->clipToRect(Rect(1, 0, 3, 2)); // bottom half, columns 1-3 (y up)
    context->setFillColor(1, 1, 1, 1);
    context->fillRect(Rect(0, 0, 4, 4));
    EXPECT_EQ(pixelsOf(*context),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255}));
}

TEST(Drawing, CutOutsOfBitmaps)
{
    const auto checker = fixtures::bitonalChecker(37, 23);
    const auto cut = checker->createWithImageInRect(Rect(5, 4, 10.5, 6));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->getWidth(), 11u);
    EXPECT_EQ(cut->getHeight(), 6u);
    const auto all = fixtures::rgbaOf(*checker);
    const auto part = fixtures::rgbaOf(*cut);
    for (std::size_t y = 0; y < 6; ++y)
        for (std::size_t x = 0; x < 11; ++x)
        {
            ASSERT_EQ(part[(y * 11 + x) * 4], all[((y + 4) * 37 + x + 5) * 4]);
        }
    EXPECT_FALSE(checker->createWithImageInRect(Rect(40, 0, 5, 5)));
    // A context can hand its memory over without a copy.
    auto context = grayContext(3, 2);
    context->drawImage(Rect(0, 0, 3, 2), *sixValues());
    const std::uint8_t* memory = context->getData();
    const auto taken = context->takeImage();
    EXPECT_EQ(taken->getData(), memory);
    EXPECT_EQ(taken->getRow(1)[2], 6);
}
