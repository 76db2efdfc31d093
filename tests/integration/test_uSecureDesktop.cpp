// The secure-desktop launcher against a fake system that plays the login program's part.
#include "foundation/uChilkat.h"
#include "foundation/uSecret.h"
#include "integration/uAllowList.h"
#include "integration/uSecureDesktop.h"
#include "platform/win/WinRegistry.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace lm {
namespace {

// One start of the login program, with its input already opened. A line that could not be opened
// leaves its field empty, so the tests notice it by the value.
struct TSeenRound
{
    QStringList Arguments;
    QString Token;
    QString Secret;
    QString Label;
};

// Opens what the launcher sealed for the login program, as the login program does.
TSeenRound OpenRound(const TLoginRun& run)
{
    TSeenRound seen;
    seen.Arguments = run.Arguments;
    const QList<QByteArray> lines = run.Input.split('\n');
    // Three lines, each ended by a line feed, split into four pieces, the last one empty. The
    // first is the token, sent as it is; the secret and the label follow, both sealed under the
    // machine key.
    EXPECT_EQ(lines.size(), 4);
    const ISecureStringW key = BuildMachineKey(kMachineKeyAll);
    seen.Token = QString::fromLatin1(lines.value(0));
    if (const ISecureStringW s = DecryptSecret(QString::fromLatin1(lines.value(1)), key->View(), 4))
        seen.Secret = s->Text();
    if (const ISecureStringW l = DecryptSecret(QString::fromLatin1(lines.value(2)), key->View(), 1))
        seen.Label = l->Text();
    return seen;
}

// The answer as the login program gives it: sealed under the time key of S at `at`.
QByteArray SealAnswer(const QString& secret, const QString& password, qint64 at)
{
    // Because the caller chooses both the secret and the time, a test can seal an answer in a
    // later window or under a secret the launcher never sent.
    Crypt2 crypt;
    const ISecureStringW key = MakeTimeKey(crypt, secret, at);
    return EncryptSecretWithCrypt(crypt, password, key->View(), 2).toLatin1() + '\n';
}

// Records each round and plays back what the test has set up: Login gives the exit code and
// output, PromptAllows and PromptAgain the user's answer to the prompt. By default the session and
// the program are accepted, and a login ends with exit code 0.
class TFakeSystem : public ISecureDesktopSystem
{
  public:
    bool X11 = true;
    bool Trusted = true;
    std::vector<TSeenRound> Rounds;
    // Rounds are counted from 1. Left unset, each login ends with exit code 0 and no output.
    std::function<TLoginResult(const TSeenRound&, int round)> Login;
    int Prompts = 0;
    bool PromptAllows = false;
    // The state of the "again" box, ticked unless a test changes it.
    bool PromptAgain = true;

    QString LoginProgramPath() override { return QStringLiteral("/opt/lockmere/TervaLmLogin"); }
    bool HasSecureDesktop() override { return X11; }
    bool IsTrustedLoginProgram(const QString&) override { return Trusted; }
    TLoginResult RunLogin(const TLoginRun& run) override
    {
        // Stored before Login runs, so the round number includes the current one. The reference
        // handed to Login is good for that call only, since the next push_back can move the
        // elements.
        Rounds.push_back(OpenRound(run));
        return Login ? Login(Rounds.back(), int(Rounds.size())) : TLoginResult{0, {}};
    }
    bool ShowAllowPrompt(int, const QString&, bool& again) override
    {
        ++Prompts;
        again = PromptAgain;
        return PromptAllows;
    }
};

class SecureDesktopLauncher : public ::testing::Test
{
  protected:
    // Allow decisions are stored in the registry and outlast a test, so they are deleted first; a
    // leftover one would suppress the prompt that a later test counts.
    void SetUp() override { TRegistry(HKEY_CURRENT_USER).DeleteKey(GetAllowListKey()); }
    TFakeSystem system;
    ISecureStringW password;
};

TEST_F(SecureDesktopLauncher, RefusesWithoutAnX11SessionOrTrustedProgram)
{
    system.X11 = false;
    EXPECT_EQ(RunSecureDesktopLogin(system, 1, QStringLiteral("x"), password), -1);
    system.X11 = true;
    system.Trusted = false;
    EXPECT_EQ(RunSecureDesktopLogin(system, 1, QStringLiteral("x"), password), -1);
    // Both refusals must come before the login program is started, so that no secret is handed
    // out.
    EXPECT_TRUE(system.Rounds.empty());
    EXPECT_EQ(password, nullptr);
}

TEST_F(SecureDesktopLauncher, PassesMonitorLanguageAndSealedLinesOnly)
{
    system.Login = [](const TSeenRound& seen, int) {
        return TLoginResult{1, SealAnswer(seen.Secret, QStringLiteral("pw"), LocalClockSeconds())};
    };
    EXPECT_EQ(RunSecureDesktopLogin(system, 0, QStringLiteral("Your Home Vault is Locked"), password), 1);
    ASSERT_EQ(system.Rounds.size(), 1u);
    const TSeenRound& seen = system.Rounds[0];
    // The monitor number goes first, as text, then the language. Nothing else may appear among the
    // arguments, since the token, the secret and the label travel through the input.
    EXPECT_EQ(seen.Arguments, (QStringList{QStringLiteral("0"), QStringLiteral("en")}));
    EXPECT_EQ(seen.Secret.size(), 32);
    EXPECT_EQ(seen.Label, QStringLiteral("Your Home Vault is Locked"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->Text(), QStringLiteral("pw"));
}

TEST_F(SecureDesktopLauncher, TakesAnAnswerSealedInTheNextWindow)
{
    // The login program started after the 10-second window turned.
    system.Login = [](const TSeenRound& seen, int) {
        // With windows of ten seconds, ten seconds on is the next window wherever in the current
        // one the clock stands. The launcher must therefore try more than the key of its own
        // moment.
        return TLoginResult{1, SealAnswer(seen.Secret, QStringLiteral("late"), LocalClockSeconds() + 10)};
    };
    EXPECT_EQ(RunSecureDesktopLogin(system, 2, {}, password), 1);
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->Text(), QStringLiteral("late"));
    // An empty label is replaced by the program's name.
    EXPECT_EQ(system.Rounds[0].Label, QStringLiteral("Lockmere"));
}

TEST_F(SecureDesktopLauncher, AnswerUnderAnotherKeyIsNoPassword)
{
    system.Login = [](const TSeenRound&, int) {
        return TLoginResult{1, SealAnswer(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"),
                                          QStringLiteral("pw"), LocalClockSeconds())};
    };
    // Exit code 1 alone is not success: an answer that does not open counts as a cancel, 0, and
    // leaves the password null.
    EXPECT_EQ(RunSecureDesktopLogin(system, 1, {}, password), 0);
    EXPECT_EQ(password, nullptr);
}

TEST_F(SecureDesktopLauncher, ForeignAllowedProgramStartsANewRoundWithNewSecretAndToken)
{
    const QString program = QStringLiteral("/usr/lib/some tool/Überblick");
    // Stored beforehand, so the launcher finds its decision without asking; the prompt count below
    // must stay 0. The space and the umlaut check that the path survives the way through the
    // output bytes.
    ASSERT_TRUE(StoreAllowDecision(program, 1));
    system.Login = [&](const TSeenRound& seen, int round) {
        if (round == 1)
            return TLoginResult{kLoginExitForeign, QFile::encodeName(program) + '\n'};
        return TLoginResult{1, SealAnswer(seen.Secret, QStringLiteral("second"), LocalClockSeconds())};
    };
    EXPECT_EQ(RunSecureDesktopLogin(system, 1, {}, password), 1);
    ASSERT_EQ(system.Rounds.size(), 2u);
    // A fresh secret for each round means that an answer sealed for the first one cannot be opened
    // in the second.
    EXPECT_NE(system.Rounds[0].Secret, system.Rounds[1].Secret);
    EXPECT_NE(system.Rounds[0].Token, system.Rounds[1].Token);
    EXPECT_EQ(system.Prompts, 0);
    EXPECT_EQ(password->Text(), QStringLiteral("second"));
}

TEST_F(SecureDesktopLauncher, DenyWithTheBoxTickedStoresNothing)
{
    system.PromptAllows = false;
    system.PromptAgain = true;
    system.Login = [](const TSeenRound&, int) { return TLoginResult{kLoginExitForeign, "/usr/bin/xeyes\n"}; };
    EXPECT_EQ(RunSecureDesktopLogin(system, 1, {}, password), -1);
    EXPECT_EQ(system.Prompts, 1);
    // A denial ends the login, with no second round. Although the box was ticked, the list stays
    // empty: the tick stores only an allow, as the next test shows.
    EXPECT_EQ(system.Rounds.size(), 1u);
    TAllowList list;
    LoadAllowList(list);
    EXPECT_TRUE(list.Entries().empty());
}

TEST_F(SecureDesktopLauncher, AllowWithTheBoxTickedIsRemembered)
{
    system.PromptAllows = true;
    system.Login = [](const TSeenRound&, int round) {
        // The same program is reported in rounds 1 and 2, and round 3 is a cancel. One prompt in
        // all shows that round 2 was answered from the stored decision.
        if (round < 3)
            return TLoginResult{kLoginExitForeign, "/usr/bin/xeyes\n"};
        return TLoginResult{0, {}};
    };
    EXPECT_EQ(RunSecureDesktopLogin(system, 1, {}, password), 0);
    EXPECT_EQ(system.Prompts, 1);
    bool found = false;
    EXPECT_TRUE(LookupAllowedProgram(QStringLiteral("/usr/bin/xeyes"), found));
    EXPECT_TRUE(found);
}

TEST_F(SecureDesktopLauncher, ForeignWindowOfAnUnknownProgramRefuses)
{
    // An empty output names no program, so there is no decision to look up, and the login ends
    // with -1 after one round.
    system.Login = [](const TSeenRound&, int) { return TLoginResult{kLoginExitForeign, {}}; };
    EXPECT_EQ(RunSecureDesktopLogin(system, 1, {}, password), -1);
    EXPECT_EQ(system.Rounds.size(), 1u);
}

TEST_F(SecureDesktopLauncher, OtherExitCodesAndBadAnswersAreCancels)
{
    struct TCase
    {
        int code;
        QByteArray output;
        int expected;
    };
    // Codes 0 and 2 both give 0, while -1 is passed on as -1. Exit code 1 with an unreadable or
    // empty answer also ends as 0, not as an error.
    const TCase cases[] = {
        {0, {}, 0}, {2, {}, 0}, {-1, {}, -1}, {1, "not base64!\n", 0}, {1, {}, 0},
    };
    for (const TCase& c : cases) {
        system.Rounds.clear();
        system.Login = [&](const TSeenRound&, int) { return TLoginResult{c.code, c.output}; };
        EXPECT_EQ(RunSecureDesktopLogin(system, 1, {}, password), c.expected)
            << c.code << c.output.constData();
        EXPECT_EQ(password, nullptr);
    }
}

TEST(SecureDesktopAnswer, ReadsOnlyABase64FirstLine)
{
    // The text up to the line feed is returned still encoded. A space within it makes the whole
    // line invalid, and the result is empty, not the part before the space.
    EXPECT_EQ(ReadAnswerAtom("QUJD\nrest"), QStringLiteral("QUJD"));
    EXPECT_EQ(ReadAnswerAtom("QU JD\n"), QString());
    EXPECT_EQ(ReadAnswerAtom(""), QString());
}

} // namespace
} // namespace lm
