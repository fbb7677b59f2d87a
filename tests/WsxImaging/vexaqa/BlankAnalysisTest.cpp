// The blank test over run lists: levels, bands, runs, noise, coverage mode,
// insets and failures. At 300 dpi a band is 12 rows of more than 12 inked
// pixels, noise runs are up to 3 pixels and long runs above 150.
#include "WsxImaging/vexaqa/VexAQA.h"
#include "tests/WsxImaging/vexaqa/InkPage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using vexaqatest::InkPage;

namespace
{
constexpr int kA4Width = 2480;
constexpr int kA4Height = 3508;

// `bands` bands of 20 rows starting at `top`, 60 rows apart, each row ten
// runs of 20 pixels: 200 inked pixels a row, 400 run ends a band.
void drawBands(InkPage& page, int bands, int top = 400)
{
    for (int b = 0; b < bands; ++b)
        for (int r = 0; r < 10; ++r)
            page.fill(300 + r * 40, top + b * 60, 320 + r * 40, top + b * 60 + 20);
}

struct Verdict
{
    int32_t status = 0;
    int32_t blank = -1;
    VexBlankResultsStruct results{};
};

Verdict detect(const InkPage& page, int level, int mode = 0, float threshold = 0.005f,
               VexAnalyzeRegionStruct region = {0, 0, 0, 0})
{
    auto runs = page.rows();
    const VexBlankSettingsStruct settings{mode, level, threshold};
    Verdict v;
    v.status = VexAQADetectBlank(runs.get(), &region, &settings, &v.blank, &v.results);
    return v;
}

// The verdict without a results record: the analysis may stop early and
// must still agree.
int32_t detectQuickly(const InkPage& page, int level, int mode = 0)
{
    auto runs = page.rows();
    const VexAnalyzeRegionStruct region{0, 0, 0, 0};
    const VexBlankSettingsStruct settings{mode, level, 0.005f};
    int32_t blank = -1;
    EXPECT_EQ(VexAQADetectBlank(runs.get(), &region, &settings, &blank, nullptr), 0);
    return blank;
}
} // namespace

TEST(BlankAnalysis, PagesAtEveryLevel)
{
    struct Case
    {
        std::string name;
        std::function<void(InkPage&)> draw;
        std::string blankAtLevels; // levels 0 to 4
    } cases[] = {
        {"white", [](InkPage&) {}, "11111"},
        // One long run a row is never counted: no bands, no runs, all ink.
        {"black", [](InkPage& p) { p.fill(0, 0, p.width(), p.height()); }, "11111"},
        {"one band", [](InkPage& p) { drawBands(p, 1); }, "00011"},
        {"two bands", [](InkPage& p) { drawBands(p, 2); }, "00001"},
        {"three bands", [](InkPage& p) { drawBands(p, 3); }, "00000"},
        // A band still open at the last row is not counted...
        {"band at the bottom edge", [](InkPage& p) { drawBands(p, 1, p.height() - 20); }, "11111"},
        // ... but ended ten rows earlier it is.
        {"band near the bottom", [](InkPage& p) { drawBands(p, 1, p.height() - 30); }, "00011"},
        // Two isolated pixels a row: 4 run ends a row, more than levels 0, 1
        // and 3 allow.
        {"two specks a row",
         [](InkPage& p) {
             for (int y = 0; y < p.height(); ++y)
             {
                 p.set(700, y);
                 p.set(1700, y);
             }
         },
         "00101"},
        // Three a row make the page noisy: such short runs are not ink.
        {"three specks a row",
         [](InkPage& p) {
             for (int y = 0; y < p.height(); ++y)
             {
                 p.set(700, y);
                 p.set(1200, y);
                 p.set(1700, y);
             }
         },
         "11111"},
    };
    for (const Case& c : cases)
    {
        InkPage page(kA4Width, kA4Height);
        c.draw(page);
        for (int level = 0; level <= 4; ++level)
        {
            const Verdict v = detect(page, level);
            EXPECT_EQ(v.status, 0) << c.name;
            EXPECT_EQ(v.blank, c.blankAtLevels[level] - '0') << c.name << " at level " << level;
            EXPECT_EQ(detectQuickly(page, level), v.blank) << c.name << " at level " << level;
        }
    }
}

TEST(BlankAnalysis, ResultsRecordTheStatistics)
{
    InkPage white(kA4Width, kA4Height);
    Verdict v = detect(white, 1);
    EXPECT_EQ(v.results.analysedRows, kA4Height);
    EXPECT_EQ(v.results.fewBands, 1);
    EXPECT_EQ(v.results.fewRuns, 1);
    EXPECT_EQ(v.results.runEnds, 0);
    EXPECT_EQ(v.results.blackFraction, 0.0f);
    EXPECT_EQ(v.results.noisyPage, 0);
    EXPECT_EQ(v.results.xResolution, 300);
    EXPECT_EQ(v.results.yResolution, 300);

    InkPage bands(kA4Width, kA4Height);
    drawBands(bands, 3);
    v = detect(bands, 4);
    EXPECT_EQ(v.results.runEnds, 3 * 400);
    EXPECT_EQ(v.results.fewBands, 0);
    EXPECT_EQ(v.results.denseBands, 3);
    EXPECT_FLOAT_EQ(v.results.blackFraction, 3 * 20 * 200 / float(kA4Width * kA4Height));

    InkPage noisy(kA4Width, kA4Height);
    for (int y = 0; y < noisy.height(); ++y)
        for (int x : {700, 1200, 1700})
            noisy.set(x, y);
    v = detect(noisy, 0);
    EXPECT_EQ(v.results.noisyPage, 1);
    EXPECT_EQ(v.results.noisyRows, kA4Height);
    EXPECT_EQ(v.results.runEnds, 0);
}

TEST(BlankAnalysis, CoverageModeWeighsInkAgainstTheThreshold)
{
    // 0.005 of 300 x 300 is 450 pixels.
    for (const auto& [rowLength, blank] : {std::pair{20, 1}, std::pair{25, 0}})
    {
        InkPage page(300, 300);
        page.fill(100, 100, 100 + rowLength, 120);
        const Verdict v = detect(page, 1, 1);
        EXPECT_EQ(v.blank, blank) << rowLength;
        EXPECT_EQ(v.results.withinThreshold, blank);
        EXPECT_EQ(detectQuickly(page, 1, 1), blank);
    }
}

TEST(BlankAnalysis, InsetsNarrowTheArea)
{
    InkPage page(kA4Width, kA4Height);
    drawBands(page, 1);
    // Leaving the band's rows out makes the page blank at level 0.
    EXPECT_EQ(detect(page, 0, 0, 0.005f, {500, 0, 0, 0}).blank, 1);
    EXPECT_EQ(detect(page, 0, 0, 0.005f, {0, 0, 1000, 0}).blank, 1);
    EXPECT_EQ(detect(page, 0, 0, 0.005f, {0, 0, 0, 2200}).blank, 1);
    EXPECT_EQ(detect(page, 0, 0, 0.005f, {0, 3000, 0, 0}).blank, 0);

    // Insets covering the whole height: answer 0, the record untouched,
    // whatever it held.
    auto runs = InkPage(kA4Width, kA4Height).rows();
    const VexAnalyzeRegionStruct everything{2000, 2000, 0, 0};
    const VexBlankSettingsStruct settings{0, 1, 0.005f};
    VexBlankResultsStruct record{};
    record.fewBands = record.fewRuns = 1;
    const VexBlankResultsStruct before = record;
    int32_t blank = -1;
    EXPECT_EQ(VexAQADetectBlank(runs.get(), &everything, &settings, &blank, &record), 0);
    EXPECT_EQ(blank, 0);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
}

TEST(BlankAnalysis, FailuresAndLimits)
{
    auto runs = InkPage(64, 64).rows();
    const VexAnalyzeRegionStruct region{0, 0, 0, 0};
    const VexBlankSettingsStruct settings{0, 1, 0.005f};
    int32_t blank = 7;
    EXPECT_EQ(VexAQADetectBlank(runs.get(), &region, nullptr, &blank, nullptr), -2);
    EXPECT_EQ(blank, 7); // not written without settings
    EXPECT_EQ(VexAQADetectBlank(runs.get(), &region, &settings, nullptr, nullptr), -2);
    EXPECT_EQ(VexAQADetectBlank(runs.get(), nullptr, &settings, &blank, nullptr), -2);
    EXPECT_EQ(blank, 0);
    blank = 7;
    EXPECT_EQ(VexAQADetectBlank(nullptr, &region, &settings, &blank, nullptr), -3);
    EXPECT_EQ(blank, 0);
    const VexAnalyzeRegionStruct negative{-1, 0, 0, 0};
    EXPECT_EQ(VexAQADetectBlank(runs.get(), &negative, &settings, &blank, nullptr), -3);

    VexBlankSettingsExStruct extended{};
    VexBlankResultsStruct results{};
    EXPECT_EQ(VexAQABlankAnalyze(runs.get(), nullptr, &extended, &results), -2);
    EXPECT_EQ(VexAQABlankAnalyze(runs.get(), &region, nullptr, &results), -2);
    EXPECT_EQ(VexAQABlankAnalyze(runs.get(), &region, &extended, nullptr), -2);

    // A page that claims more rows than it has lists is read only as far as
    // its lists go.
    wsximaging::ImageRuns short_(64, 100, 300, 300, InkPage(64, 10).rowRuns(), {});
    VexBlankResultsStruct shortResults{};
    EXPECT_EQ(VexAQADetectBlank(&short_, &region, &settings, &blank, &shortResults), 0);
    EXPECT_EQ(shortResults.analysedRows, 10);

    // A blank legal page at 600 dpi (8400 rows) gets a verdict.
    InkPage legal(5100, 8400, 600);
    const Verdict v = detect(legal, 1);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.blank, 1);
}
