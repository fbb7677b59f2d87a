// The scanner's marks on a page (streaks down the page, shadows along its
// edges) as the blank test finds and removes them.
#include "WsxImaging/vexaqa/ScanMarks.h"
#include "tests/WsxImaging/vexaqa/InkPage.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using vexaqatest::InkPage;

namespace
{
std::vector<std::pair<int, int>> bandsOf(const vexaqa::ScanMarks& marks)
{
    std::vector<std::pair<int, int>> bands;
    for (const vexaqa::ColumnBand& b : marks.streaks)
        bands.emplace_back(b.first, b.end);
    return bands;
}

std::vector<int> insetsOf(const vexaqa::ScanMarks& marks)
{
    return {marks.insets.top, marks.insets.bottom, marks.insets.left, marks.insets.right};
}

vexaqa::ScanMarks marksOf(const InkPage& page)
{
    return vexaqa::FindScanMarks(page.rowRuns(), page.width(), page.height(), 300);
}
} // namespace

TEST(ScanMarks, StreaksAndEdgeShadows)
{
    // A sheet at 300 dpi with two lines of words.
    InkPage sheet(1200, 1600);
    vexaqatest::drawText(sheet, 600, 700);
    EXPECT_TRUE(bandsOf(marksOf(sheet)).empty());
    EXPECT_EQ(insetsOf(marksOf(sheet)), (std::vector<int>{0, 0, 0, 0}));

    // Streaks: a solid one, 2 pixels wide; a broken one in a third of the
    // rows; one of 12 pixels (0.04 inch) at most. A band 14 wide is none.
    InkPage streaked = sheet;
    streaked.fill(300, 0, 302, 1600);
    for (int y = 0; y < 1600; y += 3)
        streaked.set(700, y);
    streaked.fill(900, 0, 912, 1600);
    streaked.fill(1000, 0, 1014, 1600);
    EXPECT_EQ(bandsOf(marksOf(streaked)), (std::vector<std::pair<int, int>>{{299, 303}, {699, 702}, {899, 913}}));

    // A faint streak caught in pieces of 4 rows every 50 (a twelfth of the
    // rows) down the whole page is one too; the same ink in the upper half
    // only (a word's worth of rows in few places) is not.
    InkPage pieces = sheet;
    for (int y = 0; y < 1600; y += 50)
        pieces.fill(200, y, 201, y + 4);
    for (int y = 0; y < 800; y += 25)
        pieces.fill(500, y, 501, y + 4);
    EXPECT_EQ(bandsOf(marksOf(pieces)), (std::vector<std::pair<int, int>>{{199, 202}}));

    // Shadows: 8 columns on the left, ragged at their inner border; 10 rows
    // at the bottom. The words beside stop neither.
    InkPage shadowed = sheet;
    shadowed.fill(0, 0, 8, 1600);
    for (int y = 0; y < 1600; y += 7)
        shadowed.set(8, y);
    shadowed.fill(0, 1590, 1200, 1600);
    const vexaqa::ScanMarks marks = marksOf(shadowed);
    EXPECT_EQ(insetsOf(marks), (std::vector<int>{0, 10, 9, 0}));
    EXPECT_TRUE(bandsOf(marks).empty());

    // A page of text: its columns are inked alike, nothing stands out.
    InkPage text(2480, 3508);
    vexaqatest::drawText(text);
    const vexaqa::ScanMarks textMarks = vexaqa::FindScanMarks(text.rowRuns(), 2480, 3508, 300);
    EXPECT_TRUE(bandsOf(textMarks).empty());
    EXPECT_EQ(insetsOf(textMarks), (std::vector<int>{0, 0, 0, 0}));
    // A page black all over is all edge: a quarter of it on each side.
    InkPage black(400, 600);
    black.fill(0, 0, 400, 600);
    EXPECT_EQ(insetsOf(marksOf(black)), (std::vector<int>{150, 150, 100, 100}));
}

TEST(ScanMarks, RemovingColumnBandsKeepsTheListFormat)
{
    // (runs of a row of width 40, after taking out columns 10-14 and 30-32)
    struct Case
    {
        std::vector<std::uint32_t> before, after;
    } cases[] = {
        {{2, 5, 40}, {2, 5, 40}},                   // untouched
        {{8, 20, 40}, {8, 10, 15, 20, 40}},         // split by a band
        {{11, 13, 40}, {40}},                       // inside a band
        {{5, 12, 28, 40}, {5, 10, 28, 30, 33, 40}}, // across both, to the row end
        {{0, 40}, {0, 10, 15, 30, 33, 40}},         // the whole row
        {{10, 15, 30, 33, 40}, {40}},               // just the bands
    };
    const std::vector<vexaqa::ColumnBand> bands{{10, 15}, {30, 33}};
    for (const Case& c : cases)
    {
        auto list = [](const std::vector<std::uint32_t>& positions) {
            std::vector<std::uint32_t> l{std::uint32_t(4 * (positions.size() + 2)), 0};
            l.insert(l.end(), positions.begin(), positions.end());
            l.push_back(0xFFFFFFFFu);
            return l;
        };
        vexaqa::RowLists rows{list(c.before)};
        vexaqa::RemoveColumnBands(rows, bands, 40);
        EXPECT_EQ(rows[0], list(c.after)) << c.before.size();
    }
}
