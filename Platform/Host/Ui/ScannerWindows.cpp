#include "Platform/Host/Ui/ScannerWindows.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/App/MainLoop.h"

#include <gtk/gtk.h>

#include <memory>

namespace platform
{
namespace ui
{
namespace
{
struct SettingsWindow;

// The open window of one show, touched on the main loop only.
struct WindowSlot
{
    GtkWidget* window = nullptr;
    SettingsWindow* settings = nullptr; // of a settings window
};

CloseWindow closerOf(const std::shared_ptr<WindowSlot>& slot)
{
    return [slot]() {
        MainLoop::postToMain([slot]() {
            if (slot->window)
                gtk_widget_destroy(slot->window);
        });
    };
}

// Shows a window of a loaded resource, or gives null (logged) when there is
// no desktop or the resource cannot be read.
GtkBuilder* openResource(const char* name, const char* what)
{
    if (!desktopIsReady())
    {
        Tracer::getInstance().traceEvent(Tracer::warning, std::string(what) + ": no window can be shown");
        return nullptr;
    }
    return loadWindowResource(name);
}

template <typename T>
T* object(GtkBuilder* builder, const char* id)
{
    return reinterpret_cast<T*>(gtk_builder_get_object(builder, id));
}

// ---- selection ----------------------------------------------------------

struct SelectionWindow
{
    std::shared_ptr<WindowSlot> slot;
    GtkTreeView* list = nullptr;
    bool okPressed = false;
    std::function<void(std::optional<std::size_t>)> closed;
};

void onSelectionOk(GtkButton*, gpointer data)
{
    auto* shown = static_cast<SelectionWindow*>(data);
    shown->okPressed = true;
    gtk_widget_destroy(shown->slot->window);
}

void onSelectionRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data)
{
    onSelectionOk(nullptr, data); // a double click or Enter on a row chooses it
}

void onSelectionCancel(GtkButton*, gpointer data)
{
    gtk_widget_destroy(static_cast<SelectionWindow*>(data)->slot->window);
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
    shown->slot->window = nullptr;
    if (shown->closed)
        shown->closed(chosen);
}

void openSelection(const std::vector<std::string>& names, std::function<void(std::optional<std::size_t>)> closed,
                   const std::shared_ptr<WindowSlot>& slot)
{
    GtkBuilder* builder = openResource("SelectScannerDialog", "Scanner selection");
    GtkWidget* window = builder ? object<GtkWidget>(builder, "SelectScannerDialog") : nullptr;
    if (!window)
    {
        if (builder)
            g_object_unref(builder);
        if (closed)
            closed(std::nullopt);
        return;
    }
    auto* shown = new SelectionWindow{slot, object<GtkTreeView>(builder, "scannerList"), false, std::move(closed)};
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

    slot->window = window;
    g_signal_connect(ok, "clicked", G_CALLBACK(onSelectionOk), shown);
    g_signal_connect(object<GObject>(builder, "cancelButton"), "clicked", G_CALLBACK(onSelectionCancel), shown);
    g_signal_connect(shown->list, "row-activated", G_CALLBACK(onSelectionRowActivated), shown);
    g_signal_connect(window, "destroy", G_CALLBACK(onSelectionDestroy), shown);
    closeWithDesktop(window);
    g_object_unref(builder); // the toplevel window keeps itself alive until destroyed
    gtk_widget_show_all(window);
    raiseAboveOtherWindows(GTK_WINDOW(window));
}

// ---- settings -----------------------------------------------------------

const char* const kSettingsListIds[] = {"colorFormatList", "scanModeList", "paperSizeList", "resolutionList"};
constexpr std::size_t kSettingsListCount = 4;

struct SettingsWindow
{
    std::shared_ptr<WindowSlot> slot;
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
void fillSettingsLists(SettingsWindow* shown, const std::vector<SettingsList>& lists)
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

void onSettingsDestroy(GtkWidget*, gpointer data)
{
    std::unique_ptr<SettingsWindow> shown(static_cast<SettingsWindow*>(data));
    shown->slot->window = nullptr;
    shown->slot->settings = nullptr;
    if (shown->closed)
        shown->closed();
}

void openSettings(const std::vector<SettingsList>& lists, std::function<void(std::size_t, std::size_t)> changed,
                  std::function<void()> closed, const std::shared_ptr<WindowSlot>& slot)
{
    GtkBuilder* builder = openResource("ScannerConfigDialog", "Scanner settings");
    GtkWidget* window = builder ? object<GtkWidget>(builder, "ScannerConfigDialog") : nullptr;
    if (!window)
    {
        if (builder)
            g_object_unref(builder);
        if (closed)
            closed();
        return;
    }
    auto* shown = new SettingsWindow{slot, {}, std::move(changed), std::move(closed)};
    for (std::size_t i = 0; i < kSettingsListCount; ++i)
    {
        shown->lists[i] = object<GtkComboBox>(builder, kSettingsListIds[i]);
        g_signal_connect(shown->lists[i], "changed", G_CALLBACK(onSettingChanged), shown);
    }
    fillSettingsLists(shown, lists);
    slot->window = window;
    slot->settings = shown;
    g_signal_connect(window, "destroy", G_CALLBACK(onSettingsDestroy), shown);
    closeWithDesktop(window);
    g_object_unref(builder);
    gtk_widget_show_all(window);
    raiseAboveOtherWindows(GTK_WINDOW(window));
}
} // namespace

CloseWindow showScannerSelection(const std::vector<std::string>& names,
                                 std::function<void(std::optional<std::size_t>)> closed)
{
    auto slot = std::make_shared<WindowSlot>();
    MainLoop::postToMain(
        [names, closed = std::move(closed), slot]() mutable { openSelection(names, std::move(closed), slot); });
    return closerOf(slot);
}

SettingsWindowControl showScannerSettings(const std::vector<SettingsList>& lists,
                                          std::function<void(std::size_t, std::size_t)> changed,
                                          std::function<void()> closed)
{
    auto slot = std::make_shared<WindowSlot>();
    MainLoop::postToMain([lists, changed = std::move(changed), closed = std::move(closed), slot]() mutable {
        openSettings(lists, std::move(changed), std::move(closed), slot);
    });
    SettingsWindowControl control;
    control.close = closerOf(slot);
    control.showLists = [slot](const std::vector<SettingsList>& shownLists) {
        MainLoop::postToMain([slot, shownLists]() {
            if (slot->settings)
                fillSettingsLists(slot->settings, shownLists);
        });
    };
    return control;
}
} // namespace ui
} // namespace platform
