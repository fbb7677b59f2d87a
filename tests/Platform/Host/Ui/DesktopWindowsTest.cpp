// The desktop windows on a virtual display: the security prompt with its
// texts, buttons and bounded wait, the scanner selection window and the
// scanner settings window, driven through GTK itself against SANE's test
// backend.
#include "tests/DefaultCapture/SettingsFile.h"
#include "tests/Platform/Host/Ui/VirtualDisplay.h"
#include "tests/support/IdleCapture.h"

#include "DefaultCapture/DefaultSecurityWarningDialog.h"
#include "Platform/Host/Ui/ScannerWindows.h"
#include "Platform/Host/Ui/SecurityPrompt.h"
#include "WsxService/Session/ScannerAccessManager.h"

#include <gtk/gtk.h>

#include <clocale>

using namespace capturetest;
using platform::ui::PromptAnswer;

namespace
{
const std::string kApp = "ScanPortal";
const std::string kOrigin = "https://portal.example";

class DesktopWindows : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dialogtest::VirtualDisplay::ensureRunning();
        ::setenv("LC_ALL", "C.UTF-8", 1); // a desktop language GTK must not switch the agent to
        platform::ui::setWindowResourceFolder(WSX_BINARY_DIR "/wsx.app/Contents/Resources");
    }
};

/// Runs `fn` on the main loop and gives its result.
template <typename F>
auto onMain(F fn) -> decltype(fn())
{
    decltype(fn()) result{};
    platform::MainLoop::runOnMainSync([&] { result = fn(); });
    return result;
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

/// The visible toplevel window of that name, or null. Main loop only.
GtkWidget* findWindow(const std::string& name)
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        if (gtk_widget_get_visible(GTK_WIDGET(item->data)) && isNamed(GTK_WIDGET(item->data), name))
            found = GTK_WIDGET(item->data);
    g_list_free(windows);
    return found;
}

/// Waits (bounded) until the window is shown, or until it is gone.
GtkWidget* waitForWindow(const std::string& name, bool shown = true)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;)
    {
        GtkWidget* window = onMain([&] { return findWindow(name); });
        if ((window != nullptr) == shown || std::chrono::steady_clock::now() > deadline)
            return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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

/// What a settings list shows: its entries and the current one ("" for none).
struct Shown
{
    std::vector<std::string> entries;
    std::string current;
};

Shown shownList(GtkWidget* window, const char* id)
{
    return onMain([&] {
        auto* box = GTK_COMBO_BOX(findChild(window, id));
        Shown list{rowsOf(gtk_combo_box_get_model(box)), ""};
        const int active = gtk_combo_box_get_active(box);
        if (active >= 0)
            list.current = list.entries.at(static_cast<std::size_t>(active));
        return list;
    });
}

// A scanner that refuses black and white and offers fewer resolutions on its
// feeder (scan mode 3) than on its flatbed.
class PickyScanner : public IdleCapture
{
public:
    std::string getCurrentScanner() override { return "picky"; }
    std::shared_ptr<wsxscanning::Tag> getTag(int number) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        using Integers = std::vector<std::int32_t>;
        std::shared_ptr<wsxscanning::Tag> tag;
        switch (number)
        {
        case 5940:
            tag = integerTag(5940, m_Colour);
            tag->m_TagChoices = std::make_shared<wsxscanning::TagChoices>(Integers{1, 3, 4});
            break;
        case 1300:
            tag = integerTag(1300, m_Mode);
            tag->m_TagChoices = std::make_shared<wsxscanning::TagChoices>(Integers{2, 3});
            break;
        case 1294:
            tag = stringTag(1294, "A4");
            tag->m_TagChoices = std::make_shared<wsxscanning::TagChoices>(std::vector<std::string>{"A4", "A5"});
            break;
        default:
        {
            const Integers dpis = m_Mode == 3 ? Integers{150, 300} : Integers{75, 150, 300, 600};
            tag = rationalTag(282, 150, 1);
            tag->m_TagChoices = std::make_shared<wsxscanning::TagChoices>(dpis, Integers(dpis.size(), 1));
        }
        }
        return tag;
    }
    void setTag(std::shared_ptr<wsxscanning::Tag> tag) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        const int value = tag->m_TagValue->m_Value;
        if (tag->m_Number == 5940 && value == 1)
            throw wsxscanning::ScanException(WsxException::InvalidArgument);
        (tag->m_Number == 5940 ? m_Colour : m_Mode) = value;
    }
    int mode()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Mode;
    }

private:
    std::mutex m_Lock;
    int m_Colour = 3;
    int m_Mode = 2;
};

platform::ui::SecurityPromptRequest promptRequest(bool offerAlwaysAllow)
{
    platform::ui::SecurityPromptRequest request;
    request.message = DefaultSecurityWarningDialog::kMessage;
    request.informativeText = DefaultSecurityWarningDialog::kInformativeText;
    request.origin = kOrigin;
    request.applicationName = kApp;
    request.offerAlwaysAllow = offerAlwaysAllow;
    request.timeout = std::chrono::seconds(60);
    return request;
}
} // namespace

TEST_F(DesktopWindows, PromptShowsItsTextsAndAnswersByButton)
{
    struct Case
    {
        bool offerAlwaysAllow;
        const char* button;
        PromptAnswer expected;
    };
    const Case cases[] = {{true, "allowButton", PromptAnswer::Allow},
                          {true, "alwaysAllowButton", PromptAnswer::AlwaysAllow},
                          {true, "denyButton", PromptAnswer::Deny},
                          {false, "denyButton", PromptAnswer::Deny}};
    runWithMainLoop([&] {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.button);
            Outcome<PromptAnswer> answer;
            std::thread asker([&] { answer.set(platform::ui::showSecurityPrompt(promptRequest(c.offerAlwaysAllow))); });
            GtkWidget* prompt = waitForWindow("SecurityPrompt");
            ASSERT_NE(nullptr, prompt);
            EXPECT_FALSE(answer.wait(std::chrono::milliseconds(0)).has_value()) << "the asker waits";
            onMain([&] {
                gchar* text = nullptr;
                gchar* secondary = nullptr;
                g_object_get(prompt, "text", &text, "secondary-text", &secondary, nullptr);
                EXPECT_STREQ(DefaultSecurityWarningDialog::kMessage, text);
                const std::string details = secondary ? secondary : "";
                EXPECT_EQ(0u, details.find(DefaultSecurityWarningDialog::kInformativeText)) << details;
                EXPECT_NE(std::string::npos, details.find(kOrigin)) << "names who asks";
                g_free(text);
                g_free(secondary);

                EXPECT_EQ("Allow", buttonText(findChild(prompt, "allowButton")));
                EXPECT_EQ("Deny", buttonText(findChild(prompt, "denyButton")));
                EXPECT_EQ(c.offerAlwaysAllow ? "Always Allow" : "", buttonText(findChild(prompt, "alwaysAllowButton")));
                EXPECT_TRUE(gtk_widget_has_default(findChild(prompt, "denyButton"))) << "Enter denies";
                EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(prompt)));
                gtk_button_clicked(GTK_BUTTON(findChild(prompt, c.button)));
                return 0;
            });
            auto given = answer.wait(std::chrono::seconds(10));
            asker.join();
            ASSERT_TRUE(given.has_value());
            EXPECT_EQ(c.expected, *given);
            EXPECT_EQ(nullptr, waitForWindow("SecurityPrompt", false));
        }
    });
}

TEST_F(DesktopWindows, UnansweredPromptGivesUpAfterItsWaitAndStoresNothing)
{
    const std::string settings = freshSettingsFile();
    runWithMainLoop([&] {
        ScannerAccessManager gate(1, kApp, kOrigin, [] {
            return std::make_shared<DefaultSecurityWarningDialog>(kApp, kOrigin, std::chrono::seconds(1));
        });
        Outcome<bool> granted;
        const auto asked = std::chrono::steady_clock::now();
        std::thread asker([&] { granted.set(gate.requestScannerAccess()); });
        EXPECT_NE(nullptr, waitForWindow("SecurityPrompt"));
        auto given = granted.wait(std::chrono::seconds(20));
        asker.join();
        ASSERT_TRUE(given.has_value());
        EXPECT_FALSE(*given);
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
        EXPECT_EQ(nullptr, waitForWindow("SecurityPrompt", false)) << "the prompt is taken away";
        EXPECT_FALSE(boost::filesystem::exists(settings));
    });
}

TEST_F(DesktopWindows, PromptOfAnEndedSessionClosesUnansweredAndNoneFollows)
{
    const std::string settings = freshSettingsFile();
    runWithMainLoop([&] {
        // The gate's own prompt, which waits five minutes for an answer.
        ScannerAccessManager gate(1, kApp, kOrigin);
        Outcome<bool> first;
        std::thread asker([&] { first.set(gate.requestScannerAccess()); });
        EXPECT_NE(nullptr, waitForWindow("SecurityPrompt"));
        gate.withdrawPrompts();
        auto denied = first.wait(std::chrono::seconds(20));
        asker.join();
        ASSERT_TRUE(denied.has_value());
        EXPECT_FALSE(*denied);
        EXPECT_EQ(nullptr, waitForWindow("SecurityPrompt", false)) << "the prompt is taken away";

        // A task of the ended session that asks later gets no prompt.
        Outcome<bool> later;
        std::thread lateAsker([&] { later.set(gate.requestScannerAccess()); });
        auto again = later.wait(std::chrono::seconds(20));
        lateAsker.join();
        ASSERT_TRUE(again.has_value());
        EXPECT_FALSE(*again);
        EXPECT_EQ(nullptr, onMain([] { return findWindow("SecurityPrompt"); }));
        EXPECT_FALSE(boost::filesystem::exists(settings));
    });
}

TEST_F(DesktopWindows, SelectionListsTheScannersAndReportsTheChoice)
{
    SaneTestBackend backend;
    runWithMainLoop([] {
        wsxscanning::DefaultCapture capture;
        std::vector<std::string> names;
        for (int i = 0; i < 200 && names.size() < 2; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            names.clear();
            for (const auto& info : capture.getScanners())
                names.push_back(info->m_Name);
        }
        ASSERT_EQ(2u, names.size());

        enum Action
        {
            Ok,
            Cancel,
            CloseBox
        };
        struct Case
        {
            Action action;
            int row; // -1: none selected (a list that gets the focus selects its first row)
            std::string expected;
        };
        const Case cases[] = {{Cancel, 0, ""}, {CloseBox, 1, ""}, {Ok, -1, ""}, {Ok, 1, names[1]}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.action) + " row " + std::to_string(c.row));
            Outcome<std::pair<std::string, wsxscanning::ScanExceptionPtr>> chosen;
            capture.selectScanner([&](const std::string& name, wsxscanning::ScanExceptionPtr e) {
                chosen.set({name, e});
            });
            GtkWidget* window = waitForWindow("SelectScannerDialog");
            ASSERT_NE(nullptr, window);
            onMain([&] {
                auto* list = GTK_TREE_VIEW(findChild(window, "scannerList"));
                EXPECT_EQ(names, rowsOf(gtk_tree_view_get_model(list)));
                GtkWidget* ok = findChild(window, "okButton");
                EXPECT_TRUE(gtk_widget_get_sensitive(ok));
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
                return 0;
            });
            auto result = chosen.wait();
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(c.expected, result->first);
            EXPECT_FALSE(result->second);
            EXPECT_EQ(nullptr, waitForWindow("SelectScannerDialog", false));
        }
        EXPECT_EQ(names[1], capture.getCurrentScanner());
    });
}

TEST_F(DesktopWindows, EmptySelectionHasOkDisabledAndGivesNone)
{
    runWithMainLoop([] {
        Outcome<std::optional<std::size_t>> closed;
        platform::ui::showScannerSelection({}, [&](std::optional<std::size_t> chosen) { closed.set(chosen); });
        GtkWidget* window = waitForWindow("SelectScannerDialog");
        ASSERT_NE(nullptr, window);
        onMain([&] {
            EXPECT_FALSE(gtk_widget_get_sensitive(findChild(window, "okButton")));
            EXPECT_STREQ("C", std::setlocale(LC_ALL, nullptr)) << "numbers keep the C locale";
            gtk_window_close(GTK_WINDOW(window));
            return 0;
        });
        auto chosen = closed.wait();
        ASSERT_TRUE(chosen.has_value());
        EXPECT_FALSE(chosen->has_value());
    });
}

TEST_F(DesktopWindows, SettingsWindowShowsTheTagsAndAppliesAChangeAtOnce)
{
    SaneTestBackend backend;
    runWithMainLoop([] {
        wsxscanning::DefaultCapture capture;
        ASSERT_FALSE(loadScanner(capture, "Noname frontend-tester"));
        ScanOutcome closed;
        capture.showScannerConfigurationDialog([&](wsxscanning::ScanExceptionPtr e) { closed.set(e); });
        GtkWidget* window = waitForWindow("ScannerConfigDialog");
        ASSERT_NE(nullptr, window);

        auto shown = [&](const char* id) { return shownList(window, id); };
        const Shown colour = shown("colorFormatList");
        EXPECT_EQ((std::vector<std::string>{"Black/White", "Gray", "Color"}), colour.entries);
        EXPECT_EQ("Gray", colour.current);
        const Shown mode = shown("scanModeList");
        EXPECT_EQ((std::vector<std::string>{"Flatbed", "ADF (Front Side)"}), mode.entries);
        EXPECT_EQ("Flatbed", mode.current);
        const Shown paper = shown("paperSizeList");
        EXPECT_EQ("Default", paper.current);
        EXPECT_NE(paper.entries.end(), std::find(paper.entries.begin(), paper.entries.end(), "A6"));
        const Shown resolution = shown("resolutionList");
        EXPECT_EQ((std::vector<std::string>{"50", "75", "100", "150", "200", "240", "300", "400", "600", "1200"}),
                  resolution.entries);
        EXPECT_EQ("75", resolution.current);

        onMain([&] {
            gtk_combo_box_set_active(GTK_COMBO_BOX(findChild(window, "colorFormatList")), 2); // "Color"
            gtk_combo_box_set_active(GTK_COMBO_BOX(findChild(window, "resolutionList")), 3);  // "150"
            return 0;
        });
        std::string applied;
        for (int i = 0; i < 100 && applied != "5940=4 282=150/1"; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            applied = capture.getTag(5940)->toString() + " " + capture.getTag(282)->toString();
        }
        EXPECT_EQ("5940=4 282=150/1", applied);
        EXPECT_EQ(0, closed.count()) << "changes leave the window open";

        onMain([&] {
            gtk_window_close(GTK_WINDOW(window));
            return 0;
        });
        auto outcome = closed.wait();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(*outcome);
    });
}

TEST_F(DesktopWindows, SettingsWindowShowsWhatTheScannerTookAfterAChange)
{
    runWithMainLoop([] {
        auto scanner = std::make_shared<PickyScanner>();
        auto dialog = std::make_shared<wsxscanning::ScannerConfigDialog>();
        Outcome<bool> closed;
        dialog->showDialog(scanner.get(), [&] { closed.set(true); });
        GtkWidget* window = waitForWindow("ScannerConfigDialog");
        ASSERT_NE(nullptr, window);
        EXPECT_EQ(4u, shownList(window, "resolutionList").entries.size());

        onMain([&] {
            gtk_combo_box_set_active(GTK_COMBO_BOX(findChild(window, "colorFormatList")), 0); // refused
            gtk_combo_box_set_active(GTK_COMBO_BOX(findChild(window, "scanModeList")), 1);    // the feeder
            return 0;
        });
        Shown colour, resolution;
        for (int i = 0; i < 100; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            colour = shownList(window, "colorFormatList");
            resolution = shownList(window, "resolutionList");
            if (colour.current == "Gray" && resolution.entries.size() == 2)
                break;
        }
        EXPECT_EQ("Gray", colour.current) << "the refused change is shown undone";
        EXPECT_EQ((std::vector<std::string>{"150", "300"}), resolution.entries);
        EXPECT_EQ("150", resolution.current);
        EXPECT_EQ(3, scanner->mode());

        dialog->close(); // as when the session ends
        EXPECT_TRUE(closed.wait(std::chrono::seconds(10)).has_value());
        EXPECT_EQ(nullptr, waitForWindow("ScannerConfigDialog", false));
    });
}
