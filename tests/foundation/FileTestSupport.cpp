/*
 * Gives each test its own folder tree through environment variables, and drives the helper process
 * through its standard output. Output gathers in one buffer, from which waiting calls take whole
 * lines in order. The waiting functions here that handle this thread's events do so in short
 * slices, so a test can serve the helper or a watcher while it waits. Variables are set before the
 * test body runs and are not put back afterwards; the next set-up overwrites them.
 */
#include "tests/foundation/FileTestSupport.h"

#include "foundation/uDirectoryWatch.h"
#include "foundation/uFileProcs.h"
#include "foundation/uProcessKind.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace lm::test {

void FileSession::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    for (const char* sub : {"run", "config", "data", "home", "work"})
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + u'/' + QLatin1StringView(sub)));
    ::chmod(QFile::encodeName(m_dir.path() + QStringLiteral("/run")).constData(), 0700);
    // The XDG rules want the runtime folder open to its owner alone, hence mode 0700 just above.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path() + QStringLiteral("/run")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/data")));
    qputenv("XDG_DOCUMENTS_DIR", QFile::encodeName(m_dir.path() + QStringLiteral("/home/Documents")));
    qputenv("XDG_DESKTOP_DIR", QFile::encodeName(m_dir.path() + QStringLiteral("/home/Desktop")));
    qputenv("HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/home")));
    SetInternetExplorerProcess(false, false);
    SetFileLockWaitLimit(5000);
}

void FileSession::TearDown()
{
    TDirectoryWatch& watch = DirectoryWatch();
    // A test that stopped early may leave several pauses behind, so one Resume might not be
    // enough.
    while (watch.IsPaused())
        watch.Resume();
    watch.SetFolder(QString());
    // A handler may refer to locals of the finished test, while the watch lives on.
    watch.SetOnChange(nullptr);
    SetInternetExplorerProcess(false, false);
}

TFilePeer::TFilePeer(const QStringList& arguments)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(LM_FILE_PEER), arguments);
    m_process.waitForStarted(10000);
}

TFilePeer::~TFilePeer()
{
    KillHard();
}

QString TFilePeer::WaitForLine(const QString& prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Lines that do not match are dropped for good: with "written" and "failed 3" buffered,
        // waiting for "failed" returns "failed 3", and a later wait for "written" cannot find the
        // first.
        for (qsizetype end; (end = m_pending.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            if (line.startsWith(prefix))
                return line;
        }
        // Checked after the buffer, so a line already received is found even with a time-out of 0.
        if (deadline.hasExpired())
            return {};
        // Output written just before the exit may still be unread, so it is fetched and searched
        // once more; a last piece without a line end is given up.
        if (m_process.state() == QProcess::NotRunning) {
            m_pending += m_process.readAllStandardOutput();
            if (!m_pending.contains('\n'))
                return {};
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        m_process.waitForReadyRead(5);
        m_pending += m_process.readAllStandardOutput();
    }
}

int TFilePeer::WaitForExit(int timeoutMs)
{
    // -1 stands for both a time-out and an end by a signal, such as after KillHard.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
        return -1;
    if (m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

bool TFilePeer::Running()
{
    // The process's state moves on only when it is looked at.
    m_process.waitForFinished(0);
    return m_process.state() != QProcess::NotRunning;
}

void TFilePeer::KillHard()
{
    if (m_process.state() != QProcess::NotRunning) {
        // The helper gets no chance to clean up, which is what tests of interrupted writes rely
        // on.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed ASSERT leaves only this function; the calling test goes on, marked as failed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A missing file and an empty one give the same result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tried before the clock, so it runs at least once even with a time-out of 0.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void PumpEvents(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace lm::test
