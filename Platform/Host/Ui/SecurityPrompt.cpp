#include "Platform/Host/Ui/SecurityPrompt.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/App/MainLoop.h"
#include "Platform/Host/Ui/DesktopSession.h"
#include "Platform/Host/Ui/WindowProcess.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform
{
namespace ui
{
namespace
{
// Shared by the asking thread and the main loop. `window` is touched on the
// main loop only.
struct PromptState
{
    std::mutex lock;
    std::condition_variable answered;
    std::optional<PromptAnswer> answer;
    // Why nobody answered, for the log.
    std::string unanswered = "no prompt could be shown";
    std::shared_ptr<WindowProcess> window;

    void settle(PromptAnswer given, const std::string& why = std::string())
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (answer)
                return;
            answer = given;
            if (!why.empty())
                unanswered = why;
        }
        answered.notify_all();
    }

    bool isSettled()
    {
        std::lock_guard<std::mutex> guard(lock);
        return answer.has_value();
    }
};

// Every prompt waits under this one as well: withdrawn when the desktop goes.
PromptWithdrawal& everyPrompt()
{
    static PromptWithdrawal* const withdrawal = [] {
        auto* created = new PromptWithdrawal(); // lives as long as the process: askers may outlast main()
        whenDesktopGoes([created] { created->withdraw(); });
        return created;
    }();
    return *withdrawal;
}

// A prompt's place under a withdrawal, for as long as its asker waits.
class WaitingUnder
{
public:
    WaitingUnder(PromptWithdrawal* withdrawal, std::uint64_t key, const std::shared_ptr<PromptState>& state,
                 const char* why)
        : m_Withdrawal(withdrawal), m_Key(key)
    {
        if (!m_Withdrawal)
            return;
        if (!m_Withdrawal->add(key, [state, why] { state->settle(PromptAnswer::NotAnswered, why); }))
            state->settle(PromptAnswer::NotAnswered, why);
    }
    ~WaitingUnder()
    {
        if (m_Withdrawal)
            m_Withdrawal->remove(m_Key);
    }
    WaitingUnder(const WaitingUnder&) = delete;
    WaitingUnder& operator=(const WaitingUnder&) = delete;

private:
    PromptWithdrawal* m_Withdrawal;
    std::uint64_t m_Key;
};

std::string requesterText(const SecurityPromptRequest& request)
{
    std::string text = "Requested by ";
    text += request.origin.empty() ? std::string("a page that did not name its origin") : request.origin;
    if (!request.applicationName.empty())
        text += " (application \"" + request.applicationName + "\")";
    return text + ".";
}

PromptAnswer answerOf(std::uint32_t choice)
{
    switch (static_cast<windowwire::PromptChoice>(choice))
    {
    case windowwire::PromptChoice::Allow:
        return PromptAnswer::Allow;
    case windowwire::PromptChoice::AlwaysAllow:
        return PromptAnswer::AlwaysAllow;
    default: // "Deny", Escape and the close box
        return PromptAnswer::Deny;
    }
}

void closeWindow(const std::shared_ptr<PromptState>& state)
{
    if (auto window = std::exchange(state->window, nullptr))
        window->close();
}

void openPrompt(const SecurityPromptRequest& request, const std::shared_ptr<PromptState>& state)
{
    if (state->isSettled())
        return; // taken back before it could be shown
    if (desktopHasGone())
    {
        state->settle(PromptAnswer::NotAnswered, "the agent is ending");
        return;
    }
    windowwire::PromptRequest shown;
    shown.message = request.message;
    shown.details = request.informativeText + "\n\n" + requesterText(request);
    shown.offerAlwaysAllow = request.offerAlwaysAllow;
    state->window = WindowProcess::start(
        windowwire::Kind::ShowPrompt, windowwire::encodePrompt(shown),
        [state](windowwire::Kind kind, const std::vector<std::uint8_t>& payload) {
            if (kind != windowwire::Kind::PromptAnswered)
                return;
            windowwire::WireReader reader(payload);
            state->settle(answerOf(reader.u32()));
            closeWindow(state);
        },
        [state](const std::string& why) {
            state->window = nullptr;
            state->settle(PromptAnswer::NotAnswered,
                          "the prompt closed without an answer (its window helper " + why + ")");
        });
}
} // namespace

void PromptWithdrawal::withdraw()
{
    std::map<std::uint64_t, std::function<void()>> waiting;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Withdrawn = true;
        waiting.swap(m_Waiting);
    }
    for (auto& entry : waiting)
        entry.second();
}

bool PromptWithdrawal::add(std::uint64_t key, std::function<void()> takeBack)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Withdrawn)
        return false;
    m_Waiting[key] = std::move(takeBack);
    return true;
}

void PromptWithdrawal::remove(std::uint64_t key)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Waiting.erase(key);
}

PromptAnswer showSecurityPrompt(const SecurityPromptRequest& request)
{
    const std::string asker = request.origin.empty() ? std::string("a page without origin") : request.origin;
    auto deny = [&](const std::string& why) {
        Tracer::getInstance().traceEvent(Tracer::warning,
                                         "Scanner access asked by " + asker + ": " + why + ", access is denied");
        return PromptAnswer::NotAnswered;
    };
    if (!displayIsNamed() || desktopHasGone())
        return deny("no display for the prompt");

    static std::atomic<std::uint64_t> lastKey{0};
    const std::uint64_t key = ++lastKey;
    auto state = std::make_shared<PromptState>();
    const WaitingUnder desktop(&everyPrompt(), key, state, "the agent ended before the prompt was answered");
    const WaitingUnder asked(request.withdrawal.get(), key, state, "the session ended before the prompt was answered");
    if (!state->isSettled())
        MainLoop::postToMain([request, state]() { openPrompt(request, state); });

    std::unique_lock<std::mutex> lock(state->lock);
    if (!state->answered.wait_for(lock, request.timeout, [&] { return state->answer.has_value(); }))
    {
        state->answer = PromptAnswer::NotAnswered;
        state->unanswered = "the prompt was not answered in time";
    }
    const PromptAnswer answer = *state->answer;
    const std::string why = state->unanswered;
    lock.unlock();
    if (answer != PromptAnswer::NotAnswered)
        return answer;
    // The window may still be open: take it away.
    MainLoop::postToMain([state]() { closeWindow(state); });
    return deny(why);
}
} // namespace ui
} // namespace platform
