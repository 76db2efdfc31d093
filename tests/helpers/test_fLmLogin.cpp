// The login window's rules without a display: the watch's verdicts, the centring, the heading,
// and the input the program accepts.
#include "foundation/uSecret.h"
#include "helpers/login/fLmLogin.h"
#include "helpers/login/uDesktopWindows.h"
#include "helpers/login/uLoginCommandLine.h"
#include "integration/uSecureDesktop.h"
#include "ui/uEdit.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Path the tests pass as the login program's own. IsHarmlessProgram compares it with letter case,
// so "/opt/lockmere/tervalmlogin" counts as foreign.
const QString kOwn = QStringLiteral("/opt/lockmere/TervaLmLogin");

// Builds the form with a null answer key, so an unlock on it ends without an answer. The allow
// check is a stand-alone lambda accepting one path, which keeps the verdicts independent of what
// is installed on the test machine.
std::unique_ptr<TFrmLmLogin> NewForm(const QString& label = {})
{
    auto form = std::make_unique<TFrmLmLogin>(nullptr, label, 0);
    form->SetDesktop(nullptr, kOwn);
    form->SetAllowCheck([](const QString& path) { return path == QLatin1String("/usr/bin/allowed"); });
    return form;
}

TEST(LoginWatch, HarmlessOnlyForItselfAndAllowedPrograms)
{
    const auto allowed = [](const QString& path) { return path == QLatin1String("/usr/bin/allowed"); };
    struct TCase
    {
        QString path;
        bool harmless;
    };
    const TCase cases[] = {
        {kOwn, true},
        {QStringLiteral("/usr/bin/allowed"), true},
        {QString(), false},
        {QStringLiteral("/usr/bin/ctfmon.exe"), false},
        {QStringLiteral("/usr/bin/ibus-ui-gtk3"), false},
        {QStringLiteral("/opt/lockmere/tervalmlogin"), false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsHarmlessProgram(c.path, kOwn, allowed), c.harmless) << c.path.toStdString();
}

TEST(LoginWatch, ForeignWindowClearsTheEditAndListsItsProgram)
{
    auto form = NewForm();
    form->edtPassword->WriteText(QStringLiteral("half typed"));
    // The harmless list has to be checked first: it must leave the half-typed text alone, while
    // the foreign list below clears the edit for good.
    EXPECT_FALSE(form->CheckDesktop({kOwn, QStringLiteral("/usr/bin/allowed")}));
    EXPECT_EQ(form->edtPassword->ReadText(), QStringLiteral("half typed"));
    // Two windows of the same program give one output line, and the own path is left out of the
    // list.
    EXPECT_TRUE(
        form->CheckDesktop({kOwn, QStringLiteral("/usr/bin/xeyes"), QStringLiteral("/usr/bin/xeyes")}));
    EXPECT_EQ(form->ExitCode(), kLoginExitForeign);
    EXPECT_TRUE(form->edtPassword->ReadText().isEmpty());
    EXPECT_EQ(form->Output(), "/usr/bin/xeyes\n");
}

TEST(LoginWatch, WindowOfAnUnknownProgramIsForeign)
{
    auto form = NewForm();
    // An empty path stands for a window whose program could not be told. It still ends the login
    // as foreign, but there is no name to print, so the exit code is the sole sign.
    EXPECT_TRUE(form->CheckDesktop({QString()}));
    EXPECT_EQ(form->ExitCode(), kLoginExitForeign);
    EXPECT_TRUE(form->Output().isEmpty());
}

TEST(LoginWindow, UnlockWithoutAnAnswerKeyGivesNoAnswer)
{
    auto form = NewForm();
    form->edtPassword->WriteText(QStringLiteral("pw"));
    // With no key to seal under, the typed password is dropped: the form reports a cancel, prints
    // nothing and still empties the edit.
    form->btnUnlock->click();
    EXPECT_EQ(form->ExitCode(), kLoginExitCancel);
    EXPECT_TRUE(form->Output().isEmpty());
    EXPECT_TRUE(form->edtPassword->ReadText().isEmpty());
}

TEST(LoginWindow, UnlockSealsUnderTheAnswerKeyAndClearsTheEdit)
{
    Crypt2 crypt;
    ISecureStringW key = MakeTimeKey(crypt, u"0123456789ABCDEF0123456789ABCDEF");
    auto form = std::make_unique<TFrmLmLogin>(key, QString(), 0);
    form->edtPassword->WriteText(QStringLiteral("pässwörd"));
    form->btnUnlock->click();
    EXPECT_EQ(form->ExitCode(), kLoginExitAnswer);
    EXPECT_TRUE(form->edtPassword->ReadText().isEmpty());
    // Opening needs the same crypt, key and final argument 2 that belong to the answer; the sealed
    // labels further down use 1 with the machine key. The umlauts show that non-ASCII passwords
    // survive the round trip.
    const ISecureStringW opened =
        DecryptSecretWithCrypt(crypt, QString::fromLatin1(form->Output().trimmed()), key->View(), 2);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Text(), QStringLiteral("pässwörd"));
}

TEST(LoginWindow, HeadingAndCaption)
{
    EXPECT_EQ(NewForm()->lblLocked->text(), QStringLiteral("Your Lockmere Vault is Locked"));
    EXPECT_EQ(NewForm(QStringLiteral("Your Home Vault is Locked"))->lblLocked->text(),
              QStringLiteral("Your Home Vault is Locked"));
    auto form = NewForm();
    form->UpdateCaption(QStringLiteral("German"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Unlock Lockmere Vault (German)"));
}

TEST(LoginWindow, LabelNamedLockmereKeepsTheDefaultHeading)
{
    Crypt2 crypt;
    const ISecureStringW key = BuildMachineKey(kMachineKeyAll);
    TLoginCommandLine line;
    line.SealedLabel = EncryptSecretWithCrypt(crypt, u"Lockmere", key->View(), 1);
    // An empty result makes the form fall back to its default heading, so this label reads the
    // same as none.
    EXPECT_TRUE(OpenLabel(crypt, line).isEmpty());
    line.SealedLabel = EncryptSecretWithCrypt(crypt, u"Your Home Vault is Locked", key->View(), 1);
    EXPECT_EQ(OpenLabel(crypt, line), QStringLiteral("Your Home Vault is Locked"));
    // Text that was never sealed under the key gives an empty label too, not an error.
    line.SealedLabel = QStringLiteral("bm90IHNlYWxlZA==");
    EXPECT_TRUE(OpenLabel(crypt, line).isEmpty());
}

TEST(LoginWindow, CentresWithHalvesRoundedTowardZero)
{
    struct TCase
    {
        QRect area;
        QSize size;
        QPoint expected;
    };
    // Each half is cut separately: 1024 / 2 - 417 / 2 is 512 - 208 = 304, while halving the
    // difference of 607 would give 303. In the last case the window is taller than the area, and
    // its top lands at -130, above the area's -100, without being clamped.
    const TCase cases[] = {
        {QRect(0, 0, 1024, 768), QSize(417, 161), QPoint(512 - 208, 384 - 80)},
        {QRect(1920, 0, 1280, 1024), QSize(417, 161), QPoint(1920 + 640 - 208, 512 - 80)},
        {QRect(-1280, -100, 1281, 101), QSize(417, 161), QPoint(-1280 + 640 - 208, -100 + 50 - 80)},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CenterInRect(c.area, c.size), c.expected);
}

TEST(LoginInput, OnlyThreeBase64LinesAreAccepted)
{
    struct TCase
    {
        QByteArray input;
        bool ok;
    };
    // Every line needs its own line feed, the third included; blank lines, spaces and carriage
    // returns are refused. The explicit length 16 keeps the bytes after the embedded NUL, where a
    // plain literal would end after 7.
    const TCase cases[] = {
        {"QQ==\nQg==\nQw==\n", true},
        {"QQ==\nQg==\nQw==", false},
        {"QQ==\nQg==\n", false},
        {"QQ==\nQg==\nQw==\nRA==\n", false},
        {"QQ==\n\nQw==\n", false},
        {"QQ ==\nQg==\nQw==\n", false},
        {"QQ==\r\nQg==\r\nQw==\r\n", false},
        {"", false},
        {QByteArray("QQ==\nQg\0==\nQw==\n", 16), false},
    };
    for (const TCase& c : cases) {
        TLoginCommandLine line;
        EXPECT_EQ(ParseLoginInput(c.input, line), c.ok) << c.input.constData();
    }
}

TEST(LoginInput, ArgumentsAreMonitorThenLanguage)
{
    struct TCase
    {
        QStringList arguments;
        int monitor;
        QString language;
    };
    // A monitor that is no number or is negative becomes 0. A missing language or one shaped like
    // a path becomes "en", while the underscore in "pt_BR" is accepted.
    const TCase cases[] = {
        {{QStringLiteral("2"), QStringLiteral("de")}, 2, QStringLiteral("de")},
        {{QStringLiteral("0")}, 0, QStringLiteral("en")},
        {{QStringLiteral("x"), QStringLiteral("../../etc")}, 0, QStringLiteral("en")},
        {{QStringLiteral("-3"), QStringLiteral("pt_BR")}, 0, QStringLiteral("pt_BR")},
        {{}, 0, QStringLiteral("en")},
    };
    for (const TCase& c : cases) {
        // A fresh line per case keeps one case's values from passing for the next one's defaults.
        TLoginCommandLine line;
        ParseLoginArguments(c.arguments, line);
        EXPECT_EQ(line.Monitor, c.monitor);
        EXPECT_EQ(line.Language, c.language);
    }
}

} // namespace
} // namespace lm
