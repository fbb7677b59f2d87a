#include "Platform/Host/Ui/WindowProcess.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/App/MainLoop.h"
#include "Platform/Host/Ui/DesktopSession.h"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <utility>

namespace platform
{
namespace ui
{
namespace
{
HelperLocation& location()
{
    static HelperLocation helper("wsx-ui");
    return helper;
}

// The helpers running, for closeEveryWindowProcess; main thread only.
std::set<std::shared_ptr<WindowProcess>>& running()
{
    static auto* helpers = new std::set<std::shared_ptr<WindowProcess>>(); // used until the process ends
    return *helpers;
}

// How long a helper that closed its socket may take to end before it is
// described as still running (it ends right after its last frame).
constexpr auto kEndingGrace = std::chrono::milliseconds(100);
// A window helper told to close (its channel closed) is not waited for: one
// still running then is killed, and reaped off the main loop.
constexpr auto kClosingGrace = std::chrono::milliseconds(0);
} // namespace

std::string WindowProcess::helperPath()
{
    return location().path();
}

void WindowProcess::setHelperPathForTesting(const std::string& path)
{
    location().setForTesting(path);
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
    try
    {
        process->spawn();
    }
    catch (const std::exception& e)
    {
        // Not started (no helper, no memory or process for it): reported
        // later, as a helper that ends at once would be.
        const std::string failure = std::string("could not be started (") + e.what() + ")";
        MainLoop::postToMain([process, failure] { process->lose(failure); });
        return process;
    }
    running().insert(process);
    process->send(show, payload);
    return process;
}

void WindowProcess::spawn()
{
    HelperProcess::Launch launch;
    launch.program = helperPath();
    launch.arguments = {windowResourceFolder()};
    // Whatever the toolkit prints goes to the agent's standard error.
    launch.standardOutput = HelperProcess::Output::StandardError;
    m_Helper = std::make_unique<HelperProcess>(launch);
    const int channel = m_Helper->channel();
    ::fcntl(channel, F_SETFL, ::fcntl(channel, F_GETFL) | O_NONBLOCK);
    m_Watch = g_unix_fd_add(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                            reinterpret_cast<GUnixFDSourceFunc>(&WindowProcess::onReadable), this);
}

int WindowProcess::onReadable(int, unsigned, void* data)
{
    auto* process = static_cast<WindowProcess*>(data);
    // The owner may close the window from an event: hold the process meanwhile.
    const std::shared_ptr<WindowProcess> held = process->shared_from_this();
    // Nothing may escape into GLib: a window whose events cannot be read
    // (no memory for them) closes unanswered.
    try
    {
        process->readFrames();
    }
    catch (...)
    {
        traceSwallowedException("Reading a window's events");
        try
        {
            if (held->m_Watch != 0)
                held->lose("could not be read");
        }
        catch (...)
        {
            traceSwallowedException("Closing a window that could not be read");
        }
    }
    return held->m_Watch != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void WindowProcess::readFrames()
{
    std::uint8_t buffer[4096];
    bool closedByHelper = false;
    for (;;)
    {
        const ssize_t n = ::read(m_Helper->channel(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
        {
            closedByHelper = true;
            break;
        }
        m_Received.add(buffer, static_cast<std::size_t>(n));
    }
    // The frames that came before an end count: a final event is followed
    // by the helper's end at once.
    std::uint32_t value = 0;
    std::vector<std::uint8_t> payload;
    while (m_Watch != 0)
    {
        const auto next = m_Received.next(value, payload);
        if (next == helperwire::FrameCollector::Next::Broken)
        {
            lose("sent a broken frame");
            return;
        }
        if (next == helperwire::FrameCollector::Next::Incomplete)
            break;
        const auto kind = static_cast<windowwire::Kind>(value);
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
    lose(m_Helper->howItEnded(kEndingGrace));
}

void WindowProcess::send(windowwire::Kind kind, const std::vector<std::uint8_t>& payload)
{
    if (!m_Helper)
        return;
    const auto bytes = windowwire::kFrames.frame(kind, payload);
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        // Frames are small; a helper that lets the socket's buffer fill up
        // has stopped reading and is given up rather than waited for.
        const ssize_t n =
            ::send(m_Helper->channel(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // Lost from the main loop, after the caller has finished.
            auto self = shared_from_this();
            MainLoop::postToMain([self] {
                if (self->m_Helper)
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
    if (m_Helper)
    {
        // Closing its channel closes the helper's window and ends it.
        m_Helper->finishInBackground(kClosingGrace);
        m_Helper.reset();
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
