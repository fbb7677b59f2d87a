// The raw-image routines: the growable array, construction rules, the grey
// conversion and the binarisation, checked against a plain reference.
#include "Imvora/RawImage.h"
#include "tests/Imvora/Support.h"

#include <gtest/gtest.h>

#include <random>

using imvora::array;
using imvora::RawImage;
using imvoratest::ConstraintGuard;

namespace
{
int reflect(long long i, int n)
{
    if (n == 1)
        return 0;
    const long long period = 2LL * (n - 1);
    long long m = ((i % period) + period) % period;
    return static_cast<int>(m < n ? m : period - m);
}

// The adaptive threshold written out plainly: window sums from a summed-area
// table of the mirrored image.
std::vector<std::uint8_t> referenceThreshold(const std::vector<std::uint8_t>& in, int w, int h, int C, int s, bool mark)
{
    const int half = s / 2;
    const long long s2 = 1LL * s * s;
    // table[(j) * (W + 1) + i]: the sum of the mirrored image's pixels left
    // of column i - half and above row j - half.
    const int W = w + 2 * half, H = h + 2 * half;
    std::vector<long long> table(std::size_t(W + 1) * (H + 1), 0);
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
            table[std::size_t(j + 1) * (W + 1) + i + 1] =
                in[std::size_t(reflect(j - half, h)) * w + reflect(i - half, w)] +
                table[std::size_t(j) * (W + 1) + i + 1] + table[std::size_t(j + 1) * (W + 1) + i] -
                table[std::size_t(j) * (W + 1) + i];
    const auto corner = [&](int i, int j) { return table[std::size_t(j) * (W + 1) + i]; };
    std::vector<std::uint8_t> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const long long sum = corner(x + s, y + s) - corner(x, y + s) - corner(x + s, y) + corner(x, y);
            const long long p = in[std::size_t(y) * w + x];
            std::uint8_t r;
            if (mark && p <= 31)
                r = 0;
            else if (mark && p >= 225)
                r = 255;
            else
            {
                const long long v = sum - C * s2, t = p * s2 - s2 / 2;
                r = t < v ? 0 : (mark && t < v + 15 * s2) ? 254 : 255;
            }
            out[std::size_t(y) * w + x] = r;
        }
    if (!mark)
        return out;
    const std::vector<std::uint8_t> copy = out;
    const auto at = [&](int x, int y) { return copy[std::size_t(y) * w + x]; };
    const auto weight = [&](int x, int y) { return at(x, y) == 254 ? 1 : at(x, y) == 0 ? 2 : 0; };
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
            if (at(x, y) == 254)
            {
                const int sum = weight(x - 1, y - 1) + 2 * weight(x, y - 1) + weight(x + 1, y - 1) +
                                2 * weight(x - 1, y) + 2 * weight(x + 1, y) + weight(x - 1, y + 1) +
                                2 * weight(x, y + 1) + weight(x + 1, y + 1);
                out[std::size_t(y) * w + x] = sum >= 10 ? 0 : 255;
            }
    return out;
}

std::vector<std::uint8_t> noisyPage(int w, int h, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-40, 40);
    std::vector<std::uint8_t> page(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const int base = ((x / 7 + y / 5) % 3 == 0) ? 60 : 200 - x / 3;
            page[std::size_t(y) * w + x] = static_cast<std::uint8_t>(std::clamp(base + noise(random), 0, 255));
        }
    return page;
}
} // namespace

TEST(ImvoraArray, GrowthRemovalAndBorrowedViews)
{
    array<int> a;
    ASSERT_NE(a.data(), nullptr); // the empty sentinel, never null
    a.add(1);
    EXPECT_EQ(a.capacity(), 20);
    array<int> seven{0, 1, 2, 3, 4, 5, 6};
    seven.removeRange(2, 3);
    EXPECT_EQ(std::vector<int>(seven.begin(), seven.end()), (std::vector<int>{0, 1, 5, 6}));
    seven.removeRange(3, 2); // past the end: nothing
    EXPECT_EQ(seven.count(), 4);

    int owned[4] = {9, 9, 9, 9};
    imvora::subarray<int> view(owned, 4);
    const int values[6] = {1, 2, 3, 4, 5, 6};
    view.copyData(2, values, 0, 6); // clipped to the view
    EXPECT_EQ(std::vector<int>(owned, owned + 4), (std::vector<int>{9, 9, 1, 2}));
    view.add(7);
    EXPECT_EQ(view.count(), 4);
    array<int> grown;
    grown.setData(3, 5, 2);
    EXPECT_EQ(std::vector<int>(grown.begin(), grown.end()), (std::vector<int>{0, 0, 0, 5, 5}));
}

TEST(RawImage, ConstructionNormalisesAndMarksBinaryImages)
{
    const std::uint8_t bw[6] = {0, 255, 255, 0, 0, 255};
    RawImage binary(3, 2, 1, bw);
    EXPECT_TRUE(binary.isBinary());
    EXPECT_FALSE(binary.isGray());
    const std::uint8_t grey[6] = {0, 255, 254, 0, 0, 255};
    EXPECT_FALSE(RawImage(3, 2, 1, grey).isBinary());
    RawImage odd(-4, 3, 2, nullptr);
    EXPECT_EQ(odd.width(), 0);
    EXPECT_EQ(odd.channels(), 1);
    // A source stride wider than the rows.
    const std::uint8_t padded[8] = {1, 2, 3, 99, 4, 5, 6, 99};
    RawImage rows(3, 2, 1, padded, 4);
    EXPECT_EQ(rows.row_ucx(1)[0], 4);
    EXPECT_EQ(rows.rowx(1), rows.row_ucx(1));
    EXPECT_EQ(rows.rowx(2), nullptr);
    EXPECT_EQ(rows.rowx(-1), nullptr);
    // The copy of the pixel array is the image's own, whatever the image does after.
    array<std::uint8_t> copy = rows.cleanData();
    rows.row_ucx(0)[0] = 9;
    ASSERT_GE(copy.count(), 6);
    EXPECT_NE(copy.data(), rows.data());
    EXPECT_EQ(copy[0], 1);
    EXPECT_EQ(copy[rows.step() + 2], 6);
    EXPECT_THROW(RawImage(100000, 100000, 4, nullptr), std::length_error);
}

TEST(RawImage, SetPixelWritesThreeChannelsInsideOnly)
{
    RawImage colour(3, 2, 3, nullptr);
    colour.setPixel(2, 1, 0x102030);
    colour.setPixel(3, 1, 0xFFFFFF); // outside: nothing
    colour.setPixel(-1, 0, 0xFFFFFF);
    const std::uint8_t* p = colour.pixel_ucx(2, 1);
    EXPECT_EQ((std::vector<std::uint8_t>{p[0], p[1], p[2]}), (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
    const array<std::uint8_t> pixels = colour.cleanData();
    int written = 0;
    for (int i = 0; i < pixels.count(); ++i)
        written += pixels[i] != 0;
    EXPECT_EQ(written, 3);
    const std::uint8_t grey[4] = {1, 2, 3, 4};
    RawImage oneChannel(2, 2, 1, grey);
    oneChannel.setPixel(0, 0, 0xFFFFFF); // one channel: nothing
    EXPECT_EQ(oneChannel.row_ucx(0)[0], 1);
}

TEST(RawImage, ProcessingConstraints)
{
    EXPECT_FALSE(RawImage(99, 1000, 1, nullptr).checkProcessingConstraints());
    EXPECT_TRUE(RawImage(100, 3000, 1, nullptr).checkProcessingConstraints());
    EXPECT_FALSE(RawImage(100, 3001, 1, nullptr).checkProcessingConstraints());
}

TEST(RawImage, GrayscaleUsesTwoFormulasInGroupsOfFour)
{
    ConstraintGuard guard(1);
    // Blue, green, red = 0, 0, 100: 29 by the first formula, 30 by the second.
    std::vector<std::uint8_t> bgr;
    for (int i = 0; i < 5; ++i)
        bgr.insert(bgr.end(), {0, 0, 100});
    RawImage image(5, 1, 3, bgr.data());
    image.grayscale();
    ASSERT_EQ(image.channels(), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(image.data(), image.data() + 5),
              (std::vector<std::uint8_t>{29, 30, 30, 30, 29}));
}

TEST(RawImage, AdaptiveThresholdMatchesThePlainReference)
{
    ConstraintGuard guard(1);
    struct Case
    {
        int width, height, window;
        bool mark;
        int offset;
        bool automatic = false; // through adaptiveThresholdAuto, which is (29, 0, false)
    };
    // Windows from tiny to larger than the image (mirrored again and again,
    // and taller than the rows the result overwrites keep); window 0 takes 1
    // per cent of the longer side. A window side above 255 and offsets of
    // millions take the wider arithmetic.
    const Case cases[] = {{123, 151, 3, false, 29}, {123, 151, 7, true, 29},       {97, 83, 31, true, 29},
                          {97, 83, 31, false, 29},  {41, 53, 121, true, 29},       {123, 151, 0, true, 29},
                          {300, 40, 257, true, 29}, {97, 83, 31, true, 3000000},   {97, 83, 31, false, -3000000},
                          {130, 140, 9, true, -5},  {123, 151, 0, false, 29, true}};
    for (const Case& c : cases)
    {
        const std::vector<std::uint8_t> page = noisyPage(c.width, c.height, 7);
        RawImage image(c.width, c.height, 1, page.data());
        if (c.automatic)
            image.adaptiveThresholdAuto();
        else
            image.adaptiveThreshold(c.offset, c.window, c.mark);
        const int side = c.window < 2 ? std::max(3, (std::max(c.width, c.height) / 100) | 1) : (c.window | 1);
        const std::vector<std::uint8_t> expected = referenceThreshold(page, c.width, c.height, c.offset, side, c.mark);
        EXPECT_EQ(std::vector<std::uint8_t>(image.data(), image.data() + c.width * c.height), expected)
            << "window " << c.window << " mark " << c.mark << " offset " << c.offset;
        EXPECT_TRUE(image.isBinary());
    }
}

TEST(RawImage, AWindowFarBeyondTheImageIsCapped)
{
    ConstraintGuard guard(1);
    std::vector<std::uint8_t> white(300 * 300, 255);
    white[150 * 300 + 150] = 0;
    RawImage image(300, 300, 1, white.data());
    image.adaptiveThreshold(29, 100000, false);
    EXPECT_EQ(image.data()[150 * 300 + 150], 0);
    EXPECT_EQ(image.data()[0], 255);
}

TEST(RawImage, HoleFillingWeighsNeighbours)
{
    struct Case
    {
        const char* name;
        std::uint8_t around[9];
        bool filled;
    };
    // Neighbours around the centre pixel (255) of a 3 x 3 patch: 0 black.
    const Case cases[] = {
        {"all eight black (12)", {0, 0, 0, 0, 255, 0, 0, 0, 0}, true},
        {"three corners and four edges (11)", {0, 0, 0, 0, 255, 0, 255, 0, 0}, true},
        {"four edges (8)", {255, 0, 255, 0, 255, 0, 255, 0, 255}, false},
        {"four corners and one edge (6)", {0, 0, 0, 255, 255, 255, 0, 255, 0}, false},
    };
    for (const Case& c : cases)
    {
        RawImage image(3, 3, 1, c.around);
        image.adaptiveFillWhite(10);
        EXPECT_EQ(image.data()[4], c.filled ? 0 : 255) << c.name;
    }
}

TEST(RawImage, HoleFillingMatchesThePlainReferenceOnWideRows)
{
    // Rows wide enough for the blocks of 32 pixels and their remainders;
    // black (0), white (255) and undecided (254) pixels.
    const int w = 101, h = 23;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<std::uint8_t> page(std::size_t(w) * h);
    for (std::uint8_t& v : page)
    {
        const int r = pick(random);
        v = r < 5 ? 0 : (r == 9 ? 254 : 255);
    }
    for (int threshold : {10, 12, 13, 0})
    {
        std::vector<std::uint8_t> expected = page;
        bool filled = false;
        const auto black = [&](int x, int y) { return page[std::size_t(y) * w + x] == 0 ? 1 : 0; };
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x)
            {
                const int weight = black(x - 1, y - 1) + 2 * black(x, y - 1) + black(x + 1, y - 1) +
                                   2 * black(x - 1, y) + 2 * black(x + 1, y) + black(x - 1, y + 1) +
                                   2 * black(x, y + 1) + black(x + 1, y + 1);
                if (page[std::size_t(y) * w + x] == 255 && weight >= threshold)
                    expected[std::size_t(y) * w + x] = 254, filled = true;
            }
        if (filled)
            for (std::uint8_t& v : expected)
                v = v == 255 ? 255 : 0;
        RawImage image(w, h, 1, page.data());
        image.adaptiveFillWhite(threshold);
        EXPECT_EQ(std::vector<std::uint8_t>(image.data(), image.data() + page.size()), expected)
            << "threshold " << threshold;
    }
}

TEST(RawImage, ScaledKernelWindowAndHoleFilling)
{
    // percent 0 and 25 behave as 2: no hole filling afterwards.
    std::vector<std::uint8_t> ring(150 * 150, 255);
    for (int y = 70; y <= 72; ++y)
        for (int x = 70; x <= 72; ++x)
            if (!(x == 71 && y == 71))
                ring[std::size_t(y) * 150 + x] = 0;
    for (int percent : {0, 25, 2, 6})
    {
        RawImage image(150, 150, 1, ring.data());
        ASSERT_TRUE(image.isBinary());
        image.adaptiveThresholdScaledKernel(29, percent, true);
        const bool filled = image.data()[71 * 150 + 71] == 0;
        EXPECT_EQ(filled, percent == 6) << "percent " << percent;
    }
}

TEST(RawImage, SmallImagesGetTheGlobalThreshold)
{
    // Below the processing constraints a light-grey image would stay grey
    // and pack as black; it is thresholded at 128 instead.
    std::vector<std::uint8_t> light(50 * 60, 200);
    light[0] = 100;
    RawImage image(50, 60, 1, light.data());
    image.adaptiveThreshold(29, 0, true);
    EXPECT_TRUE(image.isBinary());
    EXPECT_EQ(image.data()[0], 0);
    EXPECT_EQ(image.data()[1], 255);
}
