// wsx-sane: makes the agent's SANE calls in a process of its own.
//
//   wsx-sane list [path]   lists the devices (a Devices frame) at once and
//                          again for each List request, until the socket
//                          closes; with a path, SANE's configuration is
//                          looked up along it (SANE_CONFIG_DIR), and the net
//                          backend asks only the hosts of its net.conf there
//                          (SANE_NET_HOSTS is dropped): discovery asks a few
//                          backends, or one network host, per helper
//   wsx-sane open <name>   opens the device and serves requests until the
//                          socket closes, then closes it and ends
//
// Descriptor 3 (kHelperChannelFd) is a socket to the agent; frames are those
// of SaneHelperProtocol.h. Standard output is not the channel: backends that
// print there reach the agent's log, as does their standard error. A backend
// that crashes, hangs, spins or leaks takes only this process with it: the
// agent kills a helper that does not answer within a call's time limit, and
// starts a fresh discovery helper after a failure, a lost device or a while. The helper makes no decisions
// of its own: it forwards calls and answers what the backend said. Built
// without sanitizers: the backends it loads are not ours, and their faults
// are what the process is there to contain.
#include "InternalCommon/HelperWire.h"
#include "Platform/Host/ImageCapture/SaneHelperProtocol.h"

#include <sane/sane.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using platform::sanewire::Kind;
using platform::sanewire::WireReader;
using platform::sanewire::WireWriter;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kChannel = platform::kHelperChannelFd;
constexpr platform::helperwire::FrameChannel<Kind> kAgent(kChannel, platform::sanewire::kFrames);

// While the backend answers "no data yet", the agent hears from a live
// helper at least this often.
constexpr auto kReadPatience = std::chrono::milliseconds(500);
// A backend quiet this long has its connections looked at.
constexpr auto kQuietBeforeProbe = std::chrono::milliseconds(100);
constexpr auto kFirstRetryPause = std::chrono::milliseconds(1);
constexpr auto kLongestRetryPause = std::chrono::milliseconds(20);
// A backend without an option count says at most this many options.
constexpr SANE_Int kMaxOptions = 4096;

std::vector<std::uint8_t> statusPayload(SANE_Status status)
{
    WireWriter out;
    out.i32(status);
    return out.payload();
}

platform::sanewire::OptionRecord recordOf(SANE_Int index, const SANE_Option_Descriptor& descriptor)
{
    platform::sanewire::OptionRecord option;
    option.index = index;
    option.name = descriptor.name ? descriptor.name : "";
    option.type = descriptor.type;
    option.unit = descriptor.unit;
    option.size = descriptor.size;
    option.cap = descriptor.cap;
    option.constraintType = descriptor.constraint_type;
    switch (descriptor.constraint_type)
    {
    case SANE_CONSTRAINT_STRING_LIST:
        for (const SANE_String_Const* s = descriptor.constraint.string_list; s && *s; ++s)
            option.strings.emplace_back(*s);
        break;
    case SANE_CONSTRAINT_WORD_LIST:
        if (const SANE_Word* list = descriptor.constraint.word_list)
            option.words.assign(list + 1, list + 1 + std::max<SANE_Word>(0, list[0]));
        break;
    case SANE_CONSTRAINT_RANGE:
        if (const SANE_Range* range = descriptor.constraint.range)
            option.words = {range->min, range->max, range->quant};
        break;
    default:
        break;
    }
    return option;
}

// Every descriptor. The descriptors are asked for before the option count:
// a backend that told the last write to reload its options (the net backend)
// refuses any option value until its descriptors were fetched again.
std::vector<std::uint8_t> describeOptions(SANE_Handle handle)
{
    std::vector<platform::sanewire::OptionRecord> options;
    const SANE_Option_Descriptor* first = sane_get_option_descriptor(handle, 0);
    SANE_Int count = 0;
    if (!first || sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD ||
        count < 1 || count > kMaxOptions)
        count = kMaxOptions; // read until the backend has no more
    for (SANE_Int i = 1; i < count; ++i)
    {
        const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle, i);
        if (!descriptor)
        {
            if (count == kMaxOptions)
                break;
            continue;
        }
        options.push_back(recordOf(i, *descriptor));
    }
    return platform::sanewire::encodeOptions(options);
}

// The value buffer of an option: its size, at least one word.
std::vector<std::uint8_t> valueBuffer(SANE_Handle handle, SANE_Int index, std::size_t atLeast = 0)
{
    const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle, index);
    std::size_t size = descriptor && descriptor->size > 0 ? static_cast<std::size_t>(descriptor->size) : 0;
    size = std::max<std::size_t>({size, atLeast, sizeof(SANE_Word)});
    return std::vector<std::uint8_t>(std::min<std::size_t>(size, platform::sanewire::kMaxPayload / 2), 0);
}

std::vector<std::uint8_t> valuePayload(SANE_Status status, SANE_Int info, const std::vector<std::uint8_t>& value)
{
    WireWriter out;
    out.i32(status).i32(info).bytes(value.data(), status == SANE_STATUS_GOOD ? value.size() : 0);
    return out.payload();
}

// True when a stream socket of this process (not the agent's; with
// `networkOnly` an IP one) was closed by its far end: a backend that
// reaches its scanner over a connection (the net backend to a saned) keeps
// answering "no data yet" once that connection is gone.
bool backendConnectionClosed(bool networkOnly = false)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        const int fd = std::atoi(entry.path().filename().c_str());
        struct stat status = {};
        if (fd <= 2 || fd == kChannel || ::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
            continue;
        int type = 0;
        socklen_t size = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
            continue;
        sockaddr_storage address = {};
        socklen_t length = sizeof address;
        if (networkOnly && (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
                            (address.ss_family != AF_INET && address.ss_family != AF_INET6)))
            continue;
        pollfd probe{fd, POLLRDHUP, 0};
        if (::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return true;
    }
    return false;
}

bool listDevices()
{
    // A backend whose network connection was closed by its far end is not
    // asked again: the net backend takes the end of the stream for an answer
    // and crashes. The agent asks a fresh helper instead.
    if (backendConnectionClosed(true))
        return kAgent.send(Kind::Devices, platform::sanewire::encodeDevices(SANE_STATUS_GOOD, {}, true));
    const SANE_Device** list = nullptr;
    const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
    std::vector<platform::sanewire::DeviceRecord> devices;
    if (status == SANE_STATUS_GOOD && list)
        for (const SANE_Device** device = list; *device; ++device)
        {
            auto text = [](const char* value) { return std::string(value ? value : ""); };
            devices.push_back(
                {text((*device)->name), text((*device)->vendor), text((*device)->model), text((*device)->type)});
        }
    return kAgent.send(Kind::Devices, platform::sanewire::encodeDevices(status, devices));
}

// Lists at once and then for each List request until the agent closes the
// socket. No sane_exit: whatever a backend left behind ends with the process.
int serveListings()
{
    Kind kind;
    std::vector<std::uint8_t> request;
    if (!listDevices())
        return 0;
    while (kAgent.receive(kind, request))
    {
        if (kind != Kind::List)
            return 4;
        if (!listDevices())
            return 0;
    }
    return 0;
}

// True when the agent sent a request (or closed the channel) meanwhile.
bool requestWaiting()
{
    pollfd waiting{kChannel, POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1;
}

bool sendData(SANE_Status status, const std::uint8_t* bytes, std::uint32_t count, bool closed)
{
    using platform::helperwire::sendWhole;
    const auto header = platform::sanewire::kFrames.header(Kind::Data, platform::sanewire::kDataOverhead + count);
    const std::int32_t head[2] = {status, static_cast<std::int32_t>(count)};
    const std::uint32_t tail = closed ? 1 : 0;
    // The page data straight from the block it was read into.
    return sendWhole(kChannel, &header, sizeof header) && sendWhole(kChannel, head, sizeof head) &&
           sendWhole(kChannel, bytes, count) && sendWhole(kChannel, &tail, sizeof tail);
}

// Sends the running frame's data as it comes, block after block read into
// one buffer, until the frame ends, fails, or the agent asks something.
bool streamFrame(SANE_Handle handle, std::uint32_t largest)
{
    static std::vector<std::uint8_t> block;
    block.resize(std::max<std::uint32_t>(1, std::min(largest, platform::sanewire::kReadBlock)));
    auto lastSent = Clock::now();
    auto quietSince = lastSent;
    auto pause = kFirstRetryPause;
    for (;;)
    {
        if (requestWaiting())
            return sendData(SANE_STATUS_CANCELLED, nullptr, 0, false);
        // The block is filled while the backend has data at once (a backend
        // reading from a pipe gives at most the pipe's size a call): fewer,
        // larger frames.
        std::size_t filled = 0;
        SANE_Status status = SANE_STATUS_GOOD;
        while (filled < block.size())
        {
            SANE_Int length = 0;
            status = sane_read(handle, block.data() + filled, static_cast<SANE_Int>(block.size() - filled), &length);
            if (status != SANE_STATUS_GOOD || length <= 0)
                break;
            filled += std::min<std::size_t>(static_cast<std::size_t>(length), block.size() - filled);
        }
        const auto now = Clock::now();
        if (filled > 0)
        {
            if (!sendData(SANE_STATUS_GOOD, block.data(), static_cast<std::uint32_t>(filled), false))
                return false;
            lastSent = quietSince = now;
            pause = kFirstRetryPause;
        }
        if (status != SANE_STATUS_GOOD)
            return sendData(status, nullptr, 0, false);
        if (filled > 0)
            continue;
        // Nothing yet: tell the agent now and then, and wait before asking
        // again rather than spin.
        const bool closed = now >= quietSince + kQuietBeforeProbe && backendConnectionClosed();
        if (closed || now >= lastSent + kReadPatience)
        {
            if (!sendData(SANE_STATUS_GOOD, nullptr, 0, closed))
                return false;
            lastSent = now;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestRetryPause);
    }
}

// Answers one request; false when the request is not one of the protocol's.
bool serve(SANE_Handle handle, Kind kind, const std::vector<std::uint8_t>& request)
{
    WireReader in(request);
    switch (kind)
    {
    case Kind::Descriptors:
        return kAgent.send(Kind::DescriptorTable, describeOptions(handle));
    case Kind::GetValue:
    {
        const SANE_Int index = in.i32();
        std::vector<std::uint8_t> value = valueBuffer(handle, index);
        const SANE_Status status = sane_control_option(handle, index, SANE_ACTION_GET_VALUE, value.data(), nullptr);
        return kAgent.send(Kind::Value, valuePayload(status, 0, value));
    }
    case Kind::SetValue:
    {
        const SANE_Int index = in.i32();
        const std::vector<std::uint8_t> wanted = in.bytes();
        std::vector<std::uint8_t> value = valueBuffer(handle, index, wanted.size());
        std::memcpy(value.data(), wanted.data(), std::min(wanted.size(), value.size()));
        SANE_Int info = 0;
        const SANE_Status status = sane_control_option(handle, index, SANE_ACTION_SET_VALUE, value.data(), &info);
        return kAgent.send(Kind::Value, valuePayload(status, info, value));
    }
    case Kind::Parameters:
    {
        SANE_Parameters parameters{};
        const SANE_Status status = sane_get_parameters(handle, &parameters);
        return kAgent.send(Kind::ParameterReply, platform::sanewire::encodeParameters(status, parameters));
    }
    case Kind::Start:
        return kAgent.send(Kind::Status, statusPayload(sane_start(handle)));
    case Kind::Stream:
        return streamFrame(handle, in.u32());
    case Kind::Cancel:
        sane_cancel(handle);
        return kAgent.send(Kind::Status, statusPayload(SANE_STATUS_GOOD));
    case Kind::CheckConnection:
        // Network connections only: a local daemon's socket (avahi's) may
        // close and open again without harm to the handle.
        return kAgent.send(Kind::ConnectionState, WireWriter().u32(backendConnectionClosed(true) ? 1 : 0).payload());
    default:
        return false;
    }
}

int openDevice(const char* name)
{
    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(name, &handle);
    if (!kAgent.send(Kind::Opened, statusPayload(status)) || status != SANE_STATUS_GOOD)
        return 0;
    Kind kind;
    std::vector<std::uint8_t> request;
    try
    {
        while (kAgent.receive(kind, request))
            if (!serve(handle, kind, request))
                return 4;
    }
    catch (const platform::sanewire::ProtocolError&)
    {
        return 4;
    }
    // The agent let the device go.
    sane_close(handle);
    sane_exit();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "list" && (argc == 2 || argc == 3)) || (mode == "open" && argc == 3)))
        return 2;
    if (mode == "list" && argc == 3)
    {
        ::setenv("SANE_CONFIG_DIR", argv[2], 1);
        ::unsetenv("SANE_NET_HOSTS"); // the private net.conf names the hosts to ask
    }
    // Nothing the agent had open belongs here (its sockets, its files).
    close_range(kChannel + 1, ~0u, 0);
    // A backend writing into a connection its peer closed gets an error, not
    // the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    SANE_Int version = 0;
    const SANE_Status started = sane_init(&version, nullptr);
    if (started != SANE_STATUS_GOOD)
    {
        if (mode == "list")
            kAgent.send(Kind::Devices, platform::sanewire::encodeDevices(started, {}));
        else
            kAgent.send(Kind::Opened, statusPayload(started));
        return 0;
    }
    return mode == "list" ? serveListings() : openDevice(argv[2]);
}
