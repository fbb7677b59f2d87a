// The security prompt behind the scanner-access gate.
#pragma once

class SecurityWarningDialogInterface
{
public:
    /// Asks whether the web application may use the scanner, offering
    /// "Always Allow" when told to; true when access was denied. Waits for the
    /// answer: call it off the main thread.
    virtual bool show(bool offerAlwaysAllow) = 0;
    /// True after "Always Allow" was chosen.
    virtual bool isAlwaysAllowed() const = 0;
    /// True when a person answered. An unanswered prompt (no display, or
    /// the time ran out) counts as a denial that is not remembered.
    virtual bool wasAnswered() const = 0;

protected:
    ~SecurityWarningDialogInterface() = default;
};
