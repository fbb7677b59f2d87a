// The barcode filter on an A4 page beside one plain ZXing read of the same
// page, and the quarter turn, rotation and resize of an RGB A4 page beside
// Leptonica's pixRotate90, pixRotate and pixScale, all in one run.
#include "tests/WsxImaging/Filters/BarcodePage.h"
#include "WsxImaging/Filters/BarcodeDetectionImageFilter.h"
#include "WsxImaging/Filters/CGImageEx.h"
#include "WsxImaging/WsxImageImpl.h"

#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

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
BENCHMARK(BM_BarcodeFilter)->Unit(benchmark::kMillisecond);

void BM_ZxingPlainRead(benchmark::State& state)
{
    const platform::BitmapRef bitmap = barcodePage().bitmap();
    const ZXing::ImageView view(bitmap->getData(), kWidth, kHeight, ZXing::ImageFormat::Lum);
    std::size_t found = 0;
    for (auto _ : state)
        found = ZXing::ReadBarcodes(view).size();
    state.counters["symbols"] = double(found);
}
BENCHMARK(BM_ZxingPlainRead)->Unit(benchmark::kMillisecond);

void BM_QuarterTurn(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(wsximaging::CGImageEx::Transform(rgbPage(), nullptr, 1, 0, 0));
}
BENCHMARK(BM_QuarterTurn)->Unit(benchmark::kMillisecond);

void BM_LeptonicaRotate90(benchmark::State& state)
{
    for (auto _ : state)
    {
        PIX* turned = pixRotate90(leptonicaPage(), 1);
        benchmark::DoNotOptimize(turned);
        pixDestroy(&turned);
    }
}
BENCHMARK(BM_LeptonicaRotate90)->Unit(benchmark::kMillisecond);

void BM_Rotate(benchmark::State& state)
{
    int w = 0, h = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(wsximaging::CGImageEx::Rotate(rgbPage(), kAngle, w, h));
    state.counters["width"] = w;
    state.counters["height"] = h;
}
BENCHMARK(BM_Rotate)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_LeptonicaRotate)->Unit(benchmark::kMillisecond);

void BM_Resize(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(wsximaging::CGImageEx::Transform(rgbPage(), nullptr, 0, kScaledWidth, 0));
}
BENCHMARK(BM_Resize)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_LeptonicaScale)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
