#include "Platform/Host/ImageCapture/DeviceRegistry.h"

#include "Platform/Host/ImageCapture/DeviceCore.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform
{
namespace
{
std::mutex g_registryLock;

// Never destroyed (nor are the holders): a device's helper may end, and
// free its scanner, while the program's statics go.
std::multimap<std::string, std::weak_ptr<DeviceCore>>& registry()
{
    static auto* cores = new std::multimap<std::string, std::weak_ptr<DeviceCore>>();
    return *cores;
}

// The core that has each scanner open.
std::map<std::string, const DeviceCore*>& holders()
{
    static auto* open = new std::map<std::string, const DeviceCore*>();
    return *open;
}
} // namespace

void deviceregistry::add(const std::string& saneName, const std::shared_ptr<DeviceCore>& core)
{
    if (saneName.empty() || !core)
        return;
    std::lock_guard<std::mutex> lock(g_registryLock);
    auto range = registry().equal_range(saneName);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.lock() == core)
            return;
    registry().emplace(saneName, core);
}

bool deviceregistry::claim(const std::string& saneName, const DeviceCore* core)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    auto holder = holders().emplace(saneName, core).first;
    return holder->second == core;
}

void deviceregistry::release(const std::string& saneName, const DeviceCore* closer)
{
    std::vector<std::shared_ptr<DeviceCore>> others;
    {
        std::lock_guard<std::mutex> lock(g_registryLock);
        auto holder = holders().find(saneName);
        if (holder == holders().end() || holder->second != closer)
            return;
        holders().erase(holder);
        auto range = registry().equal_range(saneName);
        for (auto it = range.first; it != range.second;)
        {
            auto core = it->second.lock();
            if (!core)
            {
                it = registry().erase(it);
                continue;
            }
            if (core.get() != closer)
                others.push_back(core);
            ++it;
        }
    }
    for (auto& core : others)
        core->deviceFreed();
}
} // namespace platform
