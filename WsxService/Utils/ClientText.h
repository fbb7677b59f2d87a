// Texts sent to web clients never reveal where the user's files lie: paths
// inside the data folder are named relative to it, and the home folder is
// shown as "~". The log keeps the full paths.
#pragma once

#include <string>

namespace wsxutils
{
// `text` with every occurrence of `dataFolder` + "/" removed, `dataFolder`
// itself written ".", and `homeFolder` written "~" (a home of "/" or "" is
// left alone).
std::string clientText(std::string text, const std::string& dataFolder, const std::string& homeFolder);

// The same for this user's data folder and home folder.
std::string clientText(const std::string& text);
} // namespace wsxutils
