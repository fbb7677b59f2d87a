// Scans stopped at any moment, scans with read errors injected by the test
// backend, a device that stops answering and captures closed mid-scan: every
// scan ends within a few seconds, no request waits on the device, and the
// device stays usable.
#include "tests/DefaultCapture/CaptureTestSupport.h"

#include "Platform/Host/ImageCapture/DeviceWatchdog.h"
#include "Platform/Host/ImageCapture/SaneLibrary.h"

#include <map>
#include <random>
#include <set>
#include <typeinfo>

using namespace capturetest;
using platform::DeviceWatchdog;
using wsxscanning::DefaultCapture;
using wsxscanning::ScanExceptionPtr;
using Clock = std::chrono::steady_clock;

namespace
{
const char* const kScanner = "Noname frontend-tester";
constexpr auto kEndLimit = std::chrono::seconds(5);
constexpr auto kPromptly = std::chrono::seconds(2);

// The status a job takes from the end of its scan: 1 done, 2 cancelled, 3 failed.
int statusCodeOf(const ScanExceptionPtr& error)
{
    if (!error)
        return 1;
    return typeid(*error) == typeid(wsxscanning::ScanCancelledException) ? 2 : 3;
}

struct Rounds
{
    std::map<int, int> byStatusCode;
    std::set<int> failureCodes;
    std::set<std::string> failureTexts;

    int ended(int statusCode) const
    {
        auto found = byStatusCode.find(statusCode);
        return found == byStatusCode.end() ? 0 : found->second;
    }
};

// Starts `count` unlimited scans into `folder`, each stopped 0 to 20 ms after
// it started; every one must end within 5 s, and stopping must not wait.
Rounds startThenStop(DefaultCapture& capture, const std::string& folder, int count, std::mt19937& random)
{
    std::uniform_int_distribution<int> delayMs(0, 20);
    Rounds rounds;
    for (int round = 0; round < count; ++round)
    {
        auto ended = std::make_shared<ScanOutcome>();
        capture.startScanning(folder, 0, FileTypeTiff, CompressionDefault, nullptr,
                              [ended](ScanExceptionPtr e) { ended->set(e); });
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        const auto stopAt = Clock::now();
        capture.stopScanning();
        EXPECT_LT(Clock::now() - stopAt, std::chrono::seconds(1)) << "stopScanning waited, round " << round;
        auto outcome = ended->wait(kEndLimit);
        if (!outcome)
        {
            ADD_FAILURE() << "round " << round << " did not end within 5 s";
            break;
        }
        ++rounds.byStatusCode[statusCodeOf(*outcome)];
        if (statusCodeOf(*outcome) == 3)
        {
            rounds.failureCodes.insert((*outcome)->getErrorCode());
            rounds.failureTexts.insert((*outcome)->what());
        }
    }
    return rounds;
}

// One limited scan that must succeed: the device still works.
void expectAWorkingScan(DefaultCapture& capture)
{
    TempDir folder;
    auto ended = std::make_shared<ScanOutcome>();
    capture.startScanning(folder.path(), 1, FileTypeTiff, CompressionDefault, nullptr,
                          [ended](ScanExceptionPtr e) { ended->set(e); });
    auto outcome = ended->wait(std::chrono::seconds(30));
    ASSERT_TRUE(outcome.has_value()) << "the scan did not end";
    EXPECT_FALSE(*outcome) << (*outcome)->what();
    EXPECT_EQ(1u, filesStartingWith(folder.path(), "O_").size());
}

// Waits (bounded) until no device of the process opens or scans any more, so
// a device left behind by a test cannot reach into the next one.
void waitUntilDevicesIdle()
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (platform::SaneLibrary::isDeviceActive() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(platform::SaneLibrary::isDeviceActive());
}

struct StopCase
{
    const char* name;
    int scanType;  // tag 1300: 2 flatbed, 3 feeder
    int rounds;
    std::set<int> allowedFailures;
};

class ScanStopTest : public ::testing::Test
{
protected:
    SaneTestBackend m_Backend;
};
} // namespace

TEST_F(ScanStopTest, ScansStoppedRightAfterTheyStartAllEndCancelledOrFailed)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        ASSERT_FALSE(loadScanner(capture, kScanner));
        capture.setTag(rationalTag(282, 300, 1)); // pages big enough that no scan ends by itself within 20 ms
        std::mt19937 random(20261213);
        // The feeder runs empty now and then (-23); the flatbed never fails.
        for (const StopCase& c : {StopCase{"feeder", 3, 250, {-23}}, StopCase{"flatbed", 2, 250, {}}})
        {
            capture.setTag(integerTag(1300, c.scanType));
            TempDir folder;
            const Rounds rounds = startThenStop(capture, folder.path(), c.rounds, random);
            EXPECT_EQ(c.rounds, rounds.ended(2) + rounds.ended(3)) << c.name << ": every scan ends cancelled or failed";
            EXPECT_GT(rounds.ended(2), c.rounds / 2) << c.name;
            for (int code : rounds.failureCodes)
                EXPECT_EQ(1u, c.allowedFailures.count(code))
                    << c.name << ": failed with " << code << ", " << *rounds.failureTexts.begin();
            EXPECT_TRUE(filesStartingWith(folder.path(), ".").empty()) << "no half-written page is left";
        }
        capture.setTag(rationalTag(282, 75, 1));
        expectAWorkingScan(capture);
    });
}

class InjectedReadErrorTest : public ::testing::TestWithParam<const char*>
{
protected:
    static TestBackendConfig config(const char* status)
    {
        TestBackendConfig backend;
        backend.readStatusCode = status;
        return backend;
    }
    SaneTestBackend m_Backend{config(GetParam())};
};

TEST_P(InjectedReadErrorTest, ScansFailingOnReadEndWhetherStoppedOrNot)
{
    runWithMainLoop([] {
        DefaultCapture capture;
        ASSERT_FALSE(loadScanner(capture, kScanner));
        std::mt19937 random(7);
        for (const int scanType : {3, 2})
        {
            capture.setTag(integerTag(1300, scanType));
            TempDir folder;
            const Rounds rounds = startThenStop(capture, folder.path(), 20, random); // 80 in all
            // A stop that comes before the error shows makes it a cancelled scan.
            EXPECT_EQ(0, rounds.ended(1)) << "a scan with read errors ended as done";
            EXPECT_TRUE(filesStartingWith(folder.path(), "O_").empty());
        }
        // Unstopped, the error itself ends the scan.
        auto ended = std::make_shared<ScanOutcome>();
        TempDir folder;
        capture.startScanning(folder.path(), 1, FileTypeTiff, CompressionDefault, nullptr,
                              [ended](ScanExceptionPtr e) { ended->set(e); });
        auto outcome = ended->wait(kEndLimit);
        ASSERT_TRUE(outcome.has_value());
        ASSERT_TRUE(*outcome);
        EXPECT_EQ(3, statusCodeOf(*outcome));
        const int expected = std::string(GetParam()) == "SANE_STATUS_JAMMED" ? -21 : -9931;
        EXPECT_EQ(expected, (*outcome)->getErrorCode()) << (*outcome)->what();
    });
}

INSTANTIATE_TEST_SUITE_P(ReadStatus, InjectedReadErrorTest,
                         ::testing::Values("SANE_STATUS_JAMMED", "SANE_STATUS_IO_ERROR"));

namespace
{
// Makes the device's sane_read calls hang until released, as a scanner that
// stops answering would.
class HangingReads
{
public:
    HangingReads() : m_State(std::make_shared<State>())
    {
        auto state = m_State;
        DeviceWatchdog::setBackendHookForTesting([state](const char* call) {
            if (std::string(call) != "sane_read")
                return;
            std::unique_lock<std::mutex> lock(state->lock);
            ++state->hanging;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    ~HangingReads()
    {
        release();
        DeviceWatchdog::setBackendHookForTesting(nullptr);
    }
    bool waitUntilHanging()
    {
        std::unique_lock<std::mutex> lock(m_State->lock);
        return m_State->changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_State->hanging > 0; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_State->lock);
        m_State->released = true;
        m_State->changed.notify_all();
    }

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable changed;
        int hanging = 0;
        bool released = false;
    };
    std::shared_ptr<State> m_State;
};

class WatchdogTest : public ::testing::Test
{
protected:
    void TearDown() override { DeviceWatchdog::setLimitsForTesting(DeviceWatchdog::Limits()); }
    SaneTestBackend m_Backend;
};

template <typename Call>
std::chrono::milliseconds timed(Call call)
{
    const auto start = Clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}
} // namespace

TEST_F(WatchdogTest, AScanWhoseDeviceStopsAnsweringFailsAndNothingWaitsForTheDevice)
{
    DeviceWatchdog::setLimitsForTesting({std::chrono::milliseconds(400), std::chrono::milliseconds(300)});
    HangingReads hang;
    runWithMainLoop([&] {
        auto capture = std::make_unique<DefaultCapture>();
        ASSERT_FALSE(loadScanner(*capture, kScanner));
        TempDir folder;
        auto ended = std::make_shared<ScanOutcome>();
        capture->startScanning(folder.path(), 1, FileTypeTiff, CompressionDefault, nullptr,
                               [ended](ScanExceptionPtr e) { ended->set(e); });
        ASSERT_TRUE(hang.waitUntilHanging());
        auto outcome = ended->wait(kEndLimit);
        ASSERT_TRUE(outcome.has_value()) << "the watchdog did not settle the scan";
        ASSERT_TRUE(*outcome);
        EXPECT_EQ(3, statusCodeOf(*outcome));
        EXPECT_EQ(-9931, (*outcome)->getErrorCode());
        EXPECT_NE(std::string::npos, std::string((*outcome)->what()).find("The scanner stopped answering"));

        // Nothing a session does with the scanner now waits for it.
        EXPECT_LT(timed([&] { capture->stopScanning(); }), kPromptly);
        EXPECT_LT(timed([&] { EXPECT_EQ("282=75/1", capture->getTag(282)->toString()); }), kPromptly);
        auto refused = std::make_shared<ScanOutcome>();
        capture->startScanning(folder.path(), 1, FileTypeTiff, CompressionDefault, nullptr,
                               [refused](ScanExceptionPtr e) { refused->set(e); });
        auto second = refused->wait(kPromptly);
        ASSERT_TRUE(second.has_value()) << "a second scan was left hanging";
        EXPECT_EQ(3, statusCodeOf(*second));
        EXPECT_LT(timed([&] { capture->unloadScanner(); }), kPromptly);
        EXPECT_EQ("", capture->getCurrentScanner());
        EXPECT_LT(timed([&] { EXPECT_TRUE(loadScanner(*capture, kScanner)) << "a stuck scanner loaded"; }),
                  kPromptly);
        EXPECT_LT(timed([&] { capture.reset(); }), kPromptly) << "closing waited for the stuck device";
        EXPECT_EQ(1, ended->count()) << "one end per scan";
    });
    hang.release();
    waitUntilDevicesIdle();
}

TEST_F(WatchdogTest, AScanThatIgnoresItsStopEndsCancelledAndTheDeviceRecovers)
{
    DeviceWatchdog::setLimitsForTesting({std::chrono::seconds(30), std::chrono::milliseconds(300)});
    HangingReads hang;
    runWithMainLoop([&] {
        DefaultCapture capture;
        ASSERT_FALSE(loadScanner(capture, kScanner));
        TempDir folder;
        auto ended = std::make_shared<ScanOutcome>();
        capture.startScanning(folder.path(), 1, FileTypeTiff, CompressionDefault, nullptr,
                              [ended](ScanExceptionPtr e) { ended->set(e); });
        ASSERT_TRUE(hang.waitUntilHanging());
        capture.stopScanning();
        auto outcome = ended->wait(kEndLimit);
        ASSERT_TRUE(outcome.has_value()) << "the stopped scan did not end";
        EXPECT_EQ(2, statusCodeOf(*outcome));

        // The device answers again: its late end is not reported twice, and it scans.
        hang.release();
        waitUntilDevicesIdle();
        EXPECT_EQ(1, ended->count());
        expectAWorkingScan(capture);
    });
}

using SlowScanShutdownTest = SlowReadsTest;

TEST_F(SlowScanShutdownTest, ClosingTheCaptureDuringAScanReturnsPromptly)
{
    runWithMainLoop([] {
        for (const int scanType : {2, 3})
        {
            auto capture = std::make_unique<DefaultCapture>();
            ASSERT_FALSE(loadScanner(*capture, kScanner));
            capture->setTag(integerTag(1300, scanType));
            capture->setTag(rationalTag(282, 150, 1));
            TempDir folder;
            auto ended = std::make_shared<ScanOutcome>();
            capture->startScanning(folder.path(), 0, FileTypeTiff, CompressionDefault, nullptr,
                                   [ended](ScanExceptionPtr e) { ended->set(e); });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_LT(timed([&] { capture.reset(); }), kPromptly) << "scan type " << scanType;
            waitUntilDevicesIdle();
        }
    });
}
