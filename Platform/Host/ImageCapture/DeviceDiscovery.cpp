// Discovery's threads: a coordinator that plans the passes that are due and
// tells the subscribers, and pass threads (kept while passes come), each of
// which asks a helper (kept for many passes) within the pass's limit.
//
//     configurationRoot  where the helpers' private configurations go
//     ownerAmong     the asked unit a listed device belongs to
//     ask            one pass of one helper: its answer, or none
//     merge          a pass's devices into the list (per unit: misses)
//     settle         a pass's outcome for its units: group, alone, back-off
//     runPass        a pass: ask, then merge and settle
//     runPasses      a pass thread's loop
//     startPass      plans a pass (a fresh helper or the one it has)
//     refreshUnits   SANE's backends and network hosts, read again
//     launchDue      starts the passes that are due (helper starts in slots)
//     firstListReady when the first list may be told
//     coordinate     the coordinator's loop
#include "Platform/Host/ImageCapture/DeviceDiscovery.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/App/PlatformLog.h"
#include "Platform/Host/ImageCapture/CaptureErrors.h"
#include "Platform/Host/ImageCapture/SaneBackends.h"
#include "Platform/Host/ImageCapture/SaneHelperProcess.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace platform
{
namespace
{
using Clock = std::chrono::steady_clock;

// Requests from sessions come no closer together than this.
constexpr auto kShortestInterval = std::chrono::seconds(1);
// Helpers of one discovery starting at once; a starting helper gives its
// slot up when it answers, fails, or has taken this long.
constexpr int kMostStartsAtOnce = 8;
constexpr auto kSlotLease = std::chrono::seconds(1);
// A unit whose helper of its own takes this long to answer (a backend that
// probes the network and waits for replies) keeps that helper, so that the
// shared one answers quickly.
constexpr auto kSlowAnswer = std::chrono::milliseconds(500);
// The coordinator's own work failed (no memory): it tries again after this.
constexpr auto kPauseAfterFault = std::chrono::seconds(1);
// Stands for SANE's whole configuration when no private one can be written.
const std::string kWholeConfiguration;
// The key of the helper the grouped units share (no unit's name).
const std::string kTogether = "\n";

// Notes in the log what failed (inside a handler); never throws, also when
// there is no memory left for the note.
void noteFailure(const char* action) noexcept
{
    try
    {
        traceSwallowedException(action);
    }
    catch (...)
    {
    }
}
struct PassPlan;
} // namespace

struct DeviceDiscovery::State
{
    struct Unit
    {
        std::string name;        // the backend, or "net:<host>"
        std::string backend;     // as dll.conf names it
        std::string host;        // the net backend's host, or ""
        bool alone = true;       // asked by a helper of its own
        bool everFailed = false; // then it stays alone
        bool slow = false;       // answered slowly alone: stays alone
        bool running = false;
        bool settled = false; // answered or failed in this discovery
        int failures = 0;     // in a row
        Clock::time_point dueAt;
        Clock::time_point runningSince;
    };

    // A discovery helper and the units it asks.
    struct Helper
    {
        std::vector<std::string> units;
        std::shared_ptr<SaneHelperProcess> process; // none until a pass starts one
        std::string folder;                         // its private configuration
        int passes = 0;
        bool retire = false;          // the next pass starts a fresh one
        std::set<std::string> listed; // by its last answer
    };

    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    bool coordinatorStarted = false;
    bool coordinatorEnded = false;
    int passesRunning = 0;
    // Passes planned and the threads that run them: a pass goes to a thread
    // that waits for one (a session's passes come a few every interval), else
    // to a new thread; one that waited two intervals for a pass ends.
    std::list<PassPlan> planned;
    int idleWorkers = 0;
    std::condition_variable workToDo;
    std::map<int, Clock::time_point> slots; // starting helpers, by pass
    int nextPass = 1;
    bool told = false;
    bool changed = false;
    std::optional<Clock::time_point> lastRequestAt;
    Clock::time_point startedAt = Clock::now();
    std::optional<Clock::time_point> unitsReadAt;
    std::vector<Unit> units; // in the order of SANE's configuration
    sanebackends::NetConfiguration net;
    std::vector<DiscoveredDevice> devices; // in discovery order
    std::map<std::string, std::string> ownerOf;
    std::map<std::string, int> missedPasses;
    // Devices an earlier discovery listed that no answer of this one has yet.
    std::set<std::string> seeded;
    std::map<int, Listener> listeners;
    int nextId = 1;
    std::map<std::string, std::shared_ptr<Helper>> helpers; // by unit, or kTogether
    // Private SANE configurations, one folder per helper.
    std::string root;
    int nextFolder = 0;

    // Calls the listeners with the list; called with `held` locked, which
    // is unlocked meanwhile. A listener that throws misses this list only.
    void tell(std::unique_lock<std::mutex>& held)
    {
        const auto list = devices;
        const auto targets = listeners;
        held.unlock();
        for (const auto& listener : targets)
            try
            {
                listener.second(list);
            }
            catch (...)
            {
                noteFailure("Telling a scanner list");
            }
        held.lock();
    }

    Unit* find(const std::string& name)
    {
        auto found = std::find_if(units.begin(), units.end(), [&](const Unit& u) { return u.name == name; });
        return found == units.end() ? nullptr : &*found;
    }

    // Lets the helper of `key` go (its process ends in the background).
    void dropHelper(const std::string& key)
    {
        auto found = helpers.find(key);
        if (found == helpers.end())
            return;
        if (found->second->process)
            found->second->process->endInBackground();
        std::error_code ignored;
        if (!found->second->folder.empty())
            std::filesystem::remove_all(found->second->folder, ignored);
        helpers.erase(found);
    }
};

namespace
{
using State = DeviceDiscovery::State;

std::mutex g_instanceLock;
std::weak_ptr<State> g_state;
std::weak_ptr<DeviceDiscovery> g_instance;
std::atomic<long long> g_pollIntervalMs{0};
std::atomic<int> g_passesPerHelper{0};
std::atomic<int> g_faults[3];

// What earlier discoveries of the process learnt: of each unit, whether it
// failed on its own or answered slowly (a new discovery, the next
// session's, asks the others together at once), and the devices listed.
struct Learnt
{
    bool failed = false;
    bool slow = false;
};
struct Known
{
    std::map<std::string, Learnt> units;
    std::vector<DiscoveredDevice> devices;
    std::map<std::string, std::string> ownerOf;
};
std::mutex g_learntLock;
Known& known()
{
    static auto* learnt = new Known(); // threads may outlive the statics
    return *learnt;
}

bool takeFault(DeviceDiscovery::Fault fault)
{
    auto& left = g_faults[static_cast<int>(fault)];
    int now = left.load();
    while (now > 0)
        if (left.compare_exchange_weak(now, now - 1))
            return true;
    return false;
}

std::chrono::milliseconds pollInterval()
{
    const long long testing = g_pollIntervalMs.load();
    return testing > 0 ? std::chrono::milliseconds(testing) : DeviceDiscovery::kPollInterval;
}

int passesPerHelper()
{
    const int testing = g_passesPerHelper.load();
    return testing > 0 ? testing : DeviceDiscovery::kPassesPerHelper;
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

std::string baseName(const DiscoveredDevice& device)
{
    std::string name = device.vendor;
    if (!device.model.empty())
        name += (name.empty() ? "" : " ") + device.model;
    return name.empty() ? device.saneName : name;
}

// A folder of ours for the helpers' private configurations: under TMPDIR,
// else (saying so on standard error, once) under a temporary folder that
// exists; "" when there is none.
std::string configurationRoot()
{
    static std::atomic<bool> told{false};
    const char* temporary = std::getenv("TMPDIR");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::vector<std::string> candidates;
    if (temporary && *temporary)
        candidates.emplace_back(temporary);
    for (const char* fallback : {"/tmp", "/var/tmp", runtime})
        if (fallback && *fallback && std::find(candidates.begin(), candidates.end(), fallback) == candidates.end())
            candidates.emplace_back(fallback);
    std::string refusal;
    for (const auto& candidate : candidates)
    {
        std::string pattern = candidate + "/wsx-sane-discovery-XXXXXX";
        if (::mkdtemp(pattern.data()))
        {
            if (!refusal.empty() && !told.exchange(true))
                platformLog("Scanner discovery cannot use TMPDIR (" + refusal + "); it uses '" + candidate +
                            "' instead");
            return pattern;
        }
        if (refusal.empty() && temporary && *temporary)
            refusal = "'" + std::string(temporary) + "': " + std::strerror(errno);
    }
    if (!told.exchange(true))
        platformLog("Scanner discovery cannot make a folder in TMPDIR, /tmp, /var/tmp or XDG_RUNTIME_DIR: one "
                    "helper asks every SANE backend at once");
    return "";
}

// The unit among `asked` that a device one of their helpers listed belongs
// to: SANE names each device after its backend ("test:0"), and the net
// backend's after the host too ("net:<host>:<device>"). None for a device
// of another unit (a host the net backend found by itself, also listed by
// the helper of that host's unit).
std::optional<std::string> ownerAmong(State& state, const std::string& saneName, const std::vector<std::string>& asked)
{
    if (asked.size() == 1 && asked.front() == kWholeConfiguration)
        return kWholeConfiguration;
    std::string unit = saneName.substr(0, saneName.find(':'));
    const std::string host = sanebackends::netHostOf(saneName);
    if (!host.empty() && state.find(unit + ":" + host))
        unit += ":" + host;
    if (std::find(asked.begin(), asked.end(), unit) == asked.end())
        return std::nullopt;
    return unit;
}

// What a pass asks and of which helper; made under the state's lock.
struct PassPlan
{
    int id = 0;
    std::vector<std::string> units;
    std::shared_ptr<State::Helper> helper;
    bool fresh = false; // starts a new helper
    // The helper's private configuration (none: SANE's whole one).
    bool whole = false;
    std::vector<std::string> backends;
    sanebackends::NetConfiguration net;
    Clock::time_point startedAt;
};

struct Answer
{
    std::vector<DiscoveredDevice> devices;
    Clock::duration took{};
};

// One pass: the devices the helper's units list now, or none when it failed
// (its helper is gone then). A kept helper that did not ask because a
// network connection of its backend closed is replaced by a fresh one at
// once. Throws only what is not the helper's fault (no memory), which the
// pass's thread takes for a fault of its own.
std::optional<Answer> ask(State& state, const PassPlan& plan)
{
    const std::string what = joined(plan.units);
    std::shared_ptr<SaneHelperProcess> process;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        process = plan.helper->process;
    }
    auto forget = [&] {
        std::lock_guard<std::mutex> guard(state.lock);
        if (plan.helper->process == process)
            plan.helper->process.reset();
    };
    try
    {
        for (;;)
        {
            const bool fresh = !process;
            Clock::time_point askedAt = Clock::now();
            if (fresh)
            {
                std::vector<std::string> arguments{"list"};
                if (!plan.whole)
                {
                    if (plan.helper->folder.empty() ||
                        !sanebackends::writeOnlyThese(plan.helper->folder, plan.backends, plan.net))
                    {
                        logMessage("Scanner discovery cannot write its configuration for " + what);
                        return std::nullopt;
                    }
                    arguments.push_back(sanebackends::searchPathWith(plan.helper->folder));
                }
                askedAt = Clock::now();
                process = std::make_shared<SaneHelperProcess>(arguments);
                std::lock_guard<std::mutex> guard(state.lock);
                if (state.stopping)
                {
                    process->kill();
                    return std::nullopt;
                }
                plan.helper->process = process;
            }
            else
                process->send(sanewire::Kind::List, {});
            const auto reply =
                process->receive(sanewire::Kind::Devices, Clock::now() + SaneHelperProcess::limits().discovery);
            Answer answer;
            answer.took = Clock::now() - askedAt;
            std::int32_t status = SANE_STATUS_GOOD;
            bool connectionClosed = false;
            const auto records = sanewire::decodeDevices(reply, status, &connectionClosed);
            if (connectionClosed || status != SANE_STATUS_GOOD)
            {
                process->endInBackground();
                forget();
                if (connectionClosed && !fresh)
                {
                    process.reset();
                    continue;
                }
                logMessage("Scanner discovery (" + what + "): " +
                           (connectionClosed ? std::string("a fresh helper found its connection closed")
                                             : saneStatusText(sanewire::statusFromWire(status))));
                return std::nullopt;
            }
            for (const auto& record : records)
            {
                DiscoveredDevice entry;
                entry.saneName = record.name;
                entry.vendor = record.vendor;
                entry.model = record.model;
                entry.type = record.type;
                if (!entry.saneName.empty() && isScannerType(entry.type))
                    answer.devices.push_back(std::move(entry));
            }
            return answer;
        }
    }
    catch (const HelperLost& e)
    {
        forget();
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.stopping)
            logMessage("Scanner discovery failed (" + what + "): " + e.what());
        return std::nullopt;
    }
    catch (const sanewire::ProtocolError& e)
    {
        process->kill();
        forget();
        logMessage("Scanner discovery failed (" + what + "): " + e.what());
        return std::nullopt;
    }
}

// Merges a pass's answer (none: it failed) into the known list: its units'
// devices that it lacks count a miss, and one an earlier discovery listed
// goes at once. True when the list changed.
bool merge(State& state, const std::vector<std::string>& asked, const std::optional<Answer>& answer,
           std::set<std::string>& seen)
{
    bool changed = false;
    for (const auto& device : answer ? answer->devices : std::vector<DiscoveredDevice>())
    {
        const auto owner = ownerAmong(state, device.saneName, asked);
        if (!owner || !seen.insert(device.saneName).second)
            continue;
        state.missedPasses.erase(device.saneName);
        state.seeded.erase(device.saneName);
        state.ownerOf[device.saneName] = *owner;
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
        const bool goesNow = answer && state.seeded.count(it->saneName);
        if (!ours || seen.count(it->saneName) || (!goesNow && ++state.missedPasses[it->saneName] < 2))
        {
            ++it;
            continue;
        }
        state.missedPasses.erase(it->saneName);
        state.seeded.erase(it->saneName);
        state.ownerOf.erase(it->saneName);
        it = state.devices.erase(it);
        changed = true;
    }
    return changed;
}

// A unit that keeps a helper of its own once it answered: one that failed
// on its own, one that answers slowly, and the net backend's (a network
// host, or the hosts it finds itself): a connection of theirs that closes
// makes their helper start afresh, which should cost only them.
bool staysAlone(const State::Unit& unit)
{
    return unit.everFailed || unit.slow || unit.backend == sanebackends::kNetBackend;
}

void learn(const State::Unit& unit)
{
    std::lock_guard<std::mutex> lock(g_learntLock);
    known().units[unit.name] = Learnt{unit.everFailed, unit.slow};
}

// What a pass's outcome means for its units' next passes.
void settle(State& state, const PassPlan& plan, const std::optional<Answer>& answer)
{
    const auto now = Clock::now();
    const bool shared = plan.units.size() > 1;
    for (const auto& name : plan.units)
    {
        auto* unit = state.find(name);
        if (!unit)
            continue; // left SANE's configuration meanwhile
        unit->running = false;
        unit->settled = true;
        if (answer)
        {
            unit->failures = 0;
            if (!shared)
                unit->slow = answer->took >= kSlowAnswer;
            unit->alone = staysAlone(*unit);
            // Passes start an interval apart; one that took nearly as long
            // leaves a moment before the next.
            unit->dueAt = std::max(plan.startedAt + pollInterval(), now + pollInterval() / 5);
            learn(*unit);
        }
        else if (shared)
        {
            // One of them (or more) fails: each is asked alone, now.
            unit->alone = true;
            unit->dueAt = now;
        }
        else
        {
            unit->everFailed = true;
            unit->alone = true;
            learn(*unit);
            unit->failures = std::min(unit->failures + 1, 8);
            const int intervals = std::min(1 << unit->failures, DeviceDiscovery::kLongestBackOff);
            unit->dueAt = now + intervals * pollInterval();
            logMessage(
                "Scanner discovery asks " + name + " again in " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(intervals * pollInterval()).count()) +
                " s");
        }
    }
}

// A pass whose own work failed (no memory, no thread): its units are asked
// again soon, with a fresh helper; nothing counts against them.
void releaseUnasked(State& state, const PassPlan& plan) noexcept
{
    for (const auto& name : plan.units)
        if (auto* unit = state.find(name))
        {
            unit->running = false;
            unit->dueAt = Clock::now() + kShortestInterval;
        }
    if (plan.helper->process)
    {
        plan.helper->process->kill();
        plan.helper->retire = true;
    }
}

// After an answer: the helper goes on for the next pass unless it missed a
// device it listed before (a fresh one makes sure); a unit that joined the
// shared helper lets its own go.
void keepOrRetire(State& state, const PassPlan& plan, std::set<std::string> seen)
{
    auto& helper = *plan.helper;
    ++helper.passes;
    const bool missed = std::any_of(helper.listed.begin(), helper.listed.end(),
                                    [&](const std::string& name) { return !seen.count(name); });
    helper.retire = helper.retire || missed;
    helper.listed = std::move(seen);
    if (plan.units.size() == 1)
        if (auto* unit = state.find(plan.units.front()); !unit || !unit->alone)
            state.dropHelper(plan.units.front());
}

// A pass's thread: asks, then merges and settles. Whatever it throws makes
// this pass fail alone.
void runPass(std::shared_ptr<State> state, PassPlan plan)
{
    std::optional<Answer> answer;
    bool faulted = false;
    try
    {
        if (takeFault(DeviceDiscovery::Fault::PassOutOfMemory))
            throw std::bad_alloc();
        answer = ask(*state, plan);
    }
    catch (...)
    {
        faulted = true;
        noteFailure("A scanner discovery pass");
    }
    std::unique_lock<std::mutex> guard(state->lock);
    --state->passesRunning;
    state->slots.erase(plan.id);
    if (!state->stopping)
    {
        try
        {
            if (faulted)
                releaseUnasked(*state, plan);
            else
            {
                std::set<std::string> seen;
                state->changed = merge(*state, plan.units, answer, seen) || state->changed;
                settle(*state, plan, answer);
                if (answer)
                    keepOrRetire(*state, plan, std::move(seen));
            }
        }
        catch (...)
        {
            releaseUnasked(*state, plan);
            noteFailure("A scanner discovery pass's outcome");
        }
    }
    state->wake.notify_all();
}

// A thread that runs planned passes until none came for two intervals, or
// the discovery stops.
void runPasses(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> lock(state->lock);
    for (;;)
    {
        ++state->idleWorkers;
        const bool gotOne = state->workToDo.wait_for(lock, 2 * pollInterval(),
                                                     [&] { return !state->planned.empty() || state->stopping; });
        --state->idleWorkers;
        if (!gotOne || state->planned.empty())
            break;
        PassPlan plan = std::move(state->planned.front());
        state->planned.pop_front();
        lock.unlock();
        runPass(state, std::move(plan));
        lock.lock();
    }
}

// Plans a pass of `units` by the helper of `key` and hands it to a thread.
void startPass(const std::shared_ptr<State>& state, const std::string& key, const std::vector<std::string>& units)
{
    const auto now = Clock::now();
    auto& helper = state->helpers[key];
    if (!helper)
    {
        helper = std::make_shared<State::Helper>();
        if (!state->root.empty())
            helper->folder = state->root + "/" + std::to_string(++state->nextFolder);
    }
    PassPlan plan;
    plan.id = state->nextPass++;
    plan.units = units;
    plan.helper = helper;
    plan.startedAt = now;
    plan.fresh = !helper->process || helper->retire || helper->units != units || helper->passes >= passesPerHelper();
    if (plan.fresh)
    {
        if (helper->process)
            helper->process->endInBackground();
        helper->process.reset();
        helper->retire = false;
        helper->passes = 0;
        helper->listed.clear();
        helper->units = units;
    }
    // Also for a kept helper: one that finds a connection closed is
    // replaced within the pass.
    plan.whole = units.size() == 1 && units.front() == kWholeConfiguration;
    plan.net.options = state->net.options;
    for (const auto& name : units)
        if (auto* unit = state->find(name))
        {
            if (std::find(plan.backends.begin(), plan.backends.end(), unit->backend) == plan.backends.end())
                plan.backends.push_back(unit->backend);
            if (!unit->host.empty())
                plan.net.hosts.push_back(unit->host);
        }
    bool inGoodStanding = true;
    for (const auto& name : units)
    {
        auto* unit = state->find(name);
        unit->running = true;
        unit->runningSince = now;
        inGoodStanding = inGoodStanding && unit->failures == 0 && !unit->everFailed;
    }
    ++state->passesRunning;
    if (plan.fresh && inGoodStanding)
        state->slots.emplace(plan.id, now);
    state->planned.push_back(plan);
    try
    {
        if (state->idleWorkers >= static_cast<int>(state->planned.size()))
            state->workToDo.notify_one();
        else
        {
            if (takeFault(DeviceDiscovery::Fault::NoThreadForPass))
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            std::thread(runPasses, state).detach();
        }
    }
    catch (const std::exception& e)
    {
        state->planned.pop_back();
        --state->passesRunning;
        state->slots.erase(plan.id);
        releaseUnasked(*state, plan);
        logMessage("Scanner discovery cannot ask " + joined(units) + " now: " + e.what());
    }
}

// Reads SANE's configuration again: a new unit is asked alone first (unless
// an earlier discovery learnt it), and a unit that left takes its devices
// and its helper with it.
void refreshUnits(State& state)
{
    const auto now = Clock::now();
    if (state.unitsReadAt && now - *state.unitsReadAt < pollInterval())
        return;
    state.unitsReadAt = now;
    std::vector<State::Unit> configured;
    auto add = [&](const std::string& name, const std::string& backend, const std::string& host) {
        if (auto* existing = state.find(name))
        {
            configured.push_back(*existing);
            return;
        }
        State::Unit unit;
        unit.name = name;
        unit.backend = backend;
        unit.host = host;
        unit.dueAt = now;
        std::lock_guard<std::mutex> lock(g_learntLock);
        const auto learnt = known().units.find(name);
        if (learnt != known().units.end())
        {
            unit.everFailed = learnt->second.failed;
            unit.slow = learnt->second.slow;
            unit.alone = staysAlone(unit);
        }
        configured.push_back(unit);
    };
    const auto backends = state.root.empty() ? std::vector<std::string>() : sanebackends::configured();
    state.net = sanebackends::netConfiguration();
    for (const auto& backend : backends)
    {
        add(backend, backend, "");
        // Each host of the net backend is a unit of its own.
        if (backend == sanebackends::kNetBackend)
            for (const auto& host : state.net.hosts)
                add(backend + ":" + host, backend, host);
    }
    if (configured.empty())
        add(kWholeConfiguration, kWholeConfiguration, "");
    for (const auto& unit : state.units)
        if (!std::any_of(configured.begin(), configured.end(),
                         [&](const State::Unit& u) { return u.name == unit.name; }))
        {
            state.dropHelper(unit.name);
            if (auto together = state.helpers.find(kTogether); together != state.helpers.end())
                together->second->retire = true;
        }
    state.units = std::move(configured);
    // The devices of units that left (or that an earlier discovery knew of
    // units no longer configured) go.
    for (auto device = state.devices.begin(); device != state.devices.end();)
    {
        const auto owner = state.ownerOf.find(device->saneName);
        if (owner != state.ownerOf.end() && state.find(owner->second))
        {
            ++device;
            continue;
        }
        state.missedPasses.erase(device->saneName);
        state.seeded.erase(device->saneName);
        if (owner != state.ownerOf.end())
            state.ownerOf.erase(owner);
        device = state.devices.erase(device);
        state.changed = true;
    }
}

bool mayStart(State& state, const std::string& key, const std::vector<std::string>& units, Clock::time_point now,
              Clock::time_point& next)
{
    const auto helper = state.helpers.find(key);
    const bool warm = helper != state.helpers.end() && helper->second->process && !helper->second->retire &&
                      helper->second->units == units && helper->second->passes < passesPerHelper();
    const bool failedBefore = std::any_of(units.begin(), units.end(), [&](const std::string& name) {
        const auto* unit = state.find(name);
        return unit->failures > 0 || unit->everFailed;
    });
    if (warm || failedBefore)
        return true;
    for (auto slot = state.slots.begin(); slot != state.slots.end();)
        slot = now >= slot->second + kSlotLease ? state.slots.erase(slot) : std::next(slot);
    if (static_cast<int>(state.slots.size()) < kMostStartsAtOnce)
        return true;
    for (const auto& slot : state.slots)
        next = std::min(next, slot.second + kSlotLease);
    return false;
}

// Starts what is due: every unit asked alone on its own, the others
// together in one helper. Returns when the next one falls due.
Clock::time_point launchDue(const std::shared_ptr<State>& state)
{
    const auto now = Clock::now();
    Clock::time_point next = now + pollInterval();
    std::vector<std::string> together;
    std::optional<Clock::time_point> togetherDueAt;
    bool togetherRunning = false;
    for (auto& unit : state->units)
    {
        if (unit.running)
        {
            togetherRunning = togetherRunning || !unit.alone;
            continue;
        }
        if (!unit.alone)
        {
            together.push_back(unit.name);
            togetherDueAt = std::min(togetherDueAt.value_or(unit.dueAt), unit.dueAt);
        }
        else if (unit.dueAt > now)
            next = std::min(next, unit.dueAt);
        else if (mayStart(*state, unit.name, {unit.name}, now, next))
            startPass(state, unit.name, {unit.name});
    }
    if (togetherDueAt && !togetherRunning)
    {
        if (*togetherDueAt > now)
            next = std::min(next, *togetherDueAt);
        else if (mayStart(*state, kTogether, together, now, next))
            startPass(state, kTogether, together);
    }
    else if (!togetherDueAt && !togetherRunning && state->helpers.count(kTogether))
        state->dropHelper(kTogether); // nothing is grouped any more
    return next;
}

// True when the first list may be told: every unit answered or failed, but
// for those asking for kFirstListWait already and those that failed on
// their own before. Otherwise `next` becomes no later than when to look
// again.
bool firstListReady(const State& state, Clock::time_point& next)
{
    const auto now = Clock::now();
    const auto latest = state.startedAt + SaneHelperProcess::limits().discovery + DeviceDiscovery::kFirstListWait;
    if (now >= latest)
        return true;
    next = std::min(next, latest);
    bool ready = true;
    for (const auto& unit : state.units)
    {
        if (unit.settled || unit.everFailed)
            continue;
        const auto waitedFor = unit.runningSince + DeviceDiscovery::kFirstListWait;
        if (unit.running && now >= waitedFor)
            continue;
        ready = false;
        if (unit.running)
            next = std::min(next, waitedFor);
    }
    return ready;
}

// The first list in the order of SANE's configuration, as one helper for
// every backend would have listed it (the units answered in any order).
void inConfigurationOrder(State& state)
{
    auto rank = [&](const DiscoveredDevice& device) {
        const auto owner = state.ownerOf.find(device.saneName);
        const auto at = std::find_if(state.units.begin(), state.units.end(), [&](const State::Unit& u) {
            return owner != state.ownerOf.end() && u.name == owner->second;
        });
        return at - state.units.begin();
    };
    std::stable_sort(state.devices.begin(), state.devices.end(),
                     [&](const DiscoveredDevice& a, const DiscoveredDevice& b) { return rank(a) < rank(b); });
}

// Keeps the list for the next discovery of the process.
void remember(const State& state)
{
    std::lock_guard<std::mutex> lock(g_learntLock);
    known().devices = state.devices;
    known().ownerOf = state.ownerOf;
}

void coordinate(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> lock(state->lock);
    while (!state->stopping)
    {
        try
        {
            refreshUnits(*state);
            auto next = launchDue(state);
            if (!state->told)
            {
                if (firstListReady(*state, next))
                {
                    inConfigurationOrder(*state);
                    state->told = true;
                    state->changed = false;
                    remember(*state);
                    state->tell(lock);
                    continue;
                }
            }
            else if (state->changed)
            {
                state->changed = false;
                remember(*state);
                state->tell(lock);
                continue;
            }
            state->wake.wait_until(lock, std::min(next, Clock::now() + pollInterval()));
        }
        catch (...)
        {
            if (!lock.owns_lock())
                lock.lock();
            noteFailure("Scanner discovery");
            state->wake.wait_for(lock, kPauseAfterFault);
        }
    }
    state->coordinatorEnded = true;
    state->wake.notify_all();
}

// Starts the coordinator's thread unless it runs; false when no thread can
// be made (a later request tries again). Needs the state's lock.
bool startCoordinator(const std::shared_ptr<State>& state)
{
    if (state->coordinatorStarted)
        return true;
    try
    {
        if (takeFault(DeviceDiscovery::Fault::NoThreadToCoordinate))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread(coordinate, state).detach();
        state->coordinatorStarted = true;
    }
    catch (const std::exception& e)
    {
        logMessage(std::string("Scanner discovery cannot start now: ") + e.what());
    }
    return state->coordinatorStarted;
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
        if (auto* unit = state->find(owner->second); unit && unit->failures == 0)
        {
            unit->dueAt = std::min(unit->dueAt, Clock::now());
            // Its helper may hold what the lost one met (a closed connection).
            const auto helper = state->helpers.find(unit->alone ? unit->name : kTogether);
            if (helper != state->helpers.end())
                helper->second->retire = true;
        }
    state->wake.notify_all();
    const auto known = std::find_if(state->devices.begin(), state->devices.end(),
                                    [&](const DiscoveredDevice& d) { return d.saneName == saneName; });
    if (known == state->devices.end())
        return;
    state->devices.erase(known);
    state->missedPasses.erase(saneName);
    state->seeded.erase(saneName);
    remember(*state);
    state->tell(lock);
}

DeviceDiscovery::DeviceDiscovery() : m_State(std::make_shared<State>())
{
    m_State->root = configurationRoot();
    {
        std::lock_guard<std::mutex> lock(g_learntLock);
        m_State->devices = known().devices;
        m_State->ownerOf = known().ownerOf;
    }
    for (const auto& device : m_State->devices)
        m_State->seeded.insert(device.saneName);
    std::lock_guard<std::mutex> lock(m_State->lock);
    startCoordinator(m_State);
}

DeviceDiscovery::~DeviceDiscovery()
{
    std::unique_lock<std::mutex> lock(m_State->lock);
    m_State->stopping = true;
    m_State->listeners.clear();
    for (const auto& helper : m_State->helpers)
        if (helper.second->process)
            helper.second->process->kill();
    m_State->wake.notify_all();
    m_State->workToDo.notify_all();
    // The helpers were killed, so the passes end at once; they hold their
    // own state, so they may also end after this returns.
    m_State->wake.wait_for(lock, std::chrono::seconds(3), [this] {
        return (m_State->coordinatorEnded || !m_State->coordinatorStarted) && m_State->passesRunning == 0;
    });
    auto helpers = std::move(m_State->helpers);
    m_State->helpers.clear();
    lock.unlock();
    helpers.clear(); // reaps them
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

void DeviceDiscovery::setPassesPerHelperForTesting(int passes)
{
    g_passesPerHelper = passes;
}

void DeviceDiscovery::forgetForTesting()
{
    std::lock_guard<std::mutex> lock(g_learntLock);
    known() = Known();
}

void DeviceDiscovery::injectFaultForTesting(Fault fault, int times)
{
    g_faults[static_cast<int>(fault)] = times;
}

int DeviceDiscovery::faultsToComeForTesting(Fault fault)
{
    return g_faults[static_cast<int>(fault)].load();
}

void DeviceDiscovery::requestPass()
{
    std::lock_guard<std::mutex> lock(m_State->lock);
    startCoordinator(m_State);
    const auto now = Clock::now();
    if (m_State->lastRequestAt && now - *m_State->lastRequestAt < kShortestInterval)
        return;
    m_State->lastRequestAt = now;
    // Units held back by their failures keep waiting.
    for (auto& unit : m_State->units)
        if (unit.failures == 0)
            unit.dueAt = std::min(unit.dueAt, now);
    m_State->wake.notify_all();
}
} // namespace platform
