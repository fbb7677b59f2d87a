// The GTK windows of the window helper; see UiWindows.h.
#include "Platform/Host/Helpers/UiWindows.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace platform
{
namespace uiwindows
{
namespace
{
std::string g_resourceFolder;

// Responses of the prompt's buttons (the platform alert's answer numbers).
constexpr int kAllowResponse = 1000;
constexpr int kDenyResponse = 1001;
constexpr int kAlwaysAllowResponse = 1002;

GtkBuilder* loadWindowResource(const std::string& name)
{
    const std::string path = g_resourceFolder + "/" + name + ".ui";
    GtkBuilder* builder = gtk_builder_new();
    GError* error = nullptr;
    if (!gtk_builder_add_from_file(builder, path.c_str(), &error))
    {
        std::fprintf(stderr, "wsx-ui: window resource %s could not be read: %s\n", name.c_str(),
                     error ? error->message : "unknown error");
        if (error)
            g_error_free(error);
        g_object_unref(builder);
        return nullptr;
    }
    return builder;
}

// Raises `window` above other windows and gives it the focus, as far as the
// window manager lets it: kept above, marked urgent, presented.
void raiseAboveOtherWindows(GtkWindow* window)
{
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_urgency_hint(window, TRUE);
    gtk_window_present(window);
}

template <typename T>
T* object(GtkBuilder* builder, const char* id)
{
    return reinterpret_cast<T*>(gtk_builder_get_object(builder, id));
}

// ---- prompt -------------------------------------------------------------

void onPromptResponse(GtkDialog* dialog, gint response, gpointer data)
{
    auto* answered = static_cast<std::function<void(windowwire::PromptChoice)>*>(data);
    windowwire::PromptChoice choice = windowwire::PromptChoice::Deny; // "Deny", Escape and the close box
    if (response == kAllowResponse)
        choice = windowwire::PromptChoice::Allow;
    else if (response == kAlwaysAllowResponse)
        choice = windowwire::PromptChoice::AlwaysAllow;
    if (*answered)
        std::exchange(*answered, nullptr)(choice);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void onPromptDestroy(GtkWidget*, gpointer data)
{
    delete static_cast<std::function<void(windowwire::PromptChoice)>*>(data);
}

// ---- selection ----------------------------------------------------------

struct SelectionWindow
{
    GtkWidget* window = nullptr;
    GtkTreeView* list = nullptr;
    bool okPressed = false;
    std::function<void(std::optional<std::size_t>)> closed;
};

void onSelectionOk(GtkButton*, gpointer data)
{
    auto* shown = static_cast<SelectionWindow*>(data);
    shown->okPressed = true;
    gtk_widget_destroy(shown->window);
}

void onSelectionRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data)
{
    onSelectionOk(nullptr, data); // a double click or Enter on a row chooses it
}

void onSelectionCancel(GtkButton*, gpointer data)
{
    gtk_widget_destroy(static_cast<SelectionWindow*>(data)->window);
}

// Every close, by a button or the close box, ends here.
void onSelectionDestroy(GtkWidget*, gpointer data)
{
    std::unique_ptr<SelectionWindow> shown(static_cast<SelectionWindow*>(data));
    std::optional<std::size_t> chosen;
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (shown->okPressed && gtk_tree_selection_get_selected(gtk_tree_view_get_selection(shown->list), &model, &iter))
    {
        GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
        chosen = static_cast<std::size_t>(gtk_tree_path_get_indices(path)[0]);
        gtk_tree_path_free(path);
    }
    if (shown->closed)
        shown->closed(chosen);
}

// ---- settings -----------------------------------------------------------

const char* const kSettingsListIds[] = {"colorFormatList", "scanModeList", "paperSizeList", "resolutionList"};
constexpr std::size_t kSettingsListCount = 4;
constexpr const char* kSettingsKey = "wsx-settings-window";

struct SettingsWindow
{
    GtkComboBox* lists[kSettingsListCount] = {};
    std::function<void(std::size_t, std::size_t)> changed;
    std::function<void()> closed;
};

void onSettingChanged(GtkComboBox* box, gpointer data)
{
    auto* shown = static_cast<SettingsWindow*>(data);
    const int active = gtk_combo_box_get_active(box);
    if (active < 0 || !shown->changed)
        return;
    for (std::size_t i = 0; i < kSettingsListCount; ++i)
        if (shown->lists[i] == box)
            shown->changed(i, static_cast<std::size_t>(active));
}

// Fills the lists; the user's-change handler is held back meanwhile.
void fillSettingsLists(SettingsWindow* shown, const std::vector<windowwire::ChoiceList>& lists)
{
    for (std::size_t i = 0; i < kSettingsListCount && i < lists.size(); ++i)
    {
        GtkComboBox* box = shown->lists[i];
        g_signal_handlers_block_by_func(box, reinterpret_cast<gpointer>(onSettingChanged), shown);
        gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(box));
        for (const auto& entry : lists[i].entries)
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(box), entry.c_str());
        gtk_combo_box_set_active(box, lists[i].current ? static_cast<gint>(*lists[i].current) : -1);
        g_signal_handlers_unblock_by_func(box, reinterpret_cast<gpointer>(onSettingChanged), shown);
    }
}

void onSettingsDestroy(GtkWidget* window, gpointer data)
{
    std::unique_ptr<SettingsWindow> shown(static_cast<SettingsWindow*>(data));
    g_object_set_data(G_OBJECT(window), kSettingsKey, nullptr);
    if (shown->closed)
        shown->closed();
}
} // namespace

void setWindowResourceFolder(const std::string& folder)
{
    g_resourceFolder = folder;
}

GtkWidget* openPrompt(const windowwire::PromptRequest& request, std::function<void(windowwire::PromptChoice)> answered)
{
    // Plain text only: the origin and the application name come from the web page.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                               request.message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.details.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Scanner access");
    gtk_widget_set_name(dialog, "SecurityPrompt");
    gtk_widget_set_name(gtk_dialog_add_button(GTK_DIALOG(dialog), "_Allow", kAllowResponse), "allowButton");
    gtk_widget_set_name(gtk_dialog_add_button(GTK_DIALOG(dialog), "_Deny", kDenyResponse), "denyButton");
    if (request.offerAlwaysAllow)
        gtk_widget_set_name(gtk_dialog_add_button(GTK_DIALOG(dialog), "Al_ways Allow", kAlwaysAllowResponse),
                            "alwaysAllowButton");
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kDenyResponse);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

    auto* held = new std::function<void(windowwire::PromptChoice)>(std::move(answered));
    g_signal_connect(dialog, "response", G_CALLBACK(onPromptResponse), held);
    g_signal_connect(dialog, "destroy", G_CALLBACK(onPromptDestroy), held);
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kDenyResponse));
    raiseAboveOtherWindows(GTK_WINDOW(dialog));
    return dialog;
}

GtkWidget* openSelection(const std::vector<std::string>& names, std::function<void(std::optional<std::size_t>)> closed)
{
    GtkBuilder* builder = loadWindowResource("SelectScannerDialog");
    GtkWidget* window = builder ? object<GtkWidget>(builder, "SelectScannerDialog") : nullptr;
    if (!window)
    {
        if (builder)
            g_object_unref(builder);
        return nullptr;
    }
    auto* shown = new SelectionWindow{window, object<GtkTreeView>(builder, "scannerList"), false, std::move(closed)};
    GtkListStore* store = object<GtkListStore>(builder, "scannerStore");
    for (const auto& name : names)
    {
        GtkTreeIter iter;
        gtk_list_store_append(store, &iter);
        gtk_list_store_set(store, &iter, 0, name.c_str(), -1);
    }
    GtkWidget* ok = object<GtkWidget>(builder, "okButton");
    gtk_widget_set_sensitive(ok, !names.empty());
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(shown->list));

    g_signal_connect(ok, "clicked", G_CALLBACK(onSelectionOk), shown);
    g_signal_connect(object<GObject>(builder, "cancelButton"), "clicked", G_CALLBACK(onSelectionCancel), shown);
    g_signal_connect(shown->list, "row-activated", G_CALLBACK(onSelectionRowActivated), shown);
    g_signal_connect(window, "destroy", G_CALLBACK(onSelectionDestroy), shown);
    g_object_unref(builder); // the toplevel window keeps itself alive until destroyed
    gtk_widget_show_all(window);
    raiseAboveOtherWindows(GTK_WINDOW(window));
    return window;
}

GtkWidget* openSettings(const std::vector<windowwire::ChoiceList>& lists,
                        std::function<void(std::size_t, std::size_t)> changed, std::function<void()> closed)
{
    GtkBuilder* builder = loadWindowResource("ScannerConfigDialog");
    GtkWidget* window = builder ? object<GtkWidget>(builder, "ScannerConfigDialog") : nullptr;
    if (!window)
    {
        if (builder)
            g_object_unref(builder);
        return nullptr;
    }
    auto* shown = new SettingsWindow{{}, std::move(changed), std::move(closed)};
    for (std::size_t i = 0; i < kSettingsListCount; ++i)
    {
        shown->lists[i] = object<GtkComboBox>(builder, kSettingsListIds[i]);
        g_signal_connect(shown->lists[i], "changed", G_CALLBACK(onSettingChanged), shown);
    }
    fillSettingsLists(shown, lists);
    g_object_set_data(G_OBJECT(window), kSettingsKey, shown);
    g_signal_connect(window, "destroy", G_CALLBACK(onSettingsDestroy), shown);
    g_object_unref(builder);
    gtk_widget_show_all(window);
    raiseAboveOtherWindows(GTK_WINDOW(window));
    return window;
}

void showSettingsLists(GtkWidget* settingsWindow, const std::vector<windowwire::ChoiceList>& lists)
{
    if (auto* shown = static_cast<SettingsWindow*>(g_object_get_data(G_OBJECT(settingsWindow), kSettingsKey)))
        fillSettingsLists(shown, lists);
}
} // namespace uiwindows
} // namespace platform
