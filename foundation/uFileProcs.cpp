/*
 * Reads, writes, renames and deletes files, keeps a cache of file texts for the process, and finds
 * the folders, libraries and processes the program needs. The text writers share one sequence:
 * pause the directory watch if it covers the path, let the broker write, report the change to the
 * watch as the program's own, then refresh a cache entry that already exists. A cached read uses
 * an entry only while both its age and its file stamp match. One mutex guards the cache.
 */
#include "foundation/uFileProcs.h"

#include "foundation/uBroker.h"
#include "foundation/uChilkat.h"
#include "foundation/uDirectoryWatch.h"
#include "foundation/uExceptions.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinShell.h"

#include "foundation/uTranslate.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace lm {

namespace {

constexpr char kScriptEngineLibrary[] = "libmozjs-102.so.0";
constexpr int kAppearWaitMs = 5000;
constexpr auto kAppearStep = std::chrono::milliseconds(500);
constexpr auto kLockPollStep = std::chrono::milliseconds(20);

// Atomic, so the limit can be changed while another thread is writing; a wait that has begun keeps
// the deadline it computed.
std::atomic<int> g_lockWaitLimitMs{5000};

QString Tr(const char* text)
{
    return Translate(text);
}

// The result owns the bytes. Used as a temporary, it lives until the end of the full expression,
// so its constData() is valid for that one system call only.
QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// One cached file: its text as last read or written, the age the caller gave for it, and
// the stamp of the file that text came from.
struct TFileInfo
{
    // Zero never counts as a match, so an entry reset to its defaults is read afresh the next
    // time.
    TFileAge Age = 0;
    QByteArray Content;
    TFileStamp Stamp;
};

// The process-wide cache of file contents; entries are kept for the whole run.
class TFileCacheEx
{
  public:
    static TFileCacheEx& Instance()
    {
        static TFileCacheEx cache;
        return cache;
    }
    // Hold it for as long as a pointer or reference from Find or FindOrAdd is in use, not just for
    // the lookup.
    std::mutex& Lock() { return m_lock; }
    // Under the lock.
    TFileInfo* Find(const QString& name)
    {
        const auto it = m_entries.find(name);
        return it == m_entries.end() ? nullptr : &it->second;
    }
    TFileInfo& FindOrAdd(const QString& name) { return m_entries[name]; }

  private:
    std::mutex m_lock;
    std::unordered_map<QString, TFileInfo> m_entries;
};

// Keeps the text before the first zero byte: "ab\0cd" becomes "ab", and a text without one comes
// back whole.
QByteArray CutAtZero(QByteArray text)
{
    const qsizetype zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    return text;
}

// The file's bytes and the stamp of what was read; nullopt when it cannot be opened.
std::optional<QByteArray> ReadWhole(const QString& path, TFileStamp* stamp, qsizetype spare = 0)
{
    if (path.isEmpty())
        return std::nullopt;
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; for regular files
    // it changes nothing.
    const TFileDescriptor fd(::open(Native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st
    {
    };
    if (!fd.IsValid() || ::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::nullopt;
    // The stamp comes from the open descriptor, not from the path, so it describes the very file
    // being read even if another one is renamed over the path meanwhile.
    if (stamp) {
        stamp->Exists = true;
        stamp->ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp->Size = st.st_size;
        stamp->Inode = st.st_ino;
        stamp->Device = st.st_dev;
        stamp->Mode = st.st_mode;
        stamp->Owner = st.st_uid;
    }
    QByteArray bytes;
    // The size is only a hint for the allocation; the loop reads to the end of the file, so a file
    // that grows or reports size 0 is still read whole. The spare room lets the caller append
    // without a reallocation.
    bytes.reserve(qsizetype(st.st_size) + spare);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n == 0)
            return bytes;
        if (n < 0) {
            // A signal arrived before any byte was read; that is no error, so the read is
            // repeated.
            if (errno == EINTR)
                continue;
            throw ELockmere(Tr("The file %1 could not be read.").arg(path));
        }
        bytes.append(buffer, n);
    }
}

// Waits while another writer holds the file, within the wait limit.
void WaitWhileLocked(const QString& path)
{
    // The steady clock keeps the wait right when the system time is changed. With the default of
    // 5000 ms and steps of 20 ms there are at most about 250 polls. Running out of time is not
    // reported: the caller goes on and the write itself decides.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(g_lockWaitLimitMs.load());
    while (IsFileLocked(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kLockPollStep);
}

// The process's watch when the path lies in (or below) its folder and it is on.
TDirectoryWatch* WatchOver(const QString& path)
{
    TDirectoryWatch& watch = DirectoryWatch();
    return watch.Active() && !watch.Folder().isEmpty() && path.startsWith(watch.Folder()) ? &watch : nullptr;
}

// Reads the mask from /proc because umask() can only return it by setting a new one, which would
// briefly affect files made by other threads. When the line cannot be read, the common 022 is
// assumed.
mode_t CurrentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal text: "0022" gives 022, which is 18 in decimal.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    return 022;
}

QString LoadedLibraryPath(const char* soname)
{
    // Asks the loader itself, so the path is the one its own search rules give; a library not yet
    // loaded is loaded for the moment. An empty result means that it could not be loaded.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return {};
    link_map* map = nullptr;
    QString path;
    // The link map belongs to the loader and may vanish with dlclose, so the name is converted to
    // a string of its own before the handle is closed.
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
        path = QFile::decodeName(map->l_name);
    ::dlclose(handle);
    return path;
}

QString WithoutTrailingSlash(QString folder)
{
    // The size check keeps the root: "/" stays "/", while "/a//" becomes "/a".
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

} // namespace

// A file that cannot be opened gives the same empty text as an empty file; only a failure during
// the read raises ELockmere.
QByteArray ReadFileText(const QString& path, bool keepZeros, qsizetype spare)
{
    QByteArray text = ReadWhole(path, nullptr, spare).value_or(QByteArray());
    return keepZeros ? text : CutAtZero(std::move(text));
}

namespace {

QByteArray ReadFileCachedOf(const QString& path, TFileAge age, const TFileStamp* taken)
{
    TFileCacheEx& cache = TFileCacheEx::Instance();
    std::lock_guard lock(cache.Lock());
    // An equal age alone is not enough, because a file can change without its age changing; the
    // stamp must agree too. An age of 0 always leads to a real read.
    if (TFileInfo* entry = cache.Find(path); entry && age != 0 && entry->Age == age) {
        if ((taken ? *taken : GetFileStamp(path)).SameContent(entry->Stamp))
            return entry->Content;
    }
    TFileStamp stamp;
    // The entry is touched only after the read has succeeded, so an exception leaves the old one
    // whole. The lock is held throughout, so other users of the cache wait for this read. A file
    // that cannot be opened is stored as an empty text with a default stamp.
    QByteArray text = CutAtZero(ReadWhole(path, &stamp).value_or(QByteArray()));
    TFileInfo& entry = cache.FindOrAdd(path);
    entry.Age = age;
    entry.Content = text;
    entry.Stamp = stamp;
    return text;
}

} // namespace

QByteArray ReadFileCached(const QString& path, TFileAge age)
{
    return ReadFileCachedOf(path, age, nullptr);
}

QByteArray ReadFileCached(const QString& path, const TFileStamp& stamp)
{
    // The caller's stamp stands in for the one that would otherwise be taken from the file, which
    // saves a system call when the entry matches.
    return ReadFileCachedOf(path, FileAgeOfStamp(stamp), &stamp);
}

QByteArray ReadFoundFileCached(const QString& path, const TSearchRec& rec)
{
    // A search record of size 0 is answered without opening the file or touching the cache.
    return rec.Size > 0 ? ReadFileCached(path, rec.Time) : QByteArray();
}

QByteArray StreamToString(QIODevice& stream)
{
    return stream.readAll();
}

// Never raises ELockmere: a failed read gives an empty result, which the caller cannot tell from
// an empty file.
QByteArray ReadFileRaw(const QString& path)
{
    try {
        return ReadWhole(path, nullptr).value_or(QByteArray());
    } catch (const ELockmere&) {
        return {};
    }
}

bool CanOpenFile(const QString& path)
{
    return !path.isEmpty() &&
           TFileDescriptor(::open(Native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)).IsValid();
}

TFileAge GetFileAge(const QString& path)
{
    return BrokerFileAge(path);
}

// The age comes from the creation time where the file system records one, otherwise from the last
// modification. An empty path, a missing file and a folder all give 0, the age that the cache
// never matches.
TFileAge GetFileAgeDirect(const QString& path)
{
    struct statx st
    {
    };
    if (path.isEmpty() ||
        ::statx(AT_FDCWD, Native(path).constData(), 0, STATX_BTIME | STATX_MTIME | STATX_TYPE, &st) != 0 ||
        S_ISDIR(st.stx_mode))
        return 0;
    // statx succeeds even when the file system has no creation time, so the returned mask has to
    // be checked before the field is used.
    const bool born = (st.stx_mask & STATX_BTIME) != 0;
    return UnixTimeToFileAge(time_t(born ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec));
}

qint64 GetFileSize64(const QString& path)
{
    const TFileStamp stamp = GetFileStamp(path);
    // -1 tells a missing file from an empty one, whose size is 0; a folder also counts as 0.
    if (!stamp.Exists)
        return -1;
    return stamp.IsFolder ? 0 : stamp.Size;
}

bool IsFileLocked(const QString& path)
{
    // Existence is checked first so that a missing file, which could not be opened either, does
    // not count as locked.
    return IsExistingFile(path) && !BrokerTestOpenFile(path, OPEN_EXISTING);
}

bool IsFolderWritable(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    // Making a real file also finds a read-only mount, which the permission bits do not show.
    // mkostemp writes the final name over the X characters in this array, so the later unlink
    // removes the right file.
    QByteArray name = Native(JoinPath(folder, QStringLiteral("LMWXXXXXX")));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(name.constData());
    return true;
}

bool IsLocalOrUNCPath(const QString& path)
{
    if (path.size() < 2)
        return false;
    // Any first character before a colon passes, as in "C:\x". The length check above means that
    // "/" alone is refused, while "/a" is accepted.
    return path[1] == QLatin1Char(':') || path.startsWith(QLatin1String("\\\\")) ||
           path.startsWith(QLatin1Char('/'));
}

bool IsValidFilePath(const QString& text)
{
    // Characters up to the space are ignored at both ends, so a text of blanks alone is refused
    // and blanks around a path do no harm; blanks inside it are allowed.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= ' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= ' ')
        --end;
    if (begin == end)
        return false;
    // "/" separates the folders of a path here; the others are refused so that a vault folder
    // keeps a name that Windows copies of it can hold too. No path holds a zero character.
    static const QString kForbidden = QStringLiteral("\"*<>?|");
    for (qsizetype i = begin; i < end; ++i)
        if (kForbidden.contains(text[i]) || text[i].unicode() == 0)
            return false;
    return true;
}

bool WriteTextFileSafely(const QString& path, QByteArrayView text, bool waitWhileLocked)
{
    if (waitWhileLocked)
        WaitWhileLocked(path);
    // The pause lasts until the function returns, so it covers both the write and the note below.
    // Outside the watched folder the pointer is null.
    const TWatchPause pause(WatchOver(path));
    TFileStamp written;
    if (!BrokerWriteTextFile(path, text, &written))
        return false;
    // The file may become visible some time after the write: at most ten sleeps of 500 ms. When it
    // still has not appeared, the call goes on and returns true, since the write has succeeded.
    for (int waited = 0; waited < kAppearWaitMs && !IsExistingFile(path); waited += int(kAppearStep.count()))
        std::this_thread::sleep_for(kAppearStep);
    if (pause.Pausing())
        DirectoryWatch().NoteOwnChange(path, written);
    TFileCacheEx& cache = TFileCacheEx::Instance();
    std::lock_guard lock(cache.Lock());
    // Only a file that was read through the cache before has an entry; a write never adds one. The
    // stamp reported by the write is used, so a later change by another program no longer matches
    // it.
    if (TFileInfo* entry = cache.Find(path)) {
        // As a read of the file would give it.
        entry->Content = CutAtZero(text.toByteArray());
        entry->Age = FileAgeOfStamp(written);
        entry->Stamp = written;
    }
    return true;
}

bool WriteTextFilesSafely(const std::vector<TFileReplacement>& files, qsizetype& replaced)
{
    replaced = 0;
    if (files.empty())
        return true;
    // There is one watch for the process, so every file within its folder gives the same pointer
    // and one pause covers the whole batch.
    TDirectoryWatch* watch = nullptr;
    for (const TFileReplacement& file : files) {
        if (!file.New && IsExistingFile(file.Path))
            WaitWhileLocked(file.Path);
        if (TDirectoryWatch* over = WatchOver(file.Path))
            watch = over;
    }
    const TWatchPause pause(watch);
    std::vector<TFileStamp> written;
    written.reserve(files.size());
    const bool all = BrokerWriteTextFiles(files, replaced, written);
    TFileCacheEx& cache = TFileCacheEx::Instance();
    std::lock_guard lock(cache.Lock());
    // The first `replaced` files are in place even when the batch failed. With 2 of 5 replaced,
    // entries 0 and 1 are noted and refreshed, while the other three keep their cache entries.
    for (qsizetype i = 0; i < replaced; ++i) {
        const TFileReplacement& file = files[size_t(i)];
        if (pause.Pausing() && WatchOver(file.Path))
            DirectoryWatch().NoteOwnChange(file.Path, written[size_t(i)]);
        if (TFileInfo* entry = cache.Find(file.Path)) {
            entry->Content = CutAtZero(file.Data.toByteArray());
            entry->Age = FileAgeOfStamp(written[size_t(i)]);
            entry->Stamp = written[size_t(i)];
        }
    }
    return all;
}

void SetFileLockWaitLimit(int milliseconds)
{
    // A negative limit becomes 0, with which a writer checks the lock once and goes on without
    // sleeping.
    g_lockWaitLimitMs.store(std::max(0, milliseconds));
}

int FileLockWaitLimit()
{
    return g_lockWaitLimitMs.load();
}

bool DeleteWatchedFile(const QString& path)
{
    const TWatchPause pause(WatchOver(path));
    const bool deleted = BrokerDeleteFile(path);
    // An empty stamp tells the watch that the path now holds no file.
    if (deleted && pause.Pausing())
        DirectoryWatch().NoteOwnChange(path, std::nullopt);
    return deleted;
}

bool WritePrivateTextFile(const QString& path, QByteArrayView text, bool waitWhileLocked)
{
    // The write keeps an existing file's mode, so the mode is narrowed first; a failed write
    // leaves the old contents, now private.
    ::chmod(Native(path).constData(), 0600);
    return WriteTextFileSafely(path, text, waitWhileLocked);
}

bool RenameWatchedFile(const QString& from, const QString& to)
{
    const TWatchPause pause(WatchOver(to));
    if (::rename(Native(from).constData(), Native(to).constData()) != 0) {
        // errno is saved at once, before another call can change it.
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    // The rename reaches the disk only with the folder.
    const TFileDescriptor parent(
        ::open(Native(GetParentFolder(to)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.IsValid())
        ::fsync(parent.Get());
    const TFileStamp written = GetFileStamp(to);
    // For the watch a rename is two changes: the old name disappears and the new one gets the
    // file.
    if (pause.Pausing()) {
        DirectoryWatch().NoteOwnChange(from, std::nullopt);
        DirectoryWatch().NoteOwnChange(to, written);
    }
    TFileCacheEx& cache = TFileCacheEx::Instance();
    std::lock_guard lock(cache.Lock());
    // Both entries are emptied, not moved. Their age becomes 0, so the next cached read of either
    // path goes to the disk.
    for (const QString& path : {from, to})
        if (TFileInfo* entry = cache.Find(path))
            *entry = TFileInfo();
    return true;
}

bool MakeTreePrivate(const QString& folder)
{
    bool all = true;
    const auto narrow = [&all](const QString& path) {
        struct stat st
        {
        };
        const QByteArray native = Native(path);
        // lstat looks at the link itself and links are skipped, because chmod would follow one and
        // change a file that may lie outside the tree.
        if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
            return;
        const mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
        // The mode is set only where it differs, so files that are already private are not
        // touched. A failure is remembered and the walk goes on, so one bad file does not leave
        // the rest open.
        if ((st.st_mode & 07777) != mode && ::chmod(native.constData(), mode) != 0)
            all = false;
    };
    // The top folder is narrowed first, which shuts other users out of the tree before its
    // contents are worked through.
    narrow(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        narrow(it.next());
    return all;
}

bool WriteFileW(const QString& path, QByteArrayView data, DWORD attributes)
{
    // The encrypted attribute is expressed as a file that only its owner can read and write.
    // Otherwise the usual rule for new files holds: 0666 with a mask of 022 gives 0644.
    const bool onlyUser = (attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    const mode_t mode = onlyUser ? 0600 : (0666 & ~CurrentUmask());
    return WriteFileReplacing(path, data, mode, nullptr, false);
}

QString GetShellFolder(int folderId)
{
    // Two folders have rules of their own here; the others come from SHGetFolderPath, where a
    // negative result means failure and gives an empty string.
    switch (folderId) {
    case CSIDL_COMMON_APPDATA:
        return GetCommonAppDataFolder();
    case CSIDL_PROGRAM_FILES:
        return GetProgramFilesFolder();
    default: {
        QString path;
        return SHGetFolderPath(folderId, path) >= 0 ? WithoutTrailingSlash(path) : QString();
    }
    }
}

QString GetAppDataFolder()
{
    return GetShellFolder(CSIDL_APPDATA);
}

QString GetLocalAppDataFolder()
{
    return GetShellFolder(CSIDL_LOCAL_APPDATA);
}

QString GetCommonAppDataFolder()
{
    // The first absolute folder in the list wins and relative ones are passed over:
    // "share:/opt/share/:/usr/share" gives "/opt/share".
    const QStringList folders =
        qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& folder : folders)
        if (QDir::isAbsolutePath(folder))
            return WithoutTrailingSlash(QDir::cleanPath(folder));
    return QStringLiteral("/usr/local/share");
}

QString GetDesktopFolder()
{
    return GetShellFolder(CSIDL_DESKTOPDIRECTORY);
}

QString GetProgramFilesFolder()
{
    // The link leads to the running executable, and the folder two levels above it is taken, so
    // the result follows the program wherever it is installed.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return program.isEmpty() ? QString() : GetParentFolder(GetParentFolder(program));
}

QString GetProfileFolder()
{
    return GetShellFolder(CSIDL_PROFILE);
}

QString GetDocumentsFolder()
{
    return GetShellFolder(CSIDL_PERSONAL);
}

QString GetMakerFolderName(bool current)
{
    return current ? QStringLiteral("Tervalon") : QStringLiteral("Marrowfen");
}

QString GetMakerAppDataFolder(bool create)
{
    const QString folder = JoinPath(GetAppDataFolder(), GetMakerFolderName());
    // The path is returned even when the folder could not be made; the caller learns of that only
    // when it uses the folder.
    if (create && !IsExistingFolder(folder))
        BrokerForceFolders(folder);
    return folder;
}

bool GetProductDocumentsFolder(bool create, QString& folder)
{
    folder = JoinPath(GetDocumentsFolder(), QStringLiteral("Lockmere"));
    // Without `create` the result is true whether or not the folder exists; with it, true means
    // that the folder is there. `folder` is set in every case.
    return !create || IsExistingFolder(folder) || BrokerForceFolders(folder);
}

QString GetBackupsFolder(bool create)
{
    QString documents;
    // The result is ignored because `documents` is filled in even on failure, and the backups path
    // is built from it either way.
    GetProductDocumentsFolder(create, documents);
    const QString folder = JoinPath(documents, QStringLiteral("Backups"));
    if (create && !IsExistingFolder(folder))
        BrokerForceFolders(folder);
    return folder;
}

QString FindJavaScriptEngineLibrary()
{
    return LoadedLibraryPath(kScriptEngineLibrary);
}

QString FindOpenSSLFolder()
{
    const QString library = FindChilkatCryptServer();
    return library.isEmpty() ? QString() : QFileInfo(library).absolutePath() + QLatin1Char('/');
}

bool AreRequiredComponentsPresent()
{
    return !FindJavaScriptEngineLibrary().isEmpty() && CheckChilkatCryptInstalled();
}

QString ResolveShortcut(const QString& path)
{
    const QFileInfo info(path);
    // Only symbolic links are resolved. A link whose target is missing gives an empty string, just
    // like a path that is no link.
    return info.isSymLink() ? info.canonicalFilePath() : QString();
}

QStringList GetProcessNames()
{
    QStringList names;
    for (const TProcessEntry& entry : CreateToolhelp32Snapshot())
        names << entry.szExeFile;
    return names;
}

bool IsProcessRunning(const QString& name)
{
    // Both names are case-folded, so letter case does not matter; the whole name must match, not a
    // part of it.
    const QString wanted = name.toCaseFolded();
    for (const TProcessEntry& entry : CreateToolhelp32Snapshot())
        if (entry.szExeFile.toCaseFolded() == wanted)
            return true;
    return false;
}

bool IsMcShieldRunning()
{
    // Looked up once, on the first call; a process that starts or ends later does not change the
    // answer during this run.
    static const bool running = IsProcessRunning(QStringLiteral("mcshield.exe"));
    return running;
}

// Returns 0 when a file can be made, filled and flushed in the folder, otherwise the errno value
// of the step that failed.
int FolderWriteError(const QString& folder)
{
    QByteArray name = Native(JoinPath(folder, QStringLiteral(".LMWXXXXXX")));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    // An empty file needs no room: a full disk shows only once bytes are written.
    const char block[4096] = {};
    int error = 0;
    // A short write leaves errno as it was, so it is cleared first; if it is still 0 afterwards,
    // the write was cut short and that is reported as a full disk.
    errno = 0;
    if (::write(fd, block, sizeof block) != ssize_t(sizeof block))
        error = errno != 0 ? errno : ENOSPC;
    else if (::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    ::unlink(name.constData());
    return error;
}

int FolderMakeError(const QString& folder)
{
    // Climbs to the nearest existing ancestor, since that is where making the folder would have to
    // start. For /a/b/c with only /a present, /a is tested.
    for (QString path = QDir::cleanPath(folder); !path.isEmpty();) {
        const QFileInfo info(path);
        if (info.exists()) {
            if (!info.isDir())
                return ENOTDIR;
            // The result is never 0: when the ancestor accepts a file, the cause is unknown and
            // ENOENT is returned in its place.
            const int error = FolderWriteError(path);
            return error != 0 ? error : ENOENT;
        }
        const QString parent = info.path();
        if (parent == path)
            break;
        path = parent;
    }
    return ENOENT;
}

QString SysErrorMessage(int error)
{
    if (error == 0)
        return {};
    char buffer[256] = {};
    // The GNU form hands back its own static text or the buffer.
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

} // namespace lm
