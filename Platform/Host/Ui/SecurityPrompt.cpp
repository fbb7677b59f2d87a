#include "Platform/Host/Ui/SecurityPrompt.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/App/MainLoop.h"
#include "Platform/Host/Ui/DesktopSession.h"

#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform
{
namespace ui
{
namespace
{
// Responses of the prompt's buttons (the platform alert's answer numbers).
constexpr int kAllowResponse = 1000;
constexpr int kDenyResponse = 1001;
constexpr int kAlwaysAllowResponse = 1002;

// Shared by the asking thread and the main loop. `window` is touched on the
// main loop only.
struct PromptState
{
    std::mutex lock;
    std::condition_variable answered;
    std::optional<PromptAnswer> answer;
    // Why nobody answered, for the log.
    const char* unanswered = "no prompt could be shown";
    GtkWidget* window = nullptr;

    void settle(PromptAnswer given, const char* why = nullptr)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (answer)
                return;
            answer = given;
            if (why)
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

void onResponse(GtkDialog* dialog, gint response, gpointer data)
{
    auto* state = static_cast<std::shared_ptr<PromptState>*>(data);
    switch (response)
    {
    case kAllowResponse:
        (*state)->settle(PromptAnswer::Allow);
        break;
    case kAlwaysAllowResponse:
        (*state)->settle(PromptAnswer::AlwaysAllow);
        break;
    default: // "Deny", Escape and the close box
        (*state)->settle(PromptAnswer::Deny);
        break;
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void onDestroy(GtkWidget*, gpointer data)
{
    auto* state = static_cast<std::shared_ptr<PromptState>*>(data);
    (*state)->window = nullptr;
    (*state)->settle(PromptAnswer::NotAnswered); // closed without a response: nothing was chosen
    delete state;
}

void openPrompt(const SecurityPromptRequest& request, const std::shared_ptr<PromptState>& state)
{
    if (state->isSettled())
        return; // taken back before it could be shown
    if (!desktopIsReady())
    {
        state->settle(PromptAnswer::NotAnswered);
        return;
    }
    // Plain text only: the origin and the application name come from the web page.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                               request.message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s\n\n%s", request.informativeText.c_str(),
                                             requesterText(request).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Scanner access");
    gtk_widget_set_name(dialog, "SecurityPrompt");
    gtk_widget_set_name(gtk_dialog_add_button(GTK_DIALOG(dialog), "_Allow", kAllowResponse), "allowButton");
    gtk_widget_set_name(gtk_dialog_add_button(GTK_DIALOG(dialog), "_Deny", kDenyResponse), "denyButton");
    if (request.offerAlwaysAllow)
        gtk_widget_set_name(gtk_dialog_add_button(GTK_DIALOG(dialog), "Al_ways Allow", kAlwaysAllowResponse),
                            "alwaysAllowButton");
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kDenyResponse);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

    state->window = dialog;
    // One reference for both handlers; "destroy" comes last and releases it.
    auto* held = new std::shared_ptr<PromptState>(state);
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), held);
    g_signal_connect(dialog, "destroy", G_CALLBACK(onDestroy), held);
    closeWithDesktop(dialog);
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kDenyResponse));
    raiseAboveOtherWindows(GTK_WINDOW(dialog));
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
    const WaitingUnder desktop(&everyPrompt(), key, state, "the desktop went away before the prompt was answered");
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
    MainLoop::postToMain([state]() {
        if (state->window)
            gtk_widget_destroy(state->window);
    });
    return deny(why);
}
} // namespace ui
} // namespace platform
