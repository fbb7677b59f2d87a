// Inversion of white text on black blocks: a block with white letters
// becomes black letters on white, a block inside another is handled with
// the outer one, and pages without blocks stay as they are.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"
#include "tests/WsxImaging/VexKelvara/LeptonicaPicture.h"

using namespace enginetest;

namespace
{
class WhiteOnBlackTest : public EngineTest
{
};

void paint(Picture& picture, int x0, int y0, int x1, int y1, bool black)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            picture.black[y][x] = black;
}

/// White letter-like shapes (stems and bars 4 pixels thick) in a band.
void whiteLetters(Picture& picture, int x0, int x1, int top)
{
    for (int x = x0; x + 20 < x1; x += 30)
    {
        paint(picture, x, top, x + 4, top + 30, false);
        paint(picture, x, top + 13, x + 18, top + 17, false);
        paint(picture, x + 14, top, x + 18, top + 30, false);
    }
}

Picture invertedRect(Picture picture, int x0, int y0, int x1, int y1)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            picture.black[y][x] = !picture.black[y][x];
    return picture;
}
} // namespace

TEST_F(WhiteOnBlackTest, BlockWithWhiteLettersBecomesBlackLettersOnWhite)
{
    Picture page = strokePage(500, 250, 3);
    paint(page, 90, 50, 410, 170, false); // text around the block, apart from it
    paint(page, 100, 60, 400, 160, true);
    whiteLetters(page, 115, 385, 95);
    Img image(newImage(page));
    const tag_WHTonBLK settings{100, 50, 2};
    EXPECT_EQ(KVR_InvertWhiteOnBlack(*image, &settings, 0), 1);
    EXPECT_EQ(readText(*image), toText(invertedRect(page, 100, 60, 400, 160)));
    // The letters are now black on white: nothing is left to invert.
    EXPECT_EQ(KVR_InvertWhiteOnBlack(*image, &settings, 0), 0);
}

TEST_F(WhiteOnBlackTest, NestedBlockIsHandledWithTheOuterBlockFirst)
{
    Picture page(560, 300);
    paint(page, 60, 40, 460, 240, true); // outer block
    whiteLetters(page, 75, 445, 55);
    paint(page, 150, 110, 300, 190, false); // a white window in it
    paint(page, 170, 125, 280, 175, true);  // the inner block
    whiteLetters(page, 178, 275, 135);
    Img image(newImage(page));
    const tag_WHTonBLK settings{100, 40, 2};
    EXPECT_EQ(KVR_InvertWhiteOnBlack(*image, &settings, 0), 1);
    // The outer block's inversion takes the inner one with it, once.
    EXPECT_EQ(readText(*image), toText(invertedRect(page, 60, 40, 460, 240)));
}

TEST_F(WhiteOnBlackTest, PagesWithoutBlocksAndBadArguments)
{
    const Picture text = strokePage(300, 200, 8);
    Img image(newImage(text));
    const tag_WHTonBLK settings{100, 50, 2};
    EXPECT_EQ(KVR_InvertWhiteOnBlack(*image, &settings, 0), 0);
    EXPECT_EQ(readText(*image), toText(text));
    EXPECT_EQ(KVR_InvertWhiteOnBlack(*image, nullptr, 0), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_InvertWhiteOnBlack(0, &settings, 0), KVR_ERR_HANDLE);
    EXPECT_EQ(KVR_InvertWhiteOnBlack(2300, &settings, 0), KVR_ERR_HANDLE);
    // A block touching the page's edges, and small pages of every alignment.
    Picture edge(130, 90);
    paint(edge, 0, 0, 130, 90, true);
    whiteLetters(edge, 10, 120, 30);
    Img edgeImage(newImage(edge));
    const tag_WHTonBLK small{60, 40, 1};
    EXPECT_EQ(KVR_InvertWhiteOnBlack(*edgeImage, &small, 0), 1);
    EXPECT_EQ(readText(*edgeImage), toText(invertedRect(edge, 0, 0, 130, 90)));
    for (const auto& [width, height] : sizeTable())
    {
        Img tiny(newImage(randomPicture(width, height, 0.9, width + 7 * height)));
        EXPECT_GE(KVR_InvertWhiteOnBlack(*tiny, &small, 0), 0) << width << "x" << height;
        bool paddingWhite = false;
        readImage(*tiny, &paddingWhite);
        EXPECT_TRUE(paddingWhite);
    }
}
