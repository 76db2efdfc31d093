// Small helpers shared by the tests of every room.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace lm::test {

// Path of a file under tests/fixtures/.
QString FixturePath(const QString& name);

// Path of a script under tests/scripts/.
QString ScriptPath(const QString& name);

// Copies of scripts under tests/scripts/ that another user (nobody) runs, in a folder made for
// them that every user may enter and read: the checkout may lie in a folder only its owner can
// enter. Removed with the holder; Path() is the first script's copy, empty when a copy could not
// be made. The others are what the first imports.
class TScriptForAnotherUser
{
  public:
    explicit TScriptForAnotherUser(const QStringList& names);
    ~TScriptForAnotherUser();
    TScriptForAnotherUser(const TScriptForAnotherUser&) = delete;
    TScriptForAnotherUser& operator=(const TScriptForAnotherUser&) = delete;
    const QString& Path() const { return m_path; }

  private:
    QString m_folder;
    QString m_path;
};

// Runs Debian's python3 with the given arguments, feeding `input` on stdin.
// Returns the exit code; stdout and stderr go to the out parameters when given. -1 when it did
// not start, -2 when it did not end within `timeoutMs` (killed then; `err` ends saying so).
int RunPython(const QStringList& args, const QByteArray& input = {}, QByteArray* out = nullptr,
              QByteArray* err = nullptr, int timeoutMs = 120000);

// Runs a program to its end, its output forwarded, as QProcess::execute does, but for at most
// `timeoutMs`: one still running then is killed and fails the test, saying what it ran. Its exit
// code; -2 when it did not start, -1 when it crashed or was killed.
inline int Execute(const QString& program, const QStringList& arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return -2;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << program.toStdString() << ' ' << arguments.join(u' ').toStdString()
                      << " did not end within " << timeoutMs / 1000 << " s";
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The whole file; empty when it cannot be read.
inline QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the file whole, making its folder; a failure fails the test.
inline void WriteAll(const QString& path, QByteArrayView data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data.data(), data.size()), data.size()) << path.toStdString();
}

// The memory this process holds locked (VmLck of /proc/self/status), in bytes; -1 when unknown.
inline qint64 LockedMemoryBytes()
{
    for (const QByteArray& line : ReadAll(QStringLiteral("/proc/self/status")).split('\n')) {
        if (line.startsWith("VmLck:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace lm::test
