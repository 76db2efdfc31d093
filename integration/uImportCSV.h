// The reader of delimited text (comma, semicolon or tab): the header gives the columns, each
// further line one record, with quoted values that may hold delimiters, quotes and line breaks.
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

    bool HasNext() override { return m_row + 1 < qsizetype(m_rows.size()); }
    void Next() override;
    bool IsFirstRow() override { return m_row == 0; }
    void Load() override;
    void Unload() override;
    QString GetColumnText(int index, bool restoreLineBreaks) override;

    QChar Delimiter() const { return m_delimiter; }
    // The current row's text; empty before the first.
    QString RowText() const;
    qsizetype RowCount() const { return qsizetype(m_rows.size()); }

  private:
    void ReadHeader();
    QStringView Row() const;
    const QStringList& CurrentValues();

    QChar m_delimiter = u',';
    // The loaded text, and where each row lies in it: rows are read where they lie, never copied.
    QString m_text;
    struct TRowSpan
    {
        qsizetype Start;
        qsizetype Size;
    };
    std::vector<TRowSpan> m_rows;
    qsizetype m_row = -1;
    qsizetype m_splitRow = -1;
    QStringList m_values;
};

} // namespace lm
