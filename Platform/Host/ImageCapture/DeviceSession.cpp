// Opening and closing the session of a device: sane_open with retries while
// the scanner is in use elsewhere, sane_close, and the wake-up of other users
// waiting for the same scanner. Part of DeviceCore (see DeviceCore.h).
#include "Platform/Host/ImageCapture/DeviceCore.h"

#include "Platform/Host/ImageCapture/CaptureErrors.h"
#include "Platform/Host/ImageCapture/DeviceRegistry.h"
#include "Platform/Host/ImageCapture/SaneLibrary.h"

#include <chrono>

namespace platform
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr auto kOpenRetryInterval = std::chrono::seconds(2);
constexpr auto kOpenPendingLimit = std::chrono::seconds(60);

// Counts an open as device activity for as long as it runs.
class ActivityScope
{
public:
    ActivityScope() { SaneLibrary::beginDeviceActivity(); }
    ~ActivityScope() { SaneLibrary::endDeviceActivity(); }
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;
};
} // namespace

void DeviceCore::requestOpenSession()
{
    // The worker stuck inside the backend would never run the open.
    const bool stuck = unresponsive();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_ShutDown || m_Session != Session::Closed)
            return;
        if (!stuck)
        {
            m_Session = Session::Opening;
            m_OpenAbandoned = false;
            m_Freed = false;
        }
    }
    if (stuck)
    {
        const PlatformError error = makeSaneError(captureerror::kOpenFailed, captureerror::kNotAnswering);
        report([error](ScannerDeviceDelegate& d) { d.didOpenSession(&error); });
        return;
    }
    auto self = shared_from_this();
    m_Worker.post([self]() { self->openOnWorker(); });
}

void DeviceCore::requestCloseSession()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_OpenAbandoned = true;
    }
    m_Wake.notify_all();
    cancelScan();
    if (unresponsive())
    {
        // The close stays queued behind the stuck call and runs should it
        // ever return; the session counts as closed now.
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Session = Session::Closed;
            m_Units.clear();
            m_CloseReported = true;
        }
        report([](ScannerDeviceDelegate& d) { d.didCloseSession(nullptr); });
    }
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
    }
    m_Wake.notify_all();
    if (!waiting)
        report([](ScannerDeviceDelegate& d) { d.scannerDeviceDidBecomeAvailable(); });
}

SANE_Status DeviceCore::openWithRetry(SANE_Handle& handle)
{
    const auto deadline = Clock::now() + kOpenPendingLimit;
    bool reportedBusy = false;
    for (;;)
    {
        SANE_Status status;
        {
            std::lock_guard<std::mutex> backend(SaneLibrary::backendLock());
            BackendCall call(m_Watchdog, "sane_open");
            SaneLibrary::countOpenCall();
            status = sane_open(m_Description.saneName.c_str(), &handle);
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
    ActivityScope activity;
    auto hold = SaneLibrary::acquire();
    std::optional<PlatformError> error;
    SANE_Handle handle = nullptr;
    SANE_Status status = SANE_STATUS_INVAL;
    if (!SaneLibrary::isInitialized())
    {
        error = makeSaneError(captureerror::kOpenFailed, "SANE is not available");
    }
    else
    {
        status = openWithRetry(handle);
        if (status == SANE_STATUS_DEVICE_BUSY)
            error = makeSaneError(captureerror::kOpenFailed, "Scanner is in use");
        else if (status != SANE_STATUS_GOOD && status != SANE_STATUS_CANCELLED)
            error = openStatusError(status);
    }
    if (status != SANE_STATUS_GOOD)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Session = Session::Closed;
        }
        if (error)
            report([error](ScannerDeviceDelegate& d) { d.didOpenSession(&*error); });
        return; // an abandoned open reports nothing
    }

    m_Handle = handle;
    m_SaneHold = hold;
    {
        BackendCall call(m_Watchdog, "sane_get_option_descriptor");
        m_Options = std::make_unique<SaneOptions>(handle);
    }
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
    SANE_Handle handle = m_Handle;
    m_Handle = nullptr;
    m_Options.reset();
    if (handle)
    {
        std::lock_guard<std::mutex> backend(SaneLibrary::backendLock());
        BackendCall call(m_Watchdog, "sane_close");
        sane_close(handle);
    }
    m_SaneHold.reset();
    bool reported;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Session = Session::Closed;
        m_Units.clear();
        reported = m_CloseReported;
        m_CloseReported = false;
    }
    // A close that found the device stuck was reported then.
    if (!reported)
        report([](ScannerDeviceDelegate& d) { d.didCloseSession(nullptr); });
    if (handle)
        deviceregistry::notifyFreed(m_Description.saneName, this);
}

} // namespace platform
