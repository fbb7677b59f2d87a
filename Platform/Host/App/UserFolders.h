// Per-user folders of the desktop, as the XDG base-directory rules define them.
#pragma once

#include <string>

namespace platform
{
// $HOME, else the password database's home folder.
std::string homeFolder();

// The per-user application data root: $XDG_DATA_HOME when it is absolute, else
// $HOME/.local/share. Created (with missing parents) when absent.
std::string applicationSupportFolder();

// Creates `path` and its missing parents; the last component gets `mode`.
// Throws std::system_error when it cannot be created.
void createFolder(const std::string& path, unsigned mode);

// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is absolute, else $HOME/.config/autostart.
std::string autostartFolder();
} // namespace platform
