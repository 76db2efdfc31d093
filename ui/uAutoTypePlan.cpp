#include "ui/uAutoTypePlan.h"

namespace lm {

namespace {

using K = TAutoTypeStepKind;

// More than Caps Lock, select-all, Tab, Enter and their pauses take.
constexpr qsizetype kPlanFrameSteps = 16;

void AddDelay(TAutoTypePlan& plan)
{
    plan.push_back({K::Delay, 0, kAutoTypeDelayMs});
}

void AddSelectAll(TAutoTypePlan& plan)
{
    plan.push_back({K::CtrlKey, U'A'});
    AddDelay(plan);
}

// Code points, so that a character outside the basic plane is one key, not two halves; read
// in place, so that no unwiped copy of a password is left behind.
void AddText(TAutoTypePlan& plan, QStringView text, bool paste)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t ch = text[i].unicode();
        if (QChar::isHighSurrogate(ch) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ch = QChar::surrogateToUcs4(char16_t(ch), text[++i].unicode());
        plan.push_back({paste ? K::PasteChar : K::TypeChar, ch});
    }
}

void AddEnter(TAutoTypePlan& plan)
{
    AddDelay(plan);
    plan.push_back({K::Enter});
}

// Caps Lock goes off before the first key and back on after the last.
TAutoTypePlan WithCapsLock(TAutoTypePlan body, bool capsLockOn)
{
    if (!capsLockOn || body.empty())
        return body;
    body.insert(body.begin(), {K::CapsLockOff});
    body.push_back({K::CapsLockRestore});
    return body;
}

} // namespace

std::vector<TPasteModeRule> DefaultPasteModeRules()
{
    const std::vector<QString> webViews = {QStringLiteral("SearchableWebView"),
                                           QStringLiteral("WebViewWindowClass")};
    return {
        // clang-format off
        // class                                       title                                 children  text   user  password
        {QStringLiteral("{*}"),                        {},                                   webViews, true,  true, true},
        {QStringLiteral("ApolloRuntimeContentWindow"), {},                                   {},       true,  true, true},
        {{},                                           QStringLiteral("Skype"),              {},       true,  true, false},
        {{},                                           QStringLiteral("Microsoft OneDrive"), {},       false, true, false},
        // clang-format on
    };
}

bool MatchesPasteModeRule(const TPasteModeRule& rule, const QString& className, const QString& title)
{
    if (!rule.Title.isEmpty() && title.compare(rule.Title, Qt::CaseInsensitive) != 0)
        return false;
    if (rule.ClassName == QLatin1String("{*}"))
        return className.size() >= 2 && className.startsWith(u'{') && className.endsWith(u'}');
    return rule.ClassName.isEmpty() || className.compare(rule.ClassName, Qt::CaseInsensitive) == 0;
}

TAutoTypePlan PlanAutoTypeText(QStringView text, bool selectAll, bool pressEnter, bool capsLockOn, bool paste)
{
    TAutoTypePlan plan;
    if (text.isEmpty())
        return plan;
    plan.reserve(text.size() + kPlanFrameSteps);
    if (selectAll)
        AddSelectAll(plan);
    AddText(plan, text, paste);
    if (pressEnter)
        AddEnter(plan);
    return WithCapsLock(std::move(plan), capsLockOn);
}

TAutoTypePlan PlanAutoTypeCredentials(QStringView userName, QStringView password, bool pressEnter,
                                      bool selectAll, bool capsLockOn, const TAutoTypeWindowKind& kind)
{
    TAutoTypePlan plan;
    // Room for every step at once: a reallocation would leave a copy of the characters.
    plan.reserve(userName.size() + password.size() + kPlanFrameSteps);
    if (!userName.isEmpty()) {
        if (selectAll)
            AddSelectAll(plan);
        AddText(plan, userName, kind.PasteUserName);
    }
    if (!password.isEmpty()) {
        if (!userName.isEmpty()) {
            AddDelay(plan);
            plan.push_back({K::Tab});
            AddDelay(plan);
        }
        if (selectAll)
            AddSelectAll(plan);
        AddText(plan, password, kind.PastePassword);
    }
    if (pressEnter && !plan.empty())
        AddEnter(plan);
    return WithCapsLock(std::move(plan), capsLockOn);
}

} // namespace lm
