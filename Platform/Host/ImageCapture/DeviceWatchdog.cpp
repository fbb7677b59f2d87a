#include "Platform/Host/ImageCapture/DeviceWatchdog.h"

namespace platform
{
namespace
{
using Clock = std::chrono::steady_clock;

std::mutex g_testingLock;
DeviceWatchdog::Limits g_limits;
std::function<void(const char*)> g_backendHook;
} // namespace

DeviceWatchdog::Limits DeviceWatchdog::limits()
{
    std::lock_guard<std::mutex> lock(g_testingLock);
    return g_limits;
}

void DeviceWatchdog::setLimitsForTesting(const Limits& limits)
{
    std::lock_guard<std::mutex> lock(g_testingLock);
    g_limits = limits;
}

void DeviceWatchdog::setBackendHookForTesting(std::function<void(const char* call)> hook)
{
    std::lock_guard<std::mutex> lock(g_testingLock);
    g_backendHook = std::move(hook);
}

DeviceWatchdog::~DeviceWatchdog()
{
    stop();
}

void DeviceWatchdog::enterBackend(const char* call)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_BackendSince = Clock::now();
    }
    m_Changed.notify_all();
    std::function<void(const char*)> hook;
    {
        std::lock_guard<std::mutex> lock(g_testingLock);
        hook = g_backendHook;
    }
    if (hook)
        hook(call);
}

void DeviceWatchdog::answered()
{
    // The watching thread wakes at the old deadline and sees the new one.
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_BackendSince)
        m_BackendSince = Clock::now();
}

void DeviceWatchdog::leaveBackend()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_BackendSince.reset();
}

bool DeviceWatchdog::unresponsive() const
{
    const auto limit = limits().unanswered;
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_BackendSince && Clock::now() - *m_BackendSince >= limit;
}

void DeviceWatchdog::watchScan(Settle settle)
{
    std::thread previous;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Stopping)
            return;
        previous = std::move(m_Thread);
    }
    if (previous.joinable())
        previous.join(); // it ended with its scan, or is ending now
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Settle = std::move(settle);
    m_Watching = true;
    m_Settled = false;
    m_CancelSince.reset();
    m_Thread = std::thread([this] { watch(); });
}

void DeviceWatchdog::cancelRequested()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Watching || m_CancelSince)
            return;
        m_CancelSince = Clock::now();
    }
    m_Changed.notify_all();
}

bool DeviceWatchdog::scanSettled() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Settled;
}

bool DeviceWatchdog::scanEnded()
{
    bool settled;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        settled = m_Settled;
        m_Watching = false;
        m_Settled = false;
        m_CancelSince.reset();
        m_Settle = nullptr;
    }
    m_Changed.notify_all();
    return !settled;
}

void DeviceWatchdog::stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stopping = true;
        thread = std::move(m_Thread);
    }
    m_Changed.notify_all();
    if (thread.joinable())
    {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach(); // the owner went inside its own settle function
        else
            thread.join();
    }
}

void DeviceWatchdog::watch()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    while (m_Watching && !m_Stopping)
    {
        const Limits limit = limits();
        std::optional<Clock::time_point> unansweredAt;
        std::optional<Clock::time_point> cancelAt;
        if (m_BackendSince)
            unansweredAt = *m_BackendSince + limit.unanswered;
        if (m_CancelSince)
            cancelAt = *m_CancelSince + limit.cancelGrace;
        if (!unansweredAt && !cancelAt)
        {
            m_Changed.wait(lock);
            continue;
        }
        const auto now = Clock::now();
        const bool unanswered = unansweredAt && now >= *unansweredAt;
        if (unanswered || (cancelAt && now >= *cancelAt))
        {
            m_Settled = true;
            Settle settle = std::move(m_Settle);
            m_Settle = nullptr;
            lock.unlock();
            if (settle)
                settle(unanswered ? Verdict::Unanswered : Verdict::CancelIgnored);
            return;
        }
        Clock::time_point next = unansweredAt ? *unansweredAt : *cancelAt;
        if (cancelAt && *cancelAt < next)
            next = *cancelAt;
        m_Changed.wait_until(lock, next);
    }
}
} // namespace platform
