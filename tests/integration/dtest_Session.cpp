// The auto-lock's real signals: logind's Lock of our own session on a private bus that stands
// for the system bus (DBUS_SYSTEM_BUS_ADDRESS), and the screen saver's ActiveChanged on the
// session bus, each sent by gdbus as another program would. Run by with-buses.
#include "integration/uAutoLock.h"
#include "integration/uAutoLockPlatform.h"
#include "integration/uSession.h"
#include "tests/integration/AutoLockWindow.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace lm {
namespace {

// The last element is session id "1" as logind escapes it in a path: an underscore and the hex
// code of the digit, 0x31. It has to match both XDG_SESSION_ID and the argument given to the
// helper in the tests below.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

bool Gdbus(const QStringList& arguments)
{
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"), arguments);
    // False when gdbus cannot be started, runs longer than ten seconds or exits with an error.
    // True says that the signal was sent, not that anyone has handled it.
    return gdbus.waitForFinished(10000) && gdbus.exitCode() == 0;
}

bool EmitOnSystemBus(const char* signal)
{
    // --system follows DBUS_SYSTEM_BUS_ADDRESS; --address would send before the bus greeted it.
    return Gdbus({QStringLiteral("emit"), QStringLiteral("--system"), QStringLiteral("--object-path"),
                  kSessionPath, QStringLiteral("--signal"),
                  QStringLiteral("org.freedesktop.login1.Session.") + QLatin1String(signal)});
}

TEST(SessionSignals, LogindLockOfOurSessionReachesTheHandler)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")) << "run through with-buses";
    qputenv("XDG_SESSION_ID", "1");
    QObject window;
    std::vector<WPARAM> changes;
    const auto record = [&](WPARAM change) { changes.push_back(change); };

    // No logind on the bus yet.
    EXPECT_FALSE(RegisterSessionNotification(&window, NOTIFY_FOR_THIS_SESSION, record));

    QProcess logind;
    logind.start(QStringLiteral(LM_INTEGRATION_HELPER), {QStringLiteral("logind"), QStringLiteral("_31")});
    // The helper prints "ready" once it can be used; registering before that could fail just as
    // the attempt above does.
    ASSERT_TRUE(logind.waitForReadyRead(10000));
    ASSERT_EQ(logind.readLine().trimmed(), QByteArray("ready"));

    // The failed attempt above must leave nothing behind, as the same window registers now. A
    // second registration for a window that already has one is refused.
    ASSERT_TRUE(RegisterSessionNotification(&window, NOTIFY_FOR_THIS_SESSION, record));
    EXPECT_FALSE(RegisterSessionNotification(&window, NOTIFY_FOR_THIS_SESSION, record));
    QTest::qWait(200);
    ASSERT_TRUE(EmitOnSystemBus("Lock"));
    // The first change is awaited before Unlock is sent, so the order compared below is fixed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !changes.empty(); }, 3000));
    ASSERT_TRUE(EmitOnSystemBus("Unlock"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes.size() >= 2; }, 3000));
    EXPECT_EQ(changes, (std::vector<WPARAM>{WTS_SESSION_LOCK, WTS_SESSION_UNLOCK}));

    // Another session's lock is not ours.
    Gdbus({QStringLiteral("emit"), QStringLiteral("--system"), QStringLiteral("--object-path"),
           QStringLiteral("/org/freedesktop/login1/session/_32"), QStringLiteral("--signal"),
           QStringLiteral("org.freedesktop.login1.Session.Lock")});
    // An event that must not come cannot be waited for, so the test lets the loop run for a fixed
    // time and checks that the count is still 2.
    QTest::qWait(300);
    EXPECT_EQ(changes.size(), 2u);

    EXPECT_TRUE(UnregisterSessionNotification(&window));
    QTest::qWait(100);
    // Our own session's path again, so only the unregistering can keep the count at 2.
    ASSERT_TRUE(EmitOnSystemBus("Lock"));
    QTest::qWait(300);
    EXPECT_EQ(changes.size(), 2u);

    // The watcher itself, with and without its session-lock flag.
    TLmAutoLock autoLock(std::make_unique<TQtAutoLockPlatform>());
    int locks = 0;
    autoLock.SetLockHandler([&](ILmAutoLock&) { ++locks; });
    autoLock.SetTriggerFlags(alSessionLock);
    QTest::qWait(200);
    ASSERT_TRUE(EmitOnSystemBus("Lock"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return locks == 1; }, 3000));
    // Changing the flags on a live watcher must drop the session-lock trigger: the next Lock
    // leaves the count at 1.
    autoLock.SetTriggerFlags(alIdleTime);
    QTest::qWait(100);
    ASSERT_TRUE(EmitOnSystemBus("Lock"));
    QTest::qWait(300);
    EXPECT_EQ(locks, 1);

    // The next test starts a helper of its own on the same bus, so this one is ended and waited
    // for first.
    logind.kill();
    logind.waitForFinished(5000);
}

// The real main window over a vault of each format locks when logind locks our session.
TEST(SessionSignals, LogindLockLocksTheMainWindowsVault)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")) << "run through with-buses";
    qputenv("XDG_SESSION_ID", "1");
    QProcess logind;
    logind.start(QStringLiteral(LM_INTEGRATION_HELPER), {QStringLiteral("logind"), QStringLiteral("_31")});
    ASSERT_TRUE(logind.waitForReadyRead(10000));
    ASSERT_EQ(logind.readLine().trimmed(), QByteArray("ready"));
    for (const char* format : {".lmvault", ".tervakeychain"}) {
        // One logind serves both rounds, but each has its own window, destroyed at the end of the
        // round, so the second Lock finds only the second format's window.
        test::TAutoLockWindow window(false, false, true, QLatin1String(format));
        ASSERT_TRUE(window.Made) << format;
        ASSERT_TRUE(window.Unlock()) << format;
        QTest::qWait(200);
        ASSERT_TRUE(EmitOnSystemBus("Lock"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.ShowsLocked(); }, 5000)) << format;
    }
    logind.kill();
    logind.waitForFinished(5000);
}

TEST(SessionSignals, ScreenSaverActiveChangedLocksWithinASecond)
{
    TLmAutoLock autoLock(std::make_unique<TQtAutoLockPlatform>());
    int locks = 0;
    autoLock.SetLockHandler([&](ILmAutoLock&) { ++locks; });
    autoLock.SetTriggerFlags(alScreenSaver);
    // A quiet stretch first: without a signal nothing may lock, or the count below would prove
    // nothing.
    QTest::qWait(1500);
    EXPECT_EQ(locks, 0);
    ASSERT_TRUE(Gdbus({QStringLiteral("emit"), QStringLiteral("--session"), QStringLiteral("--object-path"),
                       QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("--signal"),
                       QStringLiteral("org.freedesktop.ScreenSaver.ActiveChanged"), QStringLiteral("true")}));
    // Started after gdbus has exited, so the time that program takes to start is not counted.
    QElapsedTimer timer;
    timer.start();
    // The wait is longer than the limit checked next, so a late lock is told from a missing one:
    // at 1.7 s this line passes and the next fails.
    EXPECT_TRUE(QTest::qWaitFor([&] { return locks > 0; }, 2000));
    EXPECT_LE(timer.elapsed(), 1500); // at once, with room for a busy machine
    ASSERT_TRUE(
        Gdbus({QStringLiteral("emit"), QStringLiteral("--session"), QStringLiteral("--object-path"),
               QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("--signal"),
               QStringLiteral("org.freedesktop.ScreenSaver.ActiveChanged"), QStringLiteral("false")}));
    QTest::qWait(200);
    // The number of locks while the saver was active is left open, hence a count taken here and
    // not a fixed 1. Once the saver is reported inactive, two more seconds must add none.
    const int after = locks;
    QTest::qWait(2100);
    EXPECT_EQ(locks, after);
}

} // namespace
} // namespace lm
