// The scanner-access gate: when it prompts, what it offers, what it grants
// and what it stores, keyed by application and origin.
#include "tests/DefaultCapture/SettingsFile.h"

#include "DefaultCapture/DefaultSecurityWarningDialog.h"
#include "WsxService/Session/ScannerAccessManager.h"

#include <boost/filesystem.hpp>

using namespace capturetest;

namespace
{
enum class Answer
{
    Allow,
    Deny,
    AlwaysAllow,
    Nobody
};

// A prompt answered by the test; counts how it was shown.
struct PromptLog
{
    int shown = 0;
    bool offeredAlwaysAllow = false;
};

class FakeDialog : public SecurityWarningDialogInterface
{
public:
    FakeDialog(Answer answer, PromptLog& log) : m_Answer(answer), m_Log(log) {}
    bool show(bool offerAlwaysAllow) override
    {
        ++m_Log.shown;
        m_Log.offeredAlwaysAllow = offerAlwaysAllow;
        m_AlwaysAllowed = offerAlwaysAllow && m_Answer == Answer::AlwaysAllow;
        return m_Answer == Answer::Deny || m_Answer == Answer::Nobody;
    }
    bool isAlwaysAllowed() const override { return m_AlwaysAllowed; }
    bool wasAnswered() const override { return m_Answer != Answer::Nobody; }

private:
    Answer m_Answer;
    PromptLog& m_Log;
    bool m_AlwaysAllowed = false;
};

ScannerAccessManager::DialogFactory fake(Answer answer, PromptLog& log)
{
    return [answer, &log]() { return std::make_shared<FakeDialog>(answer, log); };
}

const std::string kApp = "ScanPortal";
const std::string kOrigin = "https://portal.example:8443";

void storeChoice(const std::string& app, const std::string& origin, bool alwaysAllow)
{
    wsxutils::AppSettings::getInstance().setSecurityWarningDialogSuppressed(
        ScannerAccessManager::consentName(app, origin), alwaysAllow);
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool storedChoice(const std::string& app, const std::string& origin)
{
    return wsxutils::AppSettings::getInstance().getSecurityWarningDialogSuppressed(
        ScannerAccessManager::consentName(app, origin));
}
} // namespace

TEST(AccessGate, FollowsTheWarningOptionTable)
{
    struct Case
    {
        WarnOption option;
        bool stored;
        Answer answer;
        bool prompted;
        bool offered;
        bool granted;
        bool storedAfter;
    };
    const std::vector<Case> cases = {
        {0, true, Answer::Deny, false, false, true, true},
        {1, true, Answer::Deny, false, false, true, true},
        {2, true, Answer::Allow, true, true, true, false}, // "Allow" forgets "Always Allow"
        {3, true, Answer::AlwaysAllow, true, false, true, false},
        {0, false, Answer::Allow, true, false, true, false},
        {0, false, Answer::Deny, true, false, false, false},
        {1, false, Answer::AlwaysAllow, true, true, true, true},
        {2, false, Answer::AlwaysAllow, true, true, true, true},
        {3, false, Answer::Allow, true, false, true, false},
    };
    for (const auto& c : cases)
    {
        const std::string trace = "option " + std::to_string(c.option) + (c.stored ? " stored" : " not stored");
        freshSettingsFile();
        storeChoice(kApp, kOrigin, c.stored);
        PromptLog log;
        ScannerAccessManager gate(c.option, kApp, kOrigin, fake(c.answer, log));
        EXPECT_EQ(c.granted, gate.requestScannerAccess()) << trace;
        EXPECT_EQ(c.prompted ? 1 : 0, log.shown) << trace;
        EXPECT_EQ(c.offered, log.offeredAlwaysAllow) << trace;
        EXPECT_EQ(c.storedAfter, storedChoice(kApp, kOrigin)) << trace;
    }
}

TEST(AccessGate, KeysTheStoredChoiceByApplicationAndOrigin)
{
    freshSettingsFile();
    storeChoice(kApp, kOrigin, true);
    struct Case
    {
        std::string app;
        std::string origin;
    };
    // Another site naming the same application, the same site under another
    // name, and a request without an origin are all asked.
    for (const Case& c : {Case{kApp, "https://elsewhere.example"}, Case{"Other", kOrigin}, Case{kApp, ""}})
    {
        PromptLog log;
        ScannerAccessManager gate(0, c.app, c.origin, fake(Answer::Deny, log));
        EXPECT_FALSE(gate.requestScannerAccess()) << c.app << " " << c.origin;
        EXPECT_EQ(1, log.shown) << c.app << " " << c.origin;
    }
    EXPECT_TRUE(storedChoice(kApp, kOrigin));
}

TEST(AccessGate, RequestWithoutOriginIsNeverOfferedAlwaysAllowAndStoresNothing)
{
    const std::string settings = freshSettingsFile();
    storeChoice(kApp, "", true); // even a key for "no origin" is not trusted
    const std::string before = fileText(settings);
    PromptLog log;
    ScannerAccessManager gate(1, kApp, "", fake(Answer::AlwaysAllow, log));
    EXPECT_TRUE(gate.requestScannerAccess());
    EXPECT_EQ(1, log.shown);
    EXPECT_FALSE(log.offeredAlwaysAllow);
    EXPECT_EQ(before, fileText(settings));
}

TEST(AccessGate, UnansweredPromptDeniesAndStoresNothing)
{
    const std::string settings = freshSettingsFile();
    PromptLog log;
    ScannerAccessManager gate(1, kApp, kOrigin, fake(Answer::Nobody, log));
    EXPECT_FALSE(gate.requestScannerAccess());
    EXPECT_FALSE(boost::filesystem::exists(settings));

    // Without a display the prompt has no window: it is such an unanswered prompt.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    DefaultSecurityWarningDialog prompt(kApp, kOrigin);
    EXPECT_TRUE(prompt.show(true));
    EXPECT_FALSE(prompt.wasAnswered());
    EXPECT_FALSE(prompt.isAlwaysAllowed());
    ScannerAccessManager headless(1, kApp, kOrigin);
    EXPECT_FALSE(headless.requestScannerAccess());
    EXPECT_FALSE(boost::filesystem::exists(settings));
}

TEST(AccessGate, GrantLastsForTheSessionAndDenialAsksAgain)
{
    freshSettingsFile();
    PromptLog allowLog;
    ScannerAccessManager allowed(3, kApp, kOrigin, fake(Answer::Allow, allowLog));
    EXPECT_TRUE(allowed.requestScannerAccess());
    EXPECT_TRUE(allowed.requestScannerAccess());
    EXPECT_EQ(1, allowLog.shown);

    PromptLog denyLog;
    ScannerAccessManager denied(3, kApp, kOrigin, fake(Answer::Deny, denyLog));
    EXPECT_FALSE(denied.requestScannerAccess());
    EXPECT_FALSE(denied.requestScannerAccess());
    EXPECT_EQ(2, denyLog.shown);
}

TEST(AccessGate, UnreadableSettingsCountAsNoChoice)
{
    const std::string settings = freshSettingsFile();
    {
        std::ofstream(settings) << "<Settings><broken";
    }
    PromptLog log;
    ScannerAccessManager gate(0, kApp, kOrigin, fake(Answer::Allow, log));
    EXPECT_TRUE(gate.requestScannerAccess());
    EXPECT_EQ(1, log.shown);
}

TEST(AccessGate, RejectsWarningOptionsOutsideZeroToThree)
{
    for (WarnOption option : {4, -1, 1000})
    {
        try
        {
            ScannerAccessManager gate(option, kApp, kOrigin);
            ADD_FAILURE() << "option " << option << " accepted";
        }
        catch (const WsxException& e)
        {
            EXPECT_EQ(-31, e.getErrorCode());
            EXPECT_EQ("warndisableoption", e.getDetails());
        }
    }
}
