// Process-wide discovery of scanners by polling sane_get_devices.
//
// SANE has no hot-plug events, so one thread asks SANE for its devices at
// once and then every few seconds (skipping a round while a device is opening
// or scanning) and tells every subscriber the list whenever it changed. A
// device counts as gone only when two rounds in a row missed it. Cameras and
// frame grabbers that SANE also lists are left out. The thread runs while
// anyone holds the discovery.
#pragma once

#include "Platform/Host/ImageCapture/CaptureTypes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace platform
{
class DeviceDiscovery
{
public:
    using Listener = std::function<void(const std::vector<DiscoveredDevice>&)>;

    /// The running discovery, started when nobody held it.
    static std::shared_ptr<DeviceDiscovery> acquire();
    /// Stops the thread (it ends on its own when a SANE call holds it up).
    ~DeviceDiscovery();
    DeviceDiscovery(const DeviceDiscovery&) = delete;
    DeviceDiscovery& operator=(const DeviceDiscovery&) = delete;

    /// Registers `listener`, which gets the device list after every change,
    /// on the discovery thread; when a round has already completed it gets the
    /// current list at once, on the calling thread. Returns an id for
    /// unsubscribe(). Listeners must not call back into the discovery.
    int subscribe(Listener listener);
    void unsubscribe(int id);

    /// Time between two rounds.
    static constexpr std::chrono::seconds kPollInterval{5};

    struct State;

private:
    DeviceDiscovery();
    std::shared_ptr<State> m_State;
};
} // namespace platform
