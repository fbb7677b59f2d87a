// A virtual X display (Xvfb) for the window tests: started once per test
// program on a free display number, made the program's DISPLAY, stopped when
// the program ends.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace dialogtest
{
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
