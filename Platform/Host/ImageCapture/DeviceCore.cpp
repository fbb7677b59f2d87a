#include "Platform/Host/ImageCapture/DeviceCore.h"

#include "Platform/Host/ImageCapture/CaptureErrors.h"
#include "Platform/Host/ImageCapture/PageWriter.h"
#include "Platform/Host/ImageCapture/PaperSizes.h"
#include "Platform/Host/App/MainLoop.h"
#include "Platform/Host/ImageCapture/RawPage.h"
#include "Platform/Host/ImageCapture/SaneLibrary.h"
#include "Platform/Host/ImageCapture/UnitModel.h"
#include "InternalCommon/WsxException.h"
#include "WsxImaging/WsxImageStorageImpl.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr auto kOpenRetryInterval = std::chrono::seconds(2);
constexpr auto kOpenPendingLimit = std::chrono::seconds(60);
constexpr auto kStartRetryInterval = std::chrono::milliseconds(500);
constexpr auto kStartRetryLimit = std::chrono::seconds(30);
constexpr auto kWriteWait = std::chrono::seconds(30);
constexpr double kMmPerInch = 25.4;
// Newer backends answer "lamp warming up" with status 12, which the
// installed header does not name yet.
constexpr int kStatusWarmingUp = 12;

// Every device core of the process by SANE name, so that closing one can
// wake the others of the same scanner (another session waiting to open it).
std::mutex g_registryLock;
std::multimap<std::string, std::weak_ptr<DeviceCore>>& registry()
{
    static std::multimap<std::string, std::weak_ptr<DeviceCore>> cores;
    return cores;
}

void notifyFreed(const std::string& saneName, const DeviceCore* closer)
{
    std::vector<std::shared_ptr<DeviceCore>> others;
    {
        std::lock_guard<std::mutex> lock(g_registryLock);
        auto range = registry().equal_range(saneName);
        for (auto it = range.first; it != range.second;)
        {
            auto core = it->second.lock();
            if (!core)
            {
                it = registry().erase(it);
                continue;
            }
            if (core.get() != closer)
                others.push_back(core);
            ++it;
        }
    }
    for (auto& core : others)
        core->deviceFreed();
}

// Counts a scan or an open as device activity for as long as it runs.
class ActivityScope
{
public:
    ActivityScope() { SaneLibrary::beginDeviceActivity(); }
    ~ActivityScope() { SaneLibrary::endDeviceActivity(); }
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;
};

FileType fileTypeOf(const std::string& typeIdentifier)
{
    if (typeIdentifier.empty())
        return FileTypeTiff;
    return wsximaging::WsxImageStorageImpl::convertFileType2WsxFileType(typeIdentifier);
}
} // namespace

DeviceCore::DeviceCore(const DiscoveredDevice& description) : m_Description(description) {}

DeviceCore::~DeviceCore() = default;

void DeviceCore::setDelegate(std::weak_ptr<ScannerDeviceDelegate> delegate)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Delegate = std::move(delegate);
    if (m_Description.saneName.empty())
        return;
    std::lock_guard<std::mutex> registryLock(g_registryLock);
    auto range = registry().equal_range(m_Description.saneName);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.lock().get() == this)
            return;
    registry().emplace(m_Description.saneName, weak_from_this());
}

void DeviceCore::report(std::function<void(ScannerDeviceDelegate&)> call)
{
    std::weak_ptr<ScannerDeviceDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_ShutDown)
            return;
        delegate = m_Delegate;
    }
    MainLoop::postToMain([delegate, call = std::move(call)]() {
        if (auto target = delegate.lock())
            call(*target);
    });
}

bool DeviceCore::hasOpenSession() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Session == Session::Open;
}

void DeviceCore::requestOpenSession()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_ShutDown || m_Session != Session::Closed)
            return;
        m_Session = Session::Opening;
        m_OpenAbandoned = false;
        m_Freed = false;
    }
    auto self = shared_from_this();
    m_Worker.post([self]() { self->openOnWorker(); });
}

void DeviceCore::requestCloseSession()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_OpenAbandoned = true;
        m_OpenWake.notify_all();
    }
    cancelScan();
    auto self = shared_from_this();
    m_Worker.post([self]() { self->closeOnWorker(); });
}

void DeviceCore::deviceFreed()
{
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        waiting = m_Session == Session::Opening;
        m_Freed = true;
        m_OpenWake.notify_all();
    }
    if (!waiting)
        report([](ScannerDeviceDelegate& d) { d.scannerDeviceDidBecomeAvailable(); });
}

void DeviceCore::openOnWorker()
{
    ActivityScope activity;
    auto hold = SaneLibrary::acquire();
    if (!SaneLibrary::isInitialized())
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Session = Session::Closed;
        }
        const PlatformError error = makeSaneError(captureerror::kOpenFailed, "SANE is not available");
        report([error](ScannerDeviceDelegate& d) { d.didOpenSession(&error); });
        return;
    }

    const auto deadline = Clock::now() + kOpenPendingLimit;
    bool reportedBusy = false;
    SANE_Handle handle = nullptr;
    for (;;)
    {
        SANE_Status status;
        {
            std::lock_guard<std::mutex> backend(SaneLibrary::backendLock());
            SaneLibrary::countOpenCall();
            status = sane_open(m_Description.saneName.c_str(), &handle);
        }
        if (status == SANE_STATUS_GOOD)
            break;
        if (status != SANE_STATUS_DEVICE_BUSY || Clock::now() >= deadline)
        {
            const PlatformError error = status == SANE_STATUS_DEVICE_BUSY
                                            ? makeSaneError(captureerror::kOpenFailed, "Scanner is in use")
                                            : openStatusError(status);
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Session = Session::Closed;
            }
            report([error](ScannerDeviceDelegate& d) { d.didOpenSession(&error); });
            return;
        }
        // In use elsewhere: report it once, then retry until it is free.
        if (!reportedBusy)
        {
            reportedBusy = true;
            const PlatformError error = openStatusError(status);
            report([error](ScannerDeviceDelegate& d) { d.didOpenSession(&error); });
        }
        std::unique_lock<std::mutex> lock(m_Lock);
        m_OpenWake.wait_for(lock, kOpenRetryInterval, [this] { return m_OpenAbandoned || m_Freed; });
        m_Freed = false;
        if (m_OpenAbandoned)
        {
            m_Session = Session::Closed;
            return;
        }
    }

    {
        std::lock_guard<std::mutex> handleLock(m_HandleLock);
        m_Handle = handle;
    }
    m_SaneHold = hold;
    m_Options = std::make_unique<SaneOptions>(handle);
    refreshOnWorker();
    bool abandoned = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        abandoned = m_OpenAbandoned;
        if (!abandoned)
            m_Session = Session::Open;
    }
    if (abandoned)
        return; // a close request is queued behind this
    report([](ScannerDeviceDelegate& d) {
        d.didOpenSession(nullptr);
        d.deviceDidBecomeReady();
    });
}

void DeviceCore::closeOnWorker()
{
    SANE_Handle handle = nullptr;
    {
        std::lock_guard<std::mutex> handleLock(m_HandleLock);
        handle = m_Handle;
        m_Handle = nullptr;
    }
    m_Options.reset();
    if (handle)
    {
        std::lock_guard<std::mutex> backend(SaneLibrary::backendLock());
        sane_close(handle);
    }
    m_SaneHold.reset();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Session = Session::Closed;
        m_Units.clear();
    }
    report([](ScannerDeviceDelegate& d) { d.didCloseSession(nullptr); });
    if (handle)
        notifyFreed(m_Description.saneName, this);
}

void DeviceCore::refreshOnWorker()
{
    if (!m_Options)
        return;
    auto units = saneunit::unitTypes(*m_Options);
    const FunctionalUnitType selected = saneunit::selectedUnit(*m_Options);
    UnitProperties properties = saneunit::readProperties(*m_Options, m_Handle);
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Units = std::move(units);
    m_Selected = selected;
    m_Properties[selected] = std::move(properties);
}

std::vector<FunctionalUnitType> DeviceCore::units() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Units;
}

FunctionalUnitType DeviceCore::selectedUnit() const
{
    waitForQueuedWrites();
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Selected;
}

void DeviceCore::waitForQueuedWrites() const
{
    if (MainLoop::isMainThread() || m_Worker.isWorkerThread() || isScanning() || m_Worker.pending() == 0)
        return;
    m_Worker.runSync([] {}, kWriteWait);
}

UnitProperties DeviceCore::properties(FunctionalUnitType type) const
{
    waitForQueuedWrites();
    std::lock_guard<std::mutex> lock(m_Lock);
    auto found = m_Properties.find(type);
    return found == m_Properties.end() ? UnitProperties{} : found->second;
}

DeviceCore::UnitSettings DeviceCore::settings(FunctionalUnitType type) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto found = m_Settings.find(type);
    return found == m_Settings.end() ? UnitSettings{} : found->second;
}

void DeviceCore::updateSettings(FunctionalUnitType type, const std::function<void(UnitSettings&)>& change)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    change(m_Settings[type]);
}

void DeviceCore::changeOptions(FunctionalUnitType type, std::function<void(SaneOptions&)> change)
{
    auto self = shared_from_this();
    auto work = [self, type, change = std::move(change)]() {
        if (!self->m_Options)
            return;
        {
            std::lock_guard<std::mutex> lock(self->m_Lock);
            if (self->m_Selected != type)
                return; // SANE only reaches the selected unit
        }
        change(*self->m_Options);
        self->refreshOnWorker();
    };
    if (MainLoop::isMainThread())
        m_Worker.post(std::move(work));
    else if (!m_Worker.runSync(std::move(work), kWriteWait))
        logMessage("A scanner setting could not be applied in time");
}

bool DeviceCore::documentLoaded(FunctionalUnitType type) const
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_FeederKnownEmpty)
            return false;
    }
    const UnitProperties current = properties(type);
    if (!current.paperSensor)
        return true;
    // Read the sensor now, when the worker is free for it.
    if (!MainLoop::isMainThread() && !isScanning())
    {
        auto self = std::const_pointer_cast<DeviceCore>(shared_from_this());
        std::optional<bool> sensed;
        m_Worker.runSync(
            [self, &sensed]() {
                if (self->m_Options)
                    sensed = self->m_Options->getBool("page-loaded");
            },
            kWriteWait);
        if (sensed)
            return *sensed;
    }
    return *current.paperSensor;
}

void DeviceCore::requestSelectFunctionalUnit(FunctionalUnitType type)
{
    auto self = shared_from_this();
    m_Worker.post([self, type]() {
        if (!self->m_Options)
        {
            const PlatformError error = makeSaneError(captureerror::kScanFailed, "The scanner is not open");
            self->report([error](ScannerDeviceDelegate& d) { d.didSelectFunctionalUnit(std::nullopt, &error); });
            return;
        }
        const bool selected = saneunit::selectUnit(*self->m_Options, type);
        self->refreshOnWorker();
        const FunctionalUnitType now = self->selectedUnit();
        if (selected && now == type)
        {
            self->report([now](ScannerDeviceDelegate& d) { d.didSelectFunctionalUnit(now, nullptr); });
            return;
        }
        const PlatformError error =
            makeSaneError(captureerror::kScanFailed, "The scanner does not offer the requested functional unit");
        self->report([now, error](ScannerDeviceDelegate& d) { d.didSelectFunctionalUnit(now, &error); });
    });
}

bool DeviceCore::isScanning() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Scanning;
}

bool DeviceCore::scanCancelled() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_CancelRequested;
}

void DeviceCore::requestScan()
{
    ScanRequest request;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_ShutDown)
            return;
        if (m_Scanning)
        {
            logMessage("requestScan: a scan is already running");
            return;
        }
        m_Scanning = true;
        m_CancelRequested = false;
        m_FeederKnownEmpty = false;
        request.folder = m_Folder;
        request.documentName = m_DocumentName;
        request.typeIdentifier = m_TypeIdentifier;
        request.compression = m_Compression;
        request.maxPages = m_MaxPages;
    }
    SaneLibrary::beginDeviceActivity();
    auto self = shared_from_this();
    m_Worker.post([self, request]() {
        self->scanOnWorker(request);
        SaneLibrary::endDeviceActivity();
    });
}

void DeviceCore::cancelScan()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Scanning)
            return;
        m_CancelRequested = true;
    }
    // SANE allows sane_cancel from any thread while a scan runs.
    std::lock_guard<std::mutex> handleLock(m_HandleLock);
    if (m_Handle)
        sane_cancel(m_Handle);
}

SANE_Status DeviceCore::startWithRetry()
{
    const auto deadline = Clock::now() + kStartRetryLimit;
    for (;;)
    {
        const SANE_Status status = sane_start(m_Handle);
        const bool retry = status == SANE_STATUS_DEVICE_BUSY || static_cast<int>(status) == kStatusWarmingUp;
        if (!retry || Clock::now() >= deadline)
            return status;
        if (scanCancelled())
            return SANE_STATUS_CANCELLED;
        std::this_thread::sleep_for(kStartRetryInterval);
    }
}

void DeviceCore::scanOnWorker(ScanRequest request)
{
    // Unit values as they are now, after every change queued before the scan.
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        request.unit = m_Selected;
        request.settings = m_Settings[m_Selected];
        request.properties = m_Properties[m_Selected];
    }
    std::optional<PlatformError> error;
    unsigned pages = 0;
    const bool feeder = request.unit == FunctionalUnitType::DocumentFeeder;

    if (!m_Options)
    {
        error = makeSaneError(captureerror::kScanFailed, "The scanner is not open");
    }
    else
    {
        // The area: a feeder page at the chosen paper size, else the unit's
        // area (the whole glass unless told otherwise).
        const Size full = request.properties.physicalSize;
        Rect area(0, 0, full.width, full.height);
        if (feeder)
        {
            if (auto paper = paperSizeOfDocumentType(request.settings.documentType))
                area = Rect(0, 0, paper->width / kMmPerInch, paper->height / kMmPerInch);
        }
        else if (request.settings.scanArea)
        {
            area = *request.settings.scanArea;
        }
        if (!area.isEmpty())
            saneunit::setScanArea(*m_Options, area, feeder);
    }

    PageFileRequest fileRequest;
    if (!error)
    {
        try
        {
            fileRequest.folder = request.folder;
            fileRequest.documentName = request.documentName;
            fileRequest.fileType = fileTypeOf(request.typeIdentifier);
            fileRequest.compression = static_cast<Compression>(request.compression);
        }
        catch (const std::exception& e)
        {
            error = makeSaneError(captureerror::kScanFailed, e.what());
        }
    }

    while (!error)
    {
        if (scanCancelled() || (request.maxPages > 0 && pages >= request.maxPages))
            break;
        SANE_Status status = startWithRetry();
        if (status != SANE_STATUS_GOOD)
        {
            if (scanCancelled())
                break;
            if (status == SANE_STATUS_NO_DOCS && feeder && pages > 0)
                break; // the feeder ran out: the normal end of a batch
            if (status == SANE_STATUS_NO_DOCS && feeder)
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_FeederKnownEmpty = true;
            }
            error = scanStatusError(status);
            break;
        }
        RawPage page;
        status = readPage(m_Handle, [this] { return scanCancelled(); }, page);
        if (scanCancelled())
            break; // the page is incomplete: it is not kept
        if (status != SANE_STATUS_GOOD)
        {
            error = scanStatusError(status);
            break;
        }
        ++pages;
        if (feeder)
            orientPage(page, pages % 2 == 1 ? request.settings.oddOrientation : request.settings.evenOrientation);
        fileRequest.resolution = request.properties.resolution;
        try
        {
            const std::string path = writePageFile(page, fileRequest, static_cast<int>(pages));
            report([path](ScannerDeviceDelegate& d) { d.didScanToURL(path); });
        }
        catch (const WsxException& e)
        {
            PlatformError failure;
            failure.code = e.getErrorCode();
            failure.domain = captureerror::kImagingDomain;
            failure.description = e.getDetails().empty() ? e.getMessage() : e.getDetails();
            error = failure;
        }
        catch (const std::exception& e)
        {
            error = makeSaneError(captureerror::kScanFailed, std::string("The page could not be stored: ") + e.what());
        }
        if (!feeder)
            break; // the flatbed gives one page a scan
    }

    {
        // SANE wants a cancel at the end of every scan, also a complete one.
        std::lock_guard<std::mutex> handleLock(m_HandleLock);
        if (m_Handle)
            sane_cancel(m_Handle);
    }
    const bool limitReached = request.maxPages > 0 && pages >= request.maxPages;
    if (scanCancelled() && !limitReached)
        error = makeSaneError(captureerror::kScanCancelled, "Scan cancelled");
    refreshOnWorker();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Scanning = false;
    }
    std::weak_ptr<DeviceCore> weakSelf = weak_from_this();
    report([weakSelf, error](ScannerDeviceDelegate& d) {
        d.didCompleteScan(error ? &*error : nullptr);
        // The empty-feeder mark only lasts until its scan's end was reported.
        if (auto self = weakSelf.lock())
        {
            std::lock_guard<std::mutex> lock(self->m_Lock);
            self->m_FeederKnownEmpty = false;
        }
    });
}

void DeviceCore::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_ShutDown = true;
        m_Delegate.reset();
        m_OpenAbandoned = true;
        m_OpenWake.notify_all();
    }
    cancelScan();
    auto self = shared_from_this();
    m_Worker.post([self]() {
        if (self->m_Options || self->m_Handle)
            self->closeOnWorker();
    });
    m_Worker.finish(std::chrono::seconds(5));
}
} // namespace platform
