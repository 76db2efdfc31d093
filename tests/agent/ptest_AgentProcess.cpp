// The real agent program, and this test standing for the main program beside it, on a vault made
// for the run, under a private X server and a runtime folder of their own: the serving switch
// seen by a python client, the sealed unlock and the locks, the screen saver's lock, the kept
// log's folder rule, a record of the wrong size, a sender or a main window of the same program
// copied elsewhere, a paired python extension's login saved or its password changed through the
// save windows, clicked with xdotool, and the update check's proxy script across a sleep of the
// machine (a moved wall clock); and the agent's windows over a real Chromium window, their
// captions and owners as the X server has them, a key held as the pairing window shows, and the
// global shortcut on a German layout.
#include "tests/agent/AgentProcessFixture.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/vault/Format3Vault.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

// Last: its macros would clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace lm {
namespace {

using namespace test;

// How often a process's threads ran and for how long, as the scheduler counts them, and how
// often they went to sleep of themselves: each such sleep ends in one wakeup. A busy machine
// adds runs (a thread put aside for another and run again) but no sleeps, so the sleeps judge.
struct TRunCount
{
    qint64 Runs = 0;
    qint64 Sleeps = 0;
    qint64 CpuNs = 0;
};

TRunCount RunCount(qint64 pid)
{
    TRunCount count;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + '/' + task + "/schedstat");
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = file.readAll().simplified().split(' ');
        if (fields.size() < 3)
            continue;
        count.CpuNs += fields[0].toLongLong();
        count.Runs += fields[2].toLongLong();
        QFile status(tasks + '/' + task + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                count.Sleeps += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return count;
}

TEST_F(AgentProcess, ServingSwitchClosesTheExtensionsConnections)
{
    EXPECT_EQ(Send(kServing), 1);
    TPeer client(QStringLiteral(LM_PYTHON),
                 {test::ScriptPath("ws_wait_close.py"), QString::number(AgentPort())});
    ASSERT_TRUE(client.WaitForLine("connected")) << client.Lines().join('\n').toStdString();
    EXPECT_EQ(Send(kServe, 0), 0);
    ASSERT_TRUE(client.Finish());
    EXPECT_EQ(client.ExitCode(), 0) << client.Lines().join('\n').toStdString();
    EXPECT_TRUE(client.Lines().value(1).startsWith("closed ")) << client.Lines().join('\n').toStdString();
    EXPECT_EQ(Send(kServing), 0);
    EXPECT_TRUE(WaitFor([&] { return AgentPort() == 0; })) << "no longer listening";
    Send(kServe, 1);
    EXPECT_EQ(Send(kServing), 1);
    EXPECT_TRUE(WaitFor([&] { return AgentPort() != 0; }));
}

// A process's resident memory as its status file tells it; readable for a process that is not
// dumpable too.
qint64 ResidentBytesOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

// Forty peers each send 16 MiB of a message they never end, over either framing: the agent grows
// by at most the cap its unfinished messages share, not by the flood.
TEST_F(AgentProcess, AFloodOfUnfinishedMessagesHoldsTheCapInEitherFraming)
{
    for (const char* framing : {"hixie", "rfc"}) {
        const qint64 idle = ResidentBytesOf(m_agent.processId());
        ASSERT_GT(idle, 0);
        TPeer flood(QStringLiteral(LM_PYTHON),
                    {test::ScriptPath("ws_flood.py"), QString::number(AgentPort()), QStringLiteral("40"),
                     QString::number(16 * 1024 * 1024), QString::fromLatin1(framing)});
        ASSERT_TRUE(flood.WaitForLine("sent", 120000)) << flood.Lines().join('\n').toStdString();
        Idle(500);
        const qint64 flooded = ResidentBytesOf(m_agent.processId());
        std::cout << framing << ": agent resident " << idle / 1048576 << " MiB idle, " << flooded / 1048576
                  << " MiB under the flood\n";
        EXPECT_LT(flooded - idle, qint64(64 + 96) * 1024 * 1024) << framing;
        flood.CloseInput();
        EXPECT_TRUE(flood.Finish());
    }
    // It still serves.
    TPeer client(QStringLiteral(LM_PYTHON),
                 {test::ScriptPath("ws_wait_close.py"), QString::number(AgentPort())});
    EXPECT_TRUE(client.WaitForLine("connected")) << client.Lines().join('\n').toStdString();
}

// Idle peers fill every one of the agent's connections after an extension paired: the paired
// connection stays and is served, and another extension still gets in and pairs.
TEST_F(AgentProcess, IdlePeersAtTheConnectionLimitMakeRoomForAPairedExtension)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "no xdotool";
    const QStringList peer{test::ScriptPath("lm_agent4_peer.py"), QString::number(AgentPort()),
                           "chrome-extension://lockmere-limit-test", "limit-test", "popups"};
    TPeer paired(QStringLiteral(LM_PYTHON), peer);
    const QString pairing = AgentWindow(QStringLiteral("Lockmere"));
    ASSERT_FALSE(pairing.isEmpty()) << paired.Lines().join(u'\n').toStdString();
    ClickWhenSettled(pairing, [](QSize size) { return QPoint(size.width() / 2 - 55, size.height() - 30); });
    ASSERT_TRUE(paired.WaitForLine("paired", 30000)) << paired.Lines().join(u'\n').toStdString();

    TPeer idle(QStringLiteral(LM_PYTHON), {test::ScriptPath("ws_flood.py"), QString::number(AgentPort()),
                                           QString::number(kWsMaxConnections), QStringLiteral("0")});
    ASSERT_TRUE(idle.WaitForLine("sent", 120000)) << idle.Lines().join(u'\n').toStdString();
    QStringList other = peer;
    other[2] = QStringLiteral("chrome-extension://lockmere-limit-other");
    other[3] = QStringLiteral("limit-other");
    TPeer nextTab(QStringLiteral(LM_PYTHON), other);
    const QString second = AgentWindow(QStringLiteral("Lockmere"), 60000);
    ASSERT_FALSE(second.isEmpty()) << nextTab.Lines().join(u'\n').toStdString();
    ClickWhenSettled(second, [](QSize size) { return QPoint(size.width() / 2 - 55, size.height() - 30); });
    EXPECT_TRUE(nextTab.WaitForLine("paired", 30000)) << nextTab.Lines().join(u'\n').toStdString();

    // The first tab is still heard: its popup shows.
    paired.Write("https://shop.example.com/login\n");
    EXPECT_TRUE(paired.WaitForLine("sent")) << paired.Lines().join(u'\n').toStdString();
    EXPECT_TRUE(WaitFor([&] {
        return !XdoTool({"search", "--onlyvisible", "--pid", QString::number(m_agent.processId()), ""})
                    .isEmpty();
    })) << "the paired tab's popup did not show";
    XdoTool({"key", "Escape"});
    for (TPeer* each : {&paired, &nextTab, &idle})
        each->CloseInput();
    EXPECT_TRUE(paired.Finish());
    EXPECT_EQ(paired.ExitCode(), 0) << paired.Lines().join(u'\n').toStdString();
}

TEST_F(AgentProcess, SealedUnlockAndTheLocks)
{
    OpenMainWindow();
    EXPECT_TRUE(SendUnlock());
    // Unlocked: the agent hands the password back to our main program (setting 18).
    EXPECT_EQ(Told(1), QStringList{"unlock correct horse"});
    EXPECT_TRUE(SendUnlock()) << "while unlocked the atom is only freed";
    EXPECT_EQ(Told(0), QStringList{});

    // The main program's own auto-lock locks the agent too, without telling it back.
    EXPECT_EQ(Send(kLockState, 1, 0), 0);
    EXPECT_EQ(Told(0), QStringList{});
    EXPECT_TRUE(SendUnlock());
    EXPECT_EQ(Told(1), QStringList{"unlock correct horse"}) << "it was locked";

    EXPECT_EQ(Send(kPasswordChanged), 0);
    EXPECT_EQ(Told(1), QStringList{"lock 0"});
}

// The main program posts its lock as it quits and is gone before the agent reads it: the lock
// still holds, every time.
TEST_F(AgentProcess, ALockFromAProgramThatEndedAtOnceLocksTheAgent)
{
    OpenMainWindow();
    ASSERT_TRUE(SendUnlock());
    ASSERT_EQ(Told(1), QStringList{"unlock correct horse"});
    for (int round = 0; round < 10; ++round)
        for (int post = 0; post < 10; ++post) {
            QProcess poster;
            poster.start(QStringLiteral(LM_MAIN_PEER), {QStringLiteral("lock")});
            ASSERT_TRUE(poster.waitForFinished(10000)) << "the poster did not end within 10 s";
            ASSERT_EQ(poster.exitCode(), 0) << "the poster found no agent";
            // Another connection's unlock may be read before the lock: it is sent again until
            // the locked agent hands the password back.
            const bool locked = WaitFor(
                [&] {
                    EXPECT_TRUE(SendUnlock());
                    Idle(100);
                    return std::exchange(m_told, {}).contains(QStringLiteral("unlock correct horse"));
                },
                15000);
            ASSERT_TRUE(locked) << "round " << round << ", lock " << post
                                << ": the agent did not lock within 15 s";
        }
}

// The agent's own auto-lock (its screen-saver trigger, on by default) hears the X server start
// its screen saver, though no clock looks for it.
TEST_F(AgentProcess, TheScreenSaverLocksTheAgentsVault)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    OpenMainWindow();
    ASSERT_TRUE(SendUnlock());
    ASSERT_EQ(Told(1), QStringList{"unlock correct horse"});
    Idle(500);
    EXPECT_EQ(Told(0), QStringList{});
    XActivateScreenSaver(display);
    XSync(display, False);
    EXPECT_EQ(Told(1), QStringList{"lock 1"});
    XResetScreenSaver(display);
    XSync(display, False);
    XCloseDisplay(display);
    // Locked, it asks for the password again.
    EXPECT_TRUE(SendUnlock());
    EXPECT_EQ(Told(1), QStringList{"unlock correct horse"}) << "it was locked";
}

TEST_F(AgentProcess, KeptLogOnlyIntoThePrivateReportFolder)
{
    const QString good = PrivateRuntimeFolder(QStringLiteral("reports")) + "/TervaLockmere.agent.log.txt";
    EXPECT_EQ(Send(kSaveLog, 0, LPARAM(StringToGlobalAtom(good.toUtf8()))), 1);
    QByteArray out;
    EXPECT_EQ(
        test::RunPython({"-c",
                         "import sys; text = open(sys.argv[1], encoding='utf-8', errors='strict').read();"
                         " sys.exit(0 if 'TFrmLmAgent: Lockmere ' in text else 1)",
                         good},
                        {}, &out),
        0)
        << out.toStdString();

    const bool tmpExisted = QFile::exists("/tmp/x");
    for (const char* bad : {"/tmp/x", "../x"})
        EXPECT_EQ(Send(kSaveLog, 0, LPARAM(StringToGlobalAtom(QByteArray(bad)))), 0) << bad;
    EXPECT_FALSE(QFile::exists(m_work.filePath("x")));
    if (!tmpExisted) {
        EXPECT_FALSE(QFile::exists("/tmp/x"));
    }
}

// The agent as installed, with the browser's code signature checked.
class AgentProcessVerifying : public AgentProcess
{
  protected:
    AgentProcessVerifying() { m_verifyCodeSignature = true; }
};

TEST_F(AgentProcessVerifying, APythonPeerIsDeniedForItsCodeSignature)
{
    TPeer client(QStringLiteral(LM_PYTHON), {test::ScriptPath("lm_extension_peer.py"), "unanswered",
                                             QString::number(AgentPort()), "chrome-extension://python-peer"});
    ASSERT_TRUE(client.Finish());
    EXPECT_EQ(client.ExitCode(), 0) << client.Lines().join('\n').toStdString();
    EXPECT_EQ(client.Lines(), QStringList{"unanswered"});
    const QString saved = PrivateRuntimeFolder(QStringLiteral("reports")) + "/TervaLockmere.agent.log.txt";
    ASSERT_EQ(Send(kSaveLog, 0, LPARAM(StringToGlobalAtom(saved.toUtf8()))), 1);
    const QString log = QString::fromUtf8(test::ReadAll(saved));
    EXPECT_TRUE(
        log.contains("Denying connection from chrome-extension://python-peer. Invalid code signature."))
        << log.right(2000).toStdString();
    EXPECT_FALSE(log.contains("[authNew]")) << log.right(2000).toStdString();
}

TEST_F(AgentProcess, CopyDataOfAnotherSizeAnswersZero)
{
    OpenMainWindow();
    const QByteArray data(47, 'x');
    const COPYDATASTRUCT record{.dwData = 0, .cbData = DWORD(data.size()), .lpData = data.constData()};
    EXPECT_EQ(SendCopyData(m_window, m_main->Handle(), record), 0);
    EXPECT_EQ(Send(kServing), 1) << "the agent still answers";
}

TEST_F(AgentProcess, TheSameProgramElsewhereGetsNoPassword)
{
    // A sealed password sent by the copy is dropped: the vault stays locked.
    OpenMainWindow();
    TPeer sender(ForeignPeer(), {"unlock", "correct horse"});
    ASSERT_TRUE(sender.Finish());
    EXPECT_EQ(sender.Lines(), QStringList{"answer 0 freed 1"});
    EXPECT_EQ(Told(0), QStringList{});
    EXPECT_TRUE(SendUnlock());
    EXPECT_EQ(Told(1), QStringList{"unlock correct horse"}) << "it was still locked";
    Send(kPasswordChanged);
    EXPECT_EQ(Told(1), QStringList{"lock 0"});
    m_main.reset();

    // As the main window, the peer beside the agent gets the password, the copy only the lock.
    struct Case
    {
        QString program;
        QStringList lines;
    } cases[] = {{QStringLiteral(LM_MAIN_PEER), {"ready", "unlock correct horse", "lock 0"}},
                 {ForeignPeer(), {"ready", "lock 0"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        TPeer main(c.program, {"listen"});
        ASSERT_TRUE(main.WaitForLine("ready"));
        EXPECT_TRUE(SendUnlock());
        Idle(1000);
        Send(kPasswordChanged);
        EXPECT_TRUE(main.WaitForLine("lock 0"));
        EXPECT_EQ(main.Lines(), c.lines);
    }
}

} // namespace

// The fixture's own namespace, as its other members are defined in its header.
namespace test {

// A paired python extension's submitted form, sent with `scenario`'s arguments after "save-held",
// answered in the save window of the unlocked vault by `answer`; the item written as the
// independent reader unlocks it with the vault's password, with its "uuid", empty on failure.
QJsonObject AgentProcess::SaveThroughTheSaveWindow(const QStringList& scenario,
                                                   const std::function<void(const QString&)>& answer)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        ADD_FAILURE() << "no xdotool";
        return {};
    }
    OpenMainWindow();
    EXPECT_TRUE(SendUnlock());
    EXPECT_EQ(Told(1), QStringList{"unlock correct horse"});

    TPeer extension(QStringLiteral(LM_PYTHON),
                    QStringList{test::ScriptPath("lm_agent4_peer.py"), QString::number(AgentPort()),
                                "chrome-extension://lockmere-save-test", "save-test", "save-held"} +
                        scenario);
    const auto output = [&] { return extension.Lines().join(u'\n').toStdString(); };
    // The pairing asks first: Authorize is the left of the two buttons at the window's foot.
    const QString pairing = AgentWindow(QStringLiteral("Lockmere"));
    EXPECT_FALSE(pairing.isEmpty()) << "no pairing window\n" << output();
    if (pairing.isEmpty())
        return {};
    // Captions as the desktop shows them: the window's own, nothing appended.
    EXPECT_EQ(XdoTool({"getwindowname", pairing}), QStringList{"Lockmere"});
    ClickWhenSettled(pairing, [](QSize size) { return QPoint(size.width() / 2 - 55, size.height() - 30); });
    EXPECT_TRUE(extension.WaitForLine("sent", 60000)) << output();

    const QString save = AgentWindow(QStringLiteral("Lockmere Auto-Save"));
    EXPECT_FALSE(save.isEmpty()) << "no save window\n" << output();
    if (save.isEmpty())
        return {};
    EXPECT_EQ(XdoTool({"getwindowname", save}), QStringList{"Lockmere Auto-Save"});
    answer(save);
    EXPECT_TRUE(WaitFor([&] { return m_told.size() >= 2; }, 20000)) << m_told.join(u',').toStdString();
    Idle(300);
    EXPECT_EQ(m_told.size(), 2) << m_told.join(u',').toStdString();
    if (m_told.size() != 2 || !m_told[1].startsWith("0x8007 "))
        return {};
    EXPECT_EQ(m_told[0], "0x8006");
    const QString uuid = m_told[1].mid(7);
    EXPECT_EQ(uuid.size(), 32);
    EXPECT_TRUE(WaitFor([&] { return AgentWindow(QStringLiteral("Lockmere Auto-Save"), 0).isEmpty(); }))
        << "the save window stayed";
    extension.CloseInput();
    EXPECT_TRUE(extension.Finish());
    EXPECT_EQ(extension.ExitCode(), 0) << output();
    EXPECT_TRUE(extension.Lines().contains("ok")) << output();

    const bool folderOfFiles = m_folder.endsWith(u".tervakeychain");
    QByteArray dump;
    if (folderOfFiles) {
        QByteArray err;
        EXPECT_EQ(
            test::RunPython({test::ScriptPath(QStringLiteral("tervakeychain.py")), QStringLiteral("read-all"),
                             m_folder, QString::fromLatin1(QByteArray("correct horse").toHex())},
                            {}, &dump, &err),
            0)
            << err.constData();
    } else {
        dump = test::RunLmVaultScript({"dump", m_folder}, "correct horse");
    }
    const QJsonObject items = QJsonDocument::fromJson(dump).object().value("items").toObject();
    QJsonObject item;
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it.key().compare(uuid, Qt::CaseInsensitive) == 0)
            item = it.value().toObject();
    EXPECT_FALSE(item.isEmpty()) << "the saved item is not in the vault";
    if (!folderOfFiles) {
        EXPECT_TRUE(item.value("hmac_ok").toBool());
    }
    if (!item.isEmpty())
        item.insert(QStringLiteral("uuid"), uuid);
    return item;
}

// The save window over a vault made read-only after it opened: the press tells why in the
// window, which stays with what was typed and logs the reason; once the folder is writable
// again the same press saves.
void AgentProcess::PressWhileTheVaultIsReadOnly(const QString& window, const std::function<void()>& press)
{
    const QRect before = WindowGeometry(window);
    {
        TReadOnlyFolder readOnly(m_folder);
        press();
        EXPECT_TRUE(WaitFor([&] { return WindowGeometry(window).height() > before.height(); }, 20000))
            << "the window showed no reason within 20 s";
        EXPECT_TRUE(WaitFor([&] { return m_told.size() >= 2; }, 20000));
        EXPECT_EQ(m_told, (QStringList{"0x8006", "0x8007"})) << "a write was told";
        const std::string log = AgentLog();
        EXPECT_NE(log.find("The login could not be saved: "), std::string::npos) << log;
        EXPECT_NE(log.find("Permission denied"), std::string::npos) << log;
        EXPECT_EQ(log.find("Typed-Pa55word!"), std::string::npos) << "a password in the log";
        EXPECT_EQ(log.find("New-Pa55word!"), std::string::npos) << "a password in the log";
    }
    m_told.clear();
    EXPECT_FALSE(WindowGeometry(window).isEmpty()) << "the window went";
    press();
}

} // namespace test

namespace {

TEST_F(AgentProcess, APairedExtensionsLoginIsSavedThroughTheClickedSaveWindow)
{
    // Save is the rightmost button at the save window's foot, on a grid 425 units wide.
    const QJsonObject item = SaveThroughTheSaveWindow({"auto-save"}, [](const QString& save) {
        ClickWhenSettled(save, [](QSize size) {
            const double unit = size.width() / 425.0;
            return QPoint(qRound(375 * unit), size.height() - qRound(23 * unit));
        });
    });
    ASSERT_FALSE(item.isEmpty());
    const QJsonObject overview = item.value("overview").toObject();
    EXPECT_EQ(overview.value("title").toString(), "newshop.example.org");
    EXPECT_EQ(overview.value("url").toString(), "https://www.newshop.example.org/signin");
    QStringList fields;
    for (const QJsonValue field : item.value("details").toObject().value("fields").toArray())
        fields << field.toObject().value("designation").toString() + '=' +
                      field.toObject().value("value").toString();
    EXPECT_EQ(fields, (QStringList{"username=ann", "password=Typed-Pa55word!"}));
}

TEST_F(AgentProcess, ASaveIntoAReadOnlyVaultSaysWhyKeepsTheWindowAndSavesOnceItCan)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QJsonObject item = SaveThroughTheSaveWindow({"auto-save"}, [this](const QString& save) {
        PressWhileTheVaultIsReadOnly(save, [&] {
            ClickWhenSettled(save, [](QSize size) {
                const double unit = size.width() / 425.0;
                return QPoint(qRound(375 * unit), size.height() - qRound(23 * unit));
            });
        });
    });
    ASSERT_FALSE(item.isEmpty());
    QStringList fields;
    for (const QJsonValue field : item.value("details").toObject().value("fields").toArray())
        fields << field.toObject().value("value").toString();
    EXPECT_EQ(fields, (QStringList{"ann", "Typed-Pa55word!"}));
}

TEST_F(AgentProcess, AnUpdateIntoAReadOnlyVaultSaysWhyKeepsTheNewPasswordAndUpdatesOnceItCan)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QByteArray uuid = NewItem(1,
                                    R"({"fields":[{"designation":"username","name":"user","value":"ann"},)"
                                    R"({"designation":"password","name":"pass","value":"secret-1"}]})",
                                    'A', u"New Shop", u"https://www.newshop.example.org/signin");
    const QJsonObject item = SaveThroughTheSaveWindow(
        {"change-password", R"("secret-1")", R"("New-Pa55word!")"}, [this](const QString& update) {
            PressWhileTheVaultIsReadOnly(update, [&] {
                XdoTool({"windowfocus", update});
                XdoTool({"key", "Return"});
            });
        });
    ASSERT_FALSE(item.isEmpty());
    EXPECT_EQ(item.value("uuid").toString(), QString::fromLatin1(uuid));
    QStringList passwords;
    for (const QJsonValue field : item.value("details").toObject().value("fields").toArray())
        if (field.toObject().value("designation").toString() == u"password")
            passwords << field.toObject().value("value").toString();
    EXPECT_EQ(passwords, QStringList{"New-Pa55word!"});
}

// The same two roads over a vault of the folder-of-files format.
class AgentProcessFolderOfFiles : public AgentProcess
{
  protected:
    void BeforeTheAgentStarts() override
    {
        m_folder = m_dir.filePath(QStringLiteral("Test.tervakeychain"));
        ASSERT_TRUE(test::CopyTemplateInto(m_folder));
        m_filesHost = std::make_unique<test::TTestKeychain>(m_folder);
        m_files = std::make_unique<TKeychainFormat3>(m_filesHost.get());
        m_files->CreateVault(m_folder, test::VaultPassword());
        WriteSettingString(siLocation, m_folder);
    }
    QByteArray NewLogin(QByteArrayView details, QStringView title, QStringView urls)
    {
        const QByteArray uuid = NewUUID().toLatin1().toUpper();
        EXPECT_TRUE(m_files->CreateItem(TLmNewItem{.Kind = 1,
                                                   .Uuid = uuid,
                                                   .Created = 100,
                                                   .Updated = 200,
                                                   .Title = title.toString(),
                                                   .Urls = urls.toString(),
                                                   .Details = NewSecureStringA(details)}))
            << m_files->LastError().toStdString();
        EXPECT_TRUE(m_files->CommitItem(uuid)) << m_files->LastError().toStdString();
        return uuid;
    }

    std::unique_ptr<test::TTestKeychain> m_filesHost;
    std::unique_ptr<TKeychainFormat3> m_files;
};

TEST_F(AgentProcessFolderOfFiles, ASaveIntoAReadOnlyVaultSaysWhyKeepsTheWindowAndSavesOnceItCan)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QJsonObject item = SaveThroughTheSaveWindow({"auto-save"}, [this](const QString& save) {
        PressWhileTheVaultIsReadOnly(save, [&] {
            ClickWhenSettled(save, [](QSize size) {
                const double unit = size.width() / 425.0;
                return QPoint(qRound(375 * unit), size.height() - qRound(23 * unit));
            });
        });
    });
    ASSERT_FALSE(item.isEmpty());
    QStringList fields;
    for (const QJsonValue field : item.value("details").toObject().value("fields").toArray())
        fields << field.toObject().value("value").toString();
    EXPECT_EQ(fields, (QStringList{"ann", "Typed-Pa55word!"}));
}

TEST_F(AgentProcessFolderOfFiles, AnUpdateIntoAReadOnlyVaultSaysWhyKeepsTheNewPasswordAndUpdatesOnceItCan)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QByteArray uuid = NewLogin(R"({"fields":[{"designation":"username","name":"user","value":"ann"},)"
                                     R"({"designation":"password","name":"pass","value":"secret-1"}]})",
                                     u"New Shop", u"https://www.newshop.example.org/signin");
    const QJsonObject item = SaveThroughTheSaveWindow(
        {"change-password", R"("secret-1")", R"("New-Pa55word!")"}, [this](const QString& update) {
            PressWhileTheVaultIsReadOnly(update, [&] {
                XdoTool({"windowfocus", update});
                XdoTool({"key", "Return"});
            });
        });
    ASSERT_FALSE(item.isEmpty());
    EXPECT_EQ(item.value("uuid").toString().toUpper(), QString::fromLatin1(uuid));
    QStringList passwords;
    for (const QJsonValue field : item.value("details").toObject().value("fields").toArray())
        if (field.toObject().value("designation").toString() == u"password")
            passwords << field.toObject().value("value").toString();
    EXPECT_EQ(passwords, QStringList{"New-Pa55word!"});
}

// A page that changes a login's password: the old one goes into the login's history as UTF-8.
// One that has none (a lone high surrogate, as another program stored it) is kept as its
// code-page reading "?", not dropped as an empty text.
TEST_F(AgentProcess, AChangedPasswordWithNoUtf8FormStaysInTheHistoryAsItsCodePageReading)
{
    const QByteArray uuid = NewItem(1,
                                    R"({"fields":[{"designation":"username","name":"user","value":"ann"},)"
                                    R"({"designation":"password","name":"pass","value":"\ud83d"}]})",
                                    'A', u"New Shop", u"https://www.newshop.example.org/signin");
    // Update is the window's default button.
    const QJsonObject item = SaveThroughTheSaveWindow(
        {"change-password", R"("\ud83d")", R"("New-Pa55word!")"}, [](const QString& update) {
            XdoTool({"windowfocus", update});
            XdoTool({"key", "Return"});
        });
    ASSERT_FALSE(item.isEmpty());
    EXPECT_EQ(item.value("uuid").toString(), QString::fromLatin1(uuid)) << "another item was written";
    const QJsonObject details = item.value("details").toObject();
    QStringList history;
    for (const QJsonValue entry : details.value("passwordHistory").toArray())
        history << entry.toObject().value("value").toString();
    EXPECT_EQ(history, QStringList{"?"});
    QStringList passwords;
    for (const QJsonValue field : details.value("fields").toArray())
        if (field.toObject().value("designation").toString() == u"password")
            passwords << field.toObject().value("value").toString();
    EXPECT_EQ(passwords, QStringList{"New-Pa55word!"});
}

// The program's windows while its extensions come and go: each holds only its own client.
TEST_F(AgentProcess, EachWindowHoldsOnlyItsOwnTabAndEndsAsTheUserExpects)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "no xdotool";
    OpenMainWindow();
    ASSERT_TRUE(SendUnlock());
    ASSERT_EQ(Told(1), QStringList{"unlock correct horse"});
    const auto pairAt = [&](TPeer& peer, const QString& line) {
        const QString pairing = AgentWindow(QStringLiteral("Lockmere"));
        ASSERT_FALSE(pairing.isEmpty()) << "no pairing window\n" << peer.Lines().join(u'\n').toStdString();
        ClickWhenSettled(pairing,
                         [](QSize size) { return QPoint(size.width() / 2 - 55, size.height() - 30); });
        ASSERT_TRUE(peer.WaitForLine(line, 60000)) << peer.Lines().join(u'\n').toStdString();
    };
    const QStringList peer{test::ScriptPath("lm_agent4_peer.py"), QString::number(AgentPort()),
                           "chrome-extension://lockmere-save-test"};
    TPeer saving(QStringLiteral(LM_PYTHON), peer + QStringList{"saving-tab", "save-held", "auto-save"});
    pairAt(saving, "sent");
    const QString save = AgentWindow(QStringLiteral("Lockmere Auto-Save"));
    ASSERT_FALSE(save.isEmpty()) << "no save window";

    // Another extension pairs and is served while the save window shows.
    const QString uuid(32, u'a');
    TPeer other(QStringLiteral(LM_PYTHON), peer + QStringList{"other-tab", "served-after-go", uuid, "3"});
    pairAt(other, "paired");
    other.CloseInput();
    ASSERT_TRUE(other.Finish());
    EXPECT_EQ(other.ExitCode(), 0) << other.Lines().join(u'\n').toStdString();
    EXPECT_TRUE(other.Lines().contains("served 3")) << other.Lines().join(u'\n').toStdString();
    EXPECT_FALSE(AgentWindow(QStringLiteral("Lockmere Auto-Save"), 0).isEmpty()) << "the save window went";
    // The user ends it. Its tab closes meanwhile.
    saving.CloseInput();
    ASSERT_TRUE(saving.Finish());
    XdoTool({"windowclose", save});
    EXPECT_TRUE(WaitFor([&] { return AgentWindow(QStringLiteral("Lockmere Auto-Save"), 0).isEmpty(); }));

    // Over a locked vault, a tab's popup asks for the master password; the tab goes, so does that.
    Send(kLockState, 0, 0);
    Told(0);
    const QStringList before =
        XdoTool({"search", "--onlyvisible", "--pid", QString::number(m_agent.processId()), "--name", "."});
    TPeer asking(QStringLiteral(LM_PYTHON),
                 peer + QStringList{"asking-tab", "popup-held", "https://shop.example.com/login"});
    pairAt(asking, "sent");
    QStringList shown;
    const auto newWindows = [&] {
        shown = XdoTool(
            {"search", "--onlyvisible", "--pid", QString::number(m_agent.processId()), "--name", "."});
        shown.removeIf([&](const QString& window) { return before.contains(window); });
        return shown;
    };
    // Once the pairing window has gone, what is new is the unlock window.
    ASSERT_TRUE(WaitFor(
        [&] { return AgentWindow(QStringLiteral("Lockmere"), 0).isEmpty() && !newWindows().isEmpty(); },
        20000))
        << "no unlock window";
    Idle(500);
    ASSERT_EQ(newWindows().size(), 1);
    EXPECT_TRUE(XdoTool({"getwindowname", shown.value(0)}).value(0).contains(QStringLiteral("Lockmere")));
    asking.CloseInput();
    ASSERT_TRUE(asking.Finish());
    EXPECT_TRUE(WaitFor([&] { return newWindows().isEmpty(); }, 10000))
        << "the unlock window outlived its tab";

    // Over an open vault the popup shows; a lock from the main program ends it, its tab still there.
    ASSERT_TRUE(SendUnlock());
    Told(0);
    TPeer looking(QStringLiteral(LM_PYTHON),
                  peer + QStringList{"looking-tab", "popup-held", "https://shop.example.com/login"});
    pairAt(looking, "sent");
    ASSERT_TRUE(WaitFor(
        [&] { return AgentWindow(QStringLiteral("Lockmere"), 0).isEmpty() && !newWindows().isEmpty(); },
        20000))
        << "no popup";
    Send(kLockState, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return newWindows().isEmpty(); }, 10000)) << "the popup outlived the lock";
    looking.CloseInput();
    ASSERT_TRUE(looking.Finish());
    EXPECT_EQ(Send(kServing), 1) << "the agent still answers";
}

// The pairing window stays through a lock, as pairing needs no vault, and goes with its tab; the
// error of a fill that filled nothing goes with its tab too, and the agent serves on.
class AgentProcessFillErrors : public AgentProcess
{
  protected:
    AgentProcessFillErrors() { m_fillErrorsInWindows = true; }
    // The screen into LM_WINDOW_SHOTS, when set, for a look at what the user sees.
    static void ScreenInto(const QString& name)
    {
        const QString folder = qEnvironmentVariable("LM_WINDOW_SHOTS");
        if (!folder.isEmpty() && QDir().mkpath(folder))
            test::Execute(QStringLiteral("import"), {"-window", "root", QDir(folder).filePath(name)});
    }
};

TEST_F(AgentProcessFillErrors, ThePairingAndTheFillErrorWindowsLastAsLongAsTheirTabs)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "no xdotool";
    OpenMainWindow();
    ASSERT_TRUE(SendUnlock());
    ASSERT_EQ(Told(1), QStringList{"unlock correct horse"});
    const QStringList peer{test::ScriptPath("lm_agent4_peer.py"), QString::number(AgentPort()),
                           "chrome-extension://lockmere-pairing-test"};
    const QString uuid(32, u'a');

    auto pairing = std::make_unique<TPeer>(QStringLiteral(LM_PYTHON),
                                           peer + QStringList{"pairing-tab", "served-after-go", uuid, "0"});
    ASSERT_FALSE(AgentWindow(QStringLiteral("Lockmere")).isEmpty()) << "no pairing window";
    Send(kLockState, 0, 0);
    Told(0);
    Idle(1000);
    EXPECT_FALSE(AgentWindow(QStringLiteral("Lockmere"), 0).isEmpty()) << "the lock ended the pairing window";
    ScreenInto(QStringLiteral("pairing-after-lock.png"));
    pairing.reset();
    EXPECT_TRUE(WaitFor([&] { return AgentWindow(QStringLiteral("Lockmere"), 0).isEmpty(); }, 10000))
        << "the pairing window outlived its tab";

    TPeer failing(QStringLiteral(LM_PYTHON), peer + QStringList{"failing-tab", "results-held", uuid});
    const QString window = AgentWindow(QStringLiteral("Lockmere"));
    ASSERT_FALSE(window.isEmpty()) << "no pairing window";
    ClickWhenSettled(window, [](QSize size) { return QPoint(size.width() / 2 - 55, size.height() - 30); });
    ASSERT_TRUE(failing.WaitForLine("sent", 60000)) << failing.Lines().join(u'\n').toStdString();
    ASSERT_FALSE(AgentWindow(QStringLiteral("Error")).isEmpty()) << "no error window";
    Idle(500);
    ScreenInto(QStringLiteral("fill-error.png"));
    failing.CloseInput();
    ASSERT_TRUE(failing.Finish());
    EXPECT_TRUE(WaitFor([&] { return AgentWindow(QStringLiteral("Error"), 0).isEmpty(); }, 10000))
        << "the error window outlived its tab";
    EXPECT_EQ(Send(kServing), 1) << "the agent still answers";
}

TEST_F(AgentProcess, AnIdleAgentWithAnUnlockedVaultSleeps)
{
    OpenMainWindow();
    ASSERT_TRUE(SendUnlock());
    ASSERT_EQ(Told(1), QStringList{"unlock correct horse"});
    // Nothing happens from here on: the agent should run only when its work is due, not on a
    // clock. The test's own loop does not talk to it.
    Idle(2000);
    const qint64 pid = m_agent.processId();
    const TRunCount before = RunCount(pid);
    QElapsedTimer clock;
    clock.start();
    Idle(10000);
    const TRunCount after = RunCount(pid);
    const double seconds = double(clock.elapsed()) / 1000;
    const double wakeups = double(after.Sleeps - before.Sleeps) / seconds;
    const double runs = double(after.Runs - before.Runs) / seconds;
    const double cpuMs = double(after.CpuNs - before.CpuNs) / 1e6 / seconds;
    std::cout << "idle agent: " << wakeups << " wakeups/s (" << runs << " runs/s), " << cpuMs
              << " ms CPU/s\n";
    ASSERT_GT(before.Runs, 0) << "no schedstat for the agent";
    ASSERT_GT(before.Sleeps, 0) << "no switch counts for the agent";
    EXPECT_LT(wakeups, 1.0);

    // Asleep, it still sees the user: a click anywhere tells the main program of activity.
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "no xdotool";
    EXPECT_EQ(m_activity, 0);
    XdoTool({"mousemove", "5", "5", "click", "1"});
    EXPECT_TRUE(WaitFor([&] { return m_activity > 0; })) << "no activity told";
}

// The origin of the product's extension for Chrome: the agent takes such a connection for Chrome's
// and looks for Chrome's window.
constexpr char kChromeOrigin[] = "chrome-extension://hbkmnfcogdjelpaidmhlnbojkcgeapfi";

// The agent's windows over a real browser's window: Debian's Chromium on this X server, with the
// python extension speaking for it (its origin names Chrome). What the desktop shows of each
// window is read with xdotool and xprop; with LM_WINDOW_SHOTS set, the screen is saved there as
// each window shows.
// The agent under a wall clock the test moves forward while its steady clock runs on as before,
// as a machine finds them when it wakes from sleep (libfaketime, reading again each second the
// file the test writes).
class AgentProcessWokenFromSleep : public AgentProcess
{
  protected:
    void SetUp() override
    {
        if (QByteArray(LM_LIBFAKETIME).isEmpty())
            GTEST_SKIP() << "needs libfaketime";
        ASSERT_TRUE(m_clock.isValid());
        WriteClock("+0");
        m_agentVariables = {{"LD_PRELOAD", LM_LIBFAKETIME},
                            {"FAKETIME_TIMESTAMP_FILE", ClockFile()},
                            {"FAKETIME_CACHE_DURATION", "1"},
                            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
        AgentProcess::SetUp();
    }
    // The proxy and the update service the test set are not the next test's.
    void TearDown() override
    {
        AgentProcess::TearDown();
        ResetSetting(siProxy);
        ResetSetting(siProxyAutoConfigURL);
        TRegistry registry(HKEY_CURRENT_USER);
        if (registry.OpenKey(GetProductRegistryKey(), false))
            registry.DeleteValue(QString::fromLatin1(UpdateServiceHostSetting.ValueName));
        ClearSettingsCache();
    }
    // The agent's wall clock stands `offset` ("+16m") ahead of the true time once this returns.
    void MoveClock(const QByteArray& offset)
    {
        WriteClock(offset);
        Idle(2500);
    }
    // Asks the agent for its update check; true when `server` printed `line` for it. The check
    // has ended (its progress window gone) when this returns.
    bool UpdateCheckReaches(test::TFixtureServer& server, const QByteArray& line)
    {
        server.Lines();
        PostMessage(m_window, kUpdateCheck, 0, 0);
        const bool reached = WaitFor([&] { return server.Lines().contains(line); }, 30000);
        WaitFor([&] { return AgentWindow(QStringLiteral("Lockmere"), 0).isEmpty(); }, 30000);
        return reached;
    }

  private:
    QString ClockFile() const { return m_clock.filePath("faketime.rc"); }
    void WriteClock(const QByteArray& offset)
    {
        // Whole or not at all: the library may read the file at any moment.
        QSaveFile file(ClockFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(offset + '\n');
        ASSERT_TRUE(file.commit());
    }

    QTemporaryDir m_clock;
};

// The proxy script an agent running for days asks is fetched again once the machine has slept
// past its time: a script that now names another proxy, and one that ran out of time before it
// was mended, are followed by the agent's update check. (The agent reads the script's address
// once.)
TEST_F(AgentProcessWokenFromSleep, TheUpdateCheckFollowsAProxyScriptOnceTheMachineSleptPastItsTime)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    test::TFixtureServer scripts({"serve", "--files", files.path()});
    test::TFixtureServer first({"proxy"});
    test::TFixtureServer second({"proxy"});
    test::TFixtureServer service({"listen"});
    ASSERT_TRUE(scripts.IsRunning() && first.IsRunning() && second.IsRunning() && service.IsRunning());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(service.Port());
    {
        TRegistry registry(HKEY_CURRENT_USER);
        ASSERT_TRUE(registry.OpenKey(GetProductRegistryKey(), true));
        registry.WriteString(QString::fromLatin1(UpdateServiceHostSetting.ValueName),
                             QString::fromLatin1(host));
    }
    WriteSettingInteger(siProxy, pmAutoConfig);
    WriteSettingString(siProxyAutoConfigURL, scripts.URL(QStringLiteral("/files/proxy.pac")));
    const auto naming = [](const test::TFixtureServer& proxy) {
        return "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:" +
               QByteArray::number(proxy.Port()) + "'; }";
    };
    const QByteArray tunnel = "request CONNECT " + host + " HTTP/1.1";
    const QByteArray hanging = "function FindProxyForURL(url, host) { for (;;) {} }";
    const struct
    {
        const char* step;
        QByteArray script; // the script served from now on; empty: as before
        int minutes;       // the clock moved forward before the check
        test::TFixtureServer* reached;
        QByteArray line; // what that server prints for the check
    } steps[] = {
        // Stopped at its time limit, the script names no proxy: the check goes straight out.
        {"fetched and ran out of time", hanging, 0, &service, "accept"},
        {"not run again at once", naming(first), 0, &service, "accept"},
        {"mended script followed", {}, 16, &first, tunnel},
        {"kept a while", naming(second), 0, &first, tunnel},
        {"changed script followed", {}, 16, &second, tunnel},
    };
    int minutes = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        if (!s.script.isEmpty()) {
            QSaveFile file(files.filePath(QStringLiteral("proxy.pac")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(s.script);
            ASSERT_TRUE(file.commit());
        }
        if (s.minutes) {
            minutes += s.minutes;
            MoveClock('+' + QByteArray::number(minutes) + 'm');
        }
        ASSERT_TRUE(UpdateCheckReaches(*s.reached, s.line)) << AgentLog();
    }
}

class AgentWindows : public AgentProcess
{
  protected:
    void SetUp() override
    {
        AgentProcess::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty())
            GTEST_SKIP() << "needs chromium, xdotool, xprop and xmessage";
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        m_login = NewItem(1,
                          R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
                          R"({"designation":"password","name":"p","value":"Popup-Secret-1"}]})",
                          'A', u"Shop", u"https://shop.example.com/login");
        QStringList args{"--user-data-dir=" + m_work.filePath("chromium"),
                         "--no-first-run",
                         "--no-default-browser-check",
                         "--disable-gpu",
                         "--password-store=basic",
                         "--window-position=150,100",
                         "--window-size=720,540",
                         "about:blank"};
        // Chromium's own sandbox runs for a user; root must go without it.
        if (::geteuid() == 0)
            args.prepend(QStringLiteral("--no-sandbox"));
        m_chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_chromium.setStandardOutputFile(QProcess::nullDevice());
        // A group of its own: the browser's helpers, and its window, go with it.
        m_chromium.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_chromium.start(chromium, args);
        ASSERT_TRUE(m_chromium.waitForStarted(10000));
        ASSERT_TRUE(WaitFor(
            [&] {
                m_browser =
                    XdoTool({"search", "--onlyvisible", "--class", "chromium"}).value(0).toULongLong();
                return m_browser != 0 && WindowGeometry(Id(m_browser)).width() > 600;
            },
            60000))
            << "no Chromium window";
    }
    void TearDown() override
    {
        if (const qint64 group = m_chromium.processId(); group > 0) {
            ::kill(pid_t(-group), SIGTERM);
            if (!m_chromium.waitForFinished(10000))
                ::kill(pid_t(-group), SIGKILL);
            m_chromium.waitForFinished(5000);
            WaitFor(
                [&] {
                    return XdoTool({"search", "--onlyvisible", "--class", "chromium"}).isEmpty();
                },
                10000);
        }
        if (m_display) {
            // A key left down is held for every later test on this display: the server repeats
            // it into each window that takes the focus, and a held Escape ends them as they show.
            const QList<int> held = KeysHeld();
            for (const int key : held) {
                ADD_FAILURE() << "key code " << key << " left held down";
                XTestFakeKeyEvent(m_display, unsigned(key), False, 0);
            }
            XSync(m_display, False);
            XCloseDisplay(m_display);
        }
        AgentProcess::TearDown();
    }

    static QString Id(qulonglong window) { return QString::number(window); }
    static QString Caption(const QString& window) { return XdoTool({"getwindowname", window}).join(u'\n'); }
    // The window WM_TRANSIENT_FOR names; 0 for none.
    static qulonglong OwnerOf(const QString& window)
    {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {"-id", window, "WM_TRANSIENT_FOR"});
        xprop.waitForFinished(10000);
        const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
        const QRegularExpressionMatch id = QRegularExpression("window id # (0x[0-9a-f]+)").match(out);
        return id.hasMatch() ? id.captured(1).toULongLong(nullptr, 16) : 0;
    }
    // The top-level window holding the keyboard focus.
    qulonglong FocusedTopLevel() const
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        for (Window window = focus; window > 1;) {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, window, &root, &parent, &children, &count))
                return 0;
            if (children)
                XFree(children);
            if (parent == root)
                return window;
            window = parent;
        }
        return 0;
    }
    // The top-level windows from the bottom of the stack to its top.
    QList<qulonglong> Stacking() const
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        QList<qulonglong> order;
        if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            for (unsigned int i = 0; i < count; ++i)
                order << children[i];
        if (children)
            XFree(children);
        return order;
    }
    // The key codes the server has down.
    QList<int> KeysHeld() const
    {
        char keys[32] = {};
        XQueryKeymap(m_display, keys);
        QList<int> held;
        for (int code = 0; code < 256; ++code)
            if (keys[code / 8] & (1 << (code % 8)))
                held << code;
        return held;
    }
    QRect Browser() const { return WindowGeometry(Id(m_browser)); }
    // The window's centre stands on the browser's, give or take rounding.
    void ExpectCentredOverTheBrowser(const QString& window, const char* name) const
    {
        const QPoint gap = WindowGeometry(window).center() - Browser().center();
        EXPECT_LE(gap.manhattanLength(), 4)
            << name << " is off the browser's centre by " << gap.x() << "," << gap.y();
    }
    // The first visible window of the agent other than those given, as it settles.
    QString NewAgentWindow(const QStringList& known = {}, int ms = 20000)
    {
        QString found;
        WaitFor(
            [&] {
                for (const QString& window :
                     XdoTool({"search", "--onlyvisible", "--pid", QString::number(m_agent.processId()), ""}))
                    if (!known.contains(window) && WindowGeometry(window).width() > 1) {
                        found = window;
                        return true;
                    }
                return false;
            },
            ms);
        Idle(400);
        return found;
    }
    void Shot(const QString& name) const
    {
        const QString folder = qEnvironmentVariable("LM_WINDOW_SHOTS");
        if (!folder.isEmpty() && QDir().mkpath(folder))
            test::Execute(QStringLiteral("import"),
                          {"-window", "root", QDir(folder).filePath(name + QStringLiteral(".png"))});
    }
    void Keys(const QStringList& keys)
    {
        for (const QString& key : keys) {
            XdoTool({"key", key});
            Idle(250);
        }
    }
    // The product's extension for Chrome, played by the python peer.
    std::unique_ptr<TPeer> ChromeExtension(const QStringList& scenario) const
    {
        return std::make_unique<TPeer>(QStringLiteral(LM_PYTHON),
                                       QStringList{test::ScriptPath("lm_agent4_peer.py"),
                                                   QString::number(AgentPort()), kChromeOrigin,
                                                   "window-test"} +
                                           scenario);
    }
    // That extension paired through the clicked pairing window.
    std::unique_ptr<TPeer> PairedExtension(const QStringList& scenario)
    {
        auto extension = ChromeExtension(scenario);
        const QString pairing = AgentWindow(QStringLiteral("Lockmere"), 60000);
        EXPECT_FALSE(pairing.isEmpty()) << extension->Lines().join(u'\n').toStdString() << "\n" << AgentLog();
        if (pairing.isEmpty())
            return extension;
        ClickWhenSettled(pairing,
                         [](QSize size) { return QPoint(size.width() / 2 - 55, size.height() - 30); });
        return extension;
    }

    Display* m_display = nullptr;
    QProcess m_chromium;
    qulonglong m_browser = 0;
    QByteArray m_login;
};

// Another program is in front of the browser when the extension asks: the browser comes forward
// under the pairing window, which is the agent's own and centred over it, and has the focus back
// once the user has answered.
TEST_F(AgentWindows, ThePairingWindowComesWithTheBrowserForwardAroundIt)
{
    QProcess other;
    other.start(QStringLiteral("xmessage"), {"-geometry", "600x400+200+150", "in front of the browser"});
    ASSERT_TRUE(other.waitForStarted());
    qulonglong front = 0;
    ASSERT_TRUE(WaitFor([&] {
        front = XdoTool({"search", "--onlyvisible", "--class", "Xmessage"}).value(0).toULongLong();
        return front != 0;
    }));
    XdoTool({"windowraise", Id(front)});
    XdoTool({"windowfocus", Id(front)});
    ASSERT_TRUE(WaitFor([&] { return FocusedTopLevel() == front; }));

    const std::unique_ptr<TPeer> extension = ChromeExtension({"popups"});
    const QString pairing = AgentWindow(QStringLiteral("Lockmere"));
    ASSERT_FALSE(pairing.isEmpty()) << extension->Lines().join(u'\n').toStdString();
    Idle(500);
    Shot(QStringLiteral("pairing"));
    EXPECT_EQ(Caption(pairing), "Lockmere");
    const qulonglong owner = OwnerOf(pairing);
    EXPECT_NE(owner, 0u) << "the pairing window has no owner";
    EXPECT_NE(owner, m_browser) << "the pairing window is the agent's own";
    ExpectCentredOverTheBrowser(pairing, "the pairing window");
    const QList<qulonglong> stack = Stacking();
    EXPECT_GT(stack.indexOf(m_browser), stack.indexOf(front)) << "the browser stayed behind the other window";
    EXPECT_GT(stack.indexOf(pairing.toULongLong()), stack.indexOf(m_browser));

    ClickWhenSettled(pairing, [](QSize size) { return QPoint(size.width() / 2 - 55, size.height() - 30); });
    ASSERT_TRUE(extension->WaitForLine("paired", 30000)) << extension->Lines().join(u'\n').toStdString();
    EXPECT_TRUE(WaitFor([&] { return FocusedTopLevel() == m_browser; }, 5000))
        << "the focus is on " << FocusedTopLevel() << ", not on the browser " << m_browser;
    extension->CloseInput();
    EXPECT_TRUE(extension->Finish());
    other.kill();
    other.waitForFinished();
}

// Enter held down in the browser as the pairing window shows is no answer to it, however long the
// keyboard repeats it: only a key pressed once the window is there authorises.
TEST_F(AgentWindows, ThePairingWindowTakesOnlyAKeyPressedAfterItShows)
{
    XdoTool({"windowfocus", Id(m_browser)});
    ASSERT_TRUE(WaitFor([&] { return FocusedTopLevel() == m_browser; }));
    XdoTool({"keydown", "Return"});
    const std::unique_ptr<TPeer> extension = ChromeExtension({"popups"});
    const QString pairing = AgentWindow(QStringLiteral("Lockmere"));
    EXPECT_FALSE(pairing.isEmpty()) << extension->Lines().join(u'\n').toStdString();
    // Long enough for the repeats to reach the window that took the focus.
    Idle(2000);
    XdoTool({"keyup", "Return"});
    ASSERT_FALSE(pairing.isEmpty());
    Idle(500);
    EXPECT_FALSE(extension->Lines().contains("paired"))
        << "the held key authorised the extension" << AgentLog();
    EXPECT_FALSE(AgentWindow(QStringLiteral("Lockmere"), 0).isEmpty()) << "the held key ended the window";
    XdoTool({"windowfocus", pairing});
    Keys({"Return"});
    EXPECT_TRUE(extension->WaitForLine("paired", 30000)) << extension->Lines().join(u'\n').toStdString();
    extension->CloseInput();
    EXPECT_TRUE(extension->Finish());
}

// The save window belongs to the browser's window and stays centred over it once it has grown to
// hold the new login's choices.
TEST_F(AgentWindows, TheSaveWindowIsTheBrowsersAndCentredOverItOnceGrown)
{
    OpenMainWindow();
    ASSERT_TRUE(SendUnlock());
    ASSERT_EQ(Told(1), QStringList{"unlock correct horse"});
    const std::unique_ptr<TPeer> extension = PairedExtension({"save-held", "auto-save"});
    ASSERT_TRUE(extension->WaitForLine("sent", 60000)) << extension->Lines().join(u'\n').toStdString();
    const QString save = AgentWindow(QStringLiteral("Lockmere Auto-Save"));
    ASSERT_FALSE(save.isEmpty()) << extension->Lines().join(u'\n').toStdString();
    Idle(800);
    Shot(QStringLiteral("save"));
    EXPECT_EQ(Caption(save), "Lockmere Auto-Save");
    EXPECT_EQ(OwnerOf(save), m_browser);
    EXPECT_GT(WindowGeometry(save).height(), 200) << "the window did not grow";
    ExpectCentredOverTheBrowser(save, "the save window");
    XdoTool({"windowfocus", save});
    Keys({"Escape"});
    EXPECT_TRUE(WaitFor([&] { return AgentWindow(QStringLiteral("Lockmere Auto-Save"), 0).isEmpty(); }))
        << "Not Now left the window";
    extension->CloseInput();
    EXPECT_TRUE(extension->Finish());
}

TEST_F(AgentWindows, AnOlderExtensionGetsTheOutOfDateNoticeOverTheBrowser)
{
    const std::unique_ptr<TPeer> extension = ChromeExtension({"outdated"});
    const QString notice = AgentWindow(QStringLiteral("Your Lockmere Browser Extension is Out Of Date"));
    ASSERT_FALSE(notice.isEmpty()) << extension->Lines().join(u'\n').toStdString();
    Idle(500);
    Shot(QStringLiteral("out-of-date"));
    EXPECT_TRUE(extension->Lines().contains("refused")) << extension->Lines().join(u'\n').toStdString();
    ExpectCentredOverTheBrowser(notice, "the out-of-date notice");
    // Through the focus: a key aimed at a window that ends on its press leaves xdotool failing
    // before the release, and the key held.
    XdoTool({"windowfocus", notice});
    Keys({"Escape"});
    EXPECT_TRUE(WaitFor([&] {
        return AgentWindow(QStringLiteral("Your Lockmere Browser Extension is Out Of Date"), 0).isEmpty();
    }));
    extension->CloseInput();
    EXPECT_TRUE(extension->Finish());
}

// A user who never chose a global shortcut, on an X server set to a German layout before the
// agent starts.
class AgentWindowsGermanLayout : public AgentWindows
{
  protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QStandardPaths::findExecutable("setxkbmap").isEmpty())
            GTEST_SKIP() << "needs an X display and setxkbmap";
        ASSERT_EQ(test::Execute(QStringLiteral("setxkbmap"), {"-layout", "de"}), 0);
        m_layoutSet = true;
        AgentWindows::SetUp();
    }
    void TearDown() override
    {
        AgentWindows::TearDown();
        if (m_layoutSet)
            test::Execute(QStringLiteral("setxkbmap"), {"-layout", "us"});
    }

  private:
    bool m_layoutSet = false;
};

// That layout has no backslash key: Ctrl+# over the browser asks its extension for the page in
// front, and the popup (its unlock window for the locked vault) shows.
TEST_F(AgentWindowsGermanLayout, CtrlNumberSignOverTheBrowserBringsThePopup)
{
    const std::unique_ptr<TPeer> extension = PairedExtension({"shortcut"});
    ASSERT_TRUE(extension->WaitForLine("paired", 60000)) << extension->Lines().join(u'\n').toStdString();
    XdoTool({"windowfocus", Id(m_browser)});
    ASSERT_TRUE(WaitFor([&] { return FocusedTopLevel() == m_browser; }));
    Keys({"ctrl+numbersign"});
    EXPECT_TRUE(extension->WaitForLine("asked", 20000)) << AgentLog();
    const QString unlock = AgentWindow(QStringLiteral("Unlock Lockmere Vault"));
    ASSERT_FALSE(unlock.isEmpty()) << "no popup";
    Idle(500);
    Shot(QStringLiteral("shortcut-german-layout"));
    XdoTool({"windowfocus", unlock});
    Keys({"Escape"});
    EXPECT_TRUE(WaitFor([&] { return AgentWindow(QStringLiteral("Unlock Lockmere Vault"), 0).isEmpty(); }));
    extension->CloseInput();
    EXPECT_TRUE(extension->Finish());
}

// The agent as installed, with its peers' code signatures checked.
class AgentWindowsVerifying : public AgentWindows
{
  protected:
    AgentWindowsVerifying() { m_verifyCodeSignature = true; }
};

// A browser whose native-messaging host fails the check: its extension's first request after hello
// brings the invalid-signature window, over the browser in front and owned by it; nothing is
// answered.
TEST_F(AgentWindowsVerifying, AHostThatFailsTheCheckGetsTheInvalidSignatureWindowOverTheBrowser)
{
    XdoTool({"windowfocus", Id(m_browser)});
    ASSERT_TRUE(WaitFor([&] { return FocusedTopLevel() == m_browser; }));
    TPeer browser(QStringLiteral(LM_PYTHON),
                  {test::ScriptPath("nm_browser_peer.py"), QStringLiteral(LM_NM_HOST),
                   QStringLiteral("ext-unsigned"), QStringLiteral("denied")});
    ASSERT_TRUE(browser.WaitForLine("sent")) << browser.Lines().join(u'\n').toStdString();
    const QString window = AgentWindow(QStringLiteral("Lockmere"));
    ASSERT_FALSE(window.isEmpty()) << browser.Lines().join(u'\n').toStdString() << "\n" << AgentLog();
    Idle(500);
    Shot(QStringLiteral("invalid-signature"));
    EXPECT_EQ(Caption(window), "Lockmere");
    EXPECT_EQ(OwnerOf(window), m_browser);
    ExpectCentredOverTheBrowser(window, "the invalid-signature window");
    EXPECT_TRUE(browser.WaitForLine("unanswered")) << browser.Lines().join(u'\n').toStdString();
    EXPECT_NE(AgentLog().find("Denying connection from lockmere4."), std::string::npos);
    XdoTool({"windowfocus", window});
    Keys({"Escape"});
    EXPECT_TRUE(WaitFor([&] { return AgentWindow(QStringLiteral("Lockmere"), 0).isEmpty(); }))
        << "Cancel left the window";
    browser.CloseInput();
    ASSERT_TRUE(browser.Finish());
    EXPECT_EQ(browser.ExitCode(), 0) << browser.Lines().join(u'\n').toStdString();
}

// The locked vault is unlocked first; then each of the popup's windows is reached by the keys a
// user presses in the menu: the About box, the generator, the copied notice of a detail line and
// the insecure-page question.
TEST_F(AgentWindows, ThePopupsWindowsShowTheirCaptionsOverTheBrowser)
{
    WriteSettingInteger(siProtocolMatching, 1);
    const std::unique_ptr<TPeer> extension = PairedExtension({"popups"});
    ASSERT_TRUE(extension->WaitForLine("paired", 60000)) << extension->Lines().join(u'\n').toStdString();
    const auto popup = [&](const char* url) {
        extension->Write(QByteArray(url) + '\n');
        return NewAgentWindow();
    };

    popup("https://shop.example.com/login");
    const QString unlock = AgentWindow(QStringLiteral("Unlock Lockmere Vault"));
    ASSERT_FALSE(unlock.isEmpty()) << "no unlock window";
    Shot(QStringLiteral("unlock"));
    XdoTool({"windowfocus", unlock});
    XdoTool({"type", "--window", unlock, test::VaultPassword()->Text()});
    Keys({"Return"});
    const QString menu = NewAgentWindow({unlock});
    ASSERT_FALSE(menu.isEmpty()) << "no popup after the unlock";
    Shot(QStringLiteral("popup"));
    Keys({"Escape"});

    const struct
    {
        const char* url;
        QStringList keys;
        const char* caption;
        bool browsers; // owned by the browser's window, else centred over it
        const char* shot;
    } cases[] = {
        {"https://shop.example.com/login", {"Up", "Right", "Up", "Return"}, "About Lockmere", true, "about"},
        {"https://shop.example.com/login",
         {"Down", "Down", "Down", "Down", "Down", "Return"},
         "Generate Password",
         false,
         "generator"},
        {"https://shop.example.com/login", {"Down", "Tab", "Down", "Return"}, "Information", true, "copied"},
        {"http://shop.example.com/login", {"Down", "Return"}, "Warning", true, "insecure-page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        const QString menu = popup(c.url);
        ASSERT_FALSE(menu.isEmpty()) << "no popup";
        Keys(c.keys);
        const QString window = AgentWindow(QString::fromLatin1(c.caption));
        ASSERT_FALSE(window.isEmpty()) << "no window";
        Idle(500);
        Shot(QString::fromLatin1(c.shot));
        if (c.browsers) {
            EXPECT_EQ(OwnerOf(window), m_browser);
        }
        ExpectCentredOverTheBrowser(window, c.caption);
        XdoTool({"windowfocus", window});
        Keys({"Escape"});
        EXPECT_TRUE(WaitFor([&] { return AgentWindow(QString::fromLatin1(c.caption), 0).isEmpty(); }))
            << "the window stayed";
    }
    extension->CloseInput();
    EXPECT_TRUE(extension->Finish());
}

} // namespace
} // namespace lm
