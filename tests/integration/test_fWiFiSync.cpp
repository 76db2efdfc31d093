// The phone synchronisation window end to end: a python phone on the loopback syncs both ways
// with an lmvault vault, the master password typed into the window's prompt.
#include "integration/fWiFiSync.h"

#include "foundation/uSecret.h"
#include "foundation/uSettings.h"
#include "integration/uWiFiSyncProtocol.h"
#include "platform/win/WinRegistry.h"
#include "tests/integration/BackupTestSupport.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

// Drives the phone synchronisation window over real web sockets on the loopback, with the phone
// played either by a python process or by TLoopbackPhone inside this process. A test makes a vault
// in a temporary folder, opens a TKeychain on it and hands it to the window, whose label then
// supplies the pairing code for the phone. The window, the prompts and the polling timers all run
// on the test's own thread, so nothing moves unless the test keeps the event loop turning. Results
// are read from the messages that came back, the socket's close code, the window's title and log,
// and the vault.
class WiFiSyncWindow : public TFreshSettings
{
};

// The vault of the folder, unlocked with the fixture's password, with no sound or agent.
bool OpenUnlocked(TKeychain& vault, const QString& folder)
{
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.Open(folder);
    return vault.Unlock(NewSecureStringW(QString::fromLatin1(kVaultPassword)));
}

// Types the password into the prompt as soon as it shows.
void AnswerPrompts(const QString& password, QObject* context)
{
    // The context owns the timer and also bounds the connection, so the polling ends when the
    // context is destroyed. The password is captured by value because the lambda outlives this
    // call.
    auto* timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [password] {
        // The window opens the prompt itself and hands out no pointer to it, so it is looked for
        // among the application's top-level widgets. Hidden dialogs are passed over, which keeps
        // one that was already accepted from being answered again.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QInputDialog*>(widget); dialog && dialog->isVisible()) {
                dialog->setTextValue(password);
                dialog->accept();
            }
    });
    // The timer is not single-shot: it looks every 20 ms and answers later prompts as well as the
    // first.
    timer->start(20);
}

TEST_F(WiFiSyncWindow, APythonPhoneSyncsBothWays)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Phone.lmvault"));
    MakeLmVault(folder, 3);
    // With this setting on, the password would be asked through SecureDesktopLogin and not through
    // the QInputDialog that AnswerPrompts looks for.
    WriteSettingBool(siSecureDesktop, false);
    TKeychain vault;
    ASSERT_TRUE(OpenUnlocked(vault, folder));

    TFrmWiFiSync form(nullptr, vault, QHostAddress::LocalHost, false);
    // Whether a port is free depends on what else runs on the machine, so a zero port skips the
    // test and does not fail it.
    if (!form.Port())
        GTEST_SKIP() << "no port of the list is free";
    // The answering timer has to run before the phone starts, because the prompt appears while the
    // loop below is turning and nothing else would end it.
    AnswerPrompts(QString::fromLatin1(kVaultPassword), &form);
    QProcess phone;
    phone.start(QStringLiteral(LM_PYTHON),
                {ScriptPath(QStringLiteral("../integration/wifisync_phone.py")), QString::number(form.Port()),
                 form.lblSecret->text(), QString::fromLatin1(kVaultPassword),
                 QString::fromLatin1(WiFiPairingSalt()), QStringLiteral("From the phone")});
    QElapsedTimer timer;
    timer.start();
    // The window serves the phone from this thread, so waiting for the process alone would block
    // the side it talks to. Each turn gives the event loop up to 20 ms and the process 5 ms, for
    // 60 s at most.
    while (phone.state() != QProcess::NotRunning && timer.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        phone.waitForFinished(5);
    }
    ASSERT_EQ(phone.exitCode(), 0) << phone.readAllStandardError().constData();
    const QJsonObject out = QJsonDocument::fromJson(phone.readAllStandardOutput()).object();
    // Turning the JSON array into a string list compares it as a whole, so a surplus, missing or
    // reordered entry fails too.
    EXPECT_EQ(out.value(QLatin1String("capabilities")).toVariant().toStringList(),
              QStringList{QStringLiteral("attachments")});
    // MakeLmVault was asked for three items, and their titles count from zero.
    EXPECT_EQ(out.value(QLatin1String("titles")).toVariant().toStringList(),
              (QStringList{QStringLiteral("Item 0"), QStringLiteral("Item 1"), QStringLiteral("Item 2")}));
    // The phone reports the uuid of the item it added. The same uuid then finds the item in the
    // window's answer and in the vault.
    const QString uuid = out.value(QLatin1String("new_uuid")).toString();
    EXPECT_EQ(out.value(QLatin1String("updated")).toObject().value(uuid).toInteger(), 1700000900);
    // 1000 is the web socket code for a normal closure.
    EXPECT_EQ(out.value(QLatin1String("close")).toInt(), 1000);
    TLmOverview stored;
    // The vault itself is asked here, so the phone's own report is not taken as proof that the
    // item was stored.
    ASSERT_TRUE(vault.FindOverviewByUuid(uuid.toLatin1(), stored, lmAll));
    EXPECT_EQ(stored.Title, QStringLiteral("From the phone"));
    for (const QString& line : form.Log())
        EXPECT_FALSE(line.contains(QLatin1String("from the phone")) ||
                     line.contains(QLatin1String("masterKey")));
}

// The phone pauses after auth until a line arrives on its standard input. That gap lets the test
// change the code in mid-session, after which the phone sends a request still sealed with the key
// of the old code and reports whether anything came back.
TEST_F(WiFiSyncWindow, ANewSecretMidSessionMakesThePhonesNextMessageIgnored)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Secret.lmvault"));
    MakeLmVault(folder, 1);
    TKeychain vault;
    ASSERT_TRUE(OpenUnlocked(vault, folder));
    TFrmWiFiSync form(nullptr, vault, QHostAddress::LocalHost, false);
    if (!form.Port())
        GTEST_SKIP() << "no port of the list is free";
    // Copied before the button is clicked: the phone derives its key from this code, and the end
    // of the test compares the new code with it.
    const QString oldCode = form.lblSecret->text();
    QProcess phone;
    // The script strips the blanks from the code and derives a 64-byte key from it with PBKDF2. It
    // reads standard input in an executor so that its own event loop goes on serving the socket
    // meanwhile. No reply within 1.5 s counts as ignored.
    phone.start(
        QStringLiteral(LM_PYTHON),
        {QStringLiteral("-c"),
         QStringLiteral("import asyncio, base64, hashlib, json, sys\n"
                        "sys.path.insert(0, sys.argv[1])\n"
                        "import lmvault as lm, websockets\n"
                        "pair = hashlib.pbkdf2_hmac('sha512', sys.argv[3].replace(' ', '').encode(), "
                        "base64.b64decode(sys.argv[4]), 1000, 64)\n"
                        "async def main():\n"
                        "    async with websockets.connect('ws://127.0.0.1:' + sys.argv[2]) as ws:\n"
                        "        await ws.send('auth')\n"
                        "        session = json.loads(lm.open_b64(await ws.recv(), pair))['session']\n"
                        "        print('authed', flush=True)\n"
                        "        await asyncio.get_event_loop().run_in_executor(None, sys.stdin.readline)\n"
                        "        await ws.send(lm.seal(json.dumps({'session': session, 'request': "
                        "'beginsync'}).encode(), pair))\n"
                        "        try:\n"
                        "            await asyncio.wait_for(ws.recv(), 1.5)\n"
                        "            print('answered')\n"
                        "        except asyncio.TimeoutError:\n"
                        "            print('ignored')\n"
                        "asyncio.run(main())"),
         ScriptPath(QString()), QString::number(form.Port()), oldCode,
         QString::fromLatin1(WiFiPairingSalt())});
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    bool regenerated = false;
    while (phone.state() != QProcess::NotRunning && timer.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        phone.waitForFinished(5);
        // Reading empties the process's buffer, so the pieces are collected; a word split over two
        // reads is still found.
        out += phone.readAllStandardOutput();
        // The collected output goes on containing "authed" in later turns. Without the flag each
        // of them would generate another code.
        if (!regenerated && out.contains("authed")) {
            // The click comes before the line that releases the phone, so the request cannot be
            // sent while the old code still holds.
            form.btnGenerate->click();
            regenerated = true;
            phone.write("go\n");
        }
    }
    // The last word may arrive between the final read in the loop and the end of the process.
    out += phone.readAllStandardOutput();
    ASSERT_EQ(phone.exitCode(), 0) << phone.readAllStandardError().constData();
    EXPECT_NE(form.lblSecret->text(), oldCode);
    EXPECT_TRUE(IsPairingCode(form.lblSecret->text()));
    EXPECT_TRUE(out.contains("ignored")) << out.constData();
}

// A phone in this process: auth, then a sealed handshake; runs the event loop until the window
// answers the handshake or closes.
struct TLoopbackPhone
{
    QWebSocket Socket;
    // Plain texts of the messages that opened with the pairing key, in order of arrival. Entry 0
    // is the answer to auth and later entries answer handshakes; a message that does not open is
    // dropped.
    QList<QByteArray> Opened;
    // Kept so that a test can send exactly the same sealed text again, as a retrying phone would.
    QString HandshakeText;

    // Returns false when connecting, the auth answer or the final wait takes longer than 20 s.
    // True means either an answer or a closed connection, so callers tell them apart by the size
    // of Opened: 2 after one answered handshake, 1 when the window just closed.
    bool Handshake(TFrmWiFiSync& form)
    {
        // The key comes from the code on the label at this moment. A code generated later is not
        // followed.
        const ISecureStringA key = DerivePairingKey(NewSecureStringW(form.lblSecret->text()));
        // Connected before the socket opens, so that no early message is missed. The key is
        // captured by value because the slot is still called after this method has returned.
        QObject::connect(&Socket, &QWebSocket::textMessageReceived, [this, key](const QString& text) {
            ISecureStringA plain;
            if (OpenSealedMessage(key, text.toUtf8(), plain))
                Opened << plain->Text().view().toByteArray();
        });
        Socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(form.Port())));
        if (!WaitFor([this] { return Socket.state() == QAbstractSocket::ConnectedState; }))
            return false;
        Socket.sendTextMessage(QStringLiteral("auth"));
        if (!WaitFor([this] { return !Opened.isEmpty(); }))
            return false;
        // The auth answer carries the session id, which the handshake has to repeat.
        const QByteArray session =
            QJsonDocument::fromJson(Opened.front()).object()[u"session"].toString().toLatin1();
        HandshakeText = QString::fromLatin1(
            SealSyncMessage(key, "{\"session\":\"" + session + "\",\"request\":\"handshake\"}"));
        Socket.sendTextMessage(HandshakeText);
        // The answer to auth is already in the list, so an answer to the handshake shows as a
        // second entry. The closed state ends the wait when the prompt was cancelled or the phone
        // hung up.
        return WaitFor(
            [this] { return Opened.size() > 1 || Socket.state() == QAbstractSocket::UnconnectedState; });
    }

    // Turns the event loop until the condition holds or 20 s have passed. The window's prompts and
    // the tests' timers run inside these turns. The condition is asked once more at the end, so a
    // change made in the last turn still counts.
    static bool WaitFor(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
};

// A code sealed on another machine (a home folder restored onto a new system) no longer opens:
// the window still opens, with a new code that is stored and opens from then on.
TEST_F(WiFiSyncWindow, ACodeSealedElsewhereGivesWayToANewOne)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Moved.lmvault"));
    MakeLmVault(folder, 1);
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    // The vault is opened but not unlocked; the window and its pairing code need no password.
    vault.Open(folder);
    {
        TRegistry registry(HKEY_CURRENT_USER);
        ASSERT_TRUE(registry.OpenKey(GetSettingKeyPath(siTransportSecret), true));
        // The digits themselves would do as a code. What makes the value unreadable here is the
        // other text it is encrypted with.
        const ISecureStringW elsewhere = NewSecureStringW(QStringLiteral("another machine"));
        registry.WriteString(GetSettingValueName(siTransportSecret),
                             EncryptSecret(u"123456789012", elsewhere->View(), 4));
    }
    // The value went straight into the registry, past the settings functions, so a cached setting
    // would hide it from the window.
    ClearSettingsCache();
    TFrmWiFiSync form(nullptr, vault, QHostAddress::LocalHost, false);
    const QString code = form.lblSecret->text();
    EXPECT_TRUE(IsPairingCode(code)) << code.toStdString();
    // Cleared again so that the comparison reads what was stored and not what the window left in
    // the cache.
    ClearSettingsCache();
    EXPECT_EQ(ReadSettingString(siTransportSecret, false, false), code);
}

TEST_F(WiFiSyncWindow, CrashReportsAreOffJustWhileTheWindowLives)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Reports.lmvault"));
    MakeLmVault(folder, 1);
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.Open(folder);
    // Reports must be active beforehand, or finding them off inside the block would prove nothing.
    ASSERT_TRUE(AreCrashReportsActive());
    {
        // The block ends the window's life before the last check, since its destruction is what
        // has to turn the reports on again.
        TFrmWiFiSync form(nullptr, vault, QHostAddress::LocalHost, false);
        EXPECT_FALSE(AreCrashReportsActive());
    }
    EXPECT_TRUE(AreCrashReportsActive());
}

TEST_F(WiFiSyncWindow, ThePasswordPromptHidesTheTextWarnsAboutCapsLockAndBeeps)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Prompt.lmvault"));
    MakeLmVault(folder, 1);
    WriteSettingBool(siSecureDesktop, false);
    TKeychain vault;
    ASSERT_TRUE(OpenUnlocked(vault, folder));
    TFrmWiFiSync form(nullptr, vault, QHostAddress::LocalHost, false);
    if (!form.Port())
        GTEST_SKIP() << "no port of the list is free";
    // Both rounds use the same window, so the second also shows that it serves a new phone after a
    // cancelled prompt, and that the Caps Lock tip does not stay behind.
    for (const bool capsLock : {true, false}) {
        SCOPED_TRACE(capsLock ? "Caps Lock on" : "Caps Lock off");
        int beeps = 0;
        // Both hooks are replaced, so the result depends neither on the real keyboard nor on a
        // sound device.
        form.IsCapsLockOn = [capsLock] { return capsLock; };
        form.Beep = [&beeps] { ++beeps; };
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        QString styleSheet, toolTip;
        // Stays at -1 if the prompt was never caught, which the check for exactly one beep then
        // reports.
        int beepsShown = -1;
        QTimer watch;
        // The dialog is left alone until a beep was counted, so its properties are read once the
        // prompt is fully set up. They have to be copied before reject, which ends the prompt and
        // with it the phone's wait.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QInputDialog*>(widget);
                    dialog && dialog->isVisible() && beeps) {
                    const QLineEdit* edit = dialog->findChild<QLineEdit*>();
                    echo = edit->echoMode();
                    styleSheet = edit->styleSheet();
                    toolTip = edit->toolTip();
                    beepsShown = beeps;
                    dialog->reject();
                }
        });
        watch.start(20);
        TLoopbackPhone phone;
        ASSERT_TRUE(phone.Handshake(form));
        EXPECT_EQ(echo, QLineEdit::Password);
        // 8226 is U+2022, the bullet, given as a decimal number.
        EXPECT_TRUE(styleSheet.contains(QLatin1String("lineedit-password-character: 8226")))
            << styleSheet.toStdString();
        EXPECT_EQ(toolTip, capsLock ? QStringLiteral("Caps Lock is on.") : QString());
        EXPECT_EQ(beepsShown, 1);
        // Cancelled: the connection closes normally without a profile.
        EXPECT_EQ(phone.Socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
        // The one message is the answer to auth; the handshake got none.
        EXPECT_EQ(phone.Opened.size(), 1);
    }
}

TEST_F(WiFiSyncWindow, TheSecureDesktopAsksForThePasswordOnTheWindowsScreen)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Desktop.lmvault"));
    MakeLmVault(folder, 1);
    WriteSettingBool(siSecureDesktop, true);
    TKeychain vault;
    ASSERT_TRUE(OpenUnlocked(vault, folder));
    bool prompted = false;
    QTimer watch;
    // Records that the window's own prompt appeared and cancels it at once. Without the cancel the
    // round with answer -1 would wait for a user.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QInputDialog*>(widget); dialog && dialog->isVisible()) {
                prompted = true;
                dialog->reject();
            }
    });
    watch.start(20);
    // The three outcomes of the login: 0 is a cancel, -1 a refusal that falls back to the window's
    // prompt, and 1 a password given. The first two both end without a profile, and the prompted
    // flag tells them apart.
    for (const int answer : {0, -1, 1}) {
        SCOPED_TRACE(answer);
        TFrmWiFiSync form(nullptr, vault, QHostAddress::LocalHost, false);
        if (!form.Port())
            GTEST_SKIP() << "no port of the list is free";
        int monitor = -1;
        QString label;
        // Takes the place of the real login and notes what the window passes to it. The password
        // is filled in for the positive answer alone.
        form.SecureDesktopLogin = [&](int screen, const QString& text, ISecureStringW& password) {
            monitor = screen;
            label = text;
            if (answer > 0)
                password = NewSecureStringW(QString::fromLatin1(kVaultPassword));
            return answer;
        };
        // The watch timer outlives the rounds, so the flag is reset before each handshake.
        prompted = false;
        TLoopbackPhone phone;
        ASSERT_TRUE(phone.Handshake(form));
        EXPECT_EQ(monitor, 1);
        EXPECT_EQ(label, QStringLiteral("Lockmere"));
        if (answer > 0) {
            ASSERT_EQ(phone.Opened.size(), 2);
            EXPECT_TRUE(phone.Opened[1].contains(",\"request\":\"handshake\",\"profile\":{"));
        } else {
            EXPECT_EQ(phone.Opened.size(), 1);
            EXPECT_EQ(phone.Socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
        }
        // Refused (a Wayland session, an untrusted login program): the window's prompt asks.
        EXPECT_EQ(prompted, answer < 0);
    }
}

TEST_F(WiFiSyncWindow, APhoneThatHangsUpWhileThePasswordIsAskedEndsThePromptAndLeavesTheWindowIdle)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("HangUp.lmvault"));
    MakeLmVault(folder, 1);
    WriteSettingBool(siSecureDesktop, false);
    TKeychain vault;
    ASSERT_TRUE(OpenUnlocked(vault, folder));
    TFrmWiFiSync form(nullptr, vault, QHostAddress::LocalHost, false);
    if (!form.Port())
        GTEST_SKIP() << "no port of the list is free";
    // Returns the visible prompt or null. The cast gives both return statements the same type,
    // which the lambda's deduced return type requires.
    const auto prompt = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QInputDialog*>(widget); dialog && dialog->isVisible())
                return dialog;
        return static_cast<QInputDialog*>(nullptr);
    };
    // Each round a new phone: the window goes on serving after a prompt ended this way.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TLoopbackPhone phone;
        bool hungUp = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // The phone hangs up while the prompt waits, and the user types nothing.
            if (!hungUp && prompt()) {
                // Abort drops the connection at once without a closing handshake, as a phone that
                // loses its network would.
                phone.Socket.abort();
                hungUp = true;
            }
        });
        watch.start(20);
        ASSERT_TRUE(phone.Handshake(form));
        // Handshake returns as soon as the socket is unconnected, which can be before the window
        // has noticed. The prompt has to disappear by itself, since nothing in this test accepts
        // or rejects it.
        ASSERT_TRUE(TLoopbackPhone::WaitFor([&] { return hungUp && !prompt(); }));
        QApplication::processEvents(QEventLoop::AllEvents, 100);
        EXPECT_EQ(phone.Opened.size(), 1);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("WLAN Sync - Status: Idle"));
        EXPECT_TRUE(form.Log().filter(QStringLiteral("--> [handshake]")).isEmpty());
    }
}

TEST_F(WiFiSyncWindow, ARetriedHandshakeWaitsForThePromptOfTheFirst)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Retry.lmvault"));
    MakeLmVault(folder, 1);
    WriteSettingBool(siSecureDesktop, false);
    TKeychain vault;
    ASSERT_TRUE(OpenUnlocked(vault, folder));
    TFrmWiFiSync form(nullptr, vault, QHostAddress::LocalHost, false);
    if (!form.Port())
        GTEST_SKIP() << "no port of the list is free";
    TLoopbackPhone phone;
    int prompts = 0;
    int mostOpen = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        int open = 0;
        QInputDialog* first = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QInputDialog*>(widget); dialog && dialog->isVisible()) {
                ++open;
                first = first ? first : dialog;
            }
        mostOpen = std::max(mostOpen, open);
        // The mark makes each dialog count once, however many ticks of the timer find it. A
        // further prompt is a new dialog without the mark.
        if (!first || first->property("seen").toBool())
            return;
        first->setProperty("seen", true);
        // The phone retries while the first prompt waits; the retry must not run inside it.
        if (++prompts == 1) {
            // The same text is sent again and the loop runs for up to 300 ms with the prompt still
            // open, so the retry can reach the window before the password is given.
            phone.Socket.sendTextMessage(phone.HandshakeText);
            QApplication::processEvents(QEventLoop::AllEvents, 300);
        }
        first->setTextValue(QString::fromLatin1(kVaultPassword));
        first->accept();
    });
    watch.start(20);
    ASSERT_TRUE(phone.Handshake(form));
    // Three messages are the answer to auth and one answer to each of the two handshakes.
    ASSERT_TRUE(TLoopbackPhone::WaitFor([&] { return phone.Opened.size() >= 3; }));
    // One prompt at a time, and each handshake answered.
    EXPECT_EQ(mostOpen, 1);
    // Whether the second handshake asks for the password again is left open; just the number of
    // prompts open together is fixed.
    EXPECT_GE(prompts, 1);
    EXPECT_TRUE(phone.Opened[1].contains(",\"request\":\"handshake\",\"profile\":{"));
    EXPECT_TRUE(phone.Opened[2].contains(",\"request\":\"handshake\",\"profile\":{"));
}

TEST_F(WiFiSyncWindow, CloseEndsTheWindowWithItsLog)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Close.lmvault"));
    MakeLmVault(folder, 1);
    TKeychain vault;
    ASSERT_TRUE(OpenUnlocked(vault, folder));
    // ShowWiFiSync returns after the window has closed, so the click has to be scheduled before
    // the call and runs inside it.
    QTimer::singleShot(200, [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TFrmWiFiSync*>(widget); form && form->isVisible())
                form->btnClose->click();
    });
    QStringList log;
    EXPECT_TRUE(ShowWiFiSync(nullptr, vault, log));
}

TEST_F(WiFiSyncWindow, AMistypedPasswordIsAskedForAgainWithTheReason)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Mistyped.lmvault"));
    MakeLmVault(folder, 1);
    WriteSettingBool(siSecureDesktop, false);
    TKeychain vault;
    ASSERT_TRUE(OpenUnlocked(vault, folder));
    TFrmWiFiSync form(nullptr, vault, QHostAddress::LocalHost, false);
    if (!form.Port())
        GTEST_SKIP() << "no port of the list is free";
    QStringList labels;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QInputDialog*>(widget); dialog && dialog->isVisible()) {
                labels << dialog->labelText();
                // The label was added just before, so the size is 1 at the first prompt, which
                // gets a misspelt password, and 2 at the second, which gets the right one.
                dialog->setTextValue(labels.size() == 1 ? QStringLiteral("correct horse batery")
                                                        : QString::fromLatin1(kVaultPassword));
                dialog->accept();
            }
    });
    watch.start(20);
    TLoopbackPhone phone;
    ASSERT_TRUE(phone.Handshake(form));
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0], QStringLiteral("Please enter your master password:"));
    // The reason stands before the usual question, parted from it by a blank line.
    EXPECT_EQ(labels[1],
              QStringLiteral("The password you entered does not unlock this vault. Please try again.\n\n"
                             "Please enter your master password:"));
    ASSERT_EQ(phone.Opened.size(), 2);
    EXPECT_TRUE(phone.Opened[1].contains(",\"request\":\"handshake\",\"profile\":{"));
}

TEST_F(WiFiSyncWindow, AnErrorBecomesTheFooterAndALogLine)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Footer.lmvault"));
    MakeLmVault(folder, 1);
    TKeychain vault;
    vault.Open(folder);
    TFrmWiFiSync form(nullptr, vault, QHostAddress::LocalHost, false);
    // The normal text and colour are taken before the error is shown, as the measure for the
    // checks that follow.
    const QString normal = form.lblFooter->text();
    const QColor colour = form.lblFooter->palette().color(QPalette::WindowText);
    form.ShowFooterError(QStringLiteral("Lockmere on mobile device is inactive.\n\nPlease try again."));
    EXPECT_EQ(form.lblFooter->text(),
              QStringLiteral("Lockmere on mobile device is inactive.\n\nPlease try again."));
    EXPECT_NE(form.lblFooter->palette().color(QPalette::WindowText), colour);
    // Each line break becomes one blank, so the two breaks between the sentences leave two blanks
    // and the entry stays on one line.
    EXPECT_EQ(form.Log().back(),
              QStringLiteral("[ERROR] Lockmere on mobile device is inactive.  Please try again."));
    // A later idle state keeps the error.
    form.SetStatus(QStringLiteral("Idle"));
    EXPECT_NE(form.lblFooter->text(), normal);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("WLAN Sync - Status: Idle"));
    // The next sync shows the default footer again, in the window text colour.
    form.SetStatus(QStringLiteral("Syncing"));
    EXPECT_EQ(form.lblFooter->text(), normal);
    EXPECT_EQ(form.lblFooter->palette().color(QPalette::WindowText), colour);
}

} // namespace
} // namespace lm::test
