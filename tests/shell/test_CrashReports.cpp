// A program that crashes in each way writes a report whose zip lists bare file names, and a
// password typed into its concealed edit reaches none of the report's files.
#include "foundation/uLocale.h"
#include "foundation/uSettings.h"
#include "platform/win/WinRegistry.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace lm;

namespace {

// The helper gets this through its environment and types it into the edit. It has 18 characters,
// so the helper must print "typed 18".
constexpr char kSecret[] = "Correct-Horse-7731";
// This one is never typed: it is stored as a setting, to show that the report's settings text
// leaves it out.
constexpr char kProxySecret[] = "proxy-user-4410";

struct TCrashCase
{
    const char* Mode;
    // True when the process must end by a signal. The event mode reports its exception, runs on
    // and quits normally.
    bool Crashes;
    const char* ClassName;
    const char* FaultThread;
    // A fatal signal leaves a record that the program's next start makes the report of.
    bool NextStart;
};

// clang-format off
const TCrashCase kCases[] = {
    {"null",   true,  "EAccessViolation",   "main thread",   true},
    {"abort",  true,  "EExternalException", "main thread",   true},
    {"worker", true,  "std::runtime_error", "worker thread", false},
    {"event",  false, "std::runtime_error", "main thread",   false},
};
// clang-format on

class CrashReports : public ::testing::TestWithParam<TCrashCase>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid());
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
        // Two settings for the report to draw on: the language must turn up in the zip and the
        // proxy user must not.
        TRegistry registry(HKEY_CURRENT_USER);
        ASSERT_TRUE(registry.OpenKey(QLatin1Char('\\') + GetProductRegistryKeyFor(1), true));
        registry.WriteString(GetSettingValueName(siLanguage), QStringLiteral("en"));
        registry.WriteString(GetSettingValueName(siProxyUser), QString::fromLatin1(kProxySecret));
    }

    // Each case gets a fixture, and so a runtime folder, of its own; a crash record left by one
    // mode cannot be reported in the run of another.
    QTemporaryDir m_runtime;
};

QStringList ZipListing(const QString& zip)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-l"), zip});
    EXPECT_TRUE(unzip.waitForFinished(10000));
    QStringList names;
    // "  length  date  time   name" rows between the two dashed lines.
    static const QRegularExpression row(QStringLiteral(R"(^\s*\d+\s+\S+\s+\S+\s+(\S.*)$)"));
    for (const QString& line : QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // The pattern needs a number and three more columns, so the heading, the dashed lines and
        // a total such as "1234  2 files" do not match. The last group takes the rest of the row,
        // which keeps names with blanks whole and leaves any folder part visible to the test.
        const QRegularExpressionMatch match = row.match(line.trimmed().isEmpty() ? QString() : line);
        if (match.hasMatch() && !match.captured(1).endsWith(QLatin1String("files")))
            names << match.captured(1).trimmed();
    }
    return names;
}

// Returns the unpacked contents of all members, one after the other. Members are normally
// compressed, so a search through the raw zip could miss text that is in them.
QByteArray ZipMembers(const QString& zip)
{
    QByteArray out;
    EXPECT_EQ(test::RunPython({QStringLiteral("-c"),
                               QStringLiteral("import sys, zipfile\n"
                                              "z = zipfile.ZipFile(sys.argv[1])\n"
                                              "for n in z.namelist(): sys.stdout.buffer.write(z.read(n))\n"),
                               zip},
                              {}, &out),
              0);
    return out;
}

} // namespace

TEST_P(CrashReports, WriteAZipOfBareNamesWithoutTheTypedPassword)
{
    const TCrashCase& c = GetParam();
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LM_HELPER_SECRET"), QString::fromLatin1(kSecret));
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(LM_CRASH_HELPER), {QString::fromLatin1(c.Mode)});
    ASSERT_TRUE(helper.waitForFinished(30000));
    EXPECT_EQ(helper.exitStatus() == QProcess::CrashExit, c.Crashes) << helper.exitCode();

    QString out = QString::fromUtf8(helper.readAllStandardOutput());
    // This proves that the secret really was in the edit; without it, not finding the secret in
    // the report would show nothing.
    EXPECT_TRUE(out.contains(QStringLiteral("typed %1\n").arg(qstrlen(kSecret)))) << out.toStdString();
    if (c.NextStart) {
        // The signal handler only wrote numbers; the next start names them and reports.
        EXPECT_FALSE(out.contains(QStringLiteral("report "))) << out.toStdString();
        // The same process object keeps its environment, so this start finds the same runtime
        // folder. The mode "none" raises nothing, so a report printed now can only be about the
        // earlier crash.
        helper.start(QStringLiteral(LM_CRASH_HELPER), {QStringLiteral("none")});
        ASSERT_TRUE(helper.waitForFinished(30000));
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
        out = QString::fromUtf8(helper.readAllStandardOutput());
    }
    // With the multiline option the anchors match at each line, so the report line is found below
    // the "typed" line. The first group is the zip's path, the second the thread that wrote the
    // report.
    const QRegularExpressionMatch reported =
        QRegularExpression(QStringLiteral("^report (\\S+) on (\\w+)$"), QRegularExpression::MultilineOption)
            .match(out);
    ASSERT_TRUE(reported.hasMatch()) << out.toStdString() << helper.readAllStandardError().toStdString();
    // The window of another thread's exception belongs to the main thread.
    if (!c.Crashes || QLatin1String(c.FaultThread) == QLatin1String("worker thread")) {
        EXPECT_EQ(reported.captured(2), QStringLiteral("main"));
    }
    const QString zip = reported.captured(1);
    // This is the folder that holds the zip; its own path() is therefore the parent, which must
    // lie within the runtime folder.
    const QFileInfo folder(QFileInfo(zip).path());
    EXPECT_TRUE(folder.path().startsWith(m_runtime.path()));
    struct stat st
    {
    };
    // lstat does not follow a symbolic link, so the mode read is that of the entry itself. The
    // mask drops the file type and keeps the permission and special bits, which must be exactly
    // 0700: the owner alone.
    ASSERT_EQ(::lstat(QFile::encodeName(folder.filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(folder.fileName().startsWith(QLatin1String("report-")));

    const QStringList names = ZipListing(zip);
    EXPECT_TRUE(names.contains(QStringLiteral("lm_crash_helper.EurekaLog.txt")))
        << names.join(u' ').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("lm_crash_helper.settings.txt")));
    // Every name in the zip must be bare and must also exist as a file beside the zip.
    for (const QString& name : names) {
        EXPECT_FALSE(name.contains(QLatin1Char('/'))) << name.toStdString();
        EXPECT_TRUE(QFileInfo::exists(QDir(folder.filePath()).filePath(name))) << name.toStdString();
    }

    const QByteArray members = ZipMembers(zip);
    EXPECT_FALSE(members.contains(kSecret));
    EXPECT_FALSE(members.contains(kProxySecret));
    // After a fatal signal another process makes the report and can no longer ask which control
    // had the focus. In the other modes the program is still alive and names the edit, though not
    // its text.
    if (c.NextStart)
        EXPECT_TRUE(members.contains("(not known: the program had ended)"));
    else
        EXPECT_TRUE(members.contains("Control : edtPassword (QLineEdit)"));
    // The stack names the program's own frames.
    EXPECT_TRUE(members.contains("lm_crash_helper")) << members.left(4000).toStdString();
    EXPECT_TRUE(members.contains(QByteArray("Class        : ") + c.ClassName));
    EXPECT_TRUE(members.contains(c.FaultThread));
    EXPECT_TRUE(members.contains("\"Language\"=\"en\""));
    // The loose files beside the zip are searched as well, since they stay on disk in their own
    // right.
    for (const QFileInfo& file : QDir(folder.filePath()).entryInfoList(QDir::Files))
        EXPECT_FALSE(test::ReadAll(file.filePath()).contains(kSecret)) << file.fileName().toStdString();
}

// The mode becomes the test's name, so modes must be unique and made of characters that GoogleTest
// allows in names.
INSTANTIATE_TEST_SUITE_P(Modes, CrashReports, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Mode); });
