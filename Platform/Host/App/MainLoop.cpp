#include "Platform/Host/App/MainLoop.h"

#include "InternalCommon/Tracer.h"

#include <glib-unix.h>
#include <glib.h>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <future>
#include <thread>

namespace platform
{
namespace
{
GMainLoop* g_loop = nullptr;
std::thread::id g_mainThread;
std::function<void(int)> g_signalHandler;

gboolean runPosted(gpointer data)
{
    auto* fn = static_cast<std::function<void()>*>(data);
    // Nothing may escape into GLib; a failure is logged and dropped.
    try
    {
        (*fn)();
    }
    catch (...)
    {
        traceSwallowedException("Posted work");
    }
    return G_SOURCE_REMOVE;
}

void destroyPosted(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

// SIGINT and SIGTERM stay blocked in every thread (blockTerminationSignals)
// and are read here from a signalfd, so nothing a scanner driver does to signal
// dispositions can turn them into a kill.
int g_signalFd = -1;

gboolean onSignalFd(gint fd, GIOCondition, gpointer)
{
    signalfd_siginfo info{};
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        if (g_signalHandler)
        {
            // Nothing may escape into GLib.
            try
            {
                g_signalHandler(static_cast<int>(info.ssi_signo));
            }
            catch (...)
            {
                traceSwallowedException("Handling a termination signal");
            }
        }
    return G_SOURCE_CONTINUE;
}

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

GMainLoop* loop()
{
    if (!g_loop)
        g_loop = g_main_loop_new(g_main_context_default(), FALSE);
    return g_loop;
}
} // namespace

void MainLoop::initialize()
{
    g_mainThread = std::this_thread::get_id();
    loop();
}

void MainLoop::run()
{
    g_main_loop_run(loop());
}

void MainLoop::quit()
{
    g_main_loop_quit(loop());
}

bool MainLoop::isMainThread()
{
    return std::this_thread::get_id() == g_mainThread;
}

void MainLoop::postToMain(std::function<void()> fn)
{
    // Always queued: invoking directly would run the work on the calling
    // thread whenever the loop happens not to own its context.
    auto* heapFn = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runPosted, heapFn, destroyPosted);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void MainLoop::runOnMainSync(const std::function<void()>& fn)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    postToMain([&fn, &done]() {
        try
        {
            fn();
            done.set_value();
        }
        catch (...)
        {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

void MainLoop::runFor(double seconds)
{
    GMainContext* context = g_main_context_default();
    bool expired = false;
    const guint interval = seconds > 0 ? static_cast<guint>(seconds * 1000.0) : 0;
    g_timeout_add(
        interval,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!expired)
        g_main_context_iteration(context, TRUE);
}

void MainLoop::blockTerminationSignals()
{
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that goes away while a reply is written must not end the agent.
    std::signal(SIGPIPE, SIG_IGN);
}

void MainLoop::onTerminationSignal(std::function<void(int)> handler)
{
    g_signalHandler = std::move(handler);
    if (g_signalFd >= 0)
        return;
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    g_signalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (g_signalFd >= 0)
        g_unix_fd_add(g_signalFd, G_IO_IN, onSignalFd, nullptr);
}
} // namespace platform
