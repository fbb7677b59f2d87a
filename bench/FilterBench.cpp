// The barcode filter on an A4 page beside one plain ZXing read of the same
// page, and the quarter turn, rotation and resize of an RGB A4 page beside
// Leptonica's pixRotate90, pixRotate and pixScale, all in one run. Both
// sides allocate their results in the timed loops and keep freed memory for
// reuse (see main).
#include "tests/WsxImaging/Filters/BarcodePage.h"
#include "WsxImaging/Filters/BarcodeDetectionImageFilter.h"
#include "WsxImaging/Filters/CGImageEx.h"
#include "WsxImaging/WsxImageImpl.h"

#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <malloc.h>

#include <cmath>
#include <cstring>

namespace
{
constexpr int kWidth = 2480, kHeight = 3508; // A4 at 300 dpi
constexpr double kAngle = 7.0;               // degrees, counter-clockwise
constexpr int kScaledWidth = 1000;

const testimages::BarcodePage& barcodePage()
{
    static const testimages::BarcodePage page = testimages::BarcodePage::a4();
    return page;
}

std::uint8_t red(int x, int y) { return std::uint8_t((x * 255) / kWidth ^ (y & 31)); }
std::uint8_t green(int x, int y) { return std::uint8_t((y * 255) / kHeight + ((x * 7) & 15)); }
std::uint8_t blue(int x, int y) { return std::uint8_t((x + y) & 0xFF); }

// The same colour page as our bitmap (R, G, B, unused) and as a Leptonica pix.
const platform::BitmapRef& rgbPage()
{
    static const platform::BitmapRef bitmap = [] {
        auto pixels = std::make_shared<platform::PixelBuffer>(std::size_t(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
            {
                std::uint8_t* p = pixels->data() + (std::size_t(y) * kWidth + std::size_t(x)) * 4;
                p[0] = red(x, y), p[1] = green(x, y), p[2] = blue(x, y), p[3] = 255;
            }
        return platform::Bitmap::create(kWidth, kHeight, platform::PixelFormat::RGBX32, kWidth * 4, pixels);
    }();
    return bitmap;
}

PIX* leptonicaPage()
{
    static PIX* pix = [] {
        PIX* p = pixCreate(kWidth, kHeight, 32);
        for (int y = 0; y < kHeight; ++y)
        {
            l_uint32* line = pixGetData(p) + std::size_t(y) * std::size_t(pixGetWpl(p));
            for (int x = 0; x < kWidth; ++x)
                composeRGBPixel(red(x, y), green(x, y), blue(x, y), line + x);
        }
        return p;
    }();
    return pix;
}

void BM_BarcodeFilter(benchmark::State& state)
{
    const auto page = std::make_shared<wsximaging::WsxImageImpl>(barcodePage().bitmap(), 0, 0, false, 300, 300);
    wsximaging::BarcodeDetectionImageFilter filter("barcodes");
    std::size_t found = 0;
    for (auto _ : state)
    {
        std::map<std::string, std::string> results;
        filter.run(page, results);
        const std::string& json = results["barcodes"];
        found = 0;
        for (std::size_t at = json.find("\"Type\""); at != std::string::npos; at = json.find("\"Type\"", at + 1))
            ++found;
    }
    state.counters["symbols"] = double(found);
    state.counters["placed"] = double(barcodePage().symbols().size());
}
BENCHMARK(BM_BarcodeFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZxingPlainRead(benchmark::State& state)
{
    const platform::BitmapRef bitmap = barcodePage().bitmap();
    const ZXing::ImageView view(bitmap->getData(), kWidth, kHeight, ZXing::ImageFormat::Lum);
    std::size_t found = 0;
    for (auto _ : state)
        found = ZXing::ReadBarcodes(view).size();
    state.counters["symbols"] = double(found);
}
BENCHMARK(BM_ZxingPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pixels where our clockwise turn (R, G, B, unused) and Leptonica's differ.
std::size_t turnDifferences(const platform::Bitmap& ours, PIX* leptonica)
{
    if (ours.getWidth() != std::size_t(pixGetWidth(leptonica)) ||
        ours.getHeight() != std::size_t(pixGetHeight(leptonica)))
        return std::size_t(-1);
    std::size_t differences = 0;
    for (std::size_t y = 0; y < ours.getHeight(); ++y)
    {
        const l_uint32* line = pixGetData(leptonica) + y * std::size_t(pixGetWpl(leptonica));
        const std::uint8_t* row = ours.getRow(y);
        const std::size_t step = ours.getBitsPerPixel() / 8;
        for (std::size_t x = 0; x < ours.getWidth(); ++x)
        {
            l_int32 r = 0, g = 0, b = 0;
            extractRGBValues(line[x], &r, &g, &b);
            const std::uint8_t* p = row + x * step;
            differences += p[0] != r || p[1] != g || p[2] != b;
        }
    }
    return differences;
}

// The "transformation" filter's clockwise quarter turn of an RGB page held
// as R, G, B, unused (as Leptonica's 32-bit pix), a new bitmap per round;
// checked once against pixRotate90 pixel for pixel.
void quarterTurnBenchmark(benchmark::State& state, const platform::BitmapRef& page)
{
    PIX* reference = pixRotate90(leptonicaPage(), 1);
    const std::size_t differences =
        turnDifferences(*wsximaging::CGImageEx::Transform(page, nullptr, 1, 0, 0), reference);
    pixDestroy(&reference);
    state.counters["differences"] = double(differences);
    if (differences != 0)
    {
        state.SkipWithError("the turned page differs from pixRotate90's");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(wsximaging::CGImageEx::Transform(page, nullptr, 1, 0, 0));
}

void BM_QuarterTurn(benchmark::State& state)
{
    quarterTurnBenchmark(state, rgbPage());
}
BENCHMARK(BM_QuarterTurn)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same page as decoders store it (R, G, B): turned in that layout, three
// bytes a pixel.
void BM_QuarterTurnStoredRgb(benchmark::State& state)
{
    static const platform::BitmapRef stored = [] {
        const platform::Bitmap& wide = *rgbPage();
        auto pixels = platform::makePixelsForOverwrite(std::size_t(kWidth) * kHeight * 3);
        for (std::size_t i = 0; i < std::size_t(kWidth) * kHeight; ++i)
            std::memcpy(pixels->data() + 3 * i, wide.getData() + 4 * i, 3);
        return platform::Bitmap::create(kWidth, kHeight, platform::PixelFormat::RGB24, kWidth * 3, pixels);
    }();
    quarterTurnBenchmark(state, stored);
}
BENCHMARK(BM_QuarterTurnStoredRgb)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LeptonicaRotate90(benchmark::State& state)
{
    for (auto _ : state)
    {
        PIX* turned = pixRotate90(leptonicaPage(), 1);
        benchmark::DoNotOptimize(turned);
        pixDestroy(&turned);
    }
}
BENCHMARK(BM_LeptonicaRotate90)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rotate(benchmark::State& state)
{
    int w = 0, h = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(wsximaging::CGImageEx::Rotate(rgbPage(), kAngle, w, h));
    state.counters["width"] = w;
    state.counters["height"] = h;
}
BENCHMARK(BM_Rotate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LeptonicaRotate(benchmark::State& state)
{
    // Area-mapped rotation onto a canvas that holds the whole turned page.
    const double radians = kAngle * M_PI / 180.0;
    int w = 0, h = 0;
    for (auto _ : state)
    {
        PIX* turned = pixRotate(leptonicaPage(), float(radians), L_ROTATE_AREA_MAP, L_BRING_IN_BLACK, kWidth, kHeight);
        w = pixGetWidth(turned), h = pixGetHeight(turned);
        pixDestroy(&turned);
    }
    state.counters["width"] = w;
    state.counters["height"] = h;
}
BENCHMARK(BM_LeptonicaRotate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Resize(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(wsximaging::CGImageEx::Transform(rgbPage(), nullptr, 0, kScaledWidth, 0));
}
BENCHMARK(BM_Resize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LeptonicaScale(benchmark::State& state)
{
    const float factor = float(kScaledWidth) / float(kWidth);
    for (auto _ : state)
    {
        PIX* scaled = pixScale(leptonicaPage(), factor, factor);
        benchmark::DoNotOptimize(scaled);
        pixDestroy(&scaled);
    }
}
BENCHMARK(BM_LeptonicaScale)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    // Equal memory costs: our pixel memory keeps a few freed large blocks for
    // reuse; glibc is told to do the same for Leptonica (no separate
    // mappings for large blocks, which it gives back at every free, and no
    // trimming), so neither side pays fresh pages in its timed loop.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
