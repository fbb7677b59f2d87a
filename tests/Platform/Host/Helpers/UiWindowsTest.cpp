// The window helper's GTK windows on a virtual display, built and driven in
// this process through GTK itself: the security prompt with its texts and
// buttons, the scanner selection window and the scanner settings window,
// each with the events it reports.
#include "Platform/Host/Helpers/UiWindows.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Xlib's macros (Status, None) after every other header.
#include "tests/Platform/Host/Ui/VirtualDisplay.h"

using platform::windowwire::ChoiceList;
using platform::windowwire::PromptChoice;

namespace
{
class UiWindows : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dialogtest::VirtualDisplay::ensureRunning();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    void SetUp() override
    {
        platform::uiwindows::setWindowResourceFolder(WSX_BINARY_DIR "/wsx.app/Contents/Resources");
    }
};

void settle()
{
    for (int i = 0; i < 50 && gtk_events_pending(); ++i)
        gtk_main_iteration_do(FALSE);
}

bool isNamed(GtkWidget* widget, const std::string& name)
{
    const char* buildable = gtk_buildable_get_name(GTK_BUILDABLE(widget));
    return name == gtk_widget_get_name(widget) || (buildable && name == buildable);
}

GtkWidget* findChild(GtkWidget* root, const std::string& name)
{
    if (isNamed(root, name))
        return root;
    if (!GTK_IS_CONTAINER(root))
        return nullptr;
    struct Search
    {
        std::string name;
        GtkWidget* found = nullptr;
    } search{name};
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget* child, gpointer data) {
            auto* s = static_cast<Search*>(data);
            if (!s->found)
                s->found = findChild(child, s->name);
        },
        &search);
    return search.found;
}

/// Whether a visible toplevel window of that name is open.
bool isOpen(const std::string& name)
{
    bool found = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        found = found || (gtk_widget_get_visible(GTK_WIDGET(item->data)) && isNamed(GTK_WIDGET(item->data), name));
    g_list_free(windows);
    return found;
}

/// The text a button shows (its label without the mnemonic mark), "" when absent.
std::string buttonText(GtkWidget* button)
{
    if (!button)
        return "";
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
    return GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

std::vector<std::string> rowsOf(GtkTreeModel* model)
{
    std::vector<std::string> rows;
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter))
    {
        gchar* text = nullptr;
        gtk_tree_model_get(model, &iter, 0, &text, -1);
        rows.push_back(text ? text : "");
        g_free(text);
    }
    return rows;
}

/// What a settings list shows: its entries, the current one marked '*'.
std::vector<std::string> shownList(GtkWidget* window, const char* id)
{
    auto* box = GTK_COMBO_BOX(findChild(window, id));
    std::vector<std::string> rows = rowsOf(gtk_combo_box_get_model(box));
    const int active = gtk_combo_box_get_active(box);
    if (active >= 0)
        rows.at(static_cast<std::size_t>(active)).insert(0, "*");
    return rows;
}

const char* const kMessage = "Allow the web application to access the scanner connnected to your computer?";
const char* const kDetails = "By clicking Allow, you permit the web application to scan.\n\nRequested by "
                             "https://portal.example (application \"ScanPortal\").";
} // namespace

TEST_F(UiWindows, PromptShowsItsTextsAndAnswersByButton)
{
    struct Case
    {
        bool offerAlwaysAllow;
        const char* button; // null: the close box
        PromptChoice expected;
    };
    const Case cases[] = {{true, "allowButton", PromptChoice::Allow},
                          {true, "alwaysAllowButton", PromptChoice::AlwaysAllow},
                          {true, "denyButton", PromptChoice::Deny},
                          {false, "denyButton", PromptChoice::Deny},
                          {false, nullptr, PromptChoice::Deny}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.button ? c.button : "close box");
        std::vector<PromptChoice> answers;
        GtkWidget* prompt = platform::uiwindows::openPrompt({kMessage, kDetails, c.offerAlwaysAllow},
                                                            [&](PromptChoice choice) { answers.push_back(choice); });
        settle();
        ASSERT_TRUE(isOpen("SecurityPrompt"));
        gchar* text = nullptr;
        gchar* secondary = nullptr;
        g_object_get(prompt, "text", &text, "secondary-text", &secondary, nullptr);
        EXPECT_STREQ(kMessage, text);
        EXPECT_STREQ(kDetails, secondary);
        g_free(text);
        g_free(secondary);
        EXPECT_STREQ("Scanner access", gtk_window_get_title(GTK_WINDOW(prompt)));
        EXPECT_EQ("Allow", buttonText(findChild(prompt, "allowButton")));
        EXPECT_EQ("Deny", buttonText(findChild(prompt, "denyButton")));
        EXPECT_EQ(c.offerAlwaysAllow ? "Always Allow" : "", buttonText(findChild(prompt, "alwaysAllowButton")));
        EXPECT_TRUE(gtk_widget_has_default(findChild(prompt, "denyButton"))) << "Enter denies";
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(prompt)));
        EXPECT_TRUE(gtk_window_get_urgency_hint(GTK_WINDOW(prompt)));
        if (c.button)
            gtk_button_clicked(GTK_BUTTON(findChild(prompt, c.button)));
        else
            gtk_window_close(GTK_WINDOW(prompt));
        settle();
        EXPECT_EQ(std::vector<PromptChoice>{c.expected}, answers);
        EXPECT_FALSE(isOpen("SecurityPrompt"));
    }
}

TEST_F(UiWindows, SelectionListsTheScannersAndReportsTheChoice)
{
    enum Action
    {
        Ok,
        Cancel,
        CloseBox
    };
    struct Case
    {
        Action action;
        int row; // -1: none selected
        std::optional<std::size_t> expected;
    };
    const std::vector<std::string> names{"test:0", "test:1"};
    const Case cases[] = {{Cancel, 0, std::nullopt}, {CloseBox, 1, std::nullopt}, {Ok, -1, std::nullopt}, {Ok, 1, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.action) + " row " + std::to_string(c.row));
        std::vector<std::optional<std::size_t>> reports;
        GtkWidget* window = platform::uiwindows::openSelection(
            names, [&](std::optional<std::size_t> chosen) { reports.push_back(chosen); });
        ASSERT_NE(nullptr, window);
        settle();
        ASSERT_TRUE(isOpen("SelectScannerDialog"));
        auto* list = GTK_TREE_VIEW(findChild(window, "scannerList"));
        EXPECT_EQ(names, rowsOf(gtk_tree_view_get_model(list)));
        GtkWidget* ok = findChild(window, "okButton");
        EXPECT_TRUE(gtk_widget_get_sensitive(ok));
        EXPECT_TRUE(gtk_window_get_urgency_hint(GTK_WINDOW(window)));
        GtkTreeSelection* selection = gtk_tree_view_get_selection(list);
        gtk_tree_selection_unselect_all(selection);
        if (c.row >= 0)
        {
            GtkTreePath* path = gtk_tree_path_new_from_indices(c.row, -1);
            gtk_tree_selection_select_path(selection, path);
            gtk_tree_path_free(path);
        }
        if (c.action == Ok)
            gtk_button_clicked(GTK_BUTTON(ok));
        else if (c.action == Cancel)
            gtk_button_clicked(GTK_BUTTON(findChild(window, "cancelButton")));
        else
            gtk_window_close(GTK_WINDOW(window));
        settle();
        EXPECT_EQ(std::vector<std::optional<std::size_t>>{c.expected}, reports);
        EXPECT_FALSE(isOpen("SelectScannerDialog"));
    }
}

TEST_F(UiWindows, EmptySelectionHasOkDisabledAndGivesNone)
{
    std::vector<std::optional<std::size_t>> reports;
    GtkWidget* window =
        platform::uiwindows::openSelection({}, [&](std::optional<std::size_t> chosen) { reports.push_back(chosen); });
    ASSERT_NE(nullptr, window);
    settle();
    EXPECT_FALSE(gtk_widget_get_sensitive(findChild(window, "okButton")));
    gtk_window_close(GTK_WINDOW(window));
    settle();
    EXPECT_EQ(std::vector<std::optional<std::size_t>>{std::nullopt}, reports);
}

TEST_F(UiWindows, SettingsWindowReportsChangesAndShowsNewListsQuietly)
{
    const std::vector<ChoiceList> lists{{{"Black/White", "Gray", "Color"}, 1},
                                        {{"Flatbed", "ADF (Front Side)"}, 0},
                                        {{"A4", "A5"}, std::nullopt},
                                        {{"75", "150", "300"}, 0}};
    std::vector<std::pair<std::size_t, std::size_t>> changes;
    int closed = 0;
    GtkWidget* window = platform::uiwindows::openSettings(
        lists, [&](std::size_t list, std::size_t entry) { changes.emplace_back(list, entry); }, [&] { ++closed; });
    ASSERT_NE(nullptr, window);
    settle();
    EXPECT_EQ((std::vector<std::string>{"Black/White", "*Gray", "Color"}), shownList(window, "colorFormatList"));
    EXPECT_EQ((std::vector<std::string>{"*Flatbed", "ADF (Front Side)"}), shownList(window, "scanModeList"));
    EXPECT_EQ((std::vector<std::string>{"A4", "A5"}), shownList(window, "paperSizeList"));
    EXPECT_EQ((std::vector<std::string>{"*75", "150", "300"}), shownList(window, "resolutionList"));
    EXPECT_TRUE(changes.empty()) << "filling the lists is no change of the user's";

    gtk_combo_box_set_active(GTK_COMBO_BOX(findChild(window, "colorFormatList")), 2);
    gtk_combo_box_set_active(GTK_COMBO_BOX(findChild(window, "resolutionList")), 1);
    settle();
    EXPECT_EQ((std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {3, 1}}), changes);

    // What the scanner took after a change: shown, not reported.
    platform::uiwindows::showSettingsLists(window, {{{"Black/White", "Gray", "Color"}, 1},
                                                    {{"Flatbed", "ADF (Front Side)"}, 1},
                                                    {{"A4", "A5"}, 0},
                                                    {{"150", "300"}, 0}});
    settle();
    EXPECT_EQ((std::vector<std::string>{"Black/White", "*Gray", "Color"}), shownList(window, "colorFormatList"));
    EXPECT_EQ((std::vector<std::string>{"*150", "300"}), shownList(window, "resolutionList"));
    EXPECT_EQ(2u, changes.size());
    EXPECT_EQ(0, closed);

    gtk_window_close(GTK_WINDOW(window));
    settle();
    EXPECT_EQ(1, closed);
    EXPECT_FALSE(isOpen("ScannerConfigDialog"));
}

TEST_F(UiWindows, UnreadableWindowResourceShowsNothing)
{
    platform::uiwindows::setWindowResourceFolder("/nonexistent");
    int reports = 0;
    EXPECT_EQ(nullptr, platform::uiwindows::openSelection({"test:0"}, [&](std::optional<std::size_t>) { ++reports; }));
    EXPECT_EQ(nullptr, platform::uiwindows::openSettings({}, nullptr, [&] { ++reports; }));
    EXPECT_EQ(0, reports);
}
