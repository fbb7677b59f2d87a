// Run extraction, area operations and widening against a naive per-pixel
// model, with the edge cases that show clipping and alignment faults.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>

using namespace enginetest;

namespace
{
class RunsAreaTest : public EngineTest
{
};

std::vector<std::pair<int, int>> naiveRuns(const Picture& p, int y, int first, int end)
{
    std::vector<std::pair<int, int>> runs;
    for (int x = std::max(first, 0); x < std::min(end, p.width); ++x)
        if (p.at(x, y))
        {
            if (!runs.empty() && runs.back().second == x - 1)
                runs.back().second = x;
            else
                runs.emplace_back(x, x);
        }
    return runs;
}

TEST_F(RunsAreaTest, RunExtractionAgreesWithThePixelModel)
{
    std::uint32_t seed = 11;
    tagScanline list;
    for (const auto& [width, height] : sizeTable())
        for (const double density : {0.1, 0.5, 0.9, 1.0})
        {
            const Picture picture = randomPicture(width, height, density, seed++);
            Img image(newImage(picture));
            const tag__IMAGE* record = IMGPTR(*image);
            for (int y = 0; y < height; ++y)
                for (const auto& [first, end] : std::vector<std::pair<int, int>>{
                         {0, width}, {1, width}, {width / 3, width - width / 4}, {width - 1, width}})
                {
                    SCOPED_TRACE(testing::Message()
                                 << width << " x " << height << " row " << y << " [" << first << ", " << end << ")");
                    _ExtractIntervals(record, first, end, y, &list);
                    std::vector<std::pair<int, int>> got;
                    for (const tagInterval& run : list.runs)
                    {
                        got.emplace_back(run.first, run.last);
                        EXPECT_EQ(run.row, y);
                    }
                    EXPECT_EQ(got, naiveRuns(picture, y, first, end));
                }
        }
    Img crossing(newImage("...##########...../"));
    _ExtractIntervals(IMGPTR(*crossing), 0, 18, 0, &list);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.runs[0].first, 3);
    EXPECT_EQ(list.runs[0].last, 12);
}

TEST_F(RunsAreaTest, RunLengthHistogramCountsRunsByLength)
{
    Img image(newImage("#.#.###..####/...#........./#############/"));
    std::int64_t counters[13] = {};
    ASSERT_EQ(KVR_FileCommand(*image, 6, 0, 12, counters, nullptr), 0);
    EXPECT_EQ(counters[0], 3);
    EXPECT_EQ(counters[2], 1);
    EXPECT_EQ(counters[3], 1);
    EXPECT_EQ(counters[12], 1);
    EXPECT_EQ(std::accumulate(counters, counters + 13, std::int64_t{0}), 6);
}

/* The area operation as the pixel model sees it (white = true per bit). */
struct AreaCase
{
    int destX, destY, destCode, sourceCode;
    tag_RECT area;
};

int modelAreaOp(Picture& dest, Picture& source, bool sameImage, const AreaCase& c)
{
    const bool hasDest = (c.destCode & 0xFF) != 0;
    int left = std::max<int>(c.area.left, -1), top = std::max<int>(c.area.top, -1);
    if (left < 0 || left > source.width - 1 || top < 0 || top > source.height - 1)
        return KVR_ERR_PARAM;
    int width = std::min<int>(c.area.right, source.width - 1) - left + 1;
    int height = std::min<int>(c.area.bottom, source.height - 1) - top + 1;
    int sx = left, sy = top, dx = c.destX, dy = c.destY;
    if (hasDest)
    {
        // The offsets [first, end) into the box whose destination pixels lie
        // on the destination image.
        const int firstI = std::max(0, -dx), firstJ = std::max(0, -dy);
        const int endI = std::min(width, dest.width - dx), endJ = std::min(height, dest.height - dy);
        sx += firstI, dx += firstI, width = endI - firstI;
        sy += firstJ, dy += firstJ, height = endJ - firstJ;
    }
    if (width <= 0 || height <= 0)
        return KVR_ERR_PARAM;
    const Picture original = source;
    if (hasDest)
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
            {
                if (sx + i >= source.width || sy + j >= source.height)
                    continue;
                bool v = !dest.at(dx + i, dy + j);
                const bool s = !original.at(sx + i, sy + j);
                if (c.destCode & 1)
                    v = false;
                else if (c.destCode & 2)
                    v = true;
                else if (c.destCode & 4)
                    v = !v;
                if (c.destCode & 8)
                    v = v || s;
                else if (c.destCode & 0x20)
                    v = v && s;
                else if (c.destCode & 0x10)
                    v = !(v ^ s);
                dest.black[dy + j][dx + i] = !v;
            }
    Picture& target = sameImage ? dest : source;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
        {
            if (sx + i >= source.width || sy + j >= source.height)
                continue;
            bool black = target.at(sx + i, sy + j);
            if (c.sourceCode & 1)
                black = true;
            else if (c.sourceCode & 2)
                black = false;
            else if (c.sourceCode & 4)
                black = !black;
            target.black[sy + j][sx + i] = black;
        }
    return 0;
}

TEST_F(RunsAreaTest, AreaOperationsAgreeWithThePixelModel)
{
    std::mt19937 random(5);
    const int destCodes[] = {0x22, 0x20, 0x08, 0x10, 0x01, 0x02, 0x04, 0x24, 0x11, 0x28, 0};
    const int sourceCodes[] = {0, 0, 1, 2, 4};
    int checked = 0;
    for (int round = 0; round < 400; ++round)
    {
        const auto sizes = sizeTable();
        const auto [sw, sh] = sizes[random() % sizes.size()];
        const auto [dw, dh] = sizes[random() % sizes.size()];
        const bool sameImage = round % 5 == 0;
        Picture source = randomPicture(sw, sh, 0.5, random());
        Picture dest = sameImage ? source : randomPicture(dw, dh, 0.5, random());
        const int destWidth = sameImage ? sw : dw, destHeight = sameImage ? sh : dh;
        AreaCase c{};
        c.destX = std::uniform_int_distribution<int>(-4, destWidth + 1)(random);
        c.destY = std::uniform_int_distribution<int>(-3, destHeight)(random);
        c.destCode = destCodes[random() % std::size(destCodes)];
        c.sourceCode = sourceCodes[random() % std::size(sourceCodes)];
        // Mostly inside the source, sometimes starting before or after it.
        const int l = std::uniform_int_distribution<int>(-1, sw)(random);
        const int t = std::uniform_int_distribution<int>(-1, sh)(random);
        c.area = tag_RECT{static_cast<std::int16_t>(l), static_cast<std::int16_t>(t),
                          static_cast<std::int16_t>(l + random() % (sw + 2)),
                          static_cast<std::int16_t>(t + random() % (sh + 2))};
        SCOPED_TRACE(testing::Message() << "round " << round << " source " << sw << "x" << sh << " dest " << destWidth
                                        << "x" << destHeight << " at " << c.destX << "," << c.destY << " code "
                                        << c.destCode << "/" << c.sourceCode << " area " << l << "," << t << "-"
                                        << c.area.right << "," << c.area.bottom);
        Img sourceImage(newImage(source));
        Img destImage(sameImage ? 0 : newImage(dest));
        const int destHandle = sameImage ? *sourceImage : *destImage;
        const int result = KVR_AreaOp(destHandle, c.destX, c.destY, c.destCode, *sourceImage, -1, -1, -1, -1, 1,
                                      &c.area, c.sourceCode);
        const int expected = modelAreaOp(dest, source, sameImage, c);
        ASSERT_EQ(result, expected);
        bool paddingWhite = false;
        EXPECT_EQ(readText(destHandle), toText(dest));
        if (!sameImage)
        {
            EXPECT_EQ(readText(*sourceImage), toText(source));
        }
        readImage(destHandle, &paddingWhite);
        EXPECT_TRUE(paddingWhite);
        checked += result == 0;
    }
    EXPECT_GT(checked, 150) << "too few operations got past the clipping";
}

TEST_F(RunsAreaTest, AreaEdgeCases)
{
    Img image(newImage(".#.#......../..##......../"));
    EXPECT_EQ(KVR_SetArea(*image, 4, nullptr, 4), 0);
    EXPECT_EQ(readText(*image), "#.#.########/##..########/");
    EXPECT_EQ(KVR_SetArea(*image, 4, nullptr, 2), 0);
    EXPECT_EQ(readText(*image), "............/............/");

    // A bit-aligned paste at x 3 changes columns 3 to 12 only.
    Img block(KVR_NewImageWH(10, 2));
    KVR_SetArea(*block, 4, nullptr, 1);
    Img wide(KVR_NewImageWH(20, 2));
    const tag_RECT all{0, 0, 9, 1};
    EXPECT_EQ(KVR_PasteArea(*wide, 3, 0, 34, *block, 1, &all), 0);
    EXPECT_EQ(readText(*wide), "...##########......./...##########......./");

    // Code 0x22 with source code 2 moves an area.
    Img mover(newImage("##..../##..../"));
    Img target(KVR_NewImageWH(6, 2));
    const tag_RECT square{0, 0, 1, 1};
    EXPECT_EQ(KVR_AreaOp(*target, 3, 0, 0x22, *mover, -1, -1, -1, -1, 1, &square, 2), 0);
    EXPECT_EQ(readText(*mover), "....../....../");
    EXPECT_EQ(readText(*target), "...##./...##./");

    // Extracting with a border, and a whole image.
    const tag_RECT part{3, 0, 5, 1};
    Img extracted(KVR_ExtractArea(*target, 1, &part, 2));
    ASSERT_GT(*extracted, 0);
    EXPECT_EQ(readText(*extracted), "......./......./..##.../..##.../......./......./");
    Img whole(KVR_ExtractArea(*target, 4, nullptr, 0));
    EXPECT_EQ(readText(*whole), readText(*target));
    // The new image takes the source's description: resolutions, attribute and name.
    tag_IMAGE description{};
    ASSERT_EQ(KVR_GetImageInfo(*target, &description), *target);
    std::strcpy(description.name, "page 7");
    description.xDpi = 200;
    description.attribute = 3;
    ASSERT_EQ(KVR_SetImageInfo(*target, &description), 0);
    Img named(KVR_ExtractArea(*target, 1, &part, 1));
    tag_IMAGE extractedDescription{};
    ASSERT_EQ(KVR_GetImageInfo(*named, &extractedDescription), *named);
    EXPECT_STREQ(extractedDescription.name, "page 7");
    EXPECT_EQ(extractedDescription.xDpi, 200);
    EXPECT_EQ(extractedDescription.attribute, 3);

    // A region as destination: the paste lands inside its rectangle only.
    Img canvas(KVR_NewImageWH(8, 4));
    const tag_RECT window{2, 1, 5, 2};
    const int region = KVR_NewRoi(*canvas, 1, &window);
    EXPECT_EQ(KVR_PasteArea(region, -1, 0, 34, *block, 4, nullptr), 0);
    EXPECT_EQ(readText(*canvas), "......../..####../..####../......../");
}

TEST_F(RunsAreaTest, WideningAndThinningAgreeWithThePixelModel)
{
    struct Kind
    {
        int kind;
        bool (*inNeighbourhood)(int dx, int dy);
    };
    const Kind kinds[] = {
        {1, [](int, int dy) { return dy == 0; }},
        {2, [](int dx, int) { return dx == 0; }},
        {3, [](int dx, int dy) { return dx == 0 || dy == 0; }},
        {7, [](int, int) { return true; }},
    };
    std::uint32_t seed = 99;
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {9, 7}, {17, 12}, {33, 5}})
        for (const Kind& kind : kinds)
            for (const int n : {1, 2})
            {
                SCOPED_TRACE(testing::Message() << width << " x " << height << " kind " << kind.kind << " n " << n);
                const Picture picture = randomPicture(width, height, 0.15, seed++);
                Picture fattened(width, height), trimmed(width, height);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                    {
                        bool anyBlack = false, anyWhite = false;
                        for (int dy = -n; dy <= n; ++dy)
                            for (int dx = -n; dx <= n; ++dx)
                            {
                                const int px = x + dx, py = y + dy;
                                if (!kind.inNeighbourhood(dx, dy) || px < 0 || py < 0 || px >= width || py >= height)
                                    continue;
                                anyBlack |= picture.at(px, py);
                                anyWhite |= !picture.at(px, py);
                            }
                        fattened.black[y][x] = anyBlack;
                        trimmed.black[y][x] = !anyWhite;
                    }
                Img fat(newImage(picture));
                ASSERT_EQ(FattenFast(*fat, n, kind.kind), 1);
                EXPECT_EQ(readText(*fat), toText(fattened));
                Img thin(newImage(picture));
                ASSERT_EQ(TrimFast(*thin, n, kind.kind), 1);
                EXPECT_EQ(readText(*thin), toText(trimmed));
            }
    Img dot(newImage("...../...../..#../...../"));
    ASSERT_EQ(FattenFast(*dot, 1, 7), 1);
    EXPECT_EQ(readText(*dot), "...../.###./.###./.###./");
}

int g_CancelStep = 0;
int cancelAtStep(int, int code, int step, tag_CBSTATUS*)
{
    return (code == kKvrProgressFatten && step == g_CancelStep) ? 0 : 1;
}

TEST_F(RunsAreaTest, ACancelledTrimLeavesTheImageAsItWas)
{
    // Trims of pages 513 pixels and more report before (step 3) and after
    // (step 4) the work; a cancel at either leaves the page untouched.
    const Picture picture = randomPicture(520, 515, 0.6, 17);
    struct Reset
    {
        ~Reset() { KvrSetProgressCallback(nullptr, nullptr); }
    } reset;
    KvrSetProgressCallback(cancelAtStep, nullptr);
    for (const int step : {3, 4})
    {
        SCOPED_TRACE(step);
        g_CancelStep = step;
        Img page(newImage(picture));
        EXPECT_EQ(TrimFast(*page, 1, 7), KVR_ERR_CANCELLED);
        EXPECT_TRUE(readImage(*page) == picture);
    }
    g_CancelStep = 0;
    Img page(newImage(picture));
    EXPECT_EQ(TrimFast(*page, 1, 7), 1);
    EXPECT_FALSE(readImage(*page) == picture);
}

TEST_F(RunsAreaTest, AnObjectPastesWhereItsBoxWouldAlsoAtNegativePositions)
{
    // Area type 2 copies only the object's pixels; on a white page it must
    // land exactly where a paste of its box lands, clipped the same way.
    std::mt19937 random(5);
    int compared = 0;
    for (int round = 0; round < 120; ++round)
    {
        const Picture source = randomPicture(9 + static_cast<int>(random() % 24), 5 + static_cast<int>(random() % 16),
                                             0.55, static_cast<std::uint32_t>(random()));
        Img image(newImage(source));
        const int iterator = KVR_CreateObjectIterator(*image);
        tag_OBJECT object{};
        ASSERT_EQ(KVR_GetNextObject(iterator, &object), 1);
        KVR_DestroyObjectIterator(iterator);
        // The object alone on a page of its own, so its box holds nothing else.
        Img alone(KVR_NewImageWH(source.width, source.height));
        ASSERT_EQ(KVR_PasteArea(*alone, object.left, object.top, 34, *image, 2, &object), 0);
        const tag_RECT box{object.left, object.top, object.right, object.bottom};
        const int width = 6 + static_cast<int>(random() % 20), height = 4 + static_cast<int>(random() % 12);
        const int x = static_cast<int>(random() % (2 * width)) - width;
        const int y = static_cast<int>(random() % (2 * height)) - height;
        SCOPED_TRACE(testing::Message() << "round " << round << " at " << x << ", " << y);
        Img byObject(KVR_NewImageWH(width, height)), byBox(KVR_NewImageWH(width, height));
        const int objectResult = KVR_PasteArea(*byObject, x, y, 34, *alone, 2, &object);
        const int boxResult = KVR_PasteArea(*byBox, x, y, 34, *alone, 1, &box);
        EXPECT_EQ(objectResult, boxResult);
        EXPECT_EQ(readText(*byObject), readText(*byBox));
        compared += boxResult == 0;
    }
    EXPECT_GT(compared, 40) << "too few pastes landed on the page";
}
} // namespace
