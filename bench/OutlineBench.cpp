// Page outline detection and perspective correction of the raw-image
// routines on a 12-megapixel photograph of a page (3097 x 3872), drawn in
// code: a light page with text rows, turned and in perspective on a darker
// table. The result is checked once before timing: the four corners within
// 2 per cent of the page size, and an output of the page's proportions.
#include "tests/Imvora/PhotoFixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr double kScale = 4.84; // 640 x 800 times this: 12.0 megapixels

const imvoratest::PhotoFixture& fixture()
{
    static const imvoratest::PhotoFixture f = imvoratest::a4Photo(kScale);
    return f;
}

const imvora::RawImage& photo()
{
    static const imvora::RawImage picture = fixture().draw(1);
    return picture;
}

// Outline and correction of a copy; false when the result is off.
bool outlineAndCorrect(imvora::RawImage& page, bool check)
{
    const imvora::array<imvora::EPointBase<int>> corners = page.findQuadrilateral();
    if (corners.count() != 4)
        return false;
    if (check)
    {
        const double tolerance = 0.02 * fixture().pageHeight * kScale;
        for (int k = 0; k < 4; ++k)
            if (std::fabs(corners[k].x - fixture().corners[k].x) > tolerance ||
                std::fabs(corners[k].y - fixture().corners[k].y) > tolerance)
                return false;
    }
    if (!page.perspectiveToQuadrilateral(corners))
        return false;
    const double proportion = double(page.width()) / page.height();
    return !check || std::fabs(proportion - fixture().pageWidth / fixture().pageHeight) < 0.03 * 0.7;
}

void BM_OutlineAndCorrection(benchmark::State& state)
{
    {
        imvora::RawImage page(photo());
        if (!outlineAndCorrect(page, true))
        {
            state.SkipWithError("outline or correction missed the page");
            return;
        }
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        imvora::RawImage page(photo());
        state.ResumeTiming();
        benchmark::DoNotOptimize(outlineAndCorrect(page, false));
    }
    state.counters["megapixels"] = photo().width() * double(photo().height()) / 1e6;
}
BENCHMARK(BM_OutlineAndCorrection)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two stages apart: where the time goes.
void BM_FindQuadrilateral(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(photo().findQuadrilateral().count());
}
BENCHMARK(BM_FindQuadrilateral)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PerspectiveToQuadrilateral(benchmark::State& state)
{
    const imvora::array<imvora::EPointBase<int>> corners = photo().findQuadrilateral();
    for (auto _ : state)
    {
        state.PauseTiming();
        imvora::RawImage page(photo());
        state.ResumeTiming();
        benchmark::DoNotOptimize(page.perspectiveToQuadrilateral(corners));
    }
}
BENCHMARK(BM_PerspectiveToQuadrilateral)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
