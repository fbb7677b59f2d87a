#include "Platform/Host/Ui/SecurityPrompt.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/App/MainLoop.h"
#include "Platform/Host/Ui/DesktopSession.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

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
    GtkWidget* window = nullptr;

    void settle(PromptAnswer given)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!answer)
                answer = given;
        }
        answered.notify_all();
    }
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
    if (!desktopIsReady())
    {
        state->settle(PromptAnswer::NotAnswered);
        return;
    }
    // Plain text only: the origin and the application name come from the web page.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                               "%s", request.message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s\n\n%s",
                                             request.informativeText.c_str(), requesterText(request).c_str());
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
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kDenyResponse));
    raiseAboveOtherWindows(GTK_WINDOW(dialog));
}
} // namespace

PromptAnswer showSecurityPrompt(const SecurityPromptRequest& request)
{
    const std::string asker = request.origin.empty() ? std::string("a page without origin") : request.origin;
    if (!displayIsNamed())
    {
        Tracer::getInstance().traceEvent(Tracer::warning, "Scanner access asked by " + asker +
                                                              ": no display for the prompt, access is denied");
        return PromptAnswer::NotAnswered;
    }

    auto state = std::make_shared<PromptState>();
    MainLoop::postToMain([request, state]() { openPrompt(request, state); });

    std::unique_lock<std::mutex> lock(state->lock);
    if (!state->answered.wait_for(lock, request.timeout, [&] { return state->answer.has_value(); }))
    {
        state->answer = PromptAnswer::NotAnswered;
        lock.unlock();
        // The window may still be open: take it away.
        MainLoop::postToMain([state]() {
            if (state->window)
                gtk_widget_destroy(state->window);
        });
        Tracer::getInstance().traceEvent(Tracer::warning, "Scanner access asked by " + asker +
                                                              ": the prompt was not answered in time, access is denied");
        return PromptAnswer::NotAnswered;
    }
    const PromptAnswer answer = *state->answer;
    if (answer == PromptAnswer::NotAnswered)
        Tracer::getInstance().traceEvent(Tracer::warning, "Scanner access asked by " + asker +
                                                              ": no prompt could be shown, access is denied");
    return answer;
}
} // namespace ui
} // namespace platform
