// The scanner selection window and the scanner settings window.
//
// On a desktop each is shown by a window helper of its own (WindowProcess.h)
// from the bundle's window resources ("SelectScannerDialog.ui",
// "ScannerConfigDialog.ui"), raised above other windows; its events arrive
// on the main loop. Without a display no window is shown: the selection
// closes at once without a choice and the settings window closes at once
// without a change, each reporting its close on the main loop. A window
// whose helper ends (the display went away) closes the same way.
//
// Contents: showScannerSelection, SettingsList, SettingsWindowControl,
// showScannerSettings.
#pragma once

#include "Platform/Host/Ui/DesktopSession.h"
#include "Platform/Host/Ui/WindowProtocol.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform
{
namespace ui
{
/// Shows the scanner names (OK is enabled only when there is one); `closed`
/// runs once on the main loop with the index of the scanner chosen with OK,
/// or none for Cancel, the close box, OK without a selected entry, or a
/// window closed by its CloseWindow or by the loss of its helper.
CloseWindow showScannerSelection(const std::vector<std::string>& names,
                                 std::function<void(std::optional<std::size_t>)> closed);

/// One choice list of the settings window: its entries and the current one.
using SettingsList = windowwire::ChoiceList;

/// What the shower of a settings window can do with it later, from any thread.
struct SettingsWindowControl
{
    CloseWindow close;
    /// Shows the lists anew (what the scanner took after a change), without
    /// reporting them as the user's changes; nothing when the window is closed.
    std::function<void(const std::vector<SettingsList>&)> showLists;
};

/// Shows the four settings lists (colour format, scan mode, paper size,
/// resolution, in this order); `changed` runs on the main loop with the list
/// and the entry the user picked, `closed` once when the window closes.
SettingsWindowControl showScannerSettings(const std::vector<SettingsList>& lists,
                                          std::function<void(std::size_t, std::size_t)> changed,
                                          std::function<void()> closed);
} // namespace ui
} // namespace platform
