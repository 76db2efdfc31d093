// The reader of delimited text (comma, semicolon or tab): the header gives the columns, each
// further record one login. Quoted values may hold delimiters, quotes and line breaks, with
// quotes escaped by doubling (RFC 4180: other programs' exports) or by a backslash (our own
// export); a file that reads cleanly in neither way is refused before anything is imported.
#pragma once

#include "integration/uImport.h"

#include <vector>

namespace lm {

// The values of one row split at the delimiter alone, a value that begins with `quote` running
// to its closing quote (a doubled quote inside is one quote). An empty row has no values.
QStringList SplitDelimited(QStringView row, QChar delimiter, QChar quote);

class TLmImportCSV : public TLmColumnImport
{
  public:
    // Reads the header line, when the file exists, for the columns and the delimiter.
    explicit TLmImportCSV(const QString& fileName);

    static QString GetMask() { return QStringLiteral("*.csv;*.txt"); }

    bool HasNext() override { return m_row + 1 < RowCount(); }
    void Next() override { ++m_row; }
    bool IsFirstRow() override { return m_row == 0; }
    void Load() override;
    void Unload() override;
    QString GetColumnText(int index, bool restoreLineBreaks) override;

    QChar Delimiter() const { return m_delimiter; }
    // The header row and the records after it.
    qsizetype RowCount() const { return qsizetype(m_records.size()); }
    // The header is read again in the reading the user chose.
    void SetLegacyText(bool legacy) override;

    // Where the values of a record lie in the reader's text of values.
    struct TSpan
    {
        qsizetype Start;
        qsizetype Size;
    };
    struct TRecord
    {
        qsizetype First;
        qsizetype Count;
    };

  private:
    void ReadHeader();
    bool ParseText(const QString& text);

    QChar m_delimiter = u',';
    // Every value, unescaped, one after the other; records index their spans.
    QString m_values;
    std::vector<TSpan> m_spans;
    std::vector<TRecord> m_records;
    qsizetype m_row = -1;
};

} // namespace lm
