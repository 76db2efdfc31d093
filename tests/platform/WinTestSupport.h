// Shared pieces of the platform/win tests: a private session per test (runtime and config
// folders in a temporary folder) and a helper program run as the other side of a test.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm::test {

// Points $XDG_RUNTIME_DIR and $XDG_CONFIG_HOME at fresh folders for one test.
class WinSession : public ::testing::Test
{
  protected:
    void SetUp() override;
    QString Root() const { return m_dir.path(); }
    QString RuntimeDir() const { return m_dir.path() + QStringLiteral("/run"); }
    QString ConfigDir() const { return m_dir.path() + QStringLiteral("/config"); }

  private:
    QTemporaryDir m_dir;
};

// The helper program lm_win_peer, started with arguments; it answers on its standard
// output, one line at a time.
class TPeer
{
  public:
    explicit TPeer(const QStringList& arguments);
    ~TPeer();
    TPeer(const TPeer&) = delete;
    TPeer& operator=(const TPeer&) = delete;

    // The next line that starts with `prefix`, without the prefix; empty on a time-out or exit.
    QString WaitForLine(const QString& prefix, int timeoutMs = 10000);
    // Waits for the program to end; its exit code, or -1 on a time-out or a crash.
    int WaitForExit(int timeoutMs = 10000);
    void CloseInput() { m_process.closeWriteChannel(); }
    void Kill();
    qint64 Pid() const { return m_process.processId(); }

  private:
    QProcess m_process;
    QByteArray m_pending;
};

// Runs the helper to its end and gives its last line of output (trimmed); -1 exit on time-out.
QString RunPeer(const QStringList& arguments, int* exitCode = nullptr, int timeoutMs = 20000);

QString PeerPath();

} // namespace lm::test
