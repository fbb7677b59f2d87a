// Speck removal against a naive 8-connected labelling, border removal on
// drawn strips and frames, and punch holes; every entry on pages from one
// pixel up to 32767 rows.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

#include "WsxImaging/VexKelvara/KelvaraImage.h"
#include "WsxImaging/VexKelvara/KelvaraOverscanRemovalImageFilter.h"
#include "WsxImaging/VexKelvara/Sources/KvrBorders.h"
#include "WsxImaging/VexKelvara/Sources/KvrSpecks.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <queue>
#include <string>
#include <utility>

using namespace enginetest;

namespace
{
class SpecksBordersTest : public EngineTest
{
};

struct Box
{
    int left, top, right, bottom;
    long pixels;
};

std::vector<Box> naiveComponents(const Picture& p)
{
    std::vector<std::vector<char>> seen(p.height, std::vector<char>(p.width, 0));
    std::vector<Box> boxes;
    for (int y0 = 0; y0 < p.height; ++y0)
        for (int x0 = 0; x0 < p.width; ++x0)
        {
            if (!p.at(x0, y0) || seen[y0][x0])
                continue;
            Box box{x0, y0, x0, y0, 0};
            std::queue<std::pair<int, int>> queue;
            queue.emplace(x0, y0);
            seen[y0][x0] = 1;
            while (!queue.empty())
            {
                const auto [x, y] = queue.front();
                queue.pop();
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
                ++box.pixels;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        const int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < p.width && ny < p.height && p.at(nx, ny) && !seen[ny][nx])
                        {
                            seen[ny][nx] = 1;
                            queue.emplace(nx, ny);
                        }
                    }
            }
            boxes.push_back(box);
        }
    return boxes;
}

/// The expected page after speck removal without repair: every small
/// component's box whitened.
Picture modelDespeckle(const Picture& p, int maxWidth, int maxHeight, int maxPixels)
{
    Picture out = p;
    for (const Box& b : naiveComponents(p))
        if (b.right - b.left < maxWidth && b.bottom - b.top < maxHeight && b.pixels <= maxPixels)
            for (int y = b.top; y <= b.bottom; ++y)
                for (int x = b.left; x <= b.right; ++x)
                    out.black[y][x] = false;
    return out;
}

void fill(Picture& p, int left, int top, int right, int bottom)
{
    for (int y = std::max(top, 0); y <= std::min(bottom, p.height - 1); ++y)
        for (int x = std::max(left, 0); x <= std::min(right, p.width - 1); ++x)
            p.black[y][x] = true;
}

long blackCount(const Picture& p)
{
    long n = 0;
    for (const auto& row : p.black)
        n += std::count(row.begin(), row.end(), true);
    return n;
}

/// A page with a few text-like blocks in its middle.
Picture textPage(int width, int height)
{
    Picture p(width, height);
    for (int line = 0; line < 6; ++line)
        for (int word = 0; word < 8; ++word)
        {
            const int x = width / 4 + word * (width / 20), y = height / 4 + line * (height / 12);
            fill(p, x, y, x + width / 30, y + 2);
            fill(p, x, y, x + 2, y + height / 30);
        }
    return p;
}
} // namespace

TEST_F(SpecksBordersTest, SpeckLimitsAreInclusiveExtents)
{
    // {3, 3, 9, 0}: a 3x3 dot goes, a 4x4 dot and a 1x12 streak stay.
    Picture p(40, 20);
    fill(p, 2, 2, 4, 4);
    fill(p, 10, 2, 13, 5);
    fill(p, 20, 5, 31, 5);
    fill(p, 35, 15, 35, 15);
    Img image(newImage(p));
    const tag_NOISE limits{3, 3, 9, 0};
    EXPECT_EQ(KVR_CleanNoise(*image, &limits), 1);
    Picture expected = p;
    for (int y = 2; y <= 4; ++y)
        for (int x = 2; x <= 4; ++x)
            expected.black[y][x] = false;
    expected.black[15][35] = false;
    EXPECT_EQ(readText(*image), toText(expected));
}

/// The repaired page: black where the input was black and the despeckled
/// page has black within d.
Picture modelRepair(const Picture& input, const Picture& cleaned, int d)
{
    Picture out = cleaned;
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x)
            for (int yy = std::max(y - d, 0); yy <= std::min(y + d, input.height - 1) && input.at(x, y); ++yy)
                for (int xx = std::max(x - d, 0); xx <= std::min(x + d, input.width - 1); ++xx)
                    if (cleaned.at(xx, yy))
                        out.black[y][x] = true;
    return out;
}

TEST_F(SpecksBordersTest, SpeckRemovalMatchesComponentModel)
{
    std::vector<std::pair<int, int>> sizes = sizeTable();
    sizes.push_back({300, 200});
    for (const auto& [width, height] : sizes)
        for (std::uint32_t seed : {1u, 2u, 3u})
        {
            // Seed 2 repairs a dense page (grown as a whole), seed 3 a sparse
            // one (repaired box by box).
            const Picture p = randomPicture(width, height, seed == 3 ? 0.02 : 0.12, seed);
            Img image(newImage(p));
            const int repair = seed >= 2 ? 1 : 0;
            const tag_NOISE limits{2, 3, 4, static_cast<std::int16_t>(repair)};
            const int result = KVR_CleanNoise(*image, &limits);
            const Picture cleaned = modelDespeckle(p, 2, 3, 4);
            const Picture expected = repair ? modelRepair(p, cleaned, repair) : cleaned;
            bool paddingWhite = false;
            EXPECT_EQ(toText(readImage(*image, &paddingWhite)), toText(expected)) << width << "x" << height;
            EXPECT_TRUE(paddingWhite);
            EXPECT_EQ(result, cleaned == p ? 0 : 1) << width << "x" << height;
        }
}

TEST_F(SpecksBordersTest, RepairBringsBackStrokeCutByASpeckBox)
{
    // The speck's box (columns 2-4, rows 0-2) holds the top of a stroke that
    // is not connected to it: the box whitening cuts the stroke, repair
    // distance 1 brings its pixel back while the speck stays away.
    const std::string page = "..###../....#../..#.#../..#..../..#..../..#..../..#..../";
    const tag_NOISE noRepair{3, 3, 5, 0}, repair{3, 3, 5, 1};
    Img cut(newImage(page)), mended(newImage(page));
    EXPECT_EQ(KVR_CleanNoise(*cut, &noRepair), 1);
    EXPECT_EQ(KVR_CleanNoise(*mended, &repair), 1);
    EXPECT_EQ(readText(*cut), "......./......./......./..#..../..#..../..#..../..#..../");
    EXPECT_EQ(readText(*mended), "......./......./..#..../..#..../..#..../..#..../..#..../");
}

TEST_F(SpecksBordersTest, SpeckEntryRefusesBadArgumentsAndZeroLimitsDoNothing)
{
    Img image(newImage("#.#./..../#.#./"));
    const std::string before = readText(*image);
    for (const tag_NOISE& limits : {tag_NOISE{0, 3, 9, 0}, tag_NOISE{3, 0, 9, 0}, tag_NOISE{3, 3, 0, 0}})
    {
        EXPECT_EQ(KVR_CleanNoise(*image, &limits), 0);
    }
    EXPECT_EQ(readText(*image), before);
    const tag_NOISE negativeRepair{3, 3, 9, -1}, fine{3, 3, 9, 1};
    EXPECT_EQ(KVR_CleanNoise(*image, &negativeRepair), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_CleanNoise(*image, nullptr), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_CleanNoise(1999, &fine), KVR_ERR_HANDLE);
    EXPECT_EQ(KVR_CleanNoise(-5, &fine), KVR_ERR_HANDLE);
    Img white(KVR_NewImageWH(50, 7));
    EXPECT_EQ(KVR_CleanNoise(*white, &fine), 0);

    // A region: only its rectangle is cleaned.
    const tag_RECT leftColumn{0, 0, 1, 2};
    const int region = KVR_NewRoi(*image, 1, &leftColumn);
    ASSERT_GT(region, 0);
    EXPECT_EQ(KVR_CleanNoise(region, &fine), 1);
    EXPECT_EQ(readText(*image), "..#./..../..#./");
    KVR_DeleteRoi(region);
}

TEST_F(SpecksBordersTest, StripsGiveTheContentRectangleBetweenThem)
{
    // The content rectangle runs from the first pixel past the left and top
    // borders up to (not including) the first pixel of the right and bottom
    // ones; a side without a border stays 0. So the border widths are left,
    // top, W - right and H - bottom, as the overscan wrapper reports them.
    struct Case
    {
        int left, top, right, bottom;
    };
    const int W = 400, H = 300;
    for (const Case& c : {Case{40, 0, 0, 0}, Case{40, 25, 60, 33}, Case{0, 0, 17, 0}, Case{1, 9, 0, 50}})
    {
        SCOPED_TRACE(testing::Message() << c.left << ", " << c.top << ", " << c.right << ", " << c.bottom);
        Picture p = textPage(W, H);
        if (c.left)
            fill(p, 0, 0, c.left - 1, H - 1);
        if (c.top)
            fill(p, 0, 0, W - 1, c.top - 1);
        if (c.right)
            fill(p, W - c.right, 0, W - 1, H - 1);
        if (c.bottom)
            fill(p, 0, H - c.bottom, W - 1, H - 1);
        Img image(newImage(p));
        tagRECT content{-1, -1, -1, -1};
        EXPECT_EQ(KVR_CleanBordersExt(*image, nullptr, &content, 1, nullptr), 1);
        EXPECT_EQ(content.left, c.left);
        EXPECT_EQ(content.top, c.top);
        EXPECT_EQ(content.right, c.right ? W - c.right : 0);
        EXPECT_EQ(content.bottom, c.bottom ? H - c.bottom : 0);
        EXPECT_EQ(toText(readImage(*image)), toText(textPage(W, H)));

        const KelvaraOverscanRemovalImageFilter overscan;
        auto page = std::make_shared<KelvaraImage>(newImage(p));
        const tagRECT widths = overscan.detectOverscan(page);
        EXPECT_EQ(widths.left, c.left);
        EXPECT_EQ(widths.top, c.top);
        EXPECT_EQ(widths.right, c.right);
        EXPECT_EQ(widths.bottom, c.bottom);

        // The same page with its borders whitened, and a new one without them.
        auto cleared = std::make_shared<KelvaraImage>(newImage(p));
        EXPECT_EQ(overscan.clearOverscan(cleared), cleared);
        EXPECT_EQ(toText(readImage(cleared->GetHandle())), toText(textPage(W, H)));
        auto bordered = std::make_shared<KelvaraImage>(newImage(p));
        const auto removed = overscan.removeOverscan(bordered);
        ASSERT_NE(removed, nullptr);
        ASSERT_NE(removed, bordered);
        Picture inside(W - c.left - c.right, H - c.top - c.bottom);
        const Picture text = textPage(W, H);
        for (int y = 0; y < inside.height; ++y)
            for (int x = 0; x < inside.width; ++x)
                inside.black[y][x] = text.at(x + c.left, y + c.top);
        EXPECT_EQ(toText(readImage(removed->GetHandle())), toText(inside));
    }
    // A page without borders has nothing to remove.
    auto plain = std::make_shared<KelvaraImage>(newImage(textPage(W, H)));
    EXPECT_EQ(KelvaraOverscanRemovalImageFilter().removeOverscan(plain), nullptr);
}

TEST_F(SpecksBordersTest, FourStripsOfDifferentWidthsAndRaggedEdges)
{
    const int W = 600, H = 500;
    Picture page = textPage(W, H);
    Picture p = page;
    for (int y = 0; y < H; ++y)
    {
        const int jitter = (y * 7) % 9 - 4; // a ragged inner edge, +-4 pixels
        fill(p, 0, y, 40 + jitter, y);
        fill(p, W - 60 + jitter, y, W - 1, y);
    }
    for (int x = 0; x < W; ++x)
    {
        const int jitter = (x * 5) % 7 - 3;
        fill(p, x, 0, x, 25 + jitter);
        fill(p, x, H - 30 + jitter, x, H - 1);
    }
    Img image(newImage(p));
    tagRECT content{};
    tag_IMGBORDERS* profiles = nullptr;
    EXPECT_EQ(KVR_CleanBordersExt(*image, nullptr, &content, 1, &profiles), 1);
    ASSERT_NE(profiles, nullptr);
    for (int s = 0; s < 4; ++s)
    {
        EXPECT_TRUE(profiles->side[s].found) << s;
    }
    EXPECT_EQ(profiles->side[kKvrSideLeft].length, H);
    EXPECT_EQ(profiles->side[kKvrSideTop].length, W);
    KVR_FreeImgBorders(profiles);
    EXPECT_NEAR(content.left, 44, 6);
    EXPECT_NEAR(content.top, 28, 6);
    EXPECT_NEAR(W - content.right, 64, 6);
    EXPECT_NEAR(H - content.bottom, 33, 6);
    // The borders are gone and the text is untouched.
    EXPECT_EQ(toText(readImage(*image)), toText(page));
}

TEST_F(SpecksBordersTest, BorderCutBackWhereTextTouchesIt)
{
    const int W = 400, H = 300;
    Picture p(W, H);
    fill(p, 0, 0, 29, H - 1);
    // A text line touching the strip in rows 140-146; a 5-pixel gap at x 48
    // separates a word that must stay.
    fill(p, 30, 140, 47, 146);
    fill(p, 53, 140, 90, 146);
    Img image(newImage(p));
    EXPECT_EQ(KVR_CleanBordersExt(*image, nullptr, nullptr, 0, nullptr), 1);
    const Picture after = readImage(*image);
    long wordPixels = 0;
    for (int y = 140; y <= 146; ++y)
        for (int x = 53; x <= 90; ++x)
            wordPixels += after.at(x, y);
    EXPECT_EQ(wordPixels, 38 * 7);
    for (int y = 0; y < 100; ++y)
    {
        EXPECT_FALSE(after.at(10, y)) << y;
    }
}

TEST_F(SpecksBordersTest, DarkPageWithModeOneAndWhitePagesStayAsTheyAre)
{
    Picture dark(200, 120);
    fill(dark, 0, 0, 199, 119);
    for (int y = 40; y < 60; ++y)
        for (int x = 40; x < 100; ++x)
            dark.black[y][x] = false;
    Img image(newImage(dark));
    tagRECT content{5, 5, 5, 5};
    EXPECT_EQ(KVR_CleanBordersExt(*image, nullptr, &content, 1, nullptr), 0);
    EXPECT_EQ(toText(readImage(*image)), toText(dark));
    EXPECT_EQ(content.left, 0);

    Img white(KVR_NewImageWH(300, 200));
    EXPECT_EQ(KVR_CleanBordersExt(*white, nullptr, &content, 1, nullptr), 0);
    EXPECT_EQ(blackCount(readImage(*white)), 0);
    EXPECT_EQ(KVR_CleanBordersExt(1999, nullptr, nullptr, 1, nullptr), KVR_ERR_HANDLE);
}

namespace
{
/// A white sheet {left, top, right, bottom} with small blocks of text in its
/// middle, on a black surround that fills the rest of the page.
struct DarkPage
{
    int width, height;
    Box sheet;
};

Picture sheetText(const DarkPage& d)
{
    Picture p(d.width, d.height);
    const Box& s = d.sheet;
    const int w = s.right - s.left + 1, h = s.bottom - s.top + 1;
    for (int y = s.top + h / 4; y + 5 <= s.bottom - h / 4; y += 12)
        for (int x = s.left + w / 4; x + 8 <= s.right - w / 4; x += 16)
            fill(p, x, y, x + 8, y + 5);
    return p;
}

Picture onDarkSurround(const DarkPage& d)
{
    Picture p = sheetText(d);
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
            if (x < d.sheet.left || x > d.sheet.right || y < d.sheet.top || y > d.sheet.bottom)
                p.black[y][x] = true;
    return p;
}

int g_StopCode = 0, g_StopStep = 0;
int stoppingCallback(int, int code, int step, tag_CBSTATUS*)
{
    return (code == g_StopCode && step == g_StopStep) ? 0 : 1;
}
} // namespace

TEST_F(SpecksBordersTest, SheetOnWideDarkSurroundKeepsAtMost160PixelsOfItThenCleansThem)
{
    // Surrounds over 200 pixels on the left, right, bottom; pages from the
    // fewest rows a left border can have up to the tallest page.
    const DarkPage pages[] = {
        {1000, 600, {560, 40, 959, 559, 0}}, // every side's surround goes
        {700, 500, {40, 30, 399, 259, 0}},
        {410, 31, {300, 0, 409, 30, 0}},
        {480, 32767, {260, 0, 479, 32766, 0}},
    };
    for (const DarkPage& d : pages)
    {
        SCOPED_TRACE(std::to_string(d.width) + "x" + std::to_string(d.height));
        const Box& s = d.sheet;
        const Picture text = sheetText(d);
        Img image(newImage(onDarkSurround(d)));
        tagRECT content{};
        tag_IMGBORDERS* profiles = nullptr;
        EXPECT_EQ(KVR_CleanBordersExt(*image, nullptr, &content, 0, &profiles), 1);
        // The sheet's own pass hands out its profiles: they run along the
        // piece, the sheet with at most 160 pixels of surround.
        ASSERT_NE(profiles, nullptr);
        const int pieceWidth = s.right - s.left + 1 + std::min(s.left, 160) + std::min(d.width - 1 - s.right, 160);
        EXPECT_EQ(profiles->side[kKvrSideTop].length, pieceWidth);
        KVR_FreeImgBorders(profiles);
        // The sheet, as the borders' content rectangle: left and top at its
        // first pixel, right and bottom at the first pixel past it, 0 where
        // the sheet meets the edge.
        EXPECT_EQ(content.left, s.left);
        EXPECT_EQ(content.top, s.top);
        EXPECT_EQ(content.right, s.right < d.width - 1 ? s.right + 1 : 0);
        EXPECT_EQ(content.bottom, s.bottom < d.height - 1 ? s.bottom + 1 : 0);
        if (d.width == 1000)
        {
            // The overscan wrapper (which leaves pages more than 70 per cent
            // black alone) reports the surround's widths.
            auto again = std::make_shared<KelvaraImage>(newImage(onDarkSurround(d)));
            const tagRECT widths = KelvaraOverscanRemovalImageFilter().detectOverscan(again);
            EXPECT_EQ(widths.left, s.left);
            EXPECT_EQ(widths.top, s.top);
            EXPECT_EQ(widths.right, d.width - 1 - s.right);
            EXPECT_EQ(widths.bottom, d.height - 1 - s.bottom);
        }

        bool paddingWhite = false;
        const Picture after = readImage(*image, &paddingWhite);
        EXPECT_TRUE(paddingWhite);
        long wrong = 0; // sheet pixels changed, or black beyond the kept 160
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
            {
                const bool onSheet = x >= s.left && x <= s.right && y >= s.top && y <= s.bottom;
                const bool beyondKept = x < s.left - 160 || x > s.right + 160 || y < s.top - 160 || y > s.bottom + 160;
                wrong += (onSheet && after.at(x, y) != text.at(x, y)) || (beyondKept && after.at(x, y));
            }
        EXPECT_EQ(wrong, 0);
        if (d.width == 1000)
        {
            EXPECT_EQ(toText(after), toText(text));
        }
    }
}

TEST_F(SpecksBordersTest, DeepStripBehindWhiteEdgeIsCleanedInTwoPasses)
{
    // A 400-pixel strip behind two white columns at the edge: the inverted
    // page has no wide surround, so the strip is left to a second pass over
    // the page. The top and bottom may reach only 100 pixels deep, so the
    // first pass alone would leave the strip's middle black.
    const int W = 1000, H = 600;
    const Picture text = sheetText({W, H, {402, 0, 999, 599, 0}});
    Picture p = text;
    fill(p, 2, 0, 401, H - 1);
    Img image(newImage(p));
    const tag_RECT maxima{0, 100, 0, 100};
    tagRECT content{};
    tag_IMGBORDERS* profiles = nullptr;
    EXPECT_EQ(KVR_CleanBordersExt(*image, &maxima, &content, 0, &profiles), 1);
    ASSERT_NE(profiles, nullptr);
    // The second pass' profiles replace the first's, which had dropped it.
    EXPECT_TRUE(profiles->side[kKvrSideLeft].found);
    KVR_FreeImgBorders(profiles);
    EXPECT_EQ(toText(readImage(*image)), toText(text));
}

TEST_F(SpecksBordersTest, DarkPageStoppedHalfwayIsLeftAsItWas)
{
    // Stopped while the page is inverted (cutting out the sheet) and while
    // the piece is cleaned: the page comes back unchanged.
    tag_CBSTATUS status{};
    ASSERT_EQ(KVR_FileCommand(0, 5, 0, 0, reinterpret_cast<void*>(&stoppingCallback), &status), 0);
    const Picture page = onDarkSurround({1000, 600, {560, 40, 959, 559, 0}});
    for (const auto& [code, step] : {std::pair{61, 1}, std::pair{58, 7}})
    {
        g_StopCode = code;
        g_StopStep = step;
        Img image(newImage(page));
        tag_IMGBORDERS* profiles = nullptr;
        EXPECT_EQ(KVR_CleanBordersExt(*image, nullptr, nullptr, 0, &profiles), KVR_ERR_CANCELLED) << code;
        KVR_FreeImgBorders(profiles);
        EXPECT_EQ(toText(readImage(*image)), toText(page)) << code;
    }
    KVR_FileCommand(0, 5, 0, 0, nullptr, nullptr);
}

TEST_F(SpecksBordersTest, MaximumWidthsLimitHowDeepASideIsCleaned)
{
    Picture p(300, 200);
    fill(p, 0, 0, 59, 199);
    Img image(newImage(p));
    const tag_RECT maxima{20, 0, 0, 0};
    tagRECT content{};
    EXPECT_EQ(KVR_CleanBordersEx(*image, &maxima, &content, 1), 1);
    const Picture after = readImage(*image);
    EXPECT_FALSE(after.at(5, 100));
    EXPECT_TRUE(after.at(50, 100)); // beyond the 20-pixel limit
    EXPECT_LE(content.left, 20);
}

TEST_F(SpecksBordersTest, EveryCleanupEntryStaysInsideTinyAndTallImages)
{
    // Sizes from one pixel to the largest height, black, white and random.
    std::vector<std::pair<int, int>> sizes = sizeTable();
    sizes.push_back({8, 32767});
    sizes.push_back({3, 32767});
    sizes.push_back({32767, 2});
    for (const auto& [width, height] : sizes)
        for (double density : {0.0, 0.5, 1.0})
        {
            const Picture p = randomPicture(width, height, density, 7);
            Img image(newImage(p));
            const tag_NOISE limits{3, 3, 9, 1};
            EXPECT_GE(KVR_CleanNoise(*image, &limits), 0);
            tagRECT content{};
            tag_IMGBORDERS* profiles = nullptr;
            EXPECT_GE(KVR_CleanBordersExt(*image, nullptr, &content, 0, &profiles), 0) << width << "x" << height;
            KVR_FreeImgBorders(profiles);
            EXPECT_GE(content.left, 0);
            EXPECT_LE(content.right, width);
            tag_RECTSET* holes = nullptr;
            EXPECT_GE(KVR_RemovePunchHolesEx(*image, nullptr, nullptr, &holes), 0);
            KVR_FreeRectSet(holes);
            bool paddingWhite = false;
            readImage(*image, &paddingWhite);
            EXPECT_TRUE(paddingWhite) << width << "x" << height;
        }
}

TEST_F(SpecksBordersTest, RoundPunchHoleGoesSquareDotStays)
{
    // 300 dpi: a 6 mm disc (71 pixels) near the left edge, a square of the
    // same size near the right edge, both inside their bands.
    const int W = 1200, H = 1600, d = 71;
    Picture p(W, H);
    const double r = d / 2.0, cx = 60 + r, cy = 400 + r;
    for (int y = 400; y < 400 + d; ++y)
        for (int x = 60; x < 60 + d; ++x)
            if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= r * r)
                p.black[y][x] = true;
    fill(p, W - 140, 800, W - 140 + d - 1, 800 + d - 1);
    Img image(newImage(p));
    KVR_SetImageDpi(*image, 300, 300);
    tag_RECTSET* removed = nullptr;
    EXPECT_EQ(KVR_RemovePunchHolesEx(*image, nullptr, nullptr, &removed), 1);
    ASSERT_NE(removed, nullptr);
    ASSERT_EQ(removed->count, 1);
    EXPECT_EQ(removed->rects[0].left, 60);
    EXPECT_EQ(removed->rects[0].top, 400);
    KVR_FreeRectSet(removed);
    const Picture after = readImage(*image);
    EXPECT_EQ(blackCount(after), static_cast<long>(d) * d); // only the square is left
    EXPECT_TRUE(after.at(W - 100, 820));

    const tag_EDGES bad{0.7, 0.1, 0.1, 0.1}, notANumber{std::nan(""), 0.1, 0.1, 0.1};
    EXPECT_EQ(KVR_RemovePunchHoles(*image, &bad), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_RemovePunchHoles(*image, &notANumber), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_RemovePunchHoles(1999, nullptr), KVR_ERR_HANDLE);
}
