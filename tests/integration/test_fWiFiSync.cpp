// The phone synchronisation window end to end: a python phone on the loopback syncs both ways
// with an lmvault vault, the master password typed into the window's prompt.
#include "integration/fWiFiSync.h"

#include "foundation/uSettings.h"
#include "integration/uWiFiSyncProtocol.h"
#include "tests/integration/BackupTestSupport.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

class WiFiSyncWindow : public TFreshSettings
{
};

// Types the password into the prompt as soon as it shows.
void AnswerPrompts(const QString& password, QObject* context)
{
    auto* timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [password] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QInputDialog*>(widget); dialog && dialog->isVisible()) {
                dialog->setTextValue(password);
                dialog->accept();
            }
    });
    timer->start(20);
}

TEST_F(WiFiSyncWindow, APythonPhoneSyncsBothWays)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Phone.lmvault"));
    MakeLmVault(folder, 3);
    WriteSettingBool(siSecureDesktop, false);
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.Open(folder);
    ASSERT_TRUE(vault.Unlock(NewSecureStringW(QString::fromLatin1(kVaultPassword))));

    TFrmWiFiSync form(nullptr, vault, QHostAddress::LocalHost, false);
    if (!form.Port())
        GTEST_SKIP() << "no port of the list is free";
    AnswerPrompts(QStringLiteral("typed on the desktop"), &form);
    QProcess phone;
    phone.start(QStringLiteral(LM_PYTHON),
                {ScriptPath(QStringLiteral("../integration/wifisync_phone.py")), QString::number(form.Port()),
                 form.lblSecret->text(), QStringLiteral("typed on the desktop"),
                 QString::fromLatin1(WiFiPairingSalt()), QStringLiteral("From the phone")});
    QElapsedTimer timer;
    timer.start();
    while (phone.state() != QProcess::NotRunning && timer.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        phone.waitForFinished(5);
    }
    ASSERT_EQ(phone.exitCode(), 0) << phone.readAllStandardError().constData();
    const QJsonObject out = QJsonDocument::fromJson(phone.readAllStandardOutput()).object();
    EXPECT_EQ(out.value(QLatin1String("capabilities")).toVariant().toStringList(),
              QStringList{QStringLiteral("attachments")});
    EXPECT_EQ(out.value(QLatin1String("titles")).toVariant().toStringList(),
              (QStringList{QStringLiteral("Item 0"), QStringLiteral("Item 1"), QStringLiteral("Item 2")}));
    const QString uuid = out.value(QLatin1String("new_uuid")).toString();
    EXPECT_EQ(out.value(QLatin1String("updated")).toObject().value(uuid).toInteger(), 1700000900);
    EXPECT_EQ(out.value(QLatin1String("close")).toInt(), 1000);
    TLmOverview stored;
    ASSERT_TRUE(vault.FindOverviewByUuid(uuid.toLatin1(), stored, lmAll));
    EXPECT_EQ(stored.Title, QStringLiteral("From the phone"));
    for (const QString& line : form.Log())
        EXPECT_FALSE(line.contains(QLatin1String("from the phone")) ||
                     line.contains(QLatin1String("masterKey")));
}

TEST_F(WiFiSyncWindow, ANewSecretMidSessionMakesThePhonesNextMessageIgnored)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Secret.lmvault"));
    MakeLmVault(folder, 1);
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.Open(folder);
    ASSERT_TRUE(vault.Unlock(NewSecureStringW(QString::fromLatin1(kVaultPassword))));
    TFrmWiFiSync form(nullptr, vault, QHostAddress::LocalHost, false);
    if (!form.Port())
        GTEST_SKIP() << "no port of the list is free";
    const QString oldCode = form.lblSecret->text();
    QProcess phone;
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
        out += phone.readAllStandardOutput();
        if (!regenerated && out.contains("authed")) {
            form.btnGenerate->click();
            regenerated = true;
            phone.write("go\n");
        }
    }
    out += phone.readAllStandardOutput();
    ASSERT_EQ(phone.exitCode(), 0) << phone.readAllStandardError().constData();
    EXPECT_NE(form.lblSecret->text(), oldCode);
    EXPECT_TRUE(IsPairingCode(form.lblSecret->text()));
    EXPECT_TRUE(out.contains("ignored")) << out.constData();
}

} // namespace
} // namespace lm::test
