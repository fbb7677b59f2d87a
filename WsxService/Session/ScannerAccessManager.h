// The session's gate for the user's consent before a web application first
// loads or selects a scanner.
//
// The stored choice ("Always Allow") is kept per application name together
// with the origin of the web page that asked, so a page cannot borrow the
// consent given to another site by naming its application. A request without
// an origin is never let through silently and is never offered "Always
// Allow"; nothing is stored for it. A prompt nobody answered (no display, or
// the time ran out) denies access and stores nothing.
#pragma once

#include "DefaultCapture/SecurityWarningDialogInterface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform
{
namespace ui
{
class PromptWithdrawal;
}
} // namespace platform

/// How a calling application wants to be warned (0 to 3):
/// 0 and 1 skip the prompt when "Always Allow" is stored, 1 and 2 offer
/// "Always Allow", 3 always prompts without it.
using WarnOption = std::int32_t;

class ScannerAccessManager
{
public:
    using DialogFactory = std::function<std::shared_ptr<SecurityWarningDialogInterface>()>;

    /// Throws WsxException -31 "warndisableoption" for an option outside
    /// 0..3 (negative ones included). `makeDialog` makes the prompt; by
    /// default the desktop's security prompt for this application and origin.
    ScannerAccessManager(WarnOption warnOption, const std::string& applicationName, const std::string& origin,
                         DialogFactory makeDialog = nullptr);
    virtual ~ScannerAccessManager() = default;

    /// True when the session may use scanners: granted before in this
    /// session, granted silently by the stored choice, or allowed in the
    /// prompt. Holds the gate's lock throughout, so a second request waits
    /// for the first one's prompt. Call it off the main thread.
    virtual bool requestScannerAccess();

    /// The session has ended: a prompt of the default kind still waiting
    /// closes unanswered, and later requests are denied without one. Any thread.
    void withdrawPrompts();

    /// The name the choice is stored under: the application name, "@" and
    /// the origin (the settings store encodes names that are not plain).
    static std::string consentName(const std::string& applicationName, const std::string& origin);

private:
    bool readStoredChoice();
    void storeChoice(bool alwaysAllow);

    WarnOption m_WarnOption;
    std::string m_ApplicationName;
    std::string m_Origin;
    std::mutex m_Mutex;
    bool m_AccessGranted = false;
    DialogFactory m_MakeDialog;
    std::shared_ptr<platform::ui::PromptWithdrawal> m_PromptWithdrawal;
};
