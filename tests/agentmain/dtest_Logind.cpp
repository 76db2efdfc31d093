// Sleep and session signals on a private bus that stands for the system bus, as logind sends
// them, reaching the agent's window: nested pauses, the websocket server, the lock rule.
#include "agent/program/fMain.h"
#include "foundation/uSettings.h"
#include "integration/uAutoLock.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "vault/uKeychain.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace lm {
namespace {

class TFakeAutoLock : public ILmAutoLock
{
  public:
    qint64 GetThresholdSeconds() const override { return 0; }
    void SetThresholdSeconds(qint64) override {}
    qint64 GetThresholdMinutes() const override { return 0; }
    void SetThresholdMinutes(qint64) override {}
    TLockHandler GetLockHandler() const override { return handler; }
    void SetLockHandler(TLockHandler h) override { handler = std::move(h); }
    quint8 GetTriggerFlags() const override { return flags; }
    // Dropped on purpose of the fake's design: flags changes only when a test writes the field, so
    // the value a test picked still stands when the signal arrives.
    void SetTriggerFlags(quint8) override {}
    void Lock() override
    {
        if (handler)
            handler(*this);
    }
    void Suspend() override {}
    void Resume() override {}
    void ResetIdle() override {}
    bool IsSuspended() const override { return false; }
    TLockHandler handler;
    quint8 flags = 1;
};

// Any other program on the bus sending logind's signals.
void EmitAsStranger(const QString& path, const QString& signal, const QStringList& args = {})
{
    // A separate process brings its own bus connection, whose sender is not the owner of logind's
    // name. That is the one difference from the fixture's Emit().
    QProcess gdbus;
    gdbus.start("gdbus", QStringList{"emit", "--system", "--object-path", path, "--signal", signal} + args);
    ASSERT_TRUE(gdbus.waitForFinished(10000));
    ASSERT_EQ(gdbus.exitCode(), 0) << gdbus.readAllStandardError().toStdString();
}

// Turns the event loop until the condition holds or 3 seconds have passed. The condition is asked
// once more at the end, so one that came true in the last slice still counts.
template <typename Pred> bool WaitFor(Pred pred)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

const QString kLogindName = "org.freedesktop.login1";
const QString kLogindConnection = "lm-test-logind";

class AgentLogind : public test::LmVaultUnlocked
{
  protected:
    void SetUp() override
    {
        // Skips before anything is connected. gtest still runs TearDown() after a skip, so that
        // must cope with null pointers.
        if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"))
            GTEST_SKIP() << "no private bus";
        // This test's logind: a connection of its own that owns logind's name.
        m_logind = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SystemBus, kLogindConnection));
        ASSERT_TRUE(m_logind->isConnected());
        // The name needs its owner before the window exists, because signals are told apart by who
        // sends them.
        ASSERT_TRUE(m_logind->registerService(kLogindName));
        // m_folder is inherited, so the base set-up runs before the folder is written as the
        // vault's location.
        test::LmVaultUnlocked::SetUp();
        WriteSettingString(siLocation, m_folder);
        WriteSettingBool(siAgentActive, true);
        WriteSettingBool(siAutoUpdate, false);
        // All of m_side has to be filled before the window is built from it below.
        m_side.isOwnProgram = [](DWORD) { return false; };
        m_side.findMainWindow = [] { return HWND{}; };
        m_side.reportFolder = [] { return QString(); };
        m_side.dropboxVault = [] { return QString(); };
        m_side.isBackupDue = [] { return false; };
        m_side.autoLock = m_autoLock;
        m_side.environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
        m_form = std::make_unique<TFrmLmAgent>(m_side);
        ASSERT_TRUE(m_form->Agent4());
        // The tests take a listening server as their starting point, and listening begins only
        // once the event loop has turned.
        ASSERT_TRUE(WaitFor([&] { return m_form->Agent4()->Server()->IsListening(); }));
    }
    void TearDown() override
    {
        // The window goes first, while the bus is still there. The QDBusConnection object goes
        // before disconnectFromBus(), since Qt closes a named connection only when no object
        // refers to it any more.
        m_form.reset();
        m_logind.reset();
        QDBusConnection::disconnectFromBus(kLogindConnection);
    }

    TKeychain& Vault() { return *m_form->GetVault(false); }
    // logind sending a signal, from the owner of its name.
    void Emit(const QString& path, const QString& signal, const QVariantList& args = {})
    {
        // Splits at the last dot: "org.freedesktop.login1.Manager.PrepareForSleep" gives the
        // interface "org.freedesktop.login1.Manager" and the member "PrepareForSleep".
        const qsizetype dot = signal.lastIndexOf(u'.');
        QDBusMessage message = QDBusMessage::createSignal(path, signal.left(dot), signal.mid(dot + 1));
        message.setArguments(args);
        // send() does not wait for any receiver, so each test has to wait for the effect with
        // WaitFor().
        ASSERT_TRUE(m_logind->send(message));
    }

    std::unique_ptr<QDBusConnection> m_logind;
    // Shared with m_side.autoLock: flags written here are the ones the window sees, without
    // building it again.
    std::shared_ptr<TFakeAutoLock> m_autoLock = std::make_shared<TFakeAutoLock>();
    TAgentMainSide m_side;
    std::unique_ptr<TFrmLmAgent> m_form;
};

const QString kManagerPath = "/org/freedesktop/login1";
// The session the window must take for its own; the last test uses c8 as a foreign one.
const QString kSessionPath = "/org/freedesktop/login1/session/c7";

// Sleep and session lock feed one counter, which goes 1, 2, 1, 0. The server stays closed at 1 on
// the way down and listens again only at 0.
TEST_F(AgentLogind, NestedPausesNeedTwoResumes)
{
    Emit(kManagerPath, "org.freedesktop.login1.Manager.PrepareForSleep", {true});
    ASSERT_TRUE(WaitFor([&] { return m_form->SuspendCount() == 1; }));
    EXPECT_FALSE(m_form->Agent4()->Server()->IsListening());
    Emit(kSessionPath, "org.freedesktop.login1.Session.Lock");
    ASSERT_TRUE(WaitFor([&] { return m_form->SuspendCount() == 2; }));
    Emit(kManagerPath, "org.freedesktop.login1.Manager.PrepareForSleep", {false});
    ASSERT_TRUE(WaitFor([&] { return m_form->SuspendCount() == 1; }));
    EXPECT_FALSE(m_form->Agent4()->Server()->IsListening());
    Emit(kSessionPath, "org.freedesktop.login1.Session.Unlock");
    ASSERT_TRUE(WaitFor([&] { return m_form->SuspendCount() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return m_form->Agent4()->Server()->IsListening(); }));
}

TEST_F(AgentLogind, SessionLockWithoutFlagFourPausesWithoutLocking)
{
    ASSERT_TRUE(Vault().Unlock(test::VaultPassword()));
    m_autoLock->flags = 1;
    Emit(kSessionPath, "org.freedesktop.login1.Session.Lock");
    ASSERT_TRUE(WaitFor([&] { return m_form->SuspendCount() == 1; }));
    EXPECT_FALSE(Vault().IsLocked());
    // Brings the counter back to 0, so that the wait for 1 below can only be met by the second
    // lock.
    Emit(kSessionPath, "org.freedesktop.login1.Session.Unlock");
    ASSERT_TRUE(WaitFor([&] { return m_form->SuspendCount() == 0; }));
    // With flag 4 the same lock locks.
    m_autoLock->flags = 4;
    Emit(kSessionPath, "org.freedesktop.login1.Session.Lock");
    ASSERT_TRUE(WaitFor([&] { return m_form->SuspendCount() == 1; }));
    EXPECT_TRUE(Vault().IsLocked());
}

TEST_F(AgentLogind, SignalsFromAnotherSenderAreIgnored)
{
    EmitAsStranger(kManagerPath, "org.freedesktop.login1.Manager.PrepareForSleep", {"true"});
    EmitAsStranger(kSessionPath, "org.freedesktop.login1.Session.Lock");
    // Had the strangers' pauses counted, one resume of logind's would not end them all.
    Emit(kManagerPath, "org.freedesktop.login1.Manager.PrepareForSleep", {true});
    // Asks for at least 1, not exactly 1: with the strangers counted it would reach 3, and one
    // resume would leave 2, which the wait for 0 then reports.
    ASSERT_TRUE(WaitFor([&] { return m_form->SuspendCount() >= 1; }));
    Emit(kManagerPath, "org.freedesktop.login1.Manager.PrepareForSleep", {false});
    EXPECT_TRUE(WaitFor([&] { return m_form->SuspendCount() == 0; })) << m_form->SuspendCount();
    EXPECT_TRUE(WaitFor([&] { return m_form->Agent4()->Server()->IsListening(); }));
}

TEST_F(AgentLogind, OtherSessionsAreNotOurs)
{
    Emit("/org/freedesktop/login1/session/c8", "org.freedesktop.login1.Session.Lock");
    Emit(kManagerPath, "org.freedesktop.login1.Manager.PrepareForSleep", {true});
    ASSERT_TRUE(WaitFor([&] { return m_form->SuspendCount() >= 1; }));
    // A condition that never holds spends the full 3 seconds on events, so a late pause from
    // session c8 would still show up in the count.
    WaitFor([] { return false; });
    EXPECT_EQ(m_form->SuspendCount(), 1);
}

} // namespace
} // namespace lm
