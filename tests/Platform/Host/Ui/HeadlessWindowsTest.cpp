// Without a display no window is shown and nothing waits: the selection ends
// without a choice, the settings window closes at once and the security
// prompt counts as unanswered, each at once.
#include "tests/DefaultCapture/CaptureTestSupport.h"

#include "Platform/Host/Ui/ScannerWindows.h"
#include "Platform/Host/Ui/SecurityPrompt.h"

using namespace capturetest;

TEST(HeadlessWindows, EveryWindowAnswersAtOnceWithoutADisplay)
{
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    runWithMainLoop([] {
        const auto started = std::chrono::steady_clock::now();
        Outcome<std::optional<std::size_t>> chosen;
        platform::ui::showScannerSelection({"first", "second"},
                                           [&](std::optional<std::size_t> index) { chosen.set(index); });
        Outcome<bool> closed;
        int changes = 0;
        platform::ui::showScannerSettings(
            {{{"Gray", "Color"}, 0}}, [&](std::size_t, std::size_t) { ++changes; }, [&] { closed.set(true); });
        platform::ui::SecurityPromptRequest request;
        request.offerAlwaysAllow = true;
        EXPECT_EQ(platform::ui::PromptAnswer::NotAnswered, platform::ui::showSecurityPrompt(request));

        auto selection = chosen.wait(std::chrono::seconds(5));
        ASSERT_TRUE(selection.has_value());
        EXPECT_FALSE(selection->has_value());
        EXPECT_TRUE(closed.wait(std::chrono::seconds(5)).has_value());
        EXPECT_EQ(0, changes);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    });
}
