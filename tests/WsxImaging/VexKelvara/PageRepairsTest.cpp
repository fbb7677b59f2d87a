// Fax header removal, blank-row removal and the fax stretch, and the
// argument checks and buffer bounds of every further page operation's entry.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"
#include "tests/WsxImaging/VexKelvara/LeptonicaPicture.h"

#include <functional>

using namespace enginetest;

namespace
{
class PageRepairsTest : public EngineTest
{
};

void fill(Picture& picture, int x0, int y0, int x1, int y1)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            picture.black[y][x] = true;
}

/// A fax page: a header line of small characters whose bottom row is 20
/// (twenty 12 pixels high, five 9 high), and body text from row 70.
Picture faxPage(bool withHeader)
{
    Picture page(400, 200);
    if (withHeader)
        for (int i = 0; i < 25; ++i)
        {
            const int left = 10 + i * 11;
            fill(page, left, i % 5 == 4 ? 12 : 9, left + 7, 21);
        }
    for (int line = 0; line < 3; ++line)
        for (int i = 0; i < 12; ++i)
            fill(page, 20 + i * 30, 70 + line * 40, 40 + i * 30, 100 + line * 40);
    return page;
}

/// Two blocks of 120 x 20 pixels, one above the other, `gap` blank rows apart.
Picture splitBlock(int gap, int lowerLeft = 10)
{
    Picture page(260, 110);
    fill(page, 10, 5, 130, 25);
    fill(page, lowerLeft, 25 + gap, lowerLeft + 120, 45 + gap);
    return page;
}

Picture withoutRows(const Picture& page, int first, int count)
{
    Picture out(page.width, page.height);
    int write = 0;
    for (int y = 0; y < page.height; ++y)
        if (y < first || y >= first + count)
            out.black[write++] = page.black[y];
    return out;
}
} // namespace

TEST_F(PageRepairsTest, HeaderLineIsFoundAndWhitenedByMode)
{
    const Picture page = faxPage(true);
    for (int mode : {0, 1, 2, 3})
    {
        Img image(newImage(page));
        tag_HEADER header{-1, -1};
        EXPECT_EQ(KVR_RemoveHeader(*image, mode, &header), 1) << mode;
        EXPECT_EQ(header.nBaseline, 20);
        EXPECT_EQ(header.nCharHeight, 12);
        const Picture result = readImage(*image);
        Picture expected = page;
        if (mode == 3)
            for (int y = 0; y <= 22; ++y)
                expected.black[y].assign(page.width, false);
        if (mode == 2)
            for (int y = 6; y <= 22; ++y)
                expected.black[y].assign(page.width, false);
        if (mode == 1)
            for (int y = 6; y <= 22; ++y) // every character lies in the band
                expected.black[y].assign(page.width, false);
        EXPECT_EQ(toText(result), toText(expected)) << mode;
    }
    Img plain(newImage(faxPage(false)));
    tag_HEADER header{-1, -1};
    EXPECT_EQ(KVR_RemoveHeader(*plain, 3, &header), 0);
    EXPECT_EQ(header.nBaseline, 0);
    EXPECT_EQ(header.nCharHeight, 0);
    EXPECT_EQ(readText(*plain), toText(faxPage(false)));
    EXPECT_EQ(KVR_RemoveHeader(*plain, 3, nullptr), 0);
}

TEST_F(PageRepairsTest, BlankRowsThatSplitOneStructureAreRemoved)
{
    struct Case
    {
        Picture page;
        int removed; // rows removed from row 25, 0 for none
    };
    const std::vector<Case> cases = {
        {splitBlock(3), 3},  {splitBlock(1), 1},      {splitBlock(40), 40},
        {splitBlock(41), 0}, {splitBlock(3, 135), 0}, // the rows below share no black with the rows above
        {splitBlock(0), 0},
    };
    for (const Case& c : cases)
    {
        Img image(newImage(c.page));
        EXPECT_EQ(KVR_RemoveBlankLines(*image), c.removed ? 1 : 0);
        const Picture expected = c.removed ? withoutRows(c.page, 25, c.removed) : c.page;
        EXPECT_EQ(readText(*image), toText(expected)) << c.removed;
    }
}

TEST_F(PageRepairsTest, FaxStretchDoublesHalfResolutionPages)
{
    const Picture page = strokePage(160, 70, 5);
    Img fax(newImage(page));
    KVR_SetImageDpi(*fax, 98, 204);
    Img tall(KVR_FaxStretch(*fax, 1));
    ASSERT_GT(*tall, 0);
    tag_IMAGE info{};
    ASSERT_GE(KVR_GetImageInfo(*tall, &info), 0);
    EXPECT_EQ(info.width, 160);
    EXPECT_EQ(info.height, 140);
    EXPECT_EQ(info.yDpi, 196);
    EXPECT_EQ(info.xDpi, 204);
    EXPECT_EQ(readText(*fax), toText(page)); // the source stays
    // Each row appears twice; the smoothing only adds black at the steps.
    const Picture doubled = readImage(*tall);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
        {
            ASSERT_TRUE(!page.at(x, y) || (doubled.at(x, 2 * y) && doubled.at(x, 2 * y + 1)));
        }
    Img stairs(newImage("#..../.#.../..#../...#./"));
    KVR_SetImageDpi(*stairs, 100, 200);
    Img smoothStairs(KVR_FaxStretch(*stairs, 1));
    ASSERT_GT(*smoothStairs, 0);
    EXPECT_GT(blackCount(readImage(*smoothStairs)), 8);

    Img square(newImage(page));
    EXPECT_EQ(KVR_FaxStretch(*square, 1), 0); // 300 x 300 dpi is no fax page
    Img anyway(KVR_FaxStretch(*square, 0));
    EXPECT_GT(*anyway, 0);
    Img tooTall(KVR_NewImageWH(16, 16400));
    EXPECT_EQ(KVR_FaxStretch(*tooTall, 0), KVR_ERR_PARAM);
}

TEST_F(PageRepairsTest, EntriesRefuseBadHandlesAndParameters)
{
    Img gone(KVR_NewImageWH(20, 20));
    const int destroyed = *gone;
    gone.reset(0);
    const tag_SCALE any{2, 0, 0, 0};
    tag_HEADER header{};
    const std::vector<std::pair<const char*, std::function<int(int)>>> entries = {
        {"scale", [&](int h) { return KVR_ScaleImageToImage(h, 50, 50, &any); }},
        {"enlarge", [&](int h) { return KVR_ScaleImageToImage(h, 200, 200, &any); }},
        {"fatten", [](int h) { return KVR_ImageMorphology(h, 1, 1, 4); }},
        {"skeleton", [](int h) { return KVR_ImageMorphology(h, 4, 0, 0); }},
        {"smooth", [](int h) { return KVR_SmoothChar(h, 0); }},
        {"fax", [](int h) { return KVR_FaxStretch(h, 0); }},
        {"blank rows", [](int h) { return KVR_RemoveBlankLines(h); }},
        {"header", [&](int h) { return KVR_RemoveHeader(h, 3, &header); }},
    };
    for (const auto& [name, entry] : entries)
        for (int handle : {0, -5, 1999, 2300, destroyed})
        {
            EXPECT_EQ(entry(handle), KVR_ERR_HANDLE) << name << " " << handle;
        }

    Img image(newImage(randomPicture(200, 50, 0.4, 2)));
    const std::vector<std::pair<const char*, std::function<int()>>> bad = {
        {"no settings", [&] { return KVR_ScaleImageToImage(*image, 50, 50, nullptr); }},
        {"zero per cent",
         [&] {
             tag_SCALE s{2, 0, 0, 0};
             return KVR_ScaleImageToImage(*image, 0, 50, &s);
         }},
        {"negative per cent",
         [&] {
             tag_SCALE s{2, 0, 0, 0};
             return KVR_ScaleImageToImage(*image, 50, -5, &s);
         }},
        {"mode 0",
         [&] {
             tag_SCALE s{0, 0, 0, 0};
             return KVR_ScaleImageToImage(*image, 50, 50, &s);
         }},
        {"mode 4",
         [&] {
             tag_SCALE s{4, 0, 0, 0};
             return KVR_ScaleImageToImage(*image, 50, 50, &s);
         }},
        {"grey mode",
         [&] {
             tag_SCALE s{100, 0, 16, 0};
             return KVR_ScaleImageToImage(*image, 50, 50, &s);
         }},
        {"empty result", [&] { return KVR_ScaleImageToImage(*image, 1, 1, &any); }},
        {"wider than 32767", [&] { return KVR_ScaleImageToImage(*image, 30000, 100, &any); }},
    };
    for (const auto& [name, call] : bad)
    {
        EXPECT_EQ(call(), KVR_ERR_PARAM) << name;
    }
    EXPECT_EQ(KvrLiveImageCount(), 1);
}

TEST_F(PageRepairsTest, EveryOperationStaysInsideItsBuffers)
{
    std::vector<std::pair<int, int>> sizes = sizeTable();
    sizes.insert(sizes.end(), {{1, 600}, {600, 1}, {2, 300}, {255, 2}, {48, 49}});
    const tag_SCALE modes[] = {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {101, 0, 0, 50}};
    std::uint32_t seed = 90;
    for (const auto& [width, height] : sizes)
    {
        const Picture page = randomPicture(width, height, 0.5, ++seed);
        Img image(newImage(page));
        std::vector<int> results;
        for (int operation = 1; operation <= 4; ++operation)
            for (int flags : {4, 7, 0x1100, 0xFF00})
                results.push_back(KVR_ImageMorphology(*image, operation, 2, flags));
        results.push_back(KVR_SmoothChar(*image, 7));
        results.push_back(KVR_RemoveBlankLines(*image));
        tag_HEADER header{};
        results.push_back(KVR_RemoveHeader(*image, 3, &header));
        for (const tag_SCALE& mode : modes)
            for (auto [px, py] : {std::pair{50, 50}, {33, 99}, {200, 300}, {100, 100}, {150, 40}})
            {
                const int scaled = KVR_ScaleImageToImage(*image, px, py, &mode);
                results.push_back(scaled == KVR_ERR_PARAM ? 0 : scaled);
                if (scaled > 0)
                {
                    bool paddingWhite = false;
                    readImage(scaled, &paddingWhite);
                    EXPECT_TRUE(paddingWhite) << width << "x" << height << " at " << px << "/" << py;
                    KVR_DestroyImage(scaled);
                }
            }
        const int stretched = KVR_FaxStretch(*image, 0);
        results.push_back(stretched);
        if (stretched > 0)
            KVR_DestroyImage(stretched);
        for (int result : results)
        {
            EXPECT_GE(result, 0) << width << "x" << height;
        }
        bool paddingWhite = false;
        readImage(*image, &paddingWhite);
        EXPECT_TRUE(paddingWhite) << width << "x" << height;
    }
}

TEST_F(PageRepairsTest, RegionsAreChangedOnlyInsideTheirRectangle)
{
    Picture page(64, 40);
    page.black[10][10] = page.black[10][50] = true;
    Img image(newImage(page));
    const tag_RECT rect{0, 0, 31, 39};
    const int region = KVR_NewRoi(*image, 1, &rect);
    ASSERT_GT(region, 0);
    EXPECT_EQ(KVR_ImageMorphology(region, 1, 1, 4), 1);
    const Picture result = readImage(*image);
    EXPECT_EQ(blackCount(result), 9 + 1); // the left dot grew, the right one stayed
    EXPECT_TRUE(result.at(9, 9) && result.at(11, 11) && result.at(50, 10) && !result.at(49, 10));
    KVR_DeleteRoi(region);
}
