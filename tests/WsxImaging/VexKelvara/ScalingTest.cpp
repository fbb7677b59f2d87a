// Scaling by percentages: every mode and a range of percentages against a
// naive per-cell model, Leptonica's rank reductions and pixel replication
// bit for bit, and its grey reduction with a threshold by black count.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"
#include "tests/WsxImaging/VexKelvara/LeptonicaPicture.h"

#include <cmath>

using namespace enginetest;

namespace
{
class ScalingTest : public EngineTest
{
};

/// The cell rules and the run scaling, pixel by pixel.
Picture naiveScale(const Picture& in, int px, int py, const tag_SCALE& settings)
{
    Picture out(in.width * px / 100, in.height * py / 100);
    if (px < 100 && py < 100)
    {
        const int cellWidth = (100 + px - 1) / px;
        int cellRows = settings.nMode == 3 ? 1 : (100 + py - 1) / py;
        if (settings.nMode != 3 && settings.nMaxRows >= 1 && settings.nMaxRows <= 199)
            cellRows = std::min<int>(cellRows, settings.nMaxRows);
        for (int i = 0; i < out.height; ++i)
            for (int j = 0; j < out.width; ++j)
            {
                const int x0 = j * 100 / px, y0 = i * 100 / py;
                const int x1 = std::min(x0 + cellWidth, in.width), y1 = std::min(y0 + cellRows, in.height);
                int black = 0;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x)
                        black += in.at(x, y);
                const int cell = (x1 - x0) * (y1 - y0);
                bool isBlack = false;
                switch (settings.nMode)
                {
                case 1:
                    isBlack = black == cell;
                    break;
                case 2:
                    isBlack = black > 0;
                    break;
                case 3:
                    isBlack = in.at(x0, y0);
                    break;
                default:
                    isBlack = black > cellWidth * (y1 - y0) * settings.nThreshold / 100;
                    break;
                }
                out.black[i][j] = isBlack;
            }
        return out;
    }
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            if (in.at(x, y))
                for (int Y = y * py / 100; Y < std::min((y + 1) * py / 100, out.height); ++Y)
                    for (int X = x * px / 100; X < std::min((x + 1) * px / 100, out.width); ++X)
                        out.black[Y][X] = true;
    return out;
}

Picture scaled(const Picture& page, int px, int py, tag_SCALE settings, int* handleResult = nullptr)
{
    Img source(newImage(page));
    Img result(KVR_ScaleImageToImage(*source, px, py, &settings));
    if (handleResult)
        *handleResult = *result;
    bool paddingWhite = false;
    Picture picture = *result > 0 ? readImage(*result, &paddingWhite) : Picture();
    EXPECT_TRUE(*result <= 0 || paddingWhite);
    return picture;
}
} // namespace

TEST_F(ScalingTest, ReductionsAndEnlargementsMatchTheCellModel)
{
    const std::vector<tag_SCALE> modes = {{1, 0, 0, 0},    {2, 0, 0, 0},    {3, 0, 0, 0},
                                          {101, 0, 0, 50}, {101, 0, 0, 0},  {101, 0, 0, 100},
                                          {2, 1, 0, 0},    {101, 2, 0, 30}, {101, 0, 0, 75}};
    const std::vector<std::pair<int, int>> percentages = {{99, 99},   {75, 50},   {50, 50},   {33, 33},   {25, 25},
                                                          {10, 40},   {4, 4},     {1, 1},     {100, 100}, {200, 200},
                                                          {150, 250}, {300, 100}, {100, 300}, {101, 199}};
    std::uint32_t seed = 11;
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{130, 90}, {17, 33}, {64, 8}, {101, 47}})
    {
        const Picture page = randomPicture(width, height, 0.45, ++seed);
        for (const tag_SCALE& mode : modes)
            for (const auto& [px, py] : percentages)
            {
                if (width * px / 100 == 0 || height * py / 100 == 0)
                    continue;
                const Picture result = scaled(page, px, py, mode);
                const Picture expected = naiveScale(page, px, py, mode);
                ASSERT_TRUE(result == expected && result.height == expected.height)
                    << toText(result) << " against " << toText(expected) << ": " << width << "x" << height << " mode "
                    << mode.nMode << " rows " << mode.nMaxRows << " at " << px << "/" << py;
            }
    }
}

TEST_F(ScalingTest, CellRulesOnSmallShapes)
{
    const Picture dot = fromText("..../.#../..../..../");
    EXPECT_EQ(toText(scaled(dot, 50, 50, {2, 0, 0, 0})), "#./../");
    EXPECT_EQ(toText(scaled(dot, 50, 50, {1, 0, 0, 0})), "../../");
    EXPECT_EQ(toText(scaled(fromText("##../#.../"), 50, 50, {101, 0, 0, 50})), "#./"); // 3 of 4
    EXPECT_EQ(toText(scaled(fromText("##../..../"), 50, 50, {101, 0, 0, 50})), "../"); // 2 of 4
    const Picture corner = fromText("..../..../..../...#/");
    EXPECT_EQ(toText(scaled(corner, 100, 100, {1, 0, 0, 0})), toText(corner));
    EXPECT_EQ(toText(scaled(corner, 200, 200, {1, 0, 0, 0})),
              toText(fromText("......../......../......../......../......../......../......##/......##/")));
    int handle = 0;
    scaled(dot, 50, 50, {100, 0, 4, 0}, &handle);
    EXPECT_EQ(handle, KVR_ERR_PARAM); // grey levels are not offered at the entry
}

TEST_F(ScalingTest, ResolutionsScaleWithThePercentages)
{
    Img source(newImage(randomPicture(80, 60, 0.3, 5)));
    KVR_SetImageDpi(*source, 200, 300);
    const tag_SCALE any{2, 0, 0, 0};
    Img half(KVR_ScaleImageToImage(*source, 50, 25, &any));
    Img twice(KVR_ScaleImageToImage(*source, 200, 150, &any));
    std::int16_t vertical = 0, horizontal = 0;
    ASSERT_GT(KVR_GetImageDpi(*half, &vertical, &horizontal), 0);
    EXPECT_EQ(horizontal, 150);
    EXPECT_EQ(vertical, 50);
    ASSERT_GT(KVR_GetImageDpi(*twice, &vertical, &horizontal), 0);
    EXPECT_EQ(horizontal, 600);
    EXPECT_EQ(vertical, 300);
}

TEST_F(ScalingTest, AgreesWithLeptonicaRankReductionAndReplication)
{
    for (const Picture& page : {strokePage(401, 230, 9), randomPicture(128, 64, 0.3, 4), randomPicture(67, 31, 0.6, 8)})
    {
        PixPtr pix = toPix(page);
        PixPtr any(pixReduceRankBinary2(pix.get(), 1, nullptr));
        PixPtr all(pixReduceRankBinary2(pix.get(), 4, nullptr));
        PixPtr threeOfFour(pixReduceRankBinary2(pix.get(), 3, nullptr));
        PixPtr doubled(pixExpandBinaryReplicate(pix.get(), 2, 2));
        EXPECT_EQ(toText(scaled(page, 50, 50, {2, 0, 0, 0})), toText(fromPix(any.get()))) << page.width;
        EXPECT_EQ(toText(scaled(page, 50, 50, {1, 0, 0, 0})), toText(fromPix(all.get()))) << page.width;
        // More than half of a 2 x 2 cell black: at least 3 of 4.
        EXPECT_EQ(toText(scaled(page, 50, 50, {101, 0, 0, 50})), toText(fromPix(threeOfFour.get()))) << page.width;
        EXPECT_EQ(toText(scaled(page, 200, 200, {1, 0, 0, 0})), toText(fromPix(doubled.get()))) << page.width;
    }
}

TEST_F(ScalingTest, ShareModeKeepsTheBlackOfLeptonicasGreyReduction)
{
    // Grey reduction then a threshold at 128 makes a pixel black when more
    // than half its cell is black: the share mode with 50 per cent.
    const Picture page = strokePage(1200, 800, 21);
    PixPtr pix = toPix(page);
    // At 33 per cent the cells are 4 columns wide every 3.03 (they overlap),
    // where Leptonica counts 3 x 3 cells, so the shares differ more there.
    for (auto [percent, tolerance] : {std::pair{50, 0.03}, {25, 0.03}, {33, 0.1}})
    {
        PixPtr grey(pixScaleToGray(pix.get(), percent / 100.0f));
        ASSERT_TRUE(grey);
        PixPtr binary(pixThresholdToBinary(grey.get(), 128));
        const double leptonica = blackCount(fromPix(binary.get())) /
                                 (static_cast<double>(pixGetWidth(binary.get())) * pixGetHeight(binary.get()));
        const Picture ours = scaled(page, percent, percent, {101, 0, 0, 50});
        const double engine = blackCount(ours) / (static_cast<double>(ours.width) * ours.height);
        EXPECT_NEAR(engine / leptonica, 1.0, tolerance) << percent << "%: " << engine << " against " << leptonica;
    }
}
