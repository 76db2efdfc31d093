#include "vault/uKeychainContents.h"

#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "vault/uBandFile4.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uVaultFolder.h"

#include <QFileInfo>

namespace lm {

namespace {

QString ColumnText(const TJSONArray* row, int column)
{
    return JSONArrayWideStringAt(row, column);
}

bool SameUuid(QStringView a, QByteArrayView b)
{
    return !a.isEmpty() && a.compare(QString::fromLatin1(b), Qt::CaseInsensitive) == 0;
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
    std::vector<std::unique_ptr<TJSONValue>> elements;
    const qsizetype count = row.Count();
    for (qsizetype i = 0; i < count; ++i) {
        std::unique_ptr<TJSONValue> old = row.Extract(0);
        elements.push_back(i == column ? std::move(value) : std::move(old));
    }
    for (auto& element : elements)
        row.Add(std::move(element));
}

} // namespace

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

TJSONArray& TKeychainContents::Loaded()
{
    if (!m_rows) {
        TJSONParseStatus status = TJSONParseStatus::Damaged;
        m_loadedStamp = GetFileStamp(FilePath());
        m_rows = ParseJSONArray(ReadFileText(FilePath()), &status);
        m_damaged = status == TJSONParseStatus::Damaged || status == TJSONParseStatus::Foreign;
        if (!m_rows)
            m_rows = std::make_unique<TJSONArray>();
        m_rowOfValid = false;
        m_row = -1;
        m_rowUuid.clear();
        for (const TEdit& edit : m_edits)
            Apply(edit);
    }
    return *m_rows;
}

qsizetype TKeychainContents::IndexOfRow(const QString& uuid)
{
    if (!m_rowOfValid) {
        m_rowOf.clear();
        // From the last, so the first row of a uuid is kept.
        for (qsizetype i = m_rows->Count() - 1; i >= 0; --i) {
            const TJSONArray* row = nullptr;
            if (GetJSONArrayArray(m_rows.get(), i, row))
                m_rowOf.insert(ColumnText(row, INDEX_UUID), i);
        }
        m_rowOfValid = true;
    }
    return m_rowOf.value(uuid, -1);
}

void TKeychainContents::Apply(const TEdit& edit)
{
    switch (edit.Kind) {
    case TEdit::AddRow: {
        const QString uuid = QString::fromLatin1(edit.Uuid);
        if (m_rowOfValid && !m_rowOf.contains(uuid))
            m_rowOf.insert(uuid, m_rows->Count());
        m_rows->Add(edit.Value->Clone());
        break;
    }
    case TEdit::DropRow:
        for (qsizetype i = m_rows->Count() - 1; i >= 0; --i) {
            const TJSONArray* row = nullptr;
            if (GetJSONArrayArray(m_rows.get(), i, row) && SameUuid(ColumnText(row, INDEX_UUID), edit.Uuid)) {
                m_rows->Remove(i);
                m_rowOfValid = false;
                break;
            }
        }
        break;
    case TEdit::SetColumn: {
        TJSONArray* row = nullptr;
        const qsizetype index = IndexOfRow(QString::fromLatin1(edit.Uuid));
        if (index >= 0 && GetJSONArrayArray(m_rows.get(), index, row))
            SetElement(*row, edit.Column, edit.Value->Clone());
        break;
    }
    }
}

void TKeychainContents::Edit(TEdit edit)
{
    Loaded();
    Apply(edit);
    m_edits.push_back(std::move(edit));
}

qsizetype TKeychainContents::RowIndex(const QByteArray& uuid)
{
    if (m_row >= 0 && m_rowUuid == uuid)
        return m_row;
    Loaded();
    m_row = IndexOfRow(QString::fromLatin1(uuid));
    m_rowUuid = uuid;
    return m_row;
}

void TKeychainContents::Reset()
{
    Reload();
    m_edits.clear();
    m_newRows.clear();
}

void TKeychainContents::Reload()
{
    m_rows.reset();
    m_rowOfValid = false;
    m_damaged = false;
    m_row = -1;
    m_rowUuid.clear();
}

void TKeychainContents::AddRow(const QByteArray& uuid, QStringView typeName, bool trashed, qint64 date,
                               QStringView locationKey, QStringView title, const QByteArray& folderUuid)
{
    Edit({TEdit::AddRow, uuid, 0,
          MakeContentsRow(uuid, typeName, trashed, date, locationKey, title,
                          QString::fromLatin1(folderUuid))});
    m_newRows.insert(uuid.toUpper());
    m_row = -1;
    m_rowUuid.clear();
}

bool TKeychainContents::Write(bool waitWhileLocked)
{
    if (m_rows && m_damaged) {
        const bool written = MakeAnew();
        Reset();
        return written;
    }
    if (!m_rows)
        return false;
    const TVaultFileLock lock(FilePath());
    if (!lock.IsHeld())
        return false;
    if (!GetFileStamp(FilePath()).SameContent(m_loadedStamp)) {
        m_rows.reset();
        Loaded();
    }
    if (m_damaged) {
        const bool written = MakeAnew();
        Reset();
        return written;
    }
    const bool written = WriteRows(waitWhileLocked);
    if (written) {
        m_edits.clear();
        m_newRows.clear();
        m_loadedStamp = GetFileStamp(FilePath());
    }
    return written;
}

bool TKeychainContents::WriteRows(bool waitWhileLocked)
{
    return m_rows && WritePrivateTextFile(FilePath(), JSONToText(m_rows.get()), waitWhileLocked);
}

bool TKeychainContents::Save()
{
    Loaded();
    return Write(false);
}

bool TKeychainContents::SaveIfFound()
{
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
        if (m_rows)
            Apply({TEdit::DropRow, uuid, 0, nullptr});
    } else if (m_rows) {
        Edit({TEdit::DropRow, uuid, 0, nullptr});
    }
    m_row = -1;
    m_rowUuid.clear();
}

bool TKeychainContents::RemoveRow(const QByteArray& uuid)
{
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    const std::unique_ptr<TJSONArray> rows = ParseJSONArray(ReadFileText(FilePath()), &status);
    if (!rows || status != TJSONParseStatus::Parsed)
        return false;
    for (qsizetype i = 0; i < rows->Count(); ++i) {
        const TJSONArray* row = nullptr;
        if (GetJSONArrayArray(rows.get(), i, row) && SameUuid(ColumnText(row, INDEX_UUID), uuid)) {
            rows->Remove(i);
            Reset();
            return WritePrivateTextFile(FilePath(), JSONToText(rows.get()), true);
        }
    }
    return false;
}

TJSONArray* TKeychainContents::Row(const QByteArray& uuid)
{
    const qsizetype index = RowIndex(uuid);
    TJSONArray* row = nullptr;
    return index >= 0 && GetJSONArrayArray(m_rows.get(), index, row) ? row : nullptr;
}

void TKeychainContents::SetColumn(const QByteArray& uuid, int column, std::unique_ptr<TJSONValue> value)
{
    if (Row(uuid))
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

bool TKeychainContents::Rebuild()
{
    Reset();
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    m_rows = ParseJSONArray(ReadFileText(FilePath()), &status);
    const bool changed = m_rows && status == TJSONParseStatus::Parsed ? RebuildExisting(*m_rows) : MakeAnew();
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
        trashedFiles.insert(QString::fromLatin1(uuid).toUpper(), trashed);
        if (m_format.IsItemSystemInText(text, uuid) || indexed.contains(QString::fromLatin1(uuid).toUpper()))
            return;
        if (m_format.VerifyKeyIds() && !m_format.IsKnownKeyId(TKeychainFormat3::RawKeyId(text), true))
            return;
        const std::unique_ptr<TJSONObject> item = ParseJSONObject(text);
        rows.Add(MakeContentsRow(
            uuid, ReadJSONWideString(item.get(), "typeName"), trashed,
            ReadJSONInt64(item.get(), "updatedAt", 0), ReadJSONWideString(item.get(), "locationKey"),
            ReadJSONWideString(item.get(), "title"), ReadJSONWideString(item.get(), "folderUuid")));
        indexed.insert(QString::fromLatin1(uuid).toUpper());
        changed = true;
    });
    for (qsizetype i = 0; i < rows.Count();) {
        TJSONArray* row = nullptr;
        const QString uuid = GetJSONArrayArray(&rows, i, row) ? ColumnText(row, INDEX_UUID) : QString();
        // Rows whose identifier could name no file are left to their writer.
        if (IsUUID(uuid) && !fileExists(uuid)) {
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
    return changed && WriteRows(true);
}

bool TKeychainContents::MakeAnew()
{
    m_rows = std::make_unique<TJSONArray>();
    m_rowOfValid = false;
    m_damaged = false;
    m_format.ForEachItemFile([&](const TLmSearchRec&, const QByteArray& text) {
        const QByteArray uuid = m_format.TextUuid(text);
        if (!IsUUID(QString::fromLatin1(uuid)) || m_format.IsItemSystemInText(text, uuid))
            return;
        if (m_format.VerifyKeyIds() && !m_format.IsKnownKeyId(TKeychainFormat3::RawKeyId(text), true))
            return;
        const std::unique_ptr<TJSONObject> item = ParseJSONObject(text);
        if (!item)
            return;
        m_rows->Add(MakeContentsRow(
            uuid, ReadJSONWideString(item.get(), "typeName"), m_format.IsItemTrashedInText(text, uuid),
            ReadJSONInt64(item.get(), "updatedAt", 0), ReadJSONWideString(item.get(), "locationKey"),
            ReadJSONWideString(item.get(), "title"), ReadJSONWideString(item.get(), "folderUuid")));
    });
    return WriteRows(true);
}

} // namespace lm
