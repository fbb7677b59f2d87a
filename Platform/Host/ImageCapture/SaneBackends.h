// The SANE backends discovery asks, and private configurations that make a
// discovery helper load only some of them.
//
// SANE's dll backend reads dll.conf (and the files of dll.d) from the first
// folder of its search path that has them: SANE_CONFIG_DIR, and the default
// folders after it when the variable is unset or ends with a colon. A
// helper whose search path starts with a folder of ours that holds a
// dll.conf naming a few backends and an empty dll.d loads only those; every
// other file (net.conf, test.conf, ...) is still found where it was.
#pragma once

#include <string>
#include <vector>

namespace platform
{
namespace sanebackends
{
/// The backends SANE loads for this process's environment, in dll.conf's
/// order and then dll.d's, each once.
std::vector<std::string> configured();

/// A SANE_CONFIG_DIR value that finds `folder` first and then whatever this
/// process's environment finds.
std::string searchPathWith(const std::string& folder);

/// Writes into `folder` (made if need be) a dll.conf naming `backends` and
/// an empty dll.d; false when it cannot.
bool writeOnlyThese(const std::string& folder, const std::vector<std::string>& backends);
} // namespace sanebackends
} // namespace platform
