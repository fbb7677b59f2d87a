// The desktop the agent's windows appear on.
//
// The agent itself never talks to the display: every window is shown by a
// helper process of its own (WindowProcess.h), so that a display that goes
// away at any moment, even while a window is opening, ends only that helper
// and the window counts as closed without an answer. The next window starts
// a fresh helper, which finds the display again or answers at once that
// there is none.
//
// The agent runs fine without a desktop (a per-user service started before
// the graphical session, a server, a test): when no display is named no
// helper is started and every window answers at once the way a window closed
// without an answer would. When the agent ends, the windows still open close
// unanswered and no window is shown from then on.
//
// Contents: displayIsNamed, desktopHasGone, closeDesktop, whenDesktopGoes,
// the window resource folder, CloseWindow.
#pragma once

#include <functional>
#include <string>

namespace platform
{
namespace ui
{
/// True when the environment names a display (X11 or Wayland). Any thread;
/// false means no window can be shown and nothing needs to wait for one.
bool displayIsNamed();

/// True once the agent has closed its desktop (closeDesktop). Any thread.
bool desktopHasGone();

/// The agent ends: no window is shown from now on, the windows still open
/// close unanswered and the work registered with whenDesktopGoes runs (the
/// prompts still waiting are answered as unanswered). Main thread, also
/// after the main loop has stopped.
void closeDesktop();

/// Runs `work` once when the desktop goes, on the thread that ends it; at
/// once when it has gone already. Any thread.
void whenDesktopGoes(std::function<void()> work);

/// Where the window helper reads window resources ("<name>.ui"): the running
/// bundle's Contents/Resources by default. Tests that run outside a bundle
/// point it at the build's bundle.
void setWindowResourceFolder(const std::string& folder);
std::string windowResourceFolder();

/// Work that closes a window when it is still open; returned by the
/// functions that show a window. Any thread, any number of times.
using CloseWindow = std::function<void()>;
} // namespace ui
} // namespace platform
