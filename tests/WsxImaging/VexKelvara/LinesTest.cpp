// Line removal: rules crossing strokes, short rules and blocks that stay,
// vertical-only passes that leave the page upright, the defaults, refused
// records, and rules on the page's first and last rows.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

#include "WsxImaging/VexKelvara/Sources/KvrLines.h"

#include <algorithm>

using namespace enginetest;

namespace
{
class LinesTest : public EngineTest
{
};

void fill(Picture& p, int left, int top, int right, int bottom)
{
    for (int y = std::max(top, 0); y <= std::min(bottom, p.height - 1); ++y)
        for (int x = std::max(left, 0); x <= std::min(right, p.width - 1); ++x)
            p.black[y][x] = true;
}

Picture transposed(const Picture& p)
{
    Picture t(p.height, p.width);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            t.black[x][y] = p.at(x, y);
    return t;
}

int longestRunInRows(const Picture& p, int top, int bottom)
{
    int longest = 0;
    for (int y = top; y <= bottom; ++y)
    {
        int run = 0;
        for (int x = 0; x < p.width; ++x)
        {
            run = p.at(x, y) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

bool columnSolid(const Picture& p, int x, int top, int bottom)
{
    for (int y = top; y <= bottom; ++y)
        if (!p.at(x, y))
            return false;
    return true;
}

const tag_LINES kRunBased{150, 3, 33, -1, 1};

/// A 700 x 200 page: a 3-pixel rule in rows 100-102 from x 50 to 649,
/// crossed by eight stems 3 pixels wide running from row 70 to row 130.
Picture crossedRule()
{
    Picture p(700, 200);
    fill(p, 50, 100, 649, 102);
    for (int i = 0; i < 8; ++i)
        fill(p, 80 + 70 * i, 70, 82 + 70 * i, 130);
    return p;
}
} // namespace

TEST_F(LinesTest, RuleCrossingStemsGoesAndStemsAreJoinedAgain)
{
    Img image(newImage(crossedRule()));
    EXPECT_EQ(KVR_CorrectLines(*image, kKvrLinesRemove | kKvrLinesRepair, &kRunBased, nullptr), 1);
    const Picture after = readImage(*image);
    EXPECT_LT(longestRunInRows(after, 98, 104), 10);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_TRUE(columnSolid(after, 81 + 70 * i, 70, 130)) << "stem " << i;
    }

    // Without repair the stems stay cut where the rule ran.
    Img cut(newImage(crossedRule()));
    EXPECT_EQ(KVR_CorrectLines(*cut, kKvrLinesRemove, &kRunBased, nullptr), 1);
    EXPECT_FALSE(columnSolid(readImage(*cut), 81, 70, 130));
}

TEST_F(LinesTest, ShortRulesBlocksAndModeZeroStay)
{
    Picture p(700, 300);
    fill(p, 50, 40, 149, 42);   // 100 long: below the minimum of 150
    fill(p, 50, 120, 449, 159); // a 40-pixel high block
    Img image(newImage(p));
    EXPECT_EQ(KVR_CorrectLines(*image, kKvrLinesRemove | kKvrLinesRepair, &kRunBased, &kRunBased), 0);
    EXPECT_EQ(readText(*image), toText(p));

    Img untouched(newImage(crossedRule()));
    EXPECT_EQ(KVR_CorrectLines(*untouched, 0, &kRunBased, &kRunBased), 0);
    EXPECT_EQ(readText(*untouched), toText(crossedRule()));
}

TEST_F(LinesTest, VerticalOnlyPassLeavesThePageUpright)
{
    const Picture page = transposed(crossedRule()); // 200 x 700, a vertical rule
    Img image(newImage(page));
    EXPECT_EQ(KVR_CorrectLines(*image, kKvrLinesRemove | kKvrLinesRepair, nullptr, &kRunBased), 1);
    tag_IMAGE info{};
    ASSERT_GE(KVR_GetImageInfo(*image, &info), 0);
    EXPECT_EQ(info.width, 200);
    EXPECT_EQ(info.height, 700);
    const Picture after = transposed(readImage(*image));
    EXPECT_LT(longestRunInRows(after, 98, 104), 10);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_TRUE(columnSolid(after, 81 + 70 * i, 70, 130)) << "stem " << i;
    }

    // The horizontal pass alone does not see it.
    Img horizontalOnly(newImage(page));
    EXPECT_EQ(KVR_CorrectLines(*horizontalOnly, kKvrLinesRemove, &kRunBased, nullptr), 0);
}

TEST_F(LinesTest, RulesOnTheFirstAndLastRowsAndTinyPages)
{
    Picture p(400, 40);
    fill(p, 0, 0, 399, 2);
    fill(p, 0, 37, 399, 39);
    Img image(newImage(p));
    EXPECT_EQ(KVR_CorrectLines(*image, kKvrLinesRemove | kKvrLinesRepair, &kRunBased, &kRunBased), 1);
    EXPECT_EQ(longestRunInRows(readImage(*image), 0, 39), 0);

    std::vector<std::pair<int, int>> sizes = sizeTable();
    sizes.push_back({60, 32767});
    sizes.push_back({32767, 3});
    for (const auto& [width, height] : sizes)
        for (double density : {0.0, 0.6, 1.0})
        {
            Img page(newImage(randomPicture(width, height, density, 3)));
            EXPECT_GE(KVR_CorrectLines(*page, kKvrLinesRemove | kKvrLinesRepair, &kRunBased, &kRunBased), 0)
                << width << "x" << height;
            // Tracking through noise on the longest pages costs seconds under
            // the sanitizers; their edges are read by the plain and black ones.
            const tag_LINES tracking{20, 3, 33, 5, 0};
            if (density != 0.6 || std::max(width, height) < 32767)
            {
                EXPECT_GE(KVR_CorrectLines(*page, kKvrLinesGrid, &tracking, &tracking), 0) << width << "x" << height;
            }
            tag_IMAGE info{};
            KVR_GetImageInfo(*page, &info);
            EXPECT_EQ(info.width, width);
            bool paddingWhite = false;
            readImage(*page, &paddingWhite);
            EXPECT_TRUE(paddingWhite) << width << "x" << height;
        }
}

TEST_F(LinesTest, RedrawPutsStraightBarsBack)
{
    Picture p(700, 100);
    fill(p, 50, 40, 649, 42);
    Img image(newImage(p));
    EXPECT_EQ(KVR_CorrectLines(*image, kKvrLinesRedraw, &kRunBased, nullptr), 1);
    EXPECT_GE(longestRunInRows(readImage(*image), 38, 44), 590);
}

TEST_F(LinesTest, GridJoinsLineEndsToTheLinesTheyMeet)
{
    // A rule ending two pixels short of a vertical rule, and a vertical rule
    // elsewhere on its own.
    Picture p(700, 300);
    fill(p, 50, 100, 297, 102);
    fill(p, 300, 20, 302, 180);
    fill(p, 600, 60, 602, 259);
    Img image(newImage(p));
    EXPECT_EQ(KVR_CorrectLines(*image, kKvrLinesGrid, &kRunBased, &kRunBased), 1);
    const Picture after = readImage(*image);
    for (int x = 50; x <= 301; ++x)
    {
        EXPECT_TRUE(after.at(x, 101)) << x;
    }
    EXPECT_TRUE(columnSolid(after, 301, 20, 180));
    EXPECT_TRUE(columnSolid(after, 601, 60, 259));
    EXPECT_FALSE(after.at(450, 101));
    EXPECT_FALSE(after.at(601, 280));
}

TEST_F(LinesTest, TrackingFollowsASlantedRule)
{
    // A 2-pixel rule rising 15 pixels over 600 in steps of 40, crossed
    // by two stems; and a square block that is no line.
    Picture p(700, 200);
    for (int x = 50; x < 650; ++x)
    {
        const int y = 120 - (x - 50) * 15 / 600;
        fill(p, x, y, x, y + 1);
    }
    fill(p, 200, 80, 202, 140);
    fill(p, 500, 80, 502, 140);
    fill(p, 300, 150, 339, 189);
    const tag_LINES tracking{150, 3, 33, -1, 0};
    Img image(newImage(p));
    EXPECT_EQ(KVR_CorrectLines(*image, kKvrLinesRemove | kKvrLinesRepair, &tracking, nullptr), 1);
    const Picture after = readImage(*image);
    long left = 0;
    for (int x = 50; x < 650; ++x)
    {
        const int y = 120 - (x - 50) * 15 / 600;
        if (x < 195 || (x > 210 && x < 495) || x > 510)
            left += after.at(x, y) + after.at(x, y + 1);
    }
    EXPECT_LT(left, 20);
    EXPECT_TRUE(columnSolid(after, 201, 80, 140));
    EXPECT_TRUE(columnSolid(after, 501, 80, 140));
    EXPECT_TRUE(columnSolid(after, 320, 150, 189));

    Img untouched(newImage(p));
    EXPECT_EQ(KVR_CorrectLines(*untouched, 0, &tracking, &tracking), 0);
    EXPECT_EQ(readText(*untouched), toText(p));
}

namespace
{
/// What the per-line callback saw, and the call that answers 0 (none: -1).
struct LineLog
{
    int stopAt = -1;
    std::vector<int> passes;
    std::vector<tag_RECT> boxes;
};

int logLine(const tagLine* line, void* parameter, int pass)
{
    auto* log = static_cast<LineLog*>(parameter);
    log->passes.push_back(pass);
    log->boxes.push_back(line->box);
    EXPECT_EQ(line->vertical, pass == kKvrLinesVertical ? 1 : 0);
    return int(log->passes.size()) - 1 == log->stopAt ? 0 : 1;
}

/// A 700 x 300 page: three rules across (rows 40, 140 and 240, 3 thick, x
/// 20 to 619) and two down (x 650 and 680, 3 wide, y 20 to 279).
Picture threeAcrossTwoDown()
{
    Picture p(700, 300);
    for (int row : {40, 140, 240})
        fill(p, 20, row, 619, row + 2);
    for (int column : {650, 680})
        fill(p, column, 20, column + 2, 279);
    return p;
}

int rulesLeftAcross(const Picture& p)
{
    int left = 0;
    for (int row : {40, 140, 240})
        left += longestRunInRows(p, row, row + 2) > 500;
    return left;
}
} // namespace

// The per-line callback sees each line either search finds, with its pass
// (2 across, 1 down); answering 0 ends that pass's search: the lines after it
// are neither seen nor removed. The run-based search has removed the line it
// asks about; the tracking search asks before it whitens.
TEST_F(LinesTest, TheLineCallbackSeesEveryLineAndZeroEndsTheSearch)
{
    struct Case
    {
        const char* name;
        bool tracking;
        int stopAt;
        int seenAcross, seenDown, leftAcross, leftDown;
    };
    const Case cases[] = {
        {"run-based, every line", false, -1, 3, 2, 0, 0},
        {"run-based, stopped at the first", false, 0, 1, 2, 2, 0},
        {"run-based, stopped in the vertical pass", false, 3, 3, 1, 0, 1},
        {"tracking, every line", true, -1, 3, 2, 0, 0},
        {"tracking, stopped at the second", true, 1, 2, 2, 2, 0},
        {"tracking, stopped in the vertical pass", true, 4, 3, 2, 0, 1},
    };
    const tag_LINES tracking{150, 3, 33, -1, 0};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LineLog log;
        log.stopAt = c.stopAt;
        EXPECT_EQ(SetFncGetLine(logLine, &log), nullptr);
        Img image(newImage(threeAcrossTwoDown()));
        const tag_LINES* settings = c.tracking ? &tracking : &kRunBased;
        EXPECT_EQ(KVR_CorrectLines(*image, kKvrLinesRemove, settings, settings), 1);
        EXPECT_EQ(SetFncGetLine(nullptr, nullptr), logLine);
        EXPECT_EQ(std::count(log.passes.begin(), log.passes.end(), kKvrLinesHorizontal), c.seenAcross);
        EXPECT_EQ(std::count(log.passes.begin(), log.passes.end(), kKvrLinesVertical), c.seenDown);
        // The lines across come first, each one of the rules, top to bottom.
        for (int i = 0; i < c.seenAcross; ++i)
        {
            ASSERT_EQ(log.passes[i], kKvrLinesHorizontal);
            EXPECT_LE(log.boxes[i].top, 42 + 100 * i);
            EXPECT_GE(log.boxes[i].bottom, 40 + 100 * i);
            EXPECT_GE(log.boxes[i].right - log.boxes[i].left, 500);
        }
        const Picture after = readImage(*image);
        EXPECT_EQ(rulesLeftAcross(after), c.leftAcross);
        EXPECT_EQ(columnSolid(after, 651, 20, 279) + columnSolid(after, 681, 20, 279), c.leftDown);
    }
}

TEST_F(LinesTest, DefaultsRefusedRecordsAndHandles)
{
    _LINE_PARAM horizontal{}, vertical{};
    ASSERT_EQ(GetLineStdParam(&horizontal, 2), 0);
    ASSERT_EQ(GetLineStdParam(&vertical, 1), 0);
    EXPECT_EQ(horizontal.nMaxThick, 12);
    EXPECT_EQ(horizontal.nMinLength, 100);
    EXPECT_EQ(horizontal.nStep, 20);
    EXPECT_EQ(horizontal.nAspect, 20);
    EXPECT_EQ(horizontal.nMaxAngle, -1);
    EXPECT_EQ(horizontal.wFlags, 0x101);
    EXPECT_EQ(GetLineStdParam(&horizontal, 3), KVR_ERR_PARAM);

    _LINE_PARAM changed = horizontal;
    changed.nMaxThick = 2;
    ASSERT_EQ(SetLineStdParam(&changed, 2), 0);
    Img thick(newImage(crossedRule()));
    EXPECT_EQ(KVR_CorrectLines(*thick, kKvrLinesRemove, &kRunBased, nullptr), 0); // 3 > 2: not a line
    ASSERT_EQ(SetLineStdParam(&horizontal, 2), 0);

    Img image(newImage(crossedRule()));
    EXPECT_EQ(KVR_CorrectLines(1999, kKvrLinesRemove, &kRunBased, nullptr), KVR_ERR_HANDLE);
    EXPECT_EQ(readText(*image), toText(crossedRule()));
}

TEST_F(LinesTest, EveryEngineStartBuildsTheDefaultsAgain)
{
    _LINE_PARAM horizontal{}, vertical{};
    ASSERT_EQ(GetLineStdParam(&horizontal, 2), 0);
    ASSERT_EQ(GetLineStdParam(&vertical, 1), 0);
    struct Restore
    {
        _LINE_PARAM horizontal, vertical;
        ~Restore()
        {
            SetLineStdParam(&horizontal, 2);
            SetLineStdParam(&vertical, 1);
        }
    } restore{horizontal, vertical};
    _LINE_PARAM changed = horizontal;
    changed.nMaxThick = 2;
    changed.nMinLength = 500;
    ASSERT_EQ(SetLineStdParam(&changed, 2), 0);
    ASSERT_EQ(SetLineStdParam(&changed, 1), 0);

    KelvaraLib::Instance().Deinitialize(); // the test's only use: the engine closes
    ASSERT_GE(KelvaraLib::Instance().Initialize(), 0);
    _LINE_PARAM after{};
    for (int which : {2, 1})
    {
        ASSERT_EQ(GetLineStdParam(&after, which), 0);
        EXPECT_EQ(after.nMaxThick, 12) << which;
        EXPECT_EQ(after.nMinLength, 100) << which;
    }
    Img image(newImage(crossedRule()));
    EXPECT_EQ(KVR_CorrectLines(*image, kKvrLinesRemove, &kRunBased, nullptr), 1);
}

namespace
{
int g_CancelCode = 0;
int g_CancelStep = 0;
int cancellingCallback(int, int code, int step, tag_CBSTATUS*)
{
    return (code == g_CancelCode && step == g_CancelStep) ? 0 : 1;
}
} // namespace

TEST_F(LinesTest, CancelledOperationsAnswerMinusFortyTwoAndLeaveThePageUpright)
{
    tag_CBSTATUS status{};
    ASSERT_EQ(KVR_FileCommand(0, 5, 0, 0, reinterpret_cast<void*>(&cancellingCallback), &status), 0);
    // Cancelled inside the vertical pass, after the page was turned.
    g_CancelCode = kKvrProgressLines;
    g_CancelStep = 51;
    const Picture page = transposed(crossedRule());
    Img image(newImage(page));
    EXPECT_EQ(KVR_CorrectLines(*image, kKvrLinesRemove, nullptr, &kRunBased), KVR_ERR_CANCELLED);
    tag_IMAGE info{};
    KVR_GetImageInfo(*image, &info);
    EXPECT_EQ(info.width, page.width);
    EXPECT_EQ(info.height, page.height);
    EXPECT_EQ(readText(*image), toText(page));

    // Border removal cancelled before whitening leaves the page as it was.
    g_CancelCode = 58;
    g_CancelStep = 7;
    Picture framed(100, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 35; ++x)
            framed.black[y][x] = true;
    Img bordered(newImage(framed));
    EXPECT_EQ(KVR_CleanBordersExt(*bordered, nullptr, nullptr, 0, nullptr), KVR_ERR_CANCELLED);
    EXPECT_EQ(readText(*bordered), toText(framed));
    KVR_FileCommand(0, 5, 0, 0, nullptr, nullptr);
}
