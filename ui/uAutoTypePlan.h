// What auto-type does, as a list of steps worked out before the first key: Caps Lock, select-
// all, the texts, Tab and Enter with their pauses, and the windows that get pasted characters.
#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace lm {

enum class TAutoTypeStepKind {
    CapsLockOff,
    // Runs also when typing stopped early.
    CapsLockRestore,
    // Ctrl with the key of the character (Ctrl+A selects all).
    CtrlKey,
    Tab,
    Enter,
    // One character through the layout, or a spare key mapped to it.
    TypeChar,
    // One character through the clipboard: saved, replaced, read back, Ctrl+V, restored.
    PasteChar,
    Delay,
};

struct TAutoTypeStep
{
    TAutoTypeStepKind Kind;
    char32_t Char = 0;
    int DelayMs = 0;
    bool operator==(const TAutoTypeStep&) const = default;
};
using TAutoTypePlan = std::vector<TAutoTypeStep>;

inline constexpr int kAutoTypeDelayMs = 100;

// The paste-mode classes of a target window.
struct TAutoTypeWindowKind
{
    // A single text (a password without a user name).
    bool PasteText = false;
    bool PasteUserName = false;
    bool PastePassword = false;
};

// One row of the paste-mode table: a window whose class or title matches (case ignored) gets
// the texts its flags name pasted. A class pattern "{*}" matches any class that begins
// with "{" and ends with "}"; then one of the child classes must be present as well.
struct TPasteModeRule
{
    QString ClassName;
    QString Title;
    std::vector<QString> ChildClasses;
    bool Text = true;
    bool UserName = true;
    bool Password = true;
};

// The windows where simulated keys are lost: store apps and AIR for everything, Skype for all
// but a password after a user name, OneDrive for the user name only.
std::vector<TPasteModeRule> DefaultPasteModeRules();

// What the rules say of a window; `hasChildOfClass` answers for a rule's child classes.
template <typename HasChild>
TAutoTypeWindowKind ClassifyAutoTypeWindow(const std::vector<TPasteModeRule>& rules, const QString& className,
                                           const QString& title, HasChild&& hasChildOfClass);

// One text (a password without a user name): nothing for an empty text.
TAutoTypePlan PlanAutoTypeText(QStringView text, bool selectAll, bool pressEnter, bool capsLockOn,
                               bool paste);
// User name, Tab and password.
TAutoTypePlan PlanAutoTypeCredentials(QStringView userName, QStringView password, bool pressEnter,
                                      bool selectAll, bool capsLockOn, const TAutoTypeWindowKind& kind);

bool MatchesPasteModeRule(const TPasteModeRule& rule, const QString& className, const QString& title);

template <typename HasChild>
TAutoTypeWindowKind ClassifyAutoTypeWindow(const std::vector<TPasteModeRule>& rules, const QString& className,
                                           const QString& title, HasChild&& hasChildOfClass)
{
    TAutoTypeWindowKind kind;
    for (const TPasteModeRule& rule : rules) {
        if (!MatchesPasteModeRule(rule, className, title))
            continue;
        if (!rule.ChildClasses.empty() && !hasChildOfClass(rule.ChildClasses))
            continue;
        kind.PasteText = kind.PasteText || rule.Text;
        kind.PasteUserName = kind.PasteUserName || rule.UserName;
        kind.PastePassword = kind.PastePassword || rule.Password;
    }
    return kind;
}

} // namespace lm
