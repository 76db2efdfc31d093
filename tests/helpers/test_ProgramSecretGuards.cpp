// The native-messaging host and the broker guard their memory as every other program does: no core
// file, and not dumpable (their /proc files then belong to root). Each program is started for real
// and read from the outside through /proc.
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The "Max core file size" line of a process's limits, squeezed to "soft hard".
QByteArray CoreLimits(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("Max core file size"))
            return line.mid(int(sizeof "Max core file size") - 1).simplified().replace(" bytes", "");
    return {};
}

TEST(ProgramSecretGuards, TheHostAndTheBrokerDumpNothing)
{
    rlimit core{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    const bool coreAllowed = core.rlim_max != 0;
    const bool root = ::geteuid() == 0;
    if (!coreAllowed && root)
        GTEST_SKIP() << "core files are off here and /proc belongs to root either way";
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    // The host stays readable by its user until the agent has checked which pipes it holds;
    // it hides itself then (its own test), but writes no core from its start.
    const std::pair<const char*, bool> programs[] = {{LM_NM_HOST, false}, {LM_BROKER_PROGRAM, true}};
    for (const auto& entry : programs) {
        const char* program = entry.first;
        const bool hides = entry.second;
        SCOPED_TRACE(program);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("XDG_CONFIG_HOME", runtime.filePath("config"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        // The child may write cores unless it forbids them itself.
        process.setChildProcessModifier([] {
            rlimit open{};
            if (::getrlimit(RLIMIT_CORE, &open) == 0) {
                open.rlim_cur = open.rlim_max;
                ::setrlimit(RLIMIT_CORE, &open);
            }
        });
        process.start(QString::fromLocal8Bit(program), {});
        ASSERT_TRUE(process.waitForStarted(10000));
        const qint64 pid = process.processId();
        // The guard is the first thing main does: poll until it shows, or give up.
        QDeadlineTimer deadline(10000);
        QByteArray limits;
        struct stat mem
        {
        };
        const QByteArray memPath = QStringLiteral("/proc/%1/mem").arg(pid).toLatin1();
        const auto guarded = [&] {
            limits = CoreLimits(pid);
            const bool noCore = !coreAllowed || limits == "0 0";
            const bool hidden = root || !hides || (::stat(memPath.constData(), &mem) == 0 && mem.st_uid == 0);
            return noCore && hidden;
        };
        while (!guarded() && !deadline.hasExpired() && process.state() == QProcess::Running)
            QThread::msleep(20);
        EXPECT_TRUE(guarded()) << "core limits: " << limits.toStdString() << "; /proc mem owner "
                               << mem.st_uid;
        EXPECT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace
