// A thread that runs posted work one item at a time, in the order posted.
//
// Each scanner device has one (every SANE call of that device runs there), and
// each web endpoint handles its requests on one. The thread starts with the
// first posted item.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform
{
class SerialWorker
{
public:
    SerialWorker();
    /// Calls finish() with a short limit.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    /// Queues `work`; ignored once finish() was called. Exceptions thrown by
    /// the work are logged and dropped.
    void post(std::function<void()> work);

    /// Runs `work` on the worker and waits for it up to `limit`. Runs it at
    /// once when called on the worker itself. Returns false when the time ran
    /// out (the work still runs later) or the worker has finished; an
    /// exception thrown by the work is passed to the caller.
    bool runSync(std::function<void()> work, std::chrono::milliseconds limit);

    bool isWorkerThread() const;
    /// Number of items queued or running.
    std::size_t pending() const;

    /// Lets the queued work run, then ends the thread. Joins it when it ends
    /// within `limit` and the caller is not the worker; otherwise the thread
    /// is detached and ends on its own (it holds what its work holds).
    void finish(std::chrono::milliseconds limit);

private:
    struct State;
    static void runLoop(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_State;
    std::thread m_Thread;
};
} // namespace platform
