// Process-wide discovery of scanners: sane_get_devices in helper processes
// of ours (so whatever a backend leaks or breaks ends with its helper).
//
// SANE has no hot-plug events, so discovery asks at once and then every few
// seconds, also while scans run, and tells every subscriber the list
// whenever it changed. Backends are asked apart from each other, so that one
// that hangs (a network host that accepts and never answers) costs only its
// own devices: every backend is first asked by a helper of its own, with its
// own time limit; those that answered are then asked together by one helper
// per pass, and a shared helper that fails sends its backends back to one
// helper each, which finds the culprit. A backend that ever failed stays on
// its own, and one that keeps failing is asked less and less often (up to a
// minute apart). Later discoveries of the process (the next session's) start
// from what the earlier ones learnt. A device counts as gone when two answers in a row from its
// backend missed it (a failure counts as a miss), or at once when its own
// helper was lost (forget()); a later answer that lists it brings it back.
// Cameras and frame grabbers that SANE also lists are left out. The threads
// run while anyone holds the discovery.
#pragma once

#include "Platform/Host/ImageCapture/CaptureTypes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform
{
class DeviceDiscovery
{
public:
    using Listener = std::function<void(const std::vector<DiscoveredDevice>&)>;

    /// The running discovery, started when nobody held it.
    static std::shared_ptr<DeviceDiscovery> acquire();
    /// Drops `saneName` from the list of the running discovery (if any) at
    /// once, telling the subscribers on the calling thread, and asks for a
    /// pass soon.
    static void forget(const std::string& saneName);
    /// Stops the thread (a pass in progress is killed).
    ~DeviceDiscovery();
    DeviceDiscovery(const DeviceDiscovery&) = delete;
    DeviceDiscovery& operator=(const DeviceDiscovery&) = delete;

    /// Registers `listener`, which gets the device list after every change,
    /// on the discovery thread; when a pass has already completed it gets the
    /// current list at once, on the calling thread. Returns an id for
    /// unsubscribe(). Listeners must not call back into the discovery.
    int subscribe(Listener listener);
    void unsubscribe(int id);
    /// Asks every backend not held back by its failures now, unless that was
    /// asked within the last second (a session that starts browsing sees a
    /// current list).
    void requestPass();

    /// Time between two passes.
    static constexpr std::chrono::seconds kPollInterval{5};
    /// A backend that keeps failing waits up to this many intervals.
    static constexpr int kLongestBackOff = 12;
    /// The first list is told once every backend answered or failed, or
    /// after this long, whichever comes first.
    static constexpr std::chrono::seconds kFirstListWait{2};
    /// Tests make passes come quicker; 0 returns to kPollInterval.
    static void setPollIntervalForTesting(std::chrono::milliseconds interval);
    /// Tests start from a process that has learnt nothing of its backends.
    static void forgetBackendsForTesting();

    struct State;

private:
    DeviceDiscovery();
    std::shared_ptr<State> m_State;
};
} // namespace platform
