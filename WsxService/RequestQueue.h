// One worker thread and a first-in first-out queue of jobs.
//
// Each web endpoint handles one request at a time. The listener library runs
// its handlers on a shared pool of I/O threads that also reads request bodies
// and sends replies; waiting on that pool while holding the endpoint's lock
// starves it. So the listener's handlers only wait (asynchronously) for the
// body and queue the request here; this thread does the handling.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class RequestQueue : public std::enable_shared_from_this<RequestQueue>
{
public:
    RequestQueue() = default;
    ~RequestQueue();
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    void start();
    // Queues a job; dropped when the queue was stopped.
    void push(std::function<void()> job);
    // Runs the jobs already queued, then ends the thread. Safe to call twice.
    void stop();

private:
    void run();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};
