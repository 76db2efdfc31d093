// The login on the secure desktop as the user meets it: the real main window over a real vault
// folder asks the real login program, on a real X server, and a script types into it with
// xdotool. What arrives while the login shows: a lock ends it with the window that asked, a
// second start with another vault is handled meanwhile without the typed password opening it,
// and a phone that hangs up while the login asks the WLAN window's password ends that login.
#include "foundation/uSettings.h"
#include "helpers/login/uDesktopWindows.h"
#include "integration/fWiFiSync.h"
#include "integration/uIntegration.h"
#include "shell/fLogin.h"
#include "tests/integration/WiFiPhone.h"
#include "tests/shell/MainTestVault.h"
#include "tests/shell/MainWindowDriver.h"
#include "tests/shell/OpenWindowEvents.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace lm {
namespace {

using test::TEvent;

const QString kPassword = QStringLiteral("desktop password");
const char* const kLoginCaption = "Unlock Lockmere Vault";

// Who asks for the login: the password change over the Preferences, or the locked window's
// unlock frame.
enum class TAsker { PasswordChange, UnlockFrame };

struct TCell
{
    TAsker Asker;
    TEvent Event;
};

class RealLogin : public ::testing::TestWithParam<TCell>, protected test::TOpenWindowWorld
{
  protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() ||
            qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X server or no xdotool";
        for (const TSettingIndex off : {siAutoLock, siSecureDesktop})
            WriteSettingBool(off, false);
        const auto make = [this] { ASSERT_TRUE(test::MakeTestVault(m_folder, kPassword, 1)); };
        ASSERT_TRUE(OpenMainWindow(QStringLiteral(".lmvault"), make, MakeServices(), kPassword));
        ASSERT_TRUE(ShellIntegration().HasSecureDesktop());
    }
    virtual std::unique_ptr<IShellIntegration> MakeServices()
    {
        return std::make_unique<TLmIntegration>(TProgramRole::MainProgram);
    }
    void TearDown() override
    {
        WriteSettingBool(siSecureDesktop, false);
        if (m_user) {
            m_user->kill();
            m_user->waitForFinished(3000);
        }
        CloseMainWindow();
    }

    QString Marker(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    // The user at the display: waits for the login window of a running program (a loaded server
    // may still show an ended one's a moment) and notes its program's pid, then, once told to
    // and once the window takes the keys, types the password and Enter.
    void StartUser()
    {
        m_user = std::make_unique<QProcess>();
        m_user->start(
            QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral("until_for() { local end=$((SECONDS + $1)) what=$2; shift 2; until \"$@\"; do "
                            "[ $SECONDS -lt $end ] || { echo \"$what\" >&2; exit 1; }; sleep 0.02; done; }\n"
                            "found() { for w in $(xdotool search --onlyvisible --name '%1' 2>/dev/null); do "
                            "p=$(xdotool getwindowpid \"$w\" 2>/dev/null) && [ -d /proc/$p ] && return 0; "
                            "done; return 1; }\n"
                            "until_for 60 'no login window within 60 s' found\n"
                            "xdotool getwindowpid $w > '%2.part' && mv '%2.part' '%2'\n"
                            "until_for 120 'not told to type within 120 s' test -e '%3'\n"
                            "takes() { xprop -id \"$w\" %5 2>/dev/null | grep -q '= 1$'; }\n"
                            "until_for 40 'the login window did not take the keys within 40 s' takes\n"
                            // One xdotool run: a loaded server lost the first key of a second.
                            "keys=(); p='%4'; for ((i = 0; i < ${#p}; i++)); do c=${p:i:1}; "
                            "[ \"$c\" = ' ' ] && keys+=(space) || keys+=(\"$c\"); done\n"
                            "xdotool key --delay 5 \"${keys[@]}\" Return\n")
                 .arg(QLatin1String(kLoginCaption), Marker("shown"), Marker("type"), kPassword,
                      QLatin1String(kTakingKeysProperty))});
        ASSERT_TRUE(m_user->waitForStarted(30000)) << "bash did not start within 30 s";
    }
    bool LoginShows() const { return QFile::exists(Marker("shown")); }
    void TellUserToType() { test::WriteAll(Marker("type"), "go"); }
    qint64 LoginPid() const { return test::ReadAll(Marker("shown")).trimmed().toLongLong(); }

    static bool LoginWindowShows()
    {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QLatin1String(kLoginCaption)});
        EXPECT_TRUE(search.waitForFinished(30000)) << "xdotool search did not end within 30 s";
        return !search.readAllStandardOutput().trimmed().isEmpty();
    }

    test::TOpenWindowEvents Events() { return {*m_main, m_idle, m_folder, m_other, kPassword}; }

    // The login's question about a program whose window came over it: none came, so the user
    // refuses it, and the test says so.
    bool AnsweredForeignQuestion(QWidget* modal)
    {
        if (!modal || modal->objectName() != QLatin1String("FrmSecureDesktop"))
            return false;
        m_askedAboutProgram = true;
        qobject_cast<QDialog*>(modal)->reject();
        return true;
    }

    // Runs the asker's command, taking the user's way to the login; `meanwhile` is called on each
    // tick while the login shows.
    void Run(TAsker asker, const std::function<void()>& meanwhile)
    {
        QElapsedTimer running;
        running.start();
        QTimer tick;
        tick.callOnTimeout([&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (AnsweredForeignQuestion(modal))
                return;
            if (LoginShows())
                meanwhile();
            if (running.elapsed() > 60000 && GiveUpOnTheLogin())
                return;
            if (modal && running.elapsed() > 60000) {
                ADD_FAILURE() << "left open: " << modal->metaObject()->className();
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                return;
            }
            if (modal && !LoginShows())
                test::StepToTheOldPasswordsLogin(modal);
        });
        tick.start(20);
        StartUser();
        if (asker == TAsker::PasswordChange) {
            m_main->Action(QStringLiteral("actPreferences"))->trigger();
        } else {
            m_main->Vault().Lock(lcVault);
            m_main->Login()->show();
            ASSERT_TRUE(m_main->Login()->btnSecureDesktop->isVisible());
            QTest::mouseClick(m_main->Login()->btnSecureDesktop, Qt::LeftButton);
        }
        tick.stop();
    }

    // A login that still shows after a minute will not end by itself before its own ten minutes:
    // it ends, once, as a failure that says what the user's script last said.
    bool GiveUpOnTheLogin()
    {
        if (m_gaveUp || !LoginShows() || !QFileInfo::exists(QStringLiteral("/proc/%1").arg(LoginPid())))
            return false;
        m_gaveUp = true;
        ADD_FAILURE() << "the login still showed after 60 s; the user's script said: "
                      << m_user->readAllStandardError().toStdString();
        ::kill(pid_t(LoginPid()), SIGKILL);
        return true;
    }

    std::function<void()> m_idle = [] {};
    std::unique_ptr<QProcess> m_user;
    bool m_gaveUp = false;
    bool m_askedAboutProgram = false;
};

// The road itself: what the user types on the secure desktop unlocks the vault.
TEST_F(RealLogin, TheTypedPasswordUnlocksTheVault)
{
    Run(TAsker::UnlockFrame, [this] { TellUserToType(); });
    EXPECT_TRUE(LoginShows());
    EXPECT_FALSE(m_askedAboutProgram);
    EXPECT_FALSE(m_main->Vault().IsLocked());
    EXPECT_EQ(m_main->Vault().Path(), m_folder);
}

using RealLoginCell = RealLogin;

TEST_P(RealLoginCell, TheProgramLivesAndTheLoginEndsAsTheUserExpects)
{
    const TCell cell = GetParam();
    const bool otherVault = cell.Event == TEvent::OtherVault;
    // The unlock frame outlives what arrives: the user then types the first vault's password.
    const bool typed = cell.Asker == TAsker::UnlockFrame;
    bool fired = false;
    QElapsedTimer since;
    Run(cell.Asker, [&] {
        if (!fired) {
            fired = true;
            since.start();
            Events().Fire(cell.Event);
            return;
        }
        if (typed && since.elapsed() > 300 && (!otherVault || m_main->Vault().Path() == m_other))
            TellUserToType();
    });
    ASSERT_TRUE(fired);
    // The login ended with the window that asked, long before its own ten minutes, or by the
    // user's Enter; its program is gone and the desktop shows no login.
    EXPECT_LT(since.elapsed(), 30000);
    EXPECT_TRUE(
        test::WaitUntil([this] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(LoginPid())); }));
    EXPECT_FALSE(LoginWindowShows());
    EXPECT_FALSE(m_askedAboutProgram);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(m_main->isVisible());
    // Locked, and a password typed for the first vault opened nothing else.
    EXPECT_TRUE(m_main->Vault().IsLocked());
    EXPECT_EQ(m_main->Vault().Path(), otherVault ? m_other : m_folder);
    EXPECT_FALSE(m_main->Login()->isHidden());
}

INSTANTIATE_TEST_SUITE_P(Cells, RealLoginCell,
                         ::testing::Values(TCell{TAsker::PasswordChange, TEvent::AgentLock},
                                           TCell{TAsker::PasswordChange, TEvent::OtherVault},
                                           TCell{TAsker::UnlockFrame, TEvent::OtherVault}),
                         [](const ::testing::TestParamInfo<TCell>& info) {
                             return std::string(info.param.Asker == TAsker::PasswordChange ? "PasswordChange_"
                                                                                           : "UnlockFrame_") +
                                    test::EventName(info.param.Event);
                         });

// The installed services, but the WLAN window's server on the loopback and unadvertised.
class TLoopbackWiFi : public TLmIntegration
{
  public:
    TLoopbackWiFi() : TLmIntegration(TProgramRole::MainProgram) {}
    bool IsMdnsDaemonRunning() override { return true; }
    bool ShowWiFiSyncLog(QWidget* owner, TKeychain& vault, QStringList& log) override
    {
        return test::ShowLoopbackWiFiSync(owner, vault, log);
    }
};

class RealWiFiLogin : public RealLogin
{
  protected:
    std::unique_ptr<IShellIntegration> MakeServices() override { return std::make_unique<TLoopbackWiFi>(); }
};

// The WLAN window asks a phone's master password on the secure desktop; the phone hangs up
// meanwhile. As the window's own prompt does, the login ends then, the window shows idle again
// and serves the next phone, and the first phone is told nothing.
TEST_F(RealWiFiLogin, APhoneThatHangsUpEndsTheLoginThatAsksForIt)
{
    WriteSettingBool(siSecureDesktop, true);
    QPointer<TFrmWiFiSync> wifi;
    test::TPhone phone;
    test::TPhone next;
    phone.WithHandshake = true;
    bool noPort = false;
    bool hungUp = false;
    bool ended = false;
    bool openWhenEnded = false;
    QString caption;
    qint64 endedAfter = -1;
    QElapsedTimer since;
    QElapsedTimer running;
    running.start();
    QTimer tick;
    tick.callOnTimeout([&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (AnsweredForeignQuestion(modal))
            return;
        // Nothing of this takes a minute: what still waits then fails, and the window closes.
        if (running.elapsed() > 60000) {
            if (GiveUpOnTheLogin())
                return;
            if (wifi && wifi->isVisible() && !m_gaveUp) {
                m_gaveUp = true;
                ADD_FAILURE() << "the WLAN window still waited after 60 s";
                wifi->btnClose->click();
            }
        }
        if (!wifi) {
            if (auto* form = qobject_cast<TFrmWiFiSync*>(modal)) {
                wifi = form;
                if (!form->Port()) {
                    noPort = true;
                    form->btnClose->click();
                    return;
                }
                phone.Start(*form);
            }
            return;
        }
        if (!hungUp && LoginShows()) {
            hungUp = true;
            since.start();
            phone.Socket.abort();
            return;
        }
        if (hungUp && !ended && !QFileInfo::exists(QStringLiteral("/proc/%1").arg(LoginPid()))) {
            ended = true;
            endedAfter = since.elapsed();
            openWhenEnded = wifi->isVisible();
            caption = wifi->windowTitle();
            next.Start(*wifi);
            return;
        }
        // The window's end ends the login too: the user closes it once the next phone was
        // served, or when the login outlived its phone too long.
        if (hungUp && ((ended && !next.Opened.isEmpty()) || since.elapsed() > 20000)) {
            if (wifi->isVisible())
                wifi->btnClose->click();
        }
    });
    tick.start(20);
    StartUser();
    m_main->Action(QStringLiteral("actWiFiSync"))->trigger();
    tick.stop();
    if (noPort)
        GTEST_SKIP() << "no port of the list is free";
    ASSERT_TRUE(hungUp) << "the login did not show";
    EXPECT_TRUE(ended);
    EXPECT_TRUE(openWhenEnded) << "the login ended only with the window";
    EXPECT_GE(endedAfter, 0);
    EXPECT_LT(endedAfter, 15000);
    EXPECT_EQ(caption, QStringLiteral("WLAN Sync - Status: Idle"));
    EXPECT_EQ(next.Opened.size(), 1);
    EXPECT_EQ(phone.Handshakes(), 0);
    EXPECT_FALSE(LoginWindowShows());
    EXPECT_FALSE(m_askedAboutProgram);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(wifi.isNull());
    EXPECT_FALSE(m_main->Vault().IsLocked());
}

} // namespace
} // namespace lm
