// The MaxiCode reader on the clean A4 page of the barcode benchmarks (text,
// Code 128, EAN-13, QR Code, Data Matrix, PDF417 and Aztec, no MaxiCode) and
// on the same page with one MaxiCode symbol at 300 dpi turned by 17 degrees
// in a free part of it.
// For scale on the same page: one pass that reads every pixel (the floor of
// any whole-page read) and one plain ZXing read of every format it knows.
#include "WsxImaging/BarcodeEngines/MaxiCodeReader.h"
#include "tests/WsxImaging/BarcodeEngines/MaxiCodePage.h"
#include "tests/WsxImaging/Filters/BarcodePage.h"

#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>

#include <numeric>

namespace
{
const std::string kText = "MAXICODE BENCH 0123456789";

const maxicodetest::GreyPage& cleanPage()
{
    static const maxicodetest::GreyPage page(platform::viewOf(*testimages::BarcodePage::a4().bitmap()));
    return page;
}

const maxicodetest::GreyPage& symbolPage()
{
    static const maxicodetest::GreyPage page = [] {
        TempDir dir;
        maxicodetest::GreyPage p = cleanPage();
        // zint draws 30 pixels a module at scale 3: a third of that is 300 dpi.
        p.lay(*maxicodetest::zintBitmap({4, "", kText, ""}, 3, dir), 1100, 1350, 1.0 / 3, 17);
        return p;
    }();
    return page;
}

// Reads `page` each round; checked once for `expected` (nothing for "").
void readMaxiCodeBenchmark(benchmark::State& state, const maxicodetest::GreyPage& page, const std::string& expected)
{
    const wsximaging::barcode::BarcodeInfos first = wsximaging::barcode::readMaxiCodes(page.view());
    const bool right = expected.empty() ? first.empty() : first.size() == 1 && first[0]->text == expected;
    state.counters["symbols"] = double(first.size());
    if (!right)
    {
        state.SkipWithError("the reader's result is wrong");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(wsximaging::barcode::readMaxiCodes(page.view()));
}

void BM_MaxiCodeCleanA4(benchmark::State& state)
{
    readMaxiCodeBenchmark(state, cleanPage(), "");
}
BENCHMARK(BM_MaxiCodeCleanA4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MaxiCodeA4WithSymbol(benchmark::State& state)
{
    readMaxiCodeBenchmark(state, symbolPage(), kText);
}
BENCHMARK(BM_MaxiCodeA4WithSymbol)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PixelPassA4(benchmark::State& state)
{
    const platform::ImageView view = cleanPage().view();
    for (auto _ : state)
    {
        std::uint64_t sum = 0;
        for (std::size_t y = 0; y < view.height(); ++y)
            sum = std::accumulate(view.row(y), view.row(y) + view.width(), sum);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PixelPassA4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZxingPlainReadA4(benchmark::State& state)
{
    const platform::ImageView view = cleanPage().view();
    const ZXing::ImageView zxing(view.row(0), int(view.width()), int(view.height()), ZXing::ImageFormat::Lum);
    std::size_t found = 0;
    for (auto _ : state)
        found = ZXing::ReadBarcodes(zxing).size();
    state.counters["symbols"] = double(found);
}
BENCHMARK(BM_ZxingPlainReadA4)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
