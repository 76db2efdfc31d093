// The delimited-text reader over any file, and over files written the way the export writes
// them: values made from the bytes come back whole, whatever they hold, in every column and row.
#include "integration/uImportCSV.h"
#include "platform/win/fuzz/FuzzCheck.h"
#include "platform/win/fuzz/FuzzScratch.h"

namespace {

constexpr QChar kDelimiters[] = {u',', u';', u'\t'};
constexpr int kColumns = 5;

// The value quoted with a backslash before each backslash and quote.
QString Quoted(const QString& value)
{
    QString out = QStringLiteral("\"");
    for (QChar c : value) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

void ReadAny(const QString& path)
{
    lm::TLmImportCSV csv(path);
    csv.Load();
    const int columns = int(csv.Columns().size());
    while (csv.HasNext()) {
        csv.Next();
        for (int i = -1; i <= columns; ++i)
            csv.GetColumnText(i, i % 2 == 0);
    }
}

// Rows of five values from the text: rows end at U+0001, values at U+0002. The markers the
// reader carries line breaks with are no text of a file, nor is a NUL, so none is written.
QList<QStringList> Records(QString text)
{
    text.replace(QChar(0xFDD0), u'?').replace(QChar(0xFDD1), u'?').replace(QChar(0), u'?');
    QList<QStringList> rows;
    for (const QString& line : text.split(QChar(1))) {
        QStringList values = line.split(QChar(2));
        values.resize(kColumns);
        rows.append(values);
    }
    return rows;
}

void ReadBack(const QString& path, QChar delimiter, const QString& text)
{
    const QList<QStringList> rows = Records(text);
    QString file = QStringLiteral("\ufefftitle%1notes%1username%1password%1url").arg(delimiter);
    for (const QStringList& values : rows) {
        QStringList quoted;
        for (const QString& value : values)
            quoted.append(Quoted(value));
        file += QStringLiteral("\r\n") + quoted.join(delimiter);
    }
    LM_FUZZ_CHECK(lm::WriteFuzzFile(path, file.toUtf8()));
    lm::TLmImportCSV csv(path);
    LM_FUZZ_CHECK(csv.Delimiter() == delimiter);
    csv.Load();
    LM_FUZZ_CHECK(csv.RowCount() == rows.size() + 1);
    csv.Next();
    for (const QStringList& values : rows) {
        LM_FUZZ_CHECK(csv.HasNext());
        csv.Next();
        for (int i = 0; i < kColumns; ++i)
            LM_FUZZ_CHECK(csv.GetColumnText(i, true) == values[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QChar delimiter = kDelimiters[data[0] % 3];
    const QByteArrayView bytes = lm::FuzzBytes(data + 1, size - 1);
    const QString path = lm::FuzzScratchFolder() + QStringLiteral("/import.csv");
    LM_FUZZ_CHECK(lm::WriteFuzzFile(path, bytes));
    ReadAny(path);
    ReadBack(path, delimiter, QString::fromUtf8(bytes));
    return 0;
}
