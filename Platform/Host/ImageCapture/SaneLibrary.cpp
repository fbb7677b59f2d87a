#include "Platform/Host/ImageCapture/SaneLibrary.h"

#include "InternalCommon/Tracer.h"

#include <sane/sane.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <csignal>

namespace platform
{
namespace
{
std::mutex g_holdLock;
int g_holds = 0;
bool g_initialized = false;
std::atomic<int> g_activity{0};
std::atomic<unsigned long> g_openCalls{0};

void ignoreBrokenPipes(int) {}

// SANE's reader threads set SIGPIPE to "ignore" when they start and back to
// the default (end the process) when they are joined, so a reader of one
// device writing into its closed pipe while another device's reader was just
// joined would end the agent. A handler of our own that does nothing is left
// alone by them, and a write into a closed pipe then only fails with EPIPE.
void keepBrokenPipesHarmless()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current{};
        if (sigaction(SIGPIPE, nullptr, &current) != 0)
            return;
        const bool standard = !(current.sa_flags & SA_SIGINFO) &&
                          (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN);
        if (!standard)
            return; // someone installed a handler of their own: it stays
        struct sigaction action{};
        action.sa_handler = ignoreBrokenPipes;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGPIPE, &action, nullptr);
    });
}

// SANE's helper threads (sanei_thread) are ended with an asynchronous
// cancel, which can kill one inside the C library while it holds one of the
// library's locks (the locale lock, an allocator lock). Exit handlers that
// need such a lock would wait for ever. So once the process exits, a last
// thread ends it with exit()'s status if the handlers are not done within a
// few seconds.
void endExitThatHangs(int status, void*)
{
    std::thread([status] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::_Exit(status);
    }).detach();
}

void guardProcessExit()
{
    static std::once_flag once;
    std::call_once(once, [] { on_exit(endExitThatHangs, nullptr); });
}

void release()
{
    std::lock_guard<std::mutex> lock(g_holdLock);
    if (--g_holds > 0)
        return;
    if (g_initialized)
    {
        std::lock_guard<std::mutex> backend(SaneLibrary::backendLock());
        sane_exit();
    }
    g_initialized = false;
}
} // namespace

std::shared_ptr<void> SaneLibrary::acquire()
{
    keepBrokenPipesHarmless();
    guardProcessExit();
    std::lock_guard<std::mutex> lock(g_holdLock);
    if (g_holds++ == 0)
    {
        SANE_Int version = 0;
        std::lock_guard<std::mutex> backend(backendLock());
        const SANE_Status status = sane_init(&version, nullptr);
        g_initialized = status == SANE_STATUS_GOOD;
        if (!g_initialized)
            Tracer::getInstance().traceEvent(Tracer::error, std::string("Scanner: SANE did not start: ") +
                                                                sane_strstatus(status));
    }
    static int token = 0;
    return std::shared_ptr<void>(&token, [](void*) { release(); });
}

bool SaneLibrary::isInitialized()
{
    std::lock_guard<std::mutex> lock(g_holdLock);
    return g_initialized;
}

std::mutex& SaneLibrary::backendLock()
{
    static std::mutex lock;
    return lock;
}

void SaneLibrary::beginDeviceActivity()
{
    ++g_activity;
}

void SaneLibrary::endDeviceActivity()
{
    --g_activity;
}

bool SaneLibrary::isDeviceActive()
{
    return g_activity.load() > 0;
}

unsigned long SaneLibrary::openCalls()
{
    return g_openCalls.load();
}

void SaneLibrary::countOpenCall()
{
    ++g_openCalls;
}
} // namespace platform
