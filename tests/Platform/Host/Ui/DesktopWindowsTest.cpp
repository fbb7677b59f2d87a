// The agent's windows on a virtual display, shown by the bundle's window
// helper (wsx-ui): the security prompt's bounded wait and its withdrawal,
// the selection window of SANE's test backend closed by its close box, and
// a helper whose display goes away at any moment while a prompt opens.
#include "tests/DefaultCapture/SettingsFile.h"
#include "tests/support/IdleCapture.h"

#include "DefaultCapture/DefaultSecurityWarningDialog.h"
#include "Platform/Host/Ui/SecurityPrompt.h"
#include "Platform/Host/Ui/WindowProcess.h"
#include "WsxService/Session/ScannerAccessManager.h"

#include <iostream>

// Xlib's macros (Status, None) after every other header.
#include "tests/Platform/Host/Ui/VirtualDisplay.h"

#ifndef WSX_BUNDLE_HELPERS_DIR
#error "WSX_BUNDLE_HELPERS_DIR names the bundle's Contents/Helpers folder"
#endif

using namespace capturetest;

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
        platform::ui::setWindowResourceFolder(WSX_BINARY_DIR "/wsx.app/Contents/Resources");
        platform::ui::WindowProcess::setHelperPathForTesting(WSX_BUNDLE_HELPERS_DIR "/wsx-ui");
    }
};

/// Waits (bounded) until a window of that title is shown, or until none is.
Window waitForWindow(const std::string& title, bool shown = true)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;)
    {
        const auto windows = dialogtest::windowsTitled(title);
        if (!windows.empty() == shown || std::chrono::steady_clock::now() > deadline)
            return windows.empty() ? 0 : windows.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
} // namespace

TEST_F(DesktopWindows, UnansweredPromptGivesUpAfterItsWaitAndStoresNothing)
{
    const std::string settings = freshSettingsFile();
    runWithMainLoop([&] {
        ScannerAccessManager gate(1, kApp, kOrigin, [] {
            return std::make_shared<DefaultSecurityWarningDialog>(kApp, kOrigin, std::chrono::seconds(3));
        });
        Outcome<bool> granted;
        const auto asked = std::chrono::steady_clock::now();
        std::thread asker([&] { granted.set(gate.requestScannerAccess()); });
        // On a loaded machine the window may take longer to appear than the
        // prompt waits: then there is only nothing to take away.
        bool seen = false;
        const auto deadline = asked + std::chrono::seconds(60);
        while (!granted.wait(std::chrono::milliseconds(20)).has_value() && std::chrono::steady_clock::now() < deadline)
            seen = seen || !dialogtest::windowsTitled("Scanner access").empty();
        ASSERT_TRUE(granted.wait(std::chrono::seconds(1)).has_value()) << "the prompt never gave up";
        asker.join();
        EXPECT_FALSE(*granted.wait());
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
        EXPECT_EQ(0u, waitForWindow("Scanner access", false)) << "the prompt is taken away";
        EXPECT_FALSE(boost::filesystem::exists(settings));
        if (!seen)
            std::cout << "the prompt's window did not appear within its wait\n";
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
        EXPECT_NE(0u, waitForWindow("Scanner access"));
        gate.withdrawPrompts();
        auto denied = first.wait(std::chrono::seconds(20));
        asker.join();
        ASSERT_TRUE(denied.has_value());
        EXPECT_FALSE(*denied);
        EXPECT_EQ(0u, waitForWindow("Scanner access", false)) << "the prompt is taken away";

        // A task of the ended session that asks later gets no prompt.
        Outcome<bool> later;
        std::thread lateAsker([&] { later.set(gate.requestScannerAccess()); });
        auto again = later.wait(std::chrono::seconds(20));
        lateAsker.join();
        ASSERT_TRUE(again.has_value());
        EXPECT_FALSE(*again);
        EXPECT_TRUE(dialogtest::windowsTitled("Scanner access").empty());
        EXPECT_FALSE(boost::filesystem::exists(settings));
    });
}

TEST_F(DesktopWindows, SelectionOfTheTestBackendClosedByItsCloseBoxGivesNone)
{
    SaneTestBackend backend;
    runWithMainLoop([] {
        wsxscanning::DefaultCapture capture;
        for (int i = 0; i < 200 && capture.getScanners().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(2u, capture.getScanners().size());
        Outcome<std::pair<std::string, wsxscanning::ScanExceptionPtr>> chosen;
        capture.selectScanner([&](const std::string& name, wsxscanning::ScanExceptionPtr e) { chosen.set({name, e}); });
        const Window window = waitForWindow("Select Scanner");
        ASSERT_NE(0u, window);
        dialogtest::pressCloseBox(window);
        auto result = chosen.wait();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ("", result->first);
        EXPECT_FALSE(result->second);
        EXPECT_EQ(0u, waitForWindow("Select Scanner", false));
    });
}
