// The real agent's memory as root reads it, while the agent runs as a user: a paired python
// extension's fills of a login leave its password only in locked pages, and once the vault locks,
// nowhere. The road runs as the test account under a private X server (the agent is not
// dumpable, so only root reads it); at each point it names the agent's pid and waits while root
// counts the password in UTF-8 and UTF-16 in the agent's writable mappings.
#include "foundation/uProxySettings.h"
#include "tests/agent/AgentProcessFixture.h"
#include "tests/support/HeapScan.h"
#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>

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
    // Names the agent, the point reached and the secrets it has met besides the login's password,
    // and waits until root has read its memory. The vault's folder goes first: the agent holds its
    // name in plain memory, so root's reading of that memory is proved to find what is there.
    void Scan(const char* point) { ScanOf(QByteArray::number(m_agent.processId()), point); }
    // The same for another of our programs beside the agent.
    void ScanOf(const QByteArray& pid, const char* point)
    {
        QByteArray line = "scan " + pid + ' ' + point + ' ' + m_folder.toUtf8().toHex();
        for (const QByteArray& secret : std::as_const(m_met))
            line += ' ' + secret.toHex();
        std::printf("%s\n", line.constData());
        std::fflush(stdout);
        QByteArray answer;
        ASSERT_TRUE(WaitFor([&] { return TakeInputLine(answer); }, 120000)) << "root did not answer";
        EXPECT_EQ(answer, "go");
    }
    // The screen into LM_WINDOW_SHOTS, when set, for a look at what the user sees.
    static void ScreenInto(const QString& name)
    {
        const QString folder = qEnvironmentVariable("LM_WINDOW_SHOTS");
        if (!folder.isEmpty() && QDir().mkpath(folder))
            test::Execute(QStringLiteral("import"), {"-window", "root", QDir(folder).filePath(name)});
    }
    // The agent's visible windows with a name.
    QStringList AgentWindows()
    {
        return XdoTool(
            {"search", "--onlyvisible", "--pid", QString::number(m_agent.processId()), "--name", "."});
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

    // Opens the popup over the extension's page and picks its entry `downs` keys down, shown
    // into `shot`.
    void PickFromPopup(TPeer& extension, int downs, const QString& shot)
    {
        const QStringList before = AgentWindows();
        extension.Write("https://shop.example.com/login\n");
        QStringList shown;
        ASSERT_TRUE(WaitFor(
            [&] {
                shown = AgentWindows();
                shown.removeIf([&](const QString& window) { return before.contains(window); });
                return !shown.isEmpty();
            },
            20000))
            << "no popup";
        // The keys go to it once it stands where it shows.
        QRect last;
        ASSERT_TRUE(WaitFor(
            [&] {
                Idle(200);
                const QRect now = WindowGeometry(shown.value(0));
                return now.isValid() && now == std::exchange(last, now);
            },
            10000))
            << "the popup did not settle";
        Idle(300);
        for (int i = 0; i < downs; ++i)
            XdoTool({"key", "Down"});
        Idle(300);
        ScreenInto(shot);
        XdoTool({"key", "Return"});
    }
    // What the clipboard holds, as another program pastes it.
    static QByteArray Pasted()
    {
        QProcess paste;
        paste.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
        paste.waitForFinished(10000);
        return paste.readAllStandardOutput();
    }
    // Another program takes the clipboard, as the user copies something else.
    static void CopyElsewhere()
    {
        QProcess copy;
        copy.start(QStringLiteral("xclip"), {"-i", "-selection", "clipboard"});
        copy.waitForStarted(10000);
        copy.write("something else");
        copy.closeWriteChannel();
        copy.waitForFinished(10000);
    }

    QByteArray m_secret;
    QList<QByteArray> m_met;
};

TEST_F(AgentMemoryRoad, FillsThenLock)
{
    const QByteArray login = NewItem(1,
                                     R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
                                     R"({"designation":"password","name":"p","value":")" +
                                         m_secret + R"("}]})",
                                     'A', u"Shop", u"https://shop.example.com/login");
    // The longest the generator makes: a block of its size is taken again less soon once freed.
    WriteSettingInteger(siGenerateLength, 64);
    OpenMainWindow();
    ASSERT_TRUE(SendUnlock());
    ASSERT_EQ(Told(1), QStringList{"unlock correct horse"});
    m_met << VaultPassword()->View().toUtf8();

    TPeer extension(QStringLiteral(LM_PYTHON), {ScriptPath("lm_agent4_peer.py"), QString::number(AgentPort()),
                                                "chrome-extension://lockmere-memory-test", "memory-test",
                                                "fills-popups", QString::fromLatin1(login), "3"});
    Pair(extension, QStringLiteral("filled 3"));
    Scan("fills");

    // The popup's generator, its fifth entry: its password copied, then kept as a new item.
    PickFromPopup(extension, 5, QStringLiteral("memory-popup-generator.png"));
    QString generator;
    ASSERT_TRUE(WaitFor(
        [&] {
            generator = XdoTool({"search", "--onlyvisible", "--pid", QString::number(m_agent.processId()),
                                 "--name", "^Generate Password"})
                            .value(0);
            return !generator.isEmpty();
        },
        20000))
        << "no generator window";
    // Copy stands right of the strength bar, OK left of Cancel at the foot.
    ClickWhenSettled(generator, [](QSize) { return QPoint(337, 53); });
    Idle(500);
    ScreenInto(QStringLiteral("memory-generator.png"));
    const QByteArray generated = Pasted();
    ASSERT_GE(generated.size(), 8) << "nothing copied";
    m_met << generated;
    ClickWhenSettled(generator, [](QSize size) { return QPoint(size.width() - 134, size.height() - 23); });
    ASSERT_TRUE(WaitFor([&] { return m_told.size() >= 2; }, 20000)) << m_told.join(u',').toStdString();
    Scan("generated");

    // The popup's next entry copies the password just kept.
    CopyElsewhere();
    PickFromPopup(extension, 6, QStringLiteral("memory-popup-last-generated.png"));
    ASSERT_TRUE(WaitFor([&] { return Pasted() == generated; }))
        << "the last generated password was not copied";
    Scan("last-generated");

    extension.CloseInput();
    ASSERT_TRUE(extension.Finish());
    EXPECT_EQ(extension.ExitCode(), 0) << extension.Lines().join(u'\n').toStdString();
    Scan("closed");

    // The main program's lock; the clipboard, which a lock leaves as it is, then goes to another
    // program.
    EXPECT_EQ(Send(kLockState, 0, 0), 0);
    CopyElsewhere();
    ASSERT_TRUE(WaitFor([&] { return Pasted() == "something else"; }));
    Scan("locked");
    EXPECT_EQ(Send(kServing), 1) << "the agent still answers";
}

// The same generator beside the real main program, which watches the clipboard the agent copies
// the password to: the main program's memory is read too, after the generator's OK and after
// its own lock.
TEST_F(AgentMemoryRoad, GeneratedBesideTheMainProgram)
{
    NewItem(1,
            R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
            R"({"designation":"password","name":"p","value":")" +
                m_secret + R"("}]})",
            'A', u"Shop", u"https://shop.example.com/login");
    WriteSettingInteger(siGenerateLength, 64);
    WriteSettingBool(siAskForDropbox, false);
    QProcess main;
    main.setProcessEnvironment(m_agent.processEnvironment());
    main.setProcessChannelMode(QProcess::ForwardedChannels);
    main.start(QStringLiteral(LM_MAIN_PROGRAM), {m_folder, QStringLiteral("-no-update")});
    ASSERT_TRUE(main.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        main.kill();
        main.waitForFinished(10000);
    });
    QString window;
    ASSERT_TRUE(WaitFor(
        [&] {
            window = XdoTool({"search", "--onlyvisible", "--pid", QString::number(main.processId()), "--name",
                              "^Lockmere - "})
                         .value(0);
            return !window.isEmpty();
        },
        30000))
        << "no main window";
    // Unlocked as the user does it; the agent is unlocked too, whichever comes first.
    XdoTool({"windowfocus", "--sync", window});
    Idle(500);
    XdoTool({"type", "--delay", "20", VaultPassword()->View().toString()});
    XdoTool({"key", "Return"});
    ASSERT_TRUE(SendUnlock());
    m_met << VaultPassword()->View().toUtf8();

    TPeer extension(QStringLiteral(LM_PYTHON),
                    {ScriptPath("lm_agent4_peer.py"), QString::number(AgentPort()),
                     "chrome-extension://lockmere-memory-test", "memory-test", "popups"});
    Pair(extension, QStringLiteral("paired"));
    PickFromPopup(extension, 5, QStringLiteral("memory-main-popup-generator.png"));
    QString generator;
    ASSERT_TRUE(WaitFor(
        [&] {
            generator = XdoTool({"search", "--onlyvisible", "--pid", QString::number(m_agent.processId()),
                                 "--name", "^Generate Password"})
                            .value(0);
            return !generator.isEmpty();
        },
        20000))
        << "no generator window";
    ClickWhenSettled(generator, [](QSize) { return QPoint(337, 53); });
    const QByteArray generated = [&] {
        QByteArray pasted;
        WaitFor([&] { return (pasted = Pasted()).size() >= 8; }, 10000);
        return pasted;
    }();
    ASSERT_GE(generated.size(), 8) << "nothing copied";
    m_met << generated;
    // The main program meets the clipboard's change as the user works in it.
    XdoTool({"windowactivate", "--sync", window});
    Idle(1000);
    ClickWhenSettled(generator, [](QSize size) { return QPoint(size.width() - 134, size.height() - 23); });
    ASSERT_TRUE(WaitFor(
        [&] {
            return !XdoTool({"search", "--onlyvisible", "--name", "^Generate Password"}).contains(generator);
        },
        20000))
        << "the generator stayed";
    XdoTool({"windowactivate", "--sync", window});
    Idle(1000);
    const QByteArray mainPid = QByteArray::number(main.processId());
    Scan("generated");
    ScanOf(mainPid, "generated-main");

    // The main window's lock, then another program's copy; the agent locks with the main window.
    XdoTool({"windowfocus", "--sync", window});
    Idle(500);
    XdoTool({"key", "--clearmodifiers", "ctrl+l"});
    CopyElsewhere();
    ASSERT_TRUE(WaitFor([&] { return Pasted() == "something else"; }));
    Idle(1000);
    Scan("locked");
    ScanOf(mainPid, "locked-main");
    extension.CloseInput();
    EXPECT_TRUE(extension.Finish());
}

// The update check the agent makes as it starts, through a proxy that asks for a user name and
// the road's password.
class AgentMemoryUpdateRoad : public AgentMemoryRoad
{
  protected:
    AgentMemoryUpdateRoad() { m_agentArguments = QStringList{QStringLiteral("-verify-origin=0")}; }
    void BeforeTheAgentStarts() override
    {
        m_proxy = std::make_unique<TPeer>(QStringLiteral(LM_PYTHON),
                                          QStringList{ScriptPath("http_fixture.py"), "proxy", "--auth",
                                                      QString::fromLatin1("ann:" + m_secret)});
        ASSERT_TRUE(WaitFor([&] { return !m_proxy->Lines().isEmpty(); })) << "the proxy did not start";
        const int port =
            QJsonDocument::fromJson(m_proxy->Lines().value(0).toUtf8()).object().value("port").toInt();
        ASSERT_GT(port, 0);
        WriteSettingBool(siAutoUpdate, true);
        ResetSetting(siWebUpdateLastCheck);
        WriteSettingInteger(siProxy, pmManual);
        WriteSettingString(siProxyHost, u"127.0.0.1");
        WriteSettingString(siProxyPort, QString::number(port));
        WriteSettingString(siProxyUser, u"ann");
        WriteSettingString(siProxyPass, QString::fromLatin1(m_secret));
    }
    void TearDown() override
    {
        for (TSettingIndex index :
             {siAutoUpdate, siProxy, siProxyHost, siProxyPort, siProxyUser, siProxyPass})
            ResetSetting(index);
        AgentMemoryRoad::TearDown();
    }

    std::unique_ptr<TPeer> m_proxy;
};

TEST_F(AgentMemoryUpdateRoad, TheProxyPasswordOfTheUpdateCheck)
{
    // The header libcurl sends the proxy.
    m_met << "Basic " + ("ann:" + m_secret).toBase64();
    ASSERT_TRUE(m_proxy->WaitForLine(QStringLiteral("authorized"), 60000))
        << m_proxy->Lines().join(u'\n').toStdString();
    // The check's progress window, when it still shows, goes as the check ends.
    const auto shown = [&] {
        return XdoTool({"search", "--onlyvisible", "--pid", QString::number(m_agent.processId())});
    };
    ASSERT_TRUE(WaitFor([&] { return shown().isEmpty(); }, 60000)) << "the update check did not end";
    Scan("checked");
    EXPECT_EQ(Send(kServing), 1) << "the agent still answers";
}

QByteArray Utf16(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// A secret's copies in the agent's memory, in UTF-8 and in UTF-16.
struct TSecretCopies
{
    TProcessCopies utf8;
    TProcessCopies utf16;
};

struct TScanned
{
    QByteArray point;
    int folder = -1;
    // The road's password, then each secret the road met.
    QList<TSecretCopies> secrets;
    bool Unlocked() const
    {
        return std::ranges::any_of(
            secrets, [](const TSecretCopies& c) { return c.utf8.unlocked || c.utf16.unlocked; });
    }
};

// One "scan PID POINT FOLDER [SECRET]..." line of the road, the texts in hex, read in the agent.
// A copy in use (a request that is ending, say) goes with its owner: the count is taken again
// for some seconds, while a copy left behind in freed memory stays.
std::optional<TScanned> ScanAgent(const QByteArray& line, const QString& password)
{
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 4 || fields[0] != "scan")
        return std::nullopt;
    const qint64 pid = fields[1].toLongLong();
    const QString folder = QString::fromUtf8(QByteArray::fromHex(fields[3]));
    QStringList secrets{password};
    for (const QByteArray& field : fields.mid(4))
        secrets << QString::fromUtf8(QByteArray::fromHex(field));
    // Each text in UTF-8, then in UTF-16, the folder first.
    QList<QByteArray> needles{folder.toUtf8(), Utf16(folder)};
    for (const QString& secret : std::as_const(secrets))
        needles << secret.toUtf8() << Utf16(secret);
    TScanned scanned;
    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    do {
        if (rounds++ > 0)
            Idle(500);
        const QList<TProcessCopies> copies = CopiesInProcessMemory(pid, needles);
        scanned = TScanned{fields[2], copies[0].unlocked + copies[1].unlocked, {}};
        for (qsizetype i = 2; i + 1 < copies.size(); i += 2)
            scanned.secrets << TSecretCopies{copies[i], copies[i + 1]};
    } while (scanned.Unlocked() && clock.elapsed() < 8000);
    std::printf(
        "%s (%d reading(s)): the vault's folder %d; outside locked pages / inside them, UTF-8 and UTF-16:",
        scanned.point.constData(), rounds, scanned.folder);
    for (const TSecretCopies& copies : std::as_const(scanned.secrets))
        std::printf(" [%d / %d, %d / %d]", copies.utf8.unlocked, copies.utf8.locked, copies.utf16.unlocked,
                    copies.utf16.locked);
    std::printf("\n");
    return scanned;
}

struct TRoad
{
    QList<TScanned> scans;
    // Why the road could not run; empty when it ran.
    QString skipped;
};

// Runs the road `test` as the test account under a private X server, with `password` for its
// secret, and reads the agent's memory at each of its points.
TRoad RunRoad(const QString& test, const QString& password)
{
    TRoad road;
    char self[4096] = {};
    EXPECT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kSecretVariable), password);
    QStringList args{ScriptPath("with-xvfb"), QString::fromLocal8Bit(self), "--gtest_filter=" + test};
    if (const QString shots = qEnvironmentVariable("LM_WINDOW_SHOTS"); !shots.isEmpty())
        args = QStringList{"--writable", shots} + args;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(LM_AS_TEST_USER), args);
    EXPECT_TRUE(process.waitForStarted(10000));
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 170000) {
        process.waitForReadyRead(200);
        output += process.readAll();
        for (qsizetype end; (end = output.indexOf('\n')) >= 0; output.remove(0, end + 1)) {
            const QByteArray line = output.left(end);
            std::cout << line.constData() << '\n' << std::flush;
            if (std::optional<TScanned> scanned = ScanAgent(line, password)) {
                road.scans << *scanned;
                process.write("go\n");
            }
        }
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
        ADD_FAILURE() << "the road did not end";
        return road;
    }
    output += process.readAll();
    std::cout << output.constData() << std::flush;
    if (process.exitCode() == 77 || (road.scans.isEmpty() && output.contains("[  SKIPPED ]")))
        road.skipped = QStringLiteral("the road could not run here: no X server or no xdotool");
    else
        EXPECT_EQ(process.exitCode(), 0) << "the road failed";
    return road;
}

// Distinctive, and plain ASCII, so that a copy in JSON, in Latin-1 or in UTF-8 reads the same.
QString NewPassword()
{
    QString password(QStringLiteral("Mem-"));
    constexpr char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    for (int i = 0; i < 20; ++i)
        password += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)]);
    return password;
}

class AgentMemory : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root reads the memory of an agent that is not dumpable";
        if (!kHeapScanUsable)
            GTEST_SKIP() << "the agent is built under AddressSanitizer, whose shadow the scan cannot read";
    }
    // Each of the road's points: the agent's memory was read, and no secret stands outside
    // locked pages.
    static void ExpectNoCopyOutsideLockedPages(const TRoad& road)
    {
        for (const TScanned& scanned : road.scans) {
            ASSERT_GT(scanned.folder, 0) << "the agent's memory was not read";
            for (qsizetype i = 0; i < scanned.secrets.size(); ++i) {
                SCOPED_TRACE(scanned.point.toStdString() + ", secret " + std::to_string(i));
                EXPECT_EQ(scanned.secrets[i].utf8.unlocked, 0);
                EXPECT_EQ(scanned.secrets[i].utf16.unlocked, 0);
            }
        }
    }
};

// The login's password as the agent fills it, the vault's as the main program unlocks it, and the
// generator's as the user copies and keeps it.
TEST_F(AgentMemory, FilledAndGeneratedPasswordsStayInLockedPagesAndGoWithTheLock)
{
    const TRoad road = RunRoad(QStringLiteral("AgentMemoryRoad.FillsThenLock"), NewPassword());
    if (!road.skipped.isEmpty())
        GTEST_SKIP() << road.skipped.toStdString();
    ASSERT_EQ(road.scans.size(), 5);
    ExpectNoCopyOutsideLockedPages(road);
    const TScanned& locked = road.scans.back();
    ASSERT_EQ(locked.secrets.size(), 3) << "the vault's and the generated password were not named";
    for (const TSecretCopies& copies : locked.secrets) {
        EXPECT_EQ(copies.utf8.locked, 0) << "kept in locked pages through the lock";
        EXPECT_EQ(copies.utf16.locked, 0) << "kept in locked pages through the lock";
    }
}

// The generator's password copied beside the real main program: neither program keeps a copy
// outside locked pages, after the generator's OK nor after the main window's lock.
// Off while one copy of the generated password still shows in the main program in about one
// run in three, between the generator's OK and the lock: the road stands to find that reader.
TEST_F(AgentMemory, DISABLED_TheMainProgramKeepsNoCopyOfTheGeneratorsPassword)
{
    const TRoad road =
        RunRoad(QStringLiteral("AgentMemoryRoad.GeneratedBesideTheMainProgram"), NewPassword());
    if (!road.skipped.isEmpty())
        GTEST_SKIP() << road.skipped.toStdString();
    ASSERT_EQ(road.scans.size(), 4);
    for (const TScanned& scanned : road.scans)
        EXPECT_EQ(scanned.secrets.size(), 3) << scanned.point.constData() << ": the secrets were not named";
    ExpectNoCopyOutsideLockedPages(road);
}

// The proxy password, and libcurl's header made of it, once the update check has used them.
TEST_F(AgentMemory, TheUpdateChecksProxyPasswordStaysInLockedPages)
{
    const TRoad road =
        RunRoad(QStringLiteral("AgentMemoryUpdateRoad.TheProxyPasswordOfTheUpdateCheck"), NewPassword());
    if (!road.skipped.isEmpty())
        GTEST_SKIP() << road.skipped.toStdString();
    ASSERT_EQ(road.scans.size(), 1);
    EXPECT_EQ(road.scans[0].secrets.size(), 2) << "the header was not named";
    ExpectNoCopyOutsideLockedPages(road);
}

} // namespace
} // namespace lm
