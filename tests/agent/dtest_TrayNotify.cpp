// The agent's balloons on a private session bus with a test notification service: the Notify
// call dbus-monitor sees, 0x801C closing it, and its default action reporting the remembered
// item through the link.
#include "agent/app/uMainLink.h"
#include "agent/program/fMain.h"
#include "agent/program/uTrayIcon.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/win/WinTextPassing.h"
#include "tests/vault/LmVaultUnlocked.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Drives the agent's main form with window messages and watches what reaches a notification
// service on the session bus. Post hands a message to the form, the form calls Notify or
// CloseNotification, and TTestNotifications keeps the arguments. In the other direction the test
// sends ActionInvoked, and TReportLinks records the item the form reports. Service and form live
// in one process, so the tests wait by running the event loop, and the service must be registered
// before the form is used.
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

// The service on a connection of its own, as another program on the bus.
class TTestNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    // These hold the latest Notify call; a second call overwrites the first. An empty body means
    // that no call has come yet.
    QString summary;
    QString body;
    QStringList actions;
    int timeout = 0;
    QList<uint> closed;

  public slots:
    // The D-Bus signature is derived from these parameter types, so they must match the Notify
    // call of the freedesktop interface even where a value is unused. The answer is 7 for each
    // call, the id the tests expect back in CloseNotification and send in ActionInvoked.
    uint Notify(const QString&, uint, const QString&, const QString& title, const QString& text,
                const QStringList& actionList, const QVariantMap&, int expire)
    {
        summary = title;
        body = text;
        actions = actionList;
        timeout = expire;
        return 7;
    }
    void CloseNotification(uint id) { closed << id; }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

// Refuses every popup and accepts every report, so that a report shows up in the list and nowhere
// else.
class TReportLinks final : public IBrowserLinks
{
  public:
    bool ShowIEPopup(TXWindow, quint8, QPoint, bool) override { return false; }
    bool ShowPipePopup(TXWindow, quint8, QPoint) override { return false; }
    bool ShowWebSocketPopup(TXWindow, quint8, QPoint) override { return false; }
    bool ShowPipePopupOfKind(quint8, TXWindow, quint8, QPoint) override { return false; }
    bool ShowWebSocketPopupOfKind(quint8, TXWindow, quint8, QPoint) override { return false; }
    bool ReportItem(const QByteArray& uuid) override
    {
        reported << uuid;
        return true;
    }
    QList<QByteArray> reported;
};

// Checks every 20 ms with the event loop running between checks. The condition is asked once more
// at the end, so one that came true during the last pause still counts; it must bear being called
// repeatedly.
bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QTest::qWait(20);
    return done();
}

class TrayNotify : public test::LmVaultUnlocked
{
  protected:
    // The settings, the service and the links are in place before the form is built from m_side. A
    // skip here leaves the later fields unset, and gtest still runs TearDown.
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a session bus";
        test::LmVaultUnlocked::SetUp();
        WriteSettingString(siLocation, m_folder);
        WriteSettingBool(siAutoUpdate, false);
        WriteSettingBool(siAutoBackup, false);
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notifications")));
        ASSERT_TRUE(m_bus->isConnected());
        ASSERT_TRUE(m_bus->registerObject(kPath, &m_service, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_bus->registerService(kService));
        m_monitor.start("dbus-monitor", {"--session", "interface='org.freedesktop.Notifications'"});
        ASSERT_TRUE(m_monitor.waitForStarted(5000));
        // waitForStarted tells that dbus-monitor runs, not that it is listening yet; the pause
        // gives it time to attach before the first call.
        QTest::qWait(500);
        m_side.startAgent4 = false;
        m_side.watchLogind = false;
        m_side.globalShortcut = false;
        m_side.isBackupDue = [] { return false; };
        m_side.environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
        m_side.links = m_links;
        m_form = std::make_unique<TFrmLmAgent>(m_side);
    }
    // Has to cope with a SetUp that stopped halfway: the form and the bus may be null and the
    // monitor not started. Giving up the connection's name lets the next test open a fresh one
    // under it.
    void TearDown() override
    {
        m_form.reset();
        if (m_monitor.state() != QProcess::NotRunning) {
            m_monitor.kill();
            m_monitor.waitForFinished(3000);
        }
        if (m_bus)
            QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
    }
    // Calls the window procedure directly, without a message queue. WParam is the length in bytes
    // and LParam the atom of the text, so a 32-byte id gives WParam 32; an empty text gives 0 for
    // both.
    void Post(UINT msg, const QByteArray& text)
    {
        TMessage message{.Msg = msg,
                         .WParam = WPARAM(text.size()),
                         .LParam = text.isEmpty() ? 0 : LPARAM(StringToGlobalAtom(text)),
                         .SenderPid = 1,
                         .Sent = true};
        m_form->WndProc(message);
    }

    // Declared before m_bus, which registers it by address, so it is destroyed after it.
    TTestNotifications m_service;
    std::unique_ptr<QDBusConnection> m_bus;
    QProcess m_monitor;
    std::shared_ptr<TReportLinks> m_links = std::make_shared<TReportLinks>();
    TAgentMainSide m_side;
    std::unique_ptr<TFrmLmAgent> m_form;
};

TEST_F(TrayNotify, BalloonThroughTheServiceClosesAndReportsOnItsAction)
{
    const QByteArray item = "0123456789ABCDEF0123456789ABCDEF";
    const QString text =
        "Nothing was filled on this page. " + Translate("Click here to report this problem to us.");
    // The item is sent ahead of the balloon, so that the form knows it when the action comes.
    Post(WM_LM_REPORTITEM, item);
    Post(WM_LM_ERRORBALLOON, text.toUtf8());
    ASSERT_TRUE(WaitFor([&] { return !m_service.body.isEmpty(); })) << "no Notify call";
    EXPECT_EQ(m_service.summary, m_form->GetTrayHint());
    EXPECT_EQ(m_service.body, text);
    // Actions come in pairs of key and label: this is the key "default", a click on the
    // notification itself, with an empty label.
    EXPECT_EQ(m_service.actions, (QStringList{"default", ""}));
    EXPECT_EQ(m_service.timeout, 5000);

    Post(WM_LM_HIDEBALLOON, {});
    ASSERT_TRUE(WaitFor([&] { return !m_service.closed.isEmpty(); })) << "no CloseNotification call";
    // The id Notify answered with, which shows that the form kept the reply.
    EXPECT_EQ(m_service.closed.first(), 7u);

    Post(WM_LM_ERRORBALLOON, text.toUtf8());
    // A fixed pause, because the body is still filled from the first balloon and waiting for it
    // would return at once. The form needs the reply with id 7 before an action can match.
    QTest::qWait(300);
    // Another notification's action is not ours.
    m_bus->send(QDBusMessage::createSignal(kPath, kService, "ActionInvoked") << 8u << QString("default"));
    // Leaves time for a wrong report to arrive; without it the check that nothing was reported
    // would pass too early.
    QTest::qWait(300);
    EXPECT_TRUE(m_links->reported.isEmpty());
    m_bus->send(QDBusMessage::createSignal(kPath, kService, "ActionInvoked") << 7u << QString("default"));
    ASSERT_TRUE(WaitFor([&] { return !m_links->reported.isEmpty(); })) << "the action reported nothing";
    EXPECT_EQ(m_links->reported.first(), item);

    QTest::qWait(300);
    m_monitor.terminate();
    m_monitor.waitForFinished(3000);
    const QString seen = QString::fromUtf8(m_monitor.readAllStandardOutput());
    EXPECT_TRUE(seen.contains("member=Notify")) << seen.toStdString();
    EXPECT_TRUE(seen.contains("member=CloseNotification"));
    EXPECT_TRUE(seen.contains(m_form->GetTrayHint()));
    EXPECT_TRUE(seen.contains("Nothing was filled on this page."));
}

TEST_F(TrayNotify, AnAgentErrorLongerThanABalloonArrivesWholeUpToTheCut)
{
    // Umlauts take two bytes each: the text is longer in bytes than in characters.
    QString text;
    // The sentence has 56 characters and 60 bytes in UTF-8. Seven make 392, still under 400, so
    // the loop stops after eight, at 448 characters and 480 bytes.
    while (text.size() < 400)
        text += QString::fromUtf8("Die Tresordatei für Grüße konnte nicht geöffnet werden. ");
    WriteSettingBool(siTrayIcon, true);
    // The error finds the agent's window by its class: ours alone, not that of another test run.
    QTemporaryDir runtime;
    const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // Also puts the variable back when an ASSERT leaves the test early.
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", before); });
    // Built anew so that the form starts with the tray setting and runtime folder set above; the
    // form from SetUp is destroyed once this one exists.
    m_form = std::make_unique<TFrmLmAgent>(m_side);
    ShowAgentError(TAgentLinkServices{}, 0, text);
    ASSERT_TRUE(WaitFor([&] { return !m_service.body.isEmpty(); })) << "no Notify call";
    // The limit counts characters and includes the ellipsis: without that last character, the body
    // must be an exact beginning of the text.
    EXPECT_EQ(m_service.body.size(), TTrayIcon::kMaxBalloonText);
    EXPECT_TRUE(m_service.body.endsWith(QChar(0x2026)));
    EXPECT_TRUE(text.startsWith(m_service.body.chopped(1))) << m_service.body.toStdString();
    // The cut applies to what is sent to the service; the icon keeps the whole text.
    EXPECT_EQ(m_form->TrayIcon()->BalloonText(), text);
    ResetSetting(siTrayIcon);
}

} // namespace
} // namespace lm

#include "dtest_TrayNotify.moc"
