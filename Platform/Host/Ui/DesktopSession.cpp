#include "Platform/Host/Ui/DesktopSession.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/App/Bundle.h"
#include "Platform/Host/App/MainLoop.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace platform
{
namespace ui
{
namespace
{
std::mutex g_folderLock;
std::string g_resourceFolder;

bool isSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

// The desktop's end, once: set by closeDesktop or a broken connection.
std::atomic<bool> g_gone{false};
std::mutex g_goneLock;
std::vector<std::function<void()>> g_goneWork; // under g_goneLock
// The toplevel windows shown and not yet closed; main thread only.
std::set<GtkWidget*> g_openWindows;

// Marks the desktop gone and runs the work waiting for that; false when it
// had gone before.
bool markGone()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(g_goneLock);
        if (g_gone.exchange(true))
            return false;
        work.swap(g_goneWork);
    }
    for (auto& item : work)
        item();
    return true;
}

// The X server has gone: every window still open closes as if closed without
// an answer (their owners hear of it), then GTK lets go of the connection,
// which also ends its polling of the dead socket.
void forgetDisplay()
{
    if (!markGone())
        return;
    Tracer::getInstance().traceEvent(Tracer::warning,
                                     "The display's connection was lost: no window is shown from now on");
    const std::vector<GtkWidget*> open(g_openWindows.begin(), g_openWindows.end());
    for (GtkWidget* window : open)
        gtk_widget_destroy(window);
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_close(display);
}

// Xlib's handler of a broken connection, called by the X call that found it
// broken (on the main loop, the only thread that talks to the display).
// Returning from it, with the exit handler below, keeps the process alive;
// later calls on the connection fail quietly until GTK closes it.
int onConnectionLost(Display*)
{
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        MainLoop::postToMain(forgetDisplay);
    return 0;
}

void keepRunning(Display*, void*) {}

// Replaces GTK's handler of a broken X connection, which ends the process.
void watchConnection()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return;
    XSetIOErrorHandler(onConnectionLost);
    XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), keepRunning, nullptr);
}

void onWindowClosed(GtkWidget* window, gpointer)
{
    g_openWindows.erase(window);
}

std::string resourceFolder()
{
    std::lock_guard<std::mutex> lock(g_folderLock);
    if (g_resourceFolder.empty())
    {
        const std::string root = bundleRootOfRunningExecutable();
        if (!root.empty())
            g_resourceFolder = root + "/Contents/Resources";
    }
    return g_resourceFolder;
}
} // namespace

bool displayIsNamed()
{
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

bool desktopIsReady()
{
    static bool ready = false;
    if (desktopHasGone())
        return false;
    if (ready)
        return true;
    if (!displayIsNamed())
        return false;
    // The agent's number formatting and parsing stay in the C locale
    // whatever the desktop's language is.
    gtk_disable_setlocale();
    ready = gtk_init_check(nullptr, nullptr);
    if (ready)
        watchConnection();
    else
        Tracer::getInstance().traceEvent(Tracer::warning, "The display could not be opened: no window can be shown");
    return ready;
}

bool desktopHasGone()
{
    return g_gone;
}

void closeDesktop()
{
    markGone();
}

void whenDesktopGoes(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(g_goneLock);
        if (!g_gone)
        {
            g_goneWork.push_back(std::move(work));
            return;
        }
    }
    work();
}

void closeWithDesktop(GtkWidget* window)
{
    if (g_openWindows.insert(window).second)
        g_signal_connect(window, "destroy", G_CALLBACK(onWindowClosed), nullptr);
}

GtkBuilder* loadWindowResource(const std::string& name)
{
    const std::string path = resourceFolder() + "/" + name + ".ui";
    GtkBuilder* builder = gtk_builder_new();
    GError* error = nullptr;
    if (!gtk_builder_add_from_file(builder, path.c_str(), &error))
    {
        Tracer::getInstance().traceEvent(Tracer::error, "Window resource " + name + " could not be read: " +
                                                            (error ? error->message : "unknown error"));
        if (error)
            g_error_free(error);
        g_object_unref(builder);
        return nullptr;
    }
    return builder;
}

void setWindowResourceFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_folderLock);
    g_resourceFolder = folder;
}

void raiseAboveOtherWindows(GtkWindow* window)
{
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_urgency_hint(window, TRUE);
    gtk_window_present(window);
}
} // namespace ui
} // namespace platform
