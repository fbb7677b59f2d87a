// The blob search, the character test and the orientation decision. The
// text page here is lines of "b", "o" and "p"-like glyphs (stem on the left,
// bowl at the bottom right, as the letters of Latin text carry their mass;
// ascenders, x-height and descenders on one baseline), flush left and
// ragged right; pages of real printed text are the end-to-end tests'
// business.
#include "WsxImaging/vexaqa/OrientationRecord.h"
#include "WsxImaging/vexaqa/VexAQA.h"
#include "tests/WsxImaging/vexaqa/InkPage.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

using vexaqatest::drawGlyph;
using vexaqatest::drawText;
using vexaqatest::Glyph;
using vexaqatest::InkPage;

namespace
{
constexpr int kA4Width = 2480;
constexpr int kA4Height = 3508;

struct Analysis
{
    int32_t status = 0;
    VexOrientStruct orientation{};
    std::unique_ptr<VexDRDebugStruct> debug = std::make_unique<VexDRDebugStruct>();
};

Analysis analyse(const InkPage& page, int mode = 0)
{
    auto runs = page.rowsAndColumns();
    const VexDetectSettingsStruct settings{mode};
    Analysis a;
    a.orientation = {9, 9, 9};
    a.status = VexAQADetectRotation(runs.get(), &settings, &a.orientation, a.debug.get());
    return a;
}

// Collects what the blob search hands on; answers `answer` for every blob.
struct Collector
{
    std::vector<VexBlobStatStruct> blobs;
    int32_t answer = 0;

    static int32_t take(VexBlobStatStruct* blob, void* self)
    {
        auto* c = static_cast<Collector*>(self);
        c->blobs.push_back(*blob);
        return c->answer;
    }
};

int32_t findBlobs(const InkPage& page, Collector& collector, VexBlobsFindStruct& request)
{
    auto runs = page.rows();
    request.callback = Collector::take;
    request.userData = &collector;
    return VexAQAFindBlobs(runs.get(), &request);
}

using Box = std::tuple<int, int, int, int>; // left, top, right, bottom
} // namespace

TEST(OrientationAnalysis, TextPageInEveryWayUp)
{
    InkPage upright(kA4Width, kA4Height);
    const int glyphs = drawText(upright);
    ASSERT_GT(glyphs, 2999);
    for (int quarters = 0; quarters < 4; ++quarters)
    {
        const Analysis a = analyse(upright.turned(quarters));
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.orientation.orientation, quarters + 1) << quarters << " quarters clockwise";
        EXPECT_GT(a.orientation.confidence, 0) << quarters;
        EXPECT_GT(a.orientation.axisConfidence, 0) << quarters;
        // Every glyph is one character blob of the medium class (counts
        // start at 1).
        EXPECT_EQ(a.debug->selectedClass, VEX_CLASS_MEDIUM);
        EXPECT_EQ(a.debug->selectedCount, glyphs + 1);
        EXPECT_EQ(a.debug->blobCount, glyphs + 1);
    }

    // The debug list holds 2999 blobs and, last, the text area.
    const Analysis a = analyse(upright);
    ASSERT_EQ(a.debug->recordCount, VEX_DEBUG_RECORDS);
    EXPECT_EQ(a.debug->records[VEX_DEBUG_BLOBS - 1].sizeClass, VEX_CLASS_MEDIUM);
    const VexDebugBoxStruct& area = a.debug->records[VEX_DEBUG_BLOBS];
    EXPECT_EQ(area.sizeClass, VEX_CLASS_TEXT_AREA);
    EXPECT_EQ(area.left, 250);
    EXPECT_EQ(area.top, 350); // the first dense row from a tenth of the height
    EXPECT_EQ(std::make_pair(a.debug->textLeft, a.debug->textTop), std::make_pair(area.left, area.top));
    // Flush left, ragged right.
    EXPECT_GT(a.debug->leftScore, a.debug->rightScore);
}

TEST(OrientationAnalysis, ModesDecideOnOneAxis)
{
    InkPage upright(kA4Width, kA4Height);
    drawText(upright);
    // (quarters turned clockwise, mode, orientation)
    for (const auto& [quarters, mode, expected] : {std::tuple{1, 2, 2}, std::tuple{3, 2, 4}, std::tuple{2, 1, 3}})
    {
        const Analysis a = analyse(upright.turned(quarters), mode);
        EXPECT_EQ(a.orientation.orientation, expected) << quarters << " quarters, mode " << mode;
        EXPECT_GT(a.orientation.confidence, 0) << quarters;
        EXPECT_EQ(a.orientation.axisConfidence, 100) << quarters;
    }
    // Told that the lines run the other way, the analysis finds no baseline
    // to turn by and decides nothing.
    for (const auto& [quarters, mode] : {std::pair{0, 2}, std::pair{1, 1}})
    {
        const Analysis a = analyse(upright.turned(quarters), mode);
        EXPECT_EQ((std::vector<int>{a.orientation.orientation, a.orientation.confidence, a.orientation.axisConfidence}),
                  (std::vector<int>{1, 0, 0}))
            << quarters << " quarters, mode " << mode;
    }
    // Values other than 1 and 2 decide everything.
    EXPECT_EQ(analyse(upright.turned(2), 7).orientation.orientation, 3);
}

namespace
{
// Lines of glyphs as drawText draws them, each glyph `slope` x (its x - 250)
// lower than the line's start: the lines of a page turned by some degrees
// (the glyphs themselves stay upright). `pick` (rng, the glyph's place in
// its line) chooses each glyph and whether its stem stands on the right.
using Pick = std::pair<Glyph, bool> (*)(std::mt19937&, int);

InkPage textPage(double slope, Pick pick)
{
    InkPage page(kA4Width, kA4Height);
    std::mt19937 rng(11);
    for (int y = 300; y + 40 + slope * 1900 < 3208; y += 50)
    {
        int place = 0;
        for (int x = 250; x + 20 < kA4Width - 200; x += 20 + 6 + int(rng() % 9), ++place)
        {
            const auto [glyph, stemOnRight] = pick(rng, place);
            drawGlyph(page, x, y + int(slope * (x - 250)), glyph, stemOnRight);
        }
    }
    return page;
}
} // namespace

// Neighbours on a line turned 14 degrees stand 7 pixels higher or lower one
// after the other, beyond the tolerance of the edge comparison; compared
// along the line's slope, they show their baseline as on a straight page.
TEST(OrientationAnalysis, TurnedLinesAreReadAlongTheirSlope)
{
    const InkPage page = textPage(0.25, [](std::mt19937& rng, int) {
        return std::pair{vexaqatest::proseGlyph(rng), false};
    });
    for (int quarters = 0; quarters < 4; ++quarters)
    {
        const Analysis a = analyse(page.turned(quarters));
        EXPECT_EQ(a.orientation.orientation, quarters + 1) << quarters << " quarters clockwise";
        EXPECT_GT(a.orientation.confidence, 0) << quarters;
    }
}

// Text rich in descenders misleads the baseline cue: its tops match between
// neighbours more often than its bottoms, as upside-down text does. It is
// left as it is, in every way up, when its letters carry their mass on the
// reading side (a tenth ascenders, four tenths descenders: the tops win
// 4 : 1), and when only half the neighbours share the winning edge ("p",
// "o", "p", "b" over and over, heavy on either side alike).
TEST(OrientationAnalysis, NoDecisionWhenDescendersMisleadTheBaselineCue)
{
    struct Case
    {
        const char* what;
        Pick pick;
    } cases[] = {
        {"mass on the reading side",
         [](std::mt19937& rng, int) {
             const unsigned pick = rng() % 10;
             return std::pair{pick < 1 ? Glyph::Ascender : pick < 5 ? Glyph::Descender : Glyph::XHeight, false};
         }},
        {"half the neighbours share the tops",
         [](std::mt19937&, int place) {
             const Glyph word[] = {Glyph::Descender, Glyph::XHeight, Glyph::Descender, Glyph::Ascender};
             return std::pair{word[place % 4], place % 2 == 0};
         }},
    };
    for (const Case& c : cases)
    {
        const InkPage page = textPage(0.0, c.pick);
        for (int quarters = 0; quarters < 4; ++quarters)
        {
            const Analysis a = analyse(page.turned(quarters));
            EXPECT_EQ(
                (std::vector<int>{a.orientation.orientation, a.orientation.confidence, a.orientation.axisConfidence}),
                (std::vector<int>{1, 0, 0}))
                << c.what << ", " << quarters << " quarters clockwise";
        }
    }
}

TEST(OrientationAnalysis, NoDecisionWithoutEnoughCharacters)
{
    auto expectUndecided = [](const InkPage& page, const char* what) {
        const Analysis a = analyse(page);
        EXPECT_EQ(a.status, 0) << what;
        EXPECT_EQ(a.orientation.orientation, 1) << what;
        EXPECT_EQ(a.orientation.confidence, 0) << what;
        EXPECT_EQ(a.orientation.axisConfidence, 0) << what;
    };
    expectUndecided(InkPage(kA4Width, kA4Height), "white");

    // One line of "b" and "o" in turn: every pair of neighbours shares its
    // baseline and not its top, the clearest evidence a line can give.
    auto line = [](int glyphs) {
        InkPage page(kA4Width, kA4Height);
        for (int i = 0; i < glyphs; ++i)
            drawGlyph(page, 250 + 30 * i, 1600, i % 2 ? Glyph::XHeight : Glyph::Ascender);
        return page;
    };
    expectUndecided(line(18).turned(2), "18 glyphs");
    EXPECT_EQ(analyse(line(19).turned(2)).orientation.orientation, 3);

    // Glyphs that would decide, and more than half of the page black.
    InkPage glyphs(kA4Width, kA4Height);
    drawText(glyphs, 2500, 3200);
    InkPage dark = glyphs.turned(2);
    EXPECT_EQ(analyse(dark).orientation.orientation, 3);
    dark.fill(1, 1100, kA4Width - 1, 3400);
    expectUndecided(dark, "mostly black");
}

TEST(OrientationAnalysis, CharacterTestRejectsWhatIsNoLetter)
{
    vexaqa::VexAQAStruct record;
    record.width = kA4Width;
    record.height = kA4Height;
    vexaqa::InitBlobStats(record);
    vexaqa::InitCharStats(record);
    auto blob = [](int left, int top, int right, int bottom, int pixels, int runs) {
        return VexBlobStatStruct{0, 0, top, left, right, bottom, pixels, runs};
    };
    struct Case
    {
        const char* what;
        VexBlobStatStruct stat;
        int32_t vexaqa::VexAQAStruct::*counter;
    } cases[] = {
        {"a rule", blob(100, 100, 299, 102, 600, 3), &vexaqa::VexAQAStruct::tooElongated},
        {"a stroke one pixel wide", blob(100, 100, 100, 140, 41, 41), &vexaqa::VexAQAStruct::tooElongated},
        {"a short stroke one pixel wide", blob(100, 100, 100, 108, 9, 9), &vexaqa::VexAQAStruct::tooSmall},
        {"a dot", blob(100, 100, 103, 103, 16, 4), &vexaqa::VexAQAStruct::tooSmall},
        {"a frame", blob(100, 100, 400, 500, 5000, 800), &vexaqa::VexAQAStruct::tooBig},
        {"a sparse diagonal", blob(100, 100, 129, 129, 30, 30), &vexaqa::VexAQAStruct::tooSparse},
    };
    for (const Case& c : cases)
    {
        const int32_t before = record.*c.counter;
        VexBlobStatStruct stat = c.stat;
        EXPECT_EQ(vexaqa::VexBlobFoundCallback(&stat, &record), 0);
        EXPECT_EQ(record.*c.counter, before + 1) << c.what;
    }
    EXPECT_EQ(record.blobCount, 1 + int(std::size(cases)));
    for (const VexCharStatStruct& stat : record.classes)
    {
        EXPECT_EQ(stat.count, 1); // no character among them
    }
}

TEST(OrientationAnalysis, CharAnalysisWeighsTheSidesOfABox)
{
    InkPage page(100, 100);
    drawGlyph(page, 10, 10);
    auto runs = page.rows();
    uint16_t** rows = runs->getRuns(wsximaging::VEX_RUNS_ROWS);
    // Band width 19 / 4 = 4: columns 10-14 and 25-29; band height 30 / 4 = 7.
    const vexaqa::BoxMass mass = vexaqa::CharAnalysis(rows, 10, 10, 39, 29);
    EXPECT_EQ(mass.left, 4 * 30 + 6);
    EXPECT_EQ(mass.right, 2 * 6 + 3 * 16);
    EXPECT_EQ(mass.top, 4 * 7);
    EXPECT_EQ(mass.bottom, 4 * 7 + 3 * 7 + 13 * 3);
    EXPECT_EQ(mass.sampled, 4 * 30 + 16 * 6 + 3 * 10);
    // One row high or one column wide: nothing.
    EXPECT_EQ(vexaqa::CharAnalysis(rows, 10, 10, 10, 29).sampled, 0);
    EXPECT_EQ(vexaqa::CharAnalysis(rows, 10, 10, 39, 10).sampled, 0);
}

TEST(BlobSearch, FindsEightConnectedBlobs)
{
    InkPage page(200, 100);
    std::set<Box> drawn;
    for (int i = 0; i < 12; ++i)
    {
        const int x = 20 + (i % 6) * 25;
        const int y = 10 + (i / 6) * 30;
        page.fill(x, y, x + 6, y + 6);
        drawn.insert({x, y, x + 5, y + 5});
    }
    // A diagonal of three pixels is one blob.
    for (int k = 0; k < 3; ++k)
        page.set(10 + k, 80 + k);
    drawn.insert({10, 80, 12, 82});
    // A U: two stems of five rows joined below, one tall join.
    page.fill(100, 75, 101, 80);
    page.fill(110, 75, 111, 80);
    page.fill(100, 80, 111, 81);
    drawn.insert({100, 75, 110, 80});
    // Runs touching the left or right edge belong to no blob.
    page.fill(0, 90, 10, 91);
    page.fill(190, 92, 200, 93);

    Collector collector;
    VexBlobsFindStruct request{0, nullptr, -1, -1, nullptr};
    EXPECT_EQ(findBlobs(page, collector, request), 0);
    std::set<Box> found;
    for (const VexBlobStatStruct& b : collector.blobs)
        found.insert({b.left, b.top, b.right, b.bottom});
    EXPECT_EQ(found, drawn);
    EXPECT_EQ(request.blobsDelivered, 14);
    EXPECT_EQ(request.blackTotal, 12 * 36 + 3 + 21);
    for (const VexBlobStatStruct& b : collector.blobs)
    {
        if (b.left == 100)
        {
            EXPECT_EQ(b.pixels, 21);
            EXPECT_EQ(b.runs, 11);
            EXPECT_EQ(b.tallJoins, 1);
            EXPECT_EQ(b.joinPixels, 10);
        }
        else if (b.left == 10)
        {
            EXPECT_EQ(std::make_pair(b.pixels, b.tallJoins), std::make_pair(3, 0));
        }
        else
        {
            EXPECT_EQ(std::make_pair(b.pixels, b.runs), std::make_pair(36, 6));
        }
    }
}

TEST(BlobSearch, StopsWhereTheCallbackOrTheLimitSays)
{
    InkPage page(200, 100);
    for (int i = 0; i < 12; ++i)
        page.fill(20 + (i % 6) * 25, 10 + (i / 6) * 30, 26 + (i % 6) * 25, 16 + (i / 6) * 30);

    for (const auto& [answer, result] : {std::pair{1, 0}, std::pair{5, 5}, std::pair{-7, -7}})
    {
        Collector collector;
        collector.answer = answer;
        VexBlobsFindStruct request{0, nullptr, 0, 0, nullptr};
        EXPECT_EQ(findBlobs(page, collector, request), result) << answer;
        EXPECT_EQ(request.blobsDelivered, 1) << answer;
        EXPECT_EQ(collector.blobs.size(), 1u) << answer;
    }
    Collector limited;
    VexBlobsFindStruct request{5, nullptr, 0, 0, nullptr};
    EXPECT_EQ(findBlobs(page, limited, request), 0);
    EXPECT_EQ(request.blobsDelivered, 5);
    EXPECT_EQ(limited.blobs.size(), 5u);

    auto runs = page.rows();
    const VexPageParamsStruct params{200, 100, 300, 300};
    uint16_t** rows = runs->getRuns(wsximaging::VEX_RUNS_ROWS);
    VexBlobsFindStruct noCallback{0, nullptr, 0, 0, nullptr};
    EXPECT_EQ(VexFindBlobs(rows, &params, &noCallback), -2);
    VexBlobsFindStruct negative{-1, Collector::take, 0, 0, &limited};
    EXPECT_EQ(VexFindBlobs(rows, &params, &negative), -2);
    EXPECT_EQ(VexFindBlobs(rows, nullptr, &request), -2);
    // Wider than 16-bit positions can hold.
    const VexPageParamsStruct huge{40000, 100, 300, 300};
    EXPECT_EQ(VexFindBlobs(rows, &huge, &request), -3);
    EXPECT_EQ(VexAQAFindBlobs(nullptr, &request), -3);
}

TEST(OrientationAnalysis, FailuresLeaveTheRecords)
{
    InkPage page(300, 300);
    auto runs = page.rowsAndColumns();
    const VexDetectSettingsStruct settings{0};
    VexOrientStruct orientation{9, 9, 9};
    auto debug = std::make_unique<VexDRDebugStruct>();
    debug->blobCount = -5;
    EXPECT_EQ(VexAQADetectRotation(runs.get(), nullptr, &orientation, debug.get()), -2);
    EXPECT_EQ(orientation.orientation, 9);
    EXPECT_EQ(debug->blobCount, -5); // untouched before the analysis starts
    EXPECT_EQ(VexAQADetectRotation(runs.get(), &settings, nullptr, debug.get()), -2);
    EXPECT_EQ(VexAQADetectRotation(nullptr, &settings, &orientation, debug.get()), -3);
    EXPECT_EQ((std::vector<int>{orientation.orientation, orientation.confidence, orientation.axisConfidence}),
              (std::vector<int>{1, 0, 0}));

    // Row lists but no column lists: fine until the text area is needed.
    InkPage text(kA4Width, kA4Height);
    drawText(text);
    wsximaging::ImageRuns rowsOnly(kA4Width, kA4Height, 300, 300, text.rowRuns(), {});
    EXPECT_EQ(VexAQADetectRotation(&rowsOnly, &settings, &orientation, debug.get()), -3);
    EXPECT_GT(debug->selectedCount, 1000); // filled on the way out
}
