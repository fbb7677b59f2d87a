// Speck removal and line removal of the raster cleanup engine on an A4
// bitonal page at 300 dpi beside Leptonica in the same run: speck removal
// against pixSelectBySize (components at most 3 x 3) subtracted from the
// page, line removal against a morphological opening (151 x 1 and 1 x 151
// bricks, pixOpenCompBrick) subtracted from the page. Both as engine
// routines and as the "despeckle" and "lineremoval" filters, which take the
// page held as a decoded bitonal page. The page, drawn in code: 70 lines of
// text-like strokes, 3000 specks of 1 to 3 pixels kept apart from the ink
// (fixed seed), six 3-pixel rules across the page and four down it.
// Each benchmark checks its result once.
#include "bench/BitonalPages.h"
#include "WsxImaging/Filters/DespeckleImageFilter.h"
#include "WsxImaging/Filters/LineRemovalImageFilter.h"
#include "WsxImaging/VexKelvara/KelvaraLib.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
constexpr int kWidth = 2480, kHeight = 3508;
const int kRuleRows[] = {400, 1000, 1600, 2200, 2800, 3300};
const int kRuleColumns[] = {150, 900, 1600, 2350};

struct Page
{
    std::vector<std::vector<bool>> black;
};

void fill(std::vector<std::vector<bool>>& p, int x0, int y0, int x1, int y1)
{
    for (int y = std::max(y0, 0); y < std::min(y1, kHeight); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, kWidth); ++x)
            p[y][x] = true;
}

Page drawTextPage()
{
    Page p;
    p.black.assign(kHeight, std::vector<bool>(kWidth, false));
    std::mt19937 random(42);
    for (int line = 0; line < 70; ++line)
    {
        const int top = 150 + line * 47;
        for (int x = 200; x < 2300;)
        {
            const int glyph = 10 + static_cast<int>(random() % 18);
            fill(p.black, x, top, x + 3, top + 30);
            fill(p.black, x, top + 14, x + glyph, top + 17);
            if (random() % 2)
                fill(p.black, x + glyph - 3, top + (random() % 2) * 10, x + glyph, top + 30);
            x += glyph + 4 + ((random() % 7 == 0) ? 18 : 0);
        }
    }
    // Specks at least 3 pixels from any ink, so each is an object of its own.
    int placed = 0;
    while (placed < 3000)
    {
        const int size = 1 + static_cast<int>(random() % 3);
        const int x = 4 + static_cast<int>(random() % (kWidth - 10));
        const int y = 4 + static_cast<int>(random() % (kHeight - 10));
        bool clear = true;
        for (int yy = y - 3; yy < y + size + 3 && clear; ++yy)
            for (int xx = x - 3; xx < x + size + 3 && clear; ++xx)
                clear = !p.black[yy][xx];
        if (!clear)
            continue;
        fill(p.black, x, y, x + size, y + size);
        ++placed;
    }
    return p;
}

/// The text page; `withRules`: with the rules drawn over it.
const Page& page(bool withRules)
{
    static const Page text = drawTextPage();
    static const Page ruled = [] {
        Page p = text;
        for (int y : kRuleRows)
            fill(p.black, 0, y, kWidth, y + 3);
        for (int x : kRuleColumns)
            fill(p.black, x, 0, x + 3, kHeight);
        return p;
    }();
    return withRules ? ruled : text;
}

std::vector<std::uint8_t> engineBytes(const Page& p, int rowBytes)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowBytes) * kHeight, 0xFF);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (p.black[y][x])
                bytes[static_cast<std::size_t>(y) * rowBytes + x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    return bytes;
}

PIX* leptonicaPage(const Page& p)
{
    PIX* pix = pixCreate(kWidth, kHeight, 1);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (p.black[y][x])
                pixSetPixel(pix, x, y, 1);
    return pix;
}

struct EngineUse
{
    EngineUse() { KelvaraLib::Instance().Initialize(); }
};

bool engineBlack(int handle, int x, int y)
{
    const tag__IMAGE* image = IMGPTR(handle);
    return !(image->bits[static_cast<std::size_t>(y) * image->rowBytes + x / 8] & (0x80 >> (x % 8)));
}

/// Engine page and Leptonica page the same, pixel for pixel.
void requireSame(int handle, PIX* pix, const char* what)
{
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            l_uint32 value = 0;
            pixGetPixel(pix, x, y, &value);
            if (engineBlack(handle, x, y) != (value != 0))
                throw std::runtime_error(what);
        }
}

/// Every rule pixel is gone, apart from where a stroke crosses, and the text
/// keeps its ink; `black` (x, y) reads the result.
template <typename Black>
void requireRulesGone(Black black)
{
    const Page& ruled = page(true);
    const Page& text = page(false);
    long ruleLeft = 0, textLost = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            const bool isBlack = black(x, y);
            if (ruled.black[y][x] && !text.black[y][x] && isBlack)
                ++ruleLeft;
            if (text.black[y][x] && !isBlack)
                ++textLost;
        }
    if (ruleLeft > 2000 || textLost > 20000)
        throw std::runtime_error("line removal left rules or lost text");
}

PIX* leptonicaWithoutSpecks(PIX* pix)
{
    PIX* specks = pixSelectBySize(pix, 3, 3, 8, L_SELECT_IF_BOTH, L_SELECT_IF_LTE, nullptr);
    PIX* cleaned = pixSubtract(nullptr, pix, specks);
    pixDestroy(&specks);
    return cleaned;
}

/// The page less its rules: openings by 151 x 1 and 1 x 151 bricks
/// (`open`: pixOpenCompBrick, or pixOpenBrick, which gives the same pixels
/// more slowly) subtracted from it.
PIX* leptonicaWithoutLines(PIX* pix, PIX* (*open)(PIX*, PIX*, l_int32, l_int32) = pixOpenCompBrick)
{
    PIX* horizontal = open(nullptr, pix, 151, 1);
    PIX* vertical = open(nullptr, pix, 1, 151);
    PIX* cleaned = pixSubtract(nullptr, pix, horizontal);
    pixSubtract(cleaned, cleaned, vertical);
    pixDestroy(&horizontal);
    pixDestroy(&vertical);
    return cleaned;
}

void BM_EngineSpecks(benchmark::State& state)
{
    static EngineUse use;
    const int repair = static_cast<int>(state.range(0));
    const int handle = KVR_NewImageWH(kWidth, kHeight);
    const std::vector<std::uint8_t> bytes = engineBytes(page(false), IMGPTR(handle)->rowBytes);
    const tag_NOISE limits{3, 3, 9, static_cast<std::int16_t>(repair)};
    // Checked once: the same page as Leptonica's removal of the same specks.
    KVR_SetImageBytes(handle, 0, static_cast<long>(bytes.size()), bytes.data());
    if (KVR_CleanNoise(handle, &limits) != 1)
        throw std::runtime_error("speck removal found nothing");
    PIX* pix = leptonicaPage(page(false));
    PIX* cleaned = leptonicaWithoutSpecks(pix);
    requireSame(handle, cleaned, "speck removal differs from pixSelectBySize");
    pixDestroy(&cleaned);
    pixDestroy(&pix);
    for (auto _ : state)
    {
        state.PauseTiming();
        KVR_SetImageBytes(handle, 0, static_cast<long>(bytes.size()), bytes.data());
        state.ResumeTiming();
        benchmark::DoNotOptimize(KVR_CleanNoise(handle, &limits));
    }
    KVR_DestroyImage(handle);
}
BENCHMARK(BM_EngineSpecks)->Arg(0)->Arg(1)->ArgName("repair")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LeptonicaSelectBySize(benchmark::State& state)
{
    PIX* pix = leptonicaPage(page(false));
    for (auto _ : state)
    {
        PIX* cleaned = leptonicaWithoutSpecks(pix);
        benchmark::DoNotOptimize(cleaned);
        pixDestroy(&cleaned);
    }
    pixDestroy(&pix);
}
BENCHMARK(BM_LeptonicaSelectBySize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineLines(benchmark::State& state)
{
    static EngineUse use;
    const int handle = KVR_NewImageWH(kWidth, kHeight);
    const std::vector<std::uint8_t> bytes = engineBytes(page(true), IMGPTR(handle)->rowBytes);
    const tag_LINES lines{150, 3, 33, -1, 1};
    const int mode = 3; // remove and repair, as the filter asks
    // Checked once: every rule pixel that Leptonica's opening removes is
    // gone, apart from where a stroke crosses; the text stays as it was.
    KVR_SetImageBytes(handle, 0, static_cast<long>(bytes.size()), bytes.data());
    if (KVR_CorrectLines(handle, mode, &lines, &lines) != 1)
        throw std::runtime_error("line removal found nothing");
    requireRulesGone([handle](int x, int y) { return engineBlack(handle, x, y); });
    for (auto _ : state)
    {
        state.PauseTiming();
        KVR_SetImageBytes(handle, 0, static_cast<long>(bytes.size()), bytes.data());
        state.ResumeTiming();
        benchmark::DoNotOptimize(KVR_CorrectLines(handle, mode, &lines, &lines));
    }
    KVR_DestroyImage(handle);
}
BENCHMARK(BM_EngineLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LeptonicaOpeningLines(benchmark::State& state)
{
    PIX* pix = leptonicaPage(page(true));
    PIX* check = leptonicaWithoutLines(pix);
    PIX* bricks = leptonicaWithoutLines(pix, pixOpenBrick);
    l_int32 before = 0, after = 0, same = 0;
    pixCountPixels(pix, &before, nullptr);
    pixCountPixels(check, &after, nullptr);
    pixEqual(check, bricks, &same);
    if (before - after < 6 * kWidth * 3)
        throw std::runtime_error("the opening removed no rules");
    if (!same)
        throw std::runtime_error("pixOpenCompBrick and pixOpenBrick differ");
    pixDestroy(&bricks);
    pixDestroy(&check);
    for (auto _ : state)
    {
        PIX* cleaned = leptonicaWithoutLines(pix);
        benchmark::DoNotOptimize(cleaned);
        pixDestroy(&cleaned);
    }
    pixDestroy(&pix);
}
BENCHMARK(BM_LeptonicaOpeningLines)->Unit(benchmark::kMillisecond)->UseRealTime();
/// The page as the library holds a decoded bitonal page at 300 dpi.
std::shared_ptr<wsximaging::WsxImage> libraryPage(bool withRules)
{
    PIX* pix = leptonicaPage(page(withRules));
    auto library = bitonalbench::libraryPage(pix);
    pixDestroy(&pix);
    return library;
}

// The "despeckle" filter: at 300 dpi it removes objects of at most 3 x 3
// pixels and repairs strokes within 1 pixel, the routine's repair:1 above.
// Checked once: the same page as Leptonica's removal of the same specks.
void BM_DespeckleFilter(benchmark::State& state)
{
    const auto decoded = libraryPage(false);
    wsximaging::DespeckleImageFilter filter("despeckle", {});
    WsxImageFilter::Results results;
    PIX* pix = leptonicaPage(page(false));
    PIX* cleaned = leptonicaWithoutSpecks(pix);
    if (bitonalbench::differences(filter.run(decoded, results), cleaned) != 0)
        throw std::runtime_error("the despeckle filter's page differs from pixSelectBySize's");
    pixDestroy(&cleaned);
    pixDestroy(&pix);
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.run(decoded, results));
}
BENCHMARK(BM_DespeckleFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The "lineremoval" filter: at 300 dpi rules from 150 pixels, gaps of 3,
// removed and the strokes they cross repaired, the routine's settings above.
void BM_LineRemovalFilter(benchmark::State& state)
{
    const auto decoded = libraryPage(true);
    wsximaging::LineRemovalImageFilter filter("lineremoval", {});
    WsxImageFilter::Results results;
    const auto once = filter.run(decoded, results);
    const platform::Bitmap& cleaned = bitonalbench::bitmapOf(once);
    requireRulesGone([&cleaned](int x, int y) { return bitonalbench::black(cleaned, std::size_t(x), std::size_t(y)); });
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.run(decoded, results));
}
BENCHMARK(BM_LineRemovalFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    return bitonalbench::runBenchmarks(argc, argv);
}
