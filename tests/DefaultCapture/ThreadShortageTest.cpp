// A system that has no thread to give (pthread_create fails with EAGAIN) for
// the work a request starts: a load whose scanner needs its worker thread
// and a scan that needs its watchdog fail at once with a clear error, the
// agent goes on, and the same scanner loads and scans once threads can be
// made again.
//
// The threads are refused through the program's own pthread_create.
#include "tests/DefaultCapture/CaptureTestSupport.h"
#include "tests/support/RefusedThreads.h"

using namespace capturetest;
using wsxscanning::DefaultCapture;
using wsxscanning::ScanExceptionPtr;

using refusedthreads::NoThreadsHere;

namespace
{
const char* const kScanner = "Noname frontend-tester";
const char* const kCannotTakeWork = "The scanner cannot take work now";

ScanExceptionPtr scan(DefaultCapture& capture, const std::string& folder)
{
    auto ended = std::make_shared<ScanOutcome>();
    capture.startScanning(folder, 1, FileTypeTiff, CompressionDefault, nullptr,
                          [ended](ScanExceptionPtr e) { ended->set(e); });
    auto outcome = ended->wait(std::chrono::seconds(30));
    EXPECT_TRUE(outcome.has_value()) << "the scan did not end";
    EXPECT_EQ(1, ended->count()) << "one end per scan";
    return outcome ? *outcome : nullptr;
}
} // namespace

TEST(ThreadShortage, ALoadAndAScanWithoutThreadsFailAloneAndTheScannerWorksAfterwards)
{
    SaneTestBackend backend;
    runWithMainLoop([&] {
        DefaultCapture capture;
        ASSERT_FALSE(capture.getScanners().empty());

        // The scanner's worker thread cannot be made: the load fails at once.
        {
            NoThreadsHere refused;
            auto failure = loadScanner(capture, kScanner);
            ASSERT_TRUE(failure);
            EXPECT_EQ(-9927, failure->getErrorCode());
            EXPECT_NE(std::string::npos, std::string(failure->what()).find(kCannotTakeWork)) << failure->what();
        }
        EXPECT_EQ("", capture.getCurrentScanner());
        ASSERT_FALSE(loadScanner(capture, kScanner)) << "the scanner does not load once threads can be made";

        // The scan's watchdog cannot be made: the scan ends at once, as failed.
        TempDir refusedFolder;
        {
            NoThreadsHere refused;
            auto failure = scan(capture, refusedFolder.path());
            ASSERT_TRUE(failure);
            EXPECT_EQ(-9931, failure->getErrorCode());
            EXPECT_NE(std::string::npos, std::string(failure->what()).find(kCannotTakeWork)) << failure->what();
        }
        EXPECT_TRUE(filesStartingWith(refusedFolder.path(), "").empty());
        TempDir folder;
        EXPECT_FALSE(scan(capture, folder.path())) << "the scanner does not scan once threads can be made";
        EXPECT_EQ(1u, filesStartingWith(folder.path(), "O_").size());
    });
}
