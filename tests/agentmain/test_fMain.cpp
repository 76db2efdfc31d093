// The agent's hub window: its start-up rules and every row of its message table, on a real
// vault, with the auto-lock, the main program and the report folder as fakes.
#include "agent/app/uLmNoetic.h"
#include "agent/app/uLog.h"
#include "agent/app/uLogLines.h"
#include "agent/program/fMain.h"
#include "agent/program/uAgentPopup.h"
#include "agent/program/uLogindWatch.h"
#include "foundation/uFileVersion.h"
#include "foundation/uSecret.h"
#include "foundation/uSettings.h"
#include "integration/uAutoLock.h"
#include "integration/uBackup.h"
#include "platform/win/WinAtoms.h"
#include "platform/win/WinPipe.h"
#include "platform/win/WinTextPassing.h"
#include "shell/uExceptionLog.h"
#include "tests/agent/NullAgentDesktop.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "ui/uClipboard.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace lm {
namespace {

// The switch is a case-sensitive search for "-debug" anywhere in any argument, the program's own
// path included: "/opt/my-debug/TervaLmAgent" turns it on, "-DEBUG" does not.
TEST(AgentStart, DebugSwitchAnywhere)
{
    struct Case
    {
        QStringList args;
        bool debug;
    } cases[] = {
        {{"/usr/bin/TervaLmAgent"}, false},
        {{"/usr/bin/TervaLmAgent", "-debug"}, true},
        {{"/usr/bin/TervaLmAgent", "x-debugger"}, true},
        {{"/opt/my-debug/TervaLmAgent"}, true},
        {{"/usr/bin/TervaLmAgent", "-DEBUG"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HasDebugSwitch(c.args), c.debug) << c.args.join(' ').toStdString();
}

TEST(AgentStart, LogLevelTable)
{
    // Levels 1 to 5 give the threshold one below them. Values outside that range, such as 9, 0 and
    // -1, give 2, the same as level 3.
    const std::pair<int, int> cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {9, 2}, {0, 2}, {-1, 2}};
    for (auto [level, threshold] : cases)
        EXPECT_EQ(LogThresholdOf(level), threshold) << level;
    // Without a value the switch gives its default 3.
    EXPECT_EQ(LogThresholdOf(TLmCmdLine({"agent", "-log-level"}).LogLevel()), 2);
    EXPECT_EQ(LogThresholdOf(TLmCmdLine({"agent", "-log-level=5"}).LogLevel()), 4);
}

TEST(AgentStart, LockReasonBitTwoIsTheLockMessagesParameter)
{
    // Only the bit of value 2 counts: 3 (binary 011) and 7 (111) give 1, while 4 (100) and 5 (101)
    // give 0.
    const std::pair<quint8, WPARAM> cases[] = {{0, 0}, {1, 0}, {3, 1}, {4, 0}, {5, 0}, {7, 1}};
    for (auto [reason, param] : cases)
        EXPECT_EQ(LockMessageParam(reason), param) << int(reason);
}

TEST(AgentStart, BackupIntervalDoesNotOverflow)
{
    // 30 days of 86,400,000 ms are 2,592,000,000, above the 2,147,483,647 a 32-bit int can hold,
    // so the product has to be made in 64 bits.
    EXPECT_EQ(BackupIntervalMs(30), qint64(2'592'000'000));
    EXPECT_GT(BackupIntervalMs(30), qint64(std::numeric_limits<int>::max()));
}

TEST(AgentStart, KeptLogOnlyIntoTheReportFolder)
{
    QTemporaryDir base;
    const QString reports = base.filePath("reports");
    // The folders exist on disk, so the refusal of the path under inner comes from its depth and
    // not from a missing folder.
    QDir().mkpath(reports + "/report-abc123/inner");
    struct Case
    {
        QString path;
        bool ok;
    } cases[] = {
        {reports + "/report-abc123/TervaLockmere.agent.log.txt", true},
        {reports + "/x.agent.log.txt", true},
        {reports + "/report-abc123/inner/x.agent.log.txt", false},
        {reports + "/report-abc123/x.log.txt", false},
        {reports + "/report-abc123/../../x.agent.log.txt", false},
        {"/tmp/x", false},
        {"../x", false},
        {"x.agent.log.txt", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAgentLogPath(c.path, reports), c.ok) << c.path.toStdString();
}

// Auto-lock fake with working setters. Unlike a plain flag holder it obeys suspension: Lock() does
// nothing between Suspend() and Resume(), which the lock message tests depend on.
class TFakeAutoLock : public ILmAutoLock
{
  public:
    qint64 GetThresholdSeconds() const override { return minutes * 60; }
    // Kept in whole minutes, so seconds are rounded down: 90 is stored as 1 and read back as 60.
    void SetThresholdSeconds(qint64 s) override { minutes = s / 60; }
    qint64 GetThresholdMinutes() const override { return minutes; }
    void SetThresholdMinutes(qint64 m) override { minutes = m; }
    TLockHandler GetLockHandler() const override { return handler; }
    void SetLockHandler(TLockHandler h) override { handler = std::move(h); }
    quint8 GetTriggerFlags() const override { return flags; }
    void SetTriggerFlags(quint8 f) override { flags = f; }
    void Lock() override
    {
        if (!suspended && handler)
            handler(*this);
    }
    void Suspend() override { suspended = true; }
    void Resume() override { suspended = false; }
    void ResetIdle() override {}
    bool IsSuspended() const override { return suspended; }

    qint64 minutes = 0;
    TLockHandler handler;
    quint8 flags = 0;
    bool suspended = false;
};

// Builds the hub window on a real vault with the outside world replaced by lambdas and counters.
// Tests either change a fixture field, which the lambdas read at call time, or change m_side and
// build the window again.
class AgentWindow : public test::LmVaultUnlocked
{
  protected:
    void SetUp() override
    {
        test::LmVaultUnlocked::SetUp();
        WriteSettingString(siLocation, m_folder);
        WriteSettingBool(siAgentActive, true);
        WriteSettingBool(siAutoBackup, false);
        WriteSettingBool(siAutoUpdate, false);
        // Off by default, so that unlocking the vault in a test does not also try to hand the
        // password to the main program.
        WriteSettingBool(siGlobalUnlock, false);
        // Trust is decided by the pid in the message alone, so a test chooses it through the last
        // argument of Send().
        m_side.isOwnProgram = [this](DWORD pid) { return pid == kOwnPid || m_trustAll; };
        m_side.findMainWindow = [] { return HWND{}; };
        m_side.reportFolder = [this] { return m_reports.path(); };
        m_side.dropboxVault = [this] { return m_dropbox; };
        m_side.isBackupDue = [] { return false; };
        m_side.backupIntervalDays = [] { return 30; };
        // Reads m_backupTarget at each call, so a test can change the answer without a new window.
        m_side.checkBackupTarget = [this](TKeychain&) { return m_backupTarget; };
        m_side.backupNow = [this](TKeychain&) { ++m_backups; };
        m_side.balloon = [this](int icon, const QString&, const QString& text) {
            // Keeps the icon number and the first line of the text, as in "3 Lockmere could not
            // create a backup for you."; further lines are cut off.
            m_balloons << QStringLiteral("%1 %2").arg(icon).arg(text.section(u'\n', 0, 0));
        };
        m_side.autoLock = m_autoLock;
        // No websocket agent and no logind watch unless a test asks for them, so that most tests
        // need neither a port nor a bus.
        m_side.startAgent4 = false;
        m_side.watchLogind = false;
        m_side.environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
        m_form = std::make_unique<TFrmLmAgent>(m_side);
    }
    void TearDown() override
    {
        // The window is destroyed before the vault's location is reset, so it never runs with a
        // location it was not built for.
        m_form.reset();
        ResetSetting(siLocation);
    }

    // Calls the window procedure directly instead of going through the event loop, so the effect
    // and the result are there on return. Without a pid the sender passes for our own program.
    LRESULT Send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0, DWORD pid = kOwnPid)
    {
        TMessage message{.Msg = msg, .WParam = wParam, .LParam = lParam, .SenderPid = pid, .Sent = true};
        m_form->WndProc(message);
        return message.Result;
    }
    TKeychain& Vault() { return *m_form->GetVault(false); }
    // The window again with its websocket agent, not serving, over a desktop without windows.
    void RestartWithWebsocketAgent()
    {
        // The old window has to go first, as the new one reads the setting and m_side while it is
        // being built.
        m_form.reset();
        WriteSettingBool(siAgentActive, false);
        m_side.startAgent4 = true;
        m_side.agent4.desktop = std::make_shared<test::TNullAgentDesktop>();
        m_form = std::make_unique<TFrmLmAgent>(m_side);
    }
    void UnlockVault() { ASSERT_TRUE(Vault().Unlock(test::VaultPassword())); }
    // Makes the two parameters of an unlock message: the length of the sealed text, and a global
    // atom that holds it. The key and the last argument must match those used for DecryptSecret()
    // further down, or the text cannot be opened. Each call makes a new atom, because the window
    // frees the one it was sent.
    std::pair<WPARAM, LPARAM> SealedPassword(const QString& password)
    {
        const QByteArray sealed = EncryptSecret(password, BuildMachineKey(7)->View(), 1).toLatin1();
        return {WPARAM(sealed.size()), LPARAM(StringToGlobalAtom(sealed))};
    }

    // Neither pid has to belong to a running process; they are only compared by the fake
    // isOwnProgram.
    static constexpr DWORD kOwnPid = 4242;
    static constexpr DWORD kForeignPid = 777;
    QTemporaryDir m_reports;
    QString m_dropbox;
    int m_backups = 0;
    int m_backupTarget = btReady;
    QStringList m_balloons;
    bool m_trustAll = false;
    // The same object as m_side.autoLock, so it outlives a rebuilt window and a test can read what
    // the window did to it.
    std::shared_ptr<TFakeAutoLock> m_autoLock = std::make_shared<TFakeAutoLock>();
    // Kept beside the window, so that a test can change one entry and build the window again with
    // the rest unchanged.
    TAgentMainSide m_side;
    std::unique_ptr<TFrmLmAgent> m_form;
};

// The window says it serves although no websocket agent was started: the answer follows the
// setting, and any nonzero parameter, here 5, switches it on. The tray image shows both the switch
// and the lock state.
TEST_F(AgentWindow, ServingQuestionAndSwitch)
{
    EXPECT_EQ(Send(WM_LM_SERVING), 1);
    EXPECT_EQ(Send(WM_LM_SERVE, 0), 0);
    EXPECT_EQ(Send(WM_LM_SERVING), 0);
    EXPECT_EQ(m_form->TrayImage(), "disabled_locked");
    Send(WM_LM_SERVE, 5);
    EXPECT_EQ(Send(WM_LM_SERVING), 1);
    EXPECT_EQ(m_form->TrayImage(), "Locked");
}

TEST_F(AgentWindow, SealedPasswordUnlocksAndWhileUnlockedOnlyFreesTheAtom)
{
    auto [length, atom] = SealedPassword("correct horse");
    EXPECT_EQ(Send(WM_LM_LOCKSTATE, length, atom), 0);
    EXPECT_FALSE(Vault().IsLocked());
    // An empty name means the atom is gone. It carried the sealed password, so it must not outlive
    // the message.
    EXPECT_EQ(GlobalGetAtomNameA(ATOM(atom)), QByteArray());

    // A second atom is needed, as the first was freed. This time the vault is already open, and
    // what is checked is that it stays open and the atom still goes.
    std::tie(length, atom) = SealedPassword("correct horse");
    Send(WM_LM_LOCKSTATE, length, atom);
    EXPECT_FALSE(Vault().IsLocked());
    EXPECT_EQ(GlobalGetAtomNameA(ATOM(atom)), QByteArray());
}

TEST_F(AgentWindow, BadUnlockTextsChangeNothing)
{
    auto [length, atom] = SealedPassword("wrong");
    Send(WM_LM_LOCKSTATE, length, atom);
    EXPECT_TRUE(Vault().IsLocked());
    // Text that was never sealed: decryption has to fail without an exception leaving the window
    // procedure.
    const QByteArray junk = "not sealed at all";
    Send(WM_LM_LOCKSTATE, WPARAM(junk.size()), LPARAM(StringToGlobalAtom(junk)));
    EXPECT_TRUE(Vault().IsLocked());
    // Announces ten bytes for an atom this test never made.
    Send(WM_LM_LOCKSTATE, 10, 0xBEEF);
    EXPECT_TRUE(Vault().IsLocked());
    // A right password from a program of another build is dropped, its atom freed.
    std::tie(length, atom) = SealedPassword("correct horse");
    Send(WM_LM_LOCKSTATE, length, atom, kForeignPid);
    EXPECT_TRUE(Vault().IsLocked());
    EXPECT_EQ(GlobalGetAtomNameA(ATOM(atom)), QByteArray());
}

// A lock asks less trust than an unlock: any program of this user may send one, also one that
// has ended (its pid no longer names our program) by the time the agent reads it.
TEST_F(AgentWindow, LockMessagesFromTheMainProgram)
{
    const struct
    {
        const char* name;
        UINT msg;
        WPARAM wParam;
        DWORD sender;
        bool suspended;
        bool locked;
    } cases[] = {
        {"the main program's auto-lock while a dialog suspends the agent's", WM_LM_LOCKSTATE, 1, kOwnPid,
         true, false},
        {"the main program's auto-lock", WM_LM_LOCKSTATE, 1, kOwnPid, false, true},
        {"the main program's lock", WM_LM_LOCKSTATE, 0, kOwnPid, true, true},
        {"a lock from an ended or other program", WM_LM_LOCKSTATE, 0, kForeignPid, false, true},
        {"an auto-lock from an ended or other program", WM_LM_LOCKSTATE, 1, kForeignPid, false, true},
        {"a changed master password", WM_LM_PASSWORDCHANGED, 0, kOwnPid, true, true},
        {"a changed master password from an ended program", WM_LM_PASSWORDCHANGED, 0, kForeignPid, false,
         true},
    };
    for (const auto& c : cases) {
        // The first case leaves the vault open and the others lock it, so it is opened only where
        // needed.
        if (Vault().IsLocked())
            UnlockVault();
        m_autoLock->suspended = c.suspended;
        Send(c.msg, c.wParam, 0, c.sender);
        EXPECT_EQ(Vault().IsLocked(), c.locked) << c.name;
    }
    m_autoLock->suspended = false;
}

TEST_F(AgentWindow, SaveLogOnlyIntoTheReportFolder)
{
    // The umlauts show that the log is written as UTF-8, and the line has to be logged before the
    // save is asked for.
    TLmLog::Info(m_form.get(), QString::fromUtf8("Grüße aus dem Agenten"));
    const QString good = m_reports.filePath("TervaLockmere.agent.log.txt");
    EXPECT_EQ(Send(WM_LM_SAVELOG, 0, LPARAM(StringToGlobalAtom(good.toUtf8()))), 1);
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(QString::fromUtf8("Grüße aus dem Agenten")));
    for (const char* bad : {"/tmp/x", "../x"})
        EXPECT_EQ(Send(WM_LM_SAVELOG, 0, LPARAM(StringToGlobalAtom(QByteArray(bad)))), 0) << bad;
    // Also rules out that a refused path was completed with the usual ending and written after
    // all.
    EXPECT_FALSE(QFile::exists("/tmp/x.agent.log.txt"));
    // Atom 0 stands for no path and is answered with 0 as well.
    EXPECT_EQ(Send(WM_LM_SAVELOG, 0, 0), 0);
}

TEST_F(AgentWindow, CopyDataOfOtherSizesAnswersZero)
{
    // 47 bytes fit no record the window accepts. The question afterwards shows that it still
    // answers other messages.
    const QByteArray data(47, 'x');
    COPYDATASTRUCT record{.dwData = 0, .cbData = DWORD(data.size()), .lpData = data.constData()};
    TMessage message{.Msg = WM_COPYDATA, .WParam = 0, .LParam = 0, .CopyData = &record};
    m_form->WndProc(message);
    EXPECT_EQ(message.Result, 0);
    EXPECT_EQ(Send(WM_LM_CANSHOWREPORT), 1);
}

TEST_F(AgentWindow, ReportRequestShowsTheKeptExceptionsWindow)
{
    int shown = 0;
    TReportPresenter presenter;
    presenter.ShowReportWindow = [&] { ++shown; };
    SetReportPresenter(presenter);
    // Gives the report window a kept exception to show; the request itself carries none.
    ExceptionInfo().Message = QStringLiteral("worker failed");
    EXPECT_EQ(Send(WM_LM_SHOWREPORT), 0);
    // The presenter holds a reference to the local counter, so it is taken away before the test
    // ends.
    SetReportPresenter({});
    EXPECT_EQ(shown, 1);
}

TEST_F(AgentWindow, BackupRequestFollowsTheTargetCheck)
{
    struct Case
    {
        int target;
        int backups;
        QStringList balloons;
    };
    // A missing vault is passed over in silence; only a target that cannot be written to tells the
    // user, with a balloon.
    const Case cases[] = {
        {btReady, 1, {}},
        {btNoVault, 0, {}},
        {btNotWritable, 0, {QStringLiteral("3 Lockmere could not create a backup for you.")}},
    };
    for (const Case& c : cases) {
        // Both records are cleared in each round, so the numbers in the table are per message and
        // not running totals.
        m_backups = 0;
        m_balloons.clear();
        m_backupTarget = c.target;
        Send(WM_LM_BACKUP);
        EXPECT_EQ(m_backups, c.backups) << c.target;
        EXPECT_EQ(m_balloons, c.balloons) << c.target;
    }
}

TEST_F(AgentWindow, UpdateCheckRunsWithoutAutoLockAndRestoresItWhenUnlocked)
{
    // With auto-lock on, the flags from the settings are not 0, which is what lets the test tell
    // "given back" from "left off".
    WriteSettingBool(siAutoLock, true);
    // Starts at a value that is neither 0 nor the 7 set below, so a check that never ran cannot
    // pass for one that ran with the flags off.
    quint8 during = 0xFF;
    m_side.updateCheck = [this, &during] { during = m_autoLock->flags; };
    // The callback is part of m_side, so the window is built again to receive it. Its vault then
    // has to be unlocked anew.
    m_form = std::make_unique<TFrmLmAgent>(m_side);
    UnlockVault();
    m_autoLock->flags = 0x7;
    Send(WM_LM_UPDATE);
    EXPECT_EQ(during, 0);
    // The flags come from the settings again; the 7 from before the check is not what is compared.
    EXPECT_EQ(m_autoLock->flags, GetAutoLockFlags(false));
    EXPECT_NE(m_autoLock->flags, 0);

    // A failing check still gives the flags back; a locked vault keeps them off.
    bool fail = true;
    m_side.updateCheck = [&fail] {
        if (fail)
            throw std::runtime_error("no network");
    };
    m_form = std::make_unique<TFrmLmAgent>(m_side);
    UnlockVault();
    // The exception passes through the window procedure to the caller, yet the flags are back by
    // the time it arrives.
    EXPECT_THROW(Send(WM_LM_UPDATE), std::runtime_error);
    EXPECT_EQ(m_autoLock->flags, GetAutoLockFlags(false));
    // The flags follow the vault's state after the check: with a locked vault there is nothing to
    // lock, and they end at 0 although they were 7 before.
    Vault().Lock(lcVault);
    m_autoLock->flags = 0x7;
    fail = false;
    Send(WM_LM_UPDATE);
    EXPECT_EQ(m_autoLock->flags, 0);
}

TEST_F(AgentWindow, RecordsReachTheInternetExplorerLinkWhichFollowsThePauses)
{
    m_form.reset();
    m_side.startAgentIE = true;
    m_form = std::make_unique<TFrmLmAgent>(m_side);
    ASSERT_NE(m_form->AgentIE(), nullptr);
    EXPECT_TRUE(m_form->AgentIE()->IsActive());
    // A connect from a program that is not our build's browser host is refused.
    const QByteArray bytes = MakeAgentRequest(kAgentConnect, 0).ToBytes();
    COPYDATASTRUCT record{.dwData = 0, .cbData = DWORD(bytes.size()), .lpData = bytes.constData()};
    // A well-formed record from a real pid, this test's own. The fake isOwnProgram knows only
    // kOwnPid, so the connect is refused because of its sender and not because of its contents.
    TMessage message{.Msg = WM_COPYDATA,
                     .WParam = 9,
                     .LParam = 0,
                     .CopyData = &record,
                     .SenderPid = DWORD(QCoreApplication::applicationPid()),
                     .Sent = true};
    m_form->WndProc(message);
    EXPECT_EQ(message.Result, 0);
    EXPECT_EQ(m_form->AgentIE()->Connections().Count(), 0);
    Send(WM_POWERBROADCAST, PBT_APMSUSPEND);
    EXPECT_FALSE(m_form->AgentIE()->IsActive());
    Send(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC);
    EXPECT_TRUE(m_form->AgentIE()->IsActive());
    // The extensions' switch leaves this link serving.
    Send(WM_LM_SERVE, 0);
    EXPECT_TRUE(m_form->AgentIE()->IsActive());
    Send(WM_LM_SERVE, 1);
    EXPECT_TRUE(m_form->AgentIE()->IsActive());
}

TEST_F(AgentWindow, NestedPausesNeedAsManyResumes)
{
    Send(WM_POWERBROADCAST, PBT_APMSUSPEND);
    // Session code 6 pauses and code 8 resumes, through the same counter as the power messages, so
    // either kind of resume takes away one pause.
    Send(WM_WTSSESSION_CHANGE, 6);
    EXPECT_EQ(m_form->SuspendCount(), 2);
    Send(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC);
    EXPECT_EQ(m_form->SuspendCount(), 1);
    Send(WM_WTSSESSION_CHANGE, 8);
    EXPECT_EQ(m_form->SuspendCount(), 0);
    // One resume too many leaves the counter at 0. Were it to fall to -1, the next pause would
    // only bring it back to 0 and stop nothing.
    Send(WM_WTSSESSION_CHANGE, 8);
    EXPECT_EQ(m_form->SuspendCount(), 0);
}

TEST_F(AgentWindow, SessionCodesAndTheLockNowRule)
{
    struct Case
    {
        WPARAM code;
        quint8 flags;
        int suspends;
        bool locks;
    } cases[] = {
        {0, 5, 0, false}, {1, 5, 0, false}, {2, 1, 1, true},  {2, 2, 1, false},
        {3, 5, 0, false}, {4, 4, 1, true},  {5, 5, 0, false}, {6, 1, 1, true},
        {7, 1, 1, false}, {7, 4, 1, true},  {8, 5, 0, false}, {9, 5, 0, false},
    };
    for (const Case& c : cases) {
        UnlockVault();
        m_autoLock->flags = c.flags;
        Send(WM_WTSSESSION_CHANGE, c.code);
        EXPECT_EQ(m_form->SuspendCount(), c.suspends) << c.code;
        EXPECT_EQ(Vault().IsLocked(), c.locks) << c.code << " flags " << int(c.flags);
        // Takes back the pauses of this case and locks the vault, so that the next one starts at 0
        // and its UnlockVault() has something to unlock.
        while (m_form->SuspendCount() > 0)
            m_form->ResumeAgents();
        Vault().Lock(0);
    }
}

TEST_F(AgentWindow, GetVaultFallsBackToDropbox)
{
    m_form.reset();
    // A folder that does not exist, so the window has to look for the vault elsewhere.
    WriteSettingString(siLocation, m_folder + "-gone");
    m_dropbox = m_folder;
    m_form = std::make_unique<TFrmLmAgent>(m_side);
    EXPECT_EQ(m_form->GetVault(false)->Path(), m_folder);
    m_dropbox.clear();
    // Built anew, so the search runs again. With no folder to be found there is still a vault
    // object, with an empty path, and not a null pointer.
    m_form = std::make_unique<TFrmLmAgent>(m_side);
    EXPECT_TRUE(m_form->GetVault(false)->Path().isEmpty());
}

TEST_F(AgentWindow, AutoLockLocksWithItsReason)
{
    UnlockVault();
    // The test sets no handler itself. That the vault locks shows that the window put its own into
    // the auto-lock it was given.
    m_autoLock->Lock();
    EXPECT_TRUE(Vault().IsLocked());
}

} // namespace
} // namespace lm

namespace lm {
namespace {

TEST(AgentLogind, SessionPathsAsLogindEscapesThem)
{
    // A character logind does not allow in a path becomes "_" and its hex code, so "-" (0x2d)
    // turns "a-b" into "a_2db". A digit is escaped only in first place: "12" becomes "_31"
    // followed by a plain "2".
    const std::pair<const char*, const char*> cases[] = {
        {"2", "/org/freedesktop/login1/session/_32"},
        {"c1", "/org/freedesktop/login1/session/c1"},
        {"12", "/org/freedesktop/login1/session/_312"},
        {"a-b", "/org/freedesktop/login1/session/a_2db"},
    };
    for (auto [id, path] : cases)
        EXPECT_EQ(TLogindWatch::SessionPath(id), path) << id;
}

} // namespace
} // namespace lm

namespace lm {
namespace {

// A copy of a small program, started and kept running for the check.
class TRunningCopy
{
  public:
    // Uses EXPECT and not ASSERT, because gtest's fatal checks return from the function, which a
    // constructor does not allow. After a failure here the object still exists, and Pid() gives 0
    // if nothing was started.
    explicit TRunningCopy(const QString& folder)
    {
        // The pid in the name keeps test programs that run at the same time from using the same
        // file.
        m_path = folder + "/lm_trust_probe_" + QString::number(QCoreApplication::applicationPid());
        // QFile::copy() does not overwrite, so a file left by an earlier run would make the copy
        // fail.
        QFile::remove(m_path);
        EXPECT_TRUE(QFile::copy("/bin/sleep", m_path));
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther);
        // Sleeps for 30 seconds, long enough for the check; the destructor ends it sooner.
        m_process.start(m_path, {"30"});
        EXPECT_TRUE(m_process.waitForStarted(5000));
    }
    ~TRunningCopy()
    {
        m_process.kill();
        // Waits for the killed process to end before its file is removed, and before QProcess is
        // destroyed.
        m_process.waitForFinished(5000);
        QFile::remove(m_path);
    }
    DWORD Pid() const { return DWORD(m_process.processId()); }

  private:
    QString m_path;
    QProcess m_process;
};

TEST(AgentTrust, OnlyProgramsBesideOursCount)
{
    EXPECT_TRUE(IsProgramOfOurBuild(DWORD(QCoreApplication::applicationPid())));
    {
        // The same program is run from two places, so only the folder can make the difference:
        // beside this test it counts as ours, in a temporary folder it does not.
        TRunningCopy beside(QCoreApplication::applicationDirPath());
        EXPECT_TRUE(IsProgramOfOurBuild(beside.Pid()));
    }
    QTemporaryDir elsewhere;
    TRunningCopy copied(elsewhere.path());
    EXPECT_FALSE(IsProgramOfOurBuild(copied.Pid()));
    // Pid 0, which QProcess also gives for a process that is not running, must not pass.
    EXPECT_FALSE(IsProgramOfOurBuild(0));
}

} // namespace
} // namespace lm

namespace lm {
namespace {

TEST_F(AgentWindow, UnlockHandsTheSealedPasswordOnlyToOurMainProgram)
{
    struct Case
    {
        bool ours;
        bool globalUnlock;
        bool handed;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        // Plays the main program's window and records what the agent sends to it.
        TMessageWindow main(QStringLiteral("TFrmLmMain"));
        QList<TMessage> received;
        QByteArray text;
        main.SetHandler([&](TMessage& message) {
            received << message;
            if (message.LParam)
                text = GlobalAtomToString(ATOM(message.LParam), int(message.WParam));
        });
        m_form.reset();
        m_side.findMainWindow = [&] { return main.Handle(); };
        m_side.isOwnProgram = [&](DWORD) { return c.ours; };
        // Built after the callbacks are set, so that this round's window finds the fake main
        // window and this round's answer about trust.
        m_form = std::make_unique<TFrmLmAgent>(m_side);
        WriteSettingBool(siGlobalUnlock, c.globalUnlock);
        UnlockVault();
        // The message arrives through the event loop, so it is given some turns. That also gives
        // an unwanted message the time to appear in the two cases that expect none.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(received.size(), c.handed ? 1 : 0) << c.ours << c.globalUnlock;
        if (c.handed) {
            EXPECT_EQ(received[0].Msg, WM_LM_LOCKSTATE);
            // Opened with the same key and last argument as in SealedPassword(), which shows that
            // both directions use one format.
            const ISecureStringW password =
                DecryptSecret(QString::fromLatin1(text), BuildMachineKey(7)->View(), 1);
            ASSERT_TRUE(password);
            EXPECT_EQ(password->View(), u"correct horse");
        }
        // A lock from the agent's own auto-lock tells the main program, with bit 2 set.
        received.clear();
        Vault().Lock(7);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Also holds in the second case, where the main program is not ours: a lock carries no
        // password, so it is sent where the unlock was held back. Reason 7 contains the bit of
        // value 2, hence the parameter 1.
        if (c.globalUnlock) {
            ASSERT_EQ(received.size(), 1);
            EXPECT_EQ(received[0].WParam, 1u);
            EXPECT_EQ(received[0].LParam, 0);
        }
        WriteSettingBool(siGlobalUnlock, false);
    }
}

} // namespace
} // namespace lm

namespace lm {
namespace {

TEST_F(AgentWindow, ClipboardSettingsReadFresh)
{
    // Both values are tried on one window, so the second round fails if the setting is read only
    // at the start.
    for (bool on : {false, true}) {
        WriteSettingBool(siClearClipboard, on);
        Send(WM_LM_CLIPBOARDCHANGED);
        EXPECT_EQ(GetLmClipboard().ClearingEnabled, on);
    }
}

TEST_F(AgentWindow, ThePipeAgentServesFromTheStartAndFollowsPausesAndTheSwitch)
{
    m_form.reset();
    WriteSettingBool(siAgentActive, false);
    m_side.startAgentNM = true;
    // The pid in the name keeps this pipe apart from that of a running agent or of another test
    // program.
    m_side.agentNM.serverName = QStringLiteral("lockmere4.t%1").arg(QCoreApplication::applicationPid());
    m_form = std::make_unique<TFrmLmAgent>(m_side);
    TLmAgentNM* pipe = m_form->AgentNM();
    ASSERT_NE(pipe, nullptr);
    // Setting 95 off does not keep a browser's host out.
    {
        // The client lives only in this block, so it is disconnected before the steps below begin.
        const TPipeHandle client = CreatePipeClient(pipe->ServerName());
        ASSERT_TRUE(client.IsValid());
        QDeadlineTimer deadline(5000);
        // The agent accepts the client from the event loop, so the loop has to turn before the
        // connection is counted. The deadline ends the wait if that never happens.
        while (pipe->ConnectionCount() == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(pipe->ConnectionCount(), 1);
    }
    const auto suspend = [this] { Send(WM_POWERBROADCAST, PBT_APMSUSPEND); };
    const auto resume = [this] { Send(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC); };
    // The steps build on each other and only hold in this order. Switching on during a pause
    // starts nothing; the pipe comes back with the resume.
    const std::tuple<const char*, std::function<void()>, bool> steps[] = {
        {"switched on", [this] { Send(WM_LM_SERVE, 1); }, true},
        {"paused", suspend, false},
        {"switched on while paused", [this] { Send(WM_LM_SERVE, 1); }, false},
        {"resumed", resume, true},
        {"switched off", [this] { Send(WM_LM_SERVE, 0); }, false},
        // The pauses restart the pipe whatever setting 95 says.
        {"paused and resumed while off", [&] { suspend(), resume(); }, true},
    };
    for (const auto& [step, act, active] : steps) {
        act();
        EXPECT_EQ(pipe->IsActive(), active) << step;
    }
}

} // namespace
} // namespace lm

namespace lm {
namespace {

TEST(AgentStart, UpdateCheckDueByWholeDaysSinceTheLastCheck)
{
    // A TDateTime counts days, with the time as the fraction, so .75 is six in the evening.
    const TDateTime now = 46'000.75;
    struct Case
    {
        TDateTime last;
        int interval;
        bool due;
    } cases[] = {
        {0, 1, true},           // never checked
        {now - 6.9, 1, false},  // weekly, six whole days
        {now - 7.0, 1, true},   // weekly, seven
        {now - 0.9, 0, false},  // daily, less than a whole day
        {now - 1.0, 0, true},   // daily
        {now - 29.5, 2, false}, // monthly
        {now - 30.0, 2, true},  // monthly
        {now + 3.0, 1, false},  // a last check in the future waits
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUpdateCheckDue(c.last, now, c.interval), c.due) << c.last << " " << c.interval;
}

TEST_F(AgentWindow, StartChecksForUpdatesWhenDueElseLooksForADueBackup)
{
    const TDateTime now = QDateTimeToDateTime(QDateTime::currentDateTime());
    struct Case
    {
        const char* name;
        bool autoUpdate;
        TDateTime last;
        bool noUpdate;
        int updates;
        int backups;
    } cases[] = {
        {"due", true, now - 8, false, 1, 0},
        {"checked two days ago", true, now - 2, false, 0, 1},
        {"switched off", false, now - 8, false, 0, 1},
        {"-no-update", true, now - 8, true, 0, 1},
    };
    for (const Case& c : cases) {
        int updates = 0;
        m_backups = 0;
        m_form.reset();
        WriteSettingBool(siAutoUpdate, c.autoUpdate);
        WriteSettingInteger(siAutoUpdateInterval, 1);
        WriteSettingDateTime(siWebUpdateLastCheck, c.last);
        m_side.updateCheck = [&updates] { ++updates; };
        m_side.isBackupDue = [] { return true; };
        m_side.environment.cmdLine =
            TLmCmdLine(c.noUpdate ? QStringList{"TervaLmAgent", "-no-update"} : QStringList{"TervaLmAgent"});
        // The settings, callbacks and command line are all in place by now, since the decision
        // belongs to the start of the window.
        m_form = std::make_unique<TFrmLmAgent>(m_side);
        // The start's check or backup runs from the event loop, not in the constructor's caller,
        // so it needs some turns before the counters are read.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(updates, c.updates) << c.name;
        EXPECT_EQ(m_backups, c.backups) << c.name;
    }
    // Puts the fixture's own value back and removes the date, so that no later window finds an
    // update check due.
    WriteSettingBool(siAutoUpdate, false);
    ResetSetting(siWebUpdateLastCheck);
}

TEST_F(AgentWindow, TheInternetExplorerLinkServesWhateverTheExtensionsSwitchSays)
{
    m_form.reset();
    // The extensions' switch is off before the window is built, and the link still has to serve
    // from the start.
    WriteSettingBool(siAgentActive, false);
    m_side.startAgentIE = true;
    m_form = std::make_unique<TFrmLmAgent>(m_side);
    ASSERT_NE(m_form->AgentIE(), nullptr);
    EXPECT_TRUE(m_form->AgentIE()->IsActive());
    Send(WM_POWERBROADCAST, PBT_APMSUSPEND);
    EXPECT_FALSE(m_form->AgentIE()->IsActive());
    Send(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC);
    EXPECT_TRUE(m_form->AgentIE()->IsActive());
}

} // namespace
} // namespace lm

namespace lm {
namespace {

TEST_F(AgentWindow, TheDebugWindowShowsOnlyTheKeptLines)
{
    m_form.reset();
    m_form = std::make_unique<TFrmLmAgent>(m_side, true);
    // Repeats allowed by the log within one second give equal lines, which the kept list drops.
    for (int i = 0; i < 3; ++i) {
        // The last argument lets the log take repeats. The two texts differ only in case, which
        // gives the kept list near-equal lines as well as equal ones.
        TLmLog::Info(m_form.get(), QStringLiteral("Shortcut received: 16604"), true);
        TLmLog::Info(m_form.get(), QStringLiteral("SHORTCUT received: 16604"), true);
    }
    // Gives the memo time to follow the kept list before the two are compared.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const auto* memo = m_form->findChild<QPlainTextEdit*>(QStringLiteral("mLog"));
    ASSERT_NE(memo, nullptr);
    // Compared line by line and in order, so a line that the kept list dropped must not be left
    // standing in the memo.
    EXPECT_EQ(memo->toPlainText().split(u'\n'), m_form->LogLines().Lines());
    EXPECT_LT(m_form->LogLines().Count(), 7);
}

} // namespace
} // namespace lm

namespace lm {
namespace {

TEST_F(AgentWindow, TheDebugWindowsLogStandsBelowItsButtonsAndTheWindowOnTheScreen)
{
    m_form.reset();
    m_form = std::make_unique<TFrmLmAgent>(m_side, true);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Only a strip of 100 by 50 pixels would be on the screen here, so showing the window has to
    // move it back inside.
    m_form->move(area.right() - 100, area.bottom() - 50);
    m_form->show();
    EXPECT_TRUE(area.contains(m_form->frameGeometry()));
    const auto* memo = m_form->findChild<QPlainTextEdit*>(QStringLiteral("mLog"));
    ASSERT_NE(memo, nullptr);
    for (const char* name : {"btnRestart", "btnClear"}) {
        const auto* button = m_form->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr);
        // The buttons must neither be covered by the log nor reach beyond the window's own area.
        EXPECT_FALSE(button->geometry().intersects(memo->geometry())) << name;
        EXPECT_TRUE(m_form->rect().contains(button->geometry())) << name;
    }
    // The log takes what room the window gets.
    m_form->resize(900, 500);
    QCoreApplication::processEvents();
    // At 900 by 500 the log must take nearly all the width and what height the buttons leave, so a
    // memo of fixed size fails here.
    EXPECT_GT(memo->width(), 800);
    EXPECT_GT(memo->height(), 400);
}

} // namespace
} // namespace lm

namespace lm {
namespace {

TEST_F(AgentWindow, ThePopupsAboutBoxNamesTheLibrarysBuildAndTheExtensionsVersion)
{
    m_side.agent4.noeticFolder = LM_NOETIC_DIR;
    // Only kind 3 has an installed version. For kind 2 the answer is empty, so its version can
    // only come from the hello below.
    m_side.agent4.extensionVersion = [](quint8 kind) { return kind == 3 ? QString("4.7.1") : QString(); };
    RestartWithWebsocketAgent();
    UnlockVault();
    ASSERT_TRUE(NoeticLibraryExists(LM_NOETIC_DIR));
    // Read straight from the library, so the number in the box is compared with its source and not
    // with a fixed value.
    const int build = TLmNoetic(LM_NOETIC_DIR).BuildNumber();
    // A Firefox extension said its version in its hello; none is found installed.
    m_form->Agent4()->Services().helloVersion(2, "4.8.0");

    const std::unique_ptr<ILmPopup4> popup = m_form->Agent4()->Services().popupFactory(TPopup4Events{});
    // The factory returns only the interface; the concrete type is needed to reach the inner popup
    // and pick an entry without a mouse.
    auto* agentPopup = dynamic_cast<TLmAgentPopup4*>(popup.get());
    ASSERT_NE(agentPopup, nullptr);
    TLmPopup4& inner = agentPopup->Inner();
    // Kinds 1 and 0 have neither an installed version nor a hello, so nothing may follow the tab,
    // not even a browser's name.
    const std::pair<quint8, QString> cases[] = {
        {3, "4.7.1 (Google Chrome)"}, {2, "4.8.0 (Mozilla Firefox)"}, {1, ""}, {0, ""}};
    for (const auto& [kind, extension] : cases) {
        // The popup of a page in that browser, closed as soon as it shows.
        inner.EnsureMenu().OnShown = [&inner] {
            // Put off with a zero timer, so the popup is cancelled from the event loop and not
            // while its own shown callback is still running.
            QTimer::singleShot(0, &inner, [&inner] { inner.Cancel(); });
        };
        inner.Popup(&Vault(), nullptr, false, kind, "https://example.com/", 0, QPoint(100, 100),
                    QRect(0, 0, 800, 600));
        QString text;
        // The box is modal and holds up the code that opened it, so a timer has to read and close
        // it from inside the box's event loop. It is started before the entry is picked, and keeps
        // asking every 20 ms until the box is there.
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                poll.stop();
                text = box->text();
                box->accept();
            }
        });
        poll.start();
        TPopupEntry about;
        about.Action = paAbout;
        inner.Pick(about);
        const QStringList lines = text.split(u'\n');
        // Had no box been found, the text would be empty and split into a single line, so this
        // check stops the test before the lines are read.
        ASSERT_EQ(lines.size(), 3) << text.toStdString();
        EXPECT_EQ(lines[0], "Lockmere version:\t" + GetProgramVersion() + QString(" (%1)").arg(build));
        EXPECT_EQ(lines[1], "Extension version:\t" + extension) << int(kind);
    }
}

} // namespace
} // namespace lm

namespace lm {
namespace {

TEST_F(AgentWindow, TheHelloLogsTheInstalledExtensionsVersionWhenTheExtensionSendsNone)
{
    RestartWithWebsocketAgent();
    // The test gives no extensionVersion of its own, so this is the function the window put in. It
    // must be set, and must answer kind 0 with an empty text.
    const auto& installed = m_form->Agent4()->Services().extensionVersion;
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed(0), QString());
}

} // namespace
} // namespace lm
