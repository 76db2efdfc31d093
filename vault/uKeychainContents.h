// The contents index of a tervakeychain vault ("data/default/contents.js"): one row per item
// (uuid, type, title, location key, date, folder, strength, trashed) that other readers list the
// vault by. The format keeps it in step; the file is parsed as JSON, never run as script. The index
// is held as the text a write gives, each row's place in it known, so that a save patches its row
// and writes the text, and the file is read again only when another writer changed it.
#pragma once

#include "foundation/VqFile.h"
#include "foundation/uJSON.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

namespace lm {

class TKeychainFormat3;

class TKeychainContents
{
  public:
    // Columns of a row.
    enum : int {
        INDEX_UUID = 0,
        INDEX_TYPE = 1,
        INDEX_NAME = 2,
        INDEX_URL = 3,
        INDEX_DATE = 4,
        INDEX_FOLDER_ID = 5,
        INDEX_PASSWORD_STRENGTH = 6,
        INDEX_TRASHED = 7,
    };

    explicit TKeychainContents(TKeychainFormat3& format) : m_format(format) {}

    QString FilePath() const;
    // The row of the item; the index is loaded on the first look-up after Reset. -1 when the
    // item has no row.
    qsizetype RowIndex(const QByteArray& uuid);
    // The next look-up loads the file again; edits not yet written are dropped.
    void Reset();
    // The next look-up loads the file again when it changed since it was read or written here;
    // edits not yet written are kept and applied to it.
    void Reload();
    // Appends a row to the loaded index; Save writes it.
    void AddRow(const QByteArray& uuid, QStringView typeName, bool trashed, qint64 date,
                QStringView locationKey, QStringView title, const QByteArray& folderUuid);
    // Writes the loaded index without waiting for a lock. Every write takes the index's vault
    // file lock and applies this object's edits to a fresh read of the file, so that rows another
    // process wrote meanwhile are kept.
    bool Save();
    // Writes the edits not yet written, waiting while the file is locked; true when there are none.
    bool SaveEdits();
    // Writes the loaded index, waiting while the file is locked, when the last looked-up item
    // has a row; a new row not yet written waits for the item's commit.
    bool SaveIfFound();
    // Drops a row added to the loaded index and not yet written, with the edits of its columns.
    void DropRow(const QByteArray& uuid);
    // Removes the item's row from the file itself.
    bool RemoveRow(const QByteArray& uuid);

    void SetTitle(const QByteArray& uuid, QStringView title);
    void SetLocationKey(const QByteArray& uuid, QStringView locationKey);
    void SetFolder(const QByteArray& uuid, const QByteArray& folderUuid);
    void SetType(const QByteArray& uuid, QStringView typeName);
    void SetTrashed(const QByteArray& uuid, bool trashed);
    void SetDate(const QByteArray& uuid, qint64 date);

    // Repairs the index from the item files, or makes it anew when the file is no array; true
    // when the file was written.
    bool Rebuild();
    // Adds to the loaded index a row for each item file that has none, as a writer killed between
    // an item file and its row leaves it; SaveEdits writes them. True when a row was added.
    bool AddMissingRows();

  private:
    // The index, read on first use, with the edits not yet written applied.
    void Loaded();
    void Load();
    void SetColumn(const QByteArray& uuid, int column, std::unique_ptr<TJSONValue> value);
    bool Write(bool waitWhileLocked);
    bool RebuildExisting(TJSONArray& rows);
    bool MakeAnew();

    // An edit of the index: a new row, a dropped row or one column's new value.
    struct TEdit
    {
        enum TKind { AddRow, DropRow, SetColumn } Kind;
        QByteArray Uuid;
        int Column = 0;
        std::shared_ptr<const TJSONValue> Value; // the row for AddRow
    };
    void Apply(const TEdit& edit);
    void Edit(TEdit edit);
    // `uuid` in UTF-8, as the rows' uuids are held.
    qsizetype IndexOfRow(const QByteArray& uuid);
    bool WriteRows(const TJSONArray& rows, bool waitWhileLocked);
    bool RemoveRowFromFile(const QByteArray& uuid);

    // The text of the loaded index: "[" its elements as the JSON writer writes them, joined by
    // ",", "]"; the same bytes as a write of the whole parsed array.
    void SetText(const TJSONArray& rows);
    // Holds a text a whole write gave as it is, its rows found without a parse; false, with
    // nothing held, for any other text.
    bool TakeWrittenText(const QByteArray& text);
    void ReplaceElement(qsizetype index, const QByteArray& text);
    void AppendElement(const QByteArray& text);
    // The uuid column of the element in UTF-8: a view of the text where it is a plain string,
    // else its value read into `parsed`; empty for no row.
    QByteArrayView RowUuid(qsizetype index, QByteArray& parsed) const;
    void RemoveElement(qsizetype index);

    struct TSpan
    {
        qsizetype Offset = 0;
        qsizetype Length = 0;
    };

    TKeychainFormat3& m_format;
    bool m_loaded = false;
    // Reload asked for a look at the file before the next use.
    bool m_checkFile = false;
    QByteArray m_text;
    std::vector<TSpan> m_spans; // of each element in m_text
    std::vector<TEdit> m_edits;
    // Upper-case uuids of the rows added by m_edits.
    QSet<QByteArray> m_newRows;
    // The file as it was read or last written here: it is read again only when it changed.
    TFileStamp m_loadedStamp;
    // The rows of each hash of a uuid in the loaded index, made on the first look-up but one;
    // the uuids themselves are read from the text, which holds them already.
    QMultiHash<size_t, qsizetype> m_rowOf;
    bool m_rowOfValid = false;
    // A look-up walked the rows since they last moved; the next one makes the table.
    bool m_walked = false;
    // The file held text that is no index: it is made anew from the item files rather than
    // written over with what little was loaded.
    bool m_damaged = false;
    qsizetype m_row = -1;
    QByteArray m_rowUuid;
};

// One index row as other readers expect it.
std::unique_ptr<TJSONArray> MakeContentsRow(const QByteArray& uuid, QStringView typeName, bool trashed,
                                            qint64 date, QStringView locationKey, QStringView title,
                                            QStringView folderUuid);

} // namespace lm
