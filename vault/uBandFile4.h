// The script files of an lmvault vault (band files and the folders file): one JSON object of
// uuid -> record between a leading and a trailing text, changed only under a lock that the main
// program and the agent share, from a fresh read of the file, and written whole and sorted.
#pragma once

#include "foundation/uJSON.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace lm {

// An exclusive lock of the vault files of one folder between the processes of this user, taken
// on a lock file in that folder; held while it lives.
class TVaultFileLock
{
  public:
    // Waits up to five seconds for the lock of the folder of `path`.
    explicit TVaultFileLock(const QString& path);
    ~TVaultFileLock();
    TVaultFileLock(const TVaultFileLock&) = delete;
    TVaultFileLock& operator=(const TVaultFileLock&) = delete;
    bool IsHeld() const { return m_fd >= 0; }

  private:
    int m_fd = -1;
};

// The text from its first "{" to its last "}"; empty when there is no such pair.
QByteArrayView TrimToBraces(QByteArrayView text);
// TrimToBraces, with the text before and after it.
QByteArrayView SplitScriptText(QByteArrayView text, QByteArrayView& leading, QByteArrayView& trailing);

// A script file's text taken apart.
struct TScriptFile
{
    QByteArray Leading;
    std::unique_ptr<TJSONObject> Object; // nullptr when the text holds no valid object
    QByteArray Trailing;

    // Leading text, the sorted object as compact JSON, trailing text.
    QByteArray Text() const;
};

TScriptFile ParseScriptFile(QByteArrayView text);

// Index of the first member whose name equals `name` without regard to ASCII case; -1 when none.
qsizetype MemberIndexIgnoringCase(const TJSONObject* object, QByteArrayView name);
// Sets (or adds) the member found as MemberIndexIgnoringCase would.
void SetMemberIgnoringCase(TJSONObject* object, QByteArrayView name, std::unique_ptr<TJSONValue> value);
// False when there is no such member.
bool RemoveMemberIgnoringCase(TJSONObject* object, QByteArrayView name);

enum class TVaultFileResult { Written, Unchanged, Missing, Damaged, Locked, WriteFailed };

// Under the file's lock: reads the file (or takes `newText` when it is missing and `newText` is
// given), lets `change` alter the object (false: nothing to write), sorts the members and writes
// the file safely. The file is left as it was unless the result is Written.
TVaultFileResult ChangeVaultFile(const QString& path, QByteArrayView newText,
                                 const std::function<bool(TJSONObject&)>& change);

// One file's part of ChangeVaultFiles, with the arguments ChangeVaultFile takes.
struct TVaultFileEdit
{
    QString Path;
    QByteArray NewText;
    std::function<bool(TJSONObject&)> Change;
};

// ChangeVaultFile for several files, all or nothing: takes every lock (in path order, so two
// batches never wait for each other), reads and changes every file, writes every new text in
// full beside its file, and only then switches them in by renames, which need no space (so a
// full disk leaves every old file). Written when the files were written; any other result
// leaves every file as it was and names its file in `failedPath`. Unchanged files are not
// written.
TVaultFileResult ChangeVaultFiles(std::vector<TVaultFileEdit> edits, QString& failedPath);

} // namespace lm
