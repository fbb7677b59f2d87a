// The engine's object layer: pages of every colour format into engine images
// and back, the engine's start and close with its users, and what the filter
// wrappers share.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"
#include "tests/WsxImaging/Fixtures.h"

#include "WsxImaging/Filters/AutoCropImageFilter.h"
#include "WsxImaging/Filters/DeskewImageFilter.h"
#include "WsxImaging/Filters/DespeckleImageFilter.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/VexKelvara/KelvaraFilterWrapper.h"
#include "WsxImaging/VexKelvara/KelvaraImage.h"
#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"

#include <chrono>
#include <cstdlib>
#include <future>

using namespace enginetest;
using platform::PixelFormat;

namespace
{
class ObjectLayerTest : public EngineTest
{
};

bool patternBlack(std::size_t x, std::size_t y)
{
    return (x * 7 + y * 3) % 5 < 2 || x + 1 == y;
}

platform::BitmapRef patternBitmap(std::size_t width, std::size_t height, PixelFormat format)
{
    const auto blackWhite = platform::ColorSpace::createIndexed({{255, 255, 255}, {0, 0, 0}});
    return fixtures::makeBitmap(
        width, height, format,
        [&](std::size_t x, std::size_t y, std::uint8_t* p) {
            const bool black = patternBlack(x, y);
            switch (format)
            {
            case PixelFormat::Gray1:
                *p = black ? 0 : 1;
                break;
            case PixelFormat::Indexed1:
            case PixelFormat::Indexed8:
                *p = black ? 1 : 0;
                break;
            case PixelFormat::RGB24:
                p[0] = p[1] = p[2] = black ? 0 : 255;
                break;
            case PixelFormat::RGBX32:
            case PixelFormat::RGBA32:
            case PixelFormat::BGRA32Premultiplied:
                p[0] = p[1] = p[2] = black ? 0 : 255;
                p[3] = 255;
                break;
            default:
                *p = black ? 0 : 255;
            }
        },
        format == PixelFormat::Indexed1 || format == PixelFormat::Indexed8 ? blackWhite : nullptr);
}

TEST_F(ObjectLayerTest, PagesOfEveryColourFormatGoThereAndBackWithWhitePadding)
{
    const std::vector<std::pair<const char*, PixelFormat>> formats = {
        {"Gray1", PixelFormat::Gray1},       {"Gray8", PixelFormat::Gray8},
        {"Indexed1", PixelFormat::Indexed1}, {"Indexed8", PixelFormat::Indexed8},
        {"RGB24", PixelFormat::RGB24},       {"RGBX32", PixelFormat::RGBX32},
        {"RGBA32", PixelFormat::RGBA32},     {"BGRA32Premultiplied", PixelFormat::BGRA32Premultiplied}};
    for (const auto& [name, format] : formats)
        for (const int width : {20, 30, 37, 1})
        {
            SCOPED_TRACE(testing::Message() << name << " width " << width);
            const int height = 13;
            auto page = std::make_shared<wsximaging::WsxImageImpl>(patternBitmap(width, height, format), 0, 0,
                                                                   format == PixelFormat::Gray1, 200, 150);
            auto engineImage = wsximaging::KelvaraImageConverter::ConvertFromWsxImage(page);
            ASSERT_EQ(engineImage->GetWidth(), width);
            ASSERT_EQ(engineImage->GetHeight(), height);
            EXPECT_EQ(engineImage->GetBytesPerRow(), rowBytesOf(width));
            EXPECT_EQ(engineImage->GetXResolution(), 200);
            EXPECT_EQ(engineImage->GetYResolution(), 150);
            EXPECT_EQ(engineImage->GetBitsPerSample(), 1);
            EXPECT_EQ(engineImage->GetSamplesPerPixel(), 1);
            bool paddingWhite = false;
            const Picture stored = readImage(engineImage->GetHandle(), &paddingWhite);
            EXPECT_TRUE(paddingWhite);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    ASSERT_EQ(stored.at(x, y), patternBlack(x, y)) << "pixel " << x << ", " << y;
                }

            auto back = wsximaging::KelvaraImageConverter::ConvertToWsxImage(engineImage);
            const auto info = back->getImageInfo();
            EXPECT_EQ(info->width, width);
            EXPECT_EQ(info->height, height);
            EXPECT_EQ(info->xdpi, 200);
            EXPECT_EQ(info->ydpi, 150);
            EXPECT_EQ(info->fileType, 0);
            EXPECT_EQ(info->compression, 0);
            EXPECT_EQ(info->colorFormat->bitsPerComponent, 1);
            const auto grey =
                wsximaging::ImageConverter::convertImageToGrayBuffer(wsximaging::ImageConverter::getCGImage(back));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    ASSERT_EQ(grey[static_cast<std::size_t>(y) * width + x], patternBlack(x, y) ? 0 : 255);
                }
        }
    EXPECT_EQ(wsximaging::KelvaraImageConverter::ConvertToWsxImage(nullptr), nullptr);
    EXPECT_THROW(wsximaging::KelvaraImageConverter::ConvertFromWsxImage(nullptr), std::bad_cast);
}

TEST_F(ObjectLayerTest, AResolutionOfZeroBecomes300)
{
    auto page = std::make_shared<wsximaging::WsxImageImpl>(patternBitmap(9, 4, PixelFormat::Gray8), 0, 0, false, 0, 0);
    auto engineImage = wsximaging::KelvaraImageConverter::ConvertFromWsxImage(page);
    EXPECT_EQ(engineImage->GetXResolution(), 300);
    EXPECT_EQ(engineImage->GetYResolution(), 300);
    EXPECT_THROW(KelvaraImage::CreateEmptyImage(40000, 10, 300, 300), std::exception);
    EXPECT_THROW(KelvaraImage::CreateEmptyImage(0, 10, 300, 300), std::exception);
}

TEST_F(ObjectLayerTest, AResolutionTheEngineCannotHoldCountsAsNone)
{
    // A page may declare any resolution; the engine holds 16 bits. What it
    // cannot hold counts as none given (300), so the filters still work.
    for (const int dpi : {32768, 40000, 1000000, -5})
    {
        SCOPED_TRACE(dpi);
        auto engineImage = KelvaraImage::CreateEmptyImage(20, 10, dpi, 200);
        EXPECT_EQ(engineImage->GetXResolution(), 300);
        EXPECT_EQ(engineImage->GetYResolution(), 200);
    }
    EXPECT_EQ(KelvaraImage::CreateEmptyImage(20, 10, 32767, 32767)->GetYResolution(), 32767);

    // A scanned page of text with a speck, slightly askew, declaring 40000 dpi.
    auto bitmap = fixtures::makeBitmap(600, 400, PixelFormat::Gray8, [](std::size_t x, std::size_t y, std::uint8_t* p) {
        const std::size_t line = (y + x / 40) % 40;
        const bool stroke = y > 60 && y < 340 && x > 50 && x < 550 && line < 14 && (x % 11 < 3 || line < 3);
        const bool speck = x >= 20 && x < 22 && y >= 20 && y < 22;
        *p = stroke || speck ? 20 : 235;
    });
    auto page = std::make_shared<wsximaging::WsxImageImpl>(bitmap, 0, 0, false, 40000, 40000);
    WsxImageFilter::Results results;
    const auto clean = wsximaging::DespeckleImageFilter("despeckle", {}).run(page, results);
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean->getImageInfo()->xdpi, 300);
    EXPECT_TRUE(wsximaging::DeskewImageFilter("deskew").run(page, results));
    const auto cropped = wsximaging::AutoCropImageFilter("autocrop", {}).run(page, results);
    ASSERT_TRUE(cropped);
    EXPECT_LT(cropped->getImageInfo()->width, 600);
    EXPECT_NE(results.find("Margins"), results.end());
}

TEST_F(ObjectLayerTest, WrapperResultsAndMargins)
{
    EXPECT_EQ(kelvara::formatSkewAngle(23), "2.3");
    EXPECT_EQ(kelvara::formatSkewAngle(-5), "-0.5");
    EXPECT_EQ(kelvara::formatSkewAngle(0), "0.0");
    kelvara::Results results{{"LeftMargin", "old"}};
    kelvara::writeMargins(results, 1, 2, 3, -4);
    EXPECT_EQ(results, (kelvara::Results{
                           {"LeftMargin", "1"}, {"TopMargin", "2"}, {"RightMargin", "3"}, {"BottomMargin", "-4"}}));

    auto page = KelvaraImage::CreateEmptyImage(6, 4, 200, 100);
    const Picture drawn = fromText("#...../.#..../..#.../.....#/");
    const std::vector<std::uint8_t> rows = packRows(drawn);
    page->SetImageData(0, rows.data(), static_cast<long>(rows.size()));

    EXPECT_EQ(kelvara::cropImageWithMargins(page, 0, 0, 0, 0), nullptr);
    auto grown = kelvara::cropImageWithMargins(page, 2, 1, 1, 0);
    EXPECT_EQ(readText(grown->GetHandle()), "........./..#....../...#...../....#..../.......#./");
    EXPECT_EQ(grown->GetXResolution(), 200);
    // Cutting one pixel on every side, as a centred fixed size does.
    auto cut = kelvara::cropImageWithMargins(page, -1, -1, -1, -1);
    EXPECT_EQ(readText(cut->GetHandle()), "#.../.#../");
    auto framed = kelvara::cropImageWithMargins(page, 10, 10, 10, 10);
    EXPECT_EQ(framed->GetWidth(), 26);
    EXPECT_EQ(framed->GetHeight(), 24);

    const int before = KvrLiveImageCount();
    EXPECT_THROW(kelvara::cropImageWithMargins(page, 32767, 0, 0, 0), std::exception);
    EXPECT_THROW(kelvara::cropImageWithMargins(page, -6, 0, 0, 0), std::exception);
    EXPECT_EQ(KvrLiveImageCount(), before);
}

TEST(EngineLifeCycleTest, TheLastImageClosesTheEngineAndTheNextStartsItAgain)
{
    KelvaraLib& library = KelvaraLib::Instance();
    ASSERT_EQ(library.useCount(), 0u);
    {
        auto first = KelvaraImage::CreateEmptyImage(10, 10, 0, 0);
        EXPECT_EQ(first->GetHandle(), 1);
        auto second = first->Clone();
        EXPECT_EQ(second->GetHandle(), 2);
        EXPECT_EQ(library.useCount(), 2u);
    }
    EXPECT_EQ(library.useCount(), 0u);
    EXPECT_EQ(IMGPTR(1), nullptr) << "the engine is still started";
    EXPECT_EQ(KVR_NewImageWH(1, 1), KVR_ERR_MISSING);
    auto again = KelvaraImage::CreateEmptyImage(3, 3, 0, 0);
    EXPECT_EQ(again->GetHandle(), 1);

    // Lock and Unlock do nothing: an Unlock without a Lock is harmless, and
    // another thread's new image (which takes a use of the library in a
    // session) does not wait for an Unlock.
    library.Unlock();
    library.Lock();
    library.Lock();
    auto width = std::async(std::launch::async, [] { return KelvaraImage::CreateEmptyImage(7, 2, 0, 0)->GetWidth(); });
    const bool made = width.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    library.Unlock();
    library.Unlock();
    EXPECT_TRUE(made) << "a new image waited for Unlock";
    EXPECT_EQ(width.get(), 7);
    EXPECT_EQ(library.useCount(), 1u);
}

// At process exit the library closes the engine it started unless told not
// to. Each case runs in a child process whose last exit handler (registered
// before the library exists, so it runs after its destruction) reports
// whether an engine image is still there.
int g_ImageAtExit = 0;

void reportEngineAtExit()
{
    std::_Exit(IMGPTR(g_ImageAtExit) ? 10 : 11);
}

TEST(EngineLifeCycleTest, SuppressDeinitializeOnExitKeepsTheEngineStartedAtExit)
{
    struct Case
    {
        const char* name;
        bool suppress;
        int exitCode;
    };
    const Case cases[] = {{"closed at exit", false, 11}, {"suppressed", true, 10}};
    // A fresh process for each case: the library of this one exists already.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases)
    {
        auto scenario = [&] {
            std::atexit(reportEngineAtExit);
            KelvaraLib& library = KelvaraLib::Instance(); // starts the engine, no use taken
            if (c.suppress)
                library.SuppressDeinitializeOnExit();
            g_ImageAtExit = KVR_NewImageWH(4, 4);
            std::exit(g_ImageAtExit > 0 ? 0 : 12);
        };
        EXPECT_EXIT(scenario(), testing::ExitedWithCode(c.exitCode), "") << c.name;
    }
    GTEST_FLAG_SET(death_test_style, style);
}
} // namespace
