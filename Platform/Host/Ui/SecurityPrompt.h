// The security prompt: asks the user whether a web application may use the
// scanners.
//
// This build has the headless form only: no window is shown and the prompt
// counts as unanswered, which the scanner-access gate treats as a denial and
// does not store. The desktop prompt (a GTK alert above other windows, naming
// the requesting origin, with Deny as its default button) takes its place
// behind this same function.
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
