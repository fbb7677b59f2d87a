// Watches the backend calls of one device's worker and gives up on a scan
// whose device stopped answering.
//
// The worker marks every call into the backend. A call that has not returned
// within the "unanswered" limit makes the device unresponsive: requests then
// fail at once instead of queueing behind the stuck call. While a scan runs,
// a thread of the watchdog's own looks at the clock: when the device stops
// answering, or the scan is still running a grace period after it was asked
// to stop, the scan is settled once through the owner's settle function, and
// the worker's own end of that scan (should it ever come) is not reported.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace platform
{
class DeviceWatchdog
{
public:
    struct Limits
    {
        /// Longest time a backend call may take before the device counts as
        /// not answering. Long enough for a lamp to warm up.
        std::chrono::milliseconds unanswered{30000};
        /// How long a scan may go on after it was asked to stop.
        std::chrono::milliseconds cancelGrace{3000};
    };
    static Limits limits();
    /// Tests shorten the limits; they hold for every device of the process.
    static void setLimitsForTesting(const Limits& limits);
    /// Tests make a device stop answering: `hook` runs on the worker at the
    /// start of every marked backend call, with the call's name, and may block.
    static void setBackendHookForTesting(std::function<void(const char* call)> hook);

    enum class Verdict
    {
        Unanswered,   // the device stopped answering
        CancelIgnored // the scan did not stop in time
    };
    using Settle = std::function<void(Verdict)>;

    DeviceWatchdog() = default;
    /// Stops the watching thread.
    ~DeviceWatchdog();
    DeviceWatchdog(const DeviceWatchdog&) = delete;
    DeviceWatchdog& operator=(const DeviceWatchdog&) = delete;

    // --- the worker's backend calls ---
    void enterBackend(const char* call);
    /// A sign of life inside a long call (each block a read returns).
    void answered();
    void leaveBackend();
    /// A backend call has run beyond the limit and not returned yet.
    bool unresponsive() const;

    // --- one scan, from its request to its end ---
    /// Starts watching a scan; `settle` runs on the watchdog's thread, at most once.
    void watchScan(Settle settle);
    void cancelRequested();
    bool scanSettled() const;
    /// The worker ended the scan: false when the watchdog had settled it already.
    bool scanEnded();
    /// Ends the watching thread (it never blocks, so the join is short).
    void stop();

private:
    void watch();

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::optional<std::chrono::steady_clock::time_point> m_BackendSince;
    std::optional<std::chrono::steady_clock::time_point> m_CancelSince;
    Settle m_Settle;
    bool m_Watching = false;
    bool m_Settled = false;
    bool m_Stopping = false;
    std::thread m_Thread;
};

/// Marks one backend call (or a group of calls) of the worker.
class BackendCall
{
public:
    BackendCall(DeviceWatchdog& watchdog, const char* call) : m_Watchdog(watchdog) { m_Watchdog.enterBackend(call); }
    ~BackendCall() { m_Watchdog.leaveBackend(); }
    BackendCall(const BackendCall&) = delete;
    BackendCall& operator=(const BackendCall&) = delete;

private:
    DeviceWatchdog& m_Watchdog;
};
} // namespace platform
