// The band files' batch write on a nearly full disk: a small tmpfs, mounted in a private mount
// namespace of a child process, is filled to leave a range of free sizes, and at each the batch
// must leave either every new text or every old one, and nothing beside them.
#include "foundation/uJSON.h"
#include "vault/uBandFile4.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lm {
namespace {

constexpr int kPage = 4096;
constexpr int kSkipExit = 77;

// A band text whose file takes `pages` pages, with `mark` in its one record.
QByteArray BandText(int pages, char mark)
{
    const QByteArray frame = "ld({\"a\":\"\"});";
    return "ld({\"a\":\"" + QByteArray(pages * kPage - frame.size() - 64, mark) + "\"});";
}

bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size() &&
           file.flush();
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Root of a private mount namespace, as root or through a user namespace of our own.
bool EnterPrivateMounts()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        const auto put = [](const char* file, const QByteArray& text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
            if (fd >= 0)
                ::close(fd);
            return ok;
        };
        if (!put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return false;
    }
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

struct TBand
{
    const char* Name;
    int OldPages; // 0: the file does not exist yet
    int NewPages;
};

// The old write failed here: band_0 grows, band_1 is new, band_2 does not fit, and then the
// old text of band_0 no longer fitted beside the new band_1.
const TBand kBands[] = {{"band_0.js", 8, 9}, {"band_1.js", 0, 4}, {"band_2.js", 1, 16}};

// In the child: one batch per free size; the sizes at which the files were left half changed or
// with something beside them, as text.
QByteArray SweepFreeSizes(const QString& mountPoint)
{
    QByteArray faults;
    const QString folder = mountPoint + QStringLiteral("/default");
    for (int freePages = 0; freePages <= 40; freePages += 1) {
        QDir(folder).removeRecursively();
        QFile::remove(mountPoint + QStringLiteral("/filler"));
        QDir().mkpath(folder);
        std::vector<TVaultFileEdit> edits;
        for (const TBand& band : kBands) {
            const QString path = folder + u'/' + QLatin1String(band.Name);
            if (band.OldPages > 0 && !WriteFile(path, BandText(band.OldPages, 'o')))
                return "the old files could not be written";
            const QByteArray value = BandText(band.NewPages, 'n').mid(9).chopped(4);
            edits.push_back({path, QByteArray("ld({});"), [value](TJSONObject& object) {
                                 SetMemberIgnoringCase(&object, "a",
                                                       std::make_unique<TJSONString>(value, false));
                                 return true;
                             }});
        }
        // Whatever the lock keeps is made before the disk fills, as any earlier write made it.
        {
            const TVaultFileLock lock(folder + QStringLiteral("/band_0.js"));
        }
        const auto others = [&folder] {
            QStringList names =
                QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const TBand& band : kBands)
                names.removeAll(QLatin1String(band.Name));
            return names;
        };
        const QStringList before = others();
        struct statvfs fs
        {
        };
        ::statvfs(QFile::encodeName(mountPoint).constData(), &fs);
        const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_bsize);
        const qint64 filler = free - qint64(freePages) * kPage;
        if (filler > 0 && !WriteFile(mountPoint + QStringLiteral("/filler"), QByteArray(filler, 'f')))
            return "the filler could not be written";
        QString failedPath;
        const TVaultFileResult result = ChangeVaultFiles(std::move(edits), failedPath);
        int changed = 0;
        int kept = 0;
        for (const TBand& band : kBands) {
            const QByteArray text = ReadFile(folder + u'/' + QLatin1String(band.Name));
            changed += text.contains("nnnn") ? 1 : 0;
            kept += (band.OldPages == 0 ? text == "<missing>" : text.contains("oooo")) ? 1 : 0;
        }
        const int all = int(std::size(kBands));
        const bool whole = result == TVaultFileResult::Written ? changed == all : kept == all;
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        const bool tidy = others() == before;
        if (!whole || !tidy)
            faults += QByteArray::number(freePages) + " pages free: result " +
                      QByteArray::number(int(result)) + ", " + QByteArray::number(changed) + " changed, " +
                      QByteArray::number(kept) + " kept, files " + left.join(u' ').toUtf8() + "\n";
    }
    return faults;
}

TEST(BandFileBatch, AFullDiskLeavesEveryFileNewOrEveryFileOld)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        if (!EnterPrivateMounts() || ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0,
                                             "size=256k,mode=0700") != 0)
            ::_exit(kSkipExit);
        const QByteArray faults = SweepFreeSizes(dir.path());
        const bool sent = ::write(pipe[1], faults.constData(), size_t(faults.size())) == faults.size();
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    QByteArray faults;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        faults.append(buffer, n);
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kSkipExit)
        GTEST_SKIP() << "no private mount namespace with a tmpfs can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(faults.toStdString(), "");
}

} // namespace
} // namespace lm
