// The Wi-Fi window's Bonjour advertisement as avahi-browse sees it, inside the private network
// with its own avahi-daemon that with-avahi sets up.
#include "foundation/uFileVersion.h"
#include "foundation/uSettings.h"
#include "integration/fWiFiSync.h"
#include "integration/uBonjour.h"
#include "integration/uWiFiSyncProtocol.h"
#include "tests/vault/Format3Vault.h"
#include "tests/vault/LmVaultFixture.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace lm::test {
namespace {

// The resolved entries ("=" lines) of the service type, split at ';', after the event loop has
// had time to hand the registration to the daemon.
QList<QStringList> Browse(int settleMs = 700)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < settleMs)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QProcess browse;
    browse.start(QStringLiteral("avahi-browse"), {QStringLiteral("-rpt"), QStringLiteral("_lockmere4._tcp")});
    // The timer still counts from the settling above, so with 700 ms the browse is given up at
    // 15.7 s. Events are processed throughout because the service under test lives in this same
    // process and would stall in one long wait.
    while (browse.state() != QProcess::NotRunning && timer.elapsed() < settleMs + 15000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        browse.waitForFinished(5);
    }
    EXPECT_EQ(browse.exitCode(), 0) << browse.readAllStandardError().constData();
    QList<QStringList> entries;
    // A resolved line reads =;interface;protocol;name;type;domain;host;address;port;txt, so after
    // the split the tests find the name at 3, the port at 8 and the TXT entries at 9.
    for (const QByteArray& line : browse.readAllStandardOutput().split('\n'))
        if (line.startsWith("=;"))
            entries << QString::fromUtf8(line).split(QLatin1Char(';'));
    return entries;
}

// True when the service type is gone from the browse within a few seconds: a withdrawn record
// leaves the daemon's cache a second after its goodbye.
bool GoneFromBrowse()
{
    // Each round settles for half a second before it browses, so false comes after five seconds at
    // the earliest.
    for (int round = 0; round < 10; ++round)
        if (Browse(500).isEmpty())
            return true;
    return false;
}

// avahi-browse writes '@' in a name as "\064".
QString Browsed(QString name)
{
    // The three digits are the character's decimal code: "LMW4@bonjour-test" is compared as
    // "LMW4\064bonjour-test".
    return name.replace(QLatin1Char('@'), QLatin1String("\\064"));
}

QString HostName()
{
    // The zeroed buffer and the size less one keep a terminating zero even when the host name is
    // cut off.
    char name[256] = {};
    gethostname(name, sizeof(name) - 1);
    return QString::fromLocal8Bit(name);
}

TEST(Bonjour, AServiceIsSeenWithItsTxtEntriesUntilWithdrawn)
{
    TBonjourService service;
    ASSERT_TRUE(service.Register(QStringLiteral("LMW4@bonjour-test"), "_lockmere4._tcp.", 6262,
                                 {{"name", "bonjour test"}, {"build", "4.1.2.3"}, {"uuid", "0123abcd"}}));
    const QList<QStringList> seen = Browse();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].value(3), Browsed(QStringLiteral("LMW4@bonjour-test")));
    EXPECT_EQ(seen[0].value(8), QStringLiteral("6262"));
    // The entries come back in the reverse of the order they were registered in: name, build, uuid
    // above, uuid first here.
    EXPECT_EQ(seen[0].value(9), QStringLiteral("\"uuid=0123abcd\" \"build=4.1.2.3\" \"name=bonjour test\""));
    service.Withdraw();
    EXPECT_TRUE(GoneFromBrowse());
}

class BonjourWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString folder = NewLmVaultFolder(m_dir.path(), QStringLiteral("Bonjour.lmvault"));
        m_vault.SetLockSound(nullptr);
        m_vault.SetAgentLink(nullptr);
        // The order matters: the format is chosen from the folder, that format object creates the
        // vault, and only then can the vault be opened and unlocked with the same password.
        m_vault.ChooseFormat(folder);
        m_vault.GetFormat()->CreateVault(folder, WidePassword(u"vault password"));
        m_vault.Open(folder);
        ASSERT_TRUE(m_vault.Unlock(WidePassword(u"vault password")));
    }

    // Declared before the vault so that it is destroyed after it; the folder outlives the vault
    // that has it open.
    QTemporaryDir m_dir;
    TKeychain m_vault;
};

TEST_F(BonjourWindow, TheWindowAdvertisesItsPortAndVaultWhileOpen)
{
    {
        // The inner block ends the window's life before the last check, which expects its
        // advertisement to go with it. The final argument turns advertising on.
        TFrmWiFiSync form(nullptr, m_vault, QHostAddress::LocalHost, true);
        if (!form.Port())
            GTEST_SKIP() << "no port of the list is free";
        const QList<QStringList> seen = Browse();
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen[0].value(3), Browsed(WiFiServiceName(HostName())));
        EXPECT_EQ(seen[0].value(8), QString::number(form.Port()));
        EXPECT_EQ(seen[0].value(9), QStringLiteral("\"uuid=%1\" \"build=%2\" \"name=%3\"")
                                        .arg(QString::fromLatin1(m_vault.GetFormat()->VaultId()),
                                             GetProgramVersion(), HostName()));
    }
    EXPECT_TRUE(GoneFromBrowse());
}

TEST_F(BonjourWindow, WithAllTenPortsTakenNothingIsAdvertised)
{
    std::vector<std::unique_ptr<QTcpServer>> taken;
    for (const int port : kWiFiSyncPorts) {
        // The servers are kept in the vector to the end of the test; one destroyed at the end of
        // its round would free its port again for the window.
        auto blocker = std::make_unique<QTcpServer>();
        if (!blocker->listen(QHostAddress::LocalHost, quint16(port)))
            GTEST_SKIP() << "port " << port << " is in use here";
        taken.push_back(std::move(blocker));
    }
    TFrmWiFiSync form(nullptr, m_vault, QHostAddress::LocalHost, true);
    EXPECT_EQ(form.Port(), 0);
    // The window is still open during this browse, so an empty list means nothing was registered,
    // not that it was withdrawn.
    EXPECT_TRUE(Browse().isEmpty());
}

} // namespace
} // namespace lm::test
