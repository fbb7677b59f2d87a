#include "MainLoop.h"

#include <glib-unix.h>
#include <glib.h>

#include <atomic>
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

gboolean onSignal(gpointer data)
{
    const int signalNumber = GPOINTER_TO_INT(data);
    if (g_signalHandler)
        g_signalHandler(signalNumber);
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
    g_unix_signal_add(SIGINT, onSignal, GINT_TO_POINTER(SIGINT));
    g_unix_signal_add(SIGTERM, onSignal, GINT_TO_POINTER(SIGTERM));
}
} // namespace platform
