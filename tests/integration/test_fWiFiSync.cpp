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
                 QString::fromLatin1(kWiFiPairingSalt.toByteArray()), QStringLiteral("From the phone")});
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

} // namespace
} // namespace lm::test
