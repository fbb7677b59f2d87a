// What the ZXing engine reports on turned pages where ZXing 1.4 alone goes
// wrong: an Interleaved 2 of 5 drawn out of cross hatching by the grid of a
// reduced copy, and a PDF417 placed half a turn about the page's centre.
#include "tests/WsxImaging/Filters/BarcodePage.h"
#include "tests/WsxImaging/Filters/TestImages.h"
#include "WsxImaging/BarcodeEngines/ZxingBarcodeEngine.h"
#include "WsxImaging/Filters/BarcodeDetectionImageFilter.h"
#include "WsxImaging/Filters/CGImageEx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace wsximaging;
using namespace wsximaging::barcode;
using namespace testimages;

namespace
{
// A 900 x 700 page with a box of cross hatching (two families of lines,
// at angles `a` and `b` degrees, `spacing` pixels apart, `thickness` thick),
// drawn with 3 x 3 samples a pixel.
platform::BitmapRef hatching(double a, double b, double spacingA, double spacingB, double thickA, double thickB)
{
    const double ca = std::cos(a * M_PI / 180), sa = std::sin(a * M_PI / 180);
    const double cb = std::cos(b * M_PI / 180), sb = std::sin(b * M_PI / 180);
    auto onLine = [](double d, double spacing, double thick) {
        return std::fmod(std::fmod(d, spacing) + spacing, spacing) < thick;
    };
    return gray(900, 700, [&](int x, int y) {
        if (x < 100 || y < 100 || x >= 800 || y >= 600)
            return std::uint8_t(250);
        int dark = 0;
        for (int sy = 0; sy < 3; ++sy)
            for (int sx = 0; sx < 3; ++sx)
            {
                const double px = x + (sx + 0.5) / 3, py = y + (sy + 0.5) / 3;
                dark += onLine(px * ca + py * sa, spacingA, thickA) || onLine(px * cb + py * sb, spacingB, thickB);
            }
        return std::uint8_t(250 - dark * 230 / 9);
    });
}

// `page` with Gaussian noise of `sigma` grey levels (seeded).
void addNoise(const platform::BitmapRef& page, double sigma, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, sigma);
    for (std::size_t y = 0; y < page->getHeight(); ++y)
    {
        std::uint8_t* row = const_cast<std::uint8_t*>(page->getRow(y));
        for (std::size_t x = 0; x < page->getWidth(); ++x)
            row[x] = std::uint8_t(std::clamp(row[x] + noise(random), 0.0, 255.0));
    }
}

// An A4 page at 300 dpi with one PDF417 as a printer and a bitonal scan
// leave it: written by ZXing's writer with `module` pixels a module (rows
// three modules high), centred on (cx, cy), turned `degrees`, blurred, its
// ink grown, noisy and cut at grey 128.
platform::BitmapRef printedPdf417(const std::string& text, int module, double degrees, int cx, int cy, unsigned seed)
{
    constexpr int width = 2480, height = 3508;
    const ZXing::BitMatrix symbol =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::PDF417).setMargin(0).encode(text, 0, 0);
    const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    const double symbolWidth = symbol.width() * module, symbolHeight = symbol.height() * 3 * module;
    // Only the neighbourhood of the symbol is drawn: the paper elsewhere is
    // white after the cut.
    const int reach = int(std::hypot(symbolWidth, symbolHeight) / 2) + 8;
    const int x0 = cx - reach, y0 = cy - reach, side = 2 * reach;
    std::vector<float> ink(std::size_t(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            int dark = 0;
            for (int sy = 0; sy < 3; ++sy)
                for (int sx = 0; sx < 3; ++sx)
                {
                    const double dx = x0 + x + (sx + 0.5) / 3 - cx, dy = y0 + y + (sy + 0.5) / 3 - cy;
                    const double u = c * dx + s * dy + symbolWidth / 2, v = -s * dx + c * dy + symbolHeight / 2;
                    dark += u >= 0 && v >= 0 && u < symbolWidth && v < symbolHeight &&
                            symbol.get(int(u / module), int(v / (3 * module)));
                }
            ink[std::size_t(y) * side + x] = 235 - dark * 210 / 9.0f;
        }
    auto at = [&](const std::vector<float>& p, int x, int y) {
        return p[std::size_t(std::clamp(y, 0, side - 1)) * side + std::size_t(std::clamp(x, 0, side - 1))];
    };
    std::vector<float> blurred(ink.size()), grown(ink.size());
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            float sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += float((dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1)) * at(ink, x + dx, y + dy);
            blurred[std::size_t(y) * side + x] = sum / 16;
        }
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            float darkest = 255;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    darkest = std::min(darkest, at(blurred, x + dx, y + dy));
            grown[std::size_t(y) * side + x] = (darkest + blurred[std::size_t(y) * side + x]) / 2;
        }
    auto pixels = std::make_shared<platform::PixelBuffer>(std::size_t(width) * height, 255);
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0, 16);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            (*pixels)[std::size_t(y0 + y) * width + std::size_t(x0 + x)] =
                grown[std::size_t(y) * side + x] + noise(random) < 128 ? 0 : 255;
    return platform::Bitmap::create(width, height, platform::PixelFormat::Gray8, width, pixels);
}

BarcodeInfos readAll(const platform::BitmapRef& page)
{
    ZxingBarcodeEngine engine;
    engine.setRequiredSymbologies({BarcodeTypeAll});
    return engine.readBarcodes(image(page));
}
} // namespace

TEST(ZxingReads, CrossHatchingGivesNoInterleaved2of5AndRealOnesStillRead)
{
    // Each read as Interleaved 2 of 5 ("82828282", "55951898", "48985882")
    // in the copy reduced three times, on one grid of it only.
    struct Hatching
    {
        double a, b, spacingA, spacingB, thickA, thickB;
        int turn; // CGImageEx turn code: 1 a quarter clockwise, 3 anticlockwise (270 degrees)
    } hatchings[] = {
        {169, 90, 10, 21, 3.3, 4.3, 3},
        {16, 45, 11, 16, 2.9, 3.8, 1},
        {64, 151, 23, 23, 2.3, 4.0, 1},
    };
    for (const Hatching& h : hatchings)
    {
        const auto page =
            CGImageEx::Transform(hatching(h.a, h.b, h.spacingA, h.spacingB, h.thickA, h.thickB), nullptr, h.turn, 0, 0);
        WsxImageFilter::Results results;
        BarcodeDetectionImageFilter("barcodes", {}).run(image(page), results);
        EXPECT_EQ(results["barcodes"], "[]") << h.a << " " << h.b;
    }
    // Noisy symbols that only the reduced copies read keep their read.
    for (const int module : {3, 9})
    {
        BarcodePage symbol(1800, 900);
        symbol.place(ZXing::BarcodeFormat::ITF, "12345678901234", 4, 100, 200, module, 300);
        const auto page = symbol.bitmap();
        addNoise(page, 60, unsigned(module));
        const BarcodeInfos found = readAll(CGImageEx::Transform(page, nullptr, 3, 0, 0));
        ASSERT_EQ(found.size(), 1u) << module;
        EXPECT_EQ(found[0]->type, BarcodeTypeInterleaved2of5);
        EXPECT_EQ(found[0]->text, "12345678901234");
        EXPECT_NEAR(found[0]->posX, 200, 3);
        EXPECT_EQ(found[0]->orientation, 4);
    }
}

TEST(ZxingReads, Pdf417PrintedScannedAndTurnedIsReadOnceInItsPlace)
{
    // ZXing 1.4 alone gave the first two a second result and the third its
    // only one at the place turned half a turn about the page's centre,
    // orientation 2 for 4.
    struct Case
    {
        std::string text;
        int module;
        double degrees;
        unsigned seed;
        int turn; // CGImageEx turn code: 1 a quarter clockwise, 3 anticlockwise (270 degrees)
    } cases[] = {
        {"A longer PDF417 text of some words 123456", 4, -0.7, 7, 3},
        {"PDF417 printed and scanned 0042", 4, 0, 8, 1},
        {"A longer PDF417 text of some words 123456", 3, 0, 7, 3},
    };
    constexpr int cx = 700, cy = 1200;
    for (const Case& c : cases)
    {
        const auto page =
            CGImageEx::Transform(printedPdf417(c.text, c.module, c.degrees, cx, cy, c.seed), nullptr, c.turn, 0, 0);
        // Where the symbol's centre lands on the turned page.
        const int x = c.turn == 3 ? cy : 3508 - 1 - cy, y = c.turn == 3 ? 2480 - 1 - cx : cx;
        const BarcodeInfos found = readAll(page);
        ASSERT_EQ(found.size(), 1u) << c.text;
        EXPECT_EQ(found[0]->text, c.text);
        EXPECT_NEAR(found[0]->posX + found[0]->width / 2, x, 20) << c.text;
        EXPECT_NEAR(found[0]->posY + found[0]->height / 2, y, 20) << c.text;
        EXPECT_EQ(found[0]->orientation, c.turn == 3 ? 4 : 2) << c.text;
    }
}
