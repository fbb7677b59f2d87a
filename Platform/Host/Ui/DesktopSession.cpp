#include "Platform/Host/Ui/DesktopSession.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/App/Bundle.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>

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
    if (ready)
        return true;
    if (!displayIsNamed())
        return false;
    // The agent's number formatting and parsing stay in the C locale
    // whatever the desktop's language is.
    gtk_disable_setlocale();
    ready = gtk_init_check(nullptr, nullptr);
    if (!ready)
        Tracer::getInstance().traceEvent(Tracer::warning, "The display could not be opened: no window can be shown");
    return ready;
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
