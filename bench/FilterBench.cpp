// The barcode filter on an A4 page, asked for every symbology and for the
// 17 ZXing reads, beside one plain ZXing read of the same page, and the
// quarter turn, rotation, resize and grey conversion of an RGB A4 page beside
// Leptonica's pixRotate90, pixRotate, pixScaleAreaMap and
// pixConvertRGBToGray, all in one run. Both
// sides allocate their results in the timed loops, with the C library's
// allocator as every program gets it (no mallopt).
#include "bench/BitonalPages.h"
#include "bench/CheckedOnce.h"
#include "tests/WsxImaging/Filters/BarcodePage.h"
#include "WsxImaging/Filters/BarcodeDetectionImageFilter.h"
#include "WsxImaging/Filters/CGImageEx.h"
#include "Platform/Imaging/Graphics/PixelOps.h"
#include "Platform/Imaging/Graphics/Resampling.h"
#include "WsxImaging/WsxImageImpl.h"

#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace
{
constexpr int kWidth = 2480, kHeight = 3508; // A4 at 300 dpi
constexpr double kAngle = 7.0;               // degrees, counter-clockwise
constexpr int kScaledWidth = 1000;
// The height of our resize to 1000 wide (3508 x 1000 / 2480, truncated), and
// Leptonica's factors for the same size (its own rounding would give 1415).
constexpr int kScaledHeight = kHeight * kScaledWidth / kWidth;
constexpr float kFactorX = float(kScaledWidth) / float(kWidth), kFactorY = float(kScaledHeight) / float(kHeight);

const testimages::BarcodePage& barcodePage()
{
    static const testimages::BarcodePage page = testimages::BarcodePage::a4();
    return page;
}

std::uint8_t red(int x, int y)
{
    return std::uint8_t((x * 255) / kWidth ^ (y & 31));
}
std::uint8_t green(int x, int y)
{
    return std::uint8_t((y * 255) / kHeight + ((x * 7) & 15));
}
std::uint8_t blue(int x, int y)
{
    return std::uint8_t((x + y) & 0xFF);
}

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

// The "barcodes" filter with `symbologies` on the A4 page; the symbols it
// reports are counted once, before the timed loop.
void barcodeFilterBenchmark(benchmark::State& state, const std::string& symbologies)
{
    const auto page = std::make_shared<wsximaging::WsxImageImpl>(barcodePage().bitmap(), 0, 0, false, 300, 300);
    wsximaging::BarcodeDetectionImageFilter filter("barcodes", {{"Symbologies", symbologies}});
    std::map<std::string, std::string> results;
    filter.run(page, results);
    const std::size_t found = testimages::countListedSymbols(results["barcodes"]);
    state.counters["symbols"] = double(found);
    state.counters["placed"] = double(barcodePage().symbols().size());
    if (found != barcodePage().symbols().size())
    {
        state.SkipWithError("the filter did not report every placed symbol");
        return;
    }
    for (auto _ : state)
    {
        std::map<std::string, std::string> round;
        filter.run(page, round);
        benchmark::DoNotOptimize(round);
    }
}

// Every symbology (-1): both engines.
void BM_BarcodeFilter(benchmark::State& state)
{
    barcodeFilterBenchmark(state, "-1");
}
BENCHMARK(BM_BarcodeFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 17 types the ZXing engine reads: that engine alone.
void BM_BarcodeFilterZxingTypes(benchmark::State& state)
{
    barcodeFilterBenchmark(state, "0,1,2,3,4,12,13,14,15,18,21,22,31,32,37,38,40");
}
BENCHMARK(BM_BarcodeFilterZxingTypes)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    if (!bench::checkedOnce(state, "differences", double(differences), differences == 0,
                            "the turned page differs from pixRotate90's"))
        return;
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

/// Mean absolute difference of the R, G and B values of our bitmap (R, G,
/// B, unused) and a 32-bit pix of the same size; -1 when the sizes differ.
double meanDifference(const platform::Bitmap& ours, PIX* leptonica)
{
    if (ours.getWidth() != std::size_t(pixGetWidth(leptonica)) ||
        ours.getHeight() != std::size_t(pixGetHeight(leptonica)))
        return -1;
    double total = 0;
    for (std::size_t y = 0; y < ours.getHeight(); ++y)
    {
        const l_uint32* line = pixGetData(leptonica) + y * std::size_t(pixGetWpl(leptonica));
        const std::uint8_t* row = ours.getRow(y);
        for (std::size_t x = 0; x < ours.getWidth(); ++x)
        {
            l_int32 rgb[3];
            extractRGBValues(line[x], &rgb[0], &rgb[1], &rgb[2]);
            for (int c = 0; c < 3; ++c)
                total += std::abs(int(row[4 * x + std::size_t(c)]) - rgb[c]);
        }
    }
    return total / (3.0 * double(ours.getWidth() * ours.getHeight()));
}

// The reductions to 1000 pixels wide, checked once against
// pixScaleAreaMap's page of the same size: `mean_difference` is the mean
// absolute difference of the colour values.
void resizeBenchmark(benchmark::State& state, const std::function<platform::BitmapRef()>& resize, double mostDifference)
{
    PIX* reference = pixScaleAreaMap(leptonicaPage(), kFactorX, kFactorY);
    const double difference = meanDifference(*resize(), reference);
    pixDestroy(&reference);
    if (!bench::checkedOnce(state, "mean_difference", difference, difference >= 0 && difference <= mostDifference,
                            "the resized page is not pixScaleAreaMap's page"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(resize());
}

// The "transformation" filter's resize: a three-lobe Lanczos low-pass,
// widened with the reduction (about 15 taps a side at 2.48 : 1, against the
// 3 to 4 source pixels an area average weighs).
void BM_Resize(benchmark::State& state)
{
    resizeBenchmark(
        state, [] { return wsximaging::CGImageEx::Transform(rgbPage(), nullptr, 0, kScaledWidth, 0); }, 8.0);
}
BENCHMARK(BM_Resize)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same reduction by area averaging, pixScaleAreaMap's algorithm.
void BM_ResizeAreaAverage(benchmark::State& state)
{
    resizeBenchmark(
        state,
        [] {
            return platform::resize(platform::viewOf(*rgbPage()), kScaledWidth, kScaledHeight,
                                    platform::ResamplingKernel::AreaAverage);
        },
        1.0);
}
BENCHMARK(BM_ResizeAreaAverage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LeptonicaScaleAreaMap(benchmark::State& state)
{
    for (auto _ : state)
    {
        PIX* scaled = pixScaleAreaMap(leptonicaPage(), kFactorX, kFactorY);
        benchmark::DoNotOptimize(scaled);
        pixDestroy(&scaled);
    }
}
BENCHMARK(BM_LeptonicaScaleAreaMap)->Unit(benchmark::kMillisecond)->UseRealTime();

// pixScale: the area map, then an unsharp mask (another output), for scale.
void BM_LeptonicaScale(benchmark::State& state)
{
    for (auto _ : state)
    {
        PIX* scaled = pixScale(leptonicaPage(), kFactorX, kFactorY);
        benchmark::DoNotOptimize(scaled);
        pixDestroy(&scaled);
    }
}
BENCHMARK(BM_LeptonicaScale)->Unit(benchmark::kMillisecond)->UseRealTime();

// The colour page to 8-bit grey by the weights 77, 150 and 29 in 256ths,
// beside pixConvertRGBToGray with the same weights (its rounding adds 0.5 as
// ours adds 128), checked once: `differences` counts pixels that differ by
// more than one level (float weights against integer ones).
void BM_ToGrey(benchmark::State& state)
{
    const platform::BitmapRef ours = platform::toGray(platform::viewOf(*rgbPage()));
    PIX* reference = pixConvertRGBToGray(leptonicaPage(), 77.0f / 256, 150.0f / 256, 29.0f / 256);
    std::size_t differences = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            l_uint32 grey = 0;
            pixGetPixel(reference, x, y, &grey);
            differences += std::abs(int(ours->getRow(std::size_t(y))[x]) - int(grey)) > 1;
        }
    pixDestroy(&reference);
    if (!bench::checkedOnce(state, "differences", double(differences), differences == 0,
                            "the grey page differs from pixConvertRGBToGray's"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::toGray(platform::viewOf(*rgbPage())));
}
BENCHMARK(BM_ToGrey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LeptonicaToGrey(benchmark::State& state)
{
    for (auto _ : state)
    {
        PIX* grey = pixConvertRGBToGray(leptonicaPage(), 77.0f / 256, 150.0f / 256, 29.0f / 256);
        benchmark::DoNotOptimize(grey);
        pixDestroy(&grey);
    }
}
BENCHMARK(BM_LeptonicaToGrey)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    return bitonalbench::runBenchmarks(argc, argv);
}
