// Shared pieces of the file-layer tests: a private session per test (the XDG folders in a
// temporary folder) and the helper program run as the other side.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace lm::test {

// Points the runtime, config, data and user folders at fresh folders for one test, and
// leaves the process's folder watch and broker decision as a new process has them.
class FileSession : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // A fresh folder for the test's own files, without a trailing "/".
    QString Work() const { return m_dir.path() + QStringLiteral("/work"); }
    QString Root() const { return m_dir.path(); }

  private:
    QTemporaryDir m_dir;
};

// The helper program lm_file_peer; its output is read a line at a time.
class TFilePeer
{
  public:
    explicit TFilePeer(const QStringList& arguments);
    ~TFilePeer();
    TFilePeer(const TFilePeer&) = delete;
    TFilePeer& operator=(const TFilePeer&) = delete;

    // The next line that starts with `prefix`; empty on a time-out or exit. Events of this
    // thread are handled meanwhile.
    QString WaitForLine(const QString& prefix, int timeoutMs = 10000);
    int WaitForExit(int timeoutMs = 20000);
    void KillHard();
    bool Running();

  private:
    QProcess m_process;
    QByteArray m_pending;
};

void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
// Handles events until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);
void PumpEvents(int milliseconds);

} // namespace lm::test
