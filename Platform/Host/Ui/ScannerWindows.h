// The scanner selection window and the scanner settings window.
//
// This build has the headless forms only: the selection window closes at
// once without a choice and the settings window closes at once without a
// change, each reporting its close on the main loop. The desktop windows
// (GTK, loaded from the bundle's window resources) take their place behind
// these same functions.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform
{
namespace ui
{
/// Shows the scanner names; `closed` runs on the main loop with the index of
/// the scanner chosen with OK, or none.
void showScannerSelection(const std::vector<std::string>& names,
                          std::function<void(std::optional<std::size_t>)> closed);

/// One choice list of the settings window.
struct SettingsList
{
    std::string title;
    std::vector<std::string> entries;
    std::optional<std::size_t> current;
};

/// Shows the settings lists; `changed` runs on the main loop with the list
/// and the entry the user picked, `closed` when the window closes.
void showScannerSettings(const std::vector<SettingsList>& lists,
                         std::function<void(std::size_t, std::size_t)> changed, std::function<void()> closed);
} // namespace ui
} // namespace platform
