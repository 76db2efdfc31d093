#include "integration/uImportCSV.h"

#include <QFile>

namespace lm {

namespace {

// Line breaks inside quoted values are carried through the row split as these two
// noncharacters, which no text of the file keeps (it loses any it had to U+FFFD), so that a
// backslash followed by "n" in a value ("C:\new") stays what it is.
constexpr QChar kLineFeed = QChar(0xFDD0);
constexpr QChar kCarriageReturn = QChar(0xFDD1);

QString ReadWholeFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return DecodeImportText(file.readAll());
}

bool IsBlank(QStringView line)
{
    for (QChar c : line)
        if (c > u' ')
            return false;
    return true;
}

bool IsSkippedLeadingLine(QStringView line)
{
    return IsBlank(line) || line.trimmed().startsWith(u'#');
}

// A line of one quoted value that holds the whole row ("a,b,c") loses its quotes; a header
// line also when its opening quote is never closed.
QString Unwrapped(const QString& line, bool header)
{
    const qsizetype next = line.size() > 1 ? line.indexOf(u'"', 1) : -1;
    if (line.size() > 1 && line.front() == u'"' && (next == line.size() - 1 || (header && next < 0))) {
        qsizetype first = 0, last = line.size();
        while (first < last && line[first] == u'"')
            ++first;
        while (last > first && line[last - 1] == u'"')
            --last;
        return line.mid(first, last - first);
    }
    return line;
}

// Keeps every record on one line: line breaks inside quotes become the two markers, and the
// backslash escapes of our own export become what the row split reads.
QString WalkQuotes(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    bool inside = false;
    qsizetype backslashes = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        QChar c = text[i];
        if (c == kLineFeed || c == kCarriageReturn)
            c = QChar(QChar::ReplacementCharacter);
        if (!inside) {
            if (c == u'"' && backslashes % 2 == 0)
                inside = true;
            backslashes = c == u'\\' ? backslashes + 1 : 0;
            out += c;
            continue;
        }
        const QChar next = i + 1 < n ? text[i + 1] : QChar();
        if (c == u'\\' && next == u'\\') {
            out += u'\\';
            ++i;
        } else if ((c == u'\\' || c == u'"') && next == u'"') {
            // Both escapes of a quote read as the doubled quote.
            out += QStringLiteral("\"\"");
            ++i;
        } else if (c == u'"') {
            inside = false;
            backslashes = 0;
            out += c;
        } else if (c == u'\n') {
            out += kLineFeed;
        } else if (c == u'\r') {
            out += kCarriageReturn;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QStringList SplitDelimited(QStringView row, QChar delimiter, QChar quote)
{
    QStringList values;
    const qsizetype n = row.size();
    if (n == 0)
        return values;
    qsizetype i = 0;
    for (;;) {
        QString value;
        if (row[i] == quote) {
            ++i;
            while (i < n) {
                if (row[i] == quote) {
                    if (i + 1 < n && row[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                const qsizetype run = i;
                while (i < n && row[i] != quote)
                    ++i;
                value += row.sliced(run, i - run);
            }
        }
        qsizetype end = row.indexOf(delimiter, i);
        if (end < 0)
            end = n;
        value += row.sliced(i, end - i);
        values << value;
        if (end >= n)
            break;
        i = end + 1;
        if (i == n) {
            values << QString();
            break;
        }
    }
    return values;
}

TLmImportCSV::TLmImportCSV(const QString& fileName) : TLmColumnImport(fileName)
{
    if (QFile::exists(fileName) && ImportFileSizeError(fileName).isEmpty())
        ReadHeader();
}

void TLmImportCSV::ReadHeader()
{
    const QString text = ReadWholeFile(m_fileName);
    QString header;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QStringView line = QStringView(text).sliced(start, end - start);
        start = end + 1;
        if (!IsSkippedLeadingLine(line)) {
            header = line.toString();
            break;
        }
    }
    header.remove(QChar(0));
    header = Unwrapped(header, true);
    m_delimiter = header.contains(u'\t') ? u'\t' : header.contains(u',') ? u',' : u';';
    m_columns.clear();
    for (QString part : header.split(m_delimiter)) {
        if (part.size() >= 2 && part.front() == part.back() &&
            (part.front() == u'"' || part.front() == u'\''))
            part = part.mid(1, part.size() - 2);
        m_columns.append({part, ickIgnored});
    }
}

void TLmImportCSV::Load()
{
    TLmColumnImport::Load();
    if (!m_loadError.isEmpty())
        return;
    QString text = ReadWholeFile(m_fileName);
    const QString quotedStart = QString(m_delimiter) + u'"';
    if (text.startsWith(u'"') || text.contains(quotedStart))
        text = WalkQuotes(text);
    text.remove(QChar(0));
    bool leading = true;
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QStringView line = QStringView(text).sliced(start, end - start);
        start = end + 1;
        if (end < n && text[end] == u'\r' && start < n && text[start] == u'\n')
            ++start;
        if (leading && IsSkippedLeadingLine(line))
            continue;
        leading = false;
        if (!IsBlank(line))
            m_rows << line.toString();
    }
}

void TLmImportCSV::Unload()
{
    m_rows.clear();
    m_values.clear();
    m_row = -1;
    m_splitRow = -1;
}

void TLmImportCSV::Next()
{
    ++m_row;
}

QString TLmImportCSV::RowText() const
{
    if (m_row < 0 || m_row >= m_rows.size())
        return {};
    return Unwrapped(m_rows[m_row], false);
}

const QStringList& TLmImportCSV::CurrentValues()
{
    if (m_splitRow != m_row) {
        m_values = SplitDelimited(RowText(), m_delimiter, u'"');
        m_splitRow = m_row;
    }
    return m_values;
}

QString TLmImportCSV::GetColumnText(int index, bool restoreLineBreaks)
{
    const QStringList& values = CurrentValues();
    if (index < 0 || index >= values.size())
        return {};
    const QString& value = values[index];
    // One pass over the value, however many breaks it holds.
    const QStringView view(value);
    QString text;
    qsizetype run = 0;
    for (qsizetype i = 0; i < view.size(); ++i) {
        const QChar c = view[i];
        if (c != kCarriageReturn && c != kLineFeed)
            continue;
        if (text.isEmpty())
            text.reserve(view.size() + (restoreLineBreaks ? 0 : view.size() / 8));
        text.append(view.sliced(run, i - run));
        if (restoreLineBreaks)
            text.append(c == kCarriageReturn ? u'\r' : u'\n');
        else
            text.append(c == kCarriageReturn ? u"\\r" : u"\\n");
        run = i + 1;
    }
    if (run == 0)
        return value;
    text.append(view.sliced(run));
    return text;
}

} // namespace lm
