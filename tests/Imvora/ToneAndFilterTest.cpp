// Tone curve, measures, line drawing and the local filters of raw images:
// hand-worked fixtures and plain models on random images of awkward sizes.
#include "tests/Imvora/Support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using imvora::ELine;
using imvora::EPointBase;
using imvora::MeanStdev;
using imvora::RawImage;
using namespace imvoratest;

namespace
{

int clampIndex(int v, int n)
{
    return std::min(n - 1, std::max(0, v));
}

RawImage grey(int width, int height, std::uint8_t value)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height, value);
    return RawImage(width, height, 1, bytes.data());
}
} // namespace

TEST(RawTone, BrightnessAndContrastOfGrey)
{
    ConstraintGuard guard(1, 100);
    std::vector<std::uint8_t> ramp(256);
    for (int v = 0; v < 256; ++v)
        ramp[v] = static_cast<std::uint8_t>(v);
    const RawImage source(16, 16, 1, ramp.data());

    RawImage brighter(source);
    brighter.contrastBrightness(0, 10);
    RawImage steeper(source), steeperIgnoringBrightness(source), flatter(source);
    steeper.contrastBrightness(127, 0);
    steeperIgnoringBrightness.contrastBrightness(127, 50);
    flatter.contrastBrightness(-128, 0);
    for (int v = 0; v < 256; ++v)
    {
        const int x = v % 16, y = v / 16;
        EXPECT_EQ(at(brighter, x, y), std::min(255, v + 10));
        // ((2v - 255) x 255 / 128 + 255) / 2, clamped.
        EXPECT_EQ(at(steeper, x, y), std::min(255, std::max(0, ((2 * v - 255) * 255 / 128 + 255) / 2)));
        EXPECT_EQ(at(steeperIgnoringBrightness, x, y), at(steeper, x, y));
        // A negative contrast flattens: (2v - 255) x 127 / 255.
        EXPECT_EQ(at(flatter, x, y), ((2 * v - 255) * 127 / 255 + 255) / 2);
    }

    // A binary image is left alone, and so is (0, 0).
    RawImage bitonal = grey(8, 8, 255);
    ASSERT_TRUE(bitonal.isBinary());
    bitonal.contrastBrightness(0, -40);
    EXPECT_EQ(at(bitonal, 3, 3), 255);
}

TEST(RawTone, ColourKeepsHueAndSaturation)
{
    ConstraintGuard guard(1, 100);
    // Red 200, green 100, blue 50 brightened by 20, worked by hand:
    // L = 125, d = 150, hue = 50 x 60 / 150 = 20, S = 150 x 256 / 250 = 153;
    // L' = 145, v = 153 x 110 = 16830, a = 145 - 65 = 80, c = 131,
    // x = 131 x X[20] / 256 = 131 x 85 / 256 = 43: (R, G, B) = (211, 123, 80).
    const std::uint8_t orange[] = {50, 100, 200, 77};
    RawImage image(1, 1, 4, orange);
    image.contrastBrightness(0, 20);
    EXPECT_EQ(at(image, 0, 0, 0), 80);
    EXPECT_EQ(at(image, 0, 0, 1), 123);
    EXPECT_EQ(at(image, 0, 0, 2), 211);
    EXPECT_EQ(at(image, 0, 0, 3), 77);

    // Grey pixels of a colour image follow the grey curve.
    const std::uint8_t greys[] = {90, 90, 90, 250, 250, 250};
    RawImage pair(2, 1, 3, greys);
    pair.contrastBrightness(0, 10);
    EXPECT_EQ(at(pair, 0, 0, 1), 100);
    EXPECT_EQ(at(pair, 1, 0, 2), 255);
}

TEST(RawTone, NormsAndCorrelation)
{
    const std::uint8_t two[] = {0, 255};
    ConstraintGuard small(1, 100);
    const MeanStdev norms = RawImage(2, 1, 1, two).imageNorms();
    EXPECT_DOUBLE_EQ(norms.mean, 127.5);
    EXPECT_DOUBLE_EQ(norms.stdev, 127.5);
    const MeanStdev empty = RawImage().imageNorms();
    EXPECT_EQ(empty.mean, 0);
    EXPECT_EQ(empty.stdev, 0);

    // A smooth picture against itself, its negative and a flat one.
    std::vector<std::uint8_t> bytes(300 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 300; ++x)
            bytes[y * 300 + x] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 23.0) * std::cos(y / 31.0));
    const RawImage picture(300, 240, 1, bytes.data());
    RawImage negative(picture);
    negative.invert();
    EXPECT_GT(picture.compareTo(picture), 0.95);
    EXPECT_LT(picture.compareTo(negative), -0.95);
    EXPECT_EQ(picture.compareTo(grey(300, 240, 90)), 0);
    // Sizes that fit neither case.
    EXPECT_EQ(picture.compareTo(grey(299, 239, 90)), 0);
}

TEST(RawTone, CorrelationMatchesThePlainPearson)
{
    ConstraintGuard guard(1, 100);
    std::mt19937 random(17);
    const RawImage picture = randomImage(60, 40, 1, random);
    const RawImage other = randomImage(20, 13, 1, random); // k = 3
    RawImage reduced;
    picture.decimateToGray(3, reduced);
    reduced.perspGaussian();
    double sp = 0, sq = 0;
    const int w = 20, h = 13;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sp += at(reduced, x, y), sq += at(other, x, y);
    const double mp = sp / (w * h), mq = sq / (w * h);
    double cross = 0, vp = 0, vq = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const double p = at(reduced, x, y) - mp, q = at(other, x, y) - mq;
            cross += p * q, vp += p * p, vq += q * q;
        }
    EXPECT_NEAR(picture.compareTo(other), cross / std::sqrt(vp * vq), 1e-9);
}

TEST(RawDrawing, LinesOfHandFixtures)
{
    ConstraintGuard guard(1, 100);
    struct Case
    {
        const char* name;
        ELine line;
        int thickness;
        std::set<std::pair<int, int>> lit;
    };
    const Case cases[] = {
        // Along x, D = 4, change 2: rows (2 + 2k) / 4 = 0, 1, 1, 2, 2.
        {"shallow", ELine({0, 0}, {4, 2}), 1, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"reversed", ELine({4, 2}, {0, 0}), 1, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"steep", ELine({1, 0}, {2, 3}), 1, {{1, 0}, {1, 1}, {2, 2}, {2, 3}}},
        {"point", ELine({2, 2}, {2, 2}), 1, {}},
        {"clipped", ELine({-2, 1}, {2, 1}), 1, {{0, 1}, {1, 1}, {2, 1}}},
        // Four billion steps long: only those over the image are walked.
        {"far ends", ELine({-2000000000, 3}, {2000000000, 3}), 1, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}}},
        // A pen of radius 0 draws the thin line.
        {"thickness 0", ELine({2, 1}, {2, 2}), 0, {{2, 1}, {2, 2}}},
        {"thick 2", ELine({3, 2}, {3, 3}), 2, {}},
    };
    for (const Case& c : cases)
    {
        RawImage image = grey(6, 5, 0);
        image.line(c.line, 0x123456, c.thickness);
        std::set<std::pair<int, int>> lit;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                if (at(image, x, y) != 0)
                {
                    EXPECT_EQ(at(image, x, y), 0x56) << c.name;
                    lit.insert({x, y});
                }
        if (c.thickness == 2)
        {
            // Every pixel within distance 2 of the two centre points.
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 6; ++x)
                {
                    const int d1 = (x - 3) * (x - 3) + (y - 2) * (y - 2);
                    const int d2 = (x - 3) * (x - 3) + (y - 3) * (y - 3);
                    EXPECT_EQ(lit.count({x, y}) == 1, d1 <= 4 || d2 <= 4) << x << "," << y;
                }
            continue;
        }
        EXPECT_EQ(lit, c.lit) << c.name;
    }

    // Colour: bytes from bits 16-23, 8-15, 0-7; a grey value clears the binary mark.
    RawImage colour(4, 4, 3, nullptr);
    colour.line(ELine({0, 0}, {3, 0}), 0x112233, 1);
    EXPECT_EQ(at(colour, 2, 0, 0), 0x11);
    EXPECT_EQ(at(colour, 2, 0, 2), 0x33);
    RawImage bitonal = grey(4, 4, 255);
    bitonal.line(ELine({0, 0}, {3, 3}), 0, 1);
    EXPECT_TRUE(bitonal.isBinary());
    bitonal.line(ELine({0, 3}, {3, 0}), 128, 1);
    EXPECT_FALSE(bitonal.isBinary());
}

TEST(RawFilters, SpeckRemovalMatchesThePlainModel)
{
    ConstraintGuard guard(1, 100);
    std::mt19937 random(23);
    struct Case
    {
        Size size;
        int blackPercent, windowSize, maxCount;
    };
    const Case cases[] = {{{1, 1}, 50, 3, 1},  {{7, 5}, 10, 3, 1},   {{13, 11}, 20, 5, 5},
                          {{31, 17}, 8, 5, 3}, {{31, 17}, 30, 2, 2}, {{40, 30}, 15, 8, 12}};
    for (const Case& c : cases)
    {
        const RawImage source = binaryImage(c.size.width, c.size.height, random, c.blackPercent);
        ASSERT_TRUE(source.isBinary());
        RawImage cleaned(source);
        cleaned.removeNoise(c.windowSize, c.maxCount);
        const int r = c.windowSize < 3 ? 1 : ((c.windowSize | 1) - 1) / 2;
        for (int y = 0; y < c.size.height; ++y)
            for (int x = 0; x < c.size.width; ++x)
            {
                int expected = at(source, x, y);
                if (expected == 0 && x >= r && y >= r && x < c.size.width - r && y < c.size.height - r)
                {
                    int dark = 0;
                    for (int dy = -r; dy <= r; ++dy)
                        for (int dx = -r; dx <= r; ++dx)
                            dark += at(source, x + dx, y + dy) != 255;
                    if (dark <= c.maxCount)
                        expected = 255;
                }
                ASSERT_EQ(at(cleaned, x, y), expected) << c.size.width << "x" << c.size.height << " " << x << "," << y;
            }
        EXPECT_TRUE(cleaned.isBinary());
    }
    // A grey image is not touched.
    RawImage greyImage = randomImage(9, 9, 1, random);
    const auto before = pixels(greyImage);
    greyImage.removeNoise(3, 9);
    EXPECT_EQ(pixels(greyImage), before);
}

TEST(RawFilters, EdgeMapMatchesThePlainModel)
{
    ConstraintGuard guard(1, 100);
    std::mt19937 random(29);
    const Size sizes[] = {{1, 1}, {4, 9}, {5, 5}, {13, 11}, {31, 17}, {47, 36}};
    for (const Size s : sizes)
        for (int spread : {10, 30, 256})
        {
            // Random grey values within `spread` levels: some tiles flat, some not.
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(s.width) * s.height);
            for (std::size_t k = 0; k < bytes.size(); ++k)
                bytes[k] = static_cast<std::uint8_t>(100 + (k % 97 < 40 ? 0 : random() % spread) % 156);
            const RawImage source(s.width, s.height, 1, bytes.data());
            RawImage edges(source);
            edges.minmaxBinary();
            EXPECT_TRUE(edges.isBinary());
            const auto range = [&](int x0, int y0, int x1, int y1) {
                int lo = 255, hi = 0;
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x)
                        lo = std::min(lo, at(source, x, y)), hi = std::max(hi, at(source, x, y));
                return hi - lo;
            };
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x)
                {
                    int expected = 255;
                    if (x >= 2 && y >= 2 && x < s.width - 2 && y < s.height - 2)
                    {
                        const int tx = 2 + (x - 2) / 10 * 10, ty = 2 + (y - 2) / 10 * 10;
                        const bool inside = tx + 9 <= s.width - 3 && ty + 9 <= s.height - 3;
                        if (!(inside && range(tx - 2, ty - 2, tx + 11, ty + 11) < 24))
                            expected = range(x - 2, y - 2, x + 2, y + 2) < 25 ? 255 : 0;
                    }
                    ASSERT_EQ(at(edges, x, y), expected) << s.width << "x" << s.height << " " << x << "," << y;
                }
        }
}

TEST(RawFilters, GaussianMatchesThePlainModel)
{
    ConstraintGuard guard(1, 100);
    std::mt19937 random(31);
    const int taps[5] = {10, 40, 64, 40, 10};
    for (const Size s : kSizes)
    {
        const RawImage source = randomImage(s.width, s.height, 1, random);
        RawImage blurred(source);
        blurred.perspGaussian();
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
            {
                long long sum = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        sum += taps[dy + 2] * taps[dx + 2] *
                               at(source, clampIndex(x + dx, s.width), clampIndex(y + dy, s.height));
                ASSERT_EQ(at(blurred, x, y), sum / 26896) << s.width << "x" << s.height;
            }
    }
    // Flat stays flat; an impulse spreads as the product of the taps.
    RawImage flat = grey(9, 7, 173);
    flat.perspGaussian();
    EXPECT_EQ(pixels(flat), pixels(grey(9, 7, 173)));
    std::vector<std::uint8_t> impulse(81, 0);
    impulse[40] = 255;
    RawImage spot(9, 9, 1, impulse.data());
    spot.perspGaussian();
    EXPECT_EQ(at(spot, 4, 4), 255 * 64 * 64 / 26896);
    EXPECT_EQ(at(spot, 6, 4), 255 * 10 * 64 / 26896);
    EXPECT_EQ(at(spot, 7, 4), 0);
    // Colour comes out grey.
    RawImage colour = randomImage(5, 4, 3, random);
    colour.perspGaussian();
    EXPECT_EQ(colour.channels(), 1);
}
