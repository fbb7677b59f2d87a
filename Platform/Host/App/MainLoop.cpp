#include "Platform/Host/App/MainLoop.h"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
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
    try
    {
        (*fn)();
    }
    catch (...)
    {
        // Posted work reports its own failures; nothing may escape into GLib.
    }
    delete fn;
    return G_SOURCE_REMOVE;
}

// SIGINT and SIGTERM reach the loop through a pipe: the handler only writes
// the signal's number, which is safe in a signal handler.
int g_signalPipe[2] = {-1, -1};

void writeSignalNumber(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    ssize_t ignored = write(g_signalPipe[1], &number, 1);
    (void)ignored;
    errno = savedErrno;
}

void installTerminationHandler(int signalNumber)
{
    struct sigaction action{};
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

gboolean onSignalPipe(gint fd, GIOCondition, gpointer)
{
    unsigned char number = 0;
    while (read(fd, &number, 1) == 1)
        if (g_signalHandler)
            g_signalHandler(number);
    return G_SOURCE_CONTINUE;
}

// Scanner drivers that start reader threads may set SIGTERM back to its
// default action for the whole process; the agent would then die without
// removing its session folders. The handlers are put back when changed.
gboolean reassertTerminationHandlers(gpointer)
{
    for (int signalNumber : {SIGINT, SIGTERM})
    {
        struct sigaction current{};
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler != writeSignalNumber)
            installTerminationHandler(signalNumber);
    }
    return G_SOURCE_CONTINUE;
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
    g_source_set_callback(source, runPosted, heapFn, nullptr);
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
    g_timeout_add(interval, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &expired);
    while (!expired)
        g_main_context_iteration(context, TRUE);
}

void MainLoop::onTerminationSignal(std::function<void(int)> handler)
{
    g_signalHandler = std::move(handler);
    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        g_unix_fd_add(g_signalPipe[0], G_IO_IN, onSignalPipe, nullptr);
        g_timeout_add(250, reassertTerminationHandlers, nullptr);
    }
    installTerminationHandler(SIGINT);
    installTerminationHandler(SIGTERM);
}
} // namespace platform
