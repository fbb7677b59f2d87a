#include "Platform/Host/ImageCapture/DeviceDiscovery.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/ImageCapture/SaneLibrary.h"

#include <sane/sane.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace platform
{
struct DeviceDiscovery::State
{
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    bool ended = false;
    bool polled = false;
    std::vector<DiscoveredDevice> devices; // in discovery order
    std::map<std::string, int> missedRounds;
    std::map<int, Listener> listeners;
    int nextId = 1;
};

namespace
{
std::mutex g_instanceLock;
std::weak_ptr<DeviceDiscovery> g_instance;

bool isScannerType(const std::string& type)
{
    std::string lowered = type;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered.find("camera") == std::string::npos && lowered.find("frame grabber") == std::string::npos;
}

std::string text(const char* value)
{
    return value ? value : "";
}

// One round: the devices SANE lists now, or none when SANE did not answer.
bool poll(std::vector<DiscoveredDevice>& found)
{
    const SANE_Device** list = nullptr;
    std::lock_guard<std::mutex> backend(SaneLibrary::backendLock());
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list)
        return false;
    for (const SANE_Device** device = list; *device; ++device)
    {
        DiscoveredDevice entry;
        entry.saneName = text((*device)->name);
        entry.vendor = text((*device)->vendor);
        entry.model = text((*device)->model);
        entry.type = text((*device)->type);
        if (!entry.saneName.empty() && isScannerType(entry.type))
            found.push_back(std::move(entry));
    }
    return true;
}

std::string baseName(const DiscoveredDevice& device)
{
    std::string name = device.vendor;
    if (!device.model.empty())
        name += (name.empty() ? "" : " ") + device.model;
    return name.empty() ? device.saneName : name;
}

// Merges a round into the known list; true when the list changed.
bool merge(DeviceDiscovery::State& state, const std::vector<DiscoveredDevice>& found)
{
    bool changed = false;
    std::set<std::string> seen;
    for (const auto& device : found)
    {
        if (!seen.insert(device.saneName).second)
            continue;
        state.missedRounds.erase(device.saneName);
        auto known = std::find_if(state.devices.begin(), state.devices.end(),
                                  [&](const DiscoveredDevice& d) { return d.saneName == device.saneName; });
        if (known != state.devices.end())
            continue;
        DiscoveredDevice added = device;
        added.displayName = baseName(device);
        const bool taken = std::any_of(state.devices.begin(), state.devices.end(),
                                       [&](const DiscoveredDevice& d) { return d.displayName == added.displayName; });
        if (taken)
            added.displayName += " [" + device.saneName + "]";
        state.devices.push_back(std::move(added));
        changed = true;
    }
    for (auto it = state.devices.begin(); it != state.devices.end();)
    {
        if (seen.count(it->saneName) || ++state.missedRounds[it->saneName] < 2)
        {
            ++it;
            continue;
        }
        state.missedRounds.erase(it->saneName);
        it = state.devices.erase(it);
        changed = true;
    }
    return changed;
}

void run(std::shared_ptr<DeviceDiscovery::State> state)
{
    auto hold = SaneLibrary::acquire();
    bool first = true;
    std::unique_lock<std::mutex> lock(state->lock);
    while (!state->stopping)
    {
        if (first || !SaneLibrary::isDeviceActive())
        {
            lock.unlock();
            std::vector<DiscoveredDevice> found;
            const bool answered = SaneLibrary::isInitialized() && poll(found);
            lock.lock();
            if (state->stopping)
                break;
            const bool changed = answered && merge(*state, found);
            if (first || changed)
            {
                first = false;
                state->polled = true;
                const auto devices = state->devices;
                const auto listeners = state->listeners;
                lock.unlock();
                for (const auto& listener : listeners)
                    listener.second(devices);
                lock.lock();
            }
        }
        state->wake.wait_for(lock, DeviceDiscovery::kPollInterval, [&] { return state->stopping; });
    }
    // SANE is let go before the end is announced, so whoever waits for the
    // end finds the library released.
    lock.unlock();
    hold.reset();
    lock.lock();
    state->ended = true;
    state->wake.notify_all();
}
} // namespace

std::shared_ptr<DeviceDiscovery> DeviceDiscovery::acquire()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (auto running = g_instance.lock())
        return running;
    std::shared_ptr<DeviceDiscovery> discovery(new DeviceDiscovery());
    g_instance = discovery;
    return discovery;
}

DeviceDiscovery::DeviceDiscovery() : m_State(std::make_shared<State>())
{
    std::thread(run, m_State).detach();
}

DeviceDiscovery::~DeviceDiscovery()
{
    std::unique_lock<std::mutex> lock(m_State->lock);
    m_State->stopping = true;
    m_State->listeners.clear();
    m_State->wake.notify_all();
    // A round in progress may take a while (network backends); the thread
    // holds its own state and SANE, so it may also end after this returns.
    m_State->wake.wait_for(lock, std::chrono::seconds(3), [this] { return m_State->ended; });
}

int DeviceDiscovery::subscribe(Listener listener)
{
    std::unique_lock<std::mutex> lock(m_State->lock);
    const int id = m_State->nextId++;
    m_State->listeners.emplace(id, listener);
    if (m_State->polled)
    {
        const auto devices = m_State->devices;
        lock.unlock();
        listener(devices);
    }
    return id;
}

void DeviceDiscovery::unsubscribe(int id)
{
    std::lock_guard<std::mutex> lock(m_State->lock);
    m_State->listeners.erase(id);
}
} // namespace platform
