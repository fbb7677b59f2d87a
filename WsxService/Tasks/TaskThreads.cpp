#include "WsxService/Tasks/TaskThreads.h"

#include "InternalCommon/Tracer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
std::mutex g_lock;
std::condition_variable g_idle;
int g_running = 0;
std::atomic<bool> g_stopRequested{false};
} // namespace

void TaskThreads::requestStop()
{
    g_stopRequested = true;
}

bool TaskThreads::stopRequested()
{
    return g_stopRequested;
}

void TaskThreads::spawn(std::function<void()> work, std::function<void()> onFailure)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        ++g_running;
    }
    auto ended = [] {
        std::lock_guard<std::mutex> lock(g_lock);
        if (--g_running == 0)
            g_idle.notify_all();
    };
    try
    {
        std::thread([work = std::move(work), onFailure = std::move(onFailure), ended]() mutable {
            try
            {
                work();
            }
            catch (...)
            {
                try
                {
                    if (onFailure)
                        onFailure();
                }
                catch (...)
                {
                    traceSwallowedException("Reporting a task's failure");
                }
            }
            // Release what the work holds before counting it as ended.
            work = nullptr;
            onFailure = nullptr;
            ended();
        }).detach();
    }
    catch (...)
    {
        // No thread could be made: nothing runs, and the caller learns why.
        ended();
        throw;
    }
}

bool TaskThreads::waitAll(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(g_lock);
    return g_idle.wait_for(lock, limit, [] { return g_running == 0; });
}
