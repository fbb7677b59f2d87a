// A device's requests, its property cache and its scans. Opening and closing
// its session is in DeviceSession.cpp, the scan loop in ScanLoop.cpp.
#include "Platform/Host/ImageCapture/DeviceCore.h"

#include "Platform/Host/App/MainLoop.h"
#include "Platform/Host/ImageCapture/CaptureErrors.h"
#include "Platform/Host/ImageCapture/DeviceDiscovery.h"
#include "Platform/Host/ImageCapture/DeviceRegistry.h"
#include "Platform/Host/ImageCapture/ScanLoop.h"
#include "Platform/Host/ImageCapture/UnitModel.h"

#include <chrono>

namespace platform
{
namespace
{
constexpr auto kWriteWait = std::chrono::seconds(30);
// A worker whose helper answers ends quickly once told to stop; one inside a
// call is freed by killing its helper.
constexpr auto kShutdownWait = std::chrono::seconds(3);
constexpr auto kShutdownAfterKill = std::chrono::seconds(2);

PlatformError notAnswering()
{
    return makeSaneError(captureerror::kScanFailed, captureerror::kNotAnswering);
}
} // namespace

DeviceCore::DeviceCore(const DiscoveredDevice& description) : m_Description(description) {}

DeviceCore::~DeviceCore() = default;

void DeviceCore::setDelegate(std::weak_ptr<ScannerDeviceDelegate> delegate)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Delegate = std::move(delegate);
    }
    deviceregistry::add(m_Description.saneName, shared_from_this());
}

bool DeviceCore::postWork(const char* what, std::function<void()> work)
{
    try
    {
        m_Worker.post(std::move(work));
        return true;
    }
    catch (...)
    {
        traceSwallowedException(std::string("Queueing ") + what + " for the scanner " + m_Description.displayName);
        return false;
    }
}

PlatformError DeviceCore::cannotTakeWork(long code)
{
    return makeSaneError(code, "The scanner cannot take work now: the system is out of resources");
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
    return m_Session == Session::Open && m_ClosesQueued == 0;
}

bool DeviceCore::lost() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Lost;
}

// --- the helper ---

void DeviceCore::dropRemote()
{
    dropRetired();
    m_Options.reset();
    std::shared_ptr<RemoteSaneDevice> remote;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        remote = std::move(m_Remote);
    }
    remote.reset(); // the helper closes the device and ends (or is killed)
}

void DeviceCore::loseHelper(const std::string& why)
{
    dropRemote();
    deviceregistry::release(m_Description.saneName, this);
    bool failure;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        failure = !m_Closing && !m_ShutDown;
        if (failure)
            m_Lost = true;
        m_Session = Session::Closed;
        m_Units.clear();
    }
    if (!failure)
        return; // asked to close: the close is reported as usual
    logMessage("The scanner " + m_Description.displayName + " stopped answering: " + why);
    const PlatformError error = notAnswering();
    report([error](ScannerDeviceDelegate& d) { d.didEncounterError(&error); });
    // Gone from the list until discovery finds it again; the subscribers'
    // removal reports follow this device's own reports.
    DeviceDiscovery::forget(m_Description.saneName);
}

bool DeviceCore::withDevice(const char* what, const std::function<void(RemoteSaneDevice&)>& work)
{
    std::shared_ptr<RemoteSaneDevice> remote;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        remote = m_Remote;
    }
    if (!remote || !m_Options)
        return false;
    try
    {
        work(*remote);
        return true;
    }
    catch (const HelperLost& e)
    {
        loseHelper(std::string(what) + ": " + e.what());
        return false;
    }
}

void DeviceCore::abandonHelper()
{
    std::shared_ptr<RemoteSaneDevice> remote;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        remote = m_Remote;
    }
    if (remote)
        remote->kill();
}

// --- properties ---

void DeviceCore::refreshOnWorker()
{
    // The helper withDevice() took: checkOpenSession() may retire m_Remote
    // from another thread meanwhile.
    withDevice("reading the options", [this](RemoteSaneDevice& remote) {
        auto units = saneunit::unitTypes(*m_Options);
        const FunctionalUnitType selected = saneunit::selectedUnit(*m_Options);
        UnitProperties properties = saneunit::readProperties(*m_Options, remote);
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Units = std::move(units);
        m_Selected = selected;
        m_Properties[selected] = std::move(properties);
    });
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
    if (MainLoop::isMainThread() || m_Worker.isWorkerThread() || isScanning() || lost() || m_Worker.pending() == 0)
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

UnitSettings DeviceCore::settings(FunctionalUnitType type) const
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
    if (lost())
        throw DeviceError(notAnswering());
    auto self = shared_from_this();
    auto failure = std::make_shared<std::optional<PlatformError>>();
    auto work = [self, type, change = std::move(change), failure]() {
        {
            std::lock_guard<std::mutex> lock(self->m_Lock);
            if (self->m_Selected != type)
                return; // SANE only reaches the selected unit
        }
        if (self->withDevice("applying a setting", [&](RemoteSaneDevice&) { change(*self->m_Options); }))
            self->refreshOnWorker();
        else
            *failure =
                self->lost() ? notAnswering() : makeSaneError(captureerror::kScanFailed, "The scanner is not open");
    };
    if (MainLoop::isMainThread())
    {
        postWork("a setting", std::move(work)); // nobody waits here: a failure is only logged
        return;
    }
    if (!m_Worker.runSync(std::move(work), kWriteWait))
    {
        logMessage("A scanner setting could not be applied in time");
        throw DeviceError(notAnswering());
    }
    if (*failure)
    {
        logMessage("A scanner setting could not be applied", &**failure);
        throw DeviceError(**failure);
    }
}

bool DeviceCore::documentLoaded(FunctionalUnitType type) const
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_ReportingEmptyFeeder && MainLoop::isMainThread())
            return false;
    }
    const UnitProperties current = properties(type);
    if (!current.paperSensor)
        return true;
    // Read the sensor now, when the worker is free for it.
    if (!MainLoop::isMainThread() && !isScanning() && !lost())
    {
        auto self = std::const_pointer_cast<DeviceCore>(shared_from_this());
        // Shared: a read that waits past the limit still runs later.
        auto sensed = std::make_shared<std::optional<bool>>();
        if (m_Worker.runSync(
                [self, sensed]() {
                    self->withDevice("reading the paper sensor",
                                     [&](RemoteSaneDevice&) { *sensed = self->m_Options->getBool("page-loaded"); });
                },
                kWriteWait) &&
            *sensed)
            return **sensed;
    }
    return *current.paperSensor;
}

void DeviceCore::requestSelectFunctionalUnit(FunctionalUnitType type)
{
    if (lost())
    {
        const PlatformError error = notAnswering();
        report([error](ScannerDeviceDelegate& d) { d.didSelectFunctionalUnit(std::nullopt, &error); });
        return;
    }
    auto self = shared_from_this();
    const bool queued = postWork("a unit switch", [self, type]() {
        bool selected = false;
        if (!self->withDevice("selecting a unit", [&](RemoteSaneDevice&) { selected = saneunit::selectUnit(*self->m_Options, type); }))
        {
            const PlatformError error =
                self->lost() ? notAnswering() : makeSaneError(captureerror::kScanFailed, "The scanner is not open");
            self->report([error](ScannerDeviceDelegate& d) { d.didSelectFunctionalUnit(std::nullopt, &error); });
            return;
        }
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
    if (!queued)
    {
        const PlatformError error = cannotTakeWork();
        report([error](ScannerDeviceDelegate& d) { d.didSelectFunctionalUnit(std::nullopt, &error); });
    }
}

// --- scans ---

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

void DeviceCore::pauseUnlessCancelled(std::chrono::milliseconds interval)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Wake.wait_for(lock, interval, [this] { return m_CancelRequested; });
}

void DeviceCore::requestScan(const ScanSettings& settings)
{
    std::optional<PlatformError> refused;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_ShutDown)
            return;
        if (m_Scanning)
            refused = makeSaneError(captureerror::kScanFailed, "A scan is already running");
        else if (m_Lost)
            refused = notAnswering();
        else
        {
            m_Scanning = true;
            m_CancelRequested = false;
        }
    }
    if (refused)
    {
        // Every scan request gets its end reported, also a refused one.
        logMessage("requestScan: " + refused->description);
        const PlatformError error = *refused;
        report([error](ScannerDeviceDelegate& d) { d.didCompleteScan(&error); });
        return;
    }
    std::weak_ptr<DeviceCore> weakSelf = weak_from_this();
    auto self = shared_from_this();
    bool started = false;
    try
    {
        m_Watchdog.watchScan([weakSelf]() {
            if (auto self = weakSelf.lock())
                self->settleScan();
        });
        started = postWork("a scan", [self, settings]() { self->scanOnWorker(settings); });
    }
    catch (...)
    {
        traceSwallowedException("Watching a scan of the scanner " + m_Description.displayName);
    }
    if (started)
        return;
    // The scan cannot run: it ends at once, and the next one may.
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Scanning = false;
    }
    if (m_Watchdog.scanEnded())
    {
        const PlatformError error = cannotTakeWork();
        report([error](ScannerDeviceDelegate& d) { d.didCompleteScan(&error); });
    }
}

void DeviceCore::cancelScan()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Scanning || m_CancelRequested)
            return;
        m_CancelRequested = true;
    }
    // Only the flag: the worker sees it between two calls into the helper
    // and ends the scan itself (sane_cancel included).
    m_Wake.notify_all();
    m_Watchdog.cancelRequested();
}

void DeviceCore::settleScan()
{
    {
        // No page is written after this; a page being written is let finish
        // first, so its report comes before the end of its scan.
        std::lock_guard<std::mutex> pages(m_PageLock);
        std::lock_guard<std::mutex> lock(m_Lock);
        m_CancelRequested = true;
    }
    m_Wake.notify_all();
    logMessage("The scanner " + m_Description.displayName + " did not stop in time: its scan ends as cancelled");
    const PlatformError error = makeSaneError(captureerror::kScanCancelled, "Scan cancelled");
    report([error](ScannerDeviceDelegate& d) { d.didCompleteScan(&error); });
}

bool DeviceCore::deliverPage(const std::function<std::string()>& write)
{
    std::lock_guard<std::mutex> pages(m_PageLock);
    if (scanCancelled() || m_Watchdog.scanSettled())
        return false;
    const std::string path = write();
    report([path](ScannerDeviceDelegate& d) { d.didScanToURL(path); });
    return true;
}

void DeviceCore::scanOnWorker(ScanSettings settings)
{
    ScanPlan plan;
    plan.settings = std::move(settings);
    {
        // Unit values as they are now, after every change queued before the scan.
        std::lock_guard<std::mutex> lock(m_Lock);
        plan.unit = m_Selected;
        plan.unitSettings = m_Settings[m_Selected];
        plan.properties = m_Properties[m_Selected];
    }

    ScanLoopResult result;
    std::shared_ptr<RemoteSaneDevice> remote;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        remote = m_Remote;
    }
    if (!remote || !m_Options)
    {
        result.error = lost() ? notAnswering() : makeSaneError(captureerror::kScanFailed, "The scanner is not open");
    }
    else
    {
        ScanLoopHost host;
        host.stopRequested = [this] { return scanCancelled(); };
        host.pause = [this](std::chrono::milliseconds interval) { pauseUnlessCancelled(interval); };
        host.deliverPage = [this](const std::function<std::string()>& write) { return deliverPage(write); };
        result = runScanLoop(*remote, *m_Options, plan, host);
    }
    remote.reset();

    const unsigned maxPages = plan.settings.maxPages;
    const bool limitReached = maxPages > 0 && result.pages >= maxPages;
    if (scanCancelled() && !limitReached)
        result.error = makeSaneError(captureerror::kScanCancelled, "Scan cancelled");
    // The end of the scan is reported before the helper's loss is.
    std::optional<std::string> lostHelper = result.helperLost;
    if (!lostHelper)
        refreshOnWorker();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Scanning = false;
    }
    if (m_Watchdog.scanEnded())
    {
        std::weak_ptr<DeviceCore> weakSelf = weak_from_this();
        const std::optional<PlatformError> error = result.error;
        const bool feederEmpty = result.feederFoundEmpty;
        report([weakSelf, error, feederEmpty](ScannerDeviceDelegate& d) {
            // Whoever looks at the feeder while this end is reported finds it
            // empty; a scan started meanwhile on another thread does not.
            auto self = weakSelf.lock();
            auto markFeeder = [&](bool empty) {
                if (!self || !feederEmpty)
                    return;
                std::lock_guard<std::mutex> lock(self->m_Lock);
                self->m_ReportingEmptyFeeder = empty;
            };
            markFeeder(true);
            d.didCompleteScan(error ? &*error : nullptr);
            markFeeder(false);
        });
    }
    if (lostHelper)
        loseHelper("scanning: " + *lostHelper);
}

void DeviceCore::shutdown()
{
    // A scan still running ends for its requester now: the device is going
    // away (gone from discovery, or its owner closes), and nothing of it is
    // reported after this.
    {
        std::lock_guard<std::mutex> pages(m_PageLock);
        if (m_Watchdog.settleNow())
        {
            const PlatformError error =
                scanCancelled() ? makeSaneError(captureerror::kScanCancelled, "Scan cancelled") : notAnswering();
            report([error](ScannerDeviceDelegate& d) { d.didCompleteScan(&error); });
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_ShutDown = true;
        m_Delegate.reset();
        m_OpenAbandoned = true;
        m_Closing = true;
        ++m_ClosesQueued;
    }
    m_Wake.notify_all();
    cancelScan();
    auto self = shared_from_this();
    if (!postWork("the close", [self]() { self->closeOnWorker(); }))
    {
        // The worker cannot close it: its helper ends now, and the scanner is
        // free for others.
        abandonHelper();
        deviceregistry::release(m_Description.saneName, this);
    }
    bool closed = m_Worker.isWorkerThread();
    try
    {
        closed = closed || m_Worker.runSync([] {}, kShutdownWait);
    }
    catch (...)
    {
        traceSwallowedException("Waiting for the scanner " + m_Description.displayName + " to close");
    }
    if (!closed)
        abandonHelper(); // the worker waits on its helper: end the helper, and the wait with it
    m_Worker.finish(closed ? kShutdownWait : kShutdownAfterKill);
    m_Watchdog.stop();
}
} // namespace platform
