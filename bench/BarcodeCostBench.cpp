// What the "barcodes" filter costs with every symbology asked (its default:
// the ZXing engine and the engine of our own readers) beside the 17 types
// of the ZXing engine alone and the ten of our own readers alone, on the
// same pages: the clean A4 page with six symbols (also in colour), an A4
// page of 10 pt text without symbols, the same text under uneven light and
// noise, and two 16384 x 16384 pages, one of thin rules and one of grey
// noise, where the filter's time must stay a fixed cost a pixel, and one of
// paper with six small symbols and a patch of grain, and an A3 page at 600
// dpi of grainy paper with twelve small QR Codes, all read.
//
// Contents: textPage, shadedTextPage, largePage, largeSymbols, grainA3,
// runFilter, filterBenchmark, cleanA4Colour, BM_CleanA4AllTypes,
// BM_CleanA4ZxingTypes, BM_CleanA4ColourAllTypes, BM_TextA4AllTypes,
// BM_TextA4ZxingTypes, BM_TextA4OwnTypes, BM_ShadedTextA4AllTypes,
// BM_ShadedTextA4ZxingTypes, BM_ShadedTextA4OwnTypes, BM_LargeRulesAllTypes,
// BM_LargeRulesZxingTypes, BM_LargeRulesOwnTypes, BM_LargeSymbolsAllTypes,
// BM_GrainA3AllTypes, BM_GrainA3ZxingTypes, BM_LargeNoiseAllTypes,
// BM_LargeNoiseZxingTypes, BM_LargeNoiseOwnTypes.
#include "bench/CheckedOnce.h"
#include "tests/WsxImaging/Filters/BarcodePage.h"
#include "tests/support/PgmFile.h"
#include "WsxImaging/Filters/BarcodeDetectionImageFilter.h"
#include "WsxImaging/WsxImageImpl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <unistd.h>

namespace
{
const std::string kAllTypes = "-1";
const std::string kZxingTypes = "0,1,2,3,4,12,13,14,15,18,21,22,31,32,37,38,40";
const std::string kOwnTypes = "7,8,16,30,33,36,39,41,42,43";
constexpr int kLargeSide = 16384;

// An A4 page of 10 pt prose at 300 dpi, drawn by tests/tools/barcodepages.py.
platform::BitmapRef textPage()
{
    static const platform::BitmapRef bitmap = [] {
        // Files of this process's own: benchmarks started together do not
        // read each other's half-written page.
        const std::string stem = "/tmp/wsx-bench-textpage-" + std::to_string(getpid());
        const std::string pgm = stem + ".pgm", manifest = stem + ".txt";
        const std::string command = "/usr/bin/python3 " WSX_SOURCE_DIR
                                    "/tests/tools/barcodepages.py textpage 300 0 none " +
                                    pgm + " " + manifest;
        platform::BitmapRef page;
        if (std::system(command.c_str()) == 0)
            page = testsupport::readPgm(pgm);
        std::remove(pgm.c_str());
        std::remove(manifest.c_str());
        return page;
    }();
    return bitmap;
}

// The text page under a photograph's light and a scanner's noise: a flare of
// 35 levels plus the page times a light falling from 1 at the right edge to
// 0.2 at the left, then Gaussian noise of 8 levels (fixed seed).
platform::BitmapRef shadedTextPage()
{
    static const platform::BitmapRef bitmap = []() -> platform::BitmapRef {
        const platform::BitmapRef even = textPage();
        if (!even)
            return nullptr;
        const std::size_t width = even->getWidth(), height = even->getHeight();
        auto pixels = std::make_shared<platform::PixelBuffer>(width * height);
        std::mt19937 random(11);
        std::normal_distribution<double> noise(0, 8);
        for (std::size_t y = 0; y < height; ++y)
        {
            const std::uint8_t* in = even->getRow(y);
            for (std::size_t x = 0; x < width; ++x)
            {
                const double light = 0.2 + 0.8 * double(x) / double(width - 1);
                (*pixels)[y * width + x] =
                    std::uint8_t(std::clamp(std::lround(35 + 0.8 * light * in[x] + noise(random)), 0L, 255L));
            }
        }
        return platform::Bitmap::create(width, height, platform::PixelFormat::Gray8, width, pixels);
    }();
    return bitmap;
}

// A 16384 x 16384 grey page: upright rules 2 px wide every 6 px (rules),
// or uniform grey noise.
platform::BitmapRef largePage(bool rules)
{
    const std::size_t side = kLargeSide;
    auto pixels = std::make_shared<platform::PixelBuffer>(side * side, 255);
    std::mt19937 random(7);
    for (std::size_t y = 0; y < side; ++y)
    {
        std::uint8_t* row = pixels->data() + y * side;
        for (std::size_t x = 0; x < side; ++x)
            row[x] = rules ? (x % 6 < 2 ? 0 : 255) : std::uint8_t(random());
    }
    return platform::Bitmap::create(side, side, platform::PixelFormat::Gray8, side, pixels);
}

const platform::BitmapRef& largeRules()
{
    static const platform::BitmapRef page = largePage(true);
    return page;
}

const platform::BitmapRef& largeNoise()
{
    static const platform::BitmapRef page = largePage(false);
    return page;
}

// A 16384 x 16384 page of paper with six symbols at 300 dpi sizes spread
// over it and a 4096 x 4096 patch of grain like a photograph's.
const platform::BitmapRef& largeSymbols()
{
    static const platform::BitmapRef page = [] {
        using F = ZXing::BarcodeFormat;
        testimages::BarcodePage symbols(kLargeSide, kLargeSide);
        symbols.texture(6000, 6000, 4096, 4096);
        symbols.place(F::QRCode, "https://example.test/large?id=7", 40, 1001, 1001, 4);
        symbols.place(F::EAN13, "9780201379624", 2, 9001, 2001, 3, 200);
        symbols.place(F::Code128, "WSX-LARGE-0042", 15, 5001, 12001, 3, 150);
        symbols.place(F::PDF417, "PDF417 on a large page", 31, 12001, 8001, 3);
        symbols.place(F::DataMatrix, "DM-LARGE-15", 38, 15001, 15001, 4);
        symbols.place(F::Aztec, "AZTEC-LARGE-3", 37, 3001, 15501, 4);
        return symbols.bitmap();
    }();
    return page;
}

// An A3 page at 600 dpi (7016 x 9921, 69.6 million pixels) of grainy paper
// (200 grey levels, up to 40 either way, uncorrelated) with twelve small QR
// Codes (modules of 3 and 4 pixels).
const platform::BitmapRef& grainA3()
{
    static const platform::BitmapRef page = [] {
        testimages::BarcodePage grain(7016, 9921);
        grain.grain(0, 0, 7016, 9921, 200, 40);
        for (int i = 0; i < 12; ++i)
            grain.place(ZXing::BarcodeFormat::QRCode, "GRAIN QR " + std::to_string(i), 40, 600 + (i % 3) * 2400,
                        500 + (i / 3) * 2400, 3 + i % 2);
        return grain.bitmap();
    }();
    return page;
}

// The number of results of one filter run.
std::size_t runFilter(const std::shared_ptr<wsximaging::WsxImage>& page,
                      wsximaging::BarcodeDetectionImageFilter& filter)
{
    std::map<std::string, std::string> results;
    filter.run(page, results);
    return testimages::countListedSymbols(results["barcodes"]);
}

// The filter asked for `symbologies` on `bitmap` (300 dpi); checked once to
// report `expected` results.
void filterBenchmark(benchmark::State& state, const platform::BitmapRef& bitmap, const std::string& symbologies,
                     std::size_t expected)
{
    if (!bitmap)
    {
        state.SkipWithError("the page could not be drawn");
        return;
    }
    const auto page = std::make_shared<wsximaging::WsxImageImpl>(bitmap, 0, 0, false, 300, 300);
    wsximaging::BarcodeDetectionImageFilter filter("barcodes", {{"Symbologies", symbologies}});
    const std::size_t found = runFilter(page, filter);
    if (!bench::checkedOnce(state, "symbols", double(found), found == expected, "unexpected number of results"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(runFilter(page, filter));
    state.counters["ns_per_pixel"] =
        benchmark::Counter(double(bitmap->getWidth()) * double(bitmap->getHeight()) * double(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const platform::BitmapRef& cleanA4()
{
    static const platform::BitmapRef page = testimages::BarcodePage::a4().bitmap();
    return page;
}

// The clean page tinted and stored as decoders store colour (R, G, B): the
// filter turns it grey once for both engines.
const platform::BitmapRef& cleanA4Colour()
{
    static const platform::BitmapRef page = [] {
        const platform::BitmapRef gray = cleanA4();
        const std::size_t width = gray->getWidth(), height = gray->getHeight();
        auto pixels = std::make_shared<platform::PixelBuffer>(width * height * 3);
        for (std::size_t y = 0; y < height; ++y)
        {
            const std::uint8_t* in = gray->getRow(y);
            std::uint8_t* out = pixels->data() + y * width * 3;
            for (std::size_t x = 0; x < width; ++x)
            {
                out[3 * x] = std::uint8_t(std::min(255, in[x] + 12));
                out[3 * x + 1] = in[x];
                out[3 * x + 2] = std::uint8_t(std::max(0, in[x] - 20));
            }
        }
        return platform::Bitmap::create(width, height, platform::PixelFormat::RGB24, width * 3, pixels);
    }();
    return page;
}

void BM_CleanA4AllTypes(benchmark::State& state)
{
    filterBenchmark(state, cleanA4(), kAllTypes, 6);
}
void BM_CleanA4ZxingTypes(benchmark::State& state)
{
    filterBenchmark(state, cleanA4(), kZxingTypes, 6);
}
void BM_CleanA4ColourAllTypes(benchmark::State& state)
{
    filterBenchmark(state, cleanA4Colour(), kAllTypes, 6);
}
void BM_TextA4AllTypes(benchmark::State& state)
{
    filterBenchmark(state, textPage(), kAllTypes, 0);
}
void BM_TextA4ZxingTypes(benchmark::State& state)
{
    filterBenchmark(state, textPage(), kZxingTypes, 0);
}
void BM_TextA4OwnTypes(benchmark::State& state)
{
    filterBenchmark(state, textPage(), kOwnTypes, 0);
}
void BM_ShadedTextA4AllTypes(benchmark::State& state)
{
    filterBenchmark(state, shadedTextPage(), kAllTypes, 0);
}
void BM_ShadedTextA4ZxingTypes(benchmark::State& state)
{
    filterBenchmark(state, shadedTextPage(), kZxingTypes, 0);
}
void BM_ShadedTextA4OwnTypes(benchmark::State& state)
{
    filterBenchmark(state, shadedTextPage(), kOwnTypes, 0);
}
void BM_LargeRulesAllTypes(benchmark::State& state)
{
    filterBenchmark(state, largeRules(), kAllTypes, 0);
}
void BM_LargeRulesZxingTypes(benchmark::State& state)
{
    filterBenchmark(state, largeRules(), kZxingTypes, 0);
}
void BM_LargeRulesOwnTypes(benchmark::State& state)
{
    filterBenchmark(state, largeRules(), kOwnTypes, 0);
}
void BM_LargeSymbolsAllTypes(benchmark::State& state)
{
    filterBenchmark(state, largeSymbols(), kAllTypes, 6);
}
void BM_GrainA3AllTypes(benchmark::State& state)
{
    filterBenchmark(state, grainA3(), kAllTypes, 12);
}
void BM_GrainA3ZxingTypes(benchmark::State& state)
{
    filterBenchmark(state, grainA3(), kZxingTypes, 12);
}
void BM_LargeNoiseAllTypes(benchmark::State& state)
{
    filterBenchmark(state, largeNoise(), kAllTypes, 0);
}
void BM_LargeNoiseZxingTypes(benchmark::State& state)
{
    filterBenchmark(state, largeNoise(), kZxingTypes, 0);
}
void BM_LargeNoiseOwnTypes(benchmark::State& state)
{
    filterBenchmark(state, largeNoise(), kOwnTypes, 0);
}
} // namespace

BENCHMARK(BM_CleanA4AllTypes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanA4ZxingTypes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanA4ColourAllTypes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextA4AllTypes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextA4ZxingTypes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextA4OwnTypes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadedTextA4AllTypes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadedTextA4ZxingTypes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadedTextA4OwnTypes)->Unit(benchmark::kMillisecond);
// One run each: a run takes seconds.
BENCHMARK(BM_LargeRulesAllTypes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LargeRulesZxingTypes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LargeRulesOwnTypes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LargeSymbolsAllTypes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GrainA3AllTypes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GrainA3ZxingTypes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LargeNoiseAllTypes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LargeNoiseZxingTypes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LargeNoiseOwnTypes)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
