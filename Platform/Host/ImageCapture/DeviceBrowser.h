// Finds the scanners SANE reaches and reports each one that comes or goes.
//
// Each browser makes its own ScannerDevice per discovered scanner (so two
// sessions never share a device's state) and reports additions and removals
// to its delegate on the main loop, in discovery order.
#pragma once

#include "Platform/Host/ImageCapture/ScannerDevice.h"

#include <memory>

namespace platform
{
class DeviceBrowserDelegate
{
public:
    virtual ~DeviceBrowserDelegate() = default;
    virtual void didAddDevice(const std::shared_ptr<ScannerDevice>& device, bool moreComing) = 0;
    virtual void didRemoveDevice(const std::shared_ptr<ScannerDevice>& device, bool moreGoing) = 0;
    /// Every device present when browsing started has been reported.
    virtual void didCompleteInitialDiscovery() {}
};

class DeviceBrowser
{
public:
    /// Device type mask of scanners at every location.
    static constexpr unsigned kScannersEverywhere = 0xFF02;

    DeviceBrowser();
    /// Stops browsing; no report is delivered afterwards.
    ~DeviceBrowser();
    DeviceBrowser(const DeviceBrowser&) = delete;
    DeviceBrowser& operator=(const DeviceBrowser&) = delete;

    void setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate);
    /// Only scanners are browsed; a mask without the scanner bit finds nothing.
    void setBrowsedDeviceTypeMask(unsigned mask);
    void start();
    void stop();

    struct Core;

private:
    std::shared_ptr<Core> m_Core;
};
} // namespace platform
