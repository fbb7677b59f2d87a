// The security prompt: asks the user whether a web application may use the
// scanners.
//
// On a desktop it is a modal alert above other windows, shown by a window
// helper of its own (WindowProcess.h), that names the requesting origin, with
// "Allow", "Deny" (the default button, so that an accidental Enter refuses)
// and, when offered, "Always Allow". The asking thread waits for the answer,
// for a bounded time. Without a display no window is shown and the prompt
// counts as unanswered at once, which the scanner-access gate treats as a
// denial that it does not store. A prompt also ends unanswered when whoever
// asked takes it back (its session ended), when the agent ends, and when its
// helper ends without an answer (the display went away).
//
// Contents: PromptAnswer, PromptWithdrawal, SecurityPromptRequest,
// showSecurityPrompt.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

/// Takes back the prompts shown for one asker (a session), from any thread:
/// those waiting close unanswered, and those asked later are answered
/// "not answered" at once.
class PromptWithdrawal
{
public:
    PromptWithdrawal() = default;
    PromptWithdrawal(const PromptWithdrawal&) = delete;
    PromptWithdrawal& operator=(const PromptWithdrawal&) = delete;

    void withdraw();

    /// Registers what ends one waiting prompt on withdrawal, under `key`;
    /// false, and nothing registered, once withdrawn.
    bool add(std::uint64_t key, std::function<void()> takeBack);
    void remove(std::uint64_t key);

private:
    mutable std::mutex m_Lock;
    bool m_Withdrawn = false;
    std::map<std::uint64_t, std::function<void()>> m_Waiting;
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
    /// Takes the prompt back when withdrawn (none: only the time limit and
    /// the desktop's end close it unanswered).
    std::shared_ptr<PromptWithdrawal> withdrawal;
};

/// Shows the prompt and waits for the answer. Must not be called on the main
/// thread, which runs the prompt.
PromptAnswer showSecurityPrompt(const SecurityPromptRequest& request);
} // namespace ui
} // namespace platform
