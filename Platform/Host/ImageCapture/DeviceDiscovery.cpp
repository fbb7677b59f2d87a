#include "Platform/Host/ImageCapture/DeviceDiscovery.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/ImageCapture/CaptureErrors.h"
#include "Platform/Host/ImageCapture/SaneHelperProcess.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace platform
{
namespace
{
using Clock = std::chrono::steady_clock;

// Passes asked for by sessions come no closer together than this.
constexpr auto kShortestInterval = std::chrono::seconds(1);
} // namespace

struct DeviceDiscovery::State
{
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    bool ended = false;
    bool polled = false;
    bool passWanted = false;
    std::optional<Clock::time_point> lastPassAt;
    std::vector<DiscoveredDevice> devices; // in discovery order
    std::map<std::string, int> missedPasses;
    std::map<int, Listener> listeners;
    int nextId = 1;
    // The helper of the pass in progress, so that stopping can end it.
    std::shared_ptr<SaneHelperProcess> helper;

    // Calls the listeners with the list; called with `held` locked, which
    // is unlocked meanwhile.
    void tell(std::unique_lock<std::mutex>& held)
    {
        const auto list = devices;
        const auto targets = listeners;
        held.unlock();
        for (const auto& listener : targets)
            listener.second(list);
        held.lock();
    }
};

namespace
{
std::mutex g_instanceLock;
std::weak_ptr<DeviceDiscovery::State> g_state;
std::weak_ptr<DeviceDiscovery> g_instance;
std::atomic<long long> g_pollIntervalMs{0};

std::chrono::milliseconds pollInterval()
{
    const long long testing = g_pollIntervalMs.load();
    return testing > 0 ? std::chrono::milliseconds(testing) : DeviceDiscovery::kPollInterval;
}

bool isScannerType(const std::string& type)
{
    std::string lowered = type;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered.find("camera") == std::string::npos && lowered.find("frame grabber") == std::string::npos;
}

// One pass in a helper of its own: the devices SANE lists now, or none when
// the pass failed (its helper is gone then).
std::optional<std::vector<DiscoveredDevice>> runPass(DeviceDiscovery::State& state)
{
    std::shared_ptr<SaneHelperProcess> helper;
    try
    {
        helper = std::make_shared<SaneHelperProcess>(std::vector<std::string>{"list"});
        {
            std::lock_guard<std::mutex> guard(state.lock);
            if (state.stopping)
                return std::nullopt;
            state.helper = helper;
        }
        const auto reply =
            helper->receive(sanewire::Kind::Devices, Clock::now() + SaneHelperProcess::limits().discovery);
        std::int32_t status = SANE_STATUS_GOOD;
        const auto records = sanewire::decodeDevices(reply, status);
        {
            std::lock_guard<std::mutex> guard(state.lock);
            state.helper.reset();
        }
        if (status != SANE_STATUS_GOOD)
        {
            logMessage("Scanner discovery: " + saneStatusText(sanewire::statusFromWire(status)));
            return std::nullopt;
        }
        std::vector<DiscoveredDevice> found;
        for (const auto& record : records)
        {
            DiscoveredDevice entry;
            entry.saneName = record.name;
            entry.vendor = record.vendor;
            entry.model = record.model;
            entry.type = record.type;
            if (!entry.saneName.empty() && isScannerType(entry.type))
                found.push_back(std::move(entry));
        }
        return found;
    }
    catch (const std::exception& e) // HelperLost, ProtocolError
    {
        if (helper)
            helper->kill();
        std::lock_guard<std::mutex> guard(state.lock);
        state.helper.reset();
        if (!state.stopping)
            logMessage(std::string("Scanner discovery failed: ") + e.what());
        return std::nullopt;
    }
}

std::string baseName(const DiscoveredDevice& device)
{
    std::string name = device.vendor;
    if (!device.model.empty())
        name += (name.empty() ? "" : " ") + device.model;
    return name.empty() ? device.saneName : name;
}

// Merges a pass into the known list; true when the list changed.
bool merge(DeviceDiscovery::State& state, const std::vector<DiscoveredDevice>& found)
{
    bool changed = false;
    std::set<std::string> seen;
    for (const auto& device : found)
    {
        if (!seen.insert(device.saneName).second)
            continue;
        state.missedPasses.erase(device.saneName);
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
        if (seen.count(it->saneName) || ++state.missedPasses[it->saneName] < 2)
        {
            ++it;
            continue;
        }
        state.missedPasses.erase(it->saneName);
        it = state.devices.erase(it);
        changed = true;
    }
    return changed;
}

void run(std::shared_ptr<DeviceDiscovery::State> state)
{
    std::unique_lock<std::mutex> lock(state->lock);
    while (!state->stopping)
    {
        state->passWanted = false;
        state->lastPassAt = Clock::now();
        lock.unlock();
        const auto found = runPass(*state);
        lock.lock();
        if (state->stopping)
            break;
        const bool changed = found && merge(*state, *found);
        if (!state->polled || changed)
        {
            state->polled = true;
            state->tell(lock);
        }
        state->wake.wait_for(lock, pollInterval(), [&] { return state->stopping || state->passWanted; });
    }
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
    g_state = discovery->m_State;
    return discovery;
}

void DeviceDiscovery::forget(const std::string& saneName)
{
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> lock(g_instanceLock);
        state = g_state.lock();
    }
    if (!state)
        return;
    std::unique_lock<std::mutex> lock(state->lock);
    if (state->stopping)
        return;
    state->passWanted = true;
    state->wake.notify_all();
    const auto known = std::find_if(state->devices.begin(), state->devices.end(),
                                    [&](const DiscoveredDevice& d) { return d.saneName == saneName; });
    if (known == state->devices.end())
        return;
    state->devices.erase(known);
    state->missedPasses.erase(saneName);
    state->tell(lock);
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
    if (m_State->helper)
        m_State->helper->kill();
    m_State->wake.notify_all();
    // The pass's helper was killed, so the thread ends at once; it holds its
    // own state, so it may also end after this returns.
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

void DeviceDiscovery::setPollIntervalForTesting(std::chrono::milliseconds interval)
{
    g_pollIntervalMs = interval.count();
}

void DeviceDiscovery::requestPass()
{
    std::lock_guard<std::mutex> lock(m_State->lock);
    if (m_State->lastPassAt && Clock::now() - *m_State->lastPassAt < kShortestInterval)
        return;
    m_State->passWanted = true;
    m_State->wake.notify_all();
}
} // namespace platform
