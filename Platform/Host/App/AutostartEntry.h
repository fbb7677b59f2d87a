// The desktop's autostart entry that starts the agent at log-in.
#pragma once

#include <string>

namespace platform
{
// When `entryPath` does not exist, copies `templatePath` there (creating the
// folder). Then, at every call, sets the "Exec" key of its [Desktop Entry]
// group to the quoted `executablePath` and writes the file back atomically;
// every other line is kept. Errors are ignored: an entry that cannot be read
// or has no [Desktop Entry] group is left as it is.
void updateAutostartEntry(const std::string& templatePath, const std::string& entryPath,
                          const std::string& executablePath);

// The Exec value that runs `executablePath` with no arguments, quoted and
// escaped by the desktop-entry rules.
std::string quoteExecValue(const std::string& executablePath);
} // namespace platform
