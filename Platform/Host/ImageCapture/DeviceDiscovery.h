// Process-wide discovery of scanners: sane_get_devices, each pass in a fresh
// helper process (so whatever a backend leaks or breaks ends with it).
//
// SANE has no hot-plug events, so one thread runs a pass at once and then
// every few seconds, also while scans run, and tells every subscriber the
// list whenever it changed. A pass whose helper does not answer within its
// time limit is killed and changes nothing. A device counts as gone when two
// passes in a row missed it, or at once when its own helper was lost
// (forget()); a later pass that lists it brings it back. Cameras and frame
// grabbers that SANE also lists are left out. The thread runs while anyone
// holds the discovery.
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
    /// Runs a pass now unless one started within the last second (a session
    /// that starts browsing sees a current list).
    void requestPass();

    /// Time between two passes.
    static constexpr std::chrono::seconds kPollInterval{5};
    /// Tests make passes come quicker; 0 returns to kPollInterval.
    static void setPollIntervalForTesting(std::chrono::milliseconds interval);

    struct State;

private:
    DeviceDiscovery();
    std::shared_ptr<State> m_State;
};
} // namespace platform
