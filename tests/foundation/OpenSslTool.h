// Runs the openssl command-line tool, the independent reference of the salted-AES tests.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace lm::test {

// The tool's standard output; `ok` is false when it could not run or exited with an error.
inline QByteArray RunOpenSsl(const QStringList& args, const QByteArray& input, bool* ok = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    bool fine = p.waitForStarted();
    if (fine) {
        p.write(input);
        p.closeWriteChannel();
        fine = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    if (ok)
        *ok = fine;
    return p.readAllStandardOutput();
}

} // namespace lm::test
