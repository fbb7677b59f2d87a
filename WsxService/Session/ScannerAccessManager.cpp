#include "WsxService/Session/ScannerAccessManager.h"

#include "DefaultCapture/DefaultSecurityWarningDialog.h"
#include "InternalCommon/Tracer.h"
#include "InternalCommon/WsxException.h"
#include "Platform/Host/Ui/SecurityPrompt.h"
#include "WsxService/Utils/AppSettings.h"

ScannerAccessManager::ScannerAccessManager(WarnOption warnOption, const std::string& applicationName,
                                           const std::string& origin, DialogFactory makeDialog)
    : m_WarnOption(warnOption), m_ApplicationName(applicationName), m_Origin(origin),
      m_MakeDialog(std::move(makeDialog)), m_PromptWithdrawal(std::make_shared<platform::ui::PromptWithdrawal>())
{
    if (static_cast<std::uint32_t>(warnOption) > 3)
        throw WsxException(WsxException::InvalidArgument, "warndisableoption");
    if (!m_MakeDialog)
        m_MakeDialog = [applicationName, origin, withdrawal = m_PromptWithdrawal]() {
            return std::make_shared<DefaultSecurityWarningDialog>(
                applicationName, origin, DefaultSecurityWarningDialog::kAnswerTimeout, withdrawal);
        };
}

void ScannerAccessManager::withdrawPrompts()
{
    m_PromptWithdrawal->withdraw();
}

std::string ScannerAccessManager::consentName(const std::string& applicationName, const std::string& origin)
{
    return applicationName + "@" + origin;
}

bool ScannerAccessManager::readStoredChoice()
{
    if (m_Origin.empty())
        return false; // without an origin nothing stored can vouch for the caller
    try
    {
        return wsxutils::AppSettings::getInstance().getSecurityWarningDialogSuppressed(
            consentName(m_ApplicationName, m_Origin));
    }
    catch (const WsxException& e)
    {
        if (e.getErrorCode() == WsxException::ErrorReadingFile)
            Tracer::getInstance().traceEvent(Tracer::warning,
                                             "Unable to read application settings. Settings file not found.");
        return false;
    }
}

void ScannerAccessManager::storeChoice(bool alwaysAllow)
{
    if (m_Origin.empty())
        return;
    try
    {
        wsxutils::AppSettings::getInstance().setSecurityWarningDialogSuppressed(
            consentName(m_ApplicationName, m_Origin), alwaysAllow);
    }
    catch (const std::exception& e)
    {
        // The answer still holds for this session.
        Tracer::getInstance().traceEvent(Tracer::error,
                                         std::string("Unable to store the scanner access choice: ") + e.what());
    }
}

bool ScannerAccessManager::requestScannerAccess()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_AccessGranted)
        return true;

    const bool stored = readStoredChoice();
    if (stored && (m_WarnOption == 0 || m_WarnOption == 1))
    {
        m_AccessGranted = true;
        return true;
    }

    auto dialog = m_MakeDialog();
    const bool offerAlwaysAllow = (m_WarnOption == 1 || m_WarnOption == 2) && !m_Origin.empty();
    const bool denied = dialog->show(offerAlwaysAllow);
    if (dialog->wasAnswered())
        storeChoice(dialog->isAlwaysAllowed());
    if (!denied)
        m_AccessGranted = true;
    return m_AccessGranted;
}
