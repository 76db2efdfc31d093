#include "tests/support/TestSupport.h"

#include <QProcess>

namespace lm::test {

QString FixturePath(const QString& name)
{
    return QStringLiteral(LM_FIXTURES_DIR "/") + name;
}

QString ScriptPath(const QString& name)
{
    return QStringLiteral(LM_SCRIPTS_DIR "/") + name;
}

int RunPython(const QStringList& args, const QByteArray& input, QByteArray* out, QByteArray* err,
              int timeoutMs)
{
    QProcess p;
    p.start(QStringLiteral(LM_PYTHON), args);
    if (!p.waitForStarted())
        return -1;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -2;
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

} // namespace lm::test
