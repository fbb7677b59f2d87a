#include "Platform/Host/Ui/DesktopSession.h"

#include "Platform/Host/App/Bundle.h"
#include "Platform/Host/Ui/WindowProcess.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform
{
namespace ui
{
namespace
{
std::mutex g_folderLock;
std::string g_resourceFolder; // under g_folderLock

bool isSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

// The desktop's end, once: set by closeDesktop.
std::atomic<bool> g_gone{false};
std::mutex g_goneLock;
std::vector<std::function<void()>> g_goneWork; // under g_goneLock
} // namespace

bool displayIsNamed()
{
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

bool desktopHasGone()
{
    return g_gone;
}

void closeDesktop()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(g_goneLock);
        if (g_gone.exchange(true))
            return;
        work.swap(g_goneWork);
    }
    closeEveryWindowProcess();
    for (auto& item : work)
        item();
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

void setWindowResourceFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_folderLock);
    g_resourceFolder = folder;
}

std::string windowResourceFolder()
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
} // namespace ui
} // namespace platform
