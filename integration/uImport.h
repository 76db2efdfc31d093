// The import readers' common shape: one imported record, the columns of a delimited file, the
// reader classes every file kind derives from, and the list of reader classes the open dialog
// offers. Readers never raise: a file they cannot use gives no records and, where the user
// should hear why, a load error.
#pragma once

#include "foundation/uIntegrationServices.h"
#include "integration/uImportText.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QIODevice;

namespace lm {

// One imported record.
struct TLmImportNode
{
    bool Trashed = false;
    QString Title;
    QString URL;
    QString Notes;
    TLmImportFields Fields;
    // The item's own folder first, then its parent, outward.
    QStringList Folders;
    // Full paths of the files to attach.
    QStringList Attachments;
    // What the reader's own rules changed in the record, for the report; empty when nothing.
    QString Changed;

    void Clear() { *this = TLmImportNode(); }
};

// What a column of a delimited file holds, as the column dialog sets it.
enum TLmImportColumnKind : quint8 {
    ickIgnored = 0,
    ickTitle = 1,
    ickUserName = 2,
    ickPassword = 3,
    ickURL = 4,
    ickNotes = 5,
    ickUserNameFieldName = 6,
    ickPasswordFieldName = 7,
};

struct TLmImportColumn
{
    QString Text;
    quint8 Kind = ickIgnored;
};
using TLmImportColumns = QList<TLmImportColumn>;

// Imported files above this size are refused.
inline constexpr qint64 kMaxImportFileSize = qint64(512) * 1024 * 1024;

// A file's text as its byte-order mark says, otherwise as UTF-8, bytes that are not UTF-8 read
// as Windows-1252; empty when the file cannot be opened, is larger than kMaxImportFileSize or
// is not valid in the encoding its mark names.
QString ReadTextFileUtf8(const QString& fileName);
// The same for bytes already read.
QString DecodeImportText(QByteArrayView bytes);
// The bytes as text without a legacy reading (DecodeImportFile); false on a fault.
bool DecodeImportBytes(QByteArrayView bytes, bool legacy, QString& text);
// The message for a file that is too large to import; empty when it may be read.
QString ImportFileSizeError(const QString& fileName);

class TLmCustomImport
{
  public:
    explicit TLmCustomImport(const QString& fileName) : m_fileName(fileName) {}
    virtual ~TLmCustomImport() = default;
    TLmCustomImport(const TLmCustomImport&) = delete;
    TLmCustomImport& operator=(const TLmCustomImport&) = delete;

    virtual bool HasNext() = 0;
    virtual void Next() = 0;
    // The header row of a delimited file, which the caller skips.
    virtual bool IsFirstRow() { return false; }
    // Reads the file; the base clears what a previous load left.
    virtual void Load();
    virtual void Unload() {}
    // Fills the node from the next record; false at the end.
    virtual bool ReadRecord(TLmImportNode& node) = 0;

    const QString& FileName() const { return m_fileName; }
    // Titles of the records that were not imported.
    const QStringList& Skipped() const { return m_skipped; }
    // Why the file gives no records, for the user; empty when it was read.
    const QString& LoadError() const { return m_loadError; }
    // Text that is not UTF-8 is read as Windows-1252 once the user agrees (or the file says
    // so); until then the load fails with NotUtf8() set.
    virtual void SetLegacyText(bool legacy) { m_legacyText = legacy; }
    bool LegacyText() const { return m_legacyText; }
    bool NotUtf8() const { return m_notUtf8; }

  protected:
    // The file's text through the one decoding road; false, with the load error, when the file
    // cannot be opened or its text has a fault.
    bool ReadText(QString& text);

    QString m_fileName;
    QStringList m_skipped;
    QString m_loadError;
    bool m_legacyText = false;
    bool m_notUtf8 = false;
};

// Readers whose records are found one at a time in the file.
class TLmImport : public TLmCustomImport
{
  public:
    using TLmCustomImport::TLmCustomImport;

    // Value codes of GetValue.
    static constexpr int vcTitle = 1;
    static constexpr int vcURL = 4;
    static constexpr int vcNotes = 5;
    static constexpr int vcFolder = 8;

    bool ReadRecord(TLmImportNode& node) override;

  protected:
    virtual void ReadFields(TLmImportFields& fields) = 0;
    virtual bool IsTrashed() { return false; }
    virtual QString GetValue(int code) = 0;
};

// Readers of files whose columns the user maps.
class TLmColumnImport : public TLmCustomImport
{
  public:
    using TLmCustomImport::TLmCustomImport;

    TLmImportColumns& Columns() { return m_columns; }
    // A null character splits nothing.
    void SetFolderSeparator(QChar separator) { m_separator = separator; }
    QChar FolderSeparator() const { return m_separator; }

    bool ReadRecord(TLmImportNode& node) override;
    // The current row's column; empty outside the row.
    virtual QString GetColumnText(int index, bool restoreLineBreaks) = 0;

  protected:
    TLmImportColumns m_columns;
    QChar m_separator;

  private:
    int ColumnOfKind(quint8 kind) const;
    void NoteKeptLineBreaks(TLmImportNode& node);
};

// A reader class: its open-dialog filter and mask and its virtual constructor.
struct TLmImportClassInfo
{
    const char* Name;
    QString (*GetFilter)();
    QString (*GetMask)();
    std::unique_ptr<TLmCustomImport> (*Create)(const QString& fileName);
};
using TLmImportClass = const TLmImportClassInfo*;

// Delimited text, the Passcards HTML export and the interchange format, in the open dialog's
// order.
const std::vector<TLmImportClass>& GetImportClasses();
// Why `fileName` cannot be imported by `cls`, for the user (it is missing, unreadable, too
// large, empty, or by its content something else); empty when it may be read.
QString ImportFileProblem(const QString& fileName, TLmImportClass cls);
// The reader for the file: `chosen`, or with none chosen ("All formats") the reader of its
// extension, else of its content. Nullptr, with the reason, when no reader takes it.
TLmImportClass ChooseImportClass(const QString& fileName, TLmImportClass chosen, QString& problem);
// The first class whose filter entry, in lower case, holds the text in lower case; -1 or
// nullptr when none does.
int FindImportClassIndex(const QString& filterText);
TLmImportClass FindImportClass(const QString& filterText);
// A filter entry ("Name (*.a;*.b)|*.a;*.b") as a Qt file dialog takes it ("Name (*.a *.b)").
QString DialogFilterOf(const QString& entry);
// The classes' filter entries in that form, in class order.
QStringList ImportDialogFilters();

} // namespace lm
