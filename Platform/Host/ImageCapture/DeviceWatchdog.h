// Ends a scan for its requester when the device does not stop in time.
//
// A scan that was asked to stop is settled once, through the owner's settle
// function on the watchdog's own thread, when it is still running a grace
// period later (the device's helper is inside a call that only its own time
// limit ends). The worker's own end of that scan, should it come, is then
// not reported. Calls that do not answer at all are ended by the helper's
// time limits (see SaneHelperProcess.h), not here.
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
    /// How long a scan may go on after it was asked to stop.
    static std::chrono::milliseconds cancelGrace();
    /// Tests shorten the grace; it holds for every device of the process.
    static void setCancelGraceForTesting(std::chrono::milliseconds grace);

    using Settle = std::function<void()>;

    DeviceWatchdog() = default;
    /// Stops the watching thread.
    ~DeviceWatchdog();
    DeviceWatchdog(const DeviceWatchdog&) = delete;
    DeviceWatchdog& operator=(const DeviceWatchdog&) = delete;

    /// Starts watching a scan; `settle` runs on the watchdog's thread, at most
    /// once. Throws std::system_error when no thread can be made (the scan
    /// counts as watched until scanEnded()).
    void watchScan(Settle settle);
    void cancelRequested();
    bool scanSettled() const;
    /// Ends the watched scan for its requester now (the device is going
    /// away): false when it was not running or was settled already.
    bool settleNow();
    /// The worker ended the scan: false when the watchdog had settled it already.
    bool scanEnded();
    /// Ends the watching thread (it never blocks, so the join is short).
    void stop();

private:
    void watch();

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::optional<std::chrono::steady_clock::time_point> m_CancelSince;
    Settle m_Settle;
    bool m_Watching = false;
    bool m_Settled = false;
    bool m_Stopping = false;
    std::thread m_Thread;
};
} // namespace platform
