// The shared state of one scanner device and the work its worker thread
// does. Internal to the image-capture layer: ScannerDevice and
// ScannerFunctionalUnit are its public faces.
//
// Only the worker calls into SANE for an open device (SANE's backends are not
// safe against a call on a second thread, sane_cancel included): requests
// from other threads queue work for it or raise a flag it reads. Every wait
// on the worker is bounded, and a watchdog settles a scan whose device stops
// answering (see DeviceWatchdog.h).
#pragma once

#include "Platform/Host/ImageCapture/CaptureTypes.h"
#include "Platform/Host/ImageCapture/DeviceWatchdog.h"
#include "InternalCommon/Tracer.h"
#include "Platform/Host/ImageCapture/SaneOptions.h"
#include "Platform/Host/ImageCapture/ScannerDevice.h"
#include "Platform/Host/App/SerialWorker.h"

#include <sane/sane.h>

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
    bool hasOpenSession() const;
    void requestOpenSession();
    void requestCloseSession();
    void requestSelectFunctionalUnit(FunctionalUnitType type);
    void requestScan(const ScanSettings& settings);
    /// Raises the cancel flag of the running scan; the worker stops at its
    /// next step.
    void cancelScan();
    bool isScanning() const;
    /// Stops everything for good (the public device is going away); returns
    /// within a few seconds whatever the device does.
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
    void waitForQueuedWrites() const;
    bool unresponsive() const { return m_Watchdog.unresponsive(); }

    // Worker side.
    void openOnWorker();
    SANE_Status openWithRetry(SANE_Handle& handle);
    void closeOnWorker();
    void refreshOnWorker();
    void scanOnWorker(ScanSettings settings);
    bool scanCancelled() const;
    void pauseUnlessCancelled(std::chrono::milliseconds interval);
    // Watchdog side.
    void settleScan(DeviceWatchdog::Verdict verdict);

    std::weak_ptr<ScannerDeviceDelegate> m_Delegate;
    mutable std::mutex m_Lock; // guards the state below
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
    bool m_CloseReported = false; // a stuck device's close was reported early

    // Worker only: the handle and what hangs on it.
    SANE_Handle m_Handle = nullptr;
    std::unique_ptr<SaneOptions> m_Options;
    std::shared_ptr<void> m_SaneHold; // held while the handle is open

    mutable DeviceWatchdog m_Watchdog;
    mutable SerialWorker m_Worker;
};
} // namespace platform
