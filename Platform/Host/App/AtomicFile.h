// Replacing a file in one step: the new content goes to a temporary file in
// the same folder, which is then renamed over the old one, so a reader (or a
// crash) never sees a half-written file.
#pragma once

#include <string>

namespace platform
{
// Throws std::system_error when the file cannot be written.
void writeFileAtomically(const std::string& path, const std::string& content, unsigned mode);
} // namespace platform
