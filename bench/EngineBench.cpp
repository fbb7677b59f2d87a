// The raster cleanup engine on an A4 bitonal page at 300 dpi beside
// Leptonica in the same run: the clockwise quarter turn (pixRotate90), the
// 8-connected objects (pixConnComp) and the black runs of every row
// (pixFindHorizontalRuns), and the inversion (pixInvert, and a plain copy
// of the same bytes for scale). Each pair works on the same page, drawn in code:
// lines of text-like strokes, a black border strip and specks (fixed seed).
// Each benchmark checks its result once against Leptonica's.
//
// The object walk and the speck removal (the despeckle filter's limits) on
// a comb page, whose every band merges some 1,240 objects in one row, and
// on a random page of as many runs: the same work, so their times should
// stay within a small factor of each other.
#include "bench/EngineBenchPage.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{
using namespace enginebench;

void requireSame(int handle, PIX* pix)
{
    if (differences(handle, pix, static_cast<int>(pixGetHeight(pix))) != 0)
        throw std::runtime_error("the engine's quarter turn differs from Leptonica's");
}

long leptonicaRunCount(PIX* pix)
{
    std::vector<l_int32> starts(kWidth / 2 + 2), ends(kWidth / 2 + 2);
    long total = 0;
    for (int y = 0; y < kHeight; ++y)
    {
        l_int32 n = 0;
        pixFindHorizontalRuns(pix, y, starts.data(), ends.data(), &n);
        total += n;
    }
    return total;
}

long engineRunCount(const tag__IMAGE* image, tagScanline& list)
{
    long total = 0;
    for (int y = 0; y < kHeight; ++y)
        total += _ExtractIntervals(image, 0, kWidth, y, &list);
    return total;
}

int leptonicaObjectCount(PIX* pix)
{
    BOXA* boxes = pixConnComp(pix, nullptr, 8);
    const int count = boxaGetCount(boxes);
    boxaDestroy(&boxes);
    return count;
}

int engineObjectCount(int handle)
{
    const int iterator = KVR_CreateObjectIterator(handle);
    tag_OBJECT object{};
    int count = 0;
    while (KVR_GetNextObject(iterator, &object) == 1)
        ++count;
    return count;
}

void BM_EngineQuarterTurn(benchmark::State& state)
{
    static EngineUse use;
    const int handle = newEnginePage();
    PIX* pix = newLeptonicaPage();
    PIX* turned = pixRotate90(pix, 1);
    KVR_ImageFlipRot(handle, 1);
    requireSame(handle, turned);
    KVR_ImageFlipRot(handle, 3);
    for (auto _ : state)
    {
        KVR_ImageFlipRot(handle, 1);
        state.PauseTiming();
        KVR_ImageFlipRot(handle, 3);
        state.ResumeTiming();
    }
    pixDestroy(&turned);
    pixDestroy(&pix);
    KVR_DestroyImage(handle);
}

void BM_LeptonicaRotate90(benchmark::State& state)
{
    PIX* pix = newLeptonicaPage();
    for (auto _ : state)
    {
        PIX* turned = pixRotate90(pix, 1);
        benchmark::DoNotOptimize(turned);
        pixDestroy(&turned);
    }
    pixDestroy(&pix);
}

void BM_EngineObjectsOn(benchmark::State& state, const Page& (*black)())
{
    static EngineUse use;
    const int handle = newEnginePage(black());
    PIX* pix = newLeptonicaPage(black());
    const int expected = leptonicaObjectCount(pix);
    if (engineObjectCount(handle) != expected)
        throw std::runtime_error("the engine's object count differs from Leptonica's");
    for (auto _ : state)
        benchmark::DoNotOptimize(engineObjectCount(handle));
    state.counters["objects"] = expected;
    pixDestroy(&pix);
    KVR_DestroyImage(handle);
}

void BM_EngineObjects(benchmark::State& state)
{
    BM_EngineObjectsOn(state, &page);
}

void BM_LeptonicaConnComp(benchmark::State& state)
{
    PIX* pix = newLeptonicaPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(leptonicaObjectCount(pix));
    pixDestroy(&pix);
}

void BM_EngineRuns(benchmark::State& state)
{
    static EngineUse use;
    const int handle = newEnginePage();
    PIX* pix = newLeptonicaPage();
    tagScanline list;
    const long expected = leptonicaRunCount(pix);
    if (engineRunCount(IMGPTR(handle), list) != expected)
        throw std::runtime_error("the engine's run count differs from Leptonica's");
    for (auto _ : state)
        benchmark::DoNotOptimize(engineRunCount(IMGPTR(handle), list));
    state.counters["runs"] = static_cast<double>(expected);
    pixDestroy(&pix);
    KVR_DestroyImage(handle);
}

void BM_LeptonicaHorizontalRuns(benchmark::State& state)
{
    PIX* pix = newLeptonicaPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(leptonicaRunCount(pix));
    pixDestroy(&pix);
}

long engineBlack(const tag__IMAGE* image)
{
    long black = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            black += !(image->bits[static_cast<std::size_t>(y) * image->rowBytes + x / 8] & (0x80 >> (x % 8)));
    return black;
}

// The inversion of the whole page in place (it turns back every second
// round); checked once: every pixel changes colour.
void BM_EngineInvert(benchmark::State& state)
{
    const int handle = newEnginePage();
    const tag__IMAGE* image = IMGPTR(handle);
    const long before = engineBlack(image);
    KVR_ImageInvert(handle);
    if (engineBlack(image) != long(kWidth) * kHeight - before)
        throw std::runtime_error("the engine's inversion did not invert the page");
    for (auto _ : state)
        benchmark::DoNotOptimize(KVR_ImageInvert(handle));
    KVR_DestroyImage(handle);
}

void BM_LeptonicaInvert(benchmark::State& state)
{
    PIX* pix = newLeptonicaPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(pixInvert(pix, pix));
    pixDestroy(&pix);
}

// A copy of the engine page's bytes into a buffer of the same size: the
// least any pass over them costs.
void BM_CopyPageBytes(benchmark::State& state)
{
    const int handle = newEnginePage();
    const tag__IMAGE* image = IMGPTR(handle);
    const std::size_t bytes = static_cast<std::size_t>(image->height) * image->rowBytes;
    std::vector<std::uint8_t> copy(bytes);
    for (auto _ : state)
    {
        std::memcpy(copy.data(), image->bits, bytes);
        benchmark::ClobberMemory();
    }
    KVR_DestroyImage(handle);
}

/// Leptonica's 8-connected components of a pix: all of them, and those
/// whose box is at most 3 x 3 (the specks the despeckle limits remove).
std::pair<int, int> leptonicaComponents(PIX* pix)
{
    BOXA* boxes = pixConnComp(pix, nullptr, 8);
    const int count = boxaGetCount(boxes);
    int specks = 0;
    for (int i = 0; i < count; ++i)
    {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h);
        specks += w <= 3 && h <= 3;
    }
    boxaDestroy(&boxes);
    return {count, specks};
}

const tag_NOISE kFilterSpecks{3, 3, 9, 1};

void BM_EngineDespeckleOn(benchmark::State& state, const Page& (*black)())
{
    static EngineUse use;
    const int handle = newEnginePage(black());
    {
        // Once: the specks go, every other object stays (grown back by at
        // most the repair).
        PIX* pix = newLeptonicaPage(black());
        const auto [before, specks] = leptonicaComponents(pix);
        pixDestroy(&pix);
        const int cleaned = KVR_DuplicateImage(handle);
        KVR_CleanNoise(cleaned, &kFilterSpecks);
        PIX* result = leptonicaPageOf(cleaned);
        const auto [after, left] = leptonicaComponents(result);
        pixDestroy(&result);
        KVR_DestroyImage(cleaned);
        if (left != 0 || after != before - specks)
            throw std::runtime_error("the engine's speck removal left specks or took other objects");
        state.counters["specks"] = specks;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        const int copy = KVR_DuplicateImage(handle);
        state.ResumeTiming();
        KVR_CleanNoise(copy, &kFilterSpecks);
        state.PauseTiming();
        KVR_DestroyImage(copy);
        state.ResumeTiming();
    }
    KVR_DestroyImage(handle);
}
} // namespace

BENCHMARK_CAPTURE(BM_EngineObjectsOn, comb, &combPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineObjectsOn, random, &randomPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineDespeckleOn, comb, &combPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineDespeckleOn, random, &randomPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineQuarterTurn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptonicaRotate90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineObjects)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptonicaConnComp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineRuns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptonicaHorizontalRuns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineInvert)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LeptonicaInvert)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CopyPageBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
