// While it lives, no thread of the test process can start, as on a machine
// out of memory: the process is held to half a thread's stack more address
// space than it has mapped, and the threads that still start (on stacks the
// C library kept from threads that ended) are started and kept waiting.
// The former limit comes back, and those threads end, when it goes.
#pragma once

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace testing_support
{
class NoNewThreads
{
public:
    NoNewThreads()
    {
        if (getrlimit(RLIMIT_AS, &m_former) != 0)
            throw std::runtime_error("getrlimit failed");
        rlimit limited = m_former;
        limited.rlim_cur = static_cast<rlim_t>(mappedBytes() + std::max<std::size_t>(stackBytes() / 2, 1 << 20));
        if (setrlimit(RLIMIT_AS, &limited) != 0)
            throw std::runtime_error("setrlimit failed");
        for (;;)
        {
            try
            {
                m_waiting.emplace_back([this] {
                    std::unique_lock<std::mutex> lock(m_lock);
                    m_released.wait(lock, [this] { return m_done; });
                });
            }
            catch (const std::system_error&)
            {
                return;
            }
            if (m_waiting.size() > 100)
                throw std::runtime_error("Threads still start under the address space limit");
        }
    }
    ~NoNewThreads()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_released.notify_all();
        for (auto& thread : m_waiting)
            thread.join();
        setrlimit(RLIMIT_AS, &m_former);
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;

private:
    static std::size_t mappedBytes()
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                return std::stoull(line.substr(7)) * 1024;
        throw std::runtime_error("no VmSize");
    }
    // The stack a new thread maps.
    static std::size_t stackBytes()
    {
        pthread_attr_t attributes;
        std::size_t bytes = 0;
        if (pthread_getattr_default_np(&attributes) == 0)
        {
            pthread_attr_getstacksize(&attributes, &bytes);
            pthread_attr_destroy(&attributes);
        }
        return bytes;
    }

    rlimit m_former{};
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_done = false;
    std::vector<std::thread> m_waiting;
};
} // namespace testing_support
