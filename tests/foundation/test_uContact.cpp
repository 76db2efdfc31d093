/*
 * Checks what an outside program receives when a web, mail or command link is opened. The fixture
 * puts recording scripts first on PATH; OpenURL or SendMail starts one, the script writes down its
 * arguments and the password variable, and Arguments waits for that record, returns it and deletes
 * it. A recorder must therefore exist before the link is opened, and Environment is read after
 * Arguments has seen the run. PATH, the browser setting and the confirmation callback belong to
 * the whole process, so the fixture resets them after a test.
 */
#include "foundation/uContact.h"
#include "foundation/uSettings.h"
#include "tests/foundation/FileTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

using namespace lm;
using namespace lm::test;

namespace {

// Stand-ins for xdg-open and the browsers, first on PATH, each writing down its arguments
// (each ended by a NUL, so that any text comes back exactly) and the password variable.
class Contact : public FileSession
{
  protected:
    void SetUp() override
    {
        // The base class comes first because Bin lies below Root.
        FileSession::SetUp();
        m_path = qgetenv("PATH");
        ASSERT_TRUE(QDir().mkpath(Bin()));
        Recorder(QStringLiteral("xdg-open"));
        // The old PATH stays behind our folder, since the scripts still need mv from it.
        qputenv("PATH", QFile::encodeName(Bin()) + ':' + m_path);
        // With no browser set, links go to xdg-open, which is the recorder here.
        WriteSettingString(siWebBrowser, u"");
    }
    void TearDown() override
    {
        SetCmdConfirmation(nullptr);
        WriteSettingString(siWebBrowser, u"");
        qputenv("PATH", m_path);
        FileSession::TearDown();
    }
    // The blank in the folder name makes sure that program paths with blanks are handled.
    QString Bin() const { return Root() + QStringLiteral("/bin dir"); }
    // Writes a recording program of that name; its path.
    QString Recorder(const QString& name)
    {
        const QString path = Bin() + QLatin1Char('/') + name;
        const QByteArray record = QFile::encodeName(RecordOf(name));
        // The arguments go to a .tmp file that is renamed at the end, so a record that exists is
        // complete. The .env file is written before that and is complete by then too. The paths
        // stand in single quotes, so Root must not contain one.
        WriteFile(path, "#!/bin/sh\n"
                        "printf '%s' \"$LOCKMERE_PASSWORD\" > '" +
                            record +
                            ".env'\n"
                            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                            record +
                            ".tmp'\n"
                            "mv '" +
                            record + ".tmp' '" + record + "'\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString RecordOf(const QString& name) const
    {
        return Root() + QStringLiteral("/") + name + QStringLiteral(".args");
    }
    // The arguments the program received, once it ran; then the record is cleared.
    QStringList Arguments(const QString& name)
    {
        const QString record = RecordOf(name);
        // The script runs in a process of its own and may finish after OpenURL has returned, hence
        // the wait of up to 5 seconds. The text returned on a timeout makes the comparison fail
        // with a readable reason.
        if (!WaitUntil([&] { return QFileInfo::exists(record); }, 5000))
            return {QStringLiteral("<did not run>")};
        QStringList arguments;
        // Two arguments are stored as a NUL b NUL and split into a, b and an empty piece. A run
        // without arguments leaves an empty file, which gives just that empty piece and so an
        // empty list.
        for (const QByteArray& argument : ReadFile(record).split('\0'))
            arguments.push_back(QString::fromUtf8(argument));
        arguments.removeLast(); // after the last NUL
        QFile::remove(record);
        return arguments;
    }
    // Arguments does not delete this file; it holds the value of the latest run until the next one
    // overwrites it.
    QByteArray Environment(const QString& name) const
    {
        return ReadFile(RecordOf(name) + QStringLiteral(".env"));
    }
    bool Ran(const QString& name) const { return QFileInfo::exists(RecordOf(name)); }

  private:
    QByteArray m_path;
};

} // namespace

TEST(ContactLinks, CmdProgramAndParameters)
{
    struct Case
    {
        const char* text;
        const char* program;
        const char* parameters;
    } const cases[] = {
        {"cmd://\"/opt/My Tools/x\" -a b", "/opt/My Tools/x", "-a b"},
        {"CMD://ssh   -p 22 host", "ssh", "-p 22 host"},
        {"cmd://putty", "putty", ""},
        {"cmd://", "", ""},
        {"cmd:/", "cmd:/", ""},
        {"https://example.com", "https://example.com", ""},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(CmdProgram(text), QString::fromUtf8(c.program)) << c.text;
        EXPECT_EQ(CmdParameters(text), QString::fromUtf8(c.parameters)) << c.text;
    }
    EXPECT_TRUE(IsCmdURL(u"Cmd://x"));
    EXPECT_FALSE(IsCmdURL(u"cmd:/x"));
    // Quotes group text and disappear, even when they open inside a word, so d"e f"g is the single
    // argument de fg. A backslash is an ordinary character, and an empty pair of quotes still
    // makes an argument.
    EXPECT_EQ(SplitCmdArguments(u"-a  \"b c\" d\"e f\"g C:\\x\\ \"\""),
              (QStringList{QStringLiteral("-a"), QStringLiteral("b c"), QStringLiteral("de fg"),
                           QStringLiteral("C:\\x\\"), QString()}));
}

TEST_F(Contact, HostileLinksReachTheOpenerAsOneArgument)
{
    // This file would appear if a shell ever ran the touch commands inside the links.
    const QString marker = Root() + QStringLiteral("/pwned");
    const QString cases[] = {
        QStringLiteral("https://example.com/a b c"),
        QStringLiteral("https://example.com/?q=\"x\"&r='y'"),
        QStringLiteral("https://example.com/;touch ") + marker,
        QStringLiteral("https://example.com/$(touch ") + marker + QStringLiteral(")`touch ") + marker +
            QLatin1Char('`'),
        QStringLiteral("https://example.com/a\nb\r\n--help"),
        QStringLiteral("mailto:a@example.com?subject=a b&cc=c@example.com"),
        QStringLiteral("ftp://host/ -x"),
    };
    for (const QString& url : cases) {
        EXPECT_TRUE(OpenURL(url)) << url.toStdString();
        // Reading the record also deletes it, so the next link cannot be judged by an old run.
        EXPECT_EQ(Arguments(QStringLiteral("xdg-open")), QStringList{url});
    }
    EXPECT_TRUE(OpenURL(QStringLiteral("www.example.com/x y")));
    EXPECT_EQ(Arguments(QStringLiteral("xdg-open")),
              QStringList{QStringLiteral("http://www.example.com/x y")});
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(Contact, LinksThatWouldRunAProgramAreRefused)
{
    // The program exists and is found in PATH, so a refusal comes from the form of the link and
    // not from a missing file.
    const QString program = Recorder(QStringLiteral("local-program"));
    const QString cases[] = {
        QStringLiteral("-h"),
        QStringLiteral("--help https://example.com"),
        program,
        QStringLiteral("file://") + program,
        QStringLiteral("FILE:") + program,
        QStringLiteral("local-program"),
        QStringLiteral("C:\\Windows\\evil.exe"),
        QStringLiteral("   "),
        // No confirmation is installed, so no command link runs.
        QStringLiteral("cmd://") + program,
    };
    for (const QString& url : cases)
        EXPECT_FALSE(OpenURL(url)) << url.toStdString();
    // A program started by mistake needs time to leave its record; without the wait the checks
    // below could pass too early.
    QThread::msleep(200);
    EXPECT_FALSE(Ran(QStringLiteral("xdg-open")));
    EXPECT_FALSE(Ran(QStringLiteral("local-program")));
}

TEST_F(Contact, TheBrowserOfTheSettingsGetsTheLink)
{
    const QString browser = Recorder(QStringLiteral("browser"));
    WriteSettingString(siWebBrowser, browser);
    const QString url = QStringLiteral("https://example.com/a b --new-window");
    EXPECT_TRUE(OpenURL(url));
    EXPECT_EQ(Arguments(QStringLiteral("browser")), QStringList{url});
    // A text that starts with a dash would be read by the browser as an option.
    EXPECT_FALSE(OpenURL(QStringLiteral("--remote-debugging-port=9222")));

    const QString safari = Recorder(QStringLiteral("Safari"));
    // A browser passed in the call goes before the one in the settings. One named Safari gets the
    // link after a -url argument.
    EXPECT_TRUE(OpenURL(url, safari));
    EXPECT_EQ(Arguments(QStringLiteral("Safari")), (QStringList{QStringLiteral("-url"), url}));

    // A browser that is not there leaves the link to the desktop.
    WriteSettingString(siWebBrowser, QString(Root() + QStringLiteral("/missing")));
    EXPECT_TRUE(OpenURL(url));
    EXPECT_EQ(Arguments(QStringLiteral("xdg-open")), QStringList{url});
    EXPECT_FALSE(Ran(QStringLiteral("browser")));
}

TEST_F(Contact, MailLinksEncodeEveryReservedCharacter)
{
    const QString browser = Recorder(QStringLiteral("mailer"));
    WriteSettingString(siWebBrowser, browser);
    EXPECT_TRUE(SendMail(QString(), QStringLiteral("Bank & co?&bcc=spy@example.com#x"),
                         QStringLiteral("line one\r\nline 2 = 100%")));
    // The subject's & becomes %26, so its bcc part stays subject text and does not turn into a
    // header of the mail. Blanks are %20, the line break is %0D%0A, and a percent sign becomes
    // %25.
    EXPECT_EQ(Arguments(QStringLiteral("mailer")),
              QStringList{QStringLiteral("mailto:?subject=Bank%20%26%20co%3F%26bcc%3Dspy%40example.com%23x"
                                         "&body=line%20one%0D%0Aline%202%20%3D%20100%25")});
    EXPECT_TRUE(
        SendMail(QStringLiteral("a.b@example.com,c@example.com"), QStringLiteral("Grüße"), QString()));
    // In the address @ stays, while the comma becomes %2C. The letter ü is two bytes in UTF-8,
    // hence %C3%BC. An empty body still leaves &body= at the end.
    EXPECT_EQ(
        Arguments(QStringLiteral("mailer")),
        QStringList{QStringLiteral("mailto:a.b@example.com%2Cc@example.com?subject=Gr%C3%BC%C3%9Fe&body=")});
}

TEST_F(Contact, CommandLinksRunOnlyWhenConfirmed)
{
    const QString program = Recorder(QStringLiteral("my tool"));
    // The program path needs its quotes, as both its folder and its name contain a blank.
    const QString url = QStringLiteral("cmd://\"") + program +
                        QStringLiteral("\" --user={USERNAME} -p {PASSWORD} \"a; b\" $(id) --pw={PASSWORD}");
    QString secret = QStringLiteral("pa ss\"wörd");
    const TCmdLinkValues values{QStringLiteral("jane doe; rm"), NewSecureStringW(secret)};

    std::vector<TCmdLaunch> asked;
    // Saying no while keeping the launch shows exactly what the user would be asked, with nothing
    // started.
    SetCmdConfirmation([&asked](const TCmdLaunch& launch) {
        asked.push_back(launch);
        return false;
    });
    EXPECT_FALSE(OpenURL(url, QString(), values));
    ASSERT_EQ(asked.size(), 1u);
    // The link is split before the values go in, so the user name stays one argument despite its
    // blank. The password is left out of the arguments: {PASSWORD} standing alone disappears, and
    // --pw={PASSWORD} shrinks to --pw=.
    const QStringList expected{QStringLiteral("--user=jane doe; rm"), QStringLiteral("-p"),
                               QStringLiteral("a; b"), QStringLiteral("$(id)"), QStringLiteral("--pw=")};
    EXPECT_EQ(asked[0].Program, program);
    EXPECT_EQ(asked[0].Arguments, expected);
    EXPECT_TRUE(asked[0].GetsPassword);
    QThread::msleep(100);
    EXPECT_FALSE(Ran(QStringLiteral("my tool")));

    SetCmdConfirmation([](const TCmdLaunch&) { return true; });
    EXPECT_TRUE(OpenURL(url, QString(), values));
    // What runs must equal what was confirmed, so both are compared with the same list.
    EXPECT_EQ(Arguments(QStringLiteral("my tool")), expected);
    // The password travels in the environment variable, byte for byte in UTF-8.
    EXPECT_EQ(Environment(QStringLiteral("my tool")), QStringLiteral("pa ss\"wörd").toUtf8());

    // Without the placeholder the password stays home; a bare name is found in PATH.
    EXPECT_TRUE(OpenURL(QStringLiteral("cmd://xdg-open {USERNAME}"), QString(), values));
    EXPECT_EQ(Arguments(QStringLiteral("xdg-open")), QStringList{QStringLiteral("jane doe; rm")});
    EXPECT_EQ(Environment(QStringLiteral("xdg-open")), QByteArray());
    // Relative paths and missing programs are not run.
    EXPECT_FALSE(OpenURL(QStringLiteral("cmd://bin/tool")));
    EXPECT_FALSE(OpenURL(QStringLiteral("cmd://no-such-program-here")));
}
