#include "DefaultCapture/DefaultSecurityWarningDialog.h"

#include "Platform/Host/Ui/SecurityPrompt.h"

DefaultSecurityWarningDialog::DefaultSecurityWarningDialog(const std::string& applicationName,
                                                           const std::string& origin,
                                                           std::chrono::seconds answerTimeout,
                                                           std::shared_ptr<platform::ui::PromptWithdrawal> withdrawal)
    : m_ApplicationName(applicationName), m_Origin(origin), m_AnswerTimeout(answerTimeout),
      m_Withdrawal(std::move(withdrawal))
{
}

bool DefaultSecurityWarningDialog::show(bool offerAlwaysAllow)
{
    platform::ui::SecurityPromptRequest request;
    request.message = kMessage;
    request.informativeText = kInformativeText;
    request.origin = m_Origin;
    request.applicationName = m_ApplicationName;
    request.offerAlwaysAllow = offerAlwaysAllow;
    request.timeout = m_AnswerTimeout;
    request.withdrawal = m_Withdrawal;

    m_AlwaysAllowed = false;
    const platform::ui::PromptAnswer answer = platform::ui::showSecurityPrompt(request);
    m_Answered = answer != platform::ui::PromptAnswer::NotAnswered;
    switch (answer)
    {
    case platform::ui::PromptAnswer::Allow:
        return false;
    case platform::ui::PromptAnswer::AlwaysAllow:
        m_AlwaysAllowed = offerAlwaysAllow;
        return false;
    default:
        return true;
    }
}
