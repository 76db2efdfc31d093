// The script files of an lmvault vault (band files and the folders file): one JSON object of
// uuid -> record between a leading and a trailing text, changed only under a lock that the main
// program and the agent share, from a fresh read of the file, and written whole and sorted.
#pragma once

#include "foundation/VqFile.h"
#include "foundation/uJSON.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QHash>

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

// Past the JSON value that starts at `at`, found by a scan that counts brackets and skips strings
// but parses nothing; -1 when it is not whole. Its text is checked by whoever parses it.
qsizetype ScannedValueEnd(QByteArrayView text, qsizetype at);
// Calls `member` with the name (between its quotes, escapes as written) and the value text of each
// member of the object text, "{" to "}", in order, found by that scan; false when the scan fails
// or `member` returns false.
bool ForEachScannedMember(QByteArrayView object,
                          const std::function<bool(QByteArrayView name, QByteArrayView value)>& member);

// The value text of the member named `name` in the object text, found by a search for the name
// alone, so that one record of a band is read without a scan of the records before it. Empty
// when it cannot be told that way: the name is written in neither its upper nor its lower case
// (ASCII), or stands as a member name more than once. A nested object's member of that name is
// taken too: the caller checks what it found.
QByteArrayView FindMemberValue(QByteArrayView object, QByteArrayView name);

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

// Replaces `removed` bytes at `at` by `inserted` in the text's own buffer with one move of what
// follows, keeping room to grow, so that a file's text held between writes is patched without
// a copy of it.
void SpliceText(QByteArray& text, qsizetype at, qsizetype removed, QByteArrayView inserted);
// The room SpliceText keeps beyond a text of that size.
qsizetype SpliceRoom(qsizetype size);

// A script file's text as this process last read or wrote it, with where the value of each member
// of its object lies, so that one record is read or replaced without parsing the others. A text
// whose members cannot all be told apart by a plain scan (a broken object, an escaped name, two
// names that differ only in case) is not held, and its readers parse it whole.
class TBandText
{
  public:
    // Takes the text; `written` when this process wrote it as a whole write gives it, else (a
    // text read from the disk) IsWholeWrite finds out. False, with nothing held, when its
    // members cannot be found by a scan.
    bool Assign(QByteArray text, const TFileStamp& stamp, bool written);
    void Clear();
    bool IsHeld() const { return m_held; }
    // The text is what a whole write of its parsed object gives, so that a patch of one record
    // gives what a whole write of the patched object would. Checked for a text read from the
    // disk in the pass that finds its members, which parses nothing: another writer may have
    // formatted it otherwise.
    bool IsWholeWrite() const;
    const TFileStamp& Stamp() const { return m_stamp; }
    const QByteArray& Text() const { return m_text; }
    // The value text of the member (ASCII case ignored); empty when there is none.
    QByteArrayView Value(QByteArrayView name) const;
    // Sets the member's value, in place; false, with nothing changed, when there is none.
    bool Replace(QByteArrayView name, QByteArrayView value);
    // Adds a new member, in place, where a whole write sorts it; false, with nothing changed,
    // when the member is there, or when a name it is ordered by is not plain ASCII.
    bool Insert(QByteArrayView name, QByteArrayView value);
    // The text is now the file's, with that stamp.
    void SetStamp(const TFileStamp& stamp);

  private:
    struct TSpan
    {
        qsizetype NameOffset = 0; // within the quotes
        qsizetype NameLength = 0;
        qsizetype Offset = 0;
        qsizetype Length = 0;
    };
    qsizetype IndexOf(QByteArrayView name) const;
    bool BuildIndex();
    // The first member not ordered before the name, in a sorted text.
    qsizetype LowerBound(QByteArrayView name) const;
    QByteArrayView NameAt(qsizetype index) const;
    // Moves the spans from the index on.
    void Shift(qsizetype fromIndex, qsizetype delta);

    QByteArray m_text;
    TFileStamp m_stamp;
    std::vector<TSpan> m_values;          // in the order of the text
    QHash<QByteArray, qsizetype> m_index; // upper-case name -> value, for a text not sorted
    bool m_sorted = false;                // plain names in the writer's order
    bool m_held = false;
    bool m_whole = false;
};

// Where each member's value of a band file lay when this process last read the file whole, so
// that one record is read again from its own bytes alone, at any size of the band, while the
// file keeps that stamp. The places name nothing secret: the member names are the file's plain
// text. A text whose members cannot all be told apart by a plain scan is given no places.
class TBandPlaces
{
  public:
    // Takes the places of the members of `text`, the file's whole text when it had `stamp`.
    void Note(QByteArrayView text, const TFileStamp& stamp);
    // The file at that stamp was read once out of a text held already: its places are taken at
    // its next read, so that a band read once, as before a save, costs no scan.
    void Defer(const TFileStamp& stamp);
    bool IsDeferred(const TFileStamp& stamp) const { return m_deferred && stamp.SameContent(m_stamp); }
    // Places were taken of the file at that stamp (none, when its text could not give them).
    bool Holds(const TFileStamp& stamp) const { return !m_deferred && stamp.SameContent(m_stamp); }
    // The bytes at the member's place, read from the open file only while both the stamp asked
    // for and the opened file's own are the noted one; empty when no place serves. The bytes
    // are the file's: the caller checks they are the record it asked for.
    QByteArray Read(const QString& path, const TFileStamp& stamp, QByteArrayView name) const;
    // The same bytes out of `text`, the file's whole text at `stamp`, held already.
    QByteArrayView ValueIn(QByteArrayView text, const TFileStamp& stamp, QByteArrayView name) const;

  private:
    struct TPlace
    {
        size_t Hash = 0; // of the upper-case name
        qint64 Offset = 0;
        qint64 Length = 0;
    };
    // The member's place while the stamp is the noted one; nullptr when none serves.
    const TPlace* PlaceOf(const TFileStamp& stamp, QByteArrayView name) const;

    TFileStamp m_stamp;
    std::vector<TPlace> m_places; // by Hash
    bool m_deferred = false;
};

enum class TVaultFileResult { Written, Unchanged, Missing, Damaged, Locked, WriteFailed };

// Under the file's lock: reads the file (or takes `newText` when it is missing and `newText` is
// given), lets `change` alter the object (false: nothing to write), sorts the members and writes
// the file safely. The file is left as it was unless the result is Written.
TVaultFileResult ChangeVaultFile(const QString& path, QByteArrayView newText,
                                 const std::function<bool(TJSONObject&)>& change);

// ChangeVaultFile that sets the member `name` (found without regard to ASCII case, added when
// missing) to `value`, a record's compact sorted text. While the file is still the text `held`
// keeps (written here, or read and found to be what a whole write gives), that text is patched,
// to the bytes a whole write would give, in place of parsing and writing every record anew;
// `held` follows what is written.
TVaultFileResult SetVaultRecord(const QString& path, QByteArrayView newText, QByteArrayView name,
                                QByteArrayView value, TBandText& held);

// One file's part of ChangeVaultFiles, with the arguments ChangeVaultFile takes.
struct TVaultFileEdit
{
    QString Path;
    QByteArray NewText;
    std::function<bool(TJSONObject&)> Change;
};

// ChangeVaultFile for several files of one folder, all or nothing, also across a kill: takes
// the folder's lock, reads and changes every file, writes every new text in full beside its
// file, records the batch beside them, and only then switches them in by renames, which need no
// space (so a full disk leaves every old file). A batch killed before its record is in place
// left nothing but texts that the next batch or open removes; one killed after it is finished
// by the next writer of the folder or FinishVaultBatch. Written when the files were written; any
// other result leaves every file as it was and names its file in `failedPath`. Unchanged files
// are not written.
TVaultFileResult ChangeVaultFiles(std::vector<TVaultFileEdit> edits, QString& failedPath);

// Under the folder's lock: a batch killed there is finished when it was recorded, and what an
// unrecorded one wrote goes. For an open of the vault.
void FinishVaultBatch(const QString& folder);

// Called before each step of a batch that changes the disk (tests stop a batch there); none by
// default.
using TVaultBatchStep = std::function<void()>;
void SetVaultBatchStep(TVaultBatchStep step);

} // namespace lm
