// Worker threads of tasks. A worker runs detached, holds its task for as long
// as it runs, and reports any failure into the task instead of letting it end
// the process. Shutdown waits, for a bounded time, for workers still running.
#pragma once

#include <chrono>
#include <functional>

class TaskThreads
{
public:
    // Runs work on a new detached thread; onFailure is called (on that thread)
    // with the exception in flight when work throws. When no thread can be
    // made, std::system_error is thrown and neither runs.
    static void spawn(std::function<void()> work, std::function<void()> onFailure);

    // The agent is going: work that runs in steps stops before its next one.
    static void requestStop();
    static bool stopRequested();

    // Waits until no worker runs or the time is up; true when none runs.
    static bool waitAll(std::chrono::milliseconds limit);
};
