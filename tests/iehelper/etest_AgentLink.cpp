// The helper library in the browser host with the real agent, under a private X server and
// against a python fixture site: the popup's pick fills the page and submits it, a pick of
// another site's login fills that site only, posted logins reach the save windows, answered by
// keys and written into the vault, and a bookmark fills only its site.
#include "foundation/uSecret.h"
#include "foundation/uSettings.h"
#include "platform/win/WinAtoms.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinRegistry.h"
#include "platform/win/WinTextPassing.h"
#include "tests/support/TestSupport.h"
#include "tests/vault/LmVaultUnlocked.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace lm {
namespace {

constexpr UINT kVaultWriting = 0x8006;
constexpr UINT kVaultWritten = 0x8007;
constexpr UINT kLockState = 0x8016;
const QString kSaveTitle = QStringLiteral("Lockmere Auto-Save");

QStringList XdoTool(const QStringList& args)
{
    QProcess tool;
    tool.start("xdotool", args);
    tool.waitForFinished(20000);
    return QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QStringList VisibleByName(const QString& name)
{
    return XdoTool({"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(name) + "$"});
}

// Waits, keeping this program's own windows served, for a visible window of that name.
QString WaitForWindow(const QString& name, int ms = 15000)
{
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            found = VisibleByName(name).value(0);
            return !found.isEmpty();
        },
        ms);
    return found;
}

// With LM_IE_SHOT_DIR set, the screen as NAME.png there, to look at.
void Shot(const QString& name)
{
    if (!qEnvironmentVariableIsEmpty("LM_IE_SHOT_DIR"))
        test::Execute("import",
                      {"-window", "root", qEnvironmentVariable("LM_IE_SHOT_DIR") + '/' + name + ".png"});
}

void Click(const QString& window)
{
    XdoTool({"mousemove", "--window", window, "4", "4", "click", "1"});
}

void TypeInto(const QString& name, const QString& text)
{
    const QString edit = WaitForWindow(name);
    ASSERT_FALSE(edit.isEmpty()) << "no edit " << name.toStdString();
    Click(edit);
    QTest::qWait(300);
    XdoTool({"type", "--delay", "30", text});
}

// The fixture site: its port, and each form posted to it and redirect it answered.
class TSite
{
  public:
    bool Start()
    {
        m_process.start("python3", {test::ScriptPath("ie_site.py"), test::FixturePath("ie")});
        if (!m_process.waitForStarted() || !m_process.waitForReadyRead(10000))
            return false;
        m_port = QJsonDocument::fromJson(m_process.readLine()).object().value("port").toInt();
        return m_port > 0;
    }
    ~TSite()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    QString Url(const QString& host, const QString& rest) const
    {
        return QStringLiteral("http://%1:%2/%3").arg(host).arg(m_port).arg(rest);
    }
    // The next form posted, or redirect taken; an empty object when none came in time.
    QJsonObject NextPost(int ms)
    {
        QJsonObject post;
        (void)QTest::qWaitFor(
            [&] {
                while (post.isEmpty() && m_process.canReadLine()) {
                    const QByteArray line = m_process.readLine();
                    post = QJsonDocument::fromJson(line).object();
                    if (post.isEmpty() && !line.trimmed().isEmpty())
                        qWarning("site: %s", line.constData());
                }
                return !post.isEmpty();
            },
            ms);
        return post;
    }

  private:
    QProcess m_process;
    int m_port = 0;
};

QString FormValue(const QJsonObject& post, const QString& name)
{
    return post.value("form").toObject().value(name).toArray().at(0).toString();
}

// Everything the tests share: the site, a vault with logins of its two names, the agent
// unlocked, and a main-program window that records the agent's notices.
struct TWorld
{
    QTemporaryDir dir;
    QString folder;
    QByteArray bank;
    QByteArray shop;
    TSite site;
    QProcess agent;
    std::unique_ptr<TMessageWindow> main;
    std::vector<std::pair<UINT, QString>> notices;
    bool unlocked = false;
    QString problem;

    ~TWorld()
    {
        if (agent.state() != QProcess::NotRunning) {
            agent.terminate();
            if (!agent.waitForFinished(10000))
                agent.kill();
        }
    }

    bool MakeVault()
    {
        folder = test::NewLmVaultFolder(dir.path());
        test::TTestKeychain host(folder);
        TKeychainFormat4 format(&host);
        format.CreateVault(folder, test::VaultPassword());
        if (!format.Unlock(test::VaultPassword()))
            return false;
        bank = AddLogin(format, "Bank", site.Url("127.0.0.1", "login.html"), "alice", "s3cret");
        // Logins of another site, and one whose page sends the browser on to the first site.
        shop = AddLogin(format, "Shop", site.Url("localhost", "change.html"), "erin", "sh0p");
        return !bank.isEmpty() && !shop.isEmpty() &&
               !AddLogin(format, "Local", site.Url("localhost", "login.html"), "carol", "l0cal").isEmpty() &&
               !AddLogin(format, "Away", site.Url("localhost", "away?to=127.0.0.1"), "dave", "aw4y")
                    .isEmpty();
    }

    static QByteArray AddLogin(TKeychainFormat4& format, const QString& title, const QString& url,
                               const QByteArray& user, const QByteArray& password)
    {
        const QByteArray uuid = NewUUID().toLatin1().toUpper();
        const QByteArray details =
            R"({"fields":[{"designation":"username","name":"user","type":"T","value":")" + user +
            R"("},{"designation":"password","name":"pass","type":"P","value":")" + password + R"("}]})";
        const bool made = format.CreateItem(TLmNewItem{.Kind = 1,
                                                       .Uuid = uuid,
                                                       .Created = 100,
                                                       .Updated = 200,
                                                       .Title = title,
                                                       .Urls = url,
                                                       .Details = NewSecureStringA(details)}) &&
                          format.CommitItem(uuid);
        return made ? uuid : QByteArray();
    }

    void Record(TMessage& message)
    {
        if (message.Msg == kVaultWritten && message.LParam) {
            notices.emplace_back(message.Msg, GlobalGetAtomName(ATOM(message.LParam)));
            GlobalDeleteAtom(ATOM(message.LParam));
        } else if (message.Msg == kVaultWriting) {
            notices.emplace_back(message.Msg, QString());
        } else if (message.Msg == kLockState && message.LParam) {
            // The agent hands its unlock on: the vault is open.
            GlobalAtomToString(ATOM(message.LParam), int(message.WParam));
            unlocked = true;
        }
        message.Result = 1;
    }

    bool Set(const QString& why, bool ok)
    {
        if (!ok)
            problem = why;
        return ok;
    }

    bool Start()
    {
        const QString agentPath = QFileInfo(LM_AGENT).absoluteFilePath();
        if (!Set("no site", site.Start()) || !Set("no vault", MakeVault()))
            return false;
        WriteSettingString(siLocation, folder);
        WriteSettingBool(siGlobalUnlock, true);
        WriteSettingBool(siAutoSave, true);
        WriteSettingBool(siAutoSubmit, true);
        WriteSettingBool(siSecureDesktop, false);
        WriteSettingBool(siAgentActive, true);
        // Logins picked from the popup's lists open in the current tab.
        WriteSettingInteger(siOpenLoginIn, 2);
        if (!Set("registration failed",
                 test::Execute(LM_IEXPLORE, {"-register"}) == 0 &&
                     test::Execute(LM_REGSVR32, {"/s", QFileInfo(LM_IE4_LIBRARY).canonicalFilePath()}) == 0))
            return false;
        TRegistry machine(HKEY_LOCAL_MACHINE);
        if (!machine.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\Run", true))
            return Set("no Run key", false);
        machine.WriteString("TervaLmAgent", agentPath);

        main = std::make_unique<TMessageWindow>(QStringLiteral("TFrmLmMain"));
        main->SetHandler([this](TMessage& message) { Record(message); });
        agent.setProcessChannelMode(QProcess::ForwardedChannels);
        agent.start(agentPath, {"-no-update"});
        if (!Set("the agent's window did not come",
                 QTest::qWaitFor([] { return FindWindow(QStringLiteral("TFrmLmAgent")) != HWND(); }, 20000)))
            return false;
        const QByteArray sealed = EncryptSecret(u"correct horse", BuildMachineKey(7)->View(), 1).toLatin1();
        const ATOM atom = StringToGlobalAtom(sealed);
        PostMessage(FindWindow(QStringLiteral("TFrmLmAgent")), kLockState, WPARAM(sealed.size()),
                    LPARAM(atom));
        return Set("the agent did not unlock", QTest::qWaitFor([this] { return unlocked; }, 20000));
    }
};

std::unique_ptr<TWorld> g_world;

class AgentLink : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QStandardPaths::findExecutable("xdotool").isEmpty())
            return;
        // A runtime folder of our own: the agent, the host and this program meet only each
        // other's windows, atoms and mutexes, never those of test programs running beside.
        static QTemporaryDir runtime;
        if (runtime.isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        // A window of these classes here would take the messages meant for the agent or us.
        if (FindWindow(QStringLiteral("TFrmLmAgent")) || FindWindow(QStringLiteral("TFrmLmMain")))
            return;
        g_world = std::make_unique<TWorld>();
        g_world->Start();
    }
    static void TearDownTestSuite() { g_world.reset(); }

    void SetUp() override
    {
        if (!g_world)
            GTEST_SKIP() << "needs an X display, xdotool and no other agent or main window";
        ASSERT_TRUE(g_world->problem.isEmpty()) << g_world->problem.toStdString();
        g_world->notices.clear();
    }
    void TearDown() override
    {
        if (host.state() != QProcess::NotRunning) {
            host.terminate();
            if (!host.waitForFinished(10000))
                host.kill();
        }
    }
    void Open(const QString& url)
    {
        host.setProcessChannelMode(QProcess::ForwardedChannels);
        host.start(LM_IEXPLORE, {url});
        ASSERT_TRUE(host.waitForStarted());
        ASSERT_FALSE(WaitForWindow("user").isEmpty()) << "the page did not show";
    }
    TSite& Site() { return g_world->site; }

    QProcess host;
};

TEST_F(AgentLink, ThePopupsPickFillsThePageAndEnterSubmitsIt)
{
    Open(Site().Url("127.0.0.1", "login.html"));
    const QString button = WaitForWindow("Lockmere");
    ASSERT_FALSE(button.isEmpty()) << "no toolbar button";
    Click(button);
    // The agent's popup holds the one login of the site; Enter picks it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !XdoTool({"search", "--onlyvisible", "--pid", QString::number(g_world->agent.processId())})
                        .isEmpty();
        },
        15000))
        << "no popup";
    QTest::qWait(500);
    Shot("popup");
    XdoTool({"key", "Return"});
    const QJsonObject post = Site().NextPost(20000);
    ASSERT_FALSE(post.isEmpty()) << "the filled page was not submitted";
    EXPECT_EQ(FormValue(post, "user"), "alice");
    EXPECT_EQ(FormValue(post, "pass"), "s3cret");
    // The helper's own submission of a known login offers no save.
    QTest::qWait(2000);
    EXPECT_TRUE(VisibleByName(kSaveTitle).isEmpty());
}

// Opens the popup from the toolbar button and picks the login of the popup's Logins list at
// that place (sorted by title).
void PickFromLogins(const QProcess& agent, int place)
{
    const QString button = WaitForWindow("Lockmere");
    ASSERT_FALSE(button.isEmpty()) << "no toolbar button";
    Click(button);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !XdoTool({"search", "--onlyvisible", "--pid", QString::number(agent.processId())})
                        .isEmpty();
        },
        15000))
        << "no popup";
    QTest::qWait(500);
    for (int i = 0; i < 6; ++i)
        XdoTool({"key", "Up"});
    XdoTool({"key", "Right"});
    QTest::qWait(500);
    for (int i = 0; i < place; ++i)
        XdoTool({"key", "Down"});
    Shot(QStringLiteral("picked%1").arg(place));
    XdoTool({"key", "Return"});
}

TEST_F(AgentLink, APickOfAnotherSitesLoginFillsItsPageOnceButNotAPageItRedirectsTo)
{
    Open(Site().Url("127.0.0.1", "login.html"));
    PickFromLogins(g_world->agent, 2);
    const QJsonObject post = Site().NextPost(20000);
    ASSERT_FALSE(post.isEmpty()) << "the login's page was not filled and submitted";
    EXPECT_EQ(FormValue(post, "user"), "carol");
    EXPECT_EQ(FormValue(post, "pass"), "l0cal");
    EXPECT_TRUE(Site().NextPost(3000).isEmpty()) << "filled twice";
    TearDown();

    Open(Site().Url("127.0.0.1", "login.html"));
    PickFromLogins(g_world->agent, 0);
    EXPECT_EQ(Site().NextPost(10000).value("redirect").toString(), "127.0.0.1")
        << "the login's page was not opened";
    EXPECT_TRUE(Site().NextPost(8000).isEmpty()) << "the redirected page was filled";
}

// Waits for the save window, presses Enter in it, and gives the item identifier of the
// agent's notices, which come as the main program expects them: writing, then written.
QString AnswerSaveWindowWithEnter()
{
    const QString save = WaitForWindow(kSaveTitle, 20000);
    EXPECT_FALSE(save.isEmpty()) << "no save window";
    if (save.isEmpty())
        return {};
    XdoTool({"windowactivate", "--sync", save});
    XdoTool({"windowfocus", "--sync", save});
    QTest::qWait(500);
    Shot("save");
    XdoTool({"key", "Return"});
    auto& notices = g_world->notices;
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices.size() >= 2; }, 15000)) << "no notices";
    if (notices.size() < 2)
        return {};
    EXPECT_EQ(notices[0].first, kVaultWriting);
    EXPECT_EQ(notices[1].first, kVaultWritten);
    EXPECT_EQ(notices[1].second.size(), 32);
    return notices[1].second;
}

// The item as the independent reader of the format sees it.
QJsonObject ReadItem(const QString& uuid)
{
    const QByteArray dump = test::RunLmVaultScript({"dump", g_world->folder}, "correct horse");
    return QJsonDocument::fromJson(dump).object().value("items").toObject().value(uuid).toObject();
}

QString Designated(const QJsonObject& item, const QString& designation)
{
    for (const QJsonValue field : item.value("details").toObject().value("fields").toArray())
        if (field.toObject().value("designation").toString() == designation)
            return field.toObject().value("value").toString();
    return {};
}

TEST_F(AgentLink, APostedNewLoginIsSavedThroughTheSaveWindowByKeys)
{
    Open(Site().Url("127.0.0.1", "login.html"));
    TypeInto("user", "bob");
    TypeInto("pass", "n3w pass");
    Click(WaitForWindow("Sign in"));
    const QJsonObject post = Site().NextPost(10000);
    ASSERT_EQ(FormValue(post, "pass"), "n3w pass");

    const QString uuid = AnswerSaveWindowWithEnter();
    EXPECT_NE(uuid.toLatin1(), g_world->bank);
    const QJsonObject item = ReadItem(uuid);
    ASSERT_FALSE(item.isEmpty()) << "the saved item is not in the vault";
    EXPECT_EQ(Designated(item, "username"), "bob");
    EXPECT_EQ(Designated(item, "password"), "n3w pass");
    EXPECT_TRUE(QJsonDocument(item.value("overview").toObject()).toJson().contains("127.0.0.1"));
}

TEST_F(AgentLink, AChangedPasswordDifferingOnlyInLetterCaseIsOfferedAsAnUpdate)
{
    Open(Site().Url("localhost", "change.html"));
    TypeInto("user", "erin");
    TypeInto("old", "sh0p");
    TypeInto("new1", "SH0P");
    TypeInto("new2", "SH0P");
    Click(WaitForWindow("Change"));
    ASSERT_EQ(FormValue(Site().NextPost(10000), "new2"), "SH0P");
    EXPECT_EQ(AnswerSaveWindowWithEnter(), QString::fromLatin1(g_world->shop));
    const QJsonObject item = ReadItem(QString::fromLatin1(g_world->shop));
    EXPECT_EQ(Designated(item, "username"), "erin");
    EXPECT_EQ(Designated(item, "password"), "SH0P");
    EXPECT_TRUE(QJsonDocument(item.value("details").toObject().value("passwordHistory").toArray())
                    .toJson()
                    .contains("sh0p"));
}

TEST_F(AgentLink, ABookmarkFillsOnlyTheLoginsOwnSite)
{
    struct Case
    {
        const char* host;
        bool fills;
    };
    for (const Case c : {Case{"localhost", false}, Case{"127.0.0.1", true}}) {
        SCOPED_TRACE(c.host);
        Open(Site().Url(c.host, "login.html?lockmrfill=" + QString::fromLatin1(g_world->bank)));
        const QJsonObject post = Site().NextPost(c.fills ? 20000 : 6000);
        EXPECT_EQ(!post.isEmpty(), c.fills);
        if (c.fills) {
            EXPECT_EQ(FormValue(post, "user"), "alice");
            EXPECT_EQ(FormValue(post, "pass"), "s3cret");
        }
        TearDown();
    }
}

} // namespace
} // namespace lm
