// Turning, cropping and resampling of raw images: small hand-worked
// fixtures, the rules for odd arguments, and plain models on random images
// of awkward sizes.
#include "tests/Imvora/Support.h"

#include <gtest/gtest.h>

#include <algorithm>

using imvora::CropRect;
using imvora::RawImage;
using namespace imvoratest;

namespace
{

RawImage sixValues(int channels)
{
    // 3 x 2: values 1..6 row by row, each channel offset by 10 x channel.
    std::vector<std::uint8_t> bytes;
    for (int v = 1; v <= 6; ++v)
        for (int c = 0; c < channels; ++c)
            bytes.push_back(static_cast<std::uint8_t>(v + 10 * c));
    return RawImage(3, 2, channels, bytes.data());
}

std::vector<int> firstChannel(const RawImage& image)
{
    std::vector<int> values;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            values.push_back(at(image, x, y));
    return values;
}
} // namespace

TEST(RawGeometry, QuarterAndHalfTurnsOfAHandFixture)
{
    ConstraintGuard guard(1, 100);
    // 1 2 3        clockwise:  4 1      counter-clockwise: 3 6     half: 6 5 4
    // 4 5 6                    5 2                          2 5           3 2 1
    //                          6 3                          1 4
    for (int channels : {1, 3, 4})
    {
        RawImage cw = sixValues(channels);
        cw.rotate(90);
        EXPECT_EQ(cw.width(), 2);
        EXPECT_EQ(cw.height(), 3);
        EXPECT_EQ(firstChannel(cw), (std::vector<int>{4, 1, 5, 2, 6, 3})) << channels;
        EXPECT_EQ(cw.channels(), channels == 4 ? 3 : channels);

        RawImage ccw = sixValues(channels);
        ccw.rotate(-90);
        EXPECT_EQ(firstChannel(ccw), (std::vector<int>{3, 6, 2, 5, 1, 4})) << channels;
        RawImage ccw270 = sixValues(channels);
        ccw270.rotate(270);
        EXPECT_EQ(pixels(ccw270), pixels(ccw));

        RawImage half = sixValues(channels);
        half.rotate(180);
        EXPECT_EQ(firstChannel(half), (std::vector<int>{6, 5, 4, 3, 2, 1})) << channels;
        // Whole pixels move: every channel keeps its offset, alpha included.
        for (int c = 0; c < channels; ++c)
        {
            EXPECT_EQ(at(half, 0, 0, c), 6 + 10 * c);
        }

        RawImage unchanged = sixValues(channels);
        unchanged.rotate(45);
        EXPECT_EQ(pixels(unchanged), pixels(sixValues(channels)));
    }
}

TEST(RawGeometry, TurnsMatchThePlainModel)
{
    ConstraintGuard guard(1, 100);
    std::mt19937 random(7);
    for (const Size s : kSizes)
        for (int channels : {1, 3})
        {
            const RawImage source = randomImage(s.width, s.height, channels, random);
            RawImage cw(source), ccw(source), half(source);
            cw.rot90(false);
            ccw.rot90(true);
            half.rot180();
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x)
                    for (int c = 0; c < channels; ++c)
                    {
                        const int v = at(source, x, y, c);
                        // Clockwise: input (x, y) lands at column height-1-y, row x.
                        ASSERT_EQ(at(cw, s.height - 1 - y, x, c), v);
                        ASSERT_EQ(at(ccw, y, s.width - 1 - x, c), v);
                        ASSERT_EQ(at(half, s.width - 1 - x, s.height - 1 - y, c), v);
                    }
        }
}

TEST(RawGeometry, CropRectanglesAndContent)
{
    // 200 x 150 white page, black block at columns 40..79, rows 30..89.
    std::vector<std::uint8_t> bytes(200 * 150, 255);
    for (int y = 30; y < 90; ++y)
        for (int x = 40; x < 80; ++x)
            bytes[y * 200 + x] = 0;
    const RawImage page(200, 150, 1, bytes.data());
    ASSERT_TRUE(page.isBinary());

    struct Case
    {
        const char* name;
        int left, top, right, bottom;
        int width, height, x0, y0; // expected size and source of the new (0, 0)
    };
    const Case cases[] = {
        {"plain", 10, 20, 110, 70, 100, 50, 10, 20},
        {"reversed", 110, 70, 10, 20, 100, 50, 10, 20},
        {"whole image", 0, 0, 200, 150, 200, 150, 0, 0},
        {"empty", 10, 10, 10, 50, 200, 150, 0, 0},
        // Outside the image: the content, no margin.
        {"outside", -5, 0, 300, 10, 40, 60, 40, 30},
    };
    for (const Case& c : cases)
    {
        RawImage image(page);
        image.crop(c.left, c.top, c.right, c.bottom);
        ASSERT_EQ(image.width(), c.width) << c.name;
        ASSERT_EQ(image.height(), c.height) << c.name;
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
            {
                ASSERT_EQ(at(image, x, y), bytes[(y + c.y0) * 200 + x + c.x0]) << c.name;
            }
    }

    // The content rectangle: columns with 30 dark pixels, rows with 40, and a
    // margin of 5 per cent (10 and 7 pixels).
    const CropRect rect = page.cropCalcRect(0.2, 0.05);
    EXPECT_EQ(rect.left, 30);
    EXPECT_EQ(rect.right, 90);
    EXPECT_EQ(rect.top, 23);
    EXPECT_EQ(rect.bottom, 97);
    // A fraction no column reaches: nothing found.
    const CropRect none = page.cropCalcRect(0.9, 0);
    EXPECT_EQ(none.left, 200);
    EXPECT_EQ(none.right, 0);
}

TEST(RawGeometry, AutoCropKeepsABlackFrame)
{
    // A bitonal page with a black frame 10 pixels wide and some text in it.
    std::vector<std::uint8_t> bytes(300 * 200, 255);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            if (x < 10 || y < 10 || x >= 290 || y >= 190 || (y % 20 < 3 && x > 50 && x < 250))
                bytes[y * 300 + x] = 0;
    RawImage image(300, 200, 1, bytes.data());
    image.autoCrop(0, 0);
    EXPECT_EQ(image.width(), 300);
    EXPECT_EQ(image.height(), 200);
    // Without the frame the text lines alone are kept (1 per cent of the
    // height makes a column count, so the margins go).
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            if (x < 10 || y < 10 || x >= 290 || y >= 190)
                bytes[y * 300 + x] = 255;
    RawImage text(300, 200, 1, bytes.data());
    text.autoCrop(0, 0);
    EXPECT_EQ(text.width(), 199);
    EXPECT_EQ(text.height(), 163);
}

TEST(RawGeometry, ExtractRect)
{
    ConstraintGuard guard(1, 100);
    std::mt19937 random(3);
    const RawImage source = randomImage(13, 11, 3, random);
    RawImage out;
    ASSERT_TRUE(source.extractRect_uc(out, 2, 3, 9, 10));
    ASSERT_EQ(out.width(), 7);
    ASSERT_EQ(out.height(), 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 3; ++c)
            {
                ASSERT_EQ(at(out, x, y, c), at(source, x + 2, y + 3, c));
            }
    EXPECT_FALSE(source.extractRect_uc(out, 2, 3, 14, 10));
    EXPECT_FALSE(source.extractRect_uc(out, 5, 3, 5, 10));
    EXPECT_EQ(out.width(), 7);
}

TEST(RawGeometry, ResizeSizes)
{
    RawImage photo(1600, 1200, 3, nullptr);
    photo.resize(800, 0);
    EXPECT_EQ(photo.width(), 800);
    EXPECT_EQ(photo.height(), 600);
    photo.resize(0, 300);
    EXPECT_EQ(photo.width(), 400);
    EXPECT_EQ(photo.height(), 300);
    photo.resize(0, 0);
    EXPECT_EQ(photo.width(), 400);
    photo.resize(-5, -5);
    EXPECT_EQ(photo.width(), 400);

    RawImage alpha(120, 100, 4, nullptr);
    alpha.resize(60, 50);
    EXPECT_EQ(alpha.channels(), 3);

    // Hand-worked: 1 x 2 rows 0 and 100 stretched to 3 rows: the middle row
    // has y0 = 0, fy = 1 of H - 1 = 2: (0 x (3 - 1) + 100 x 1) x 1 / 3 = 33.
    ConstraintGuard guard(1, 100);
    const std::uint8_t column[] = {0, 100};
    RawImage tall(1, 2, 1, column);
    tall.resize(1, 3);
    EXPECT_EQ(firstChannel(tall), (std::vector<int>{0, 33, 100}));
}

TEST(RawGeometry, ResizeAndDecimateMatchThePlainModels)
{
    ConstraintGuard guard(1, 100);
    std::mt19937 random(11);
    for (const Size s : kSizes)
        for (const Size target : {Size{1, 1}, Size{1, 4}, Size{5, 1}, Size{3, 2}, Size{s.width, s.height},
                                  Size{2 * s.width + 1, s.height + 3}, Size{9, 7}})
        {
            const RawImage source = randomImage(s.width, s.height, 3, random);
            const long long W = target.width, H = target.height;
            RawImage resized(source);
            resized.resize(target.width, target.height);
            ASSERT_EQ(resized.width(), target.width);
            ASSERT_EQ(resized.height(), target.height);
            RawImage reduced;
            source.decimate(target.width, target.height, reduced);
            ASSERT_EQ(reduced.width(), target.width);
            for (int Y = 0; Y < H; ++Y)
                for (int X = 0; X < W; ++X)
                {
                    const int y0 =
                        H == 1 ? std::min(1, s.height - 1) : static_cast<int>(Y * (s.height - 1LL) / (H - 1));
                    const long long fy = H == 1 ? 0 : Y * (s.height - 1LL) % (H - 1);
                    const int x0 = W == 1 ? std::min(1, s.width - 1) : static_cast<int>(X * (s.width - 1LL) / (W - 1));
                    const long long fx = W == 1 ? 0 : X * (s.width - 1LL) % (W - 1);
                    const int y1 = std::min(y0 + 1, s.height - 1), x1 = std::min(x0 + 1, s.width - 1);
                    const int nearX = std::min<long long>((W + 2 * X * s.width) / (2 * W), s.width - 1);
                    const int nearY = std::min<long long>((H + 2 * Y * s.height) / (2 * H), s.height - 1);
                    for (int c = 0; c < 3; ++c)
                    {
                        const long long A = at(source, x0, y0, c), B = at(source, x1, y0, c);
                        const long long C = at(source, x0, y1, c), D = at(source, x1, y1, c);
                        const long long expected =
                            ((A * (H - fy) + C * fy) * (W - fx) + (B * (H - fy) + D * fy) * fx) / (W * H);
                        ASSERT_EQ(at(resized, X, Y, c), expected)
                            << s.width << "x" << s.height << " -> " << W << "x" << H << " at " << X << "," << Y;
                        ASSERT_EQ(at(reduced, X, Y, c), at(source, nearX, nearY, c));
                    }
                }
            // Resampling to the same size copies.
            if (target.width == s.width && target.height == s.height)
            {
                ASSERT_EQ(pixels(resized), pixels(source));
            }
        }
}

TEST(RawGeometry, DecimateToGray)
{
    ConstraintGuard guard(1, 100);
    std::mt19937 random(5);
    for (const Size s : kSizes)
        for (int step : {1, 2, 3})
            for (int channels : {1, 3, 4})
            {
                const RawImage source = randomImage(s.width, s.height, channels, random);
                RawImage out;
                source.decimateToGray(step, out);
                if (s.width / step == 0 || s.height / step == 0)
                {
                    EXPECT_EQ(out.width(), 0);
                    continue;
                }
                ASSERT_EQ(out.width(), s.width / step);
                ASSERT_EQ(out.height(), s.height / step);
                ASSERT_EQ(out.channels(), 1);
                for (int y = 0; y < out.height(); ++y)
                    for (int x = 0; x < out.width(); ++x)
                    {
                        const int sx = x * step, sy = y * step;
                        const int expected = channels == 1 ? at(source, sx, sy)
                                                           : (29 * at(source, sx, sy, 0) + 150 * at(source, sx, sy, 1) +
                                                              77 * at(source, sx, sy, 2)) >>
                                                                 8;
                        ASSERT_EQ(at(out, x, y), expected);
                    }
            }
    RawImage out;
    randomImage(5, 5, 1, random).decimateToGray(0, out);
    EXPECT_EQ(out.width(), 0);
}
