// The reader of delimited text (comma, semicolon or tab): the header gives the columns, each
// further line one record, with quoted values that may hold delimiters, quotes and line breaks.
#pragma once

#include "integration/uImport.h"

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

    bool HasNext() override { return m_row + 1 < m_rows.size(); }
    void Next() override;
    bool IsFirstRow() override { return m_row == 0; }
    void Load() override;
    void Unload() override;
    QString GetColumnText(int index, bool restoreLineBreaks) override;

    QChar Delimiter() const { return m_delimiter; }
    // The current row's text; empty before the first.
    QString RowText() const;
    qsizetype RowCount() const { return m_rows.size(); }

  private:
    void ReadHeader();
    const QStringList& CurrentValues();

    QChar m_delimiter = u',';
    QStringList m_rows;
    qsizetype m_row = -1;
    qsizetype m_splitRow = -1;
    QStringList m_values;
};

} // namespace lm
