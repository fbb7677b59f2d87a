// Blank-page and orientation analysis of an A4 page at 300 dpi, beside
// Leptonica's pixOrientDetect on the same page, in one run. The page is
// lines of prose set in Leptonica's own bitmap font, so that our analysis
// reads letters it did not draw. The analyses start from the bitonal page:
// ours as run lists (what the filters hand it), Leptonica's as a 1-bit pix;
// the "autorotation" filter as a whole starts from the page held as a
// decoded bitonal page, as a request hands it over.
#include "bench/BitonalPages.h"
#include "WsxImaging/Filters/AutoRotationImageFilter.h"
#include "WsxImaging/Filters/BlankPageImageFilter.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/VexKelvara/ImageRuns.h"
#include "WsxImaging/vexaqa/VexAQA.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr int kWidth = 2480, kHeight = 3508; // A4 at 300 dpi

using RunLists = std::vector<std::vector<std::uint32_t>>;

// Ragged-right lines of prose, 50 rows apart, with one-inch margins.
PIX* textPage()
{
    static PIX* page = [] {
        PIX* pix = pixCreate(kWidth, kHeight, 1);
        L_BMF* font = bmfCreate(nullptr, 10);
        const std::string prose =
            "Before a page is stored it may be turned upright, its borders removed and its blank sheets "
            "dropped, so that a batch of letters, invoices and forms arrives in the order in which a "
            "person would have filed them by hand. Every filter works on the page as it came from the "
            "scanner and reports what it found. ";
        std::size_t at = 0;
        for (int y = 350; y < kHeight - 300; y += 50)
        {
            // Between 60 and 95 characters, cut at a blank.
            std::size_t length = 60 + (std::size_t(y) * 7) % 36;
            std::string line;
            while (line.size() < length)
            {
                line += prose[at];
                at = (at + 1) % prose.size();
            }
            while (at != 0 && prose[at - 1] != ' ')
            {
                line += prose[at];
                at = (at + 1) % prose.size();
            }
            pixSetTextline(pix, font, line.c_str(), 1, 300, y, nullptr, nullptr);
        }
        bmfDestroy(&font);
        return pix;
    }();
    return page;
}

// Run lists of the black pixels of a 1-bit pix (set bits, as in Leptonica).
RunLists runsOf(PIX* pix)
{
    const int width = int(pixGetWidth(pix));
    const int height = int(pixGetHeight(pix));
    const std::size_t rowBytes = (std::size_t(width) + 7) / 8;
    std::vector<std::uint8_t> packed(rowBytes * std::size_t(height));
    for (int y = 0; y < height; ++y)
    {
        const l_uint32* line = pixGetData(pix) + std::size_t(y) * std::size_t(pixGetWpl(pix));
        for (std::size_t b = 0; b < rowBytes; ++b)
            packed[std::size_t(y) * rowBytes + b] = std::uint8_t(line[b / 4] >> (24 - 8 * (b % 4)));
    }
    return wsximaging::ImageConverter::binaryImage2Runs(packed, std::size_t(width));
}

const RunLists& rowRuns()
{
    static const RunLists runs = runsOf(textPage());
    return runs;
}

// The columns: rows of the page turned a quarter clockwise.
const RunLists& columnRuns()
{
    static const RunLists runs = [] {
        PIX* turned = pixRotate90(textPage(), 1);
        RunLists lists = runsOf(turned);
        pixDestroy(&turned);
        return lists;
    }();
    return runs;
}

void BM_BlankAnalysis(benchmark::State& state)
{
    wsximaging::ImageRuns runs(kWidth, kHeight, 300, 300, rowRuns(), {});
    const VexAnalyzeRegionStruct wholePage{0, 0, 0, 0};
    const VexBlankSettingsStruct settings{0, 1, 0.005f};
    int32_t blank = -1;
    VexBlankResultsStruct results{};
    if (VexAQADetectBlank(&runs, &wholePage, &settings, &blank, &results) != 0 || blank != 0)
        state.SkipWithError("a page of text was not found written on");
    for (auto _ : state)
    {
        // With a results record, as the filter calls it: the whole page.
        VexAQADetectBlank(&runs, &wholePage, &settings, &blank, &results);
        benchmark::DoNotOptimize(results);
    }
    state.counters["black_per_mille"] = double(results.blackFraction) * 1000;
}
BENCHMARK(BM_BlankAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole "blank" filter at its default level on the page held as a
// decoded 1-bit page: the page's runs, the scanner's marks taken out
// (streaks, edge shadows, lone specks, corner marks) and the analysis.
// Checked once: the page is not blank.
void BM_BlankFilter(benchmark::State& state)
{
    const wsximaging::BlankPageImageFilter filter("blank");
    const auto page = bitonalbench::libraryPage(textPage());
    if (filter.detectBlank(page))
        state.SkipWithError("a page of text was found blank");
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.detectBlank(page));
}
BENCHMARK(BM_BlankFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The orientation found for the page turned `quarters` quarter turns
// clockwise.
int orientationOfTurnedPage(int quarters)
{
    PIX* turned = pixRotateOrth(textPage(), quarters);
    PIX* columns = pixRotate90(turned, 1);
    wsximaging::ImageRuns runs(int(pixGetWidth(turned)), int(pixGetHeight(turned)), 300, 300, runsOf(turned),
                               runsOf(columns));
    pixDestroy(&columns);
    pixDestroy(&turned);
    const VexDetectSettingsStruct settings{0};
    VexOrientStruct orientation{};
    VexAQADetectRotation(&runs, &settings, &orientation, nullptr);
    return orientation.confidence > 0 ? orientation.orientation : 0;
}

void BM_OrientationAnalysis(benchmark::State& state)
{
    const VexDetectSettingsStruct settings{0};
    VexOrientStruct orientation{};
    std::vector<VexDRDebugStruct> debug(1);
    for (int quarters = 0; quarters < 4; ++quarters)
        if (orientationOfTurnedPage(quarters) != quarters + 1)
            state.SkipWithError("a turned page was not found turned");
    for (auto _ : state)
    {
        // The lists are copied into a new ImageRuns each time, as each
        // filter run builds one, and made 16-bit inside.
        wsximaging::ImageRuns runs(kWidth, kHeight, 300, 300, rowRuns(), columnRuns());
        VexAQADetectRotation(&runs, &settings, &orientation, debug.data());
        benchmark::DoNotOptimize(orientation);
    }
    state.counters["confidence"] = orientation.confidence;
    state.counters["characters"] = debug[0].selectedCount - 1;
}
BENCHMARK(BM_OrientationAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole "autorotation" filter: the page's runs and the runs of its
// columns, the analysis, and the turn when one is needed. Checked once on
// the page turned by 0 to 3 quarters clockwise: "RotationResult" 0, 2, 3, 1.
void BM_AutoRotationFilter(benchmark::State& state)
{
    wsximaging::AutoRotationImageFilter filter("autorotation");
    const char* const expected[] = {"0", "2", "3", "1"};
    for (int quarters = 0; quarters < 4; ++quarters)
    {
        PIX* turned = pixRotateOrth(textPage(), quarters);
        WsxImageFilter::Results results;
        filter.run(bitonalbench::libraryPage(turned), results);
        pixDestroy(&turned);
        if (results["RotationResult"] != expected[quarters])
            state.SkipWithError("the filter did not turn a turned page upright");
    }
    const auto page = bitonalbench::libraryPage(textPage());
    for (auto _ : state)
    {
        WsxImageFilter::Results results;
        benchmark::DoNotOptimize(filter.run(page, results));
    }
}
BENCHMARK(BM_AutoRotationFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LeptonicaOrientDetect(benchmark::State& state)
{
    l_float32 up = 0, left = 0;
    if (pixOrientDetect(textPage(), &up, &left, 0, 0) != 0 || up <= 0)
        state.SkipWithError("Leptonica did not find the page upright");
    for (auto _ : state)
    {
        pixOrientDetect(textPage(), &up, &left, 0, 0);
        benchmark::DoNotOptimize(up);
    }
    state.counters["up_confidence"] = up;
}
BENCHMARK(BM_LeptonicaOrientDetect)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    return bitonalbench::runBenchmarks(argc, argv);
}
