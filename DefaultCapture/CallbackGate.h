// Keeps callbacks from running once their owner is gone.
//
// Every callback the capture object hands out runs through its gate. Closing
// the gate stops new calls and waits for calls still running on other
// threads; a call running on the closing thread itself (the owner released
// inside its own callback) is not waited for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace wsxscanning
{
class CallbackGate
{
public:
    /// Runs `call` unless the gate is closed. No lock is held while it runs.
    void run(const std::function<void()>& call);

    /// No call starts after this; waits up to `limit` for calls on other threads.
    void close(std::chrono::milliseconds limit);

private:
    std::mutex m_Lock;
    std::condition_variable m_Idle;
    bool m_Open = true;
    std::multiset<std::thread::id> m_Running;
};
} // namespace wsxscanning
