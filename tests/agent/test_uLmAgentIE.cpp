// The Internet Explorer link: a test helper program of ours ("iexplore") drives the agent's
// link through the window messages, on vaults of both formats.
#include "agent/server/uAgentWindowGate.h"
#include "agent/server/uLmAgentIE.h"

#include "foundation/uChilkat.h"
#include "foundation/uSecret.h"
#include "platform/win/WinAtoms.h"
#include "platform/win/WinTextPassing.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/agent/NullAgentDesktop.h"
#include "tests/agent/PopupTestVault.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <map>

namespace lm::test {

namespace {

// Runs the Internet Explorer agent in this test process and drives it with a separate helper
// program that is told the window class to send to. Commands go to the helper's standard input,
// its requests arrive at the agent's window as WM_COPYDATA while a test waits, and results come
// back as lines on its standard output. The fixture answers the agent's outward calls (desktop,
// clock, settings, dialogs, save windows) with fakes that record, so a test compares the printed
// result with what was recorded. A connect has to come before fills and saves, because it creates
// the connection and its session key. The later tests need no helper and check the fill data,
// option and shortcut texts directly.
const QString kAgentClass = QStringLiteral("LmAgentIETest");

// The foreground window is a plain variable that ForceForeground overwrites, so a test can put a
// marker there and see afterwards whether the agent brought another window forward. Enter presses
// are only counted and reach no real window.
class TFakeDesktop final : public test::TNullAgentDesktop
{
  public:
    TXWindow ForegroundWindow() override { return foreground; }
    bool IsVisible(TXWindow) override { return true; }
    void ForceForeground(TXWindow window) override { foreground = window; }
    QPoint CursorPos() override { return {5, 5}; }
    bool CtrlDown() override { return ctrl; }
    void ReleaseCtrl() override { ++ctrlReleases; }
    void PressEnter() override { ++enters; }

    TXWindow foreground = 0;
    bool ctrl = false;
    int ctrlReleases = 0;
    int enters = 0;
};

// The helper program, read while the event loop runs (the agent's window lives on this thread).
class THelperPeer
{
  public:
    explicit THelperPeer(const QString& program)
    {
        // A failed start is only recorded, since a gtest ASSERT cannot be used in a constructor;
        // the test body goes on.
        m_process.start(program, {kAgentClass});
        EXPECT_TRUE(WaitFor(QStringLiteral("started")).has_value());
    }
    ~THelperPeer()
    {
        // Closing the input lets the helper end by itself. One still running after five seconds is
        // killed, so that it does not outlive its test.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    // The lines the command printed before its "ready".
    QStringList Run(const QString& command)
    {
        // Lines of earlier commands stay in m_lines, so the search starts behind them; from 0 it
        // would find the "ready" of an earlier command. With 4 lines held, a command printing
        // "result 1" and "ready" gives from = 4 and a match at 5, and mid(4, 1) returns just
        // "result 1".
        const qsizetype from = m_lines.size();
        m_process.write(command.toUtf8() + '\n');
        const std::optional<qsizetype> ready = WaitFor(QStringLiteral("ready"), from);
        // A timeout gives one line that matches no expected prefix, so Result turns it into -1 and
        // KeyOf into an empty text.
        return ready ? m_lines.mid(from, *ready - from) : QStringList{QStringLiteral("timeout")};
    }
    // The result of a request command.
    int Result(const QString& command)
    {
        for (const QString& line : Run(command))
            if (line.startsWith(u"result "))
                return line.section(u' ', 1, 1).toInt();
        // -1 means that no result line came at all, which keeps a helper that went silent apart
        // from a request answered with 0.
        return -1;
    }
    const QStringList& Lines() const { return m_lines; }
    DWORD Pid() const { return DWORD(m_process.processId()); }

  private:
    std::optional<qsizetype> WaitFor(const QString& line, qsizetype from = 0)
    {
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            for (qsizetype i = from; i < m_lines.size(); ++i)
                if (m_lines[i] == line)
                    return i;
            // The helper waits for an answer that this thread has to give, so blocking on the
            // process alone would stall both until the deadline. Each round therefore dispatches
            // events for up to 10 ms and then waits up to 5 ms for output.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            m_process.waitForReadyRead(5);
            m_pending += m_process.readAllStandardOutput();
            // Output arrives in arbitrary pieces and only finished lines are moved on. After
            // "resu" and then "lt 1\nrea", the line "result 1" is taken and "rea" stays in
            // m_pending for the next round.
            for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
                m_lines << QString::fromUtf8(m_pending.left(end));
                m_pending.remove(0, end + 1);
            }
        }
        return std::nullopt;
    }

    QProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
};

// The encoded text has no spaces or line breaks, so it stays one word of a one-line command. Other
// characters outside ASCII travel as the escapes of their UTF-8 bytes.
QString Pct(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The folder the trust check compares a sender with; a helper started from elsewhere fails it.
QString HelperFolder()
{
    return QFileInfo(QStringLiteral(LM_IE_HELPER_PEER)).absolutePath();
}

class AgentIELink : public PopupVault
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid());
        // Redirected before the window and the helper exist. QProcess passes this process's
        // environment on, so both sides see the same fresh directory; the old value is kept for
        // TearDown.
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        PopupVault::SetUp();
        // The save tests start with both settings on and nothing ignored. RequestResultsTable
        // later puts a site on the ignore list to see the answer of request 10 change.
        WriteSettingBool(siAutoSave, true);
        WriteSettingBool(siAutoSaveLocked, true);
        SaveIgnoreList({});
        m_login = Add(1, QStringLiteral("Shop"), QStringLiteral("https://shop.example.com/login"), 0,
                      LoginJson("ann", "Typed-Pa55"));
        MakeAgent();
    }
    void TearDown() override
    {
        // The agent was built on the window's handle, so it goes while that handle is still valid.
        m_agent.reset();
        m_window.reset();
        SaveIgnoreList({});
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    }

    void MakeAgent()
    {
        // The window comes first because the agent takes its handle. It bears the class name that
        // THelperPeer passes to the helper as its argument.
        m_window = std::make_unique<TMessageWindow>(kAgentClass);
        TAgentIEServices services;
        services.common.desktop = m_desktop;
        services.common.windowGate = m_gate;
        // Nothing is really closed here; the count lets a test see that the agent asked for its
        // open windows to end.
        m_gate->SetEndWindows([this] { ++m_windowsEnded; });
        services.common.setClipboardText = [this](QStringView text) {
            m_clipboard << QString(text.constData(), text.size());
        };
        // Messages are kept instead of delivered, and true reports them as posted.
        services.common.postToAgentWindow = [this](UINT msg, WPARAM wParam, LPARAM lParam) {
            m_posts.push_back({msg, wParam, lParam});
            return true;
        };
        // Both error services write to m_errors, so a test sees that an error was shown but not
        // through which of the two.
        services.common.showErrorDialog = [this](TXWindow, const QString& text) { m_errors << text; };
        services.isTrustedSender = [](DWORD pid) { return IsIEHostOfOurBuild(pid, HelperFolder()); };
        // Zero stands for the real clock. A test that needs a certain time window sets m_seconds,
        // which holds from then on.
        services.localSeconds = [this] { return m_seconds ? m_seconds : LocalClockSeconds(); };
        // A setting that no test has set reads as false, because operator[] of the map adds a
        // false entry for it.
        services.readSetting = [this](TSettingIndex index) { return m_settings[index]; };
        services.vaultWritable = [](TKeychain&) { return true; };
        services.showErrorMessage = [this](const QString& text) { m_errors << text; };
        // Answers at once with a position, as a window would after the user is done; the end of
        // SaveRoadTable expects showSave2 to follow.
        services.save.showSave1 = [this](const TIESaveOffer&) {
            ++m_save1;
            return std::optional<QPoint>(QPoint(10, 20));
        };
        services.save.showSave2 = [this](const TIESaveOffer& offer) {
            ++m_save2;
            // Rebuilding the QString from its characters makes a deep copy that shares no buffer
            // with the offer's text, so it can still be compared once the offer is gone.
            const QString text = offer.password->Text();
            m_savedPassword = QString(text.constData(), text.size());
        };
        services.save.showSave3 = [this](const TIESaveOffer& offer) {
            ++m_save3;
            // The new password is recorded here and the only password in showSave2. Both land in
            // m_savedPassword, so one column of the save table serves either window.
            const QString text = offer.newPassword->Text();
            m_savedPassword = QString(text.constData(), text.size());
        };
        m_agent =
            std::make_unique<TLmAgentIE>([this](bool) { return &Vault(); }, m_window->Handle(), services);
        // Set after the agent is made, since it dereferences m_agent. The return value of
        // HandleCopyData becomes the result of the message and so reaches the sender.
        m_window->SetHandler([this](TMessage& message) {
            if (message.Msg == WM_COPYDATA)
                message.Result = m_agent->HandleCopyData(HWND(quint32(message.WParam)), message.SenderPid,
                                                         message.CopyData);
        });
        m_agent->SetActive(true);
    }

    // Null for no connection and also for two or more, so a check against nullptr proves that
    // there is exactly one.
    TCopyDataConnection* Only()
    {
        return m_agent->Connections().Count() == 1 ? m_agent->Connections().At(0) : nullptr;
    }

    // A login form post: url, user name and password fields with their kinds.
    static QString SavePost(int id, const QString& url, const QStringList& fields, const QStringList& kinds)
    {
        // The three texts are filled in by a single arg call on purpose. They are percent-encoded,
        // and with one call after another the "%2F" of an encoded URL would be taken for place
        // marker 2. Fields and kinds match by position: "u=ann" and "p=X" with kinds 1 and 2
        // become t:u%3Dann%0D%0Ap%3DX t:1%0D%0A2.
        return QStringLiteral("req %1 3 t:%2 t:%3 t:%4")
            .arg(id)
            .arg(Pct(url), Pct(fields.join(QStringLiteral("\r\n"))), Pct(kinds.join(QStringLiteral("\r\n"))));
    }

    QTemporaryDir m_runtime;
    QByteArray m_savedRuntime;
    std::shared_ptr<TFakeDesktop> m_desktop = std::make_shared<TFakeDesktop>();
    std::unique_ptr<TMessageWindow> m_window;
    std::unique_ptr<TLmAgentIE> m_agent;
    std::map<TSettingIndex, bool> m_settings;
    qint64 m_seconds = 0;
    // What Add returned for the Shop login; the fill tests name the item by it.
    QByteArray m_login;
    QStringList m_clipboard;
    QStringList m_errors;
    struct TPost
    {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<TPost> m_posts;
    std::shared_ptr<TAgentWindowGate> m_gate = std::make_shared<TAgentWindowGate>();
    int m_windowsEnded = 0;
    int m_save1 = 0;
    int m_save2 = 0;
    int m_save3 = 0;
    QString m_savedPassword;
    TAgentLog m_log;
};

// Reads "result 1 key K", where section 3 onwards is K. A request answered with 0 has another
// prefix, so it gives an empty text like a timeout does.
QString KeyOf(const QStringList& lines)
{
    for (const QString& line : lines)
        if (line.startsWith(u"result 1 key "))
            return line.section(u' ', 3);
    return {};
}

} // namespace

TEST_P(AgentIELink, ConnectDerivesTheHelpersKey)
{
    THelperPeer helper(QStringLiteral(LM_IE_HELPER_PEER));
    // The Part's three slots on the real clock (a retry covers a window boundary in between).
    QString key;
    // Two tries at most. The second is made only if there was no key, not exactly one connection,
    // or two different keys; testing Only() before its SessionKey keeps the null pointer from
    // being read.
    for (int attempt = 0; attempt < 2 && (key.isEmpty() || !Only() || Only()->SessionKey->Text() != key);
         ++attempt)
        key = KeyOf(helper.Run(QStringLiteral("connect 11 22")));
    ASSERT_EQ(key.size(), 44);
    ASSERT_NE(Only(), nullptr);
    EXPECT_EQ(Only()->SessionKey->Text(), key);
    EXPECT_EQ(Only()->FrameWindow, 11u);
    EXPECT_EQ(Only()->TabWindow, 22u);
    EXPECT_TRUE(m_log.Mentions(QStringLiteral("Connected to Internet Explorer: 11. (22)")));

    // With slot 3 the helper's window counts when it is the current or the previous one.
    const qint64 current = 177000123; // ends in 3: a window that occurs
    // Windows are ten seconds long: 1770001237 / 10 is 177000123. That window and 177000122 must
    // give the agent a key, while 177000121 is too old and 177000124 lies ahead of its clock.
    m_seconds = current * 10 + 7;
    struct Case
    {
        qint64 window;
        bool keyed;
    };
    for (const Case c :
         {Case{current, true}, Case{current - 1, true}, Case{current - 2, false}, Case{current + 1, false}}) {
        SCOPED_TRACE(c.window);
        // The third argument makes the helper derive its key for that window. It prints the key
        // and a result of 1 even where the agent finds no match, so the difference shows only in
        // HasSessionKey.
        const QString windowKey = KeyOf(helper.Run(QStringLiteral("connect 11 22 %1").arg(c.window)));
        ASSERT_EQ(windowKey.size(), 44);
        ASSERT_NE(Only(), nullptr) << "a second connect updates the helper's connection";
        EXPECT_EQ(Only()->HasSessionKey(), c.keyed);
        if (c.keyed) {
            EXPECT_EQ(Only()->SessionKey->Text(), windowKey);
        }
    }
    // Across a boundary: the helper derived in window ...0, the agent answers in ...1.
    const qint64 before = 177000130;
    // 1770001310 is the first second of window 177000131, so the helper's 177000130 is just the
    // previous one and still counts.
    m_seconds = (before + 1) * 10;
    const QString crossKey = KeyOf(helper.Run(QStringLiteral("connect 11 22 %1").arg(before)));
    EXPECT_EQ(Only()->SessionKey->Text(), crossKey);
}

TEST_P(AgentIELink, ACopiedHelperIsRefusedEveryRequest)
{
    QTemporaryDir elsewhere;
    // The copy has the same content and differs only in its folder, so a refusal can come only
    // from the place it runs from. QFile::copy takes the permissions along, which lets the copy be
    // started.
    const QString copy = elsewhere.path() + QStringLiteral("/iexplore");
    ASSERT_TRUE(QFile::copy(QStringLiteral(LM_IE_HELPER_PEER), copy));
    THelperPeer helper(copy);
    for (const QString& command : {QStringLiteral("connect 11 22"), QStringLiteral("req 2 0"),
                                   QStringLiteral("req 3 1 t:https%3A%2F%2Fshop.example.com"),
                                   QStringLiteral("req 9 0"), QStringLiteral("req 10 1 t:x")}) {
        SCOPED_TRACE(command.toStdString());
        EXPECT_EQ(helper.Result(command), 0);
    }
    // Request 2 from an unknown but accepted helper answers 1 in RequestResultsTable; the 0 here
    // shows that the sender is judged before the request is looked at.
    EXPECT_EQ(m_agent->Connections().Count(), 0);
    EXPECT_EQ(m_desktop->enters, 0);
    // Five commands, one log line for each.
    EXPECT_EQ(m_log.lines.filter(QStringLiteral("Denying connection from")).size(), 5);
}

TEST_P(AgentIELink, RequestResultsTable)
{
    THelperPeer helper(QStringLiteral(LM_IE_HELPER_PEER));
    struct Case
    {
        QString command;
        int result;
        QString logged;
    };
    // The rows share one helper and run in order: the same request 3 is "Not connected to" before
    // the connect row, and bad data is what is complained about after it. Bad data does not imply
    // result 0 either, as request 10 without arguments and request 11 with one argument log it and
    // still answer 1.
    const Case cases[] = {
        {QStringLiteral("req 2 0"), 1, {}}, // unknown helper: nothing
        {QStringLiteral("req 3 1 t:x"), 0, QStringLiteral("Not connected to")},
        {QStringLiteral("connect 11 22"), 1, {}},
        {QStringLiteral("req 3 1 t:"), 0, QStringLiteral("Invalid incoming data from")},
        {QStringLiteral("req 3 0"), 0, QStringLiteral("Invalid incoming data from")},
        {QStringLiteral("req 1 2 n:1 n:2"), 0, QStringLiteral("Invalid incoming data from")},
        {QStringLiteral("req 1 3 n:0 n:2 t:abc"), 0, QStringLiteral("Invalid incoming data from")},
        {QStringLiteral("req 7 0"), 0, {}},
        {QStringLiteral("req 13 0"), 0, {}},
        {QStringLiteral("req 4 6"), 0, QStringLiteral("Invalid incoming data from")},
        {QStringLiteral("req 4 -1"), 0, QStringLiteral("Invalid incoming data from")},
        {QStringLiteral("req 10 0"), 1, QStringLiteral("Invalid incoming data from")},
        {QStringLiteral("req 10 1 t:"), 1, {}},
        {QStringLiteral("req 10 1 t:https%3A%2F%2Fshop.example.com%2F"), 1, {}},
        {QStringLiteral("req 9 0"), 1, {}},
        {QStringLiteral("req 11 1 t:ABC"), 1, QStringLiteral("Invalid incoming data from")},
        {QStringLiteral("req 4 1 x:3000"), 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        // Cleared for each row, so that Mentions cannot match a line left by an earlier one. Rows
        // with an empty text make no demand on the log.
        m_log.lines.clear();
        EXPECT_EQ(helper.Result(c.command), c.result);
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(m_log.Mentions(c.logged)) << m_log.lines.join(u'\n').toStdString();
        }
    }
    // The one Enter belongs to the "req 9 0" row.
    EXPECT_EQ(m_desktop->enters, 1);
    // The last row sent a longer text than an argument holds, so the URL is cut at the limit and
    // not refused.
    EXPECT_EQ(m_agent->CurrentURL(), QString(kMaxAgentArgText, u'a'));
    // Saving is off for the site: request 10 answers 0.
    SaveIgnoreList({QStringLiteral("example.com")});
    EXPECT_EQ(helper.Result(QStringLiteral("req 10 1 t:https%3A%2F%2Fshop.example.com%2F")), 0);
    // The helper goes away: its connection with it.
    EXPECT_EQ(helper.Result(QStringLiteral("req 2 0")), 1);
    EXPECT_EQ(m_agent->Connections().Count(), 0);
}

TEST_P(AgentIELink, BookmarkFillAsksTheURLAndFillsOnlyAFittingLogin)
{
    THelperPeer helper(QStringLiteral(LM_IE_HELPER_PEER));
    ASSERT_FALSE(KeyOf(helper.Run(QStringLiteral("connect 11 22"))).isEmpty());
    for (const auto& [url, fills] : {std::pair{QStringLiteral("https://other.example.org/"), false},
                                     std::pair{QStringLiteral("https://shop.example.com/login"), true}}) {
        SCOPED_TRACE(url.toStdString());
        // Sets what the helper answers when the agent asks it for the page's URL during the next
        // request.
        helper.Run(QStringLiteral("url ") + Pct(url));
        const QStringList lines =
            helper.Run(QStringLiteral("req 11 2 t:%1 t:").arg(QString::fromLatin1(m_login)));
        EXPECT_TRUE(lines.contains(QStringLiteral("asked url")));
        EXPECT_EQ(m_agent->CurrentURL(), url);
        // The request only prepares the fill; the tick, called by hand here, carries it out or
        // drops it when the URL does not fit the login.
        m_agent->LoginClickTick();
        // A fill is a message from the agent and not the answer to a command. Running one more
        // command collects what the helper printed up to the next "ready".
        const QStringList after = helper.Run(QStringLiteral("url -"));
        EXPECT_EQ(!after.filter(QStringLiteral("fill ")).isEmpty(), fills) << after.join(u'\n').toStdString();
    }
    // The first URL produced no fill, so the first such line of the whole run belongs to the
    // second URL.
    const QString fill = helper.Lines().filter(QStringLiteral("fill ")).value(0);
    EXPECT_TRUE(fill.contains(QStringLiteral("nargs=3")));
    EXPECT_TRUE(
        fill.contains(Pct(QStringLiteral("{\"autosubmit\":false,\"navigate\":false,\"newtab\":false}"))));
    EXPECT_TRUE(fill.contains(Pct(QStringLiteral("Typed-Pa55"))))
        << "the helper opens the fill data with its key";
    EXPECT_FALSE(fill.contains(QStringLiteral("plain=-")));
}

TEST_P(AgentIELink, CopyInsteadOfFill)
{
    THelperPeer helper(QStringLiteral(LM_IE_HELPER_PEER));
    ASSERT_FALSE(KeyOf(helper.Run(QStringLiteral("connect 11 22"))).isEmpty());
    const QByteArray password = Add(5, QStringLiteral("Pin"), {}, 0, R"({"password":"Pin-4711"})");
    struct Case
    {
        QByteArray uuid;
        int kind;
        bool ctrl;
        quint8 source;
        QString copied;
    };
    // An item with only a password is copied without Ctrl. A login is copied when Ctrl is down and
    // the source is 0; with source 2 Ctrl makes no difference and the login is filled. An empty
    // last column therefore means that a fill is expected.
    const Case cases[] = {
        {password, 5, false, 0, QStringLiteral("Pin-4711")},
        {m_login, 1, true, 0, QStringLiteral("Typed-Pa55")},
        {m_login, 1, true, 2, {}},
        {m_login, 1, false, 0, {}},
    };
    for (const Case& c : cases) {
        // Gives each row its own number in a failure: source 2, kind 1 with Ctrl is 20 + 1 + 100 =
        // 121.
        SCOPED_TRACE(int(c.source) * 10 + c.kind + (c.ctrl ? 100 : 0));
        m_clipboard.clear();
        m_desktop->ctrl = c.ctrl;
        // Fills of earlier rows remain in Lines(), so only a rise in their number counts as a
        // fill.
        const qsizetype before = helper.Lines().filter(QStringLiteral("fill ")).size();
        m_agent->FillItem(c.source, {}, c.uuid, 0, c.kind, Only(), QPoint());
        helper.Run(QStringLiteral("url -"));
        const bool filled = helper.Lines().filter(QStringLiteral("fill ")).size() > before;
        EXPECT_EQ(m_clipboard.value(0), c.copied);
        EXPECT_EQ(filled, c.copied.isEmpty());
    }
}

TEST_P(AgentIELink, NoFillWithoutASessionKey)
{
    THelperPeer helper(QStringLiteral(LM_IE_HELPER_PEER));
    m_seconds = 177000123 * 10;
    // The helper derives for window 100 while the agent's clock stands in 177000123. The
    // connection is made all the same, but without a key.
    ASSERT_FALSE(KeyOf(helper.Run(QStringLiteral("connect 11 22 100"))).isEmpty());
    ASSERT_FALSE(Only()->HasSessionKey());
    m_agent->FillItem(0, {}, m_login, 0, 1, Only(), QPoint());
    EXPECT_TRUE(helper.Run(QStringLiteral("url -")).filter(QStringLiteral("fill ")).isEmpty());
    EXPECT_TRUE(m_log.Mentions(QStringLiteral("Fill refused")));
}

TEST_P(AgentIELink, SaveRoadTable)
{
    THelperPeer helper(QStringLiteral(LM_IE_HELPER_PEER));
    ASSERT_FALSE(KeyOf(helper.Run(QStringLiteral("connect 11 22"))).isEmpty());
    const QString url = QStringLiteral("https://shop.example.com/login");
    // Kind 1 marks the user name and 2 a password. A change form has two passwords, the old one
    // before the new one.
    const QStringList login = {QStringLiteral("1"), QStringLiteral("2")};
    const QStringList change = {QStringLiteral("2"), QStringLiteral("2")};
    struct Case
    {
        const char* name;
        int id;
        QStringList fields;
        QStringList kinds;
        bool locked;
        int save2;
        int save3;
        QString password;
    };
    // The stored login is the one from SetUp, ann with Typed-Pa55. Request 5 drops a masked
    // password where the manual request 6 still opens the save window. For request 12 a difference
    // in letter case is a real change and goes to showSave3, but an old password that no login has
    // goes to showSave2 as a new login.
    const Case cases[] = {
        {"known password, unlocked", 5, {"u=ann", "p=Typed-Pa55"}, login, false, 0, 0, {}},
        {"known user name, locked", 5, {"u=ann", "p=Other-1"}, login, true, 0, 0, {}},
        {"new password", 5, {"u=ann", "p=New-Pa55"}, login, false, 1, 0, "New-Pa55"},
        {"masked password", 5, {"u=ann", "p=*****"}, login, false, 0, 0, {}},
        {"manual save of a masked password", 6, {"u=ann", "p=*****"}, login, false, 1, 0, {}},
        {"change to the same password", 12, {"p=Typed-Pa55", "n=Typed-Pa55"}, change, false, 0, 0, {}},
        {"change of letter case only",
         12,
         {"p=Typed-Pa55", "n=TYPED-PA55"},
         change,
         false,
         0,
         1,
         "TYPED-PA55"},
        {"change of an unknown password", 12, {"p=Unknown-1", "n=Next-1"}, change, false, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the tervakeychain format keeps user names (as hashes) readable while locked.
        if (c.locked && GetParam())
            continue;
        m_save1 = m_save2 = m_save3 = 0;
        m_savedPassword.clear();
        if (c.locked)
            Vault().Lock(0);
        // The result is 1 whether a window shows or not, so only the counters tell the rows apart.
        EXPECT_EQ(helper.Result(SavePost(c.id, url, c.fields, c.kinds)), 1);
        EXPECT_EQ(m_save2, c.save2);
        EXPECT_EQ(m_save3, c.save3);
        if (!c.password.isEmpty()) {
            EXPECT_EQ(m_savedPassword, c.password);
        }
        // The next rows compare with stored passwords, so the vault has to be open again for them.
        if (c.locked) {
            ASSERT_TRUE(m_vault.Unlock(VaultPassword()));
        }
    }
    // Locked with an unknown login: the unlock window first, then the save window.
    Vault().Lock(0);
    m_save2 = 0;
    EXPECT_EQ(helper.Result(SavePost(5, url, {"u=bob", "p=Bobs-Pa55"}, login)), 1);
    EXPECT_EQ(m_save1, 1);
    EXPECT_EQ(m_save2, 1);
}

TEST_P(AgentIELink, MessagesGoToTheBalloonAsUtf8)
{
    THelperPeer helper(QStringLiteral(LM_IE_HELPER_PEER));
    m_settings[siTrayIcon] = true;
    // 33 characters but 37 bytes in UTF-8 (ö and ß take two, ✓ three), so a wrong encoding or a
    // length counted in characters would not give the text back.
    const QString text = QStringLiteral("Anmeldung fehlgeschlagen: Größe ✓");
    EXPECT_EQ(helper.Result(QStringLiteral("req 8 2 t:%1 n:0").arg(Pct(text))), 1);
    ASSERT_EQ(m_posts.size(), 1u);
    EXPECT_EQ(m_posts[0].msg, 0x8019u);
    EXPECT_EQ(QString::fromUtf8(GlobalAtomToString(ATOM(m_posts[0].lParam), int(m_posts[0].wParam))), text);
    // Without the tray: a severe message is an error dialog, another one is dropped.
    m_settings[siTrayIcon] = false;
    // The number after the text is the severity, 1 for severe. Both requests answer 1, so the
    // dropped message shows only by its absence from m_errors.
    EXPECT_EQ(helper.Result(QStringLiteral("req 8 2 t:Severe n:1")), 1);
    EXPECT_EQ(helper.Result(QStringLiteral("req 8 2 t:Mild n:0")), 1);
    EXPECT_EQ(m_errors, QStringList{QStringLiteral("Severe")});
}

// A helper that disconnects while its popup asks for the master password ends that window, and
// nothing of its connection is used after.
TEST_P(AgentIELink, AHelperGoneWhileItsUnlockWindowShowsEndsIt)
{
    THelperPeer helper(QStringLiteral(LM_IE_HELPER_PEER));
    ASSERT_FALSE(KeyOf(helper.Run(QStringLiteral("connect 11 22"))).isEmpty());
    ASSERT_NE(Only(), nullptr);
    // Taken now, because the connection is gone once the disconnect below has been handled.
    const HWND helperWindow = Only()->HelperWindow;
    Vault().Lock(0);
    int asked = 0;
    Vault().SetOnUnlockRequest([&](TKeychain&, quintptr, QPoint, bool& ok) {
        ++asked;
        // The tab closes while the window waits for the user.
        const QByteArray bytes = MakeAgentRequest(kAgentDisconnect, 0).ToBytes();
        const COPYDATASTRUCT record{.dwData = 0, .cbData = DWORD(bytes.size()), .lpData = bytes.constData()};
        EXPECT_EQ(m_agent->HandleCopyData(helperWindow, helper.Pid(), &record), 1);
        // The windows are ended from the event loop, not within the disconnect call, so the loop
        // has to run until the count rises.
        const QDeadlineTimer deadline(10000);
        while (m_windowsEnded == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ok = false;
    });
    // A marker that differs from the helper's frame window 11; any ForceForeground call would
    // overwrite it.
    m_desktop->foreground = 99;
    EXPECT_EQ(
        helper.Result(QStringLiteral("req 3 1 t:") + Pct(QStringLiteral("https://shop.example.com/login"))),
        1);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(m_windowsEnded, 1) << "the window outlived its helper";
    EXPECT_EQ(m_agent->Connections().Count(), 0);
    EXPECT_EQ(m_desktop->foreground, 99u) << "a gone helper's browser was brought forward";
    EXPECT_FALSE(m_gate->IsOpen());
}

// Runs each test of the suite twice, once per vault format; false is the tervakeychain format.
INSTANTIATE_TEST_SUITE_P(Formats, AgentIELink, ::testing::Bool(), FormatName);

namespace {

// A made-up window handle and a fixed key of the usual 44 characters are enough, since these tests
// only build the fill text.
std::unique_ptr<TCopyDataConnection> KeyedConnection()
{
    auto connection = std::make_unique<TCopyDataConnection>(HWND(7));
    connection->SessionKey = NewSecureStringW(u"0123456789012345678901234567890123456789abc=");
    return connection;
}

// The value and designation members are written even when empty. They still take up room that way,
// which is what the step that drops empty values saves.
QByteArray FieldJson(int index, bool value, bool designation, int size)
{
    const QByteArray filler(size, 'v');
    return "{\"name\":\"field" + QByteArray::number(index) + "\",\"type\":\"T\",\"value\":\"" +
           (value ? filler : QByteArray()) + "\",\"designation\":\"" +
           (designation ? QByteArray("username") : QByteArray()) + "\"}";
}

// A login of `count` fields: the first `withValue` carry a value, the first `designated` a designation.
QByteArray Fields(int count, int withValue, int designated, int valueSize, const QByteArray& extra = {})
{
    // Fields(3, 2, 1, 4) gives three fields: 0 and 1 hold "vvvv" and only 0 has a designation. The
    // extra text is put in as it stands behind the array, so it must begin with a comma.
    QByteArrayList fields;
    for (int i = 0; i < count; ++i)
        fields << FieldJson(i, i < withValue, i < designated, valueSize);
    return "{\"fields\":[" + fields.join(',') + "]" + extra + "}";
}

// A suite of its own, so that these tests get the vault without an agent or a helper.
class AgentIEFillData : public PopupVault
{
};

} // namespace

TEST_P(AgentIEFillData, ShrinksOnlyWhileTooLong)
{
    const QByteArray bigMember = ",\"htmlForm\":{\"a\":\"" + QByteArray(3000, 'h') + "\"}";
    struct Case
    {
        const char* name;
        QByteArray details;
        int steps;
        bool cut;
    };
    // The steps build on each other: first the other large members go, then fields with empty
    // values, then values without a designation. Each row needs one step more than the one before,
    // until the last has designated values only, so nothing is left to drop.
    const Case cases[] = {
        {"small", Fields(3, 2, 1, 4), 0, false},
        {"a large other member", Fields(3, 2, 1, 4, bigMember), 1, false},
        {"many empty values", Fields(60, 3, 3, 4), 2, false},
        {"many undesignated values", Fields(60, 60, 2, 4), 3, false},
        {"too large after all steps", Fields(60, 60, 60, 30), 3, true},
    };
    const std::unique_ptr<TCopyDataConnection> keyed = KeyedConnection();
    const TCopyDataConnection& connection = *keyed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray uuid =
            Add(1, QStringLiteral("Wide"), QStringLiteral("https://wide.example.com"), 0, c.details);
        // Starts at a value no row expects, so a count that was never written cannot pass for 0.
        int steps = -1;
        const QString data = BuildFillData(*m_format, uuid, connection, &steps);
        EXPECT_EQ(steps, c.steps);
        // Text that is still too long after the last step is returned whole; it is the argument
        // that cuts it, as the comparison below shows. For the shorter rows left() returns the
        // text unchanged.
        EXPECT_EQ(data.size() > kMaxAgentArgText, c.cut) << data.size();
        TAgentArg arg;
        const TAgentArgMapping mapping = SetAgentArgText(arg, data);
        EXPECT_EQ(GetAgentArgText(arg), data.left(kMaxAgentArgText));
    }
    // No key: no fill data at all.
    const TCopyDataConnection bare{HWND(8)};
    // The item is small enough to fit, so the empty result can only come from the missing key.
    EXPECT_TRUE(
        BuildFillData(*m_format, Add(1, QStringLiteral("Small"), {}, 0, Fields(1, 1, 1, 4)), bare).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Formats, AgentIEFillData, ::testing::Bool(), FormatName);

TEST(AgentIE, FillOptionsAndShortcutText)
{
    // The second argument picks where the page opens: 0 does not navigate, 1 and 2 both navigate
    // in a new tab, and 3 navigates in the same one.
    EXPECT_EQ(BuildFillOptionsText(true, 0),
              QStringLiteral("{\"autosubmit\":true,\"navigate\":false,\"newtab\":false}"));
    EXPECT_EQ(BuildFillOptionsText(false, 1),
              QStringLiteral("{\"autosubmit\":false,\"navigate\":true,\"newtab\":true}"));
    EXPECT_EQ(BuildFillOptionsText(false, 2),
              QStringLiteral("{\"autosubmit\":false,\"navigate\":true,\"newtab\":true}"));
    EXPECT_EQ(BuildFillOptionsText(false, 3),
              QStringLiteral("{\"autosubmit\":false,\"navigate\":true,\"newtab\":false}"));
    // The low byte is the key and the bits above it are the modifiers: 0x2000 is Shift, and 0x71
    // is the virtual key code of F2.
    EXPECT_EQ(ShortCutToText(0x4000 | 0x8000 | 'L'), QStringLiteral("Ctrl+Alt+L"));
    EXPECT_EQ(ShortCutToText(0x2000 | 0x71), QStringLiteral("Shift+F2"));
    EXPECT_EQ(ShortCutToText(0), QString());
}

} // namespace lm::test
