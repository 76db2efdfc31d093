/*
 * Replaces, copies, deletes and lists files through POSIX calls, with Win32 style error codes and
 * search records on top. A replacement finds its folder, writes a temporary file there and renames
 * it over the target, so that a reader meets either the old file or the whole new one. The same
 * steps serve a path, a folder handle obtained by a walk beneath given roots, and a group of files
 * that is staged, flushed together and then placed. Contents must be flushed before the rename and
 * the folder after it. Errors travel in errno until Fail turns them into the last error, so they
 * have to be read before any cleanup call.
 */
#include "foundation/VqFile.h"

#include "foundation/uTemp.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinShell.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace lm {

// Goes on after a short write until all is out; a size of 0 succeeds without a call. On failure
// errno is left for the caller to translate.
bool WriteAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

namespace {

constexpr int kDeleteAttempts = 10;
// With ten attempts, a file that stays busy holds the caller for about 200 ms before the delete
// gives up.
constexpr auto kDeletePause = std::chrono::milliseconds(20);
constexpr int kTempNameAttempts = 16;

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

TFileStamp StampOf(const struct stat& st)
{
    TFileStamp stamp;
    stamp.Exists = true;
    stamp.IsFolder = S_ISDIR(st.st_mode);
    // One number carries both parts: 5 s and 7 ns become 5000000007, so two changes within a
    // second still differ where the file system records them.
    stamp.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.Size = qint64(st.st_size);
    stamp.Inode = quint64(st.st_ino);
    stamp.Device = quint64(st.st_dev);
    stamp.Mode = quint32(st.st_mode);
    stamp.Owner = quint32(st.st_uid);
    return stamp;
}

bool StatPath(const QString& path, struct stat& st)
{
    // Follows links, so the answer describes what a link leads to. An empty path fails without a
    // system call and leaves errno as it was.
    return !path.isEmpty() && ::stat(Native(path).constData(), &st) == 0;
}

// Copies the rest of `from` into `to`, in the kernel where it can.
bool CopyContents(int from, int to)
{
    bool kernelCopy = true;
    for (;;) {
        if (kernelCopy) {
            // With null offsets the call uses and moves the positions of both descriptors, so the
            // read and write loop below can take over in the middle of a file without losing or
            // repeating bytes.
            const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return true;
            if (errno == EINTR)
                continue;
            // These errors mean that the kernel cannot copy between this pair of files, as with
            // EXDEV for two file systems; anything else is a real failure that the slower way
            // would meet too.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return false;
            kernelCopy = false;
        }
        char buffer[1 << 16];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!WriteAll(to, buffer, n))
            return false;
    }
}

QByteArray RandomSuffix()
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(8, Qt::Uninitialized);
    // sizeof counts the terminator, so 37 less 1 gives a bound of 36, and the index runs from 0 to
    // 35.
    for (char& c : suffix)
        c = kChars[QRandomGenerator::global()->bounded(int(sizeof kChars - 1))];
    return suffix;
}

// Whether this system lets an unnamed file be linked in through /proc.
bool CanLinkUnnamedFiles()
{
    // Asked once per process; OpenTemporary uses a named file from the start when the answer is
    // no, because NameTemporary could not link an unnamed one.
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// One name of a folder's entry, not a way to another folder.
bool IsPlainName(const QByteArray& name)
{
    // The name goes to the *at calls relative to an open folder, where a slash or two dots would
    // lead out of that folder.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

// The folders of a group of files, each opened once for the whole group.
class TStageFolders
{
  public:
    // The folder's descriptor, or -1 with errno set.
    int Open(const QByteArray& name)
    {
        // The descriptor stays owned by this object, and the caller must not close it. Names are
        // compared as bytes, so two spellings of one folder are opened twice.
        for (const TOpen& open : m_open)
            if (open.Name == name)
                return open.Folder.Get();
        TFileDescriptor folder(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.IsValid())
            return -1;
        m_open.push_back({name, std::move(folder)});
        return m_open.back().Folder.Get();
    }

  private:
    struct TOpen
    {
        QByteArray Name;
        TFileDescriptor Folder;
    };
    std::vector<TOpen> m_open;
};

// One replacement of a file by new contents, written by `fill` into a temporary file in the
// same folder.
class TReplacement
{
  public:
    bool Run(const QString& path, mode_t newMode, const std::function<bool(int)>& fill, TFileStamp* written,
             bool keepMode)
    {
        mode_t mode = 0;
        if (!Open(path, newMode, keepMode, mode))
            return false;
        return Fill(mode, fill, written);
    }

    bool RunAt(const TFileAt& at, mode_t newMode, const std::function<bool(int)>& fill, TFileStamp* written)
    {
        // Resolve is not called on this way, so m_resolved stays Unknown and Prepare looks at the
        // name itself; a link there is replaced, not followed. The folder handle is borrowed and
        // has to stay open until this returns.
        m_base = at.Name;
        m_folder = at.Folder.Get();
        if (!at.Folder.IsValid() || !IsPlainName(m_base))
            return Fail(ERROR_PATH_NOT_FOUND);
        mode_t mode = 0;
        if (!Prepare(newMode, true, mode))
            return false;
        return Fill(mode, fill, written);
    }

    // The first half of Run for one file of a group: the contents written into a hidden file
    // beside the target, not yet flushed; the group is flushed at once before any is placed.
    // No descriptor of a file stays open, so that a group may be larger than the process's
    // limit; each folder is opened once for the group.
    bool Stage(const QString& path, QByteArrayView data, mode_t newMode, TStageFolders& folders, bool isNew)
    {
        if (const DWORD error = ResolveIn(path, folders, isNew); error != 0)
            return Fail(error);
        mode_t mode = 0;
        // The file is named at once: a staged file takes its name before the flush anyway.
        if (!Prepare(newMode, true, mode, true))
            return false;
        struct stat st
        {
        };
        if (!WriteAll(m_temp.Get(), data.data(), data.size()) || ::fstat(m_temp.Get(), &st) != 0)
            return Abandon();
        // Made with the mode a new file takes under the usual masks: changed only when it differs.
        if ((st.st_mode & 07777) != mode &&
            (::fchmod(m_temp.Get(), mode) != 0 || ::fstat(m_temp.Get(), &st) != 0))
            return Abandon();
        // Taken after the last change of mode. A rename keeps inode, size and modification time,
        // so the stamp also describes the file once it is placed.
        m_stamp = StampOf(st);
        // This closes the file with its contents perhaps still in memory only; WriteFilesReplacing
        // flushes them before it calls Place.
        m_temp = TFileDescriptor();
        // Borrowed from the group's TStageFolders, which therefore has to outlive Place.
        m_staged = m_folder;
        m_folder = -1;
        return true;
    }
    // The second half: the flushed file renamed over the target, in the folder the group holds
    // open; the caller flushes the folder.
    bool Place()
    {
        // On failure m_tempName is kept, so that Discard can still remove the hidden file.
        if (::renameat(m_staged, m_tempName.constData(), m_staged, m_base.constData()) != 0)
            return Fail(ErrorFromErrno(errno));
        m_tempName.clear();
        return true;
    }
    void Discard()
    {
        // An empty name means placed or never made, and nothing is removed. The unlink may change
        // errno, so a caller that still needs the error reads it first.
        if (!m_tempName.isEmpty())
            ::unlink(StagedPath().constData());
        m_tempName.clear();
    }
    const QByteArray& FolderName() const { return m_folderName; }
    const TFileStamp& Stamp() const { return m_stamp; }

  private:
    bool Fill(mode_t mode, const std::function<bool(int)>& fill, TFileStamp* written)
    {
        struct stat st
        {
        };
        // The temporary is made with mode 0600 and gets its final mode only when the contents are
        // complete. The fsync must precede the rename: otherwise a crash could leave the target's
        // name on a file whose contents never reached the disk. The fstat comes last so that the
        // stamp shows the final state.
        const bool filled = fill(m_temp.Get()) && ::fchmod(m_temp.Get(), mode) == 0 &&
                            ::fsync(m_temp.Get()) == 0 && ::fstat(m_temp.Get(), &st) == 0;
        if (!filled || !NameTemporary())
            return Abandon();
        if (::renameat(m_folder, m_tempName.constData(), m_folder, m_base.constData()) != 0)
            return Abandon();
        // The name now belongs to the target; clearing it records that no hidden file is left.
        m_tempName.clear();
        // The rename itself reaches the disk only with the folder.
        ::fsync(m_folder);
        if (written)
            *written = StampOf(st);
        return true;
    }

    bool Open(const QString& path, mode_t newMode, bool keepMode, mode_t& mode)
    {
        if (!Resolve(path))
            return Fail(ERROR_PATH_NOT_FOUND);
        m_ownFolder = TFileDescriptor(::open(m_folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_ownFolder.IsValid())
            return Fail(ErrorFromErrno(errno));
        m_folder = m_ownFolder.Get();
        return Prepare(newMode, keepMode, mode);
    }

    // The mode the new file takes, and its temporary opened in the folder.
    bool Prepare(mode_t newMode, bool keepMode, mode_t& mode, bool named = false)
    {
        // Only the permission bits count; set-user-ID, set-group-ID and sticky bits are dropped.
        mode = newMode & 0777;
        struct stat existing
        {
        };
        // The look at the path that resolved it already saw the target, unless it was a link.
        const bool exists = m_resolved == TResolved::Unknown
                                ? ::fstatat(m_folder, m_base.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0
                                : m_resolved == TResolved::Exists;
        // The saved look is used only in this state; in the others it holds nothing about a
        // target.
        if (m_resolved == TResolved::Exists)
            existing = m_resolvedStat;
        // A folder is refused. For a regular file the old permissions win over newMode when
        // keepMode is set, with the owner's write bit added: an existing 0444 gives 0644.
        if (exists) {
            if (S_ISDIR(existing.st_mode))
                return Fail(ERROR_ACCESS_DENIED);
            // A link's own mode says nothing of the file that replaces it.
            if (keepMode && S_ISREG(existing.st_mode))
                mode = (existing.st_mode & 0777) | S_IWUSR;
        }
        if (!OpenTemporary(named))
            return Fail(ErrorFromErrno(errno));
        return true;
    }

    QByteArray StagedPath() const { return m_folderName + '/' + m_tempName; }

    // Follows a link to its final file, so that the replacement lands there and the link itself
    // remains. A link that leads nowhere fails in realpath, and so does the replacement.
    bool Resolve(const QString& path)
    {
        QByteArray target = Native(path);
        struct stat st
        {
        };
        const bool found = ::lstat(target.constData(), &st) == 0;
        m_resolved = found ? TResolved::Exists : errno == ENOENT ? TResolved::Absent : TResolved::Unknown;
        m_resolvedStat = st;
        if (found && S_ISLNK(st.st_mode)) {
            // The status just read is the link's own; Unknown makes Prepare look again at the file
            // behind it.
            m_resolved = TResolved::Unknown;
            const std::unique_ptr<char, decltype(&::free)> real(::realpath(target.constData(), nullptr),
                                                                &::free);
            if (!real)
                return false;
            target = real.get();
        }
        const qsizetype slash = target.lastIndexOf('/');
        // "a.txt" gives the folder ".", "/a.txt" gives "/", and "/d/a.txt" gives "/d".
        m_folderName = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
        m_base = target.mid(slash + 1);
        // A path that ends in a slash leaves an empty name and is refused here.
        return IsPlainName(m_base);
    }

    // Resolve for a file of a group, and its folder opened: the target looked at in its folder,
    // which the group opens once, rather than along its whole path; a link is resolved along
    // the path. A name the caller made where no file was is not looked at again: the rename
    // replaces whatever came there since, a link itself and never its target. 0, or the error.
    DWORD ResolveIn(const QString& path, TStageFolders& folders, bool isNew)
    {
        const QByteArray target = Native(path);
        const qsizetype slash = target.lastIndexOf('/');
        m_folderName = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
        m_base = target.mid(slash + 1);
        if (!IsPlainName(m_base))
            return ERROR_PATH_NOT_FOUND;
        m_folder = folders.Open(m_folderName);
        if (m_folder < 0)
            return ErrorFromErrno(errno);
        // Absent keeps Prepare from asking for the target's status, which saves a system call for
        // each new file of the group.
        if (isNew) {
            m_resolved = TResolved::Absent;
            return 0;
        }
        struct stat st
        {
        };
        const bool found = ::fstatat(m_folder, m_base.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (found && S_ISLNK(st.st_mode)) {
            // Resolve sets m_folderName and m_base to the place the link leads to, so the folder
            // opened above no longer fits and another is asked for.
            if (!Resolve(path))
                return ERROR_PATH_NOT_FOUND;
            m_folder = folders.Open(m_folderName);
            return m_folder < 0 ? ErrorFromErrno(errno) : 0;
        }
        m_resolved = found ? TResolved::Exists : errno == ENOENT ? TResolved::Absent : TResolved::Unknown;
        m_resolvedStat = st;
        return 0;
    }

    // Prefers a file without a name, which the kernel drops by itself if the process dies before
    // the rename; a named one would stay behind until RemoveStaleSafeWriteTemporaries finds it.
    bool OpenTemporary(bool named)
    {
        if (!named && CanLinkUnnamedFiles()) {
            m_temp = TFileDescriptor(::openat(m_folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
            if (m_temp.IsValid())
                return true;
            // These three are the answers of a file system or kernel that does not know O_TMPFILE;
            // other errors, such as a full disk or missing rights, would hit the named file as
            // well.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return false;
        }
        // No unnamed files on this file system: a hidden name beside the target.
        for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
            const QByteArray name = TempName();
            // O_EXCL makes sure the file is a new one and not something that already had the name.
            // Only such a clash is worth another random suffix.
            m_temp = TFileDescriptor(::openat(m_folder, name.constData(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (m_temp.IsValid()) {
                m_tempName = name;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    // Gives the unnamed file its hidden name just before the rename.
    bool NameTemporary()
    {
        // The file was made with a name, by the fallback or for a group, and needs no link.
        if (!m_tempName.isEmpty())
            return true;
        // The entry under /proc is a symbolic link to the open file, hence AT_SYMLINK_FOLLOW:
        // without it linkat would try to link the entry itself. linkat cannot replace an existing
        // name, so the file first gets a hidden one and is then renamed over the target.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_temp.Get());
        for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
            const QByteArray name = TempName();
            if (::linkat(AT_FDCWD, self.constData(), m_folder, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
                m_tempName = name;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    // For "a.txt" this gives a name like ".a.txt.lmwab12cd34". Cutting the base to 64 bytes keeps
    // the whole at 77 or less, well under the usual limit of 255. IsSafeWriteTemporaryName
    // recognises this shape, so the two must change together.
    QByteArray TempName() const { return '.' + m_base.left(64) + ".lmw" + RandomSuffix(); }

    bool Abandon()
    {
        // Read first, because the unlink below can overwrite errno. An unnamed temporary needs no
        // removal: it vanishes when its descriptor closes.
        const DWORD error = ErrorFromErrno(errno);
        if (!m_tempName.isEmpty())
            ::unlinkat(m_folder, m_tempName.constData(), 0);
        return Fail(error);
    }

    static bool Fail(DWORD error)
    {
        SetLastError(error);
        return false;
    }

    // Unknown stands for a target that was not looked at, was a link, or could not be read for a
    // reason other than ENOENT; Prepare then looks for itself.
    enum class TResolved { Unknown, Exists, Absent };
    QByteArray m_folderName;
    QByteArray m_base;
    QByteArray m_tempName;
    TResolved m_resolved = TResolved::Unknown;
    struct stat m_resolvedStat
    {
    };
    // Holds a folder that Run opened for itself. The other ways leave it empty and borrow the
    // descriptor in m_folder from the caller or the group.
    TFileDescriptor m_ownFolder;
    int m_folder = -1;
    // The folder a staged file waits in, held open by the group.
    int m_staged = -1;
    TFileDescriptor m_temp;
    TFileStamp m_stamp;
};

// Accepts only the exact shape TempName makes: a leading dot, at least that one byte before the
// mark, and eight characters of the suffix alphabet at the end. In ".a.lmwab12cd34" the mark is at
// 2 and the size is 2 + 4 + 8 = 14.
bool IsSafeWriteTemporaryName(QByteArrayView name)
{
    const qsizetype at = name.lastIndexOf(".lmw");
    if (!name.startsWith('.') || at < 1 || name.size() != at + 4 + 8)
        return false;
    return std::all_of(name.begin() + at + 4, name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Conditions that may end by themselves, such as a busy file; missing rights or a missing file
// will not, and are reported without waiting.
bool IsPassingDeleteError(int error)
{
    return error == EBUSY || error == EINTR || error == EAGAIN || error == ETXTBSY;
}

// A walk from the root to a folder by handle, one name at a time. Links above the roots are the
// user's own layout and are followed; at or below a root none is, so nothing planted there after
// the path was judged can turn the walk elsewhere.
class TBeneathWalk
{
  public:
    explicit TBeneathWalk(const QStringList& roots)
    {
        // A relative root is ignored. When none is left, no folder counts as within a root and
        // Walk cannot succeed.
        for (const QString& root : roots)
            if (root.startsWith(u'/'))
                m_roots << Native(root);
    }

    // The folder that `names` lead to from the root; invalid, with errno, when the walk fails.
    TFileDescriptor Walk(const QList<QByteArray>& names, bool make)
    {
        m_canonical = "/";
        // O_PATH handles serve only to step onward, so folders along the way need search
        // permission but not read permission.
        TFileDescriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        for (const QByteArray& name : names) {
            if (!folder.IsValid())
                return {};
            // Two dots would climb back out of a folder already judged, so such names end the
            // walk.
            if (!IsPlainName(name)) {
                errno = EINVAL;
                return {};
            }
            // The choice depends on the canonical path reached so far. With the root
            // /srv/app/data, the steps to srv, app and data start above it and go through
            // StepAbove; each name after that goes through OpenPlainFolder.
            folder = IsWithinRoot(m_canonical) ? OpenPlainFolder(folder.Get(), name, make)
                                               : StepAbove(folder.Get(), name, make);
        }
        if (!folder.IsValid())
            return {};
        // Catches a path that ends above the roots as well as one that a link led elsewhere.
        if (!IsWithinRoot(m_canonical)) {
            errno = EACCES;
            return {};
        }
        // A readable handle, so that the folder can be flushed after a rename.
        TFileDescriptor readable(::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A folder that may be entered but not read is still handed out as the O_PATH handle:
        // files in it can be opened and renamed, but it cannot be flushed.
        return readable.IsValid() ? std::move(readable) : std::move(folder);
    }

  private:
    QByteArray Next(const QByteArray& name) const
    {
        return m_canonical == "/" ? '/' + name : m_canonical + '/' + name;
    }

    bool IsWithinRoot(const QByteArray& path) const
    {
        // The added slash keeps the root /data from taking in /database.
        for (const QByteArray& root : m_roots)
            if (root == "/" || path == root || path.startsWith(root + '/'))
                return true;
        return false;
    }

    // True for a root and the folders above it: with the root /a/b, "/a" leads there and "/ab"
    // does not. It limits which missing folders StepAbove may make.
    bool LeadsToRoot(const QByteArray& path) const
    {
        for (const QByteArray& root : m_roots)
            if (root == path || root.startsWith(path + '/'))
                return true;
        return false;
    }

    // A real folder of that name, never a link; made first when missing and `make` allows it.
    TFileDescriptor OpenPlainFolder(int folder, const QByteArray& name, bool make)
    {
        constexpr int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        TFileDescriptor next(::openat(folder, name.constData(), flags));
        // EEXIST is as good as success, because somebody else may have made the folder in between;
        // the second open uses the same flags and so judges whatever is there now.
        if (!next.IsValid() && errno == ENOENT && make &&
            (::mkdirat(folder, name.constData(), 0700) == 0 || errno == EEXIST))
            next = TFileDescriptor(::openat(folder, name.constData(), flags));
        struct stat st
        {
        };
        // O_PATH with O_NOFOLLOW would hand out the link itself.
        if (next.IsValid() && (::fstat(next.Get(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            errno = ELOOP;
            return {};
        }
        // The canonical path moves on only after a successful open, and a plain name under a
        // canonical folder is canonical again.
        if (next.IsValid())
            m_canonical = Next(name);
        return next;
    }

    TFileDescriptor StepAbove(int folder, const QByteArray& name, bool make)
    {
        const QByteArray next = Next(name);
        TFileDescriptor opened(::openat(folder, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        // A missing folder above the roots is made only when it lies on the way to one. The call
        // again refuses a link that appears meanwhile.
        if (!opened.IsValid())
            return errno == ENOENT && make && LeadsToRoot(next) ? OpenPlainFolder(folder, name, true)
                                                                : TFileDescriptor();
        // Where a link led: its canonical path, checked to be the folder that was opened.
        const std::unique_ptr<char, decltype(&::free)> real(::realpath(next.constData(), nullptr), &::free);
        struct stat held
        {
        };
        struct stat named
        {
        };
        // The folder was opened through one lookup and its canonical path comes from another, so a
        // rename between them could pair the handle with a wrong path. Equal device and inode
        // numbers show that both mean the same folder.
        if (!real || ::fstat(opened.Get(), &held) != 0 || ::stat(real.get(), &named) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            errno = ESTALE;
            return {};
        }
        m_canonical = real.get();
        return opened;
    }

    QList<QByteArray> m_roots;
    QByteArray m_canonical;
};

// The names of an absolute path; false for a relative one.
bool SplitAbsolute(const QString& path, QList<QByteArray>& names)
{
    const QByteArray native = Native(path);
    if (!native.startsWith('/'))
        return false;
    names = native.split('/');
    // Drops the empty parts, so "/a//b/" gives a and b, and "/" gives no names at all. Single and
    // double dots stay in the list for Walk to refuse.
    names.removeAll(QByteArray());
    return true;
}

// The callable returns 0 or leaves its reason in errno. A passing error is tried again after a
// pause, any other ends the loop at once, and the last error is set either way.
bool RetryDelete(const std::function<int()>& remove)
{
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        if (remove() == 0)
            return true;
        if (!IsPassingDeleteError(errno))
            break;
        std::this_thread::sleep_for(kDeletePause);
    }
    SetLastError(ErrorFromErrno(errno));
    return false;
}

// The copy of an open source over the target, unless the target is a folder or the source itself.
bool CopyOver(int source, const struct stat& from, const struct stat* to,
              const std::function<bool(mode_t, const std::function<bool(int)>&)>& replace)
{
    if (S_ISDIR(from.st_mode))
        return false;
    // Device and inode are compared, not paths, so a hard link to the source counts as the source
    // too. A null `to` means that there is no target yet.
    if (to && (S_ISDIR(to->st_mode) || (to->st_dev == from.st_dev && to->st_ino == from.st_ino)))
        return false;
    const auto fill = [source](int output) { return CopyContents(source, output); };
    // The copy takes the source's permissions plus the owner's write bit, so 0555 becomes 0755; an
    // existing regular target keeps its own mode instead, by the choice made in Prepare.
    return replace((from.st_mode & 0777) | S_IWUSR, fill);
}

TFileTime FileTimeOf(const timespec& time)
{
    // 100-nanosecond steps since 1601-01-01.
    const quint64 ticks = (quint64(time.tv_sec) + 11644473600ull) * 10000000ull + quint64(time.tv_nsec) / 100;
    return {DWORD(ticks & 0xFFFFFFFF), DWORD(ticks >> 32)};
}

} // namespace

// Maps Unix traits to the Windows flags: a leading dot is hidden, and a missing owner write bit is
// read-only. ".cfg" with mode 0400 becomes archive, hidden and read-only together.
int SearchAttributesOf(const QByteArray& name, const struct stat& status)
{
    int attr = S_ISDIR(status.st_mode) ? faDirectory : faArchive;
    if (name.startsWith('.'))
        attr |= faHidden;
    if ((status.st_mode & S_IWUSR) == 0)
        attr |= faReadOnly;
    return attr;
}

// One running search over an open folder. It owns the DIR handle and closes it at its end, so
// copies are forbidden: two of them would close it twice.
class TLocalSearch
{
  public:
    TLocalSearch(DIR* dir, QByteArray pattern, int exclude)
        : m_dir(dir), m_pattern(std::move(pattern)), m_exclude(exclude)
    {
    }
    ~TLocalSearch() { ::closedir(m_dir); }
    TLocalSearch(const TLocalSearch&) = delete;
    TLocalSearch& operator=(const TLocalSearch&) = delete;

    // The next entry that matches, filled into `rec`; false at the end.
    bool Next(TSearchRec& rec)
    {
        while (const dirent* entry = ::readdir(m_dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            // Case is ignored, as in a Windows search; an empty pattern lets every name through.
            if (!m_pattern.isEmpty() && ::fnmatch(m_pattern.constData(), name.constData(), FNM_CASEFOLD) != 0)
                continue;
            struct stat st
            {
            };
            // Flag 0 follows links, so a link is listed with the size and kind of its target, and
            // one that leads nowhere is left out.
            if (::fstatat(::dirfd(m_dir), name.constData(), &st, 0) != 0)
                continue;
            const int attr = SearchAttributesOf(name, st);
            if ((attr & m_exclude) != 0)
                continue;
            Fill(rec, name, attr, st);
            return true;
        }
        return false;
    }

  private:
    static void Fill(TSearchRec& rec, const QByteArray& name, int attr, const struct stat& st)
    {
        rec.Name = QFile::decodeName(name);
        rec.Attr = attr;
        rec.Size = S_ISDIR(st.st_mode) ? 0 : qint64(st.st_size);
        rec.Time = UnixTimeToFileAge(st.st_mtim.tv_sec);
        TWin32FindDataA data;
        data.dwFileAttributes = DWORD(attr);
        data.ftCreationTime = FileTimeOf(st.st_ctim);
        data.ftLastAccessTime = FileTimeOf(st.st_atim);
        data.ftLastWriteTime = FileTimeOf(st.st_mtim);
        // A size of 5 GiB, 5368709120, is split into a high part of 1 and a low part of
        // 1073741824.
        data.nFileSizeHigh = DWORD(quint64(rec.Size) >> 32);
        data.nFileSizeLow = DWORD(quint64(rec.Size) & 0xFFFFFFFF);
        // This field takes at most 259 bytes of the name; rec.Name holds all of it.
        std::memcpy(data.cFileName, name.constData(), size_t(std::min<qsizetype>(name.size(), 259)));
        rec.FindData = data;
    }

    DIR* m_dir;
    QByteArray m_pattern;
    int m_exclude;
};

// A path that cannot be read gives a default stamp, so callers go by its Exists member and not by
// an error.
TFileStamp GetFileStamp(const QString& path)
{
    struct stat st
    {
    };
    return StatPath(path, st) ? StampOf(st) : TFileStamp();
}

// Packs local time in the DOS form, date in the upper 16 bits and clock in the lower. 2024-03-05
// 14:30:10 has the date 44<<9 | 3<<5 | 5 = 22629 and the clock 14<<11 | 30<<5 | 5 = 29637. Seconds
// are halved, so odd ones round down.
TFileAge UnixTimeToFileAge(time_t time)
{
    struct tm local
    {
    };
    if (!::localtime_r(&time, &local))
        return 0;
    const int year = local.tm_year + 1900;
    // The year has seven bits counted from 1980, which end at 2107; outside that range the result
    // is 0, the same as for a failed conversion.
    if (year < 1980 || year > 2107)
        return 0;
    const quint32 date = quint32(year - 1980) << 9 | quint32(local.tm_mon + 1) << 5 | quint32(local.tm_mday);
    const quint32 clock =
        quint32(local.tm_hour) << 11 | quint32(local.tm_min) << 5 | quint32(local.tm_sec / 2);
    return TFileAge(date << 16 | clock);
}

TFileAge FileAgeOfStamp(const TFileStamp& stamp)
{
    if (!stamp.Exists || stamp.IsFolder)
        return 0;
    return UnixTimeToFileAge(time_t(stamp.ModifiedNs / 1000000000));
}

int FindFirst(const QString& pattern, int attr, TSearchRec& rec)
{
    // Ends a search the record may still hold, so one record can be used again and again.
    FindClose(rec);
    const QByteArray native = Native(pattern);
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : native.left(slash);
    QByteArray mask = native.mid(slash + 1);
    // fnmatch would demand a dot for "*.*", while a Windows search means every file by it, so both
    // masks become the empty pattern.
    if (mask == "*.*" || mask == "*")
        mask.clear();
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return errno == ENOENT || errno == ENOTDIR ? int(ERROR_PATH_NOT_FOUND) : int(ErrorFromErrno(errno));
    // Hidden, system and folder entries are left out unless attr asks for them; being read-only
    // never excludes an entry. With attr = faDirectory folders are listed, and hidden ones still
    // are not.
    rec.ExcludeAttr = ~attr & (faHidden | faSysFile | faDirectory);
    rec.FindHandle = 0;
    rec.Local = std::make_shared<TLocalSearch>(dir, mask, rec.ExcludeAttr);
    if (rec.Local->Next(rec))
        return 0;
    // A search without a match closes its folder here, so the caller has to call FindClose only
    // after a success.
    FindClose(rec);
    return int(ERROR_FILE_NOT_FOUND);
}

int FindNext(TSearchRec& rec)
{
    if (rec.Local && rec.Local->Next(rec))
        return 0;
    return ERROR_NO_MORE_FILES;
}

void FindClose(TSearchRec& rec)
{
    rec.Local.reset();
}

// Puts exactly one delimiter between the parts when the first has one or none at its end: "a/" and
// "b" give "a/b", as do "a" and "b". With an empty second part a closing delimiter is taken off,
// so "a/" gives "a".
QString JoinPathWith(const QString& first, const QString& second, QChar delimiter)
{
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first.endsWith(delimiter) ? first.chopped(1) : first;
    return first.endsWith(delimiter) ? first + second : first + delimiter + second;
}

QString JoinPath(const QString& first, const QString& second)
{
    return JoinPathWith(first, second, QLatin1Char('/'));
}

bool IsExistingFolder(const QString& path)
{
    struct stat st
    {
    };
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

// True for whatever exists and is not a folder, devices and sockets included; links are followed.
bool IsExistingFile(const QString& path)
{
    struct stat st
    {
    };
    return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool CreateFolderTree(const QString& path)
{
    QString folder = path;
    // Without this the parent of "/a/b/" would come out as "/a/b", the same folder again.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (folder.isEmpty() || folder == QLatin1String("/") || IsExistingFolder(folder))
        return true;
    const QString parent = GetParentFolder(folder);
    if (parent == folder)
        return true;
    // Parents are made first, since mkdir makes one level at a time. A relative name without a
    // slash has an empty parent and is made in the current folder.
    if (!parent.isEmpty() && !CreateFolderTree(parent))
        return false;
    if (::mkdir(Native(folder).constData(), 0700) == 0)
        return true;
    // Another process may have made the folder since the check; a file that holds the name is
    // still a failure.
    return errno == EEXIST && IsExistingFolder(folder);
}

// Gives 0 also for a folder that is missing or cannot be read, so 0 alone does not prove that the
// folder exists.
int CountFolderEntries(const QString& folder)
{
    DIR* dir = folder.isEmpty() ? nullptr : ::opendir(Native(folder).constData());
    if (!dir)
        return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        ++count;
    }
    ::closedir(dir);
    return count;
}

bool IsFolderEmpty(const QString& folder)
{
    return CountFolderEntries(folder) == 0;
}

bool RemoveEmptyFolder(const QString& folder)
{
    // The existence check comes first because IsFolderEmpty is also true for a missing folder.
    // rmdir itself refuses a folder that got an entry since the count.
    return IsExistingFolder(folder) && IsFolderEmpty(folder) && ::rmdir(Native(folder).constData()) == 0;
}

// "/a/b" gives "/a", "/a" gives "/", and "a" gives an empty string. "/" is its own parent, which
// CreateFolderTree uses as a stop.
QString GetParentFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

bool DeleteFileRetrying(const QString& path)
{
    // This check follows links but unlink does not: a link to a file is removed and its target
    // stays, while a link to a folder is refused.
    if (!IsExistingFile(path))
        return false;
    const QByteArray native = Native(path);
    return RetryDelete([&native] { return ::unlink(native.constData()); });
}

bool DeleteFileAt(const TFileAt& at)
{
    struct stat st
    {
    };
    // Nothing is followed here, so a link is deleted as such whatever it leads to, even a folder.
    if (!at.Folder.IsValid() || !IsPlainName(at.Name) ||
        ::fstatat(at.Folder.Get(), at.Name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
        return false;
    return RetryDelete([&at] { return ::unlinkat(at.Folder.Get(), at.Name.constData(), 0); });
}

bool CopyFileReplacing(const QString& source, const QString& target)
{
    struct stat from
    {
    };
    if (!StatPath(source, from) || S_ISDIR(from.st_mode) || target.isEmpty())
        return false;
    struct stat to
    {
    };
    const bool targetExists = StatPath(target, to);
    // The target's folders are made only when the target is missing; with an existing target they
    // must be there already.
    if (!targetExists && !CreateFolderTree(GetParentFolder(target)))
        return false;
    TFileDescriptor input(::open(Native(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!input.IsValid())
        return false;
    return CopyOver(input.Get(), from, targetExists ? &to : nullptr,
                    [&target](mode_t mode, const std::function<bool(int)>& fill) {
                        return TReplacement().Run(target, mode, fill, nullptr, true);
                    });
}

bool CopyFileReplacingAt(int source, const TFileAt& target)
{
    struct stat from
    {
    };
    struct stat to
    {
    };
    if (::fstat(source, &from) != 0 || !S_ISREG(from.st_mode) || !target.Folder.IsValid())
        return false;
    // A link at the target is seen as the link itself, and RunAt then replaces it and leaves what
    // it pointed to alone. CopyFileReplacing, which works by path, writes through the link
    // instead.
    const bool targetExists =
        ::fstatat(target.Folder.Get(), target.Name.constData(), &to, AT_SYMLINK_NOFOLLOW) == 0;
    return CopyOver(source, from, targetExists ? &to : nullptr,
                    [&target](mode_t mode, const std::function<bool(int)>& fill) {
                        return TReplacement().RunAt(target, mode, fill, nullptr);
                    });
}

bool OpenFileBeneath(const QString& path, const QStringList& roots, bool makeFolders, TFileAt& at)
{
    QList<QByteArray> names;
    if (!SplitAbsolute(path, names) || names.isEmpty() || !IsPlainName(names.last()))
        return false;
    // The last name is split off and not looked up, so the file need not exist; only its folder
    // has to lie within a root.
    at.Name = names.takeLast();
    at.Folder = TBeneathWalk(roots).Walk(names, makeFolders);
    return at.Folder.IsValid();
}

TFileDescriptor OpenFolderBeneath(const QString& path, const QStringList& roots, bool makeFolders)
{
    QList<QByteArray> names;
    if (!SplitAbsolute(path, names))
        return {};
    return TBeneathWalk(roots).Walk(names, makeFolders);
}

bool WriteFileReplacingAt(const TFileAt& at, QByteArrayView data, mode_t newMode, TFileStamp* written)
{
    // The lambda holds a view, not a copy. That is enough because RunAt calls it before returning,
    // while the caller's data is still there.
    const auto fill = [data](int output) { return WriteAll(output, data.data(), data.size()); };
    return TReplacement().RunAt(at, newMode, fill, written);
}

QString GetTempFileNameWithExt(const QString& extension)
{
    QString name;
    TTemp::MakeTempFile(name, QStringLiteral("TMP"), extension);
    return name;
}

bool WriteFileReplacing(const QString& path, QByteArrayView data, mode_t newMode, TFileStamp* written,
                        bool keepMode)
{
    const auto fill = [data](int output) { return WriteAll(output, data.data(), data.size()); };
    return TReplacement().Run(path, newMode, fill, written, keepMode);
}

// Works in three passes: stage all files, flush them together, then rename one by one. Until the
// first rename a failure leaves all targets as they were. After it the group is not undone: files
// already placed stay, and `replaced` tells how many of the first files those are.
bool WriteFilesReplacing(const std::vector<TFileReplacement>& files, mode_t newMode, qsizetype& replaced,
                         std::vector<TFileStamp>* written, const TPlaceStep& placeStep)
{
    replaced = 0;
    std::vector<TReplacement> staged(files.size());
    // Declared outside the loops because the staged files borrow its descriptors until they are
    // placed.
    TStageFolders stageFolders;
    const auto discard = [&staged](size_t from) {
        for (size_t i = from; i < staged.size(); ++i)
            staged[i].Discard();
    };
    for (size_t i = 0; i < files.size(); ++i)
        if (!staged[i].Stage(files[i].Path, files[i].Data, newMode, stageFolders, files[i].New)) {
            // The last error set by Stage survives this, since Discard does not touch it.
            discard(0);
            return false;
        }
    if (staged.empty())
        return true;
    // One flush of the file system for every new file's contents, in place of one per file.
    {
        // syncfs flushes the whole file system that holds the first file's folder, so the group
        // has to lie on that one file system for the flush to cover it.
        const TFileDescriptor folder(
            ::open(staged.front().FolderName().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.IsValid() || ::syncfs(folder.Get()) != 0) {
            // Taken before the discard, whose unlink calls may change errno.
            const DWORD error = ErrorFromErrno(errno);
            discard(0);
            SetLastError(error);
            return false;
        }
    }
    std::vector<QByteArray> folders;
    bool placed = true;
    for (size_t i = 0; i < staged.size() && placed; ++i) {
        TReplacement& file = staged[i];
        // For a file that is not new the caller's step, if given, decides when to run the rename,
        // and its result counts as the result of placing. New files are placed directly.
        placed = placeStep && !files[i].New ? placeStep(files[i].Path, [&file] { return file.Place(); })
                                            : file.Place();
        if (!placed) {
            // Starts at the file that failed; those before it are placed and have no temporary
            // left.
            discard(i);
            break;
        }
        replaced = qsizetype(i) + 1;
        // Each folder is noted once, so ten files in one folder cost a single flush below.
        if (std::find(folders.begin(), folders.end(), staged[i].FolderName()) == folders.end())
            folders.push_back(staged[i].FolderName());
    }
    // The renames reach the disk with their folders.
    for (const QByteArray& name : folders) {
        const TFileDescriptor folder(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A failed flush does not change the result, because the files already stand in their
        // places.
        if (folder.IsValid())
            ::fsync(folder.Get());
    }
    // Stamps are appended in the order of `files` for the placed ones only, so a list that was
    // empty before lines up with the first `replaced` entries.
    if (written)
        for (qsizetype i = 0; i < replaced; ++i)
            written->push_back(staged[size_t(i)].Stamp());
    return placed;
}

bool GetWindowProgramPath(HWND window, QString& path)
{
    DWORD pid = 0;
    if (!window || GetWindowThreadProcessId(window, &pid) == 0)
        return false;
    return QueryFullProcessImageName(pid, path);
}

bool IsWindows95()
{
    return false;
}

bool IsWindowsNT4OrOlder()
{
    return false;
}

int RemoveStaleSafeWriteTemporaries(const QString& folder, int minAgeSeconds)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(QFile::encodeName(folder).constData()),
                                                  ::closedir);
    if (!dir)
        return 0;
    // At the time 10000 with a minimum age of 3600 the cutoff is 6400: a file changed at 6400
    // goes, one changed at 6401 stays. The age keeps away from temporaries that a running
    // replacement is still writing.
    const time_t cutoff = ::time(nullptr) - minAgeSeconds;
    // Names are collected first and removed after the listing, because readdir gives no firm
    // promise about entries that change while it runs.
    std::vector<QByteArray> stale;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        struct stat info
        {
        };
        if (IsSafeWriteTemporaryName(name) &&
            ::fstatat(::dirfd(dir.get()), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_mtime <= cutoff)
            stale.push_back(name);
    }
    int removed = 0;
    for (const QByteArray& name : stale)
        removed += ::unlinkat(::dirfd(dir.get()), name.constData(), 0) == 0 ? 1 : 0;
    return removed;
}

} // namespace lm
