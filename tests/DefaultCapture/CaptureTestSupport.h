// Shared helpers of the scanner tests: a private SANE configuration with
// SANE's "test" backend (and the tests' own misbehaving "wsxfake"), a main
// loop driven by the test, and waits.
#pragma once

#include "DefaultCapture/DefaultCapture.h"
#include "Platform/Host/App/MainLoop.h"
#include "WsxService/Tasks/AsyncTask.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include "tests/support/TempDir.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace capturetest
{
using ::TempDir;

/// Options of the test backend's configuration file.
struct TestBackendConfig
{
    int devices = 2;
    double geometryMaxMm = 160.0;
    bool readDelay = false;
    int readDelayMicroseconds = 200000;
    std::string picture = "Solid black";
    /// What sane_read answers instead of data ("Default": data), e.g.
    /// "SANE_STATUS_JAMMED".
    std::string readStatusCode = "Default";
    /// The backends SANE loads (dll.conf).
    std::string backends = "test";
    /// The lines of wsxfake.conf (see tests/tools/FakeSaneBackend.cpp).
    std::string fake;
};

// The test backend's settings with one change made by `change`.
template <typename Change>
TestBackendConfig backendWith(Change change)
{
    TestBackendConfig backend;
    change(backend);
    return backend;
}

/// The SANE configuration: one folder for the whole test program, made its
/// SANE_CONFIG_DIR before any helper starts, with the tests' own backend on
/// LD_LIBRARY_PATH. Every SANE helper reads the files afresh when it starts,
/// so a test may change them at any time.
class SaneTestBackend
{
public:
    explicit SaneTestBackend(const TestBackendConfig& config = TestBackendConfig())
    {
        static const bool pointed = [] {
            ::setenv("SANE_CONFIG_DIR", folder().path().c_str(), 1);
            ::setenv("LD_LIBRARY_PATH", WSX_BINARY_DIR "/tests/sane-backends", 1);
            return true;
        }();
        (void)pointed;
        std::ofstream(folder().file("dll.conf")) << config.backends << "\n";
        std::ofstream(folder().file("wsxfake.conf")) << config.fake << "\n";
        std::ofstream conf(folder().file("test.conf"));
        conf << "number_of_devices " << config.devices << "\n"
             << "mode Gray\n"
             << "depth 8\n"
             << "hand-scanner false\n"
             << "three-pass false\n"
             << "three-pass-order RGB\n"
             << "resolution_min 1.0\n"
             << "resolution_max 1200.0\n"
             << "resolution_quant 1.0\n"
             << "resolution 75.0\n"
             << "test-picture \"" << config.picture << "\"\n"
             << "invert-endianess false\n"
             << "read-limit false\n"
             << "read-limit-size 1\n"
             << "read-delay " << (config.readDelay ? "true" : "false") << "\n"
             << "read-delay-duration " << config.readDelayMicroseconds << "\n"
             << "read-status-code \"" << config.readStatusCode << "\"\n"
             << "ppl-loss 0\n"
             << "fuzzy-parameters false\n"
             << "non-blocking false\n"
             << "select-fd false\n"
             << "enable-test-options false\n"
             << "geometry_min 0.0\n"
             << "geometry_max " << config.geometryMaxMm << "\n"
             << "geometry_quant 1.0\n"
             << "tl_x 0.0\n"
             << "tl_y 0.0\n"
             << "br_x 80.0\n"
             << "br_y 100.0\n";
    }

    /// The configuration folder (the fake backend writes its leaks.log there).
    static TempDir& folder()
    {
        static TempDir configuration;
        return configuration;
    }
};

/// Runs `scenario` on a thread of its own while this (the main) thread runs
/// the main loop, which delivers the scanner reports; returns when the
/// scenario is over. Failures inside the scenario are reported by GoogleTest.
inline void runWithMainLoop(const std::function<void()>& scenario)
{
    platform::MainLoop::initialize();
    std::exception_ptr failure;
    std::thread worker([&] {
        try
        {
            scenario();
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        platform::MainLoop::postToMain([] { platform::MainLoop::quit(); });
    });
    platform::MainLoop::run();
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

/// A value some other thread delivers.
template <typename T>
class Outcome
{
public:
    void set(T value)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Value = std::move(value);
        ++m_Count;
        m_Changed.notify_all();
    }
    /// The value, or none when it did not come within `limit`.
    std::optional<T> wait(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait_for(lock, limit, [this] { return m_Count > 0; });
        return m_Value;
    }
    int count() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Count;
    }

private:
    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::optional<T> m_Value;
    int m_Count = 0;
};

using ScanOutcome = Outcome<wsxscanning::ScanExceptionPtr>;

/// Loads `name` and waits for the outcome (an empty pointer on success).
inline wsxscanning::ScanExceptionPtr loadScanner(wsxscanning::CaptureInterface& capture, const std::string& name)
{
    ScanOutcome outcome;
    capture.loadScanner(name, [&](wsxscanning::ScanExceptionPtr e) { outcome.set(e); });
    auto result = outcome.wait();
    EXPECT_TRUE(result.has_value()) << "no load report for " << name;
    return result ? *result : nullptr;
}

/// The status of a task once it has ended (polled), or its last status.
inline std::shared_ptr<wsxcommunication::Result> waitForTask(AsyncTaskInterface& task,
                                                             std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        auto status = task.getStatus();
        auto taskStatus = std::dynamic_pointer_cast<wsxcommunication::StatusResult>(status);
        if (!taskStatus || taskStatus->m_StatusCode != wsxcommunication::TaskState::Running ||
            std::chrono::steady_clock::now() >= deadline)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline std::shared_ptr<wsxscanning::Tag> integerTag(int number, int value)
{
    auto tag = std::make_shared<wsxscanning::Tag>(number, wsxscanning::TagType::Integer);
    tag->setTagValue(std::make_shared<wsxscanning::TagValue>(value));
    return tag;
}

inline std::shared_ptr<wsxscanning::Tag> rationalTag(int number, int numerator, int denominator)
{
    auto tag = std::make_shared<wsxscanning::Tag>(number, wsxscanning::TagType::Rational);
    tag->setTagValue(std::make_shared<wsxscanning::TagValue>(numerator, denominator, std::string()));
    return tag;
}

inline std::shared_ptr<wsxscanning::Tag> stringTag(int number, const std::string& value)
{
    auto tag = std::make_shared<wsxscanning::Tag>(number, wsxscanning::TagType::String);
    tag->setTagValue(std::make_shared<wsxscanning::TagValue>(value));
    return tag;
}

/// Names of the files in a folder whose names start with `prefix`.
inline std::vector<std::string> filesStartingWith(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
    {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}
// Tests whose scanner reads slowly (0.2 s a read), so that a scan is still
// running when they stop or close it.
class SlowReadsTest : public ::testing::Test
{
protected:
    SaneTestBackend m_Backend{backendWith([](TestBackendConfig& b) {
        b.readDelay = true;
        b.readDelayMicroseconds = 200000;
    })};
};

} // namespace capturetest
