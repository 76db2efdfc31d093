/*
 * Checks the lookup of shell folders and the launching of files, programs and URLs inside a
 * temporary home. The fixture points the environment at that home and puts its own xdg-open first
 * in PATH, which records its arguments in a file. Launch tests then wait for that record, or for a
 * file left by the started program, because ShellExecute returns before the started process has
 * done its work. Tests of refused requests check that no record appears.
 */
#include "platform/win/WinShell.h"
#include "tests/platform/WinTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace lm;

namespace {

// A home, XDG folders and a stand-in xdg-open that writes down the arguments it was given.
class WinShell : public lm::test::WinSession
{
  protected:
    void SetUp() override
    {
        lm::test::WinSession::SetUp();
        // TearDown reads this list by position: 0 is HOME, 1 PATH, 2 XDG_DATA_HOME and 3 TMPDIR.
        m_saved = {qgetenv("HOME"), qgetenv("PATH"), qgetenv("XDG_DATA_HOME"), qgetenv("TMPDIR")};
        qputenv("HOME", QFile::encodeName(Root() + QStringLiteral("/home")));
        // A value from the developer's own session would override the defaults under the temporary
        // home that the tests expect.
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_DOCUMENTS_DIR");
        qunsetenv("XDG_DESKTOP_DIR");
        const QString bin = Root() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        QFile opener(bin + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        // The script writes one argument per line to a temporary name and then renames it, so a
        // reader that sees the record sees it whole.
        opener.write(
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$LM_OPENER_RECORD.tmp\"\n"
            "mv \"$LM_OPENER_RECORD.tmp\" \"$LM_OPENER_RECORD\"\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The old PATH stays behind the new folder because the script itself still needs mv.
        qputenv("PATH", QFile::encodeName(bin) + ':' + m_saved[1]);
        qputenv("LM_OPENER_RECORD", QFile::encodeName(Record()));
    }
    void TearDown() override
    {
        qputenv("HOME", m_saved[0]);
        qputenv("PATH", m_saved[1]);
        qputenv("TMPDIR", m_saved[3]);
        if (!m_saved[2].isEmpty())
            qputenv("XDG_DATA_HOME", m_saved[2]);
    }
    QString Record() const { return Root() + QStringLiteral("/opened.txt"); }
    // The arguments the stand-in opener received, once it ran.
    QStringList Opened() const
    {
        // Polls for up to five seconds; if the opener never ran, the result is an empty list,
        // which fails the comparison in the caller.
        QDeadlineTimer deadline(5000);
        while (!QFile::exists(Record()) && !deadline.hasExpired())
            QThread::msleep(5);
        QFile file(Record());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

  private:
    QList<QByteArray> m_saved;
};

} // namespace

TEST_F(WinShell, FoldersAreTheXdgOnes)
{
    const QString home = Root() + QStringLiteral("/home");
    QDir().mkpath(ConfigDir());
    QFile dirs(ConfigDir() + QStringLiteral("/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // Names the documents folder alone, so the desktop case has to fall back to Desktop under the
    // home.
    dirs.write("# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    dirs.close();
    struct Case
    {
        int csidl;
        QString expected;
    } const cases[] = {
        {CSIDL_APPDATA, home + QStringLiteral("/.local/share")},
        {CSIDL_LOCAL_APPDATA, home + QStringLiteral("/.local/share")},
        {CSIDL_PERSONAL, home + QStringLiteral("/Dokumente")},
        {CSIDL_DESKTOPDIRECTORY, home + QStringLiteral("/Desktop")},
        {CSIDL_STARTUP, ConfigDir() + QStringLiteral("/autostart")},
        {CSIDL_PROFILE, home},
    };
    for (const Case& c : cases) {
        QString path;
        // A folder that does not exist yet still gets its path filled in, with S_FALSE as the
        // result. The expected code is worked out on each pass because earlier passes create
        // folders: the first makes .local/share, so the second, for the same path, already expects
        // S_OK.
        EXPECT_EQ(SHGetFolderPath(c.csidl, path), QFileInfo(c.expected).isDir() ? S_OK : S_FALSE) << c.csidl;
        EXPECT_EQ(path, c.expected);
        EXPECT_EQ(SHGetFolderPath(c.csidl | CSIDL_FLAG_CREATE, path), S_OK);
        EXPECT_TRUE(QFileInfo(path).isDir());
    }
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(home + QStringLiteral("/.local/share")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Set after earlier lookups of the same folder, so a path remembered from then would fail
    // here.
    qputenv("XDG_DATA_HOME", QFile::encodeName(Root() + QStringLiteral("/data")));
    QString path;
    SHGetFolderPath(CSIDL_APPDATA, path);
    EXPECT_EQ(path, Root() + QStringLiteral("/data"));
    EXPECT_EQ(SHGetFolderPath(0x0026 /* program files */, path), E_INVALIDARG);

    // TMPDIR is given without a final slash, and GetTempPath has to add it.
    qputenv("TMPDIR", QFile::encodeName(Root()));
    EXPECT_EQ(GetTempPath(), Root() + QLatin1Char('/'));
}

TEST_F(WinShell, AUrlGoesToXdgOpenAsOneArgument)
{
    // A shell would split this text at the space and the semicolon and run the commands in it; it
    // must arrive as a single unchanged line.
    const QString url = QStringLiteral("https://example.com/a b?x=$(id)&y=`id`;rm -rf ~");
    // As on Windows, a result above 32 means success, and lower numbers are error codes.
    EXPECT_GT(ShellExecute(HWND(), QStringLiteral("open"), url), 32);
    EXPECT_EQ(Opened(), QStringList{url});
}

TEST_F(WinShell, AProgramStartsWithItsParameters)
{
    const QString out = Root() + QStringLiteral("/args.txt");
    EXPECT_GT(
        ShellExecute(HWND(), QString(), lm::test::PeerPath(),
                     {QStringLiteral("args-to"), out, QStringLiteral("--restart"), QStringLiteral("a b")},
                     Root()),
        32);
    QDeadlineTimer deadline(5000);
    while (!QFile::exists(out) && !deadline.hasExpired())
        QThread::msleep(5);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The peer writes its working folder first and then the arguments after the output path, so "a
    // b" on one line shows that the space did not split it.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), Root() + QStringLiteral("\n--restart\na b\n"));
}

// A document with the executable mode, as files on some removable drives have it, is opened,
// not run.
TEST_F(WinShell, AnExecutableDocumentIsOpenedNotRun)
{
    const QString document = Root() + QStringLiteral("/notes.txt");
    QFile file(document);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("just text\n");
    file.close();
    // The executable bit is what could mislead ShellExecute here, as the content is plain text.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_GT(ShellExecute(HWND(), QStringLiteral("open"), document), 32);
    EXPECT_EQ(Opened(), QStringList{document});
}

TEST_F(WinShell, RefusedRequestsStartNothing)
{
    struct Case
    {
        const char* verb;
        QString file;
        QStringList parameters;
        qintptr expected;
    } const cases[] = {
        {"runas", lm::test::PeerPath(), {}, SE_ERR_ACCESSDENIED},
        {"print", QStringLiteral("https://example.com"), {}, SE_ERR_NOASSOC},
        {"open", QStringLiteral("--help"), {}, SE_ERR_FNF},
        {"open", QStringLiteral("https://example.com"), {QStringLiteral("extra")}, SE_ERR_NOASSOC},
        {"open", QString(), {}, SE_ERR_FNF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShellExecute(HWND(), QString::fromLatin1(c.verb), c.file, c.parameters), c.expected)
            << c.verb;
    // A wrongly started opener would need a moment to write its record, so checking at once would
    // prove little.
    QThread::msleep(100);
    EXPECT_FALSE(QFile::exists(Record()));
}

// A text with a scheme is a URL even where a program file of that name lies in the folder.
TEST_F(WinShell, AUrlIsNeverTakenForALocalProgram)
{
    const QString url = QStringLiteral("run:me");
    // The file bears the exact text of the URL and lies in the working folder passed below, so a
    // lookup of local programs would find it.
    QFile program(Root() + QLatin1Char('/') + url);
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\ntouch \"$0.ran\"\n");
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_GT(ShellExecute(HWND(), QStringLiteral("open"), url, {}, Root()), 32);
    EXPECT_EQ(Opened(), QStringList{url});
    // The script would leave this file beside itself if run; Opened() has already waited for the
    // opener by now.
    EXPECT_FALSE(QFile::exists(program.fileName() + QStringLiteral(".ran")));
}
