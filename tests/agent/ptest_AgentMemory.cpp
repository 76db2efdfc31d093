// The real agent's memory as root reads it, while the agent runs as a user: a paired python
// extension's fills of a login leave its password only in locked pages, and once the vault locks,
// nowhere. The road runs as the test account under a private X server (the agent is not
// dumpable, so only root reads it); at each point it names the agent's pid and waits while root
// counts the password in UTF-8 and UTF-16 in the agent's writable mappings.
#include "tests/agent/AgentProcessFixture.h"
#include "tests/support/HeapScan.h"

#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#include <poll.h>
#include <unistd.h>

namespace lm {
namespace {

using namespace test;

// Where the road reads the password from; it leaves the agent's environment before the agent starts.
constexpr char kSecretVariable[] = "LM_AGENT_MEMORY_SECRET";

// One line from standard input, without waiting for it: the test's own window keeps answering
// the agent meanwhile.
bool TakeInputLine(QByteArray& line)
{
    pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    while (::poll(&input, 1, 0) > 0) {
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) != 1)
            return true;
        if (c == '\n')
            return true;
        line += c;
    }
    return false;
}

class AgentMemoryRoad : public AgentProcess
{
  protected:
    void SetUp() override
    {
        m_secret = qgetenv(kSecretVariable);
        if (m_secret.isEmpty())
            GTEST_SKIP() << "started by AgentMemory as root, which reads the agent's memory";
        qunsetenv(kSecretVariable);
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "no xdotool";
        AgentProcess::SetUp();
    }
    // Names the agent and the point reached, and waits until root has read its memory. The
    // vault's folder goes with it: the agent holds its name in plain memory, so root's reading
    // of that memory is proved to find what is there.
    void Scan(const char* point)
    {
        std::printf("scan %lld %s %s\n", m_agent.processId(), point, qPrintable(m_folder));
        std::fflush(stdout);
        QByteArray answer;
        ASSERT_TRUE(WaitFor([&] { return TakeInputLine(answer); }, 120000)) << "root did not answer";
        EXPECT_EQ(answer, "go");
    }
    // Authorize is the left of the two buttons at the pairing window's foot.
    void Pair(TPeer& peer, const QString& line)
    {
        const QString pairing = AgentWindow(QStringLiteral("Lockmere"));
        ASSERT_FALSE(pairing.isEmpty()) << "no pairing window\n" << peer.Lines().join(u'\n').toStdString();
        ClickWhenSettled(pairing,
                         [](QSize size) { return QPoint(size.width() / 2 - 55, size.height() - 30); });
        ASSERT_TRUE(peer.WaitForLine(line, 60000)) << peer.Lines().join(u'\n').toStdString();
    }

    QByteArray m_secret;
};

TEST_F(AgentMemoryRoad, FillsThenLock)
{
    const QByteArray login = NewItem(1,
                                     R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
                                     R"({"designation":"password","name":"p","value":")" +
                                         m_secret + R"("}]})",
                                     'A', u"Shop", u"https://shop.example.com/login");
    OpenMainWindow();
    ASSERT_TRUE(SendUnlock());
    ASSERT_EQ(Told(1), QStringList{"unlock correct horse"});

    TPeer extension(QStringLiteral(LM_PYTHON), {ScriptPath("lm_agent4_peer.py"), QString::number(AgentPort()),
                                                "chrome-extension://lockmere-memory-test", "memory-test",
                                                "fills-held", QString::fromLatin1(login), "3"});
    Pair(extension, QStringLiteral("filled 3"));
    Scan("fills");
    extension.CloseInput();
    ASSERT_TRUE(extension.Finish());
    EXPECT_EQ(extension.ExitCode(), 0) << extension.Lines().join(u'\n').toStdString();
    Scan("closed");

    // The main program's lock.
    EXPECT_EQ(Send(kLockState, 0, 0), 0);
    Scan("locked");
    EXPECT_EQ(Send(kServing), 1) << "the agent still answers";
}

struct TScanned
{
    QString point;
    TProcessCopies utf8;
    TProcessCopies utf16;
    int folder = -1;
};

TEST(AgentMemory, AFilledPasswordStaysInLockedPagesAndGoesWithTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root reads the memory of an agent that is not dumpable";
    if (!kHeapScanUsable)
        GTEST_SKIP() << "the agent is built under AddressSanitizer, whose shadow the scan cannot read";
    // Distinctive, and plain ASCII, so that a copy in JSON, in Latin-1 or in UTF-8 reads the same.
    QByteArray secret("Mem-");
    constexpr char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    for (int i = 0; i < 20; ++i)
        secret += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)];
    const QString wide = QString::fromLatin1(secret);
    const QByteArray utf16(reinterpret_cast<const char*>(wide.utf16()), wide.size() * 2);

    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kSecretVariable), wide);
    QProcess road;
    road.setProcessEnvironment(environment);
    road.setProcessChannelMode(QProcess::MergedChannels);
    road.start(QStringLiteral(LM_AS_TEST_USER),
               {ScriptPath("with-xvfb"), QString::fromLocal8Bit(self), "--gtest_filter=AgentMemoryRoad.*"});
    ASSERT_TRUE(road.waitForStarted(10000));

    QList<TScanned> scans;
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (road.state() != QProcess::NotRunning && clock.elapsed() < 170000) {
        road.waitForReadyRead(200);
        output += road.readAll();
        for (qsizetype end; (end = output.indexOf('\n')) >= 0; output.remove(0, end + 1)) {
            const QByteArray line = output.left(end);
            std::cout << line.constData() << '\n';
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 4 || fields[0] != "scan")
                continue;
            const qint64 pid = fields[1].toLongLong();
            const QString folder = QString::fromLocal8Bit(fields[3]);
            TScanned scanned{
                QString::fromLatin1(fields[2]), CopiesInProcessMemory(pid, secret),
                CopiesInProcessMemory(pid, utf16),
                CopiesInProcessMemory(pid, fields[3]).unlocked +
                    CopiesInProcessMemory(
                        pid, QByteArrayView(reinterpret_cast<const char*>(folder.utf16()), folder.size() * 2))
                        .unlocked};
            std::printf(
                "%s: the password outside locked pages %d in UTF-8, %d in UTF-16; inside them %d, %d; "
                "the vault's folder %d\n",
                qPrintable(scanned.point), scanned.utf8.unlocked, scanned.utf16.unlocked, scanned.utf8.locked,
                scanned.utf16.locked, scanned.folder);
            scans << scanned;
            road.write("go\n");
        }
    }
    if (road.state() != QProcess::NotRunning) {
        road.kill();
        road.waitForFinished(10000);
        FAIL() << "the road did not end";
    }
    output += road.readAll();
    std::cout << output.constData() << std::flush;
    if (road.exitCode() == 77 || (scans.isEmpty() && output.contains("[  SKIPPED ]")))
        GTEST_SKIP() << "the road could not run here: no X server or no xdotool";
    ASSERT_EQ(road.exitCode(), 0) << "the road failed";

    ASSERT_EQ(scans.size(), 3);
    for (const TScanned& scanned : scans) {
        SCOPED_TRACE(scanned.point.toStdString());
        ASSERT_GT(scanned.folder, 0) << "the agent's memory was not read";
        EXPECT_EQ(scanned.utf8.unlocked, 0);
        EXPECT_EQ(scanned.utf16.unlocked, 0);
    }
    const TScanned& locked = scans.back();
    EXPECT_EQ(locked.utf8.locked, 0) << "kept in locked pages through the lock";
    EXPECT_EQ(locked.utf16.locked, 0) << "kept in locked pages through the lock";
}

} // namespace
} // namespace lm
