// Discovery's threads: a coordinator that starts the queries that are due
// and tells the subscribers, and one short-lived thread per query, which
// waits on its helper within the query's limit.
//
//     runQuery     one helper for one or more backends; its answer is merged
//     merge        a query's devices into the list (per backend: misses)
//     settle       a query's outcome for its backends: group, alone, back-off
//     launchDue    starts the queries that are due (at most a few at once)
//     inConfigurationOrder  the first list in dll.conf's order
//     coordinate   the coordinator's loop
#include "Platform/Host/ImageCapture/DeviceDiscovery.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/ImageCapture/CaptureErrors.h"
#include "Platform/Host/ImageCapture/SaneBackends.h"
#include "Platform/Host/ImageCapture/SaneHelperProcess.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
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

// Requests from sessions come no closer together than this.
constexpr auto kShortestInterval = std::chrono::seconds(1);
// Helpers of one discovery running at once.
constexpr int kMostQueriesAtOnce = 8;
// SANE's backend list is read again this often (its files may change).
constexpr auto kBackendListAge = std::chrono::seconds(2);
// Stands for SANE's whole configuration when no backend list can be read.
const std::string kWholeConfiguration;
} // namespace

struct DeviceDiscovery::State
{
    struct Backend
    {
        std::string name;
        bool alone = true;       // asked by a helper of its own
        bool everFailed = false; // then it stays alone
        bool running = false;
        bool settled = false; // answered or failed at least once
        int failures = 0;     // in a row
        Clock::time_point dueAt;
    };

    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    bool coordinatorEnded = false;
    int queriesRunning = 0;
    bool told = false;
    bool changed = false;
    std::optional<Clock::time_point> lastRequestAt;
    Clock::time_point startedAt = Clock::now();
    std::optional<Clock::time_point> backendsReadAt;
    std::vector<Backend> backends;
    std::vector<DiscoveredDevice> devices; // in discovery order
    std::map<std::string, std::string> ownerOf;
    std::map<std::string, int> missedPasses;
    std::map<int, Listener> listeners;
    int nextId = 1;
    // The helpers of the queries in progress, so that stopping can end them.
    std::set<std::shared_ptr<SaneHelperProcess>> helpers;
    // Private SANE configurations, one folder per query shape.
    std::string root;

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

    Backend* find(const std::string& name)
    {
        auto found = std::find_if(backends.begin(), backends.end(), [&](const Backend& b) { return b.name == name; });
        return found == backends.end() ? nullptr : &*found;
    }
};

namespace
{
using State = DeviceDiscovery::State;

std::mutex g_instanceLock;
std::weak_ptr<State> g_state;
std::weak_ptr<DeviceDiscovery> g_instance;
std::atomic<long long> g_pollIntervalMs{0};

// What earlier discoveries of the process learnt of each backend: true for
// one that failed on its own. A new discovery (the next session's) asks the
// others together at once, rather than every backend alone again.
std::mutex g_learntLock;
std::map<std::string, bool>& learnt()
{
    static auto* backends = new std::map<std::string, bool>(); // threads may outlive the statics
    return *backends;
}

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

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + (name.empty() ? std::string("SANE") : name);
    return text;
}

// The helper's arguments for a query of `backends`: a private configuration
// that names only them (none for SANE's whole configuration).
std::optional<std::vector<std::string>> helperArguments(const State& state, const std::vector<std::string>& backends)
{
    if (backends.size() == 1 && backends.front() == kWholeConfiguration)
        return std::vector<std::string>{"list"};
    std::string shape = backends.size() == 1 ? "alone-" + backends.front() : "together";
    std::replace_if(
        shape.begin(), shape.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '-'; },
        '_');
    const std::string folder = state.root + "/" + shape;
    if (state.root.empty() || !sanebackends::writeOnlyThese(folder, backends))
        return std::nullopt;
    return std::vector<std::string>{"list", sanebackends::searchPathWith(folder)};
}

// One query in a helper of its own: the devices its backends list now, or
// none when it failed (its helper is gone then).
std::optional<std::vector<DiscoveredDevice>> runQuery(State& state, const std::vector<std::string>& arguments,
                                                      const std::string& what)
{
    std::shared_ptr<SaneHelperProcess> helper;
    try
    {
        helper = std::make_shared<SaneHelperProcess>(arguments);
        {
            std::lock_guard<std::mutex> guard(state.lock);
            if (state.stopping)
            {
                helper->kill();
                return std::nullopt;
            }
            state.helpers.insert(helper);
        }
        const auto reply =
            helper->receive(sanewire::Kind::Devices, Clock::now() + SaneHelperProcess::limits().discovery);
        std::int32_t status = SANE_STATUS_GOOD;
        const auto records = sanewire::decodeDevices(reply, status);
        {
            std::lock_guard<std::mutex> guard(state.lock);
            state.helpers.erase(helper);
        }
        if (status != SANE_STATUS_GOOD)
        {
            logMessage("Scanner discovery (" + what + "): " + saneStatusText(sanewire::statusFromWire(status)));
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
        if (helper)
            state.helpers.erase(helper);
        if (!state.stopping)
            logMessage("Scanner discovery failed (" + what + "): " + e.what());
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

// The backend of a device a query of `asked` listed: SANE names each device
// after its backend ("test:0").
std::string ownerAmong(const std::string& saneName, const std::vector<std::string>& asked)
{
    const std::string prefix = saneName.substr(0, saneName.find(':'));
    return std::find(asked.begin(), asked.end(), prefix) != asked.end() ? prefix : asked.front();
}

// Merges a query's answer (none: it failed) into the known list: its
// backends' devices that it lacks count a miss. True when the list changed.
bool merge(State& state, const std::vector<std::string>& asked,
           const std::optional<std::vector<DiscoveredDevice>>& found)
{
    bool changed = false;
    std::set<std::string> seen;
    for (const auto& device : found ? *found : std::vector<DiscoveredDevice>())
    {
        if (!seen.insert(device.saneName).second)
            continue;
        state.missedPasses.erase(device.saneName);
        state.ownerOf[device.saneName] = ownerAmong(device.saneName, asked);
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
        const auto owner = state.ownerOf.find(it->saneName);
        const bool ours =
            owner != state.ownerOf.end() && std::find(asked.begin(), asked.end(), owner->second) != asked.end();
        if (!ours || seen.count(it->saneName) || ++state.missedPasses[it->saneName] < 2)
        {
            ++it;
            continue;
        }
        state.missedPasses.erase(it->saneName);
        state.ownerOf.erase(it->saneName);
        it = state.devices.erase(it);
        changed = true;
    }
    return changed;
}

// What a query's outcome means for its backends' next queries.
void settle(State& state, const std::vector<std::string>& asked, bool answered)
{
    const auto now = Clock::now();
    const bool shared = asked.size() > 1;
    for (const auto& name : asked)
    {
        auto* backend = state.find(name);
        if (!backend)
            continue; // left SANE's configuration meanwhile
        backend->running = false;
        backend->settled = true;
        if (answered)
        {
            backend->failures = 0;
            backend->alone = backend->everFailed;
            backend->dueAt = now + pollInterval();
            std::lock_guard<std::mutex> lock(g_learntLock);
            learnt().emplace(name, false);
        }
        else if (shared)
        {
            // One of them (or more) fails: each is asked alone, now.
            backend->alone = true;
            backend->dueAt = now;
        }
        else
        {
            backend->everFailed = true;
            backend->alone = true;
            {
                std::lock_guard<std::mutex> lock(g_learntLock);
                learnt()[name] = true;
            }
            backend->failures = std::min(backend->failures + 1, 8);
            const int intervals = std::min(1 << backend->failures, DeviceDiscovery::kLongestBackOff);
            backend->dueAt = now + intervals * pollInterval();
            logMessage(
                "Scanner discovery asks " + joined(asked) + " again in " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(intervals * pollInterval()).count()) +
                " s");
        }
    }
}

void startQuery(const std::shared_ptr<State>& state, const std::vector<std::string>& asked)
{
    for (const auto& name : asked)
        state->find(name)->running = true;
    ++state->queriesRunning;
    const auto arguments = helperArguments(*state, asked);
    std::thread([state, asked, arguments] {
        std::optional<std::vector<DiscoveredDevice>> found;
        if (arguments)
            found = runQuery(*state, *arguments, joined(asked));
        else
            logMessage("Scanner discovery cannot write its configuration for " + joined(asked));
        std::lock_guard<std::mutex> guard(state->lock);
        --state->queriesRunning;
        if (!state->stopping)
        {
            state->changed = merge(*state, asked, found) || state->changed;
            settle(*state, asked, found.has_value());
        }
        state->wake.notify_all();
    }).detach();
}

// Reads SANE's backend list again: new backends are asked alone first, and
// the devices of backends that left the list go.
void refreshBackends(State& state)
{
    const auto now = Clock::now();
    if (state.backendsReadAt && now - *state.backendsReadAt < kBackendListAge)
        return;
    state.backendsReadAt = now;
    auto names = sanebackends::configured();
    if (names.empty())
        names.push_back(kWholeConfiguration);
    for (const auto& name : names)
        if (!state.find(name))
        {
            State::Backend backend;
            backend.name = name;
            backend.dueAt = now;
            std::lock_guard<std::mutex> lock(g_learntLock);
            const auto known = learnt().find(name);
            if (known != learnt().end())
            {
                backend.everFailed = known->second;
                backend.alone = known->second;
            }
            state.backends.push_back(backend);
        }
    for (auto it = state.backends.begin(); it != state.backends.end();)
    {
        if (std::find(names.begin(), names.end(), it->name) != names.end())
        {
            ++it;
            continue;
        }
        const std::string gone = it->name;
        it = state.backends.erase(it);
        for (auto device = state.devices.begin(); device != state.devices.end();)
        {
            const auto owner = state.ownerOf.find(device->saneName);
            if (owner == state.ownerOf.end() || owner->second != gone)
            {
                ++device;
                continue;
            }
            state.missedPasses.erase(device->saneName);
            state.ownerOf.erase(owner);
            device = state.devices.erase(device);
            state.changed = true;
        }
    }
}

// Starts what is due: every backend asked alone on its own, the others
// together in one helper, at most a few helpers at once (the end of a query
// wakes the coordinator). Returns when the next one falls due.
Clock::time_point launchDue(const std::shared_ptr<State>& state)
{
    const auto now = Clock::now();
    Clock::time_point next = now + pollInterval();
    std::vector<std::string> together;
    std::optional<Clock::time_point> togetherDueAt;
    bool togetherRunning = false;
    for (auto& backend : state->backends)
    {
        if (backend.running)
        {
            togetherRunning = togetherRunning || !backend.alone;
            continue;
        }
        if (!backend.alone)
        {
            together.push_back(backend.name);
            togetherDueAt = std::min(togetherDueAt.value_or(backend.dueAt), backend.dueAt);
        }
        else if (backend.dueAt > now)
            next = std::min(next, backend.dueAt);
        else if (state->queriesRunning < kMostQueriesAtOnce)
            startQuery(state, {backend.name});
    }
    if (togetherDueAt && !togetherRunning)
    {
        if (*togetherDueAt > now)
            next = std::min(next, *togetherDueAt);
        else if (state->queriesRunning < kMostQueriesAtOnce)
            startQuery(state, together);
    }
    return next;
}

bool firstListReady(const State& state)
{
    const bool allSettled =
        std::all_of(state.backends.begin(), state.backends.end(), [](const State::Backend& b) { return b.settled; });
    return allSettled || Clock::now() >= state.startedAt + DeviceDiscovery::kFirstListWait;
}

// The first list in the order of SANE's configuration, as one helper for
// every backend would have listed it (the backends answered in any order).
void inConfigurationOrder(State& state)
{
    auto rank = [&](const DiscoveredDevice& device) {
        const auto owner = state.ownerOf.find(device.saneName);
        const auto at = std::find_if(state.backends.begin(), state.backends.end(), [&](const State::Backend& b) {
            return owner != state.ownerOf.end() && b.name == owner->second;
        });
        return at - state.backends.begin();
    };
    std::stable_sort(state.devices.begin(), state.devices.end(),
                     [&](const DiscoveredDevice& a, const DiscoveredDevice& b) { return rank(a) < rank(b); });
}

void coordinate(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> lock(state->lock);
    while (!state->stopping)
    {
        refreshBackends(*state);
        auto next = launchDue(state);
        if (!state->told)
        {
            if (firstListReady(*state))
            {
                inConfigurationOrder(*state);
                state->told = true;
                state->changed = false;
                state->tell(lock);
                continue;
            }
            next = std::min(next, state->startedAt + DeviceDiscovery::kFirstListWait);
        }
        else if (state->changed)
        {
            state->changed = false;
            state->tell(lock);
            continue;
        }
        state->wake.wait_until(lock, std::min(next, Clock::now() + kBackendListAge));
    }
    state->coordinatorEnded = true;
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
    const auto owner = state->ownerOf.find(saneName);
    if (owner != state->ownerOf.end())
        if (auto* backend = state->find(owner->second); backend && backend->failures == 0)
            backend->dueAt = std::min(backend->dueAt, Clock::now());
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
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/wsx-sane-discovery-XXXXXX";
    if (::mkdtemp(pattern.data()))
        m_State->root = pattern;
    else
        logMessage("Scanner discovery cannot make its configuration folder: every backend is asked together");
    std::thread(coordinate, m_State).detach();
}

DeviceDiscovery::~DeviceDiscovery()
{
    std::unique_lock<std::mutex> lock(m_State->lock);
    m_State->stopping = true;
    m_State->listeners.clear();
    for (const auto& helper : m_State->helpers)
        helper->kill();
    m_State->wake.notify_all();
    // The queries' helpers were killed, so the threads end at once; they hold
    // their own state, so they may also end after this returns.
    m_State->wake.wait_for(lock, std::chrono::seconds(3),
                           [this] { return m_State->coordinatorEnded && m_State->queriesRunning == 0; });
    if (!m_State->root.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_State->root, ignored);
    }
}

int DeviceDiscovery::subscribe(Listener listener)
{
    std::unique_lock<std::mutex> lock(m_State->lock);
    const int id = m_State->nextId++;
    m_State->listeners.emplace(id, listener);
    if (m_State->told)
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

void DeviceDiscovery::forgetBackendsForTesting()
{
    std::lock_guard<std::mutex> lock(g_learntLock);
    learnt().clear();
}

void DeviceDiscovery::requestPass()
{
    std::lock_guard<std::mutex> lock(m_State->lock);
    const auto now = Clock::now();
    if (m_State->lastRequestAt && now - *m_State->lastRequestAt < kShortestInterval)
        return;
    m_State->lastRequestAt = now;
    // Backends held back by their failures keep waiting.
    for (auto& backend : m_State->backends)
        if (backend.failures == 0)
            backend.dueAt = std::min(backend.dueAt, now);
    m_State->wake.notify_all();
}
} // namespace platform
