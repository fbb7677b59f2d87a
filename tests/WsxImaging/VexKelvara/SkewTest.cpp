// Skew measurement and the deskew transform: measured angles against the
// drawn turn and against Leptonica, no lines across on a page whose text
// runs down, straightening that levels the page,
// sizes of the transform plan, fill colours, and the edges (blank, white on
// black, tiny and tall pages, huge angles, cancelling).
#include "tests/WsxImaging/VexKelvara/SkewPages.h"

#include "WsxImaging/VexKelvara/Sources/KvrSkew.h"

#include <cstdlib>

using namespace enginetest;

namespace
{
class SkewTest : public EngineTest
{
};

std::vector<std::uint8_t> bytesOf(int handle)
{
    tag_IMAGE info{};
    KVR_GetImageInfo(handle, &info);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.rowBytes) * info.height);
    KVR_GetImageBytes(handle, 0, static_cast<long>(bytes.size()), bytes.data());
    return bytes;
}

tag_IMAGE infoOf(int handle)
{
    tag_IMAGE info{};
    KVR_GetImageInfo(handle, &info);
    return info;
}

int answerZeroAt(int, int code, int step, tag_CBSTATUS*)
{
    return code == kKvrProgressSkew && step == 10 ? 0 : 1;
}
int answerZeroWhileSampling(int, int code, int step, tag_CBSTATUS*)
{
    return code == kKvrProgressSkew && step == 12 ? 0 : 1;
}
int answerZeroInTransform(int, int code, int, tag_CBSTATUS*)
{
    return code == kKvrProgressDeskew ? 0 : 1;
}
struct CallbackReset
{
    ~CallbackReset() { KvrSetProgressCallback(nullptr, nullptr); }
};
} // namespace

TEST_F(SkewTest, BlankPageMeasuresNoSkewAndDeskewsToAnEqualCopy)
{
    Img page(KVR_NewImageWH(300, 200));
    tag_SKEWMEAS settings = filterSkewSettings();
    tag_SKEW skew{};
    skew.nSkew = 99;
    ASSERT_EQ(KVR_GetImageSkew(*page, &skew, &settings), 1);
    EXPECT_EQ(skew.nSkew, 0);
    EXPECT_EQ(skew.nSkew2, 0);
    EXPECT_EQ(skew.nScale, 100);
    EXPECT_EQ(skew.nDominance, 0);
    Img copy(KVR_DeskewImageEx(*page, &settings, &skew));
    ASSERT_GT(*copy, 0);
    EXPECT_EQ(infoOf(*copy).width, 300);
    EXPECT_EQ(infoOf(*copy).height, 200);
    EXPECT_EQ(bytesOf(*copy), bytesOf(*page)); // white fill is not black: the copy stays white
}

TEST_F(SkewTest, MeasuresTurnedTextPagesLikeLeptonicaAndStraightensThem)
{
    for (double degrees : {0.5, -0.5, 2.0, -2.0, 5.0, -5.0, 7.0, -7.0})
    {
        SCOPED_TRACE(degrees);
        Img page(newImage(textPage(900, 700, degrees)));
        ASSERT_GT(*page, 0);
        const std::vector<std::uint8_t> before = bytesOf(*page);
        tag_SKEWMEAS settings = filterSkewSettings();
        tag_SKEW skew{};
        ASSERT_EQ(KVR_GetImageSkew(*page, &skew, &settings), 1);
        EXPECT_LE(std::abs(skew.nSkew - static_cast<int>(std::lround(degrees * 10))), 3);
        EXPECT_LE(std::abs(skew.nSkew + leptonicaSkew(*page) * 10), 3.0);
        EXPECT_EQ(skew.nSkew2, skew.nSkew);
        EXPECT_EQ(skew.nDominance, 199); // the column search did not run

        tag_SKEW applied{};
        Img straight(KVR_DeskewImageEx(*page, &settings, &applied));
        ASSERT_GT(*straight, 0);
        EXPECT_EQ(applied.nSkew, skew.nSkew);
        EXPECT_EQ(bytesOf(*page), before); // the source is left as it came
        tag_SKEW again{};
        ASSERT_EQ(KVR_GetImageSkew(*straight, &again, &settings), 1);
        EXPECT_LE(std::abs(again.nSkew), 2);
        EXPECT_LE(std::abs(leptonicaSkew(*straight)), 0.2);
    }
}

TEST_F(SkewTest, LinesAcrossAloneFindNoneOnTextRunningDown)
{
    // The text page turned by 2 degrees, then a quarter: its lines run down.
    const Picture across = textPage(900, 700, 2.0);
    Picture down(across.height, across.width);
    for (int y = 0; y < down.height; ++y)
        for (int x = 0; x < down.width; ++x)
            down.black[y][x] = across.black[across.height - 1 - x][y];
    Img page(newImage(down));
    const tag_SKEWMEAS settings = filterSkewSettings();
    tag_SKEW skew{};
    ASSERT_EQ(KVR_GetImageSkew(*page, &skew, &settings), 1);
    EXPECT_EQ(skew.nSkew, 0);
    EXPECT_EQ(skew.nSkew2, 0);
    EXPECT_EQ(skew.nDominance, 0);
    Img copy(KVR_DeskewImageEx(*page, &settings, &skew));
    ASSERT_GT(*copy, 0);
    EXPECT_TRUE(readImage(*copy) == down);
    // Asked for both, the measurement finds the lines down and their skew.
    const tag_SKEWMEAS both{0x04, 249, 80, 0, 0xFF};
    ASSERT_EQ(KVR_GetImageSkew(*page, &skew, &both), 1);
    EXPECT_LE(skew.nDominance, 101);
    EXPECT_LE(std::abs(std::abs(skew.nSkew2) - 20), 3);
}

TEST_F(SkewTest, WhiteTextOnBlackIsMeasuredInvertedAndLeftAsItCame)
{
    Picture picture = textPage(600, 400, 2.0);
    for (auto& row : picture.black)
        row.flip();
    Img page(newImage(picture));
    const std::vector<std::uint8_t> before = bytesOf(*page);
    tag_SKEWMEAS settings = filterSkewSettings();
    tag_SKEW skew{};
    ASSERT_EQ(KVR_GetImageSkew(*page, &skew, &settings), 1);
    EXPECT_LE(std::abs(skew.nSkew - 20), 3);
    EXPECT_EQ(bytesOf(*page), before);
}

TEST_F(SkewTest, PlanSizesFollowTheFastAngle)
{
    struct Case
    {
        int skew, skew2, width, height;
    } cases[] = {{0, 0, 2480, 3508},  {30, 30, 2663, 3647}, {60, 60, 2849, 3756},
                 {0, 30, 2663, 3508}, {30, 0, 2480, 3637},  {20, 80, 2960, 4138}};
    for (const Case& c : cases)
    {
        tag__IMAGE record{};
        record.width = 2480;
        record.height = 3508;
        tag_SKEW skew{};
        skew.nSkew = static_cast<std::int16_t>(c.skew);
        skew.nSkew2 = static_cast<std::int16_t>(c.skew2);
        ASSERT_EQ(_KvrCalcBmpSize(&record, &skew), 1);
        EXPECT_EQ(record.width, c.width) << c.skew << "/" << c.skew2;
        EXPECT_EQ(record.height, c.height) << c.skew << "/" << c.skew2;
    }
    // A quarter of a right angle, or a result beyond 32767, is refused.
    tag__IMAGE record{};
    record.width = 30000;
    record.height = 30000;
    tag_SKEW skew{};
    skew.nSkew = 100;
    EXPECT_EQ(_KvrCalcBmpSize(&record, &skew), KVR_ERR_PARAM);
    record.width = 100;
    record.height = 100;
    skew.nSkew = 450;
    EXPECT_EQ(_KvrCalcBmpSize(&record, &skew), KVR_ERR_PARAM);
    EXPECT_EQ(GetFastAngle(), 51);
}

TEST_F(SkewTest, UncoveredCornersTakeTheFillColourOfThePagePolarity)
{
    struct Case
    {
        bool blackPage;
        std::uint8_t fill;
        bool blackCorner;
    } cases[] = {{false, 0x00, true}, {false, 0xFF, false}, {true, 0xFF, true}, {true, 0x00, false}};
    for (const Case& c : cases)
    {
        Picture picture(200, 150);
        for (int y = 40; y < 110; ++y)
            for (int x = 40; x < 160; ++x)
                picture.black[y][x] = (x + y) % 7 == 0;
        if (c.blackPage)
            for (auto& row : picture.black)
                row.flip();
        Img page(newImage(picture));
        const std::vector<std::uint8_t> before = bytesOf(*page);
        for (int angle : {30, 60})
        {
            tag_SKEW skew{30, 30, 100, 0, 0, 0, c.fill};
            skew.nSkew = skew.nSkew2 = static_cast<std::int16_t>(angle);
            Img turned(KVR_SetImageSkew(*page, &skew));
            ASSERT_GT(*turned, 0);
            const Picture out = readImage(*turned);
            EXPECT_EQ(out.at(0, out.height - 1), c.blackCorner) << int(c.fill) << " page black " << c.blackPage;
            EXPECT_EQ(bytesOf(*page), before);
        }
    }
}

TEST_F(SkewTest, ThresholdGivesAnUnturnedCopyButReportsTheSkew)
{
    Img page(newImage(textPage(600, 400, 0.5)));
    tag_SKEWMEAS settings = filterSkewSettings(0xFF);
    settings.nThreshold = 10;
    tag_SKEW skew{};
    Img copy(KVR_DeskewImageEx(*page, &settings, &skew));
    ASSERT_GT(*copy, 0);
    EXPECT_NE(skew.nSkew, 0);
    EXPECT_EQ(bytesOf(*copy), bytesOf(*page));
}

TEST_F(SkewTest, RefusesBadArgumentsAndStaysInsideExtremePages)
{
    tag_SKEWMEAS settings = filterSkewSettings();
    tag_SKEW skew{};
    EXPECT_EQ(KVR_GetImageSkew(1999, &skew, &settings), KVR_ERR_HANDLE);
    Img page(newImage(textPage(300, 200, 3.0)));
    EXPECT_EQ(KVR_GetImageSkew(*page, nullptr, &settings), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_DeskewImageEx(*page, nullptr, &skew), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_SetImageSkew(*page, nullptr), KVR_ERR_PARAM);
    tag_SKEW huge{900, -900, 100, 0, 0, 0, 0xFF};
    EXPECT_EQ(KVR_SetImageSkew(*page, &huge), KVR_ERR_PARAM);
    // Any range, even one past +-45 degrees, stays inside the tangent table.
    for (std::int16_t range : {std::int16_t(-5), std::int16_t(0), std::int16_t(449), std::int16_t(32767)})
    {
        settings.nRange = range;
        EXPECT_EQ(KVR_GetImageSkew(*page, &skew, &settings), 1) << range;
        EXPECT_LE(std::abs(skew.nSkew), 449);
    }
    // Every search combination measures; asking for both reports both.
    for (std::uint16_t flags : {0x01, 0x02, 0x04, 0x08, 0x0B, 0x29, 0x5F, 0x7F})
    {
        tag_SKEWMEAS all{flags, 249, 0, 0, 0xFF};
        EXPECT_EQ(KVR_GetImageSkew(*page, &skew, &all), 1) << flags;
        Img straight(KVR_DeskewImageEx(*page, &all, &skew));
        EXPECT_GT(*straight, 0) << flags;
    }
    tag_SKEWMEAS both{0x0B, 249, 80, 0, 0xFF};
    ASSERT_EQ(KVR_GetImageSkew(*page, &skew, &both), 1);
    EXPECT_NE(skew.nSkew, 0);
    EXPECT_NE(skew.nSkew2, 0);

    // Tiny, thin, tall and wide pages, straight and turned by a rotation.
    settings = filterSkewSettings();
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 32767}, {32767, 1}, {9, 17}, {12000, 40}})
    {
        Picture picture(w, h);
        for (int i = 0; i < std::min(w, h); ++i)
            picture.black[i][i] = true;
        picture.black[h - 1][w - 1] = true;
        Img thin(newImage(picture));
        ASSERT_GT(*thin, 0);
        EXPECT_EQ(KVR_GetImageSkew(*thin, &skew, &settings), 1);
        Img straight(KVR_DeskewImageEx(*thin, &settings, &skew));
        EXPECT_GT(*straight, 0);
        tag_SKEW turn{60, 60, 100, 0, 0, 0, 0x00};
        const int turned = KVR_SetImageSkew(*thin, &turn);
        if (turned > 0)
            KVR_DestroyImage(turned);
        else
        {
            EXPECT_EQ(turned, KVR_ERR_PARAM) << w << "x" << h; // a side beyond 32767
        }
    }
}

TEST_F(SkewTest, ALargePageTurnsWithoutWritingOutsideIt)
{
    // Offsets and coordinates far past 16 bits of fixed point.
    const int width = 12000, height = 2000, rowBytes = rowBytesOf(width);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(rowBytes) * height, 0xFF);
    auto black = [&](int x, int y) { rows[static_cast<std::size_t>(y) * rowBytes + x / 8] &= ~(0x80 >> (x % 8)); };
    for (int x = 0; x < width; x += 3)
        black(x, (x / 7) % height);
    for (int y = 0; y < height; ++y)
    {
        black(0, y);
        black(width - 1, y);
    }
    Img page(KVR_NewImageWH(width, height));
    ASSERT_EQ(KVR_SetImageBytes(*page, 0, static_cast<long>(rows.size()), rows.data()), 0);
    tag_SKEW skew{60, 60, 100, 0, 0, 0, 0xFF};
    Img turned(KVR_SetImageSkew(*page, &skew));
    ASSERT_GT(*turned, 0);
    const tag_IMAGE info = infoOf(*turned);
    EXPECT_EQ(info.width,
              static_cast<int>(std::sin(6 * 3.142 / 180) * height + std::cos(6 * 3.142 / 180) * width) + 16);
    const std::vector<std::uint8_t> out = bytesOf(*turned);
    std::int64_t blackCount = 0;
    for (std::uint8_t b : out)
        for (int bit = 0; bit < 8; ++bit)
            blackCount += ((b >> bit) & 1) == 0;
    // Forward mapping lets a few neighbours land on one pixel; none may be lost off the page.
    EXPECT_GE(blackCount, (2 * height + width / 3) * 95 / 100);
}

TEST_F(SkewTest, CancellingLeavesNoImageAndTheSourceUnchanged)
{
    CallbackReset reset;
    Img page(newImage(textPage(700, 600, 2.0)));
    const std::vector<std::uint8_t> before = bytesOf(*page);
    tag_SKEWMEAS settings = filterSkewSettings();
    tag_SKEW skew{};
    KvrSetProgressCallback(answerZeroAt, nullptr);
    EXPECT_EQ(KVR_GetImageSkew(*page, &skew, &settings), KVR_ERR_CANCELLED);
    EXPECT_EQ(KVR_DeskewImageEx(*page, &settings, &skew), KVR_ERR_CANCELLED);
    KvrSetProgressCallback(answerZeroInTransform, nullptr);
    EXPECT_EQ(KVR_DeskewImageEx(*page, &settings, &skew), KVR_ERR_CANCELLED);
    KvrSetProgressCallback(answerZeroWhileSampling, nullptr);
    settings.nQuality = 0;
    EXPECT_EQ(KVR_GetImageSkew(*page, &skew, &settings), 1); // sampling just ends early
    EXPECT_EQ(bytesOf(*page), before);
    EXPECT_EQ(KvrLiveImageCount(), 1);
}

TEST_F(SkewTest, OrientationWorkTurnsAnUpsideDownPageUpright)
{
    const Picture upright = textPage(500, 400, 0.0);
    Picture upsideDown(500, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x)
            upsideDown.black[y][x] = upright.black[399 - y][499 - x];
    Img page(newImage(upsideDown));
    Img straightPage(newImage(upright));
    const tag_SKEWMEAS orientation{0x51, 249, 80, 0, 0xFF}; // lines across, up-down score, orientation work
    tag_SKEW skew{};
    ASSERT_EQ(KVR_GetImageSkew(*straightPage, &skew, &orientation), 1);
    EXPECT_GT(skew.nUpDown, 100); // the bottoms of the letters align
    ASSERT_EQ(KVR_GetImageSkew(*page, &skew, &orientation), 1);
    EXPECT_GE(skew.nUpDown, 1);
    EXPECT_LT(skew.nUpDown, 100);
    Img turned(KVR_DeskewImageEx(*page, &orientation, &skew));
    ASSERT_GT(*turned, 0);
    EXPECT_TRUE(readImage(*turned) == upright);
}

namespace
{
/// Shapes whose bottoms (lefts, for `down`) lie on a line turned by
/// `degrees`: bars 6 wide and 126 high, which the classed sampling cuts
/// into pieces too high to be letters; or, for `down`, wedges 7 rows high
/// that grow too wide to be letters.
Picture oversizeShapes(double degrees, bool down)
{
    Picture p(900, 900);
    const double slope = std::tan(degrees * M_PI / 180.0);
    for (int i = 0; i < 30; ++i)
    {
        const int along = 60 + i * 26;
        const int across = 400 + static_cast<int>(std::lround(along * slope));
        for (int k = 0; k < (down ? 7 : 126); ++k)
            for (int d = 0; d < (down ? 31 + 2 * k : 6); ++d)
            {
                if (down)
                    p.black[along + k][across + d] = true; // row along the page, the wedge's left on the line
                else
                    p.black[across - k][along + d] = true; // the bar's bottom on the line
            }
    }
    return p;
}
} // namespace

TEST_F(SkewTest, ClassedSearchesSampleOnlyTheirOwnObjectClass)
{
    // Lines across use the objects that are not too high, lines down those
    // that are not too wide: shapes of the other class alone give no skew.
    struct Case
    {
        const char* name;
        bool down;
        std::uint16_t flags;
    };
    for (const Case& c : {Case{"high bars, lines across", false, 0x21}, Case{"wide wedges, lines down", true, 0x22}})
    {
        SCOPED_TRACE(c.name);
        Img page(newImage(oversizeShapes(-4.0, c.down)));
        tag_SKEWMEAS classed{c.flags, 249, 0, 0, 0xFF};
        tag_SKEW skew{};
        ASSERT_EQ(KVR_GetImageSkew(*page, &skew, &classed), 1);
        EXPECT_EQ(skew.nSkew, 0);
        EXPECT_EQ(skew.nSkew2, 0);
        EXPECT_EQ(skew.nDominance, 0);
        // Without the classes the same shapes show their turn.
        tag_SKEWMEAS plain{static_cast<std::uint16_t>(c.flags & ~0x20), 249, 0, 0, 0xFF};
        ASSERT_EQ(KVR_GetImageSkew(*page, &skew, &plain), 1);
        EXPECT_NE(skew.nSkew, 0);
    }
    // Letters belong to both classes: a turned text page measures with either.
    Img text(newImage(textPage(900, 700, 3.0)));
    for (std::uint16_t flags : {std::uint16_t(0x21), std::uint16_t(0x23)})
    {
        tag_SKEWMEAS classed{flags, 249, 0, 0, 0xFF};
        tag_SKEW skew{};
        ASSERT_EQ(KVR_GetImageSkew(*text, &skew, &classed), 1);
        EXPECT_LE(std::abs(skew.nSkew - 30), 3) << flags;
    }
}

TEST_F(SkewTest, RegionsAreTurnedAndStraightenedLikeImages)
{
    const Picture picture = textPage(600, 400, 2.0);
    Img page(newImage(picture));
    const tag_RECT rect{100, 50, 499, 349};
    const int region = KVR_NewRoi(*page, 1, &rect);
    ASSERT_GT(region, 0);
    Img part(KVR_ExtractArea(*page, 1, &rect, 0));

    tag_SKEW turn{30, 30, 100, 0, 0, 0, 0xFF};
    Img turnedRegion(KVR_SetImageSkew(region, &turn));
    Img turnedPart(KVR_SetImageSkew(*part, &turn));
    ASSERT_GT(*turnedRegion, 0);
    EXPECT_EQ(bytesOf(*turnedRegion), bytesOf(*turnedPart));

    const tag_SKEWMEAS settings = filterSkewSettings(0xFF);
    tag_SKEW fromRegion{}, fromPart{};
    Img straightRegion(KVR_DeskewImageEx(region, &settings, &fromRegion));
    Img straightPart(KVR_DeskewImageEx(*part, &settings, &fromPart));
    ASSERT_GT(*straightRegion, 0);
    EXPECT_EQ(fromRegion.nSkew, fromPart.nSkew);
    EXPECT_EQ(bytesOf(*straightRegion), bytesOf(*straightPart));
    EXPECT_TRUE(readImage(*page) == picture) << "the region's image changed";
    EXPECT_EQ(KvrLiveImageCount(), 6) << "a region's temporary image was left behind";
    KVR_DeleteRoi(region);
}
