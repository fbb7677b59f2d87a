#include "Platform/Host/ImageCapture/SaneHelperProcess.h"

#include "Platform/Imaging/Graphics/HelperSpawn.h"
#include "Platform/Imaging/Graphics/WholeTransfer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

extern char** environ;

namespace platform
{
namespace
{
using Clock = SaneHelperProcess::Clock;

constexpr auto kReapPoll = std::chrono::milliseconds(5);
// After SIGKILL a process normally ends at once; one held by the kernel (in
// the middle of device I/O) is left to a thread of its own.
constexpr auto kReapAfterKill = std::chrono::seconds(1);

// Function-local, so that tests may set them from static initialisers.
struct Settings
{
    std::mutex lock;
    SaneHelperProcess::Limits limits;
    std::string helperOverride;
};

Settings& settings()
{
    static Settings values;
    return values;
}

std::atomic<unsigned long> g_openHelpers{0};
std::atomic<int> g_running{0};

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

std::string describeEnd(int status)
{
    if (WIFSIGNALED(status))
        return std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
               ")";
    if (WIFEXITED(status))
        return "ended with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}
} // namespace

SaneHelperProcess::Limits SaneHelperProcess::limits()
{
    std::lock_guard<std::mutex> lock(settings().lock);
    return settings().limits;
}

void SaneHelperProcess::setLimitsForTesting(const Limits& limits)
{
    std::lock_guard<std::mutex> lock(settings().lock);
    settings().limits = limits;
}

std::string SaneHelperProcess::helperPath()
{
    {
        std::lock_guard<std::mutex> lock(settings().lock);
        if (!settings().helperOverride.empty())
            return settings().helperOverride;
    }
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return (program.parent_path().parent_path() / "Helpers" / "wsx-sane").string();
}

void SaneHelperProcess::setHelperPathForTesting(const std::string& path)
{
    std::lock_guard<std::mutex> lock(settings().lock);
    settings().helperOverride = path;
}

unsigned long SaneHelperProcess::openHelpersStarted()
{
    return g_openHelpers.load();
}

int SaneHelperProcess::running()
{
    return g_running.load();
}

SaneHelperProcess::SaneHelperProcess(const std::vector<std::string>& arguments)
{
    const std::string helper = helperPath();
    m_What = "The scanner helper (" + (arguments.empty() ? std::string() : arguments.front()) + ")";
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        throw HelperLost(m_What + " cannot start: " + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper's end of the socket is its standard input and output (dup2
    // clears close-on-exec); the backends' messages go to the agent's stderr.
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    clearSignalsForHelper(attributes);

    std::vector<char*> argv{const_cast<char*>(helper.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int failed = posix_spawn(&m_Pid, helper.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(sockets[1]);
    if (failed != 0)
    {
        ::close(sockets[0]);
        m_Pid = -1;
        throw HelperLost(m_What + " cannot start from '" + helper + "': " + std::strerror(failed));
    }
    m_Socket = sockets[0];
    ++g_running;
    if (!arguments.empty() && arguments.front() == "open")
        ++g_openHelpers;
}

SaneHelperProcess::~SaneHelperProcess()
{
    end(limits().closing);
}

void SaneHelperProcess::kill()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Pid > 0 && !m_Reaped)
        ::kill(m_Pid, SIGKILL);
    m_Killed = true;
}

void SaneHelperProcess::lose(const std::string& why)
{
    kill();
    throw HelperLost(m_What + " " + why);
}

void SaneHelperProcess::send(sanewire::Kind kind, const std::vector<std::uint8_t>& payload)
{
    sanewire::FrameHeader header;
    header.kind = static_cast<std::uint32_t>(kind);
    header.length = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> frame(sizeof header + payload.size());
    std::memcpy(frame.data(), &header, sizeof header);
    if (!payload.empty())
        std::memcpy(frame.data() + sizeof header, payload.data(), payload.size());
    // Requests are small, and a helper reads each before it answers: the
    // socket's buffer takes them whole.
    const bool sent = transferWhole(frame.data(), frame.size(), [this](const std::uint8_t* at, std::size_t left) {
        return ::send(m_Socket, at, left, MSG_NOSIGNAL);
    });
    if (!sent)
        lose("ended");
}

void SaneHelperProcess::readFully(void* buffer, std::size_t size, Clock::time_point deadline)
{
    auto* at = static_cast<char*>(buffer);
    while (size > 0)
    {
        pollfd waiting{m_Socket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            lose("did not answer in time");
        const ssize_t n = ready < 0 ? -1 : ::read(m_Socket, at, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
        {
            bool killed;
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                killed = m_Killed;
            }
            int status = 0;
            // It closed its end: it is ending (or was killed); say how.
            for (int waited = 0; !killed && waited < 100; ++waited)
            {
                bool reaped = false;
                {
                    std::lock_guard<std::mutex> lock(m_Lock);
                    if (!m_Reaped && ::waitpid(m_Pid, &status, WNOHANG) == m_Pid)
                    {
                        m_Reaped = reaped = true;
                        --g_running;
                    }
                }
                if (reaped)
                    throw HelperLost(m_What + " " + describeEnd(status));
                std::this_thread::sleep_for(kReapPoll);
            }
            lose(killed ? "was stopped" : "ended");
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> SaneHelperProcess::receive(sanewire::Kind expected, Clock::time_point deadline)
{
    sanewire::FrameHeader header;
    readFully(&header, sizeof header, deadline);
    if (header.magic != sanewire::kMagic || header.kind != static_cast<std::uint32_t>(expected) ||
        header.length > sanewire::kMaxPayload)
        lose("answered out of turn");
    std::vector<std::uint8_t> payload(header.length);
    readFully(payload.data(), payload.size(), deadline);
    return payload;
}

std::vector<std::uint8_t> SaneHelperProcess::call(sanewire::Kind kind, const std::vector<std::uint8_t>& payload,
                                                  sanewire::Kind expected, Clock::time_point deadline)
{
    send(kind, payload);
    return receive(expected, deadline);
}

void SaneHelperProcess::end(std::chrono::milliseconds grace)
{
    if (m_Socket >= 0)
    {
        ::close(m_Socket); // the helper closes its device and ends
        m_Socket = -1;
    }
    if (m_Pid <= 0)
        return;
    const auto killAt = Clock::now() + grace;
    std::optional<Clock::time_point> giveUpAt;
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_Reaped)
                return;
            int status = 0;
            const pid_t done = ::waitpid(m_Pid, &status, WNOHANG);
            if (done == m_Pid || (done < 0 && errno == ECHILD))
            {
                m_Reaped = true;
                --g_running;
                return;
            }
            if (!giveUpAt && Clock::now() >= killAt)
            {
                ::kill(m_Pid, SIGKILL);
                m_Killed = true;
                giveUpAt = Clock::now() + kReapAfterKill;
            }
            if (giveUpAt && Clock::now() >= *giveUpAt)
            {
                // Held by the kernel: reaped when it finally ends.
                m_Reaped = true;
                const pid_t pid = m_Pid;
                std::thread([pid] {
                    int ignored = 0;
                    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR)
                    {
                    }
                    --g_running;
                }).detach();
                return;
            }
        }
        std::this_thread::sleep_for(kReapPoll);
    }
}
} // namespace platform
