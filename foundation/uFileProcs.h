// The one way vault files are read and written: reads that never lock others out, a
// process-wide cache of file contents, the safe writer that waits for other writers and
// pauses the folder watch; file facts, the user's and the product's folders, the start-up
// check and the running-process tests.
#pragma once

#include "foundation/VqFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

class QIODevice;

namespace lm {

// The whole file; unless `keepZeros` is set, cut before its first zero byte. Empty when the
// file cannot be opened; a read error in the middle of the file raises ELockmere. `spare` bytes
// of room are kept beyond the file's size, for a text that is patched where it is held.
QByteArray ReadFileText(const QString& path, bool keepZeros = false, qsizetype spare = 0);
// The file's text (cut at a zero byte) from the cache while the file is unchanged: the same
// `age` (the caller's GetFileAge of the file) and the same stamp as when it was cached. An
// age of 0 always reads. Safe from any thread.
QByteArray ReadFileCached(const QString& path, TFileAge age);
// The same with the stamp the caller just took of the file (its age is the stamp's): the cache
// answers without a look of its own.
QByteArray ReadFileCached(const QString& path, const TFileStamp& stamp);
// For a file found by a folder search: empty without a read when it is empty.
QByteArray ReadFoundFileCached(const QString& path, const TSearchRec& rec);
// All bytes from the stream's position on.
QByteArray StreamToString(QIODevice& stream);
// The whole file, zero bytes kept; empty when it cannot be opened.
QByteArray ReadFileRaw(const QString& path);
inline QByteArray ReadFileRawW(const QString& path)
{
    return ReadFileRaw(path);
}
bool CanOpenFile(const QString& path);

// The age of the last write; 0 for a missing file or a folder.
TFileAge GetFileAge(const QString& path);
// The age of the file's creation (of its last write where the file system keeps no creation
// time); 0 for a missing file or a folder.
TFileAge GetFileAgeDirect(const QString& path);
// -1 when the file cannot be read, 0 for a folder.
qint64 GetFileSize64(const QString& path);
// True when the file exists and another writer of ours holds it, or it is read-only.
bool IsFileLocked(const QString& path);
bool IsFolderWritable(const QString& folder);
// A drive ("C:..."), network ("\\server...") or absolute ("/...") path of two characters or more.
bool IsLocalOrUNCPath(const QString& path);
// A path a new vault may take (the new-vault dialog checks its chosen path with it): not blank
// (blanks and control characters trimmed), free of " * < > ? | and of zero characters; "/"
// and "\" are allowed, folders being joined by "/".
bool IsValidFilePath(const QString& text);

// Replaces the file's contents (see WriteFileReplacing). With `waitWhileLocked`, first waits
// while another writer holds the file, at most SetFileLockWaitLimit (5 s); then writes only
// when it can take the file's lock, so that two writers never overwrite each other's work
// unseen. Pauses the folder watch while the file lies in the watched folder, and keeps the
// file's cache entry current.
bool WriteTextFileSafely(const QString& path, QByteArrayView text, bool waitWhileLocked);
// WriteTextFileSafely (waiting while an existing file is locked) for a group of files, with
// one flush of the disk for them all: see WriteFilesReplacing. The folder watch is paused once
// for the group. False when a file could not be written; the first `replaced` files were.
bool WriteTextFilesSafely(const std::vector<TFileReplacement>& files, qsizetype& replaced);
void SetFileLockWaitLimit(int milliseconds);
int FileLockWaitLimit();
// Deletes the file with the folder watch paused as for a write.
bool DeleteWatchedFile(const QString& path);
// As WriteTextFileSafely, but the file ends readable by this user alone (0600) whatever mode
// an existing one had: for files that hold keys or an index of a vault.
bool WritePrivateTextFile(const QString& path, QByteArrayView text, bool waitWhileLocked);
// Renames a file over another of the same folder in one step, with the folder watch paused as
// for a write; false, with the target whole, when the rename fails.
bool RenameWatchedFile(const QString& from, const QString& to);
// Makes every file below the folder 0600 and every folder, the folder itself included, 0700;
// links are left alone. False when one of them could not be changed.
bool MakeTreePrivate(const QString& folder);

constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x4000;
// Writes a whole file in place of any old one. With FILE_ATTRIBUTE_ENCRYPTED (there is no
// file-system encryption here) the file is readable by this user alone; otherwise it gets
// the usual permissions. False when it cannot be written.
bool WriteFileW(const QString& path, QByteArrayView data, DWORD attributes);

// Folders, without a trailing "/", empty when unknown.
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
QString GetShellFolder(int folderId);
inline QString GetShellFolderW(int folderId)
{
    return GetShellFolder(folderId);
}
QString GetAppDataFolder();
QString GetLocalAppDataFolder();
// The first of the system's shared data folders ($XDG_DATA_DIRS).
QString GetCommonAppDataFolder();
QString GetDesktopFolder();
inline QString GetDesktopFolderW()
{
    return GetDesktopFolder();
}
// The folder the program's own folder was installed in.
QString GetProgramFilesFolder();
QString GetProfileFolder();
QString GetDocumentsFolder();

// "Tervalon", or the former maker's "Marrowfen".
QString GetMakerFolderName(bool current = true);
QString GetMakerAppDataFolder(bool create);
// The "Lockmere" folder in the documents; true when not asked to create, or when it exists.
bool GetProductDocumentsFolder(bool create, QString& folder);
QString GetBackupsFolder(bool create);

// The script engine's library as loaded; empty when it cannot be loaded.
QString FindJavaScriptEngineLibrary();
// The folder of the crypto library as loaded, with a trailing "/"; empty when none loads.
QString FindOpenSSLFolder();
// The script engine and the crypto library load and work.
bool AreRequiredComponentsPresent();

// The target of a symbolic link; empty for anything else.
QString ResolveShortcut(const QString& path);

// The program file names of the running processes.
QStringList GetProcessNames();
// Letter case ignored.
bool IsProcessRunning(const QString& name);
// Computed once per run.
bool IsMcShieldRunning();

// Why a folder cannot take a file now: the system's error number of writing a small one there
// (EACCES, ENOSPC, EROFS...); 0 when it can.
int FolderWriteError(const QString& folder);
// Why a folder cannot be made: ENOTDIR when a file stands where a folder of its path must be,
// else what its nearest existing folder says to a write (FolderWriteError), else ENOENT.
int FolderMakeError(const QString& folder);
// The system's text for an error number ("No space left on device"); empty for 0.
QString SysErrorMessage(int error);

} // namespace lm
