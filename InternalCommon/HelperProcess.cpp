#include "InternalCommon/HelperProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace platform
{
namespace
{
using Clock = HelperProcess::Clock;

constexpr auto kReapPoll = std::chrono::milliseconds(5);
// After SIGKILL a process normally ends at once; one held by the kernel is
// left to a thread of its own after this.
constexpr auto kReapAfterKill = std::chrono::seconds(1);
constexpr auto kDestructorGrace = std::chrono::milliseconds(2000);

int remainingMs(Clock::time_point deadline)
{
    // Rounded up: a poll never ends before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// The helper starts with nothing of the caller's signal set-up: the agent
// blocks its termination signals in every thread and ignores SIGPIPE.
void clearSignals(posix_spawnattr_t& attributes)
{
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

void routeOutput(posix_spawn_file_actions_t& actions, int fd, HelperProcess::Output output)
{
    switch (output)
    {
    case HelperProcess::Output::Inherit:
        break;
    case HelperProcess::Output::StandardError:
        if (fd != STDERR_FILENO)
            posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, fd);
        break;
    case HelperProcess::Output::Discard:
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
        break;
    }
}
} // namespace

std::string HelperProcess::describeEnd(int waitStatus)
{
    if (WIFSIGNALED(waitStatus))
        return std::string("ended by signal ") + std::to_string(WTERMSIG(waitStatus)) + " (" +
               strsignal(WTERMSIG(waitStatus)) + ")";
    if (WIFEXITED(waitStatus))
        return "ended with status " + std::to_string(WEXITSTATUS(waitStatus));
    return "ended";
}

std::string HelperLocation::path() const
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Override.empty())
            return m_Override;
    }
    // The module whose copy of this code runs: the loader names a shared
    // library by its path, and the program itself "".
    Dl_info info{};
    link_map* module = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(&HelperProcess::describeEnd), &info, reinterpret_cast<void**>(&module),
                 RTLD_DL_LINKMAP) ||
        !module)
        return std::string();
    std::error_code error;
    const std::filesystem::path holder = module->l_name[0] != '\0'
                                             ? std::filesystem::absolute(module->l_name, error)
                                             : std::filesystem::read_symlink("/proc/self/exe", error);
    return (holder.parent_path().parent_path() / "Helpers" / m_Name).string();
}

void HelperLocation::setForTesting(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Override = path;
}

std::string HelperProcess::whyNotRunnable(const std::string& program)
{
    struct stat info = {};
    if (::stat(program.c_str(), &info) != 0)
        return std::strerror(errno);
    if (!S_ISREG(info.st_mode))
        return "not a program file";
    if (::access(program.c_str(), X_OK) != 0)
        return std::strerror(errno);
    return std::string();
}

HelperProcess::HelperProcess(const Launch& launch) : m_Program(launch.program), m_Running(launch.running)
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        throw HelperStartError("Cannot start '" + m_Program + "': " + std::strerror(errno));
    if (sockets[1] == kHelperChannelFd)
    {
        // dup2 onto itself would leave close-on-exec set: move it first.
        const int moved = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, kHelperChannelFd + 1);
        ::close(sockets[1]);
        sockets[1] = moved;
        if (moved < 0)
        {
            ::close(sockets[0]);
            throw HelperStartError("Cannot start '" + m_Program + "': " + std::strerror(errno));
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    routeOutput(actions, STDOUT_FILENO, launch.standardOutput);
    routeOutput(actions, STDERR_FILENO, launch.standardError);
    // dup2 clears close-on-exec on the helper's copy only.
    posix_spawn_file_actions_adddup2(&actions, sockets[1], kHelperChannelFd);
    // Nothing else of the caller's (listening sockets, other helpers'
    // channels, files another thread opened without close-on-exec).
    posix_spawn_file_actions_addclosefrom_np(&actions, kHelperChannelFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    clearSignals(attributes);

    std::vector<char*> argv{const_cast<char*>(m_Program.c_str())};
    for (const auto& argument : launch.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int failed = posix_spawn(&m_Pid, m_Program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(sockets[1]);
    if (failed != 0)
    {
        ::close(sockets[0]);
        m_Pid = -1;
        throw HelperStartError("Cannot start '" + m_Program + "': " + std::strerror(failed));
    }
    m_Channel = sockets[0];
    if (m_Running)
        ++*m_Running;
}

HelperProcess::~HelperProcess()
{
    finish(kDestructorGrace);
}

bool HelperProcess::send(const void* data, std::size_t size)
{
    return helperwire::sendWhole(m_Channel, data, size);
}

HelperProcess::Receipt HelperProcess::receive(void* buffer, std::size_t size, Clock::time_point deadline)
{
    auto* at = static_cast<char*>(buffer);
    while (size > 0)
    {
        if (killed())
            return Receipt::Killed;
        pollfd waiting{m_Channel, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0 && Clock::now() >= deadline)
            return Receipt::TimedOut;
        if (ready == 0)
            continue;
        const ssize_t n = ready < 0 ? -1 : ::read(m_Channel, at, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return killed() ? Receipt::Killed : Receipt::Ended;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return Receipt::Done;
}

bool HelperProcess::reapLocked(int* status)
{
    if (m_Reaped)
        return true;
    int ignored = 0;
    const pid_t done = ::waitpid(m_Pid, status ? status : &ignored, WNOHANG);
    if (done == m_Pid || (done < 0 && errno == ECHILD))
    {
        m_Reaped = true;
        if (m_Running)
            --*m_Running;
    }
    return m_Reaped;
}

std::optional<int> HelperProcess::awaitEnd(std::chrono::milliseconds patience)
{
    if (m_Pid <= 0)
        return std::nullopt;
    const auto giveUpAt = Clock::now() + patience;
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_Reaped)
                return std::nullopt; // reaped before: its status is gone
            int status = 0;
            if (reapLocked(&status))
                return status;
        }
        if (Clock::now() >= giveUpAt)
            return std::nullopt;
        std::this_thread::sleep_for(kReapPoll);
    }
}

std::string HelperProcess::howItEnded(std::chrono::milliseconds patience, std::optional<int>* waitStatus)
{
    const std::optional<int> status = awaitEnd(patience);
    if (waitStatus)
        *waitStatus = status;
    return status ? describeEnd(*status) : std::string("ended");
}

std::string HelperProcess::whyNotRunning()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Pid <= 0 || m_Reaped)
        return "ended";
    if (m_Killed)
        return "was killed";
    // Looked at without taking the report, so that a stop stays visible and
    // an end's status stays for reapLocked.
    siginfo_t info = {};
    if (::waitid(P_PID, static_cast<id_t>(m_Pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0)
        return std::string();
    switch (info.si_code)
    {
    case CLD_STOPPED:
        return "was stopped by signal " + std::to_string(info.si_status) + " (" + strsignal(info.si_status) + ")";
    case CLD_EXITED:
    case CLD_KILLED:
    case CLD_DUMPED:
    {
        int status = 0;
        return reapLocked(&status) ? describeEnd(status) : std::string("ended");
    }
    default: // CLD_TRAPPED: a debugger holds it
        return std::string();
    }
}

void HelperProcess::kill()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Pid > 0 && !m_Reaped)
        ::kill(m_Pid, SIGKILL);
    // Wakes a read in progress even when a child of the helper still holds
    // the other end.
    if (m_Channel >= 0)
        ::shutdown(m_Channel, SHUT_RDWR);
    m_Killed = true;
}

bool HelperProcess::killed() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Killed;
}

void HelperProcess::closeChannelLocked()
{
    if (m_Channel >= 0)
    {
        ::close(m_Channel); // the helper sees the end of its requests and ends
        m_Channel = -1;
    }
}

void HelperProcess::reapInBackgroundLocked(std::chrono::milliseconds grace)
{
    // The thread owns the pid from here: kill() no longer signals it.
    m_Reaped = true;
    const pid_t pid = m_Pid;
    std::atomic<int>* running = m_Running;
    try
    {
        std::thread([pid, running, grace] {
            const auto killAt = Clock::now() + grace;
            int ignored = 0;
            while (::waitpid(pid, &ignored, WNOHANG) == 0 && Clock::now() < killAt)
                std::this_thread::sleep_for(kReapPoll);
            ::kill(pid, SIGKILL); // harmless when it has ended: it is not reaped yet
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR)
            {
            }
            if (running)
                --*running;
        }).detach();
    }
    catch (...)
    {
        // No thread to wait on it (the system has none to give; this may run
        // in a destructor): it ends now, and is reaped if it has ended.
        ::kill(pid, SIGKILL);
        int ignored = 0;
        if (::waitpid(pid, &ignored, WNOHANG) == pid && running)
            --*running;
    }
}

void HelperProcess::finish(std::chrono::milliseconds grace)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        closeChannelLocked();
    }
    if (m_Pid <= 0)
        return;
    const auto killAt = Clock::now() + grace;
    std::optional<Clock::time_point> giveUpAt;
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (reapLocked(nullptr))
                return;
            if (!giveUpAt && Clock::now() >= killAt)
            {
                ::kill(m_Pid, SIGKILL);
                m_Killed = true;
                giveUpAt = Clock::now() + kReapAfterKill;
            }
            if (giveUpAt && Clock::now() >= *giveUpAt)
            {
                // Held by the kernel: reaped when it finally ends.
                reapInBackgroundLocked(std::chrono::milliseconds(0));
                return;
            }
        }
        std::this_thread::sleep_for(kReapPoll);
    }
}

void HelperProcess::finishInBackground(std::chrono::milliseconds grace)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    closeChannelLocked();
    if (m_Pid <= 0 || reapLocked(nullptr))
        return;
    reapInBackgroundLocked(grace);
}
} // namespace platform
