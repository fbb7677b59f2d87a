// The security prompt: asks the user whether a web application may use the
// scanners.
//
// On a desktop it is a modal GTK alert above other windows that names the
// requesting origin, with "Allow", "Deny" (the default button, so that an
// accidental Enter refuses) and, when offered, "Always Allow". It runs on the
// main loop while the asking thread waits, for a bounded time. Without a
// display no window is shown and the prompt counts as unanswered at once,
// which the scanner-access gate treats as a denial that it does not store.
#pragma once

#include <chrono>
#include <string>

namespace platform
{
namespace ui
{
enum class PromptAnswer
{
    Allow,
    Deny,
    AlwaysAllow,
    /// Nobody answered: no display, or the time ran out.
    NotAnswered
};

struct SecurityPromptRequest
{
    std::string message;
    std::string informativeText;
    /// Who asks: the web page's origin and the application name it gave.
    std::string origin;
    std::string applicationName;
    bool offerAlwaysAllow = false;
    /// How long the prompt waits for an answer.
    std::chrono::seconds timeout{300};
};

/// Shows the prompt and waits for the answer. Must not be called on the main
/// thread, which runs the prompt.
PromptAnswer showSecurityPrompt(const SecurityPromptRequest& request);
} // namespace ui
} // namespace platform
