// A fake home for the browser tests: a temporary folder standing for $HOME with its own PATH,
// desktop entries, process table and program starter, and Chrome's settings pointing into it.
#pragma once

#include "foundation/uSettings.h"
#include "integration/uBrowserEnv.h"
#include "platform/win/WinRegistry.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm::test {

// Tests steer this environment through the public members below. The functions in Env capture this
// fixture and read those members when called, so a changed process list or start result takes
// effect at once. After editing a path or replacing a function in Env, call Apply again.
class TFakeHome : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Env.Home = m_dir.path() + QStringLiteral("/home");
        Env.ConfigHome = Env.Home + QStringLiteral("/.config");
        // The search path holds only the private folder, so lookups through it do not find
        // programs installed on the machine.
        Env.Path = {m_dir.path() + QStringLiteral("/bin")};
        Env.ApplicationDirs = {Env.Home + QStringLiteral("/.local/share/applications")};
        // This is the one folder here that ends with a slash.
        Env.ProgramFolder = m_dir.path() + QStringLiteral("/program/");
        Env.ProgramFilesFolder = m_dir.path() + QStringLiteral("/opt");
        Env.DefaultBrowserEntry = [this] { return DefaultEntry; };
        Env.ProcessNames = [this] { return Processes; };
        Env.ProcessPrograms = [this] { return Programs; };
        Env.DpkgFolder = m_dir.path() + QStringLiteral("/dpkg");
        Env.IsProcessAlive = [this](qint64 pid) { return LivePids.contains(pid); };
        // Nothing is really started: the program is recorded, its arguments are dropped, and
        // StartWorks decides the reported outcome.
        Env.StartProgram = [this](const QString& program, const QStringList&) {
            Started << program;
            return StartWorks;
        };
        // No time passes. The milliseconds are added first, so OnWait sees the new total and can
        // change the process list as if something had happened during the wait.
        Env.Wait = [this](int ms) {
            Waited += ms;
            if (OnWait)
                OnWait();
        };
        // Only the home and bin folders are created; a test makes the others when it needs them.
        QDir().mkpath(Env.Home);
        QDir().mkpath(Env.Path.front());
        Apply();
        ClearRegistry();
        ChromeData = Env.ConfigHome + QStringLiteral("/chromium");
        WriteSettingString(siChromeDataDir, ChromeData);
        WriteSettingString(siChromeExe, QString());
        WriteSettingString(siWebBrowser, QString());
    }
    void TearDown() override
    {
        ClearRegistry();
        // The installed functions point into this fixture, which is destroyed after the test, so
        // they must be replaced before then.
        SetBrowserEnv({});
        ClearSettingsCache();
    }
    void Apply() { SetBrowserEnv(Env); }
    // The machine root loses its whole Software branch, but the user root only the Microsoft part,
    // so other user keys survive.
    static void ClearRegistry()
    {
        TRegistry machine(HKEY_LOCAL_MACHINE);
        machine.DeleteKey(QStringLiteral("Software"));
        TRegistry user(HKEY_CURRENT_USER);
        user.DeleteKey(QStringLiteral("Software\\Microsoft"));
    }
    // An executable file (a shell script that does nothing) at the path.
    static QString MakeProgram(const QString& path)
    {
        WriteAll(path, "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString Root() const { return m_dir.path(); }

    TBrowserEnv Env;
    QString ChromeData;
    QString DefaultEntry;
    QStringList Processes;
    QStringList Programs;
    // Empty by default, so every process id counts as dead until a test adds it.
    QList<qint64> LivePids;
    QStringList Started;
    bool StartWorks = true;
    int Waited = 0;
    std::function<void()> OnWait;

  private:
    QTemporaryDir m_dir;
};

} // namespace lm::test
