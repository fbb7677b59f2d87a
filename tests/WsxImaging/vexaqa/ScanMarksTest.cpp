// The scanner's marks on a page (streaks down the page, shadows along its
// edges) as the blank test finds and removes them.
#include "WsxImaging/vexaqa/ScanMarks.h"
#include "tests/WsxImaging/vexaqa/InkPage.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    EXPECT_EQ(bandsOf(marksOf(streaked)), (std::vector<std::pair<int, int>>{{298, 304}, {698, 703}, {898, 914}}));

    // A faint streak caught in pieces of 4 rows every 50 (a twelfth of the
    // rows) down the whole page is one too; the same ink in the upper half
    // only (a word's worth of rows in few places) is not.
    InkPage pieces = sheet;
    for (int y = 0; y < 1600; y += 50)
        pieces.fill(200, y, 201, y + 4);
    for (int y = 0; y < 800; y += 25)
        pieces.fill(500, y, 501, y + 4);
    EXPECT_EQ(bandsOf(marksOf(pieces)), (std::vector<std::pair<int, int>>{{198, 203}}));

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

// Marks that stand apart from all writing go, writing stays. On a 300 dpi
// sheet of 1200 x 1600 (0.1 inch is 30 pixels, 0.07 inch 21, a corner
// 120 x 150, a tenth of the sides): what each drawn mark leaves of its ink.
TEST(ScanMarks, LoneMarksGoWritingStays)
{
    enum Shape
    {
        Solid,
        TwoFlecks, // 6 pixels wide each, at either end of the box
        Letters,   // glyphs 20 x 30, 29 pixels apart
        Dots       // 3 x 3, 20 pixels apart
    };
    struct Case
    {
        const char* what;
        Shape shape;
        int left, top, right, bottom; // the mark's box, right and bottom exclusive
        bool kept;
    } cases[] = {
        {"a speck", Solid, 400, 400, 403, 403, false},
        {"a blot", Solid, 600, 400, 620, 420, false},
        {"a digit of 10-point print", Solid, 700, 400, 717, 428, true},
        {"two flecks 8 pixels apart", TwoFlecks, 800, 400, 820, 404, false},
        {"a word of three letters", Letters, 400, 800, 478, 830, true},
        {"a letter beside the word, 25 pixels from it", Solid, 503, 800, 523, 830, true},
        {"a dotted rule", Dots, 400, 1200, 1000, 1203, true},
        {"a stroke taller than a letter", Solid, 1000, 400, 1004, 450, true},
        {"the frame's printing in a corner", Solid, 20, 30, 110, 110, false},
        {"a staple in a corner", Solid, 1090, 1470, 1190, 1480, false},
        {"a line that starts in a corner", Solid, 60, 1520, 700, 1550, true},
    };
    InkPage sheet(1200, 1600);
    for (const Case& c : cases)
        switch (c.shape)
        {
        case Solid:
            sheet.fill(c.left, c.top, c.right, c.bottom);
            break;
        case TwoFlecks:
            sheet.fill(c.left, c.top, c.left + 6, c.bottom);
            sheet.fill(c.right - 6, c.top, c.right, c.bottom);
            break;
        case Letters:
            for (int x = c.left; x < c.right; x += 29)
                vexaqatest::drawGlyph(sheet, x, c.top);
            break;
        case Dots:
            for (int x = c.left; x < c.right; x += 20)
                sheet.fill(x, c.top, x + 3, c.bottom);
            break;
        }
    vexaqa::RowLists rows = sheet.rowRuns();
    vexaqa::RemoveLoneMarks(rows, 1200, 1600, 300, 300);
    auto inkIn = [&](const Case& c) {
        int ink = 0;
        for (int y = c.top; y < c.bottom; ++y)
        {
            const std::vector<std::uint32_t>& list = rows[std::size_t(y)];
            const int positions = int(list[0] / 4) - 2;
            for (int i = 0; i + 1 < positions; i += 2)
                ink += std::max(0, std::min<int>(list[2 + i + 1], c.right) - std::max<int>(list[2 + i], c.left));
        }
        return ink;
    };
    for (const Case& c : cases)
    {
        if (c.kept)
        {
            EXPECT_GT(inkIn(c), 0) << c.what;
        }
        else
        {
            EXPECT_EQ(inkIn(c), 0) << c.what;
        }
    }
    // The lists keep their format: the row width closes every list.
    for (const std::vector<std::uint32_t>& list : rows)
    {
        ASSERT_GE(list.size(), 4u);
        EXPECT_EQ(list[0], 4 * (list.size() - 1));
        EXPECT_EQ(list.back(), 0xFFFFFFFFu);
    }
}
