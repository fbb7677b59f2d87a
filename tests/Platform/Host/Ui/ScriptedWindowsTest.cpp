// The agent's side of its windows against a scripted stand-in for the window
// helper (tests/tools/FakeWindowHelper.cpp), without a display: what each
// event of a helper becomes, and that a helper that crashes, sends nonsense,
// says it has no display, is missing or never answers closes its window
// unanswered, and that the agent's end closes the windows still open.
#include "tests/DefaultCapture/CaptureTestSupport.h"
#include "tests/support/IdleCapture.h"
#include "tests/support/TempDir.h"

#include "DefaultCapture/ScannerConfigDialog.h"
#include "Platform/Host/Ui/ScannerWindows.h"
#include "Platform/Host/Ui/SecurityPrompt.h"
#include "Platform/Host/Ui/WindowProcess.h"

#include <sstream>

#ifndef WSX_FAKE_WINDOW_HELPER
#error "WSX_FAKE_WINDOW_HELPER names the scripted window helper"
#endif

using namespace capturetest;
using platform::ui::PromptAnswer;

namespace
{
class ScriptedWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("DISPLAY", ":9999", 1); // named, never opened: the stand-in draws nothing
        ::setenv("WSX_FAKE_UI_LOG", m_Folder.file("frames.log").c_str(), 1);
        platform::ui::WindowProcess::setHelperPathForTesting(WSX_FAKE_WINDOW_HELPER);
    }
    void TearDown() override { platform::ui::WindowProcess::setHelperPathForTesting(""); }

    static void script(const std::string& steps) { ::setenv("WSX_FAKE_UI", steps.c_str(), 1); }

    /// The frames the stand-in received, one line each.
    std::vector<std::string> frames() const
    {
        std::vector<std::string> lines;
        std::istringstream in(readFile(m_Folder.file("frames.log")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    static PromptAnswer ask(std::chrono::seconds timeout = std::chrono::seconds(30),
                            std::shared_ptr<platform::ui::PromptWithdrawal> withdrawal = nullptr)
    {
        platform::ui::SecurityPromptRequest request;
        request.message = "May it?";
        request.origin = "https://portal.example";
        request.offerAlwaysAllow = true;
        request.timeout = timeout;
        request.withdrawal = std::move(withdrawal);
        return platform::ui::showSecurityPrompt(request);
    }

    TempDir m_Folder;
};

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
} // namespace

TEST_F(ScriptedWindows, PromptAnswersWhatTheHelperSaidAndNothingForAHelperThatFails)
{
    struct Case
    {
        const char* script;
        PromptAnswer expected;
    };
    const Case cases[] = {{"answer 1", PromptAnswer::Allow},        {"answer 3", PromptAnswer::AlwaysAllow},
                          {"answer 2", PromptAnswer::Deny},         {"crash", PromptAnswer::NotAnswered},
                          {"nodisplay", PromptAnswer::NotAnswered}, {"garbage;wait", PromptAnswer::NotAnswered},
                          {"sleep 200", PromptAnswer::NotAnswered}}; // ends without a word
    runWithMainLoop([&] {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.script);
            script(c.script);
            const auto asked = std::chrono::steady_clock::now();
            EXPECT_EQ(c.expected, ask());
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
        }
        EXPECT_EQ(std::vector<std::string>(std::size(cases), "1 1"), frames()) << "one prompt, with Always Allow";
    });
}

TEST_F(ScriptedWindows, PromptThatNobodyAnswersGivesUpAndEndsItsHelper)
{
    script("wait");
    runWithMainLoop([&] {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(PromptAnswer::NotAnswered, ask(std::chrono::seconds(1)));
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));

        // Taken back by its session: answered at once, and so is a later one.
        auto withdrawal = std::make_shared<platform::ui::PromptWithdrawal>();
        Outcome<PromptAnswer> answer;
        std::thread asker([&] { answer.set(ask(std::chrono::seconds(60), withdrawal)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        withdrawal->withdraw();
        auto given = answer.wait(std::chrono::seconds(10));
        asker.join();
        ASSERT_TRUE(given.has_value());
        EXPECT_EQ(PromptAnswer::NotAnswered, *given);
        EXPECT_EQ(PromptAnswer::NotAnswered, ask(std::chrono::seconds(60), withdrawal));
    });
    // The stand-in logs only what it read: it ended when the window was taken away.
    EXPECT_LE(frames().size(), 2u);
}

TEST_F(ScriptedWindows, SelectionReportsTheHelpersChoiceOnce)
{
    struct Case
    {
        const char* script;
        bool closeByAgent;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {{"select 1", false, 1},
                          {"select -1", false, std::nullopt},
                          {"select 7", false, std::nullopt},
                          {"crash", false, std::nullopt},
                          {"wait", true, std::nullopt}};
    runWithMainLoop([&] {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.script);
            script(c.script);
            Outcome<std::optional<std::size_t>> chosen;
            auto close = platform::ui::showScannerSelection(
                {"first", "second"}, [&](std::optional<std::size_t> index) { chosen.set(index); });
            if (c.closeByAgent)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                close();
            }
            auto result = chosen.wait(std::chrono::seconds(10));
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(c.expected, *result);
            close(); // after the close: nothing more is reported
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(1, chosen.count());
        }
        EXPECT_EQ("2 first second", frames().front());
    });
}

TEST_F(ScriptedWindows, SettingsWindowShowsWhatTheScannerTookAfterAChange)
{
    // The user picks black and white (refused), then the feeder.
    script("change 0 0;sleep 300;change 1 1;wait");
    runWithMainLoop([&] {
        auto scanner = std::make_shared<PickyScanner>();
        auto dialog = std::make_shared<wsxscanning::ScannerConfigDialog>();
        Outcome<bool> closed;
        dialog->showDialog(scanner.get(), [&] { closed.set(true); });
        const std::string feeder = "4 Black/White,*Gray,Color | Flatbed,*ADF (Front Side) | *A4,A5 | *150,300";
        std::vector<std::string> shown;
        for (int i = 0; i < 200 && (shown.empty() || shown.back() != feeder); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            shown = frames();
        }
        ASSERT_GE(shown.size(), 3u);
        EXPECT_EQ("3 Black/White,*Gray,Color | *Flatbed,ADF (Front Side) | *A4,A5 | 75,*150,300,600", shown[0]);
        EXPECT_EQ("4 Black/White,*Gray,Color | *Flatbed,ADF (Front Side) | *A4,A5 | 75,*150,300,600", shown[1])
            << "the refused change is shown undone";
        EXPECT_EQ(feeder, shown.back());
        EXPECT_EQ(3, scanner->mode());
        EXPECT_EQ(0, closed.count()) << "changes leave the window open";

        dialog->close(); // as when the session ends
        EXPECT_TRUE(closed.wait(std::chrono::seconds(10)).has_value());
    });
}

TEST_F(ScriptedWindows, MissingHelperClosesEveryWindowAtOnce)
{
    platform::ui::WindowProcess::setHelperPathForTesting(m_Folder.file("no-such-helper"));
    runWithMainLoop([&] {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(PromptAnswer::NotAnswered, ask());
        Outcome<std::optional<std::size_t>> chosen;
        platform::ui::showScannerSelection({"first"}, [&](std::optional<std::size_t> index) { chosen.set(index); });
        Outcome<bool> closed;
        platform::ui::showScannerSettings({}, nullptr, [&] { closed.set(true); });
        auto selection = chosen.wait(std::chrono::seconds(5));
        ASSERT_TRUE(selection.has_value());
        EXPECT_FALSE(selection->has_value());
        EXPECT_TRUE(closed.wait(std::chrono::seconds(5)).has_value());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    });
}

// Last: the agent's end is for the rest of the process.
TEST_F(ScriptedWindows, TheAgentsEndClosesTheWindowsStillOpenAndShowsNoMore)
{
    script("wait");
    runWithMainLoop([&] {
        Outcome<PromptAnswer> answer;
        std::thread asker([&] { answer.set(ask()); });
        Outcome<std::optional<std::size_t>> chosen;
        platform::ui::showScannerSelection({"first"}, [&](std::optional<std::size_t> index) { chosen.set(index); });
        for (int i = 0; i < 200 && frames().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(2u, frames().size()) << "both windows are up";

        platform::MainLoop::runOnMainSync([] { platform::ui::closeDesktop(); });
        auto given = answer.wait(std::chrono::seconds(5));
        asker.join();
        ASSERT_TRUE(given.has_value());
        EXPECT_EQ(PromptAnswer::NotAnswered, *given);
        auto selection = chosen.wait(std::chrono::seconds(5));
        ASSERT_TRUE(selection.has_value());
        EXPECT_FALSE(selection->has_value());

        EXPECT_EQ(PromptAnswer::NotAnswered, ask());
        EXPECT_EQ(2u, frames().size()) << "no helper after the end";
    });
}
