// Paths, folders and whole files: joining paths, making and removing folders, folder searches,
// file ages, deleting with retries, and copying or writing a file so that a crash or a full
// disk leaves the old one whole.
#pragma once

#include "platform/win/WinTypes.h"

#include "foundation/uBrokerConsts.h"

#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringList>

#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace lm {

// What tells one version of a file from another: a rewrite changes the modification time
// (nanoseconds), the size or, when the file was replaced, the inode.
struct TFileStamp
{
    bool Exists = false;
    bool IsFolder = false;
    qint64 ModifiedNs = 0;
    qint64 Size = 0;
    quint64 Inode = 0;
    quint64 Device = 0;
    quint32 Mode = 0;
    quint32 Owner = 0;

    // Same file and same content as far as the system tells.
    bool SameContent(const TFileStamp& other) const
    {
        return Exists && other.Exists && ModifiedNs == other.ModifiedNs && Size == other.Size &&
               Inode == other.Inode && Device == other.Device;
    }
    bool operator==(const TFileStamp&) const = default;
};

// The stamp of a path (links followed); Exists is false when it cannot be read.
TFileStamp GetFileStamp(const QString& path);

// A file age: the local date and time of a file's last write as a DOS date (high 16 bits)
// and time (low 16 bits, two-second steps); 0 for none.
using TFileAge = qint32;
// 0 before 1980, after 2107 or when the local time cannot be had.
TFileAge UnixTimeToFileAge(time_t time);
// The age of a stamp's modification time; 0 for a missing file or a folder.
TFileAge FileAgeOfStamp(const TFileStamp& stamp);

// Attributes of found files. Hidden files are those whose names begin with ".".
constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faSysFile = 0x04;
constexpr int faVolumeID = 0x08;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;
constexpr int faAnyFile = 0x3F;

class TLocalSearch;

// One entry of a folder search and the search itself.
struct TSearchRec
{
    TFileAge Time = 0;
    qint64 Size = 0;
    int Attr = 0;
    QString Name;
    int ExcludeAttr = 0;
    // A search that the broker runs; 0 for one of this program.
    qint32 FindHandle = 0;
    TWin32FindDataA FindData;
    std::shared_ptr<TLocalSearch> Local;
};

// Searches the folder of `pattern` ("folder/*.js") for names that match its last part ("*"
// and "?" as wildcards, "*.*" for every name, letter case ignored). Folders and hidden files
// are found only when `attr` asks for them; "." and ".." never. 0 and the first entry, else
// an error code (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND).
int FindFirst(const QString& pattern, int attr, TSearchRec& rec);
// The attributes a search gives a file of this name and status (faDirectory or faArchive,
// faHidden for a dot name, faReadOnly without the owner's write right).
int SearchAttributesOf(const QByteArray& name, const struct stat& status);
// 0 and the next entry, or ERROR_NO_MORE_FILES.
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);
constexpr int ERROR_NO_MORE_FILES = 18;
// A writer of ours holds the file's lock.
constexpr DWORD ERROR_SHARING_VIOLATION = 32;

// `second` when `first` is empty; `first` without a trailing delimiter when `second` is
// empty; else both with one delimiter between them.
QString JoinPathWith(const QString& first, const QString& second, QChar delimiter);
QString JoinPath(const QString& first, const QString& second);

bool IsExistingFolder(const QString& path);
// A path that exists and is not a folder.
bool IsExistingFile(const QString& path);
// Makes the folder and its missing parents (new ones private to the user); true when it
// exists afterwards. True for an empty path.
bool CreateFolderTree(const QString& path);
// Entries of the folder, hidden ones included, "." and ".." not; 0 for a missing folder.
int CountFolderEntries(const QString& folder);
bool IsFolderEmpty(const QString& folder);
// True when the folder existed, was empty and is gone.
bool RemoveEmptyFolder(const QString& folder);
// The folder part of a path without its trailing "/" ("/" for a file in the root, empty for
// a bare name).
QString GetParentFolder(const QString& path);

// False for a missing file; else deletes it, retrying a few times with a short pause while
// the failure may pass.
bool DeleteFileRetrying(const QString& path);
// Copies a file over another. False when the source is missing or is the target itself (the
// same file, however it is spelt). The target's missing folders are made. The copy is written
// beside the target and renamed over it, so a failed copy leaves an existing target whole.
bool CopyFileReplacing(const QString& source, const QString& target);
// A new empty file "TMP..." (mode 0600) in this run's private temporary folder, with
// `extension` (".reg" or "reg") when one is given; its name, or empty. The file stays, so that
// no one else can take the name before the caller writes it; the caller deletes it.
QString GetTempFileNameWithExt(const QString& extension = {});

// Removes the hidden temporaries of safe writes that a killed process left in the folder
// (".NAME.lmw" and eight letters or digits, older than `minAgeSeconds`): a live write names
// its temporary only for the instant before its rename. The number removed.
int RemoveStaleSafeWriteTemporaries(const QString& folder, int minAgeSeconds = 600);

// Writes a whole file: the bytes go to an unnamed or hidden temporary file in the target's
// folder, are flushed to disk and renamed over the target, and the folder is flushed too. A
// crash, a kill or a full disk at any point leaves either the old file or the new one. With
// `keepMode` an existing file keeps its permissions (made writable by its owner); a new one,
// or any one without `keepMode`, gets `newMode`. A link is followed to the file it names.
// `written`, when given, receives the stamp of the file as it was renamed into place. False,
// with the last error, on failure.
bool WriteFileReplacing(const QString& path, QByteArrayView data, mode_t newMode = 0600,
                        TFileStamp* written = nullptr, bool keepMode = true);

// A name in a folder held open by handle: what is done there happens in that folder, whatever
// link anyone plants on the way afterwards.
struct TFileAt
{
    TFileDescriptor Folder;
    QByteArray Name;
};

// Reaches the folder of `path` (absolute, without "." or "..") by handle, one name at a time from
// the root, and fills `at`. A link is followed only on the way to one of `roots` (canonical
// folders); at or below a root any link fails the walk, and the folder reached must lie there.
// With `makeFolders` the missing folders at, below or on the way to a root are made (0700).
bool OpenFileBeneath(const QString& path, const QStringList& roots, bool makeFolders, TFileAt& at);
// The folder `path` itself, reached in the same way; invalid on failure.
TFileDescriptor OpenFolderBeneath(const QString& path, const QStringList& roots, bool makeFolders);
// WriteFileReplacing at a name: a link there is replaced, never followed.
bool WriteFileReplacingAt(const TFileAt& at, QByteArrayView data, mode_t newMode = 0600,
                          TFileStamp* written = nullptr);
// CopyFileReplacing from an open source file to a name: false when the name is a folder or the
// source itself; a link there is replaced.
bool CopyFileReplacingAt(int source, const TFileAt& target);
// DeleteFileRetrying at a name: a link there is deleted itself; false for a folder.
bool DeleteFileAt(const TFileAt& at);

// Writes every byte to the descriptor, again after an interrupted call; false on an error.
bool WriteAll(int fd, const char* data, qsizetype size);

// One file of a group that WriteFilesReplacing writes.
struct TFileReplacement
{
    QString Path;
    QByteArrayView Data;
    // The caller made this file's name where no file was: nothing of another writer's is there
    // to wait for or lock.
    bool New = false;
};
// Called for each file of a group in turn with the call that renames it into place (a new file
// is placed without it); false when the file must not be placed (its own result or the place
// call's).
using TPlaceStep = std::function<bool(const QString& path, const std::function<bool()>& place)>;
// WriteFileReplacing (existing files keep their mode) for a group of files, with one flush of
// the file system for all their contents in place of two flushes per file: every file is
// written beside its target, all are flushed at once, then renamed into place in order, and
// each folder is flushed once. A crash leaves each file old or new. On failure nothing is
// replaced when a file could not be written; when a rename fails, the files before it stay
// replaced (`replaced` counts them) and no temporary remains. `written` receives the stamps of
// the files placed.
bool WriteFilesReplacing(const std::vector<TFileReplacement>& files, mode_t newMode, qsizetype& replaced,
                         std::vector<TFileStamp>* written = nullptr, const TPlaceStep& placeStep = {});

// The program file of the process that owns the window; false for a null window or one whose
// program cannot be read.
bool GetWindowProgramPath(HWND window, QString& path);

// Always false: no Windows here.
bool IsWindows95();
bool IsWindowsNT4OrOlder();

} // namespace lm
