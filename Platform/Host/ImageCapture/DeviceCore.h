// The shared state of one scanner device and the work its worker thread
// does. Internal to the image-capture layer: ScannerDevice and
// ScannerFunctionalUnit are its public faces.
#pragma once

#include "Platform/Host/ImageCapture/CaptureTypes.h"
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
class DeviceCore : public std::enable_shared_from_this<DeviceCore>
{
public:
    explicit DeviceCore(const DiscoveredDevice& description);
    ~DeviceCore();

    /// Unit values the layer keeps itself.
    struct UnitSettings
    {
        int documentType = 0;
        int oddOrientation = 1;
        int evenOrientation = 1;
        int measurementUnit = 0;
        std::optional<Rect> scanArea;
    };

    const DiscoveredDevice m_Description;

    // --- requests (any thread) ---
    void setDelegate(std::weak_ptr<ScannerDeviceDelegate> delegate);
    bool hasOpenSession() const;
    void requestOpenSession();
    void requestCloseSession();
    void requestSelectFunctionalUnit(FunctionalUnitType type);
    void requestScan();
    void cancelScan();
    bool isScanning() const;
    /// Stops everything for good (the public device is going away).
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
    /// False once a scan found the feeder empty, until its end was reported;
    /// else the sensor's value, or true without a sensor.
    bool documentLoaded(FunctionalUnitType type) const;

    // Scan settings.
    int m_TransferMode = 0;
    std::string m_Folder;
    std::string m_DocumentName = "O_";
    std::string m_TypeIdentifier;
    int m_Compression = 0;
    unsigned m_MaxPages = 0;
    mutable std::mutex m_Lock; // guards the scan settings above and the state below

private:
    enum class Session
    {
        Closed,
        Opening,
        Open
    };

    struct ScanRequest
    {
        std::string folder;
        std::string documentName;
        std::string typeIdentifier;
        int compression = 0;
        unsigned maxPages = 0;
        FunctionalUnitType unit = FunctionalUnitType::Flatbed;
        UnitSettings settings;
        UnitProperties properties;
    };

    void report(std::function<void(ScannerDeviceDelegate&)> call);
    void waitForQueuedWrites() const;

    // Worker side.
    void openOnWorker();
    void closeOnWorker();
    void refreshOnWorker();
    void scanOnWorker(ScanRequest request);
    SANE_Status startWithRetry();
    bool scanCancelled() const;

    std::weak_ptr<ScannerDeviceDelegate> m_Delegate;
    Session m_Session = Session::Closed;
    bool m_OpenAbandoned = false;
    bool m_Freed = false;
    std::condition_variable m_OpenWake;
    std::vector<FunctionalUnitType> m_Units;
    FunctionalUnitType m_Selected = FunctionalUnitType::Flatbed;
    std::map<FunctionalUnitType, UnitProperties> m_Properties;
    std::map<FunctionalUnitType, UnitSettings> m_Settings;
    bool m_Scanning = false;
    bool m_CancelRequested = false;
    bool m_FeederKnownEmpty = false;
    bool m_ShutDown = false;

    // The handle: written on the worker only, read for sane_cancel from
    // other threads under m_HandleLock.
    mutable std::mutex m_HandleLock;
    SANE_Handle m_Handle = nullptr;
    std::unique_ptr<SaneOptions> m_Options; // worker only
    std::shared_ptr<void> m_SaneHold;       // worker only: held while the handle is open

    mutable SerialWorker m_Worker;
};
} // namespace platform
