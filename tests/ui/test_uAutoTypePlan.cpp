/*
 * Checks how auto-type plans are built and which windows get pasted instead of typed text, without
 * sending a key. Describe folds a plan into a short string, so each table row states the full
 * expected sequence, pauses included. The last test feeds class names, titles and a faked
 * child-window answer to the default rules and checks the three paste flags that come out.
 */
#include "ui/uAutoTypePlan.h"

#include <gtest/gtest.h>

using namespace lm;

namespace {

using K = TAutoTypeStepKind;

// A plan in short: "^" Caps Lock off, "$" Caps Lock back on, "c<x>" Ctrl with x, "t" Tab,
// "e" Enter, "k<x>" a typed and "p<x>" a pasted character, "." a 100 ms pause.
QString Describe(const TAutoTypePlan& plan)
{
    QString out;
    for (const TAutoTypeStep& step : plan) {
        switch (step.Kind) {
        case K::CapsLockOff:
            out += u'^';
            break;
        case K::CapsLockRestore:
            out += u'$';
            break;
        case K::CtrlKey:
            out += u'c' + QString::fromUcs4(&step.Char, 1);
            break;
        case K::Tab:
            out += u't';
            break;
        case K::Enter:
            out += u'e';
            break;
        case K::TypeChar:
            out += u'k' + QString::fromUcs4(&step.Char, 1);
            break;
        case K::PasteChar:
            out += u'p' + QString::fromUcs4(&step.Char, 1);
            break;
        case K::Delay:
            // A pause of any other length turns into "?", which no expected plan contains, so a
            // wrong duration fails the comparison.
            out += step.DelayMs == kAutoTypeDelayMs ? QStringLiteral(".") : QStringLiteral("?");
            break;
        }
    }
    return out;
}

} // namespace

// A pause follows Ctrl+A and precedes Enter, and the Caps Lock steps enclose everything else.
// Paste mode changes only the characters: "ab" becomes "papb" while Ctrl+A and Enter remain key
// presses. An empty text gives an empty plan whatever the options, so Enter is not sent on its
// own.
TEST(AutoTypePlan, OneText)
{
    // clang-format off
    struct { const char* text; bool selectAll, enter, caps, paste; const char* plan; } const cases[] = {
        {"aB1", false, false, false, false, "kakBk1"},
        {"aB1", false, false, true,  false, "^kakBk1$"},
        {"aB1", true,  false, false, false, "cA.kakBk1"},
        {"aB1", false, true,  false, false, "kakBk1.e"},
        {"ab",  true,  true,  true,  true,  "^cA.papb.e$"},
        {"",    true,  true,  true,  false, ""},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(
            Describe(PlanAutoTypeText(QString::fromUtf8(c.text), c.selectAll, c.enter, c.caps, c.paste)),
            QString::fromUtf8(c.plan))
            << c.text << c.selectAll << c.enter << c.caps << c.paste;
}

// Tab is there only when both fields have text: an empty user name gives "cA.kpkw", an empty
// password "ku.e", and two empty fields nothing at all. With select-all on, Ctrl+A comes before
// each field that is filled, as in "cA.ku.t.cA.kpkw.e".
TEST(AutoTypePlan, Credentials)
{
    const TAutoTypeWindowKind keys;
    // Only the user name is pasted, which shows that the two fields choose their mode separately:
    // "pu" but "kpkw".
    const TAutoTypeWindowKind pasteUser{false, true, false};
    // clang-format off
    struct { const char* user; const char* password; bool enter, selectAll, caps; TAutoTypeWindowKind kind;
             const char* plan; } const cases[] = {
        {"u",  "pw", false, false, false, keys,      "ku.t.kpkw"},
        {"u",  "pw", true,  true,  false, keys,      "cA.ku.t.cA.kpkw.e"},
        {"u",  "pw", false, false, true,  keys,      "^ku.t.kpkw$"},
        {"u",  "pw", false, false, false, pasteUser, "pu.t.kpkw"},
        {"",   "pw", false, true,  false, keys,      "cA.kpkw"},
        {"u",  "",   true,  false, false, keys,      "ku.e"},
        {"",   "",   true,  true,  true,  keys,      ""},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(Describe(PlanAutoTypeCredentials(QString::fromUtf8(c.user), QString::fromUtf8(c.password),
                                                   c.enter, c.selectAll, c.caps, c.kind)),
                  QString::fromUtf8(c.plan))
            << c.user << "/" << c.password;
}

// The four bytes are U+1F511, which takes two UTF-16 units. The QString is thus 3 units long, but
// the plan must have 2 steps; splitting by unit would make two half characters.
TEST(AutoTypePlan, CharacterOutsideTheBasicPlaneIsOneStep)
{
    const TAutoTypePlan plan =
        PlanAutoTypeText(QString::fromUtf8("a\xF0\x9F\x94\x91"), false, false, false, false);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[1], (TAutoTypeStep{K::TypeChar, U'\U0001F511'}));
}

// The first two rows differ only in the web view child, and that alone flips all three flags. The
// child is not enough by itself, as "{x" and XTerm show, nor is "Skype" in the title of a Firefox
// window. Some rules cover single fields: OneDriveWnd pastes just the user name.
TEST(AutoTypePlan, PasteModeTable)
{
    const auto rules = DefaultPasteModeRules();
    // clang-format off
    struct { const char* className; const char* title; bool webViewChild; bool text, user, password; } const cases[] = {
        {"{4D36E96B-E325}",            "Mail",               true,  true,  true,  true},
        {"{4D36E96B-E325}",            "Mail",               false, false, false, false},
        {"{x",                         "Mail",               true,  false, false, false},
        {"apolloruntimecontentwindow", "Some AIR app",       false, true,  true,  true},
        {"tSkMainForm",                "SKYPE",              false, true,  true,  false},
        {"OneDriveWnd",                "Microsoft OneDrive", false, false, true,  false},
        {"Firefox",                    "Skype - Mozilla",    false, false, false, false},
        {"XTerm",                      "xterm",              true,  false, false, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        const TAutoTypeWindowKind kind =
            ClassifyAutoTypeWindow(rules, QString::fromUtf8(c.className), QString::fromUtf8(c.title),
                                   [&](const std::vector<QString>&) { return c.webViewChild; });
        EXPECT_EQ(kind.PasteText, c.text) << c.className << " " << c.title;
        EXPECT_EQ(kind.PasteUserName, c.user) << c.className << " " << c.title;
        EXPECT_EQ(kind.PastePassword, c.password) << c.className << " " << c.title;
    }
}
