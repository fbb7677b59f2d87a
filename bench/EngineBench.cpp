// The raster cleanup engine on an A4 bitonal page at 300 dpi beside
// Leptonica in the same run: the clockwise quarter turn (pixRotate90), the
// 8-connected objects (pixConnComp) and the black runs of every row
// (pixFindHorizontalRuns). Each pair works on the same page, drawn in code:
// lines of text-like strokes, a black border strip and specks (fixed seed).
// Each benchmark checks its result once against Leptonica's.
#include "WsxImaging/VexKelvara/KelvaraLib.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
constexpr int kWidth = 2480, kHeight = 3508;

/// The page as black (true) pixels.
const std::vector<std::vector<bool>>& page()
{
    static const std::vector<std::vector<bool>> black = [] {
        std::vector<std::vector<bool>> p(kHeight, std::vector<bool>(kWidth, false));
        std::mt19937 random(42);
        auto fill = [&](int x0, int y0, int x1, int y1) {
            for (int y = std::max(y0, 0); y < std::min(y1, kHeight); ++y)
                for (int x = std::max(x0, 0); x < std::min(x1, kWidth); ++x)
                    p[y][x] = true;
        };
        fill(0, 0, 40, kHeight); // scanner border
        for (int line = 0; line < 70; ++line)
        {
            const int top = 150 + line * 47;
            for (int x = 200; x < 2300;)
            {
                const int glyph = 10 + static_cast<int>(random() % 18);
                // A glyph of two or three strokes.
                fill(x, top, x + 3, top + 30);
                fill(x, top + 14, x + glyph, top + 17);
                if (random() % 2)
                    fill(x + glyph - 3, top + (random() % 2) * 10, x + glyph, top + 30);
                x += glyph + 4 + ((random() % 7 == 0) ? 18 : 0);
            }
        }
        for (int speck = 0; speck < 3000; ++speck)
        {
            const int x = static_cast<int>(random() % kWidth), y = static_cast<int>(random() % kHeight);
            fill(x, y, x + 1 + static_cast<int>(random() % 3), y + 1 + static_cast<int>(random() % 3));
        }
        return p;
    }();
    return black;
}

int newEnginePage()
{
    const int handle = KVR_NewImageWH(kWidth, kHeight);
    tag__IMAGE* image = IMGPTR(handle);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (page()[y][x])
                image->bits[static_cast<std::size_t>(y) * image->rowBytes + x / 8] &=
                    static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    return handle;
}

PIX* newLeptonicaPage()
{
    PIX* pix = pixCreate(kWidth, kHeight, 1);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (page()[y][x])
                pixSetPixel(pix, x, y, 1);
    return pix;
}

/// Keeps the engine started for the whole run.
struct EngineUse
{
    EngineUse() { KelvaraLib::Instance().Initialize(); }
};

void requireSame(int handle, PIX* pix)
{
    tag__IMAGE* image = IMGPTR(handle);
    if (image->width != static_cast<int>(pixGetWidth(pix)) || image->height != static_cast<int>(pixGetHeight(pix)))
        throw std::runtime_error("the engine's quarter turn differs from Leptonica's");
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
        {
            l_uint32 value = 0;
            pixGetPixel(pix, x, y, &value);
            const bool black = !(image->bits[static_cast<std::size_t>(y) * image->rowBytes + x / 8] & (0x80 >> (x % 8)));
            if (black != (value != 0))
                throw std::runtime_error("the engine's quarter turn differs from Leptonica's");
        }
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

void BM_EngineObjects(benchmark::State& state)
{
    static EngineUse use;
    const int handle = newEnginePage();
    PIX* pix = newLeptonicaPage();
    const int expected = leptonicaObjectCount(pix);
    if (engineObjectCount(handle) != expected)
        throw std::runtime_error("the engine's object count differs from Leptonica's");
    for (auto _ : state)
        benchmark::DoNotOptimize(engineObjectCount(handle));
    state.counters["objects"] = expected;
    pixDestroy(&pix);
    KVR_DestroyImage(handle);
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
} // namespace

BENCHMARK(BM_EngineQuarterTurn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptonicaRotate90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineObjects)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptonicaConnComp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineRuns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeptonicaHorizontalRuns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
