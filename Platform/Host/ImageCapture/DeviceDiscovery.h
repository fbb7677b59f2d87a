// Process-wide discovery of scanners: sane_get_devices in helper processes
// of ours (so whatever a backend leaks or breaks ends with its helper).
//
// SANE has no hot-plug events, so discovery asks at once and then every few
// seconds, also while scans run, and tells every subscriber the list
// whenever it changed. A unit of discovery is a backend of SANE's dll.conf,
// or one host of the net backend's net.conf, so that one that hangs (a
// network host that accepts and never answers) costs only its own devices.
// Every unit is first asked by a helper of its own, with its own time limit;
// those that answered quickly are then asked together by one helper, while
// the net backend's units (its hosts, and the hosts it finds itself),
// backends that answer slowly (those that probe the network and wait) and
// backends that ever failed stay in helpers of their own. A
// shared helper that fails sends its units back to one helper each, which
// finds the culprit; a unit that keeps failing is asked less and less often
// (up to a minute apart).
//
// A discovery helper is kept for many passes (a pass asks it again: a
// warm backend answers for a fraction of what loading it costs), and a fresh
// one is started after a failure, once an answer misses a device the helper
// listed before or a network connection of its backend closed, when the
// discovery forgets one of its devices, and after kPassesPerHelper passes.
// At most a few helpers start at once, and a starting helper gives its slot
// up after a second, so that units that hang never hold up the others; a
// unit that failed before is asked again outside the slots.
//
// The first list is told once every unit has answered or failed, except
// units that have been asking for kFirstListWait (each counted from its own
// start), and units that failed on their own before. Later discoveries of
// the process (the next session's) start from what the earlier ones learnt:
// how to group the units, and the devices known, which stay listed until
// their unit answers without them. A device counts as gone when two answers
// in a row from its unit missed it (a failure counts as a miss), or at once
// when its own helper was lost (forget()); a later answer that lists it
// brings it back. Cameras and frame grabbers that SANE also lists are left
// out. The threads run while anyone holds the discovery; every one of them
// catches what it throws, so a pass that fails (no memory, no thread) fails
// alone and is tried again.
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
    /// once, telling the subscribers on the calling thread, and asks its unit
    /// again soon, with a fresh helper.
    static void forget(const std::string& saneName);
    /// Stops the threads (a pass in progress is killed) and the helpers.
    ~DeviceDiscovery();
    DeviceDiscovery(const DeviceDiscovery&) = delete;
    DeviceDiscovery& operator=(const DeviceDiscovery&) = delete;

    /// Registers `listener`, which gets the device list after every change,
    /// on the discovery thread; when the first list has already been told it
    /// gets the current list at once, on the calling thread. Returns an id
    /// for unsubscribe(). Listeners must not call back into the discovery.
    int subscribe(Listener listener);
    void unsubscribe(int id);
    /// Asks every unit not held back by its failures now, unless that was
    /// asked within the last second (a session that starts browsing sees a
    /// current list).
    void requestPass();

    /// Time between the starts of two passes: a scanner that appears is
    /// listed within about this long (and its unit's answer).
    static constexpr std::chrono::seconds kPollInterval{4};
    /// A unit that keeps failing waits up to this many intervals.
    static constexpr int kLongestBackOff = 12;
    /// The first list waits this long for each unit, from its start.
    static constexpr std::chrono::seconds kFirstListWait{2};
    /// A discovery helper answers this many passes (about eight minutes),
    /// then a fresh one takes over.
    static constexpr int kPassesPerHelper = 120;

    /// Tests make passes come quicker; 0 returns to kPollInterval.
    static void setPollIntervalForTesting(std::chrono::milliseconds interval);
    /// Tests make helpers end sooner; 0 returns to kPassesPerHelper.
    static void setPassesPerHelperForTesting(int passes);
    /// Tests start from a process that has learnt nothing of its units and
    /// knows no device.
    static void forgetForTesting();
    /// Faults tests make happen where the real ones would.
    enum class Fault
    {
        PassOutOfMemory,     // the work of a pass throws std::bad_alloc
        NoThreadForPass,     // no thread can be made for a pass
        NoThreadToCoordinate // no thread can be made for the coordinator
    };
    /// The next `times` occasions of `fault` fail so.
    static void injectFaultForTesting(Fault fault, int times);
    /// How many injected faults of that kind are still to come.
    static int faultsToComeForTesting(Fault fault);

    struct State;

private:
    DeviceDiscovery();
    std::shared_ptr<State> m_State;
};
} // namespace platform
