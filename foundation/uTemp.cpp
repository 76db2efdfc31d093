/*
 * Hands out temporary files inside one folder per process, whose held lock marks it as in use.
 * RunFolder leads to EnsureRun, which sweeps the base folder, then makes and locks a run folder;
 * MakeTempFile creates files there, and GetTempFileName can record them for deletion by
 * DeleteTempFiles or at the program's end. A sweep empties the run folders whose lock it can take,
 * such as those of programs that ended early. The shared state sits behind a mutex that is not
 * recursive, so RunFolder must not be called while holding it.
 */
#include "foundation/uTemp.h"

#include "foundation/uBroker.h"
#include "foundation/uSDelete.h"
#include "platform/win/WinRuntimeDir.h"
#include "platform/win/WinTypes.h"

#include <QFile>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace lm {

namespace {

constexpr char kTempSubFolder[] = "temp";
constexpr char kRunPrefix[] = "run-";
constexpr int kRunAttempts = 8;
// Room left in a file name of 255 bytes for the prefix and the six random letters.
constexpr qsizetype kLongestExtension = 200;

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

struct TDirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using TDir = std::unique_ptr<DIR, TDirCloser>;

// Overwritten where possible; a file that cannot be overwritten is still deleted.
bool RemoveTempFile(const QString& path, bool throughBroker)
{
    if (SecureDeleteFile(path))
        return true;
    return throughBroker ? BrokerDeleteFile(path) : ::unlink(Native(path).constData()) == 0;
}

void RemoveRecorded(const QSet<QString>& names, bool throughBroker)
{
    for (const QString& name : names) {
        struct stat st
        {
        };
        // Names already gone and names that are now directories are passed over; lstat looks at a
        // link itself, not at its target.
        if (!name.isEmpty() && ::lstat(Native(name).constData(), &st) == 0 && !S_ISDIR(st.st_mode))
            RemoveTempFile(name, throughBroker);
    }
}

// Removes every file of a run's folder, then the folder.
int RemoveRunFolder(const QString& folder)
{
    int removed = 0;
    if (TDir dir{::opendir(Native(folder).constData())}) {
        while (const dirent* entry = ::readdir(dir.get())) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            if (RemoveTempFile(folder + QLatin1Char('/') + QFile::decodeName(name), false))
                ++removed;
        }
    }
    ::rmdir(Native(folder).constData());
    // Counts the files removed, not the folder, which rmdir takes away only if it is empty.
    return removed;
}

// A run folder open and locked, or invalid when another program holds its lock. Dropping the
// descriptor, or the end of the program in whatever way, releases the lock.
TFileDescriptor LockFolder(const QString& folder, struct stat& st)
{
    // O_NOFOLLOW refuses a symbolic link named like a run folder, so a sweep does not wander into
    // the link's target.
    TFileDescriptor fd(::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // LOCK_NB makes a folder in use fail at once instead of blocking the sweep until its program
    // ends.
    if (!fd.IsValid() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.Get(), &st) != 0)
        return {};
    return fd;
}

// An inode number is unique only within its device, so both must match.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

int SweepBase(const QString& base, const struct stat* own)
{
    int removed = 0;
    TDir dir{::opendir(Native(base).constData())};
    if (!dir)
        return 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(kRunPrefix))
            continue;
        const QString folder = base + QLatin1Char('/') + QFile::decodeName(name);
        struct stat st
        {
        };
        // The lock stays held while the folder is emptied, so no run can take it meanwhile.
        const TFileDescriptor lock = LockFolder(folder, st);
        // The process's own run folder is kept twice over: this second open cannot get the lock
        // that RunLock holds, and its identity is compared as well.
        if (lock.IsValid() && !(own && SameFile(st, *own)))
            removed += RemoveRunFolder(folder);
    }
    return removed;
}

struct TTempState
{
    std::mutex Lock;
    QString Base;
    QString SweptBase;
    QString Run;
    TFileDescriptor RunLock;
    struct stat RunStat
    {
    };
    QSet<QString> Record;

    // The end of the program: the broker client may already be gone.
    ~TTempState()
    {
        // RunLock is a member, released only after this body ends, so no sweep enters the folder
        // during the clean-up. Files that were not recorded make rmdir fail and stay for a later
        // sweep.
        RemoveRecorded(Record, false);
        if (!Run.isEmpty())
            ::rmdir(Native(Run).constData());
    }

    bool RunIsThere() const
    {
        struct stat st
        {
        };
        // The path alone proves little, as the folder may have been deleted and made again under
        // the same name. The open descriptor keeps the locked inode from being reused, so a match
        // means the same folder.
        return RunLock.IsValid() && ::lstat(Native(Run).constData(), &st) == 0 && SameFile(st, RunStat);
    }

    bool MakeRun()
    {
        // Only a folder lost to a sweep is worth another try; mkdtemp already tries many names
        // itself, so its failure ends the loop.
        for (int attempt = 0; attempt < kRunAttempts; ++attempt) {
            QByteArray name =
                Native(Base + QLatin1Char('/') + QLatin1String(kRunPrefix) + QStringLiteral("XXXXXX"));
            if (!::mkdtemp(name.data()))
                return false;
            const QString folder = QFile::decodeName(name);
            struct stat locked
            {
            };
            TFileDescriptor fd = LockFolder(folder, locked);
            struct stat now
            {
            };
            // A sweep of another program may have taken the new folder before the lock.
            if (!fd.IsValid() || ::lstat(name.constData(), &now) != 0 || !SameFile(now, locked))
                continue;
            Run = folder;
            RunLock = std::move(fd);
            RunStat = locked;
            return true;
        }
        return false;
    }

    // The caller must hold Lock. The current run is reused while the base is unchanged and its
    // folder still exists; otherwise a new one replaces it.
    QString EnsureRun()
    {
        const QString base = PrivateRuntimeFolder(QLatin1String(kTempSubFolder));
        if (base.isEmpty())
            return {};
        if (base == Base && RunIsThere())
            return Run;
        RunLock.Reset();
        Run.clear();
        Base = base;
        // Each new base is swept once before its first run folder is made, so deleting a run
        // folder later does not cause another sweep.
        if (SweptBase != base) {
            SweepBase(base, nullptr);
            SweptBase = base;
        }
        return MakeRun() ? Run : QString();
    }
};

TTempState& State()
{
    static TTempState state;
    return state;
}

// ".ext" for "ext" or ".ext"; false for one that would name another folder.
bool Suffix(const QString& extension, QByteArray& suffix)
{
    // An empty extension and a lone dot both succeed and leave the suffix empty.
    if (extension.isEmpty() || extension == QLatin1String("."))
        return true;
    if (extension.contains(QLatin1Char('/')) || extension.contains(QChar(0)))
        return false;
    // The limit is checked on the encoded name, since a single character can take several bytes.
    suffix = Native(extension.startsWith(QLatin1Char('.')) ? extension : QLatin1Char('.') + extension);
    return suffix.size() <= kLongestExtension;
}

} // namespace

QString TTemp::RunFolder()
{
    TTempState& state = State();
    const std::lock_guard guard(state.Lock);
    return state.EnsureRun();
}

bool TTemp::MakeTempFile(QString& name, const QString& prefix, const QString& extension)
{
    name.clear();
    QByteArray suffix;
    if (prefix.contains(QLatin1Char('/')) || !Suffix(extension, suffix))
        return false;
    // RunFolder releases the lock before returning, so the file is created outside it.
    const QString run = RunFolder();
    if (run.isEmpty())
        return false;
    // The six X's must stand directly before the suffix: prefix "LMW" and extension "txt" give
    // "LMWXXXXXX.txt", and the suffix length 4 tells mkostemps where they end.
    QByteArray path = Native(run + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX")) + suffix;
    // The file is created, empty, under a name that did not exist before, and it remains when the
    // descriptor closes on return. A caller thus opens an existing file by name.
    const TFileDescriptor fd(::mkostemps(path.data(), int(suffix.size()), O_CLOEXEC));
    if (!fd.IsValid()) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    name = QFile::decodeName(path);
    return true;
}

bool TTemp::GetTempFileName(QString& name, const QString& extension, bool record)
{
    if (!MakeTempFile(name, QStringLiteral("LMW"), extension))
        return false;
    if (record) {
        TTempState& state = State();
        const std::lock_guard guard(state.Lock);
        state.Record.insert(name);
    }
    return true;
}

void DeleteTempFiles()
{
    TTempState& state = State();
    QSet<QString> names;
    {
        // Taking the whole set under the lock gives each name to one caller, and the slow
        // overwriting then runs without blocking threads that make new files.
        const std::lock_guard guard(state.Lock);
        names.swap(state.Record);
    }
    RemoveRecorded(names, true);
}

int SweepTempFiles()
{
    TTempState& state = State();
    const std::lock_guard guard(state.Lock);
    const QString base = PrivateRuntimeFolder(QLatin1String(kTempSubFolder));
    if (base.isEmpty())
        return 0;
    // Marks the base as swept, so the next EnsureRun goes straight to making its folder.
    state.SweptBase = base;
    // RunStat describes a live folder only while the run is there; otherwise no folder is exempted
    // by identity.
    const bool ownHere = base == state.Base && state.RunIsThere();
    return SweepBase(base, ownHere ? &state.RunStat : nullptr);
}

} // namespace lm
