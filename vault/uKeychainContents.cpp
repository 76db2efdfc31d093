/*
 * Keeps the vault's contents.js index in memory as JSON text plus the offset and length of each
 * row, so one row can be read, replaced or removed without parsing the others. Changes go through
 * Edit, which loads the index, applies the change to the text and records it. Write then takes the
 * file lock, reloads and replays the recorded edits if the file changed meanwhile, and saves.
 * Rebuild and MakeAnew derive rows from the item files instead, and AddMissingRows queues rows for
 * item files the index lacks. The spans must match the text after every splice.
 */
#include "vault/uKeychainContents.h"

#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "vault/uBandFile4.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uVaultFolder.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <vector>

#include <dirent.h>

namespace lm {

namespace {

QString ColumnText(const TJSONArray* row, int column)
{
    return JSONArrayWideStringAt(row, column);
}

bool SameUuid(QStringView a, QByteArrayView b)
{
    // An empty uuid matches nothing, so a row without a readable uuid is never taken for an item.
    return !a.isEmpty() && a.compare(QString::fromLatin1(b), Qt::CaseInsensitive) == 0;
}

// Rows hold UTF-8 while an item's uuid is Latin-1, and the two encodings agree byte for byte only
// below 0x80. Above that, one side has to be converted before comparing.
bool IsAscii(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; });
}

// The same of a row's uuid in UTF-8; a plain ASCII one is compared as it is.
bool SameUuid(QByteArrayView a, QByteArrayView b)
{
    if (!IsAscii(a))
        return SameUuid(QString::fromUtf8(a), b);
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// The look-up table is keyed by this hash alone and stores no uuid, so different uuids can share a
// key. A hit must still be compared with the row's own text.
size_t UuidHash(QByteArrayView uuid)
{
    return qHash(uuid);
}

// An item's uuid as the rows' uuids are held.
QByteArray RowKey(QByteArrayView uuid)
{
    // The byte E9, for example, becomes the two bytes C3 A9 that the index text holds.
    return IsAscii(uuid) ? uuid.toByteArray() : QString::fromLatin1(uuid).toUtf8();
}

bool TrashedColumn(const TJSONArray* row)
{
    return ColumnText(row, TKeychainContents::INDEX_TRASHED).compare(u"Y", Qt::CaseInsensitive) == 0;
}

std::unique_ptr<TJSONString> Text(QStringView text)
{
    return std::make_unique<TJSONString>(text, false);
}

std::unique_ptr<TJSONString> YesNo(bool yes)
{
    return Text(yes ? u"Y" : u"N");
}

// Replaces one element of a row; a row too short for the column gets the value appended, as
// other writers extend their rows.
void SetElement(TJSONArray& row, int column, std::unique_ptr<TJSONValue> value)
{
    if (column >= row.Count()) {
        row.Add(std::move(value));
        return;
    }
    // Each turn takes the front element, so after `count` turns the row is empty and its elements
    // wait in their old order, with the new value in place of the replaced one.
    std::vector<std::unique_ptr<TJSONValue>> elements;
    const qsizetype count = row.Count();
    for (qsizetype i = 0; i < count; ++i) {
        std::unique_ptr<TJSONValue> old = row.Extract(0);
        elements.push_back(i == column ? std::move(value) : std::move(old));
    }
    for (auto& element : elements)
        row.Add(std::move(element));
}

// The uuid column of a row of a written index, read without parsing the row where it is plain.
QByteArray ScannedUuid(QByteArrayView element)
{
    if (element.startsWith("[\"")) {
        // In `["AB12",...` the closing quote is found at 6, and the 4 bytes from 2 on are the
        // uuid. A backslash would mean an escape, which could also hide a quote, so such an
        // element goes to the parser below.
        const qsizetype end = element.indexOf('"', 2);
        const QByteArrayView uuid = end > 0 ? element.sliced(2, end - 2) : QByteArrayView();
        if (end > 0 && !uuid.contains('\\'))
            return IsAscii(uuid) ? uuid.toByteArray() : QString::fromUtf8(uuid).toUtf8();
    }
    const std::unique_ptr<TJSONValue> value = ParseJSONValue(element);
    const auto* row = dynamic_cast<const TJSONArray*>(value.get());
    return row ? ColumnText(row, TKeychainContents::INDEX_UUID).toUtf8() : QByteArray();
}

} // namespace

namespace {

// The row of an item file, from the values of its parsed text (`item` may be nullptr).
std::unique_ptr<TJSONArray> RowOfItem(const TJSONObject* item, const QByteArray& uuid, bool trashed)
{
    return MakeContentsRow(uuid, ReadJSONWideString(item, "typeName"), trashed,
                           ReadJSONInt64(item, "updatedAt", 0), ReadJSONWideString(item, "locationKey"),
                           ReadJSONWideString(item, "title"), ReadJSONWideString(item, "folderUuid"));
}

} // namespace

// The order of the Add calls is the column order of the file and has to agree with the INDEX_
// constants. It differs from the parameter order: the title comes before the location key, and the
// date after both.
std::unique_ptr<TJSONArray> MakeContentsRow(const QByteArray& uuid, QStringView typeName, bool trashed,
                                            qint64 date, QStringView locationKey, QStringView title,
                                            QStringView folderUuid)
{
    auto row = std::make_unique<TJSONArray>();
    row->Add(Text(QString::fromLatin1(uuid)));
    row->Add(Text(typeName));
    row->Add(Text(title));
    row->Add(Text(locationKey));
    row->Add(std::make_unique<TJSONNumber>(date));
    row->Add(Text(folderUuid));
    row->Add(std::make_unique<TJSONNumber>(qint64(0)));
    row->Add(YesNo(trashed));
    return row;
}

QString TKeychainContents::FilePath() const
{
    return m_format.VaultPath() + m_format.DataFolder() + QStringLiteral("contents.js");
}

// Has to run before the text or the spans are used. The stamp is compared only on the first call
// after Reload; until then the loaded text is used without looking at the file.
void TKeychainContents::Loaded()
{
    // Every writer replaces the file by a rename, so an unchanged stamp is an unchanged index.
    if (m_loaded && m_checkFile && !GetFileStamp(FilePath()).SameContent(m_loadedStamp))
        m_loaded = false;
    m_checkFile = false;
    if (!m_loaded)
        Load();
}

void TKeychainContents::Load()
{
    // The stamp is taken before the read. If the file is replaced in between, the older stamp no
    // longer fits and the next comparison loads again; taken afterwards, it would hide that
    // change.
    m_loadedStamp = GetFileStamp(FilePath());
    // Read with room for a save's patch, so that the first edit does not copy the whole index.
    const QByteArray text = ReadFileText(FilePath(), false, SpliceRoom(m_loadedStamp.Size));
    m_damaged = false;
    // The fast path keeps the bytes as read. Other text is parsed and written out again by
    // SetText, and text that yields no array leaves an empty index, with m_damaged telling whether
    // the file has to be made anew.
    if (!TakeWrittenText(text)) {
        TJSONParseStatus status = TJSONParseStatus::Damaged;
        const std::unique_ptr<TJSONArray> rows = ParseJSONArray(text, &status);
        m_damaged = status == TJSONParseStatus::Damaged || status == TJSONParseStatus::Foreign;
        if (rows)
            SetText(*rows);
        else
            SetText(TJSONArray());
    }
    m_loaded = true;
    // Row numbers found in the previous text mean nothing in the new one, so the table and the
    // remembered row are dropped before the edits look up their rows.
    m_rowOfValid = false;
    m_walked = false;
    m_row = -1;
    m_rowUuid.clear();
    // Unsaved edits are replayed in the order they were made, so a reload keeps them on top of
    // what another process wrote, and a later edit of the same column wins.
    for (const TEdit& edit : m_edits)
        Apply(edit);
}

bool TKeychainContents::TakeWrittenText(const QByteArray& text)
{
    // Only an index as a whole write gives it is held as read: its bytes are then the ones
    // SetText would make of its parse, and its rows are found by a scan.
    if (!text.startsWith('[') || !IsWrittenJSONText(text))
        return false;
    m_spans.clear();
    const QByteArrayView whole(text);
    const qsizetype close = whole.size() - 1;
    // For `[["A"],["B"]]` the closing bracket is at 12. The first value ends at 6, giving the span
    // 1, 5; the comma moves `at` to 7, and the second span is 7, 5.
    for (qsizetype at = 1; at < close;) {
        const qsizetype end = ScannedValueEnd(whole, at);
        // Spans already collected may stay behind here; Load then calls SetText, which clears
        // them.
        if (end < 0 || end > close)
            return false;
        m_spans.push_back({at, end - at});
        at = whole[end] == ',' ? end + 1 : end;
    }
    // Held while the vault is open: the room a doubling left is given back.
    m_spans.shrink_to_fit();
    m_text = text;
    return true;
}

// Writes the elements without spaces and notes each span as it goes, which sets up the rule the
// other methods keep: span i covers exactly the text of element i, without its separators.
void TKeychainContents::SetText(const TJSONArray& rows)
{
    m_text = QByteArray("[");
    m_spans.clear();
    m_spans.reserve(size_t(rows.Count()));
    for (qsizetype i = 0; i < rows.Count(); ++i) {
        if (i > 0)
            m_text += ',';
        const TJSONValue* element = rows.ElementAt(i);
        const QByteArray text = JSONToText(element);
        m_spans.push_back({m_text.size(), text.size()});
        m_text += text;
    }
    m_text += ']';
}

void TKeychainContents::ReplaceElement(qsizetype index, const QByteArray& text)
{
    TSpan& span = m_spans[size_t(index)];
    // Only the rows behind the replaced one move. If a row grows from 5 to 7 bytes, each later
    // offset rises by 2. Row numbers stay the same, so the look-up table remains usable.
    const qsizetype delta = text.size() - span.Length;
    SpliceText(m_text, span.Offset, span.Length, text);
    span.Length = text.size();
    if (delta != 0)
        for (size_t i = size_t(index) + 1; i < m_spans.size(); ++i)
            m_spans[i].Offset += delta;
}

void TKeychainContents::AppendElement(const QByteArray& text)
{
    // The new element goes in just before the closing bracket. In `[["A"]]` the bracket is at 6,
    // so the comma lands there and the new span starts at 7; in `[]` there is no comma and the
    // span starts at 1.
    const qsizetype end = m_text.size() - 1;
    const bool first = m_spans.empty();
    SpliceText(m_text, end, 0, first ? text : ',' + text);
    m_spans.push_back({first ? end : end + 1, text.size()});
}

// The result is a view either into m_text or into `parsed`. It holds only until the text is
// spliced or `parsed` is filled again, so callers compare it at once.
QByteArrayView TKeychainContents::RowUuid(qsizetype index, QByteArray& parsed) const
{
    const TSpan& span = m_spans[size_t(index)];
    const QByteArrayView element = QByteArrayView(m_text).sliced(span.Offset, span.Length);
    if (element.startsWith("[\"")) {
        const qsizetype end = element.indexOf('"', 2);
        const QByteArrayView uuid = end > 0 ? element.sliced(2, end - 2) : QByteArrayView();
        if (end > 0 && IsAscii(uuid) && !uuid.contains('\\'))
            return uuid;
    }
    parsed = ScannedUuid(element);
    return parsed;
}

void TKeychainContents::RemoveElement(qsizetype index)
{
    const TSpan span = m_spans[size_t(index)];
    // The element goes with one separator beside it.
    qsizetype from = span.Offset;
    qsizetype to = span.Offset + span.Length;
    // In `[["A"],["B"]]`, removing row 1 cuts 6 to 12, the comma before it included. Removing row
    // 0 cuts 1 to 7, the comma after it included, and the remaining span moves from 7 to 1. A sole
    // row has no comma to take.
    if (index > 0)
        from = m_spans[size_t(index) - 1].Offset + m_spans[size_t(index) - 1].Length;
    else if (m_spans.size() > 1)
        to = m_spans[1].Offset;
    SpliceText(m_text, from, to - from, {});
    m_spans.erase(m_spans.begin() + index);
    for (size_t i = size_t(index); i < m_spans.size(); ++i)
        m_spans[i].Offset -= to - from;
    // Every later row has a new number now, so the table would point at the wrong rows. Clearing
    // m_walked lets the next look-up walk again instead of building a table at once.
    m_rowOfValid = false;
    m_walked = false;
}

// Takes the uuid as RowKey gives it and compares it with case respected. The first look-up walks
// the rows; a second one builds the hash table, which pays off when many items are edited in a
// row. Both ways give the first row when a uuid occurs twice.
qsizetype TKeychainContents::IndexOfRow(const QByteArray& uuid)
{
    if (uuid.isEmpty())
        return -1;
    if (!m_rowOfValid && !m_walked) {
        // The first look-up walks the rows: a save of one item needs no table of them all.
        m_walked = true;
        QByteArray parsed;
        for (qsizetype i = 0; i < qsizetype(m_spans.size()); ++i)
            if (RowUuid(i, parsed) == uuid)
                return i;
        return -1;
    }
    QByteArray parsed;
    if (!m_rowOfValid) {
        m_rowOf.clear();
        m_rowOf.reserve(qsizetype(m_spans.size()));
        // Rows without a uuid are left out; an empty uuid has already been answered with -1.
        for (qsizetype i = 0; i < qsizetype(m_spans.size()); ++i)
            if (const QByteArrayView row = RowUuid(i, parsed); !row.isEmpty())
                m_rowOf.insert(UuidHash(row), i);
        m_rowOfValid = true;
    }
    // The first row of the uuid among the rows of its hash.
    qsizetype first = -1;
    const size_t hash = UuidHash(uuid);
    // Rows with equal hashes come in no promised order, so the lowest matching row number is kept
    // to agree with the plain walk.
    for (auto it = m_rowOf.constFind(hash); it != m_rowOf.cend() && it.key() == hash; ++it)
        if ((first < 0 || *it < first) && RowUuid(*it, parsed) == uuid)
            first = *it;
    return first;
}

// Changes the text in memory only. Load runs it again for recorded edits, so it must cope with a
// file that has changed: a row that is gone makes DropRow and SetColumn do nothing.
void TKeychainContents::Apply(const TEdit& edit)
{
    switch (edit.Kind) {
    case TEdit::AddRow: {
        const QByteArray uuid = RowKey(edit.Uuid);
        // A row another process added meanwhile (a repair that found the item file first) is
        // replaced: an item never has two rows.
        if (const qsizetype existing = IndexOfRow(uuid); existing >= 0) {
            ReplaceElement(existing, JSONToText(edit.Value.get()));
            break;
        }
        AppendElement(JSONToText(edit.Value.get()));
        // The look-up above found no row of the uuid.
        if (m_rowOfValid && !uuid.isEmpty())
            m_rowOf.insert(UuidHash(uuid), qsizetype(m_spans.size()) - 1);
        break;
    }
    case TEdit::DropRow:
        // Searches from the end and ignores case, unlike IndexOfRow, and removes one row at most.
        for (qsizetype i = qsizetype(m_spans.size()) - 1; i >= 0; --i) {
            QByteArray parsed;
            if (SameUuid(RowUuid(i, parsed), edit.Uuid)) {
                RemoveElement(i);
                break;
            }
        }
        break;
    case TEdit::SetColumn: {
        const qsizetype index = IndexOfRow(RowKey(edit.Uuid));
        if (index < 0)
            break;
        const TSpan span = m_spans[size_t(index)];
        // Only this one row is parsed and written out again; the rest of the index stays as text.
        const std::unique_ptr<TJSONArray> row =
            ParseJSONArray(QByteArrayView(m_text).sliced(span.Offset, span.Length));
        if (!row)
            break;
        // The value is cloned because the edit keeps its own for a replay after a reload.
        SetElement(*row, edit.Column, edit.Value->Clone());
        ReplaceElement(index, JSONToText(row.get()));
        break;
    }
    }
}

void TKeychainContents::Edit(TEdit edit)
{
    // Loading comes first because Load replays m_edits: recorded before it, this edit would be
    // applied twice.
    Loaded();
    Apply(edit);
    m_edits.push_back(std::move(edit));
}

qsizetype TKeychainContents::RowIndex(const QByteArray& uuid)
{
    // A remembered row is returned without calling Loaded, so whatever may move rows has to clear
    // m_row. A failed look-up is not reused, and the next call searches again.
    if (m_row >= 0 && m_rowUuid == uuid)
        return m_row;
    Loaded();
    m_row = IndexOfRow(RowKey(uuid));
    m_rowUuid = uuid;
    return m_row;
}

// Throws away the unsaved edits together with the text, so the next use reads the file as it
// stands.
void TKeychainContents::Reset()
{
    m_loaded = false;
    m_checkFile = false;
    m_text.clear();
    m_spans.clear();
    m_edits.clear();
    m_newRows.clear();
    m_rowOf.clear();
    m_rowOfValid = false;
    m_walked = false;
    m_damaged = false;
    m_row = -1;
    m_rowUuid.clear();
}

void TKeychainContents::Reload()
{
    // The text and the edits stay; the next Loaded reads the file only if its stamp differs. The
    // remembered row is cleared because RowIndex would otherwise answer before that check.
    m_checkFile = true;
    m_row = -1;
    m_rowUuid.clear();
}

void TKeychainContents::AddRow(const QByteArray& uuid, QStringView typeName, bool trashed, qint64 date,
                               QStringView locationKey, QStringView title, const QByteArray& folderUuid)
{
    Edit({TEdit::AddRow, uuid, 0,
          MakeContentsRow(uuid, typeName, trashed, date, locationKey, title,
                          QString::fromLatin1(folderUuid))});
    // Marks the row as one the file does not hold yet. SaveIfFound then leaves it for a later
    // save, and DropRow can cancel it without a write.
    m_newRows.insert(uuid.toUpper());
    m_row = -1;
    m_rowUuid.clear();
}

// Gives false when nothing is loaded, the lock is not held or the write fails. After a failed
// write of the text the edits stay recorded, so a later save can try again.
bool TKeychainContents::Write(bool waitWhileLocked)
{
    if (!m_loaded)
        return false;
    // A damaged index cannot be patched, so it is made from the item files. The recorded edits are
    // dropped with it, since the rows now come from the files themselves.
    if (m_damaged) {
        const bool written = MakeAnew();
        Reset();
        return written;
    }
    const TVaultFileLock lock(FilePath());
    if (!lock.IsHeld())
        return false;
    // Compared under the lock: another process may have written since the load, and saving the
    // text as it is would undo its rows. Load takes in the new file and replays the edits, and may
    // find it damaged, hence the second test.
    if (!GetFileStamp(FilePath()).SameContent(m_loadedStamp))
        Load();
    if (m_damaged) {
        const bool written = MakeAnew();
        Reset();
        return written;
    }
    const bool written = WritePrivateTextFile(FilePath(), m_text, waitWhileLocked);
    if (written) {
        m_edits.clear();
        m_newRows.clear();
        // Without the new stamp this object's own write would look like a foreign change and cause
        // a reload.
        m_loadedStamp = GetFileStamp(FilePath());
    }
    return written;
}

bool TKeychainContents::WriteRows(const TJSONArray& rows, bool waitWhileLocked)
{
    return WritePrivateTextFile(FilePath(), JSONToText(&rows), waitWhileLocked);
}

bool TKeychainContents::Save()
{
    Loaded();
    return Write(false);
}

bool TKeychainContents::SaveIfFound()
{
    // Works on the row the last look-up remembered. A row not yet in the file counts as done
    // without a write, and an item without a row gives false.
    if (m_row >= 0 && m_newRows.contains(m_rowUuid.toUpper()))
        return true;
    return m_row >= 0 && Write(true);
}

bool TKeychainContents::SaveEdits()
{
    return m_edits.empty() || Write(true);
}

void TKeychainContents::DropRow(const QByteArray& uuid)
{
    if (m_newRows.remove(uuid.toUpper())) {
        // The file never had the row: its edits go, and nothing is left to write.
        std::erase_if(m_edits, [&uuid](const TEdit& edit) {
            return edit.Kind != TEdit::DropRow && edit.Uuid.compare(uuid, Qt::CaseInsensitive) == 0;
        });
        // The row may already be in the text in memory, so it is taken out there too, but not
        // recorded, as the file has nothing to remove.
        if (m_loaded)
            Apply({TEdit::DropRow, uuid, 0, nullptr});
    } else if (m_loaded) {
        Edit({TEdit::DropRow, uuid, 0, nullptr});
    }
    m_row = -1;
    m_rowUuid.clear();
}

bool TKeychainContents::RemoveRowFromFile(const QByteArray& uuid)
{
    // Works on a fresh parse of the file, because the text in memory already contains the pending
    // edits and writing it would save them.
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    const std::unique_ptr<TJSONArray> rows = ParseJSONArray(ReadFileText(FilePath()), &status);
    if (!rows || status != TJSONParseStatus::Parsed)
        return false;
    for (qsizetype i = 0; i < rows->Count(); ++i) {
        const TJSONArray* row = nullptr;
        if (GetJSONArrayArray(rows.get(), i, row) && SameUuid(ColumnText(row, INDEX_UUID), uuid)) {
            rows->Remove(i);
            Reset();
            return WriteRows(*rows, true);
        }
    }
    return false;
}

bool TKeychainContents::RemoveRow(const QByteArray& uuid)
{
    // Edits not yet written are dropped by a removal, never written with it.
    if (!m_edits.empty())
        return RemoveRowFromFile(uuid);
    Reload();
    Loaded();
    if (m_damaged || m_loadedStamp.Size == 0)
        return false;
    qsizetype found = 0;
    QByteArray parsed;
    while (found < qsizetype(m_spans.size()) && !SameUuid(RowUuid(found, parsed), uuid))
        ++found;
    if (found == qsizetype(m_spans.size()))
        return false;
    RemoveElement(found);
    m_row = -1;
    m_rowUuid.clear();
    if (!WritePrivateTextFile(FilePath(), m_text, true)) {
        // The text in memory lacks a row the file still has, so it is dropped and read again on
        // the next use.
        Reset();
        return false;
    }
    m_loadedStamp = GetFileStamp(FilePath());
    return true;
}

void TKeychainContents::SetColumn(const QByteArray& uuid, int column, std::unique_ptr<TJSONValue> value)
{
    // A change for an item without a row is dropped silently, neither recorded nor turned into a
    // new row.
    if (RowIndex(uuid) >= 0)
        Edit({TEdit::SetColumn, uuid, column, std::move(value)});
}

void TKeychainContents::SetTitle(const QByteArray& uuid, QStringView title)
{
    SetColumn(uuid, INDEX_NAME, Text(title));
}

void TKeychainContents::SetLocationKey(const QByteArray& uuid, QStringView locationKey)
{
    SetColumn(uuid, INDEX_URL, Text(locationKey));
}

void TKeychainContents::SetFolder(const QByteArray& uuid, const QByteArray& folderUuid)
{
    SetColumn(uuid, INDEX_FOLDER_ID, Text(QString::fromLatin1(folderUuid)));
}

void TKeychainContents::SetType(const QByteArray& uuid, QStringView typeName)
{
    SetColumn(uuid, INDEX_TYPE, Text(typeName));
}

void TKeychainContents::SetTrashed(const QByteArray& uuid, bool trashed)
{
    SetColumn(uuid, INDEX_TRASHED, YesNo(trashed));
}

void TKeychainContents::SetDate(const QByteArray& uuid, qint64 date)
{
    SetColumn(uuid, INDEX_DATE, std::make_unique<TJSONNumber>(date));
}

// Only a cleanly parsed index is repaired row by row; anything else is made anew. The Reset before
// drops unsaved edits, and the one after makes the next use read the result. False can mean that
// nothing needed changing or that the write failed.
bool TKeychainContents::Rebuild()
{
    Reset();
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    const std::unique_ptr<TJSONArray> rows = ParseJSONArray(ReadFileText(FilePath()), &status);
    const bool changed = rows && status == TJSONParseStatus::Parsed ? RebuildExisting(*rows) : MakeAnew();
    Reset();
    return changed;
}

bool TKeychainContents::RebuildExisting(TJSONArray& rows)
{
    bool changed = false;
    const auto fileExists = [this](const QString& uuid) {
        return IsUUID(uuid) && QFileInfo::exists(m_format.ItemFilePath(uuid.toLatin1()));
    };
    // Rows of older writers lack the trashed column, and may name folders that are gone.
    for (qsizetype i = 0; i < rows.Count(); ++i) {
        TJSONArray* row = nullptr;
        if (!GetJSONArrayArray(&rows, i, row))
            continue;
        const QString uuid = ColumnText(row, INDEX_UUID);
        if (row->Count() < INDEX_TRASHED + 1) {
            const QByteArray text =
                IsUUID(uuid) ? ReadFileText(m_format.ItemFilePath(uuid.toLatin1())) : QByteArray();
            // A row whose file is missing, or whose uuid could name no file, is marked as trashed
            // without reading anything.
            const bool trashed = !fileExists(uuid) || m_format.IsItemTrashedInText(text, uuid.toLatin1());
            SetElement(*row, INDEX_TRASHED, YesNo(trashed));
            changed = true;
        }
        const QString folder = ColumnText(row, INDEX_FOLDER_ID);
        if (!folder.isEmpty() && !fileExists(folder)) {
            SetElement(*row, INDEX_FOLDER_ID, Text(u""));
            changed = true;
        }
    }
    // Collected in upper case so that a row and a file whose uuids differ only in case count as
    // the same item.
    QSet<QString> indexed;
    for (qsizetype i = 0; i < rows.Count(); ++i) {
        const TJSONArray* row = nullptr;
        if (GetJSONArrayArray(&rows, i, row))
            indexed.insert(ColumnText(row, INDEX_UUID).toUpper());
    }
    QHash<QString, bool> trashedFiles;
    m_format.ForEachItemFile([&](const TLmSearchRec&, const QByteArray& text) {
        const QByteArray uuid = m_format.TextUuid(text);
        if (!IsUUID(QString::fromLatin1(uuid)))
            return;
        const bool trashed = m_format.IsItemTrashedInText(text, uuid);
        // Noted before the tests below, so the trashed flag of an existing row is corrected from
        // its file even when that file would not be given a new row.
        trashedFiles.insert(QString::fromLatin1(uuid).toUpper(), trashed);
        if (m_format.IsItemSystemInText(text, uuid) || indexed.contains(QString::fromLatin1(uuid).toUpper()))
            return;
        if (m_format.VerifyKeyIds() && !m_format.IsKnownKeyId(TKeychainFormat3::RawKeyId(text), true))
            return;
        rows.Add(RowOfItem(ParseJSONObject(text).get(), uuid, trashed));
        indexed.insert(QString::fromLatin1(uuid).toUpper());
        changed = true;
    });
    for (qsizetype i = 0; i < rows.Count();) {
        TJSONArray* row = nullptr;
        const QString uuid = GetJSONArrayArray(&rows, i, row) ? ColumnText(row, INDEX_UUID) : QString();
        // Rows whose identifier could name no file are left to their writer.
        if (IsUUID(uuid) && !fileExists(uuid)) {
            // The next row moves into this place, so `i` must not advance.
            rows.Remove(i);
            changed = true;
            continue;
        }
        if (row && IsUUID(uuid)) {
            const auto file = trashedFiles.constFind(uuid.toUpper());
            if (file != trashedFiles.constEnd() && TrashedColumn(row) != *file) {
                SetElement(*row, INDEX_TRASHED, YesNo(*file));
                changed = true;
            }
        }
        ++i;
    }
    return changed && WriteRows(rows, true);
}

// Writes an index even when no item file qualifies, as an empty array. It leaves the text in
// memory untouched, so its callers reset afterwards.
bool TKeychainContents::MakeAnew()
{
    TJSONArray rows;
    m_format.ForEachItemFile([&](const TLmSearchRec&, const QByteArray& text) {
        const QByteArray uuid = m_format.TextUuid(text);
        if (!IsUUID(QString::fromLatin1(uuid)) || m_format.IsItemSystemInText(text, uuid))
            return;
        if (m_format.VerifyKeyIds() && !m_format.IsKnownKeyId(TKeychainFormat3::RawKeyId(text), true))
            return;
        const std::unique_ptr<TJSONObject> item = ParseJSONObject(text);
        if (!item)
            return;
        rows.Add(RowOfItem(item.get(), uuid, m_format.IsItemTrashedInText(text, uuid)));
    });
    return WriteRows(rows, true);
}

namespace {

// A uuid as the names of item files and the rows hold it, upper-cased.
using TUuidKey = std::array<char, 32>;

// False for text of another length.
bool ToUuidKey(QByteArrayView text, TUuidKey& key)
{
    if (text.size() != qsizetype(key.size()))
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = text[qsizetype(i)];
        key[i] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    }
    return true;
}

} // namespace

// Only queues the rows as edits; true tells the caller there is something to save. Rows without a
// file are left alone here, unlike in RebuildExisting.
bool TKeychainContents::AddMissingRows()
{
    const QString folder = m_format.VaultPath() + m_format.DataFolder();
    const QByteArray extension = m_format.ItemFileExtension().toUtf8();
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(QFile::encodeName(folder).constData()),
                                                  ::closedir);
    if (!dir)
        return false;
    // Sorted; the names are compared as bytes, without a text made for each.
    std::vector<TUuidKey> indexed;
    bool added = false;
    bool listed = false;
    // Only the names are walked; an item file is looked at, and read, only when the index lacks
    // its row.
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArrayView fileName(entry->d_name);
        TUuidKey key;
        if (fileName.size() <= extension.size() ||
            fileName.last(extension.size()).compare(extension, Qt::CaseInsensitive) != 0 ||
            !IsUUID(fileName.chopped(extension.size())) ||
            !ToUuidKey(fileName.chopped(extension.size()), key))
            continue;
        // The index is loaded only when the first name that could be an item file turns up. One
        // that is damaged is left as it is, since its empty text would make every file look
        // missing.
        if (!listed) {
            Loaded();
            if (m_damaged)
                return false;
            QByteArray parsed;
            indexed.reserve(m_spans.size());
            for (qsizetype i = 0; i < qsizetype(m_spans.size()); ++i)
                if (TUuidKey row; ToUuidKey(RowUuid(i, parsed), row))
                    indexed.push_back(row);
            std::sort(indexed.begin(), indexed.end());
            listed = true;
        }
        const auto at = std::lower_bound(indexed.begin(), indexed.end(), key);
        if (at != indexed.end() && *at == key)
            continue;
        std::error_code error;
        const std::filesystem::directory_entry found(
            std::filesystem::path(QFile::encodeName(folder).toStdString()) / entry->d_name, error);
        if (error)
            continue;
        const TLmSearchRec rec = TLmSearchRec::FromEntry(found);
        if (!m_format.IsItemFile(rec, false, false))
            continue;
        const QByteArray text = ReadFileText(folder + rec.Name);
        const QByteArray uuid = m_format.TextUuid(text);
        // The name alone proves little, so the text has to pass as an item file, not be a system
        // item and, where the format verifies key ids, carry a known one.
        if (!m_format.IsItemFileText(text, rec.Name, false) || m_format.IsItemSystemInText(text, uuid) ||
            (m_format.VerifyKeyIds() && !m_format.IsKnownKeyId(TKeychainFormat3::RawKeyId(text), true)))
            continue;
        Edit({TEdit::AddRow, uuid, 0,
              RowOfItem(ParseJSONObject(text).get(), uuid, m_format.IsItemTrashedInText(text, uuid))});
        // Inserting at the position found keeps the list sorted for the next binary search, and a
        // second file name differing only in case adds no second row.
        indexed.insert(at, key);
        added = true;
    }
    return added;
}

} // namespace lm
