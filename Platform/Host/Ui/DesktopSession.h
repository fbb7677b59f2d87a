// The desktop the agent's windows appear on: GTK, started lazily on the main
// loop the first time a window is wanted.
//
// The agent runs fine without a desktop (a per-user service started before
// the graphical session, a server, a test): then no window can be shown and
// every window answers at once the way a window closed without an answer
// would. GTK is only initialised when a display is named, and a display that
// cannot be opened is tried again at the next window.
//
// The desktop can also go while the agent runs: the X server ends (the user
// logs out, a virtual display is stopped) or the agent itself ends. Then the
// windows still open close as if closed without an answer, and for the rest
// of the run the agent goes on as without a display. (GTK's own answer to a
// broken X connection is to end the process.)
#pragma once

#include <functional>
#include <string>

typedef struct _GtkBuilder GtkBuilder;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace platform
{
namespace ui
{
/// True when the environment names a display (X11 or Wayland). Any thread;
/// false means no window can be shown and nothing needs to wait for one.
bool displayIsNamed();

/// Initialises GTK on first use; true when windows can be shown. Main thread only.
bool desktopIsReady();

/// True once the desktop has gone for the rest of the run (its display's
/// connection broke, or closeDesktop was called). Any thread.
bool desktopHasGone();

/// The agent ends: no window is shown from now on and the work registered
/// with whenDesktopGoes runs (the prompts still waiting are answered as
/// unanswered). Main thread, also after the main loop has stopped.
void closeDesktop();

/// Runs `work` once when the desktop goes, on the thread that ends it; at
/// once when it has gone already. Any thread.
void whenDesktopGoes(std::function<void()> work);

/// Closes `window` when the desktop goes, as its close box would, so that its
/// owner hears of the close. Main thread; for the toplevel windows shown.
void closeWithDesktop(GtkWidget* window);

/// Loads the window resource `name` ("<name>.ui" in the bundle's resources
/// folder) and returns its builder, or null (logged) when it cannot be read.
/// Main thread only; the caller unrefs the builder.
GtkBuilder* loadWindowResource(const std::string& name);

/// Where window resources are read from: the running bundle's
/// Contents/Resources by default. Tests that run outside a bundle point it at
/// the build's bundle.
void setWindowResourceFolder(const std::string& folder);

/// Raises `window` above other windows and gives it the focus, as far as the
/// window manager lets it: kept above, marked urgent, presented.
void raiseAboveOtherWindows(GtkWindow* window);

/// Work for the main loop that closes a window there when it is still open;
/// returned by the functions that show a window. Any thread, any number of times.
using CloseWindow = std::function<void()>;
} // namespace ui
} // namespace platform
