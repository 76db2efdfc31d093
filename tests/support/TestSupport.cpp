/*
 * Finds the tests' fixtures and scripts in folders fixed at compile time, and runs Python with
 * given input and a time limit. For a different user, scripts found through ScriptPath are copied
 * into a fresh folder. That folder lasts as long as its holder.
 */
#include "tests/support/TestSupport.h"

#include <QProcess>

#include <stdlib.h>
#include <sys/stat.h>

namespace lm::test {

TScriptForAnotherUser::TScriptForAnotherUser(const QStringList& names)
{
    // Below /tmp, not $TMPDIR: a private temporary folder would shut the other user out again.
    QByteArray folder = "/tmp/lm-shared-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return;
    // Kept before the steps that can still fail, so the destructor also removes a half-filled
    // folder.
    m_folder = QFile::decodeName(folder);
    // mkdtemp makes the folder with mode 0700, which only its owner can enter.
    if (::chmod(folder.constData(), 0755) != 0)
        return;
    for (const QString& name : names) {
        const QString copy = m_folder + u'/' + name;
        if (!QFile::copy(ScriptPath(name), copy) || ::chmod(QFile::encodeName(copy).constData(), 0644) != 0)
            return;
    }
    m_path = names.isEmpty() ? QString() : m_folder + u'/' + names.first();
}

TScriptForAnotherUser::~TScriptForAnotherUser()
{
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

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
    if (!p.waitForStarted()) {
        if (err)
            *err = "python3 did not start within 30 s";
        return -1;
    }
    p.write(input);
    // Without this end of input, a script reading stdin to its end would wait until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        if (out)
            *out = p.readAllStandardOutput();
        if (err)
            *err = p.readAllStandardError() + "\npython3 " + args.value(0).toUtf8() + " did not end within " +
                   QByteArray::number(timeoutMs / 1000) + " s";
        return -2;
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    // A crash gives -3, distinct from the -1 and -2 above.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

} // namespace lm::test
