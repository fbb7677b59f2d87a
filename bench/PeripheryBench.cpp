// The raster cleanup engine's scaling and 3 x 3 morphology on an A4 bitonal
// page at 300 dpi beside Leptonica in the same run: the 50 % reduction
// where any black cell pixel makes black (pixReduceRankBinary2 level 1),
// the 50 % reduction by black share (more than 2 of 4 black:
// pixReduceRankBinary2 level 3, the same pixels), the 200 % enlargement (pixExpandBinaryReplicate), and the 3 x 3
// dilation, erosion and opening (pixDilateBrick, pixErodeBrick,
// pixOpenBrick). The page is drawn in code: lines of text-like strokes, a
// black border strip and specks (fixed seed). Each engine benchmark checks
// its result against Leptonica's once.
#include "bench/EngineBenchPage.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
using namespace enginebench;

void require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(what);
}

/* ---- Scaling ---- */

void scaleBenchmark(benchmark::State& state, int percent, tag_SCALE settings,
                    const std::function<PIX*(PIX*)>& reference)
{
    const int handle = newEnginePage();
    PIX* pix = newLeptonicaPage();
    PIX* expected = reference(pix);
    const int once = KVR_ScaleImageToImage(handle, percent, percent, &settings);
    require(once > 0, "the engine's scaling failed");
    require(differences(once, expected, pixGetHeight(expected)) == 0, "the engine's scaling differs from Leptonica's");
    KVR_DestroyImage(once);
    for (auto _ : state)
    {
        const int scaled = KVR_ScaleImageToImage(handle, percent, percent, &settings);
        benchmark::DoNotOptimize(scaled);
        KVR_DestroyImage(scaled);
    }
    pixDestroy(&expected);
    pixDestroy(&pix);
    KVR_DestroyImage(handle);
}

void BM_EngineScaleHalfAnyBlack(benchmark::State& state)
{
    scaleBenchmark(state, 50, {2, 0, 0, 0}, [](PIX* p) { return pixReduceRankBinary2(p, 1, nullptr); });
}

void BM_LeptonicaReduceRankBinary2(benchmark::State& state)
{
    PIX* pix = newLeptonicaPage();
    for (auto _ : state)
    {
        PIX* reduced = pixReduceRankBinary2(pix, 1, nullptr);
        benchmark::DoNotOptimize(reduced);
        pixDestroy(&reduced);
    }
    pixDestroy(&pix);
}

// 50 per cent with the share rule at 50 per cent: black when more than 2 of
// the 4 pixels of a cell are, which is pixReduceRankBinary2's level 3.
void BM_EngineScaleHalfShare(benchmark::State& state)
{
    scaleBenchmark(state, 50, {101, 0, 0, 50}, [](PIX* p) { return pixReduceRankBinary2(p, 3, nullptr); });
}

void BM_LeptonicaReduceRankBinary2Level3(benchmark::State& state)
{
    PIX* pix = newLeptonicaPage();
    for (auto _ : state)
    {
        PIX* reduced = pixReduceRankBinary2(pix, 3, nullptr);
        benchmark::DoNotOptimize(reduced);
        pixDestroy(&reduced);
    }
    pixDestroy(&pix);
}

void BM_EngineScaleDouble(benchmark::State& state)
{
    scaleBenchmark(state, 200, {1, 0, 0, 0}, [](PIX* p) { return pixExpandBinaryReplicate(p, 2, 2); });
}

void BM_LeptonicaExpandReplicate2(benchmark::State& state)
{
    PIX* pix = newLeptonicaPage();
    for (auto _ : state)
    {
        PIX* doubled = pixExpandBinaryReplicate(pix, 2, 2);
        benchmark::DoNotOptimize(doubled);
        pixDestroy(&doubled);
    }
    pixDestroy(&pix);
}

/* ---- 3 x 3 morphology ---- */

/// Runs the engine operation on a fresh copy of the page each round (the
/// copy is not timed); the result is checked once against Leptonica's on
/// all rows but the last `keptRows` (a pass never changes the last row).
void morphologyBenchmark(benchmark::State& state, const std::function<void(int)>& operation,
                         const std::function<PIX*(PIX*)>& reference, int keptRows)
{
    const int original = newEnginePage();
    const int work = KVR_DuplicateImage(original);
    PIX* pix = newLeptonicaPage();
    PIX* expected = reference(pix);
    operation(work);
    require(differences(work, expected, kHeight - keptRows) == 0, "the engine's morphology differs from Leptonica's");
    for (auto _ : state)
    {
        state.PauseTiming();
        KVR_CopyImage(work, original);
        state.ResumeTiming();
        operation(work);
    }
    pixDestroy(&expected);
    pixDestroy(&pix);
    KVR_DestroyImage(work);
    KVR_DestroyImage(original);
}

void leptonicaLoop(benchmark::State& state, const std::function<PIX*(PIX*)>& reference)
{
    PIX* pix = newLeptonicaPage();
    for (auto _ : state)
    {
        PIX* result = reference(pix);
        benchmark::DoNotOptimize(result);
        pixDestroy(&result);
    }
    pixDestroy(&pix);
}

PIX* dilate(PIX* p)
{
    return pixDilateBrick(nullptr, p, 3, 3);
}
PIX* erode(PIX* p)
{
    return pixErodeBrick(nullptr, p, 3, 3);
}
PIX* open(PIX* p)
{
    return pixOpenBrick(nullptr, p, 3, 3);
}

void BM_EngineFatten3x3(benchmark::State& state)
{
    morphologyBenchmark(
        state, [](int h) { KVR_ImageMorphology(h, 1, 1, 4); }, dilate, 1);
}
void BM_LeptonicaDilateBrick3(benchmark::State& state)
{
    leptonicaLoop(state, dilate);
}

void BM_EngineTrim3x3(benchmark::State& state)
{
    morphologyBenchmark(
        state, [](int h) { KVR_ImageMorphology(h, 2, 1, 4); }, erode, 1);
}
void BM_LeptonicaErodeBrick3(benchmark::State& state)
{
    leptonicaLoop(state, erode);
}

void BM_EngineOpen3x3(benchmark::State& state)
{
    morphologyBenchmark(
        state,
        [](int h) {
            KVR_ImageMorphology(h, 2, 1, 4);
            KVR_ImageMorphology(h, 1, 1, 4);
        },
        open, 2);
}
void BM_LeptonicaOpenBrick3(benchmark::State& state)
{
    leptonicaLoop(state, open);
}
} // namespace

BENCHMARK(BM_EngineScaleHalfAnyBlack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptonicaReduceRankBinary2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineScaleHalfShare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptonicaReduceRankBinary2Level3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineScaleDouble)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptonicaExpandReplicate2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineFatten3x3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptonicaDilateBrick3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineTrim3x3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptonicaErodeBrick3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineOpen3x3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptonicaOpenBrick3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
