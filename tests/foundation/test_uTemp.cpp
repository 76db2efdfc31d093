/*
 * Checks that temporary files are private, that recorded ones are zeroed before they are removed,
 * and that files left by a killed run go when a later run starts. Hard links taken before a
 * deletion keep the bytes reachable, so a test can read what the deletion left behind. A helper
 * process, followed through its standard output, plays the runs that live on, are killed or end in
 * order.
 */
#include "foundation/VqFile.h"
#include "foundation/uSDelete.h"
#include "foundation/uTemp.h"
#include "platform/win/WinRuntimeDir.h"
#include "tests/foundation/FileTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace lm;
using namespace lm::test;

namespace {

class TempFiles : public FileSession
{
  protected:
    void TearDown() override
    {
        // Empties the record before the base class ends its session, so that names recorded by one
        // test are not carried into the next.
        DeleteTempFiles();
        FileSession::TearDown();
    }
};

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type bits, and a failed call gives 0, which matches neither 0600 nor 0700.
mode_t ModeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A second name for the file's bytes, to look at them after the file's own name is gone.
QString HardLink(const QString& path, const QString& link)
{
    // link() fails when the new name exists or lies on another file system; the null string then
    // lets a test stop before it deletes anything.
    return ::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()) == 0 ? link
                                                                                                 : QString();
}

// Also true for no bytes at all, so the tests compare the size as well.
bool AllZero(const QByteArray& bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

// The temporary-file helper program, read a line at a time.
class TTempPeer
{
  public:
    explicit TTempPeer(const QStringList& arguments)
    {
        // Errors of the helper go straight to the test's own error output, which leaves standard
        // output to Line.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(LM_TEMP_PEER), arguments);
        m_process.waitForStarted(10000);
    }
    // Ends a helper that still runs, such as a "hold" run whose test returned early at a failed
    // assertion.
    ~TTempPeer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // The rest of the next line that starts with `prefix`.
    QString Line(const QString& prefix)
    {
        // Asks for buffered lines first, as those bring no new data to wait for. Lines without the
        // prefix are dropped, so callers must ask in the order the helper prints. The ten seconds
        // count for one wait, not for the whole search, and a null string means that no such line
        // came.
        while (m_process.canReadLine() || m_process.waitForReadyRead(10000)) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        }
        return {};
    }
    // SIGKILL cannot be caught, so the helper gets no chance to delete its files. The wait makes
    // sure it is gone before the test goes on.
    void Kill()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
    int Finish()
    {
        // The exit code means something once the process has ended, hence the wait before it.
        m_process.waitForFinished(10000);
        return m_process.exitCode();
    }

  private:
    QProcess m_process;
};

} // namespace

TEST_F(TempFiles, NamesAreNewPrivateFilesInThePrivateFolder)
{
    QString first;
    QString second;
    ASSERT_TRUE(TTemp::GetTempFileName(first, QStringLiteral(".txt")));
    // The extension works with or without its dot: both names must end in ".txt".
    ASSERT_TRUE(TTemp::GetTempFileName(second, QStringLiteral("txt")));
    EXPECT_NE(first, second);
    const QString runtime = PrivateRuntimeFolder();
    for (const QString& name : {first, second}) {
        const QFileInfo info(name);
        EXPECT_TRUE(info.fileName().startsWith(QLatin1String("LMW"))) << name.toStdString();
        EXPECT_TRUE(name.endsWith(QLatin1String(".txt"))) << name.toStdString();
        EXPECT_EQ(info.path(), TTemp::RunFolder());
        EXPECT_TRUE(name.startsWith(runtime + QLatin1Char('/'))) << name.toStdString();
        EXPECT_EQ(ModeOf(name), 0600u);
        EXPECT_EQ(info.size(), 0);
    }
    // Climbs from the run folder up to and including the runtime folder: for /r/a/b under /r/a it
    // checks /r/a/b and /r/a, then stops at /r, which lacks the prefix.
    for (QString folder = TTemp::RunFolder(); folder.startsWith(runtime); folder = QFileInfo(folder).path())
        EXPECT_EQ(ModeOf(folder), 0700u) << folder.toStdString();

    QString name;
    ASSERT_TRUE(TTemp::GetTempFileName(name));
    EXPECT_FALSE(QFileInfo(name).fileName().contains(QLatin1Char('.')));
    EXPECT_TRUE(TTemp::GetTempFileName(name, QStringLiteral("tar.gz")));
    EXPECT_TRUE(name.endsWith(QLatin1String(".tar.gz")));
    // An attachment's extension cannot send the file elsewhere.
    EXPECT_FALSE(TTemp::GetTempFileName(name, QStringLiteral("/../../evil")));
    // The variable still held the .tar.gz name from the call before, so this shows that a refusal
    // clears it.
    EXPECT_TRUE(name.isEmpty());
    EXPECT_EQ(QFileInfo(GetTempFileNameWithExt(QStringLiteral("reg"))).path(), TTemp::RunFolder());
}

TEST_F(TempFiles, RecordedFilesAreOverwrittenBeforeTheyGo)
{
    QString recorded;
    QString unrecorded;
    // The last argument decides whether the name is recorded for DeleteTempFiles.
    ASSERT_TRUE(TTemp::GetTempFileName(recorded, QStringLiteral(".pdf"), true));
    ASSERT_TRUE(TTemp::GetTempFileName(unrecorded, QStringLiteral(".pdf"), false));
    const QByteArray secret(100000, 'S');
    WriteFile(recorded, secret);
    WriteFile(unrecorded, "kept");
    // Must come before the deletion: afterwards there is no name left to link to.
    const QString link = HardLink(recorded, Work() + QStringLiteral("/link"));
    ASSERT_FALSE(link.isEmpty());

    DeleteTempFiles();
    EXPECT_FALSE(QFileInfo::exists(recorded));
    const QByteArray left = ReadFile(link);
    // The overwrite has to keep the length; a truncated file would be empty and pass AllZero.
    EXPECT_EQ(left.size(), secret.size());
    EXPECT_TRUE(AllZero(left));
    // Unrecorded files are the caller's, and the record is empty now.
    EXPECT_EQ(ReadFile(unrecorded), QByteArray("kept"));
    WriteFile(link, "unrelated");
    DeleteTempFiles();
    EXPECT_EQ(ReadFile(link), QByteArray("unrelated"));
}

TEST_F(TempFiles, SecureDeleteFile)
{
    const QString file = Work() + QStringLiteral("/secret.txt");
    WriteFile(file, "secret");
    // Takes the write permission away, so the overwrite must cope with a read-only file. "secret"
    // has six bytes, hence the six zeros expected below.
    QFile::setPermissions(file, QFile::ReadOwner);
    const QString link = HardLink(file, Work() + QStringLiteral("/second"));
    EXPECT_TRUE(SecureDeleteFile(file));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(ReadFile(link), QByteArray(6, '\0'));

    // A link is not followed, and folders and missing files are no files to delete.
    const QString target = Work() + QStringLiteral("/target");
    WriteFile(target, "target");
    const QString symlink = Work() + QStringLiteral("/symlink");
    ASSERT_TRUE(QFile::link(target, symlink));
    EXPECT_FALSE(SecureDeleteFile(symlink));
    EXPECT_EQ(ReadFile(target), QByteArray("target"));
    EXPECT_FALSE(SecureDeleteFile(Work()));
    EXPECT_FALSE(SecureDeleteFile(Work() + QStringLiteral("/missing")));
    EXPECT_FALSE(SecureDeleteFile(QString()));
}

TEST_F(TempFiles, AKilledRunsFilesGoAtTheNextStart)
{
    TTempPeer killed({QStringLiteral("hold"), QStringLiteral("decrypted attachment")});
    const QString name = killed.Line(QStringLiteral("file "));
    ASSERT_FALSE(name.isEmpty());
    const QString folder = QFileInfo(name).path();
    // Taken while the run lives, so that the bytes can still be read once the sweep has removed
    // the name.
    const QString link = HardLink(name, Work() + QStringLiteral("/link"));
    ASSERT_FALSE(link.isEmpty());

    // While the run lives, its files are its own.
    EXPECT_EQ(SweepTempFiles(), 0);
    // A second process starting up must spare the living run's file just as the sweep from this
    // process did.
    TTempPeer other({QStringLiteral("start")});
    EXPECT_EQ(other.Line(QStringLiteral("swept ")), QStringLiteral("0"));
    EXPECT_EQ(ReadFile(name), QByteArray("decrypted attachment"));

    killed.Kill();
    // The kill itself removes nothing, so the deletion seen below is the work of the next start.
    ASSERT_TRUE(QFileInfo::exists(name));
    TTempPeer next({QStringLiteral("start")});
    EXPECT_EQ(next.Line(QStringLiteral("swept ")), QStringLiteral("1"));
    EXPECT_EQ(next.Finish(), 0);
    EXPECT_FALSE(QFileInfo::exists(name));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(AllZero(ReadFile(link)));
    // "decrypted attachment" is 20 bytes long, so the file was overwritten at full length and not
    // cut.
    EXPECT_EQ(ReadFile(link).size(), 20);
}

TEST_F(TempFiles, AFirstTemporaryFileSweepsToo)
{
    TTempPeer killed({QStringLiteral("hold"), QStringLiteral("left behind")});
    const QString name = killed.Line(QStringLiteral("file "));
    ASSERT_FALSE(name.isEmpty());
    killed.Kill();
    // This test program has not used this runtime folder before.
    QString mine;
    // The sweep happens within this call, so the other run must be dead by now, and no temporary
    // name may be asked for earlier in this test.
    ASSERT_TRUE(TTemp::GetTempFileName(mine));
    EXPECT_FALSE(QFileInfo::exists(name));
    EXPECT_TRUE(QFileInfo::exists(mine));
}

TEST_F(TempFiles, AnOrderlyEndDeletesTheRecordedFiles)
{
    TTempPeer run({QStringLiteral("exit"), QStringLiteral("plaintext")});
    const QString name = run.Line(QStringLiteral("file "));
    ASSERT_FALSE(name.isEmpty());
    // Waits for the end of the run, since the file is expected to exist until then.
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_FALSE(QFileInfo::exists(name));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(name).path()));
}
