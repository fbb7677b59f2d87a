#include "Platform/Host/Ui/WindowProcess.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/App/MainLoop.h"
#include "Platform/Host/Ui/DesktopSession.h"
#include "Platform/Imaging/Graphics/HelperSpawn.h"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

extern char** environ;

namespace platform
{
namespace ui
{
namespace
{
std::mutex g_pathLock;
std::string g_helperOverride; // under g_pathLock

// The helpers running, for closeEveryWindowProcess; main thread only.
std::set<std::shared_ptr<WindowProcess>>& running()
{
    static auto* helpers = new std::set<std::shared_ptr<WindowProcess>>(); // used until the process ends
    return *helpers;
}

// How long a helper that closed its socket may take to end before it is
// described as still running (it ends right after its last frame).
constexpr auto kEndingGrace = std::chrono::milliseconds(100);
constexpr auto kReapPoll = std::chrono::milliseconds(5);

std::string describeEnd(int status)
{
    if (WIFSIGNALED(status))
        return std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
               ")";
    if (WIFEXITED(status))
        return "ended with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

// Ends `pid` and reaps it; one that has not ended at once is killed and
// reaped by a thread of its own, so the main loop never waits for it.
void reap(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
        return;
    ::kill(pid, SIGKILL);
    std::thread([pid] {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
}
} // namespace

std::string WindowProcess::helperPath()
{
    {
        std::lock_guard<std::mutex> lock(g_pathLock);
        if (!g_helperOverride.empty())
            return g_helperOverride;
    }
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return (program.parent_path().parent_path() / "Helpers" / "wsx-ui").string();
}

void WindowProcess::setHelperPathForTesting(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_pathLock);
    g_helperOverride = path;
}

WindowProcess::WindowProcess(EventHandler event, EndHandler ended)
    : m_Event(std::move(event)), m_Ended(std::move(ended))
{
}

WindowProcess::~WindowProcess()
{
    end();
}

std::shared_ptr<WindowProcess> WindowProcess::start(windowwire::Kind show, const std::vector<std::uint8_t>& payload,
                                                    EventHandler event, EndHandler ended)
{
    std::shared_ptr<WindowProcess> process(new WindowProcess(std::move(event), std::move(ended)));
    std::string failure;
    if (!process->spawn(failure))
    {
        // Reported later, as a helper that ends at once would be.
        MainLoop::postToMain([process, failure] { process->lose(failure); });
        return process;
    }
    running().insert(process);
    process->send(show, payload);
    return process;
}

bool WindowProcess::spawn(std::string& failure)
{
    const std::string helper = helperPath();
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    {
        failure = std::string("cannot start: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The protocol has a descriptor of its own (dup2 clears close-on-exec);
    // whatever the toolkit prints goes to the agent's standard error.
    posix_spawn_file_actions_adddup2(&actions, sockets[1], windowwire::kHelperSocket);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    // Nothing else of the agent's (its listening sockets, the other helpers'
    // sockets) reaches the helper, whatever its close-on-exec flag.
    posix_spawn_file_actions_addclosefrom_np(&actions, windowwire::kHelperSocket + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    clearSignalsForHelper(attributes);

    const std::string resources = windowResourceFolder();
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(resources.c_str()), nullptr};
    const int failed = posix_spawn(&m_Pid, helper.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(sockets[1]);
    if (failed != 0)
    {
        ::close(sockets[0]);
        m_Pid = -1;
        failure = "cannot start from '" + helper + "': " + std::strerror(failed);
        return false;
    }
    m_Socket = sockets[0];
    ::fcntl(m_Socket, F_SETFL, ::fcntl(m_Socket, F_GETFL) | O_NONBLOCK);
    m_Watch = g_unix_fd_add(m_Socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                            reinterpret_cast<GUnixFDSourceFunc>(&WindowProcess::onReadable), this);
    return true;
}

int WindowProcess::onReadable(int, unsigned, void* data)
{
    auto* process = static_cast<WindowProcess*>(data);
    // The owner may close the window from an event: hold the process meanwhile.
    const std::shared_ptr<WindowProcess> held = process->shared_from_this();
    process->readFrames();
    return held->m_Watch != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void WindowProcess::readFrames()
{
    std::uint8_t buffer[4096];
    bool closedByHelper = false;
    for (;;)
    {
        const ssize_t n = ::read(m_Socket, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
        {
            closedByHelper = true;
            break;
        }
        m_Received.insert(m_Received.end(), buffer, buffer + n);
    }
    // The frames that came before an end count: a final event is followed
    // by the helper's end at once.
    while (m_Watch != 0 && m_Received.size() >= sizeof(windowwire::FrameHeader))
    {
        windowwire::FrameHeader header;
        std::memcpy(&header, m_Received.data(), sizeof header);
        if (header.magic != windowwire::kMagic || header.length > windowwire::kMaxPayload)
        {
            lose("sent a broken frame");
            return;
        }
        if (m_Received.size() < sizeof header + header.length)
            break;
        std::vector<std::uint8_t> payload(m_Received.begin() + sizeof header,
                                          m_Received.begin() + sizeof header + header.length);
        m_Received.erase(m_Received.begin(), m_Received.begin() + sizeof header + header.length);
        const auto kind = static_cast<windowwire::Kind>(header.kind);
        if (kind == windowwire::Kind::NoDisplay || kind == windowwire::Kind::DisplayLost)
        {
            const bool opened = kind == windowwire::Kind::DisplayLost;
            Tracer::getInstance().traceEvent(Tracer::warning,
                                             opened ? "The display's connection was lost: the window closed unanswered"
                                                    : "The display could not be opened: no window can be shown");
            lose(opened ? "lost its display" : "could not open the display");
            return;
        }
        try
        {
            // A copy: the handler may close the window, which lets go of it.
            if (const EventHandler event = m_Event)
                event(kind, payload);
        }
        catch (const windowwire::ProtocolError& e)
        {
            lose(std::string("sent a broken frame: ") + e.what());
            return;
        }
    }
    if (!closedByHelper || m_Watch == 0)
        return;
    // Its end closed: the helper ended, or is ending. Say how.
    int status = 0;
    std::string why = "ended";
    for (auto waited = std::chrono::milliseconds(0); waited < kEndingGrace; waited += kReapPoll)
    {
        if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid)
        {
            m_Pid = -1;
            why = describeEnd(status);
            break;
        }
        std::this_thread::sleep_for(kReapPoll);
    }
    lose(why);
}

void WindowProcess::send(windowwire::Kind kind, const std::vector<std::uint8_t>& payload)
{
    if (m_Socket < 0)
        return;
    const auto bytes = windowwire::frame(kind, payload);
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        // Frames are small; a helper that lets the socket's buffer fill up
        // has stopped reading and is given up rather than waited for.
        const ssize_t n = ::send(m_Socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // Lost from the main loop, after the caller has finished.
            auto self = shared_from_this();
            MainLoop::postToMain([self] {
                if (self->m_Socket >= 0)
                    self->lose("stopped taking frames");
            });
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

void WindowProcess::lose(const std::string& why)
{
    const auto self = shared_from_this(); // the registry may hold the last reference
    running().erase(self);
    end();
    if (auto ended = std::exchange(m_Ended, nullptr))
        ended(why);
    m_Event = nullptr;
}

void WindowProcess::close()
{
    const auto self = shared_from_this();
    running().erase(self);
    m_Ended = nullptr;
    m_Event = nullptr;
    end();
}

void WindowProcess::end()
{
    if (m_Watch != 0)
    {
        g_source_remove(m_Watch);
        m_Watch = 0;
    }
    if (m_Socket >= 0)
    {
        ::close(m_Socket); // the helper closes its window and ends
        m_Socket = -1;
    }
    if (m_Pid > 0)
    {
        reap(m_Pid);
        m_Pid = -1;
    }
}

void closeEveryWindowProcess()
{
    const auto helpers = running();
    for (const auto& helper : helpers)
        helper->lose("was closed as the agent ends");
}
} // namespace ui
} // namespace platform
