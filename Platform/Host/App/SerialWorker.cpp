#include "Platform/Host/App/SerialWorker.h"

#include "InternalCommon/Tracer.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>

namespace platform
{
struct SerialWorker::State
{
    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    std::size_t running = 0;
    bool started = false;
    bool finishing = false;
    bool ended = false;
    std::thread::id threadId;
};

SerialWorker::SerialWorker() : m_State(std::make_shared<State>()) {}

SerialWorker::~SerialWorker()
{
    finish(std::chrono::seconds(5));
}

void SerialWorker::post(std::function<void()> work)
{
    std::unique_lock<std::mutex> lock(m_State->lock);
    if (m_State->finishing)
        return;
    m_State->queue.push_back(std::move(work));
    if (!m_State->started)
    {
        m_State->started = true;
        auto state = m_State;
        m_Thread = std::thread([state]() { runLoop(state); });
        m_State->threadId = m_Thread.get_id();
    }
    m_State->changed.notify_all();
}

bool SerialWorker::runSync(std::function<void()> work, std::chrono::milliseconds limit)
{
    if (isWorkerThread())
    {
        work();
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard<std::mutex> lock(m_State->lock);
        if (m_State->finishing)
            return false;
    }
    post([work = std::move(work), done]() {
        try
        {
            work();
            done->set_value();
        }
        catch (...)
        {
            done->set_exception(std::current_exception());
        }
    });
    if (finished.wait_for(limit) != std::future_status::ready)
        return false;
    finished.get();
    return true;
}

bool SerialWorker::isWorkerThread() const
{
    std::lock_guard<std::mutex> lock(m_State->lock);
    return m_State->started && m_State->threadId == std::this_thread::get_id();
}

std::size_t SerialWorker::pending() const
{
    std::lock_guard<std::mutex> lock(m_State->lock);
    return m_State->queue.size() + m_State->running;
}

void SerialWorker::finish(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_State->lock);
    m_State->finishing = true;
    m_State->changed.notify_all();
    if (!m_Thread.joinable())
        return;
    const bool onWorker = m_State->threadId == std::this_thread::get_id();
    const bool ended = !onWorker && m_State->changed.wait_for(lock, limit, [this] { return m_State->ended; });
    lock.unlock();
    if (ended)
    {
        m_Thread.join();
    }
    else
    {
        if (!onWorker)
            Tracer::getInstance().traceEvent(Tracer::warning, "Worker thread still busy; it ends on its own");
        m_Thread.detach();
    }
}

void SerialWorker::runLoop(const std::shared_ptr<State>& state)
{
    std::unique_lock<std::mutex> lock(state->lock);
    for (;;)
    {
        state->changed.wait(lock, [&] { return !state->queue.empty() || state->finishing; });
        if (state->queue.empty())
            break;
        std::function<void()> work = std::move(state->queue.front());
        state->queue.pop_front();
        ++state->running;
        lock.unlock();
        try
        {
            work();
        }
        catch (const std::exception& e)
        {
            Tracer::getInstance().traceEvent(Tracer::error, std::string("Queued work failed: ") + e.what());
        }
        catch (...)
        {
            Tracer::getInstance().traceEvent(Tracer::error, "Queued work failed");
        }
        work = nullptr; // release what the work held before the next item
        lock.lock();
        --state->running;
    }
    state->ended = true;
    state->changed.notify_all();
}
} // namespace platform
