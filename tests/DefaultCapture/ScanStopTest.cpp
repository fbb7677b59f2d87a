// Scans stopped at any moment, scans with read errors injected by the test
// backend, a device that ignores its stop and captures closed mid-scan: every
// scan ends within a few seconds, no request waits on the device, no page a
// scan delivered is lost, and the device stays usable.
#include "tests/DefaultCapture/CaptureTestSupport.h"

#include "Platform/Host/ImageCapture/DeviceDiscovery.h"
#include "Platform/Host/ImageCapture/DeviceWatchdog.h"
#include "Platform/Host/ImageCapture/SaneHelperProcess.h"
#include "WsxService/Tasks/ScanTask.h"
#include "WsxImaging/WsxImageStorage.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <set>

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

using wsxcommunication::TaskState;

// The state a job takes from the end of its scan.
TaskState statusCodeOf(const ScanExceptionPtr& error)
{
    return ScanTask::endState(error);
}

struct Rounds
{
    std::map<TaskState, int> byStatusCode;
    std::set<int> failureCodes;
    std::set<std::string> failureTexts;
    int pagesDelivered = 0;

    int ended(TaskState statusCode) const
    {
        auto found = byStatusCode.find(statusCode);
        return found == byStatusCode.end() ? 0 : found->second;
    }
};

// Starts `count` unlimited scans into `folder`, each stopped 0 to 20 ms after
// it started; every one must end within 5 s, and stopping must not wait. A
// scan may have delivered pages before its stop came (then it ends done or
// cancelled with them); none ends done without a page.
Rounds startThenStop(DefaultCapture& capture, const std::string& folder, int count, std::mt19937& random)
{
    std::uniform_int_distribution<int> delayMs(0, 20);
    Rounds rounds;
    for (int round = 0; round < count; ++round)
    {
        auto ended = std::make_shared<ScanOutcome>();
        auto pages = std::make_shared<std::atomic<int>>(0);
        capture.startScanning(
            folder, 0, FileTypeTiff, CompressionDefault, [pages](std::shared_ptr<wsxscanning::JobImage>) { ++*pages; },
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
        rounds.pagesDelivered += pages->load();
        if (statusCodeOf(*outcome) == TaskState::Done)
        {
            EXPECT_GT(pages->load(), 0) << "round " << round << " ended done without a page";
        }
        if (statusCodeOf(*outcome) == TaskState::Failed)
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

// Waits (bounded) until every SANE helper of the process has ended, so a
// device left behind by a test cannot reach into the next one.
void waitUntilHelpersEnded()
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (platform::SaneHelperProcess::running() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, platform::SaneHelperProcess::running());
}

struct StopCase
{
    const char* name;
    int scanType; // tag 1300: 2 flatbed, 3 feeder
    int rounds;
    std::set<int> allowedFailures;
};

class ScanStopTest : public ::testing::Test
{
protected:
    SaneTestBackend m_Backend;
};
} // namespace

TEST_F(ScanStopTest, ScansStoppedRightAfterTheyStartEndPromptlyAndKeepWhatTheyDelivered)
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
            EXPECT_EQ(c.rounds, rounds.ended(TaskState::Done) + rounds.ended(TaskState::Cancelled) +
                                    rounds.ended(TaskState::Failed))
                << c.name;
            EXPECT_GT(rounds.ended(TaskState::Cancelled), 0) << c.name << ": no stop took effect";
            EXPECT_EQ(static_cast<std::size_t>(rounds.pagesDelivered), filesStartingWith(folder.path(), "O_").size())
                << c.name << ": every delivered page is kept, and no other";
            for (int code : rounds.failureCodes)
            {
                EXPECT_EQ(1u, c.allowedFailures.count(code))
                    << c.name << ": failed with " << code << ", " << *rounds.failureTexts.begin();
            }
            EXPECT_TRUE(filesStartingWith(folder.path(), ".").empty()) << "no half-written page is left";
        }
        capture.setTag(rationalTag(282, 75, 1));
        expectAWorkingScan(capture);
    });
}

class InjectedReadErrorTest : public ::testing::TestWithParam<const char*>
{
protected:
    SaneTestBackend m_Backend{backendWith([](TestBackendConfig& b) { b.readStatusCode = GetParam(); })};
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
            EXPECT_EQ(0, rounds.ended(TaskState::Done)) << "a scan with read errors ended as done";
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
        EXPECT_EQ(TaskState::Failed, statusCodeOf(*outcome));
        const int expected = std::string(GetParam()) == "SANE_STATUS_JAMMED" ? -21 : -9931;
        EXPECT_EQ(expected, (*outcome)->getErrorCode()) << (*outcome)->what();
    });
}

INSTANTIATE_TEST_SUITE_P(ReadStatus, InjectedReadErrorTest,
                         ::testing::Values("SANE_STATUS_JAMMED", "SANE_STATUS_IO_ERROR"));

namespace
{
// Tests with the misbehaving backend of the tests (tests/tools/FakeSaneBackend.cpp).
class FakeBackendTest : public ::testing::Test
{
protected:
    static TestBackendConfig fake(const std::string& lines)
    {
        TestBackendConfig config;
        config.backends = "wsxfake";
        config.fake = lines;
        return config;
    }
    void SetUp() override
    {
        platform::SaneHelperProcess::Limits limits;
        // Short enough to keep the tests quick, long enough that a healthy
        // call never reaches them on a loaded machine.
        limits.discovery = std::chrono::milliseconds(5000);
        limits.open = std::chrono::milliseconds(5000);
        limits.option = std::chrono::milliseconds(2500);
        limits.silence = std::chrono::milliseconds(2500);
        platform::SaneHelperProcess::setLimitsForTesting(limits);
        platform::DeviceDiscovery::setPollIntervalForTesting(std::chrono::milliseconds(100));
        platform::DeviceDiscovery::forgetForTesting();
    }
    void TearDown() override
    {
        platform::SaneHelperProcess::setLimitsForTesting(platform::SaneHelperProcess::Limits());
        platform::DeviceDiscovery::setPollIntervalForTesting(std::chrono::milliseconds(0));
        platform::DeviceDiscovery::setPassesPerHelperForTesting(0);
        DeviceWatchdog::setCancelGraceForTesting(std::chrono::milliseconds(3000));
        waitUntilHelpersEnded();
    }
};

const char* const kFakeScanner = "Fake wsxfake";
const char* const kFakeSaneName = "wsxfake:0";

template <typename Call>
std::chrono::milliseconds timed(Call call)
{
    const auto start = Clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Waits (bounded) until the capture lists `name` or no longer does.
bool waitForListing(DefaultCapture& capture, const std::string& name, bool listed)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;)
    {
        const auto scanners = capture.getScanners();
        const bool found =
            std::any_of(scanners.begin(), scanners.end(), [&](const auto& s) { return s->m_Name == name; });
        if (found == listed)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
// Waits (bounded) until `condition` holds; the capture hears of a lost
// device on the main loop, a little after discovery tells its subscribers.
template <typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Loads `name` once discovery has settled: a device that was just lost and
// listed again may still be leaving the capture's list (which fails a load
// begun meanwhile). Gives the last failure when no load works within the wait.
wsxscanning::ScanExceptionPtr loadWhenSettled(DefaultCapture& capture, const std::string& name)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;)
    {
        auto failure = loadScanner(capture, name);
        if (!failure || Clock::now() >= deadline)
            return failure;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Records whether discovery ever told its subscribers a list without a
// device. A lost device may be listed again by the very next pass, sooner
// than a poll of the capture's list would see it gone.
class AbsenceWatch
{
public:
    explicit AbsenceWatch(std::string saneName)
        : m_Discovery(platform::DeviceDiscovery::acquire()), m_State(std::make_shared<State>())
    {
        m_Id = m_Discovery->subscribe([state = m_State, name = std::move(saneName)](const auto& devices) {
            const bool listed =
                std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.saneName == name; });
            std::lock_guard<std::mutex> lock(state->mutex);
            if (!listed && state->armed)
                state->seenAbsent = true;
            state->changed.notify_all();
        });
    }
    ~AbsenceWatch() { m_Discovery->unsubscribe(m_Id); }
    /// From now on a list without the device counts.
    void arm()
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        m_State->armed = true;
        m_State->seenAbsent = false;
    }
    bool seenAbsent() const
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        return m_State->seenAbsent;
    }
    bool waitForAbsence()
    {
        std::unique_lock<std::mutex> lock(m_State->mutex);
        return m_State->changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_State->seenAbsent; });
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false, seenAbsent = false;
    };
    std::shared_ptr<platform::DeviceDiscovery> m_Discovery;
    std::shared_ptr<State> m_State;
    int m_Id = 0;
};
} // namespace

// A backend that hangs, crashes or answers "no data" for ever in the middle of
// a page: the scan ends with "The scanner stopped answering" within its
// limit, nothing else waits, the scanner leaves the list and comes back once
// it answers again.
TEST_F(FakeBackendTest, AScanWhoseBackendHangsCrashesOrSpinsEndsAndTheScannerComesBack)
{
    for (const char* misbehaviour : {"read hang", "read crash", "read spin"})
    {
        SaneTestBackend backend(fake(misbehaviour));
        runWithMainLoop([&] {
            auto capture = std::make_unique<DefaultCapture>();
            AbsenceWatch watch(kFakeSaneName);
            ASSERT_TRUE(waitForListing(*capture, kFakeScanner, true));
            ASSERT_FALSE(loadScanner(*capture, kFakeScanner)) << misbehaviour;
            watch.arm();
            TempDir folder;
            auto ended = std::make_shared<ScanOutcome>();
            capture->startScanning(folder.path(), 1, FileTypeTiff, CompressionDefault, nullptr,
                                   [ended](ScanExceptionPtr e) { ended->set(e); });
            auto outcome = ended->wait(std::chrono::seconds(5));
            ASSERT_TRUE(outcome.has_value()) << misbehaviour << ": the scan did not end";
            ASSERT_TRUE(*outcome) << misbehaviour;
            EXPECT_EQ(TaskState::Failed, statusCodeOf(*outcome));
            EXPECT_EQ(-9931, (*outcome)->getErrorCode());
            EXPECT_EQ(" Details: The scanner stopped answering", std::string((*outcome)->what())) << misbehaviour;
            EXPECT_TRUE(filesStartingWith(folder.path(), "").empty()) << "no part of the page is kept";

            // The scanner is gone until discovery finds it again; nothing waits for it.
            EXPECT_TRUE(watch.waitForAbsence()) << misbehaviour;
            EXPECT_TRUE(eventually([&] { return capture->getCurrentScanner().empty(); }))
                << capture->getCurrentScanner();
            EXPECT_LT(timed([&] { capture->unloadScanner(); }), kPromptly);
            SaneTestBackend healthy(fake(""));
            ASSERT_FALSE(loadWhenSettled(*capture, kFakeScanner)) << misbehaviour << ": it did not come back";
            expectAWorkingScan(*capture);
            EXPECT_LT(timed([&] { capture.reset(); }), kPromptly);
            EXPECT_EQ(1, ended->count()) << "one end per scan";
        });
    }
}

// Opening, setting an option and listing, each hanging or crashing: every
// request comes back within its limit and the scanner comes back afterwards.
TEST_F(FakeBackendTest, OpensSettingsAndDiscoveryThatHangOrCrashAreBounded)
{
    for (const char* how : {"hang", "crash"})
    {
        SaneTestBackend backend(fake(""));
        runWithMainLoop([&] {
            DefaultCapture capture;
            AbsenceWatch watch(kFakeSaneName);
            ASSERT_TRUE(waitForListing(capture, kFakeScanner, true));

            SaneTestBackend opening(fake(std::string("open ") + how));
            auto failure = loadScanner(capture, kFakeScanner);
            ASSERT_TRUE(failure) << how;
            EXPECT_NE(std::string::npos, std::string(failure->what()).find("The scanner stopped answering"));
            EXPECT_EQ("", capture.getCurrentScanner());

            SaneTestBackend setting(fake(std::string("set ") + how));
            ASSERT_FALSE(loadWhenSettled(capture, kFakeScanner));
            watch.arm();
            // The setting was not taken, and the client is told so.
            EXPECT_LT(timed([&] {
                          try
                          {
                              capture.setTag(rationalTag(282, 150, 1));
                              ADD_FAILURE() << how << ": a setting the scanner never took succeeded";
                          }
                          catch (const wsxscanning::ScanException& e)
                          {
                              EXPECT_EQ(-9931, e.getErrorCode()) << how;
                              EXPECT_EQ(" Details: The scanner stopped answering", std::string(e.what())) << how;
                          }
                      }),
                      std::chrono::seconds(5))
                << how;
            // So is the next one, at once: the scanner has gone.
            EXPECT_THROW(capture.setTag(rationalTag(282, 75, 1)), wsxscanning::ScanException) << how;
            EXPECT_TRUE(watch.waitForAbsence()) << how;
            EXPECT_TRUE(eventually([&] { return capture.getCurrentScanner().empty(); })) << capture.getCurrentScanner();

            // A pass that hangs changes nothing; the next one that answers lists it.
            SaneTestBackend listing(fake(std::string("list ") + how));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            SaneTestBackend healthy(fake(""));
            ASSERT_FALSE(loadWhenSettled(capture, kFakeScanner)) << how;
            EXPECT_EQ("282=75/1", capture.getTag(282)->toString());
        });
    }
}

// A scan that does not stop when asked (its backend hangs) ends for its
// requester as cancelled after a short grace; its helper is ended by its own
// limit, and no page is written into the ended scan's folder.
TEST_F(FakeBackendTest, AScanThatIgnoresItsStopEndsCancelledAtOnce)
{
    DeviceWatchdog::setCancelGraceForTesting(std::chrono::milliseconds(200));
    SaneTestBackend backend(fake("read hang"));
    runWithMainLoop([&] {
        DefaultCapture capture;
        AbsenceWatch watch(kFakeSaneName);
        ASSERT_TRUE(waitForListing(capture, kFakeScanner, true));
        ASSERT_FALSE(loadScanner(capture, kFakeScanner));
        watch.arm();
        TempDir folder;
        auto ended = std::make_shared<ScanOutcome>();
        capture.startScanning(folder.path(), 1, FileTypeTiff, CompressionDefault, nullptr,
                              [ended](ScanExceptionPtr e) { ended->set(e); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        capture.stopScanning();
        auto outcome = ended->wait(std::chrono::milliseconds(800));
        ASSERT_TRUE(outcome.has_value()) << "the stopped scan did not end within its grace";
        EXPECT_EQ(TaskState::Cancelled, statusCodeOf(*outcome));
        // Its helper ended, the scanner left the list (the next pass may list
        // it again sooner than a poll of the capture's list would see it gone).
        EXPECT_TRUE(watch.waitForAbsence());
        EXPECT_EQ(1, ended->count());
        EXPECT_TRUE(filesStartingWith(folder.path(), "").empty());
    });
}

// Rows as backends lay them out (16-bit samples, padding after the pixels)
// come out as the same 8-bit grey page: the page is converted in the memory
// it was received into, so a fault there would garble it.
TEST_F(FakeBackendTest, PagesOfEveryRowLayoutKeepTheirPixels)
{
    for (const char* layout : {"layout gray8", "layout gray16", "layout padded"})
    {
        SCOPED_TRACE(layout);
        SaneTestBackend backend(fake(layout));
        runWithMainLoop([&] {
            DefaultCapture capture;
            ASSERT_TRUE(waitForListing(capture, kFakeScanner, true));
            ASSERT_FALSE(loadScanner(capture, kFakeScanner));
            TempDir folder;
            auto ended = std::make_shared<ScanOutcome>();
            capture.startScanning(folder.path(), 1, FileTypeTiff, CompressionNone, nullptr,
                                  [ended](ScanExceptionPtr e) { ended->set(e); });
            auto outcome = ended->wait(std::chrono::seconds(30));
            ASSERT_TRUE(outcome.has_value());
            ASSERT_FALSE(*outcome) << (*outcome)->what();
            auto image = wsximaging::WsxImageStorage::open(folder.file("O_1.tif"))->getImage(0);
            auto info = image->getImageInfo();
            ASSERT_EQ(64, info->width);
            ASSERT_EQ(48, info->height);
            ASSERT_EQ(8, info->colorFormat->bitsPerComponent);
            const std::uint8_t* pixels = image->lockData();
            const std::size_t rowBytes = image->getBytesPerRow();
            std::size_t wrong = 0;
            for (std::size_t y = 0; y < 48; ++y)
                for (std::size_t x = 0; x < 64; ++x)
                    wrong += pixels[y * rowBytes + x] != x * 4;
            image->unlockData();
            EXPECT_EQ(0u, wrong);
        });
    }
}

// A backend whose listing hangs, beside SANE's test backend: the test
// scanner is listed long before the hanging backend's limit and never leaves
// the list while that backend keeps failing; the hanging backend is asked
// less and less often, and its scanner is listed once it answers again.
TEST_F(FakeBackendTest, ABackendWhoseListingHangsHidesNoOtherScanner)
{
    auto config = [](const std::string& fakeLines) {
        return backendWith([&](TestBackendConfig& c) {
            c.devices = 1;
            c.backends = "wsxfake\ntest";
            c.fake = fakeLines;
        });
    };
    SaneTestBackend backend(config("list hang\ncount 1"));
    const std::string lists = SaneTestBackend::folder().file("lists.log");
    std::remove(lists.c_str());
    auto listings = [&] {
        std::ifstream in(lists);
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    };
    runWithMainLoop([&] {
        const auto started = Clock::now();
        DefaultCapture capture;
        AbsenceWatch watch("test:0");
        ASSERT_TRUE(waitForListing(capture, kScanner, true));
        EXPECT_LT(Clock::now() - started, platform::SaneHelperProcess::limits().discovery)
            << "the test scanner waited for the hanging backend";
        EXPECT_FALSE(capture.getScanners().empty());
        watch.arm();

        // Failing every second from now on (not every pass of 0.1 s), the
        // hanging backend is asked again after 0.2, 0.4, 0.8 and then 1.2 s.
        auto limits = platform::SaneHelperProcess::limits();
        limits.discovery = std::chrono::milliseconds(1000);
        platform::SaneHelperProcess::setLimitsForTesting(limits);
        const auto askedBefore = listings();
        std::this_thread::sleep_for(std::chrono::seconds(8));
        const auto asked = listings() - askedBefore;
        EXPECT_GE(asked, 2) << "the hanging backend was given up";
        EXPECT_LE(asked, 4) << "the hanging backend was asked every pass";
        EXPECT_FALSE(watch.seenAbsent()) << "the test scanner left the list";
        ASSERT_FALSE(loadScanner(capture, kScanner));
        expectAWorkingScan(capture);

        SaneTestBackend healthy(config(""));
        EXPECT_TRUE(waitForListing(capture, kFakeScanner, true)) << "the backend that answers again is not listed";
        EXPECT_FALSE(watch.seenAbsent());
    });
}

// A discovery helper answers a number of passes, then a fresh one takes over:
// a backend that leaks a descriptor on every pass leaks at most that many in
// a process that then ends, and the agent's own descriptors stay as they
// were.
TEST_F(FakeBackendTest, ABackendLeakingOnEveryPassLeaksOnlyWithinItsHelpersPasses)
{
    constexpr int kPassesPerHelper = 8;
    platform::DeviceDiscovery::setPassesPerHelperForTesting(kPassesPerHelper);
    SaneTestBackend backend(fake("leak 1"));
    const std::string leaks = SaneTestBackend::folder().file("leaks.log");
    std::remove(leaks.c_str());
    // The agent holds a socket for each helper; while one helper takes over
    // from another that count moves for a moment: the count seen most often.
    auto openDescriptors = [] {
        std::map<std::size_t, int> seen;
        for (int sample = 0; sample < 20; ++sample)
        {
            std::size_t count = 0;
            for (const auto& entry : boost::filesystem::directory_iterator("/proc/self/fd"))
                count += entry.path().filename() != "." ? 1 : 0;
            ++seen[count];
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
        return std::max_element(seen.begin(), seen.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    };
    auto passes = [&] {
        std::ifstream in(leaks);
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    };
    runWithMainLoop([&] {
        DefaultCapture capture;
        ASSERT_TRUE(waitForListing(capture, kFakeScanner, true));
        // From the first pass of the helper the backend keeps (it answered
        // alone first, then joined the shared one).
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (passes() < 3 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::size_t before = openDescriptors();
        const auto first = passes();
        while (passes() < first + 4 * kPassesPerHelper && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(passes(), first + 4 * kPassesPerHelper) << "discovery did not run its passes";
        EXPECT_EQ(before, openDescriptors());
    });
    // Each helper leaked the same few descriptor numbers, one a pass.
    std::ifstream in(leaks);
    std::set<std::string> numbers;
    for (std::string line; std::getline(in, line);)
        numbers.insert(line);
    EXPECT_LE(numbers.size(), static_cast<std::size_t>(kPassesPerHelper));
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
            waitUntilHelpersEnded();
        }
    });
}
