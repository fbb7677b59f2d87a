// Opening and closing the session of a device: a helper that opens the
// device (again every few seconds while the scanner is in use elsewhere),
// and its end, which wakes other users waiting for the same scanner. Part of
// DeviceCore (see DeviceCore.h).
#include "Platform/Host/ImageCapture/DeviceCore.h"

#include "Platform/Host/ImageCapture/CaptureErrors.h"
#include "Platform/Host/ImageCapture/DeviceRegistry.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr auto kOpenRetryInterval = std::chrono::seconds(2);
constexpr auto kOpenPendingLimit = std::chrono::seconds(60);
// How long a load waits for the worker to ask an idle scanner's helper about
// its connection. The helper answers at once; a worker still busy with
// earlier work after this finds a dead connection through that work.
constexpr auto kConnectionCheckWait = std::chrono::seconds(2);

// Helpers of devices gone that are still closing their scanners. Never
// destroyed: their threads may run while the program's statics go.
struct ClosingHelpers
{
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;
};

ClosingHelpers& closingHelpers()
{
    static auto* closing = new ClosingHelpers();
    return *closing;
}
} // namespace

void ScannerDevice::waitForClosingHelpers(std::chrono::milliseconds limit)
{
    auto& closing = closingHelpers();
    std::unique_lock<std::mutex> lock(closing.lock);
    closing.ended.wait_for(lock, limit, [&] { return closing.count == 0; });
}

void DeviceCore::requestOpenSession()
{
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // A session whose close is still queued opens again behind it.
        if (m_ShutDown || m_OpenQueued || (m_Session != Session::Closed && m_ClosesQueued == 0))
            return;
        refused = m_Lost;
        if (!refused)
        {
            if (m_Session == Session::Closed)
                m_Session = Session::Opening;
            m_OpenQueued = true;
            m_OpenAbandoned = false;
            m_Freed = false;
            m_Closing = false;
        }
    }
    if (refused)
    {
        // Its helper was lost: it opens again once discovery finds it again.
        const PlatformError error = makeSaneError(captureerror::kOpenFailed, captureerror::kNotAnswering);
        report([error](ScannerDeviceDelegate& d) { d.didOpenSession(&error); });
        return;
    }
    auto self = shared_from_this();
    if (postWork("an open", [self]() { self->openOnWorker(); }))
        return;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_OpenQueued = false;
        if (m_Session == Session::Opening && m_ClosesQueued == 0)
            m_Session = Session::Closed;
    }
    const PlatformError error = cannotTakeWork(captureerror::kOpenFailed);
    report([error](ScannerDeviceDelegate& d) { d.didOpenSession(&error); });
}

bool DeviceCore::checkOpenSession()
{
    std::shared_ptr<RemoteSaneDevice> remote;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Session != Session::Open || m_ClosesQueued != 0)
            return false;
        if (m_Scanning)
            return true; // the scan finds out by itself
        remote = m_Remote;
    }
    std::string why = remote ? remote->whyNotRunning() : std::string("Its helper is gone");
    if (why.empty())
        why = whyConnectionLost(remote);
    if (why.empty())
        return true;
    logMessage(why + " while the scanner " + m_Description.displayName + " was idle: it is opened afresh");
    if (remote)
        remote->kill(); // a stopped one too
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Remote != remote || m_Session != Session::Open)
            return false; // the worker let it go meanwhile
        // The worker lets it go with the options read through it before it
        // opens the device again.
        m_Retired = std::move(m_Remote);
        m_Session = Session::Closed;
        m_Units.clear();
    }
    deviceregistry::release(m_Description.saneName, this);
    return false;
}

std::string DeviceCore::whyConnectionLost(const std::shared_ptr<RemoteSaneDevice>& remote)
{
    auto why = std::make_shared<std::string>();
    auto self = shared_from_this();
    const bool asked = m_Worker.runSync(
        [self, remote, why] {
            {
                std::lock_guard<std::mutex> lock(self->m_Lock);
                if (self->m_Remote != remote || self->m_Session != Session::Open || self->m_Scanning)
                    return; // the worker's own work came first
            }
            try
            {
                if (remote->connectionClosed())
                    *why = captureerror::kConnectionClosed;
            }
            catch (const HelperLost& e)
            {
                *why = e.what(); // killed: it is opened afresh all the same
            }
        },
        kConnectionCheckWait);
    return asked ? *why : std::string();
}

void DeviceCore::dropRetired()
{
    std::shared_ptr<RemoteSaneDevice> retired;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        retired = std::move(m_Retired);
    }
    if (!retired)
        return;
    m_Options.reset(); // read through it
    retired.reset();   // reaped
}

void DeviceCore::requestCloseSession()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_OpenAbandoned = true;
        m_Closing = true;
        ++m_ClosesQueued;
    }
    m_Wake.notify_all();
    cancelScan();
    auto self = shared_from_this();
    if (postWork("a close", [self]() { self->closeOnWorker(); }))
        return;
    // Nothing can run on the worker: the helper ends now, and the close is
    // reported so that nobody waits for it.
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_ClosesQueued = std::max(0, m_ClosesQueued - 1);
        m_Session = Session::Closed;
    }
    abandonHelper();
    deviceregistry::release(m_Description.saneName, this);
    report([](ScannerDeviceDelegate& d) { d.didCloseSession(nullptr); });
}

void DeviceCore::deviceFreed()
{
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        waiting = m_Session == Session::Opening;
        m_Freed = true;
    }
    m_Wake.notify_all();
    if (!waiting)
        report([](ScannerDeviceDelegate& d) { d.scannerDeviceDidBecomeAvailable(); });
}

SANE_Status DeviceCore::openWithRetry(std::unique_ptr<RemoteSaneDevice>& remote)
{
    const auto deadline = Clock::now() + kOpenPendingLimit;
    bool reportedBusy = false;
    for (;;)
    {
        // While another session of this process has the scanner, it is in use.
        SANE_Status status = SANE_STATUS_DEVICE_BUSY;
        if (deviceregistry::claim(m_Description.saneName, this))
        {
            try
            {
                status = RemoteSaneDevice::open(m_Description.saneName, remote);
            }
            catch (const HelperLost&)
            {
                deviceregistry::release(m_Description.saneName, this);
                throw;
            }
            if (status != SANE_STATUS_GOOD)
                deviceregistry::release(m_Description.saneName, this);
        }
        if (status != SANE_STATUS_DEVICE_BUSY || Clock::now() >= deadline)
            return status;
        // In use elsewhere: report it once, then retry until it is free.
        if (!reportedBusy)
        {
            reportedBusy = true;
            const PlatformError error = openStatusError(status);
            report([error](ScannerDeviceDelegate& d) { d.didOpenSession(&error); });
        }
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Wake.wait_for(lock, kOpenRetryInterval, [this] { return m_OpenAbandoned || m_Freed; });
        m_Freed = false;
        if (m_OpenAbandoned)
            return SANE_STATUS_CANCELLED;
    }
}

void DeviceCore::openOnWorker()
{
    dropRetired();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_OpenQueued = false;
        if (m_OpenAbandoned)
            return; // closed again before it began; the queued close reports
    }
    std::optional<PlatformError> error;
    std::unique_ptr<RemoteSaneDevice> opened;
    SANE_Status status = SANE_STATUS_INVAL;
    std::optional<std::string> lostWhy;
    try
    {
        status = openWithRetry(opened);
        if (status == SANE_STATUS_DEVICE_BUSY)
            error = makeSaneError(captureerror::kOpenFailed, "Scanner is in use");
        else if (status != SANE_STATUS_GOOD && status != SANE_STATUS_CANCELLED)
            error = openStatusError(status);
    }
    catch (const HelperLost& e)
    {
        status = SANE_STATUS_IO_ERROR;
        lostWhy = e.what();
        error = makeSaneError(captureerror::kOpenFailed, captureerror::kNotAnswering);
    }
    if (status != SANE_STATUS_GOOD)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Session = Session::Closed;
        }
        if (error)
            report([error](ScannerDeviceDelegate& d) { d.didOpenSession(&*error); });
        if (lostWhy)
            loseHelper("opening: " + *lostWhy);
        return; // an abandoned open reports nothing
    }

    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Remote = std::move(opened);
    }
    try
    {
        m_Options = std::make_unique<SaneOptions>(*m_Remote);
    }
    catch (const HelperLost& e)
    {
        const PlatformError failure = makeSaneError(captureerror::kOpenFailed, captureerror::kNotAnswering);
        report([failure](ScannerDeviceDelegate& d) { d.didOpenSession(&failure); });
        loseHelper(std::string("reading the options: ") + e.what());
        return;
    }
    refreshOnWorker();
    bool abandoned = false;
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        abandoned = m_OpenAbandoned;
        open = m_Remote != nullptr;
        if (!abandoned && open)
            m_Session = Session::Open;
    }
    if (abandoned)
        return; // a close request is queued behind this
    if (!open)
    {
        const PlatformError failure = makeSaneError(captureerror::kOpenFailed, captureerror::kNotAnswering);
        report([failure](ScannerDeviceDelegate& d) { d.didOpenSession(&failure); });
        return;
    }
    report([](ScannerDeviceDelegate& d) {
        d.didOpenSession(nullptr);
        d.deviceDidBecomeReady();
    });
}

void DeviceCore::closeOnWorker()
{
    dropRetired();
    bool shutDown;
    bool hadDevice;
    std::shared_ptr<RemoteSaneDevice> remote;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        shutDown = m_ShutDown;
        hadDevice = m_Options != nullptr || m_Remote != nullptr;
        remote = std::move(m_Remote);
        m_ClosesQueued = std::max(0, m_ClosesQueued - 1);
        // An open asked for after this close follows it on the worker.
        m_Session = m_OpenQueued ? Session::Opening : Session::Closed;
        m_Units.clear();
    }
    m_Options.reset();
    if (shutDown)
    {
        // Nobody waits for this device any more (its session ended): its
        // helper closes the scanner and ends on a thread of its own, bounded
        // as ever, and the scanner is free for others once it has.
        {
            std::lock_guard<std::mutex> lock(closingHelpers().lock);
            ++closingHelpers().count;
        }
        // The device is let go once its helper has ended.
        auto release = [](std::shared_ptr<DeviceCore> self, bool hadDevice) noexcept {
            try
            {
                if (hadDevice)
                    deviceregistry::release(self->m_Description.saneName, self.get());
            }
            catch (...)
            {
                traceSwallowedException("Freeing scanner"); // short: no memory is taken for it
            }
            self.reset();
            auto& closing = closingHelpers();
            std::lock_guard<std::mutex> lock(closing.lock);
            --closing.count;
            closing.ended.notify_all();
        };
        try
        {
            std::thread([remote = std::move(remote), self = shared_from_this(), hadDevice, release]() mutable {
                remote.reset();
                release(std::move(self), hadDevice);
            }).detach();
        }
        catch (...)
        {
            // No thread for it: the helper ended here as the work was let
            // go (bounded all the same).
            traceSwallowedException("Closing the scanner " + m_Description.displayName + " in the background");
            release(shared_from_this(), hadDevice);
        }
        return;
    }
    remote.reset(); // bounded: a helper that does not end in time is killed
    report([](ScannerDeviceDelegate& d) { d.didCloseSession(nullptr); });
    if (hadDevice)
        deviceregistry::release(m_Description.saneName, this);
}
} // namespace platform
