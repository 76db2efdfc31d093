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
QStringView Unwrapped(QStringView line, bool header)
{
    const qsizetype next = line.size() > 1 ? line.indexOf(u'"', 1) : -1;
    if (line.size() > 1 && line.front() == u'"' && (next == line.size() - 1 || (header && next < 0))) {
        qsizetype first = 0, last = line.size();
        while (first < last && line[first] == u'"')
            ++first;
        while (last > first && line[last - 1] == u'"')
            --last;
        return line.sliced(first, last - first);
    }
    return line;
}

// Keeps every record on one line: line breaks inside quotes become the two markers, and the
// backslash escapes of our own export become what the row split reads. No character grows, so
// the text is written in place of its own copy, without an append per character.
QString WalkQuotes(const QString& text)
{
    QString out(text.size(), Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = begin + text.size();
    bool inside = false;
    qsizetype backslashes = 0;
    for (const char16_t* from = begin; from < end; ++from) {
        char16_t c = *from;
        if (c == kLineFeed || c == kCarriageReturn)
            c = QChar::ReplacementCharacter;
        if (!inside) {
            if (c == u'"' && backslashes % 2 == 0)
                inside = true;
            backslashes = c == u'\\' ? backslashes + 1 : 0;
            *to++ = c;
            continue;
        }
        const char16_t next = from + 1 < end ? from[1] : u'\0';
        if (c == u'\\' && next == u'\\') {
            *to++ = u'\\';
            ++from;
        } else if ((c == u'\\' || c == u'"') && next == u'"') {
            // Both escapes of a quote read as the doubled quote.
            *to++ = u'"';
            *to++ = u'"';
            ++from;
        } else if (c == u'"') {
            inside = false;
            backslashes = 0;
            *to++ = c;
        } else if (c == u'\n') {
            *to++ = kLineFeed.unicode();
        } else if (c == u'\r') {
            *to++ = kCarriageReturn.unicode();
        } else {
            *to++ = c;
        }
    }
    out.truncate(to - reinterpret_cast<char16_t*>(out.data()));
    return out;
}

// The first line that is neither blank nor a comment, read from as much of the file as it
// takes: the rows that follow are left for the load.
QString FirstLineOf(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes;
    for (qint64 chunk = 64 * 1024;; chunk *= 2) {
        const QByteArray more = file.read(chunk);
        bytes += more;
        const bool whole = more.isEmpty() || file.atEnd();
        // A character of several bytes cut at the end is only ever in the unfinished last line.
        const QString text = DecodeImportText(bytes);
        qsizetype start = 0;
        while (start < text.size()) {
            qsizetype end = start;
            while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
                ++end;
            if (end == text.size() && !whole)
                break;
            const QStringView line = QStringView(text).sliced(start, end - start);
            if (!IsSkippedLeadingLine(line))
                return line.toString();
            start = end + 1;
        }
        if (whole)
            return {};
    }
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
    QString header = FirstLineOf(m_fileName);
    header.remove(QChar(0));
    header = Unwrapped(header, true).toString();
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
    m_text = ReadWholeFile(m_fileName);
    const QString quotedStart = QString(m_delimiter) + u'"';
    if (m_text.startsWith(u'"') || m_text.contains(quotedStart))
        m_text = WalkQuotes(m_text);
    m_text.remove(QChar(0));
    bool leading = true;
    qsizetype start = 0;
    const QStringView text(m_text);
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QStringView line = text.sliced(start, end - start);
        const qsizetype lineStart = start;
        start = end + 1;
        if (end < n && text[end] == u'\r' && start < n && text[start] == u'\n')
            ++start;
        if (leading && IsSkippedLeadingLine(line))
            continue;
        leading = false;
        if (!IsBlank(line))
            m_rows.push_back({lineStart, line.size()});
    }
}

void TLmImportCSV::Unload()
{
    m_text.clear();
    m_rows.clear();
    m_values.clear();
    m_row = -1;
    m_splitRow = -1;
}

void TLmImportCSV::Next()
{
    ++m_row;
}

QStringView TLmImportCSV::Row() const
{
    if (m_row < 0 || m_row >= qsizetype(m_rows.size()))
        return {};
    const TRowSpan& span = m_rows[size_t(m_row)];
    return Unwrapped(QStringView(m_text).sliced(span.Start, span.Size), false);
}

QString TLmImportCSV::RowText() const
{
    return Row().toString();
}

const QStringList& TLmImportCSV::CurrentValues()
{
    if (m_splitRow != m_row) {
        m_values = SplitDelimited(Row(), m_delimiter, u'"');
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
    const char16_t* const begin = reinterpret_cast<const char16_t*>(value.constData());
    const char16_t* const end = begin + value.size();
    qsizetype breaks = 0;
    for (const char16_t* p = begin; p < end; ++p)
        breaks += *p == kCarriageReturn || *p == kLineFeed ? 1 : 0;
    if (breaks == 0)
        return value;
    // One pass over the value, however many breaks it holds, each written where it goes.
    QString text(value.size() + (restoreLineBreaks ? 0 : breaks), Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(text.data());
    for (const char16_t* p = begin; p < end; ++p) {
        const bool cr = *p == kCarriageReturn;
        if (!cr && *p != kLineFeed) {
            *to++ = *p;
        } else if (restoreLineBreaks) {
            *to++ = cr ? u'\r' : u'\n';
        } else {
            *to++ = u'\\';
            *to++ = cr ? u'r' : u'n';
        }
    }
    return text;
}

} // namespace lm
