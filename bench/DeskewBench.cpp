// Skew measurement and deskew of the raster cleanup engine on an A4 bitonal
// page at 300 dpi beside Leptonica in the same run: the measurement against
// pixFindSkew and the straightening of a page turned by 2 degrees against
// pixDeskew (which measures and rotates too). The page is drawn in code
// (lines of text-like strokes, fixed seed) and turned by Leptonica's
// pixRotate. The deskew filter runs on the same page held as a decoded
// bitonal page, as a request hands it over. Each benchmark checks its result
// once: the engine's angle lies within 0.1 degree of Leptonica's, and the
// straightened page measures level. The filter runs twice: with the C
// library's allocator as every program gets it, and, in a process of its own
// started afterwards, with glibc told to keep freed memory, which must not
// make it cheaper.
#include "bench/BitonalPages.h"
#include "bench/EngineBenchPage.h"
#include "bench/RunProgram.h"
#include "WsxImaging/Filters/DeskewImageFilter.h"
#include "WsxImaging/VexKelvara/KelvaraLib.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int kWidth = 2480, kHeight = 3508;
constexpr double kTurnDegrees = 2.0;
// What the deskew filter asks for: lines across, +-25 degrees, 1200 objects, black corners.
constexpr tag_SKEWMEAS kFilterSettings{0x11, 249, 80, 0, 0x00};

/// The page turned counter-clockwise by 2 degrees (pixRotate turns clockwise by a positive angle).
PIX* turnedPage()
{
    PIX* pix = pixCreate(kWidth, kHeight, 1);
    std::mt19937 random(42);
    auto fill = [&](int x0, int y0, int x1, int y1) {
        pixRasterop(pix, x0, y0, x1 - x0, y1 - y0, PIX_SET, nullptr, 0, 0);
    };
    for (int line = 0; line < 60; ++line)
    {
        const int top = 300 + line * 47;
        for (int x = 300; x < 2180;)
        {
            const int glyph = 10 + static_cast<int>(random() % 18);
            fill(x, top, x + 3, top + 30);
            fill(x, top + 14, x + glyph, top + 17);
            if (random() % 2)
                fill(x + glyph - 3, top + static_cast<int>(random() % 2) * 10, x + glyph, top + 30);
            x += glyph + 4 + ((random() % 7 == 0) ? 18 : 0);
        }
    }
    PIX* turned =
        pixRotate(pix, static_cast<l_float32>(-kTurnDegrees * M_PI / 180.0), L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0);
    pixDestroy(&pix);
    return turned;
}

/// An engine image of a Leptonica page (1 black there, 0 black here).
int enginePage(PIX* pix)
{
    const int width = static_cast<int>(pixGetWidth(pix)), height = static_cast<int>(pixGetHeight(pix));
    const int handle = KVR_NewImageWH(width, height);
    tag__IMAGE* image = IMGPTR(handle);
    const l_uint32* data = pixGetData(pix);
    const int wordsPerLine = pixGetWpl(pix);
    for (int y = 0; y < height; ++y)
        for (int b = 0; b < (width + 7) / 8; ++b)
        {
            std::uint8_t byte = static_cast<std::uint8_t>(~(data[y * wordsPerLine + b / 4] >> (24 - 8 * (b % 4))));
            if (b == width / 8 && width % 8)
                byte |= static_cast<std::uint8_t>(0xFFu >> (width % 8));
            image->bits[static_cast<std::size_t>(y) * image->rowBytes + b] = byte;
        }
    return handle;
}

double leptonicaSkew(PIX* pix)
{
    l_float32 angle = 0, confidence = 0;
    if (pixFindSkew(pix, &angle, &confidence) != 0)
        throw std::runtime_error("pixFindSkew found no skew");
    return angle;
}

struct EngineUse
{
    EngineUse() { KelvaraLib::Instance().Initialize(); }
};

void BM_EngineSkewMeasure(benchmark::State& state)
{
    static EngineUse use;
    PIX* pix = turnedPage();
    const int handle = enginePage(pix);
    tag_SKEW skew{};
    KVR_GetImageSkew(handle, &skew, &kFilterSettings);
    // The engine counts clockwise pages positive, Leptonica negative.
    const double leptonica = leptonicaSkew(pix);
    if (std::fabs(skew.nSkew / 10.0 + leptonica) > 0.1)
        throw std::runtime_error("the engine's skew (" + std::to_string(skew.nSkew / 10.0) +
                                 ") differs from pixFindSkew's (" + std::to_string(-leptonica) + ") by more than 0.1");
    state.counters["engine_deg"] = skew.nSkew / 10.0;
    state.counters["pixFindSkew_deg"] = -leptonica; // in the engine's sign
    for (auto _ : state)
        benchmark::DoNotOptimize(KVR_GetImageSkew(handle, &skew, &kFilterSettings));
    KVR_DestroyImage(handle);
    pixDestroy(&pix);
}

void BM_LeptonicaFindSkew(benchmark::State& state)
{
    PIX* pix = turnedPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(leptonicaSkew(pix));
    pixDestroy(&pix);
}

/// The straightened page measures level on its middle, away from the black
/// corners the straightening brings in.
void requireLevel(PIX* result, const char* what)
{
    BOX* middle = boxCreate(400, 400, pixGetWidth(result) - 800, pixGetHeight(result) - 800);
    PIX* part = pixClipRectangle(result, middle, nullptr);
    const double skew = leptonicaSkew(part);
    pixDestroy(&part);
    boxDestroy(&middle);
    if (std::fabs(skew) > 0.2)
        throw std::runtime_error(what);
}

void BM_EngineDeskew(benchmark::State& state)
{
    static EngineUse use;
    PIX* pix = turnedPage();
    const int handle = enginePage(pix);
    tag_SKEW skew{};
    const int straightened = KVR_DeskewImageEx(handle, &kFilterSettings, &skew);
    if (straightened <= 0)
        throw std::runtime_error("the engine's deskew failed");
    PIX* result = enginebench::leptonicaPageOf(straightened);
    requireLevel(result, "the engine's deskewed page is not level");
    pixDestroy(&result);
    KVR_DestroyImage(straightened);
    for (auto _ : state)
    {
        const int made = KVR_DeskewImageEx(handle, &kFilterSettings, &skew);
        state.PauseTiming();
        KVR_DestroyImage(made);
        state.ResumeTiming();
    }
    KVR_DestroyImage(handle);
    pixDestroy(&pix);
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The "deskew" filter as a request runs it: the page into the engine, the
// measurement and the shears, the straightened page back as a new page,
// released in the timed loop as a request lets it go.
void deskewFilterRounds(benchmark::State& state)
{
    PIX* pix = turnedPage();
    const auto page = bitonalbench::libraryPage(pix);
    wsximaging::DeskewImageFilter filter("deskew");
    WsxImageFilter::Results results;
    const auto once = filter.run(page, results);
    if (once == page)
        throw std::runtime_error("the deskew filter left the page as it was");
    PIX* result = bitonalbench::pixOf(once);
    requireLevel(result, "the deskew filter's page is not level");
    pixDestroy(&result);
    // The page faults of the timed calls: fresh memory costs them.
    const long faultsBefore = minorFaults();
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.run(page, results));
    state.counters["faults_per_call"] = double(minorFaults() - faultsBefore) / double(state.iterations());
    pixDestroy(&pix);
}

// With the C library's allocator as a program gets it; and, as
// BM_DeskewFilterFreedMemoryKept, in a process whose glibc was told to keep
// freed memory (no separate mappings for large blocks, no trimming), as the
// benchmarks once ran: the filter must cost the same either way.
void BM_DeskewFilter(benchmark::State& state)
{
    deskewFilterRounds(state);
}

void BM_LeptonicaDeskew(benchmark::State& state)
{
    PIX* pix = turnedPage();
    PIX* once = pixDeskew(pix, 0);
    if (std::fabs(leptonicaSkew(once)) > 0.2)
        throw std::runtime_error("pixDeskew left the page turned");
    pixDestroy(&once);
    for (auto _ : state)
    {
        PIX* made = pixDeskew(pix, 0);
        benchmark::DoNotOptimize(made);
        pixDestroy(&made);
    }
    pixDestroy(&pix);
}

// glibc's settings cannot be undone in a process, so each allocator set-up
// runs in a process of its own: the program runs every benchmark with the
// allocator as a program gets it, then starts itself again with this
// argument for the filter with freed memory kept (its options passed on, an
// output file of its own: "<file>.freed-memory-kept").
constexpr const char* kFreedMemoryKept = "--allocator=freed-memory-kept";

// Runs this program again with `arguments` and kFreedMemoryKept; its exit status.
int runFreedMemoryKept(const std::vector<std::string>& arguments)
{
    std::vector<std::string> child = {"/proc/self/exe"};
    for (std::size_t i = 1; i < arguments.size(); ++i)
        child.push_back(arguments[i].rfind("--benchmark_out=", 0) == 0 ? arguments[i] + ".freed-memory-kept"
                                                                       : arguments[i]);
    child.push_back(kFreedMemoryKept);
    std::fflush(stdout);
    return bench::runProgram(child, bench::Output::Shown);
}

// True when the run's filter (--benchmark_filter=...) takes `name`.
bool filterTakes(const std::vector<std::string>& arguments, const std::string& name)
{
    for (const std::string& argument : arguments)
        if (argument.rfind("--benchmark_filter=", 0) == 0)
        {
            const std::string filter = argument.substr(std::strlen("--benchmark_filter="));
            return filter.empty() || filter == "all" || std::regex_search(name, std::regex(filter));
        }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    const auto add = [](const char* name, void (*function)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    if (std::any_of(argv, argv + argc, [](const char* argument) { return !std::strcmp(argument, kFreedMemoryKept); }))
    {
        // Before the benchmarks allocate anything.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        add("BM_DeskewFilterFreedMemoryKept", BM_DeskewFilter);
        char** end = std::remove_if(argv, argv + argc,
                                    [](const char* argument) { return !std::strcmp(argument, kFreedMemoryKept); });
        int count = static_cast<int>(end - argv);
        return bitonalbench::runBenchmarks(count, argv);
    }
    const std::vector<std::string> arguments(argv, argv + argc);
    add("BM_EngineSkewMeasure", BM_EngineSkewMeasure);
    add("BM_LeptonicaFindSkew", BM_LeptonicaFindSkew);
    add("BM_EngineDeskew", BM_EngineDeskew);
    add("BM_DeskewFilter", BM_DeskewFilter);
    add("BM_LeptonicaDeskew", BM_LeptonicaDeskew);
    const int status = bitonalbench::runBenchmarks(argc, argv);
    if (status != 0 || !filterTakes(arguments, "BM_DeskewFilterFreedMemoryKept"))
        return status;
    return runFreedMemoryKept(arguments);
}
