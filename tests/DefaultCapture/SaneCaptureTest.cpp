// The capture object against SANE's test backend: discovery, loading by
// name, tags, feeder scans with page limits, cancelling.
#include "tests/DefaultCapture/CaptureTestSupport.h"

#include "Platform/Host/ImageCapture/SaneHelperProcess.h"
#include "WsxImaging/WsxImageStorage.h"

#include <algorithm>
#include <future>
#include <typeinfo>

using namespace capturetest;
using wsxscanning::DefaultCapture;
using wsxscanning::JobImage;
using wsxscanning::ScanExceptionPtr;

namespace
{
const char* const kFirstScanner = "Noname frontend-tester";
const char* const kSecondScanner = "Noname frontend-tester [test:1]";

struct ScanRun
{
    std::vector<std::shared_ptr<JobImage>> pages;
    std::optional<ScanExceptionPtr> outcome;
};

// Scans into `folder` and waits for the end of the scan.
ScanRun scan(DefaultCapture& capture, const std::string& folder, int pages, FileType fileType = FileTypeTiff,
             Compression compression = CompressionDefault)
{
    ScanRun run;
    std::mutex lock;
    ScanOutcome done;
    capture.startScanning(
        folder, pages, fileType, compression,
        [&](std::shared_ptr<JobImage> page) {
            std::lock_guard<std::mutex> guard(lock);
            run.pages.push_back(page);
        },
        [&](ScanExceptionPtr e) { done.set(e); });
    run.outcome = done.wait(std::chrono::seconds(60));
    std::lock_guard<std::mutex> guard(lock);
    return run;
}

class SaneCaptureTest : public ::testing::Test
{
protected:
    SaneTestBackend m_Backend;
};
} // namespace

TEST_F(SaneCaptureTest, DiscoveryListsTheTestDevicesInOrderWithDistinctNames)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        auto scanners = capture.getScanners();
        ASSERT_EQ(2u, scanners.size());
        EXPECT_EQ(kFirstScanner, scanners[0]->m_Name);
        EXPECT_EQ(kSecondScanner, scanners[1]->m_Name);
        EXPECT_TRUE(scanners[0]->m_Connected);
        EXPECT_FALSE(scanners[0]->m_ProductionMode);
        EXPECT_EQ("", capture.getCurrentScanner());
    });
}

TEST_F(SaneCaptureTest, LoadsListedNamesAndNeverOpensOthers)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        const unsigned long opensBefore = platform::SaneHelperProcess::openHelpersStarted();
        // A SANE device name that discovery did not report: the dll backend
        // would load another backend for it if it were ever opened.
        for (const std::string name : {"pnm:/etc/hostname", "", "test:7"})
        {
            auto failure = loadScanner(capture, name);
            ASSERT_TRUE(failure) << name;
            EXPECT_EQ(0, failure->getErrorCode());
            EXPECT_EQ(" Details: There is no scanner with such name", std::string(failure->what()));
            EXPECT_EQ("", capture.getCurrentScanner());
        }
        EXPECT_EQ(opensBefore, platform::SaneHelperProcess::openHelpersStarted());

        // The listed name of the second scanner, SANE's name in brackets included.
        EXPECT_FALSE(loadScanner(capture, kSecondScanner));
        EXPECT_EQ(kSecondScanner, capture.getCurrentScanner());
        capture.unloadScanner();
        EXPECT_FALSE(loadScanner(capture, "NONAME frontend-TESTER")); // any case
        EXPECT_EQ(kFirstScanner, capture.getCurrentScanner());
        EXPECT_FALSE(loadScanner(capture, "test:1")); // SANE's own name
        EXPECT_EQ(kSecondScanner, capture.getCurrentScanner());

        // Loading an open scanner again completes at once.
        EXPECT_FALSE(loadScanner(capture, kSecondScanner));
        capture.unloadScanner();
        EXPECT_EQ("", capture.getCurrentScanner());
    });
}

TEST_F(SaneCaptureTest, ScannerOpenInAnotherSessionLoadsOnceItIsFree)
{
    runWithMainLoop([] {
        DefaultCapture first;
        DefaultCapture second;
        ASSERT_FALSE(loadScanner(first, kFirstScanner));
        ScanOutcome pending;
        second.loadScanner(kFirstScanner, [&](ScanExceptionPtr e) { pending.set(e); });
        EXPECT_FALSE(pending.wait(std::chrono::milliseconds(300)).has_value()) << "the device is in use";
        EXPECT_EQ("", second.getCurrentScanner());
        first.unloadScanner();
        auto outcome = pending.wait(std::chrono::seconds(10));
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(*outcome);
        EXPECT_EQ(kFirstScanner, second.getCurrentScanner());
    });
}

TEST_F(SaneCaptureTest, WithoutScannerOperationsFailWithDriverNotLoaded)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        ScanOutcome done;
        int pages = 0;
        capture.startScanning(
            "/nonexistent", 1, FileTypeTiff, CompressionDefault, [&](std::shared_ptr<JobImage>) { ++pages; },
            [&](ScanExceptionPtr e) { done.set(e); });
        ASSERT_EQ(1, done.count()) << "reported before startScanning returned";
        ASSERT_TRUE(*done.wait());
        EXPECT_EQ(-7, (*done.wait())->getErrorCode());
        EXPECT_EQ(0, pages);
        for (const auto& call :
             std::vector<std::function<void()>>{[&] { capture.stopScanning(); }, [&] { capture.getTag(282); },
                                                [&] { capture.setTag(integerTag(5940, 3)); }})
        {
            try
            {
                call();
                ADD_FAILURE() << "no error";
            }
            catch (const wsxscanning::ScanException& e)
            {
                EXPECT_EQ(-7, e.getErrorCode());
            }
        }
        ScanOutcome dialog;
        capture.showScannerConfigurationDialog([&](ScanExceptionPtr e) { dialog.set(e); });
        ASSERT_EQ(1, dialog.count());
        EXPECT_TRUE(std::dynamic_pointer_cast<wsxscanning::ScanDriverNotLoadedException>(*dialog.wait()));
    });
}

TEST_F(SaneCaptureTest, TagsAnswerValuesAndChoices)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        ASSERT_FALSE(loadScanner(capture, kFirstScanner));

        auto resolution = capture.getTag(282);
        EXPECT_EQ(wsxscanning::TagType::Rational, resolution->m_Type);
        EXPECT_EQ("282=75/1", resolution->toString());
        const std::vector<std::int32_t> dpis{50, 75, 100, 150, 200, 240, 300, 400, 600, 1200};
        EXPECT_EQ(dpis, resolution->m_TagChoices->m_IntegerList);
        EXPECT_EQ(std::vector<std::int32_t>(dpis.size(), 1), resolution->m_TagChoices->m_DenominatorList);
        EXPECT_EQ(282, capture.getTag(283)->m_Number);

        auto color = capture.getTag(5940);
        EXPECT_EQ("5940=3", color->toString()); // grey at 8 bits
        EXPECT_EQ((std::vector<std::int32_t>{1, 3, 4}), color->m_TagChoices->m_IntegerList);

        auto scanType = capture.getTag(1300);
        EXPECT_EQ("1300=2", scanType->toString());                                           // the flatbed
        EXPECT_EQ((std::vector<std::int32_t>{2, 3}), scanType->m_TagChoices->m_IntegerList); // no duplex

        auto pageSize = capture.getTag(1294);
        EXPECT_EQ(wsxscanning::TagType::String, pageSize->m_Type);
        EXPECT_EQ("1294=Default", pageSize->toString());
        const auto& sizes = pageSize->m_TagChoices->m_StringList;
        ASSERT_FALSE(sizes.empty());
        EXPECT_EQ("Default", sizes.front());
        EXPECT_NE(sizes.end(), std::find(sizes.begin(), sizes.end(), "A6")); // 105 x 148 mm fits 160 mm
        EXPECT_EQ(sizes.end(), std::find(sizes.begin(), sizes.end(), "A4"));

        EXPECT_EQ("1281=0", capture.getTag(1281)->toString());
        EXPECT_EQ("1282=-3", capture.getTag(1282)->toString());
        EXPECT_EQ("276=0", capture.getTag(276)->toString());
        EXPECT_EQ("275=1", capture.getTag(275)->toString());
        try
        {
            capture.getTag(9999);
            ADD_FAILURE() << "tag 9999 answered";
        }
        catch (const wsxscanning::ScanException& e)
        {
            EXPECT_EQ(-6, e.getErrorCode());
        }
    });
}

TEST_F(SaneCaptureTest, SettingTagsTakesEffect)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        ASSERT_FALSE(loadScanner(capture, kFirstScanner));

        capture.setTag(rationalTag(282, 250, 1)); // the next supported value
        EXPECT_EQ("282=300/1", capture.getTag(282)->toString());
        capture.setTag(integerTag(5940, 4));
        EXPECT_EQ("5940=4", capture.getTag(5940)->toString());
        capture.setTag(integerTag(5940, 1)); // black and white: grey at 1 bit here
        EXPECT_EQ("5940=1", capture.getTag(5940)->toString());
        capture.setTag(integerTag(5940, 2)); // 4-bit grey is scanned as grey
        EXPECT_EQ("5940=3", capture.getTag(5940)->toString());
        capture.setTag(stringTag(1294, "A6"));
        EXPECT_EQ("1294=A6", capture.getTag(1294)->toString());
        capture.setTag(stringTag(1294, "No such paper"));
        EXPECT_EQ("1294=A6", capture.getTag(1294)->toString());

        // The scan-type change keeps colour format and resolution.
        capture.setTag(integerTag(1300, 3));
        EXPECT_EQ("1300=3", capture.getTag(1300)->toString());
        EXPECT_EQ("282=300/1", capture.getTag(282)->toString());
        EXPECT_EQ("5940=3", capture.getTag(5940)->toString());
        capture.setTag(integerTag(1300, 2));
        EXPECT_EQ("1300=2", capture.getTag(1300)->toString());
        capture.setTag(integerTag(1300, 0)); // automatic: the feeder when there is one
        EXPECT_EQ("1300=3", capture.getTag(1300)->toString());
        // A transparency unit or a duplex feeder the scanner lacks is refused
        // at once, with a code whose text the client gets.
        for (const int lacking : {1, 4})
        {
            try
            {
                capture.setTag(integerTag(1300, lacking));
                ADD_FAILURE() << "scan type " << lacking << " accepted";
            }
            catch (const wsxscanning::ScanException& e)
            {
                EXPECT_EQ(-38, e.getErrorCode());
                EXPECT_EQ("Specified tag value is not supported.",
                          WsxException(static_cast<WsxException::WsxErrorCode>(e.getErrorCode())).getMessage());
                EXPECT_NE(std::string::npos, std::string(e.what()).find("The scanner has no "));
            }
        }
        EXPECT_EQ("1300=3", capture.getTag(1300)->toString());
    });
}

// The scanner wrapper reads back the bit depth of its selected unit: 1 and 8
// are set, any other depth leaves the unit as it was.
TEST_F(SaneCaptureTest, TheScannerReadsBackItsUnitsBitDepth)
{
    runWithMainLoop([] {
        auto browser = wsxscanning::ScannerBrowser::create();
        std::promise<std::shared_ptr<wsxscanning::Scanner>> loaded;
        browser->loadScanner(kFirstScanner,
                             [&](std::shared_ptr<wsxscanning::Scanner> scanner, const PlatformError* error) {
                                 loaded.set_value(error ? nullptr : scanner);
                             });
        auto future = loaded.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto scanner = future.get();
        ASSERT_TRUE(scanner);
        struct Case
        {
            int set, expected;
        };
        for (const Case c : {Case{8, 8}, Case{1, 1}, Case{16, 1}, Case{8, 8}})
        {
            scanner->setBitDepth(c.set);
            EXPECT_EQ(scanner->getBitDepth(), c.expected) << "set " << c.set;
        }
        browser->unloadScanner(scanner);
        browser->stop();
    });
}

TEST_F(SaneCaptureTest, FeederScansStopAtTheLimitAndRunEmpty)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        ASSERT_FALSE(loadScanner(capture, kFirstScanner));
        capture.setTag(integerTag(1300, 3));
        capture.setTag(rationalTag(282, 150, 1));
        capture.setTag(stringTag(1294, "A8")); // 52 x 74 mm keeps the pages small

        TempDir first;
        ScanRun run = scan(capture, first.path(), 3);
        ASSERT_TRUE(run.outcome.has_value());
        EXPECT_FALSE(*run.outcome) << (*run.outcome)->what();
        ASSERT_EQ(3u, run.pages.size());
        EXPECT_EQ((std::vector<std::string>{"O_1.tif", "O_2.tif", "O_3.tif"}), filesStartingWith(first.path(), "O_"));
        EXPECT_TRUE(filesStartingWith(first.path(), ".").empty());
        for (const auto& page : run.pages)
        {
            EXPECT_EQ(wsxscanning::FrontSide, page->getPageSide());
            auto storage = wsximaging::WsxImageStorage::open(page->getPath());
            ASSERT_EQ(1u, storage->getImageCount());
            auto info = storage->getImage(0)->getImageInfo();
            EXPECT_EQ(150, info->xdpi);
            EXPECT_EQ(150, info->ydpi);
            EXPECT_NEAR(307, info->width, 2); // 52 mm at 150 dpi
            EXPECT_NEAR(437, info->height, 2);
        }

        // No sheet was pulled beyond the limit: seven remain.
        TempDir second;
        run = scan(capture, second.path(), 7);
        ASSERT_TRUE(run.outcome.has_value());
        EXPECT_FALSE(*run.outcome);
        EXPECT_EQ(7u, run.pages.size());
        EXPECT_EQ(7u, filesStartingWith(second.path(), "O_").size());

        TempDir third;
        run = scan(capture, third.path(), 2);
        ASSERT_TRUE(run.outcome.has_value());
        ASSERT_TRUE(*run.outcome);
        EXPECT_EQ(-23, (*run.outcome)->getErrorCode());
        EXPECT_EQ("The device is out of paper.", std::string((*run.outcome)->what()));
        EXPECT_TRUE(run.pages.empty());

        // The backend refills its feeder once it has reported it empty; a scan
        // without a limit runs until the feeder is empty and ends well.
        TempDir fourth;
        run = scan(capture, fourth.path(), 0);
        ASSERT_TRUE(run.outcome.has_value());
        EXPECT_FALSE(*run.outcome);
        EXPECT_EQ(10u, run.pages.size());
    });
}

TEST_F(SaneCaptureTest, PagesComeInTheRequestedColourFormatAndFileType)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        ASSERT_FALSE(loadScanner(capture, kFirstScanner));
        capture.setTag(rationalTag(282, 50, 1)); // the flatbed's 160 mm at 50 dpi: 315 pixels a side

        // Black and white: one bit a pixel, and the backend's black page is black.
        capture.setTag(integerTag(5940, 1));
        {
            TempDir folder;
            ScanRun run = scan(capture, folder.path(), 5);
            ASSERT_TRUE(run.outcome.has_value());
            ASSERT_FALSE(*run.outcome) << (*run.outcome)->what();
            ASSERT_EQ(1u, run.pages.size()) << "the flatbed gives one page";
            auto image = wsximaging::WsxImageStorage::open(run.pages[0]->getPath())->getImage(0);
            auto info = image->getImageInfo();
            EXPECT_EQ(1, info->colorFormat->bitsPerComponent);
            EXPECT_EQ(CompressionCcittG4, info->compression);
            EXPECT_NEAR(315, info->width, 1);
            const std::uint8_t* row = image->lockData();
            const std::size_t fullBytes = static_cast<std::size_t>(info->width) / 8;
            EXPECT_TRUE(std::all_of(row, row + fullBytes, [](std::uint8_t b) { return b == 0; }))
                << "1-bit pages must keep black black";
            image->unlockData();
        }

        // Colour pages in every file type, with the compression asked for.
        capture.setTag(integerTag(5940, 4));
        struct Case
        {
            FileType type;
            Compression compression;
            const char* file;
        };
        for (const Case& c :
             {Case{FileTypeTiff, CompressionLzw, "O_1.tif"}, Case{FileTypeJpeg, CompressionDefault, "O_1.jpg"},
              Case{FileTypePng, CompressionDefault, "O_1.png"}, Case{FileTypeBmp, CompressionDefault, "O_1.bmp"},
              Case{FileTypeGif, CompressionDefault, "O_1.gif"}, Case{FileTypePdf, CompressionDefault, "O_1.pdf"},
              Case{FileTypeJpeg2000, CompressionDefault, "O_1.jp2"}})
        {
            TempDir folder;
            ScanRun run = scan(capture, folder.path(), 1, c.type, c.compression);
            ASSERT_TRUE(run.outcome.has_value()) << c.file;
            ASSERT_FALSE(*run.outcome) << c.file << ": " << (*run.outcome)->what();
            EXPECT_EQ(std::vector<std::string>{c.file}, filesStartingWith(folder.path(), "O_"));
            auto info = wsximaging::WsxImageStorage::open(folder.file(c.file))->getImage(0)->getImageInfo();
            EXPECT_EQ(c.type, info->fileType) << c.file;
            EXPECT_NEAR(315, info->width, 1) << c.file;
            if (c.type == FileTypeTiff)
            {
                EXPECT_EQ(CompressionLzw, info->compression);
            }
        }
    });
}

TEST_F(SaneCaptureTest, UnknownFileTypeAndUnwritablePairFailBeforeScanning)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        ASSERT_FALSE(loadScanner(capture, kFirstScanner));
        TempDir folder;
        EXPECT_THROW(
            capture.startScanning(folder.path(), 1, static_cast<FileType>(12345), CompressionDefault, nullptr, nullptr),
            std::invalid_argument);
        try
        {
            capture.startScanning(folder.path(), 1, FileTypePng, CompressionCcittG4, nullptr, nullptr);
            ADD_FAILURE() << "PNG with Group 4 accepted";
        }
        catch (const WsxException& e)
        {
            EXPECT_EQ(-14, e.getErrorCode());
        }
        EXPECT_TRUE(filesStartingWith(folder.path(), "").empty());
    });
}

using SlowSaneCaptureTest = SlowReadsTest;

TEST_F(SlowSaneCaptureTest, StoppingARunningScanReportsCancelledAndKeepsNoPartialPage)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        ASSERT_FALSE(loadScanner(capture, kFirstScanner));
        capture.setTag(rationalTag(282, 150, 1)); // 160 mm at 150 dpi: many slowed reads
        TempDir folder;
        ScanOutcome done;
        int pages = 0;
        capture.startScanning(
            folder.path(), 1, FileTypeTiff, CompressionDefault, [&](std::shared_ptr<JobImage>) { ++pages; },
            [&](ScanExceptionPtr e) { done.set(e); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(0, done.count()) << "the scan ended before it could be stopped";
        capture.stopScanning();
        auto outcome = done.wait(std::chrono::seconds(30));
        ASSERT_TRUE(outcome.has_value());
        ASSERT_TRUE(*outcome);
        EXPECT_EQ(typeid(wsxscanning::ScanCancelledException), typeid(**outcome));
        EXPECT_EQ(-12, (*outcome)->getErrorCode());
        EXPECT_EQ(0, pages);
        EXPECT_TRUE(filesStartingWith(folder.path(), "").empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(1, done.count()) << "one end per scan";
    });
}

TEST_F(SlowSaneCaptureTest, UnloadingDuringAScanEndsItAsCancelled)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        ASSERT_FALSE(loadScanner(capture, kFirstScanner));
        capture.setTag(rationalTag(282, 150, 1));
        TempDir folder;
        ScanOutcome done;
        capture.startScanning(folder.path(), 1, FileTypeTiff, CompressionDefault, nullptr,
                              [&](ScanExceptionPtr e) { done.set(e); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        capture.unloadScanner();
        auto outcome = done.wait(std::chrono::seconds(10));
        ASSERT_TRUE(outcome.has_value()) << "the scan's end was never reported";
        ASSERT_TRUE(*outcome);
        EXPECT_EQ(-12, (*outcome)->getErrorCode());
        EXPECT_EQ("", capture.getCurrentScanner());
    });
}

// A load that fails, or a load of another scanner, lets the scanner loaded
// before go: another session gets it at once instead of waiting for it in vain.
TEST_F(SaneCaptureTest, ALaterLoadLetsTheEarlierScannerGo)
{
    runWithMainLoop([] {
        for (const std::string next : {"No such scanner", kSecondScanner})
        {
            DefaultCapture first;
            DefaultCapture second;
            ASSERT_FALSE(loadScanner(first, kFirstScanner));
            loadScanner(first, next);
            ScanOutcome other;
            const auto started = std::chrono::steady_clock::now();
            second.loadScanner(kFirstScanner, [&](ScanExceptionPtr e) { other.set(e); });
            auto outcome = other.wait(std::chrono::seconds(5));
            ASSERT_TRUE(outcome.has_value()) << "after loading '" << next << "' the first scanner stayed taken";
            EXPECT_FALSE(*outcome);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
            EXPECT_EQ(kFirstScanner, second.getCurrentScanner());
        }
    });
}

// The scanner loaded again right after a refused load (which let it go): the
// load opens it afresh rather than finding the session still open that the
// refused load was closing, so the setting and the scan after it work.
TEST_F(SaneCaptureTest, AScannerLoadedAgainAfterARefusedLoadWorks)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        for (int round = 0; round < 10; ++round)
        {
            ASSERT_FALSE(loadScanner(capture, kFirstScanner)) << "round " << round;
            ASSERT_TRUE(loadScanner(capture, "pnm:/etc/hostname")) << "round " << round;
            EXPECT_EQ("", capture.getCurrentScanner());
            auto again = loadScanner(capture, kFirstScanner);
            ASSERT_FALSE(again) << "round " << round << ": " << again->what();
            ASSERT_NO_THROW(capture.setTag(integerTag(1300, 3))) << "round " << round;
            TempDir folder;
            const ScanRun run = scan(capture, folder.path(), 3);
            ASSERT_TRUE(run.outcome.has_value()) << "round " << round;
            EXPECT_FALSE(*run.outcome) << "round " << round << ": " << (*run.outcome)->what();
            EXPECT_EQ(3u, run.pages.size()) << "round " << round;
        }
    });
}

class FeederFoundEmptyOnReadTest : public ::testing::Test
{
protected:
    SaneTestBackend m_Backend{backendWith([](TestBackendConfig& b) { b.readStatusCode = "SANE_STATUS_NO_DOCS"; })};
};

// A backend that finds the feeder empty only when the first sheet is read:
// the scan ends as an empty feeder (-23), as when sane_start says so.
TEST_F(FeederFoundEmptyOnReadTest, EndsAsAnEmptyFeeder)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        ASSERT_FALSE(loadScanner(capture, kFirstScanner));
        capture.setTag(integerTag(1300, 3));
        TempDir folder;
        ScanRun run = scan(capture, folder.path(), 2);
        ASSERT_TRUE(run.outcome.has_value());
        ASSERT_TRUE(*run.outcome);
        EXPECT_EQ(-23, (*run.outcome)->getErrorCode());
        EXPECT_EQ("The device is out of paper.", std::string((*run.outcome)->what()));
        EXPECT_TRUE(run.pages.empty());
    });
}

class LargeGlassTest : public ::testing::Test
{
protected:
    SaneTestBackend m_Backend{backendWith([](TestBackendConfig& b) { b.geometryMaxMm = 431.8; })}; // 17 inches
};

// 17 x 17 inches at 1200 dpi is some 20400 x 20400 pixels, more than a page may
// hold: the scan says so, and reads no data.
TEST_F(LargeGlassTest, APageBeyondThePixelLimitFailsWithItsReason)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        ASSERT_FALSE(loadScanner(capture, kFirstScanner));
        capture.setTag(rationalTag(282, 1200, 1));
        TempDir folder;
        const auto started = std::chrono::steady_clock::now();
        ScanRun run = scan(capture, folder.path(), 1);
        ASSERT_TRUE(run.outcome.has_value());
        ASSERT_TRUE(*run.outcome);
        EXPECT_EQ(-9931, (*run.outcome)->getErrorCode());
        EXPECT_EQ(" Details: The page is too large: 20399 x 20399 pixels (at most 32767 a side and 268435456 pixels)",
                  std::string((*run.outcome)->what()));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_TRUE(filesStartingWith(folder.path(), "").empty());
    });
}
