// Halftone removal: a dithered area is opened away while text away from it
// stays pixel for pixel, and isolated dots between text lines vanish while
// the text keeps its shapes.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"
#include "tests/WsxImaging/VexKelvara/LeptonicaPicture.h"

using namespace enginetest;

namespace
{
class HalftoneTest : public EngineTest
{
};

long blackIn(const Picture& picture, int x0, int y0, int x1, int y1)
{
    long black = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            black += picture.at(x, y);
    return black;
}

/// Objects at least 4 pixels wide or high (smaller ones are specks).
int strokeCount(const Picture& picture)
{
    Img image(newImage(picture));
    const int iterator = KVR_CreateObjectIterator(*image);
    tag_OBJECT object{};
    int count = 0;
    while (KVR_GetNextObject(iterator, &object) == 1)
        count += object.right - object.left >= 3 || object.bottom - object.top >= 3;
    return count;
}
} // namespace

TEST_F(HalftoneTest, DitheredAreaIsClearedAndDistantTextStays)
{
    // Text at the left, a random dither of 35 % black at the right.
    Picture page(480, 240);
    const Picture text = strokePage(200, 240, 17);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 200; ++x)
            page.black[y][x] = text.at(x, y);
    const Picture dither = randomPicture(480, 240, 0.35, 23);
    for (int y = 0; y < 240; ++y)
        for (int x = 312; x < 480; ++x)
            page.black[y][x] = dither.at(x, y);
    Img image(newImage(page));
    EXPECT_EQ(KVR_RemoveHalftone(*image), 1);
    bool paddingWhite = false;
    const Picture result = readImage(*image, &paddingWhite);
    EXPECT_TRUE(paddingWhite);
    EXPECT_LT(blackIn(result, 312, 0, 480, 240), blackIn(page, 312, 0, 480, 240) / 10);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 200; ++x)
        {
            ASSERT_EQ(result.at(x, y), page.at(x, y)) << x << "," << y;
        }
}

TEST_F(HalftoneTest, IsolatedDotsBetweenTextLinesVanish)
{
    Picture page = strokePage(240, 200, 29);
    // Dots every 6 pixels in the blank bands between the text lines.
    for (int band = 42; band + 8 < 200; band += 45)
        for (int y : {band, band + 6})
            for (int x = 3; x < 237; x += 6)
                page.black[y][x] = true;
    const Picture textOnly = strokePage(240, 200, 29);
    Img image(newImage(page));
    EXPECT_EQ(KVR_RemoveHalftone(*image), 1);
    const Picture result = readImage(*image);
    for (int band = 42; band + 8 < 200; band += 45)
    {
        EXPECT_EQ(blackIn(result, 0, band - 1, 240, band + 8), 0) << band;
    }
    // Specks go and the speckle passes take corner pixels off the strokes,
    // never a stroke.
    EXPECT_GE(blackCount(result), blackCount(textOnly) * 90 / 100);
    EXPECT_EQ(strokeCount(result), strokeCount(textOnly));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 240; ++x)
        {
            ASSERT_TRUE(!result.at(x, y) || textOnly.at(x, y)) << x << "," << y;
        }
}

TEST_F(HalftoneTest, PlainTextAndWhitePagesAreLeftAlone)
{
    const Picture text = strokePage(300, 150, 31);
    Img image(newImage(text));
    EXPECT_EQ(KVR_RemoveHalftone(*image), 0);
    EXPECT_EQ(readText(*image), toText(text));
    for (const auto& [width, height] : sizeTable())
    {
        const Picture page = randomPicture(width, height, 0.4, width * 31 + height);
        Img small(newImage(page));
        EXPECT_GE(KVR_RemoveHalftone(*small), 0) << width << "x" << height;
        bool paddingWhite = false;
        readImage(*small, &paddingWhite);
        EXPECT_TRUE(paddingWhite);
    }
    EXPECT_EQ(KVR_RemoveHalftone(0), KVR_ERR_HANDLE);
    EXPECT_EQ(KVR_RemoveHalftone(2300), KVR_ERR_HANDLE);
}
