// The shared state of one scanner device and the work its worker thread
// does. Internal to the image-capture layer: ScannerDevice and
// ScannerFunctionalUnit are its public faces.
//
// The device's SANE calls run in a helper process of its own (see
// RemoteSaneDevice.h), and only the worker talks to it: requests from other
// threads queue work for it or raise a flag it reads. Every call into the
// helper has a time limit; a helper that crashes or passes one is killed,
// the device's session ends, a scan in progress ends with "The scanner
// stopped answering" and the device leaves discovery's list until a pass
// finds it again. Every wait on the worker is bounded, and a watchdog ends a
// scan for its requester when it does not stop in time (DeviceWatchdog.h).
#pragma once

#include "Platform/Host/ImageCapture/CaptureErrors.h"
#include "Platform/Host/ImageCapture/CaptureTypes.h"
#include "Platform/Host/ImageCapture/DeviceWatchdog.h"
#include "InternalCommon/Tracer.h"
#include "Platform/Host/ImageCapture/RemoteSaneDevice.h"
#include "Platform/Host/ImageCapture/SaneOptions.h"
#include "Platform/Host/ImageCapture/ScannerDevice.h"
#include "Platform/Host/App/SerialWorker.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform
{
struct ScanPlan;

class DeviceCore : public std::enable_shared_from_this<DeviceCore>
{
public:
    explicit DeviceCore(const DiscoveredDevice& description);
    ~DeviceCore();

    const DiscoveredDevice m_Description;

    // --- requests (any thread) ---
    void setDelegate(std::weak_ptr<ScannerDeviceDelegate> delegate);
    /// False from a close request on (its close is still queued), so that a
    /// load asked for meanwhile opens the device afresh.
    bool hasOpenSession() const;
    /// See ScannerDevice::checkOpenSession().
    bool checkOpenSession();
    void requestOpenSession();
    void requestCloseSession();
    /// Kills the device's helper (a close that waited long enough): the call
    /// in progress ends at once and the queued close follows.
    void abandonHelper();
    void requestSelectFunctionalUnit(FunctionalUnitType type);
    void requestScan(const ScanSettings& settings);
    /// Raises the cancel flag of the running scan; the worker stops at its
    /// next step.
    void cancelScan();
    bool isScanning() const;
    /// Stops everything for good (the public device is going away): a scan
    /// still running is reported ended; returns within a few seconds
    /// whatever the device does (its helper is killed if need be).
    void shutdown();
    /// Another user of the same scanner closed it.
    void deviceFreed();

    // --- properties ---
    std::vector<FunctionalUnitType> units() const;
    FunctionalUnitType selectedUnit() const;
    /// The last known SANE properties of a unit (after waiting for writes
    /// still queued, unless called on the main thread or during a scan).
    UnitProperties properties(FunctionalUnitType type) const;
    UnitSettings settings(FunctionalUnitType type) const;
    void updateSettings(FunctionalUnitType type, const std::function<void(UnitSettings&)>& change);
    /// Runs `change` on the worker while `type` is the selected unit, then
    /// reads the properties again; waits for it unless on the main thread.
    /// Throws DeviceError when the device could not take it (its helper was
    /// lost, its session is not open, or the worker did not get to it).
    void changeOptions(FunctionalUnitType type, std::function<void(SaneOptions&)> change);
    /// False on the main loop while the end of a scan that found the feeder
    /// empty is being reported; else the sensor's value, or true without a
    /// sensor.
    bool documentLoaded(FunctionalUnitType type) const;

private:
    enum class Session
    {
        Closed,
        Opening,
        Open
    };

    void report(std::function<void(ScannerDeviceDelegate&)> call);
    /// Queues `work` on the worker; false (logged) when it cannot be queued
    /// (no thread for the worker could be made, or no memory).
    bool postWork(const char* what, std::function<void()> work);
    /// The error of a request whose work could not be queued.
    static PlatformError cannotTakeWork(long code = captureerror::kScanFailed);
    void waitForQueuedWrites() const;
    /// The helper was lost: the device is unusable until discovery finds it again.
    bool lost() const;

    // Worker side.
    void openOnWorker();
    SANE_Status openWithRetry(std::unique_ptr<RemoteSaneDevice>& remote);
    void closeOnWorker();
    void refreshOnWorker();
    void scanOnWorker(ScanSettings settings);
    /// Runs `work` with the open device; a lost helper ends the session.
    /// False when there was no open device or the helper was lost.
    bool withDevice(const char* what, const std::function<void(RemoteSaneDevice&)>& work);
    void loseHelper(const std::string& why);
    void dropRemote();
    /// Lets the helper that checkOpenSession() found ended go, with the
    /// options read through it.
    void dropRetired();
    /// Asks an open session's idle helper, on the worker, whether its
    /// backend's network connection was closed by its far end: why the
    /// session is dead, or "" (also when the worker is busy too long to ask).
    std::string whyConnectionLost(const std::shared_ptr<RemoteSaneDevice>& remote);
    bool scanCancelled() const;
    void pauseUnlessCancelled(std::chrono::milliseconds interval);
    bool deliverPage(const std::function<std::string()>& write);
    // Watchdog side.
    void settleScan();

    std::weak_ptr<ScannerDeviceDelegate> m_Delegate;
    mutable std::mutex m_Lock;      // guards the state below
    std::condition_variable m_Wake; // open retries and pauses wait on it
    Session m_Session = Session::Closed;
    bool m_OpenAbandoned = false;
    bool m_Freed = false;
    std::vector<FunctionalUnitType> m_Units;
    FunctionalUnitType m_Selected = FunctionalUnitType::Flatbed;
    std::map<FunctionalUnitType, UnitProperties> m_Properties;
    std::map<FunctionalUnitType, UnitSettings> m_Settings;
    bool m_Scanning = false;
    bool m_CancelRequested = false;
    // The end of a scan that found the feeder empty is being reported (on
    // the main loop), so the feeder reads as empty there.
    bool m_ReportingEmptyFeeder = false;
    bool m_ShutDown = false;
    bool m_Closing = false; // a close was asked for: losing the helper now is no failure
    bool m_Lost = false;
    // Closes queued on the worker and not yet run, and an open queued behind
    // them: the session counts as closed already, and opens again after.
    int m_ClosesQueued = 0;
    bool m_OpenQueued = false;
    // The open device, owned by the worker; others reach it only to kill it.
    std::shared_ptr<RemoteSaneDevice> m_Remote;
    // A helper found ended while the session sat idle, until the worker lets
    // it go (m_Options may still read through it).
    std::shared_ptr<RemoteSaneDevice> m_Retired;

    // Worker only: the options of the open device.
    std::unique_ptr<SaneOptions> m_Options;
    // Held while a page is written, and by the watchdog while it ends a scan,
    // so that no page is written into the folder of a scan already ended.
    std::mutex m_PageLock;

    mutable DeviceWatchdog m_Watchdog;
    mutable SerialWorker m_Worker;
};
} // namespace platform
