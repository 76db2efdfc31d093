#include "integration/uImportCSV.h"

#include "foundation/uSecureString.h"
#include "foundation/uTranslate.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

namespace lm {

namespace {

// Our own export escapes quotes and backslashes inside quotes with a backslash (and reads a
// doubled quote too); everyone else doubles the quote and keeps backslashes as they are.
enum class TQuoting { Doubled, Backslash };

// The header our export writes, which tells its files from others when both readings are clean.
constexpr QStringView kOwnHeader = u"title,notes,username,password,url";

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

// Where the header line lies: the first line that is neither blank nor a comment.
struct THeaderLine
{
    qsizetype Start = 0;
    qsizetype Size = 0;
    // Where the records begin, past the header's line break.
    qsizetype Next = 0;
};

THeaderLine FindHeaderLine(QStringView text, bool whole)
{
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        if (end == text.size() && !whole)
            return {-1, 0, 0};
        qsizetype next = end + 1;
        if (end < text.size() && text[end] == u'\r' && next < text.size() && text[next] == u'\n')
            ++next;
        if (!IsSkippedLeadingLine(text.sliced(start, end - start)))
            return {start, end - start, std::min(next, text.size())};
        start = next;
    }
    return {-1, 0, text.size()};
}

// One reading of the records after the header in one quoting.
struct TReading
{
    bool Clean = true;
    // The line of the first value whose quotes do not close where a value ends.
    qsizetype BadLine = 0;
    // A backslash before a backslash or a quote inside quotes: where the two quotings differ.
    bool BackslashPairs = false;
    bool CountsMatch = true;
    QString Values;
    std::vector<TLmImportCSV::TSpan> Spans;
    std::vector<TLmImportCSV::TRecord> Records;
};

class TRecordParser
{
  public:
    TRecordParser(QStringView text, char16_t delimiter, TQuoting quoting, qsizetype columns)
        : m_p(reinterpret_cast<const char16_t*>(text.data())), m_end(m_p + text.size()),
          m_delimiter(delimiter), m_backslash(quoting == TQuoting::Backslash), m_columns(columns)
    {
        m_out.Values.resize(text.size());
        m_to = reinterpret_cast<char16_t*>(m_out.Values.data());
        m_base = m_to;
    }

    TReading Run(qsizetype firstLine)
    {
        m_line = firstLine;
        while (m_p < m_end)
            ReadRecord();
        m_out.Values.truncate(m_to - m_base);
        return std::move(m_out);
    }

  private:
    void ReadRecord()
    {
        const qsizetype first = qsizetype(m_out.Spans.size());
        bool quotedOnly = true;
        for (;;) {
            const qsizetype start = m_to - m_base;
            const bool quoted = *m_p == u'"';
            if (quoted)
                ReadQuoted();
            ReadUnquoted();
            quotedOnly = quotedOnly && quoted;
            m_out.Spans.push_back({start, (m_to - m_base) - start});
            if (m_p < m_end && *m_p == m_delimiter) {
                ++m_p;
                if (m_p == m_end || *m_p == u'\n' || *m_p == u'\r') {
                    m_out.Spans.push_back({m_to - m_base, 0});
                    break;
                }
                continue;
            }
            break;
        }
        EndLine();
        const qsizetype count = qsizetype(m_out.Spans.size()) - first;
        const TLmImportCSV::TSpan& only = m_out.Spans[size_t(first)];
        if (count == 1 && !quotedOnly && IsBlank(QStringView(m_base + only.Start, only.Size))) {
            m_out.Spans.pop_back();
            return;
        }
        if (count == 1 && quotedOnly)
            Unwrap(first);
        const TLmImportCSV::TRecord record{first, qsizetype(m_out.Spans.size()) - first};
        m_out.CountsMatch = m_out.CountsMatch && record.Count == m_columns;
        m_out.Records.push_back(record);
    }

    // A record of one quoted value holding the whole row ("a,b,c") is split at the delimiter.
    void Unwrap(qsizetype first)
    {
        const TLmImportCSV::TSpan whole = m_out.Spans[size_t(first)];
        const QStringView value(m_base + whole.Start, whole.Size);
        if (m_columns < 2 || !value.contains(QChar(m_delimiter)) || value.contains(u'"') ||
            value.contains(u'\n') || value.contains(u'\r'))
            return;
        m_out.Spans.pop_back();
        qsizetype start = whole.Start;
        for (qsizetype i = whole.Start; i <= whole.Start + whole.Size; ++i)
            if (i == whole.Start + whole.Size || m_base[i] == m_delimiter) {
                m_out.Spans.push_back({start, i - start});
                start = i + 1;
            }
    }

    void ReadQuoted()
    {
        const qsizetype opened = m_line;
        ++m_p;
        while (m_p < m_end) {
            const char16_t c = *m_p;
            if (c == u'"') {
                if (m_p + 1 < m_end && m_p[1] == u'"') {
                    *m_to++ = u'"';
                    m_p += 2;
                    continue;
                }
                ++m_p;
                if (m_p < m_end && *m_p != m_delimiter && *m_p != u'\n' && *m_p != u'\r')
                    Fault(m_line);
                return;
            }
            if (c == u'\\' && m_p + 1 < m_end && (m_p[1] == u'\\' || m_p[1] == u'"')) {
                m_out.BackslashPairs = true;
                if (m_backslash) {
                    *m_to++ = m_p[1];
                    m_p += 2;
                    continue;
                }
            }
            if (c == u'\n' || (c == u'\r' && (m_p + 1 == m_end || m_p[1] != u'\n')))
                ++m_line;
            *m_to++ = c;
            ++m_p;
        }
        Fault(opened);
    }

    // The rest of a value up to the delimiter or the line's end.
    void ReadUnquoted()
    {
        while (m_p < m_end && *m_p != m_delimiter && *m_p != u'\n' && *m_p != u'\r')
            *m_to++ = *m_p++;
    }

    void EndLine()
    {
        if (m_p < m_end && *m_p == u'\r')
            ++m_p;
        if (m_p < m_end && *m_p == u'\n')
            ++m_p;
        ++m_line;
    }

    void Fault(qsizetype line)
    {
        if (m_out.Clean)
            m_out.BadLine = line;
        m_out.Clean = false;
    }

    const char16_t* m_p;
    const char16_t* const m_end;
    const char16_t m_delimiter;
    const bool m_backslash;
    const qsizetype m_columns;
    qsizetype m_line = 1;
    TReading m_out;
    char16_t* m_to = nullptr;
    char16_t* m_base = nullptr;
};

void Wipe(QString& text)
{
    if (!text.isEmpty())
        SecureZero(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

qsizetype LineOf(QStringView text, qsizetype position)
{
    qsizetype line = 1;
    for (qsizetype i = 0; i < position; ++i)
        if (text[i] == u'\n' || (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n')))
            ++line;
    return line;
}

// Which reading to trust: a clean one; of two clean ones that differ, the one whose records all
// have the header's columns, then our export's by its header.
TReading* Choose(TReading& doubled, TReading* backslash, QStringView header, QChar delimiter)
{
    if (!backslash)
        return &doubled;
    if (doubled.Clean != backslash->Clean)
        return doubled.Clean ? &doubled : backslash;
    if (!doubled.Clean)
        return nullptr;
    if (doubled.CountsMatch != backslash->CountsMatch)
        return doubled.CountsMatch ? &doubled : backslash;
    // Our export's header in whichever delimiter the export was given.
    return header == kOwnHeader.toString().replace(u',', delimiter) ? backslash : &doubled;
}

// The first line that is neither blank nor a comment, read from as much of the file as it
// takes: the rows that follow are left for the load. A line with a byte that is not UTF-8 in it
// is found only in the legacy code page's reading.
QString FirstLineOf(const QString& fileName, bool legacy)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes;
    for (qint64 chunk = 64 * 1024;; chunk *= 2) {
        const QByteArray more = file.read(chunk);
        bytes += more;
        const bool whole = more.isEmpty() || file.atEnd();
        TImportText text = DecodeImportFile(bytes, legacy);
        // Past a fault (or a character cut at the end of the part read) the text before it may
        // still hold the whole header line.
        bool complete = whole;
        if (text.Status != itsText && text.Status != itsNul) {
            text = DecodeImportFile(QByteArrayView(bytes).first(text.Fault.Offset), legacy);
            complete = false;
        }
        const THeaderLine line = FindHeaderLine(text.Text, complete);
        if (line.Start >= 0)
            return text.Text.mid(line.Start, line.Size);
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

void TLmImportCSV::SetLegacyText(bool legacy)
{
    TLmColumnImport::SetLegacyText(legacy);
    if (QFile::exists(m_fileName) && ImportFileSizeError(m_fileName).isEmpty())
        ReadHeader();
}

void TLmImportCSV::ReadHeader()
{
    QString header = FirstLineOf(m_fileName, m_legacyText);
    header.remove(QChar(0));
    header = Unwrapped(header, true).toString();
    m_delimiter = header.contains(u'\t') ? u'\t' : header.contains(u',') ? u',' : u';';
    m_columns.clear();
    // No header line read (none there, or not in the reading chosen): no columns to map.
    if (header.isEmpty())
        return;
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
    QString text;
    if (!m_loadError.isEmpty() || !ReadText(text))
        return;
    if (!ParseText(text))
        Unload();
    Wipe(text);
}

bool TLmImportCSV::ParseText(const QString& text)
{
    const THeaderLine header = FindHeaderLine(text, true);
    if (header.Start < 0)
        return true;
    const QStringView headerText = QStringView(text).sliced(header.Start, header.Size);
    const QStringView body = QStringView(text).sliced(header.Next);
    const qsizetype bodyLine = LineOf(text, header.Next);
    const qsizetype columns = m_columns.size();
    TReading doubled = TRecordParser(body, m_delimiter.unicode(), TQuoting::Doubled, columns).Run(bodyLine);
    std::optional<TReading> backslash;
    if (!doubled.Clean || doubled.BackslashPairs)
        backslash = TRecordParser(body, m_delimiter.unicode(), TQuoting::Backslash, columns).Run(bodyLine);
    TReading* chosen = Choose(doubled, backslash ? &*backslash : nullptr, headerText, m_delimiter);
    if (chosen != &doubled)
        Wipe(doubled.Values);
    if (backslash && chosen != &*backslash)
        Wipe(backslash->Values);
    if (!chosen) {
        m_loadError = TranslateFormat(
            "\"%s\" cannot be read as delimited text: the quoted value on line %d does not end "
            "where a value ends. Nothing was imported.",
            {QFileInfo(m_fileName).fileName(), QString::number(doubled.BadLine)});
        return false;
    }
    // The header is row 0, its values the column names.
    m_values = std::move(chosen->Values);
    m_spans = std::move(chosen->Spans);
    m_records.reserve(chosen->Records.size() + 1);
    m_records.push_back({qsizetype(m_spans.size()), 0});
    m_records.insert(m_records.end(), chosen->Records.begin(), chosen->Records.end());
    return true;
}

void TLmImportCSV::Unload()
{
    Wipe(m_values);
    m_spans.clear();
    m_records.clear();
    m_row = -1;
}

QString TLmImportCSV::GetColumnText(int index, bool restoreLineBreaks)
{
    if (m_row < 0 || m_row >= RowCount())
        return {};
    const TRecord& record = m_records[size_t(m_row)];
    if (index < 0 || index >= record.Count)
        return {};
    const TSpan& span = m_spans[size_t(record.First + index)];
    const QStringView value = QStringView(m_values).sliced(span.Start, span.Size);
    if (restoreLineBreaks)
        return value.toString();
    const char16_t* const begin = reinterpret_cast<const char16_t*>(value.data());
    const char16_t* const end = begin + value.size();
    qsizetype breaks = 0;
    for (const char16_t* p = begin; p < end; ++p)
        breaks += *p == u'\r' || *p == u'\n' ? 1 : 0;
    if (breaks == 0)
        return value.toString();
    // Columns other than the notes keep a break as the two characters that name it, written in
    // one pass however many breaks the value holds.
    QString text(value.size() + breaks, Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(text.data());
    for (const char16_t* p = begin; p < end; ++p) {
        if (*p != u'\r' && *p != u'\n') {
            *to++ = *p;
        } else {
            *to++ = u'\\';
            *to++ = *p == u'\r' ? u'r' : u'n';
        }
    }
    return text;
}

} // namespace lm
