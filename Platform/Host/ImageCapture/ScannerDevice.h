// A scanner found by discovery, reached through SANE: its session, its
// functional units and its scans.
//
// The SANE calls of an open device run in a helper process of its own, which
// only the device's worker thread talks to, in the order requested. Requests
// return at once; their outcome arrives as a report to the device's delegate
// on the main loop, in the order it happened (pages in page order, the end
// of a scan last). Property reads answer from what the worker learnt last;
// property writes go to the worker, and a caller that is not the main thread
// waits for them, for a bounded time (the main thread never waits on SANE).
// A stop only raises a flag the worker reads between two calls. A helper
// that crashes or passes a call's time limit is killed: the session ends, a
// running scan ends with "The scanner stopped answering", and the device is
// dropped from discovery until a pass finds it again.
//
// Only names that discovery reported are ever opened: a device is made by the
// device browser from a discovery record, never from outside text.
#pragma once

#include "Platform/Host/ImageCapture/CaptureTypes.h"
#include "InternalCommon/Tracer.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform
{
class DeviceCore;
class ScannerFunctionalUnit;

/// Reports of a scanner device, delivered on the main loop. The device holds
/// its delegate weakly: a delegate that is gone gets nothing.
class ScannerDeviceDelegate
{
public:
    virtual ~ScannerDeviceDelegate() = default;
    /// The session request ended; an error of code -9925 means the device is
    /// in use elsewhere and the open stays pending (it is retried, and a
    /// further report follows).
    virtual void didOpenSession(const PlatformError* error) {}
    /// The session is usable.
    virtual void deviceDidBecomeReady() {}
    /// Follows every close request.
    virtual void didCloseSession(const PlatformError* error) {}
    /// Another user of the same scanner in this process let it go.
    virtual void scannerDeviceDidBecomeAvailable() {}
    /// Follows every unit request: the unit now selected, with an error when
    /// the request was refused.
    virtual void didSelectFunctionalUnit(std::optional<FunctionalUnitType> unit, const PlatformError* error) {}
    /// One page file written into the downloads folder.
    virtual void didScanToURL(const std::string& path) {}
    /// The end of a scan, once per scan; no error on success.
    virtual void didCompleteScan(const PlatformError* error) {}
    /// A failure outside a request.
    virtual void didEncounterError(const PlatformError* error) {}
};

class ScannerDevice
{
public:
    /// Device type bit of scanners.
    static constexpr unsigned kTypeScanner = 2;

    explicit ScannerDevice(const DiscoveredDevice& description);
    /// Ends a running scan (reported as cancelled, or as a scanner that
    /// stopped answering), closes the session and lets the worker end; no
    /// report is delivered afterwards. Returns within a few seconds: a helper
    /// that does not close in time is killed. The helper itself closes the
    /// scanner and ends in the background (see waitForClosingHelpers()).
    ~ScannerDevice();
    /// Waits, at most `limit`, until the helpers of devices gone have ended:
    /// the program calls it before its statics go.
    static void waitForClosingHelpers(std::chrono::milliseconds limit);
    ScannerDevice(const ScannerDevice&) = delete;
    ScannerDevice& operator=(const ScannerDevice&) = delete;

    /// The name users see ("vendor model").
    const std::string& name() const;
    /// SANE's name of the device.
    const std::string& saneName() const;
    unsigned type() const { return kTypeScanner; }

    void setDelegate(std::weak_ptr<ScannerDeviceDelegate> delegate);

    bool hasOpenSession() const;
    /// hasOpenSession(), and its helper still runs with a live handle: a
    /// helper that ended or was stopped while the session sat idle, or whose
    /// backend's network connection was closed by its far end (a net
    /// scanner's saned went away), ends the session here (without a close
    /// report), so that requestOpenSession() opens the device afresh. Waits
    /// for the device's worker to ask the helper (about 2 s at most).
    bool checkOpenSession();
    void requestOpenSession();
    void requestCloseSession();
    /// Ends the session's helper at once (a close that took too long); the
    /// close report follows.
    void abandonSession();

    /// The units the device offers (empty while no session is open).
    std::vector<FunctionalUnitType> availableFunctionalUnitTypes() const;
    /// The selected unit (the flatbed's defaults while no session is open).
    std::shared_ptr<ScannerFunctionalUnit> selectedFunctionalUnit() const;
    void requestSelectFunctionalUnit(FunctionalUnitType type);
    /// Whether the document feeder scans both sides, known without selecting it.
    bool feederSupportsDuplex() const;

    /// Starts a scan with these settings. Its end is always reported, also
    /// when the request is refused (a scan runs already, the device stopped
    /// answering). A running scan whose device stops answering, or that does
    /// not stop within a few seconds of cancelScan(), is ended by the
    /// device's watchdog with an error (or as cancelled).
    void requestScan(const ScanSettings& settings);
    /// Stops the running scan; its end is reported as cancelled (-9924)
    /// unless the page limit had been reached. Returns at once.
    void cancelScan();
    bool isScanning() const;

private:
    std::shared_ptr<DeviceCore> m_Core;
};
} // namespace platform
