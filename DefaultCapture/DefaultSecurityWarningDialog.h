// The security prompt shown before a web application first reaches a scanner.
#pragma once

#include "DefaultCapture/SecurityWarningDialogInterface.h"

#include <chrono>
#include <memory>
#include <string>

namespace platform
{
namespace ui
{
class PromptWithdrawal;
}
} // namespace platform

class DefaultSecurityWarningDialog : public SecurityWarningDialogInterface
{
public:
    /// A prompt for the application name a web page gave and the page's
    /// origin ("" when the request named none). An unanswered prompt gives up
    /// after `answerTimeout`, and closes unanswered once `withdrawal` is
    /// withdrawn (the session that asked has ended).
    DefaultSecurityWarningDialog(const std::string& applicationName, const std::string& origin,
                                 std::chrono::seconds answerTimeout = kAnswerTimeout,
                                 std::shared_ptr<platform::ui::PromptWithdrawal> withdrawal = nullptr);

    /// "Allow" gives false, "Always Allow" false and marks it, "Deny" and no
    /// answer (no display, or none within the prompt's wait) give true.
    bool show(bool offerAlwaysAllow) override;
    bool isAlwaysAllowed() const override { return m_AlwaysAllowed; }
    bool wasAnswered() const override { return m_Answered; }

    static constexpr std::chrono::seconds kAnswerTimeout{300};
    static constexpr const char* kMessage =
        "Allow the web application to access the scanner connnected to your computer?";
    static constexpr const char* kInformativeText =
        "By clicking Allow, you permit the web application to scan and retrieve images which may contain "
        "personal data.";

private:
    bool m_AlwaysAllowed = false;
    bool m_Answered = false;
    std::string m_ApplicationName;
    std::string m_Origin;
    std::chrono::seconds m_AnswerTimeout;
    std::shared_ptr<platform::ui::PromptWithdrawal> m_Withdrawal;
};
