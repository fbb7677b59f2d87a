// wsx-ui: shows one of the agent's windows in a process of its own.
//
//   wsx-ui <resource folder>
//
// Descriptor 3 is a socket to the agent; frames are those of
// WindowProtocol.h. The helper reads one Show frame, opens the display, shows
// the window, reports what the user does, sends the window's final event and
// ends. When the agent closes the socket the window closes unanswered. GTK
// cannot outlive its display (it crashes or ends the process when the X
// server goes away while it talks to it): here that ends only this helper,
// which the agent counts as a window closed without an answer. Built without
// sanitizers, like the other helpers: the toolkit's faults are what the
// process is there to contain.
//
// Contents: the display-loss handler, showing the window, main.
#include "InternalCommon/HelperWire.h"
#include "Platform/Host/Helpers/UiWindows.h"
#include "Platform/Host/Ui/WindowProtocol.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using platform::windowwire::Kind;
constexpr platform::helperwire::FrameChannel<Kind> kAgent(platform::kHelperChannelFd, platform::windowwire::kFrames);

// Sends the window's final event and lets the helper end.
void finish(Kind kind, const std::vector<std::uint8_t>& payload = {})
{
    kAgent.send(kind, payload);
    gtk_main_quit();
}

GtkWidget* g_window = nullptr;

// The agent's frames after the first: new settings lists; its end of the
// socket closing closes the window unanswered.
gboolean onAgent(gint, GIOCondition, gpointer)
{
    Kind kind;
    std::vector<std::uint8_t> payload;
    if (!kAgent.receive(kind, payload))
    {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    try
    {
        if (kind == Kind::ShowLists && g_window)
            platform::uiwindows::showSettingsLists(g_window, platform::windowwire::decodeLists(payload));
    }
    catch (const platform::windowwire::ProtocolError&)
    {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// Xlib's handler of a broken connection: tells the agent why the window went
// and ends at once (Xlib would end the process after it anyway).
int onDisplayLost(Display*)
{
    kAgent.send(Kind::DisplayLost);
    _exit(0);
}

// A display server that has only just started, or is busy, can refuse a
// connection for a moment (ECONNREFUSED while its queue of new clients is
// full): it is asked again for up to half a second before it counts as gone.
bool openDisplay()
{
    bool opened = gtk_init_check(nullptr, nullptr);
    for (int retry = 0; !opened && retry < 5 && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")); ++retry)
    {
        g_usleep(100 * 1000);
        opened = gtk_init_check(nullptr, nullptr);
    }
    if (!opened)
        return false;
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display))
        XSetIOErrorHandler(onDisplayLost);
    return true;
}

enum class Shown
{
    Window,   // the window is up
    Answered, // its window resource could not be read: the final event went out already
    Refused,  // not a Show frame
};

Shown showWindow(Kind kind, const std::vector<std::uint8_t>& payload)
{
    using namespace platform;
    switch (kind)
    {
    case Kind::ShowPrompt:
        g_window = uiwindows::openPrompt(windowwire::decodePrompt(payload), [](windowwire::PromptChoice choice) {
            windowwire::WireWriter answer;
            answer.u32(static_cast<std::uint32_t>(choice));
            finish(Kind::PromptAnswered, answer.payload());
        });
        return Shown::Window;
    case Kind::ShowSelection:
        g_window = uiwindows::openSelection(windowwire::decodeNames(payload), [](std::optional<std::size_t> chosen) {
            windowwire::WireWriter answer;
            answer.i32(chosen ? static_cast<std::int32_t>(*chosen) : -1);
            finish(Kind::SelectionClosed, answer.payload());
        });
        if (g_window)
            return Shown::Window;
        kAgent.send(Kind::SelectionClosed, windowwire::WireWriter().i32(-1).payload());
        return Shown::Answered;
    case Kind::ShowSettings:
        g_window = uiwindows::openSettings(
            windowwire::decodeLists(payload),
            [](std::size_t list, std::size_t entry) {
                windowwire::WireWriter change;
                change.u32(static_cast<std::uint32_t>(list)).u32(static_cast<std::uint32_t>(entry));
                if (!kAgent.send(Kind::SettingChanged, change.payload()))
                    gtk_main_quit();
            },
            [] { finish(Kind::SettingsClosed); });
        if (g_window)
            return Shown::Window;
        kAgent.send(Kind::SettingsClosed);
        return Shown::Answered;
    default:
        return Shown::Refused;
    }
}
} // namespace

int main(int argc, char** argv)
{
    std::string resources = argc > 1 ? argv[1] : "";
    if (resources.empty())
    {
        std::error_code error;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        resources = (program.parent_path().parent_path() / "Resources").string();
    }
    platform::uiwindows::setWindowResourceFolder(resources);

    Kind kind;
    std::vector<std::uint8_t> payload;
    if (!kAgent.receive(kind, payload))
        return 1;
    if (!openDisplay())
    {
        kAgent.send(Kind::NoDisplay);
        return 0;
    }
    try
    {
        const Shown shown = showWindow(kind, payload);
        if (shown != Shown::Window)
            return shown == Shown::Answered ? 0 : 1;
    }
    catch (const platform::windowwire::ProtocolError& e)
    {
        std::fprintf(stderr, "wsx-ui: %s\n", e.what());
        return 1;
    }
    g_unix_fd_add(kAgent.fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onAgent, nullptr);
    gtk_main();
    return 0;
}
