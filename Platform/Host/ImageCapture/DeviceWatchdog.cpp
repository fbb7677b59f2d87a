#include "Platform/Host/ImageCapture/DeviceWatchdog.h"

#include "InternalCommon/Tracer.h"

namespace platform
{
namespace
{
using Clock = std::chrono::steady_clock;

std::mutex g_testingLock;
std::chrono::milliseconds g_cancelGrace{3000};
} // namespace

std::chrono::milliseconds DeviceWatchdog::cancelGrace()
{
    std::lock_guard<std::mutex> lock(g_testingLock);
    return g_cancelGrace;
}

void DeviceWatchdog::setCancelGraceForTesting(std::chrono::milliseconds grace)
{
    std::lock_guard<std::mutex> lock(g_testingLock);
    g_cancelGrace = grace;
}

DeviceWatchdog::~DeviceWatchdog()
{
    stop();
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
    m_Thread = std::thread([this] {
        try
        {
            watch();
        }
        catch (...)
        {
            // The scan is left to its own limits; the agent goes on.
            traceSwallowedException("Watching a scan");
        }
    });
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

bool DeviceWatchdog::settleNow()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Watching || m_Settled)
            return false;
        m_Settled = true;
        m_Settle = nullptr;
        m_Watching = false;
    }
    m_Changed.notify_all();
    return true;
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
        if (!m_CancelSince)
        {
            m_Changed.wait(lock);
            continue;
        }
        const Clock::time_point settleAt = *m_CancelSince + cancelGrace();
        if (Clock::now() >= settleAt)
        {
            m_Settled = true;
            Settle settle = std::move(m_Settle);
            m_Settle = nullptr;
            lock.unlock();
            if (settle)
                settle();
            return;
        }
        m_Changed.wait_until(lock, settleAt);
    }
}
} // namespace platform
