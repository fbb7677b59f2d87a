// The application loop on the process's main thread (a GLib main loop), with
// helpers to run work there from other threads.
#pragma once

#include <functional>

namespace platform
{
class MainLoop
{
public:
    // Marks the calling thread as the main thread; call once, first thing in main().
    static void initialize();

    // Runs the loop until quit(); returns afterwards.
    static void run();
    static void quit();

    static bool isMainThread();

    // Queues fn to run on the main thread, after everything posted before it;
    // returns at once and never runs fn on the calling thread. What fn throws
    // is logged and dropped.
    static void postToMain(std::function<void()> fn);

    // Runs fn on the main thread and waits for it. Must not be called from
    // the main thread (it would wait for itself); exceptions pass to the caller.
    static void runOnMainSync(const std::function<void()>& fn);

    // Dispatches main-loop events on the calling (main) thread for `seconds`.
    static void runFor(double seconds);

    // Blocks SIGINT and SIGTERM in the calling thread (and so in every thread
    // it starts later) and ignores SIGPIPE; call first thing in main(), before
    // any thread exists.
    static void blockTerminationSignals();

    // Calls handler on the main thread when SIGINT or SIGTERM arrives; the
    // signals are read from a descriptor the loop watches.
    static void onTerminationSignal(std::function<void(int)> handler);
};
} // namespace platform
