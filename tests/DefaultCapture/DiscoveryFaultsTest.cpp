// Scanner discovery when its own work fails: no memory for a pass, no thread
// for a pass or for the coordinator. Each fault happens where the real one
// would (a switch only tests use); the pass fails alone, the process lives
// on, and a later pass lists the scanner.
#include "tests/DefaultCapture/CaptureTestSupport.h"

#include "Platform/Host/ImageCapture/DeviceDiscovery.h"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace capturetest;
using Fault = platform::DeviceDiscovery::Fault;

namespace
{
struct FaultCase
{
    Fault fault;
    int times;
    const char* what;
};

class DiscoveryFaultsTest : public ::testing::TestWithParam<FaultCase>
{
protected:
    void SetUp() override
    {
        platform::DeviceDiscovery::setPollIntervalForTesting(std::chrono::milliseconds(100));
        platform::DeviceDiscovery::forgetForTesting();
    }
    void TearDown() override
    {
        platform::DeviceDiscovery::injectFaultForTesting(GetParam().fault, 0);
        platform::DeviceDiscovery::setPollIntervalForTesting(std::chrono::milliseconds(0));
    }
    SaneTestBackend m_Backend{backendWith([](TestBackendConfig& b) { b.devices = 1; })};
};

TEST_P(DiscoveryFaultsTest, APassThatFailsFailsAloneAndALaterOneListsTheScanner)
{
    const FaultCase& faultCase = GetParam();
    platform::DeviceDiscovery::injectFaultForTesting(faultCase.fault, faultCase.times);
    runWithMainLoop([&] {
        wsxscanning::DefaultCapture capture;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool listed = false;
        while (!listed && std::chrono::steady_clock::now() < deadline)
        {
            const auto scanners = capture.getScanners();
            listed = std::any_of(scanners.begin(), scanners.end(),
                                 [](const auto& s) { return s->m_Name == "Noname frontend-tester"; });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(listed) << faultCase.what;
        EXPECT_EQ(0, platform::DeviceDiscovery::faultsToComeForTesting(faultCase.fault))
            << faultCase.what << ": not every fault happened";
        EXPECT_FALSE(loadScanner(capture, "test:0")) << faultCase.what;
    });
}

INSTANTIATE_TEST_SUITE_P(Faults, DiscoveryFaultsTest,
                         ::testing::Values(FaultCase{Fault::PassOutOfMemory, 3, "no memory for a pass"},
                                           FaultCase{Fault::NoThreadForPass, 3, "no thread for a pass"},
                                           FaultCase{Fault::NoThreadToCoordinate, 1, "no thread to coordinate"}),
                         [](const auto& info) {
                             switch (info.param.fault)
                             {
                             case Fault::PassOutOfMemory:
                                 return "PassOutOfMemory";
                             case Fault::NoThreadForPass:
                                 return "NoThreadForPass";
                             default:
                                 return "NoThreadToCoordinate";
                             }
                         });
} // namespace
