// Debian's own browsers on a private X server, as their user starts them: the class their window
// carries is the one the agent's browser table names for their package, the agent's lookups find
// that window by it, and Firefox's version is found behind Debian's "firefox" script. A browser
// that is not installed is skipped, saying so.
#include "agent/app/uBrowserWindows.h"
#include "integration/uBrowserFirefox.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

#include <unistd.h>

namespace lm {
namespace {

QString Output(const QString& program, const QStringList& args)
{
    QProcess tool;
    tool.start(program, args);
    tool.waitForFinished(20000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The class part of the window's WM_CLASS as xprop reads it: WM_CLASS(STRING) = "name", "class".
QString WindowClass(const QString& window)
{
    const QStringList parts = Output(QStringLiteral("xprop"), {"-id", window, "WM_CLASS"}).split(u'"');
    return parts.size() >= 4 ? parts[3] : QString();
}

const TKnownBrowser* RowOf(QStringView package)
{
    for (const TKnownBrowser& row : KnownBrowsers())
        if (package == QStringView(row.package))
            return &row;
    return nullptr;
}

// A browser started in a process group of its own, with a profile of this run.
class TBrowser
{
  public:
    TBrowser(const QString& program, const QStringList& args)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start(program, args);
    }
    ~TBrowser()
    {
        if (const qint64 group = m_process.processId(); group > 0) {
            ::kill(pid_t(-group), SIGTERM);
            if (!m_process.waitForFinished(10000))
                ::kill(pid_t(-group), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }
    // Its first visible window of a browser's size; empty when none shows in time.
    QString Window(int ms = 90000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms && m_process.state() != QProcess::NotRunning) {
            for (const QString& window :
                 Output(QStringLiteral("xdotool"),
                        {"search", "--onlyvisible", "--pid", QString::number(m_process.processId()), ""})
                     .split(u'\n', Qt::SkipEmptyParts))
                if (Output(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", window})
                        .contains(QRegularExpression("WIDTH=[3-9][0-9][0-9]")))
                    return window;
            m_process.waitForFinished(300);
        }
        return {};
    }

  private:
    QProcess m_process;
};

class BrowserWindows : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display";
        for (const char* tool : {"xdotool", "xprop"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(m_run.isValid());
    }
    // The window the browser shows: its class is its table row's, and the agent finds it by it.
    void ExpectKnown(const QString& package, TBrowser& browser)
    {
        const TKnownBrowser* row = RowOf(package);
        ASSERT_NE(row, nullptr) << package.toStdString() << " has no row in the agent's table";
        const QString window = browser.Window();
        ASSERT_FALSE(window.isEmpty()) << "no " << package.toStdString() << " window";
        const QString windowClass = WindowClass(window);
        std::cout << package.toStdString() << ": WM_CLASS class \"" << windowClass.toStdString() << "\"\n";
        EXPECT_EQ(windowClass.compare(QStringView(row->windowClass), Qt::CaseInsensitive), 0)
            << "the table says " << QString::fromUtf16(row->windowClass).toStdString();
        EXPECT_EQ(BrowserKindOfWindow(TXWindow(window.toULongLong())), row->kind);
        EXPECT_EQ(FindBrowserWindow(row->kind), TXWindow(window.toULongLong()));
    }

    QTemporaryDir m_run;
};

TEST_F(BrowserWindows, ChromiumsWindowIsKnownByItsClass)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    QStringList args{"--user-data-dir=" + m_run.filePath("chromium"),
                     "--no-first-run",
                     "--no-default-browser-check",
                     "--disable-gpu",
                     "--password-store=basic",
                     "--window-size=720,540",
                     "about:blank"};
    // Chromium's own sandbox runs for a user; root must go without it.
    if (::geteuid() == 0)
        args.prepend(QStringLiteral("--no-sandbox"));
    TBrowser browser(chromium, args);
    ExpectKnown(QStringLiteral("chromium"), browser);
}

TEST_F(BrowserWindows, FirefoxEsrsWindowIsKnownByItsClass)
{
    const QString firefox = QStandardPaths::findExecutable(QStringLiteral("firefox-esr"));
    if (firefox.isEmpty())
        GTEST_SKIP() << "firefox-esr is not installed";
    const QString profile = m_run.filePath("firefox");
    ASSERT_TRUE(QDir().mkpath(profile));
    test::WriteAll(profile + "/user.js",
                   "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                   "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                   "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n");
    // Started as Debian starts it for a user: through the "firefox" script where there is one.
    const QString script = QStandardPaths::findExecutable(QStringLiteral("firefox"));
    TBrowser browser(script.isEmpty() ? firefox : script, {"--no-remote", "--profile", profile, "--width",
                                                           "720", "--height", "540", "about:blank"});
    ExpectKnown(QStringLiteral("firefox-esr"), browser);
}

// Debian's /usr/bin/firefox is a script; the version is the one the program it starts reports.
TEST_F(BrowserWindows, FirefoxsVersionIsFoundBehindDebiansScript)
{
    const QString script = QStandardPaths::findExecutable(QStringLiteral("firefox"));
    if (script.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("firefox-esr")).isEmpty())
        GTEST_SKIP() << "Debian's firefox-esr is not installed";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    if (!file.read(2).startsWith("#!"))
        GTEST_SKIP() << script.toStdString() << " is the program itself, not Debian's script";
    // "Mozilla Firefox 153.9.0esr"
    const QString reported = Output(script, {"--version"}).section(u' ', -1);
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_EQ(GetFirefoxPath(), script);
    const QString found = GetFirefoxVersion();
    std::cout << "firefox --version: " << reported.toStdString() << "; found: " << found.toStdString()
              << "\n";
    ASSERT_FALSE(found.isEmpty());
    EXPECT_TRUE(reported.startsWith(found)) << reported.toStdString() << " against " << found.toStdString();
}

} // namespace
} // namespace lm
