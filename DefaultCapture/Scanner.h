// One discovered scanner as the capture object sees it: the device's session,
// its functional units and its scans, with the device's reports turned into
// calls of the blocks the caller registered.
//
// All state is this scanner's own (two scanners, or two sessions' wrappers of
// one scanner, never share flags). Blocks are called without any lock of the
// wrapper held; load, unit-switch and scan blocks are called once and then
// dropped.
#pragma once

#include "InternalCommon/Tracer.h"
#include "Platform/Host/ImageCapture/ScannerDevice.h"
#include "Platform/Host/ImageCapture/ScannerFunctionalUnit.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wsxscanning
{
class Scanner : public platform::ScannerDeviceDelegate, public std::enable_shared_from_this<Scanner>
{
public:
    using ErrorBlock = std::function<void(const PlatformError*)>;
    /// Page file path and page side (1 for the even pages of a duplex scan).
    using PageBlock = std::function<void(const std::string&, unsigned)>;

    /// Unit types.
    static constexpr int kFlatbed = 0;
    static constexpr int kDocumentFeeder = 3;

    /// Wraps `device` and becomes its delegate.
    static std::shared_ptr<Scanner> create(std::shared_ptr<platform::ScannerDevice> device);

    const std::shared_ptr<platform::ScannerDevice>& device() const { return m_Device; }
    /// The device's name.
    std::string name() const;

    // --- settings of the selected unit ---
    std::vector<int> getSupportedPaperSources();
    int getPaperSource();
    /// Selects the unit; `done` gets the outcome (at once when selected already).
    void setPaperSource(int unitType, ErrorBlock done);
    bool isDuplexSupported();
    void setDuplexEnabled(bool enabled);
    bool getDuplexEnabled();
    bool isFeederDocumentLoaded();
    bool isFeederSelected();
    /// Learns whether the feeder scans both sides (without switching units).
    void checkDuplexSupported();
    void setPageOrientation(int orientation);
    int getPageOrientation();
    std::vector<int> getSupportedPaperSizes();
    int getPaperSize();
    void setPaperSize(int code);
    std::vector<int> getSupportedResolutions();
    int getResolution();
    void setResolution(int dpi);
    int getBitDepth();
    void setBitDepth(int depth);
    /// The unit's pixel data types; none (logged) when it offers no list.
    std::optional<std::vector<int>> getSupportedDataTypes();
    int getDataType();
    void setDataType(int type);

    // --- session and scans ---
    /// Opens the session; `loaded` gets the outcome once (at once when open).
    void loadScanner(ErrorBlock loaded);
    /// Closes the session and waits until the device reports it: at most a few
    /// seconds, after which a device that does not close has its helper ended.
    void unloadScanner();
    /// Asks the session to close and returns at once.
    void closeSession();
    /// Scans into `folder`. A limit of 0 or less means no limit.
    void startScanning(std::int64_t pageLimit, const std::string& folder, const std::string& typeIdentifier,
                       int compression, PageBlock onPage, ErrorBlock onComplete);
    void stopScanning();
    bool isScanning() const;

    // --- device reports (main loop) ---
    void didOpenSession(const PlatformError* error) override;
    void deviceDidBecomeReady() override;
    void didCloseSession(const PlatformError* error) override;
    void scannerDeviceDidBecomeAvailable() override;
    void didSelectFunctionalUnit(std::optional<platform::FunctionalUnitType> unit, const PlatformError* error) override;
    void didScanToURL(const std::string& path) override;
    void didCompleteScan(const PlatformError* error) override;
    void didEncounterError(const PlatformError* error) override;
    /// The device left the list: a pending load or a running scan ends with
    /// "The scanner stopped answering".
    void deviceWentAway();

private:
    explicit Scanner(std::shared_ptr<platform::ScannerDevice> device);
    std::shared_ptr<platform::ScannerFunctionalUnit> unit() const;
    ErrorBlock takeLoadBlock();
    /// Drops the session's blocks and asks the device to close, with the
    /// close wait's lock held; false when there was nothing to close.
    bool requestUnload(std::unique_lock<std::mutex>& resultLock);

    // Page limit of the current scan (0: none) and the pages delivered.
    std::uint32_t m_PagesToScan = 0;
    std::uint32_t m_CurrentPageCount = 0;
    ErrorBlock m_LoadedScannerCallback;
    PageBlock m_PageScannedCallback;
    ErrorBlock m_ScanCompleteCallback;
    ErrorBlock m_ScanUnitSelectedCallback;
    std::shared_ptr<platform::ScannerDevice> m_Device;

    bool m_IsDuplexSupported = false;
    bool m_DuplexSupportChecked = false;
    bool m_IsScanBeingCancelled = false;
    bool m_LoadPending = false;

    mutable std::mutex m_Lock; // the blocks and flags above
    std::mutex mSyncLocker;    // one page delivery at a time
    std::mutex m_ResultLock;   // the close wait
    std::condition_variable m_ResultAvailable;
    bool m_SessionClosed = false;
};
} // namespace wsxscanning
