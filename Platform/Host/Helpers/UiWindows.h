// The agent's windows as GTK draws them, in the window helper (wsx-ui): the
// security prompt, the scanner selection window and the scanner settings
// window, each raised above other windows. The selection and settings
// windows come from the bundle's window resources ("SelectScannerDialog.ui",
// "ScannerConfigDialog.ui"); the prompt is a message dialog.
//
// Contents: setWindowResourceFolder, openPrompt, openSelection,
// openSettings, showSettingsLists. GTK's thread only.
#pragma once

#include "Platform/Host/Ui/WindowProtocol.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace platform
{
namespace uiwindows
{
/// Where the window resources are read from.
void setWindowResourceFolder(const std::string& folder);

/// The modal prompt with "Allow", "Deny" (the default button, so that an
/// accidental Enter refuses) and, when offered, "Always Allow"; `answered`
/// runs once with the button pressed ("Deny" also for Escape and the close
/// box), then the window closes.
GtkWidget* openPrompt(const windowwire::PromptRequest& request, std::function<void(windowwire::PromptChoice)> answered);

/// The scanner names (OK is enabled only when there is one); `closed` runs
/// once with the index chosen with OK, or none for Cancel, the close box, or
/// OK without a selected entry. Null (and `closed` not called) when the
/// window resource cannot be read.
GtkWidget* openSelection(const std::vector<std::string>& names, std::function<void(std::optional<std::size_t>)> closed);

/// The four settings lists (colour format, scan mode, paper size,
/// resolution, in this order); `changed` runs with the list and the entry the
/// user picked, `closed` once when the window closes. Null (and nothing
/// called) when the window resource cannot be read.
GtkWidget* openSettings(const std::vector<windowwire::ChoiceList>& lists,
                        std::function<void(std::size_t, std::size_t)> changed, std::function<void()> closed);

/// Shows the lists of an open settings window anew, without reporting them
/// as the user's changes.
void showSettingsLists(GtkWidget* settingsWindow, const std::vector<windowwire::ChoiceList>& lists);
} // namespace uiwindows
} // namespace platform
