// A virtual X display (Xvfb) for the window tests: started once per test
// program on a free display number, made the program's DISPLAY, stopped when
// the program ends; and what a user sees on it and does with it: the
// toplevel windows by title, and their close box.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace dialogtest
{
/// The mapped toplevel windows titled `title` on the program's display (of
/// any process: the agent's windows are its window helpers').
inline std::vector<Window> windowsTitled(const std::string& title)
{
    // A window may close while it is looked at: its errors are no fault of the test's.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::vector<Window> found;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;
            char* name = nullptr;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
                XFetchName(display, children[i], &name) && name && title == name)
                found.push_back(children[i]);
            if (name)
                XFree(name);
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

/// Asks a window to close the way a window manager's close box does (a
/// WM_DELETE_WINDOW message); false when it could not be sent.
inline bool pressCloseBox(Window window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

class VirtualDisplay
{
public:
    /// Starts Xvfb when it is not running yet; throws when it cannot.
    static void ensureRunning()
    {
        static VirtualDisplay display;
        (void)display;
    }

private:
    VirtualDisplay()
    {
        int ready[2];
        if (pipe(ready) != 0)
            throw std::runtime_error("no pipe for Xvfb");
        m_Pid = fork();
        if (m_Pid == 0)
        {
            close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // Xvfb writes the display number it took once it accepts clients.
        std::string number;
        char c;
        while (read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ready[0]);
        if (m_Pid < 0 || number.empty())
            throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        // No accessibility bus and no settings daemon on the virtual display.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
    }

    ~VirtualDisplay()
    {
        if (m_Pid > 0)
        {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
    }

    pid_t m_Pid = -1;
};
} // namespace dialogtest
