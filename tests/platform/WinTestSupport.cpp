/*
 * Gives each test private session folders through the environment and drives the helper program
 * over its standard streams. The waiting methods of TPeer run the event loop in short turns, so
 * windows owned by the test can answer the helper meanwhile. RunPeer only blocks, so it suits
 * helper modes that need nothing from the test's event loop.
 */
#include "tests/platform/WinTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

#include <sys/stat.h>

namespace lm::test {

void WinSession::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(QDir().mkpath(RuntimeDir()));
    ::chmod(QFile::encodeName(RuntimeDir()).constData(), 0700);
    // Only the runtime folder is created beforehand; the config folder is just named.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(RuntimeDir()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigDir()));
}

QString PeerPath()
{
    return QStringLiteral(LM_WIN_PEER);
}

TPeer::TPeer(const QStringList& arguments)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(PeerPath(), arguments);
    m_process.waitForStarted(10000);
}

TPeer::~TPeer()
{
    Kill();
}

QString TPeer::WaitForLine(const QString& prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        for (;;) {
            const qsizetype end = m_pending.indexOf('\n');
            if (end < 0)
                break;
            const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
            // Each line is used up once looked at, so lines before the match are lost to later
            // calls; wait for lines in the order the helper prints them.
            m_pending.remove(0, end + 1);
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed();
        }
        // Checked only after the buffered lines have been searched, so a line printed just before
        // the exit is still found.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return {};
        // Let the test's own windows handle messages meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (m_process.waitForReadyRead(10))
            m_pending += m_process.readAllStandardOutput();
        // Picks up output that arrived during processEvents, for which waitForReadyRead may report
        // nothing new.
        m_pending += m_process.readAllStandardOutput();
    }
}

int TPeer::WaitForExit(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        m_process.waitForFinished(10);
    }
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

void TPeer::Kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // Waiting here lets the process be reaped before QProcess is destroyed.
        m_process.waitForFinished(5000);
    }
}

QString RunPeer(const QStringList& arguments, int* exitCode, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(PeerPath(), arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (exitCode)
        *exitCode = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last()).trimmed();
}

} // namespace lm::test
