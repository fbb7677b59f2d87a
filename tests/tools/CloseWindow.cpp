// Asks an X11 window to close the way a window manager's close box does: a
// WM_DELETE_WINDOW message. The dialog tests run without a window manager,
// so nothing else draws a close box. Usage: close_window <window id>
#include "tests/Platform/Host/Ui/VirtualDisplay.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: close_window <window id>\n");
        return 2;
    }
    if (!dialogtest::pressCloseBox(static_cast<Window>(std::strtoul(argv[1], nullptr, 0))))
    {
        std::fprintf(stderr, "close_window: no display, or the message could not be sent\n");
        return 1;
    }
    return 0;
}
