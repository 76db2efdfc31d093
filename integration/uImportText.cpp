/*
 * Turns an imported file's bytes into text, or says exactly where they fail, and tells from a
 * file's first bytes what kind of content it holds. For decoding, EncodingOf picks an encoding and
 * the length of its mark, Scan walks the units to the first fault or NUL, and DecodeImportFile
 * converts only once Scan's status permits; ProbeImportFile stops after the scan. Sniffing is a
 * separate path: BinaryKind compares signatures, then HeadText makes a lenient text for the tests
 * on its start. ImportTextError and ForeignFileMessage put the two kinds of refusal into words.
 */
#include "integration/uImportText.h"

#include "foundation/uCodePage.h"
#include "foundation/uJSONParser.h"
#include "foundation/uTranslate.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <optional>

namespace lm {

namespace {

enum class TEncoding { Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

struct TMarked
{
    // The defaults are also EncodingOf's answer when nothing was recognised, so Utf8 with a mark
    // of 0 means "to be tried as UTF-8"; Scan decides whether the bytes really are.
    TEncoding Encoding = TEncoding::Utf8;
    qsizetype MarkSize = 0;
};

// UTF-16 without its mark: text of a Latin script has a zero byte in every other place.
std::optional<TEncoding> UnmarkedUtf16(QByteArrayView bytes)
{
    // Clearing the lowest bit keeps the sample even, so that bytes[i + 1] stays inside the view: 7
    // bytes give a sample of 6.
    const qsizetype sample = std::min<qsizetype>(bytes.size() & ~qsizetype(1), 4096);
    // Too little to judge by. An empty file must not get further: with no units the test 0 >= 0
    // below would hold and call it UTF-16 LE.
    if (sample < 4)
        return std::nullopt;
    qsizetype evenZeros = 0, oddZeros = 0;
    for (qsizetype i = 0; i < sample; i += 2) {
        evenZeros += bytes[i] == 0 ? 1 : 0;
        oddZeros += bytes[i + 1] == 0 ? 1 : 0;
    }
    const qsizetype units = sample / 2;
    // Nine units in ten must have their zero in the same place, and none may have it in the other.
    // "A\0B\0" has 2 units and 2 odd zeros: 20 >= 18, so it is little-endian. A NUL unit puts a
    // zero in both places and so defeats both tests.
    if (oddZeros * 10 >= units * 9 && evenZeros == 0)
        return TEncoding::Utf16LE;
    if (evenZeros * 10 >= units * 9 && oddZeros == 0)
        return TEncoding::Utf16BE;
    return std::nullopt;
}

TMarked EncodingOf(QByteArrayView bytes)
{
    // UTF-32 LE's mark begins as UTF-16 LE's does: it is looked for first.
    if (bytes.startsWith(QByteArrayView("\xFF\xFE\x00\x00", 4)))
        return {TEncoding::Utf32LE, 4};
    // The length is given because a view made from a literal ends at its first zero byte. Here
    // that would leave an empty view, which every input starts with.
    if (bytes.startsWith(QByteArrayView("\x00\x00\xFE\xFF", 4)))
        return {TEncoding::Utf32BE, 4};
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return {TEncoding::Utf8, 3};
    if (bytes.startsWith("\xFF\xFE"))
        return {TEncoding::Utf16LE, 2};
    if (bytes.startsWith("\xFE\xFF"))
        return {TEncoding::Utf16BE, 2};
    // Tried only after the marks, since a mark is a statement and this is a guess. Its mark size
    // is 0, so no byte of the text is skipped.
    if (const auto utf16 = UnmarkedUtf16(bytes))
        return {*utf16, 0};
    return {};
}

// The step Scan takes through the bytes, and the multiple HeadText cuts its head to.
qsizetype UnitSize(TEncoding encoding)
{
    switch (encoding) {
    case TEncoding::Utf8:
        return 1;
    case TEncoding::Utf16LE:
    case TEncoding::Utf16BE:
        return 2;
    default:
        return 4;
    }
}

// The caller must have checked that a whole unit lies at p; nothing is checked here. A surrogate
// comes back as it stands: the bytes 3D D8 in little-endian order give 0xD83D, and pairing is left
// to Scan.
char32_t UnitAt(const unsigned char* p, TEncoding encoding)
{
    switch (encoding) {
    case TEncoding::Utf16LE:
        return char32_t(p[0] | p[1] << 8);
    case TEncoding::Utf16BE:
        return char32_t(p[0] << 8 | p[1]);
    case TEncoding::Utf32LE:
        // Each byte is widened before its shift, because a p[3] of 0x80 or more shifted by 24
        // would not fit an int.
        return char32_t(p[0]) | char32_t(p[1]) << 8 | char32_t(p[2]) << 16 | char32_t(p[3]) << 24;
    case TEncoding::Utf32BE:
        return char32_t(p[0]) << 24 | char32_t(p[1]) << 16 | char32_t(p[2]) << 8 | char32_t(p[3]);
    default:
        return p[0];
    }
}

// Counts lines as the readers do: a line feed, or a carriage return not followed by one.
class TLineCounter
{
  public:
    // A carriage return is only noted; the next unit settles it. In "\r\n" the line feed adds the
    // one line for both, in "\r\r" the second return adds the line of the first and is itself left
    // pending.
    void Add(char32_t c)
    {
        if (c == u'\n' || m_afterCr)
            ++m_line;
        m_afterCr = c == u'\r';
    }
    qsizetype Line() const { return m_line + (m_afterCr ? 1 : 0); }

  private:
    qsizetype m_line = 1;
    bool m_afterCr = false;
};

// The length of the well-formed UTF-8 sequence at p, or 0 with `bad` the bytes of its maximal
// ill-formed start.
int Utf8SequenceAt(const unsigned char* p, qsizetype left, int& bad)
{
    // Needs at least one byte at p; `left` counts the bytes from p to the end, this one included.
    const unsigned c = p[0];
    if (c < 0x80)
        return 1;
    int need = 0;
    // The limits narrow the second byte only. After E0 and F0 a raised `lo` shuts out overlong
    // forms, after ED a lowered `hi` shuts out surrogates, and after F4 it shuts out values above
    // 0x10FFFF. C0, C1, F5 and higher, and a continuation byte without a lead, reach the last
    // branch as one bad byte.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        need = 1;
    else if (c == 0xE0)
        need = 2, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        need = 2;
    else if (c == 0xED)
        need = 2, hi = 0x9F;
    else if (c == 0xF0)
        need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
    else if (c == 0xF4)
        need = 3, hi = 0x8F;
    else {
        bad = 1;
        return 0;
    }
    for (int k = 1; k <= need; ++k) {
        const unsigned low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
        // The end of the input fails like a wrong byte, and k is then the number of bytes that did
        // fit. E2 82 41 fails at k = 2, so E2 82 is reported and 41 is not blamed.
        if (k >= left || p[k] < low || p[k] > high) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

QString EncodingName(TEncoding encoding)
{
    switch (encoding) {
    case TEncoding::Utf8:
        return QStringLiteral("UTF-8");
    case TEncoding::Utf16LE:
    case TEncoding::Utf16BE:
        return QStringLiteral("UTF-16");
    default:
        return QStringLiteral("UTF-32");
    }
}

// The first fault or NUL of the bytes after the mark; a clean scan leaves the status itsText.
TImportText Scan(QByteArrayView body, TEncoding encoding, bool legacy)
{
    TImportText result;
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    const qsizetype n = body.size();
    TLineCounter lines;
    // Must run before the faulty unit is given to `lines`, so that the line is the one the unit
    // stands on. Offset counts from the body's start; the callers add the mark. The size is
    // clamped because `sliced` may not reach past the end.
    const auto fault = [&](TImportTextStatus status, qsizetype at, qsizetype size) {
        result.Status = status;
        result.Fault.Line = lines.Line();
        result.Fault.Offset = at;
        result.Fault.Bytes = body.sliced(at, std::min<qsizetype>(size, n - at)).toByteArray();
        result.Fault.Encoding = EncodingName(encoding);
        return result;
    };
    if (encoding == TEncoding::Utf8) {
        bool utf8 = true;
        for (qsizetype i = 0; i < n;) {
            // Tested before the sequence check, which would accept a zero byte as plain ASCII, and
            // tested in legacy reading too.
            if (p[i] == 0)
                return fault(itsNul, i, 1);
            int bad = 0;
            const int size = utf8 ? Utf8SequenceAt(p + i, n - i, bad) : 1;
            if (size == 0 && !legacy)
                return fault(itsNotUtf8, i, bad);
            if (size == 0) {
                // Read as the legacy code page from here on, every byte a character.
                utf8 = false;
                // `i` has not moved, so the same byte is taken again as a single character. `utf8`
                // is never set back, so this branch runs once at most.
                continue;
            }
            // The first byte is enough for the line count: line feed and carriage return are
            // single bytes and cannot occur inside a longer sequence.
            lines.Add(p[i]);
            i += size;
        }
        return result;
    }
    const qsizetype unit = UnitSize(encoding);
    for (qsizetype i = 0; i < n; i += unit) {
        // A tail shorter than a unit is a fault, not something to drop: 5 bytes of UTF-16 leave
        // one over at offset 4.
        if (n - i < unit)
            return fault(itsBadUnicode, i, n - i);
        const char32_t c = UnitAt(p + i, encoding);
        if (c == 0)
            return fault(itsNul, i, unit);
        // A UTF-32 unit is a whole character, so surrogate values are wrong here even in pairs.
        if (unit == 4 && (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            return fault(itsBadUnicode, i, unit);
        // A proper pair is consumed whole by the branch below, so a low surrogate met here has no
        // high one before it.
        if (unit == 2 && c >= 0xDC00 && c <= 0xDFFF)
            return fault(itsBadUnicode, i, unit);
        if (unit == 2 && c >= 0xD800 && c <= 0xDBFF) {
            // With no second unit left, 0 stands in and fails the range test, so a high surrogate
            // at the very end is a fault as well.
            const char32_t low = n - i >= 4 ? UnitAt(p + i + 2, encoding) : 0;
            if (low < 0xDC00 || low > 0xDFFF)
                return fault(itsBadUnicode, i, std::min<qsizetype>(4, n - i));
            // Steps over the low half; the loop's own step covers the high half.
            i += 2;
        }
        lines.Add(c);
    }
    return result;
}

// DecodeImportFile and HeadText handle UTF-8 themselves and come here only with the other
// encodings.
QStringConverter::Encoding ConverterOf(TEncoding encoding)
{
    switch (encoding) {
    case TEncoding::Utf16LE:
        return QStringConverter::Utf16LE;
    case TEncoding::Utf16BE:
        return QStringConverter::Utf16BE;
    case TEncoding::Utf32LE:
        return QStringConverter::Utf32LE;
    case TEncoding::Utf32BE:
        return QStringConverter::Utf32BE;
    default:
        return QStringConverter::Utf8;
    }
}

// The cast to uchar matters where char is signed: E9 would otherwise print as FFFFFFE9. The bytes
// E9 0A become "0xE9 0x0A", with the x left in lower case because only the digits are raised.
QString BytesText(const QByteArray& bytes)
{
    QStringList hex;
    for (const char b : bytes)
        hex << QStringLiteral("0x") + QString::number(uint(uchar(b)), 16).toUpper().rightJustified(2, u'0');
    return hex.join(u' ');
}

} // namespace

// Scans with legacy reading off, so itsNotUtf8 is reported even where DecodeImportFile with
// `legacy` set would go on to read the file.
TImportText ProbeImportFile(QByteArrayView bytes)
{
    const TMarked marked = EncodingOf(bytes);
    TImportText result = Scan(bytes.sliced(marked.MarkSize), marked.Encoding, false);
    // Makes the offset count from the file's start. After a clean scan it holds just the mark's
    // size, so Fault means something only when Status is not itsText.
    result.Fault.Offset += marked.MarkSize;
    return result;
}

// `legacy` has effect only when the encoding came out as UTF-8: a fault in UTF-16 or UTF-32 is
// returned without text whatever the caller allows.
TImportText DecodeImportFile(QByteArrayView bytes, bool legacy)
{
    const TMarked marked = EncodingOf(bytes);
    const QByteArrayView body = bytes.sliced(marked.MarkSize);
    TImportText result = Scan(body, marked.Encoding, legacy);
    result.Fault.Offset += marked.MarkSize;
    // Text with a NUL is still made: the reader that refuses it may want its lines.
    if (result.Status != itsText && result.Status != itsNul)
        return result;
    // The choice is made for the body as a whole, not from the first fault on. With `legacy` set,
    // a lone E9 late in the file sends a well-formed C3 A9 near its start through AnsiToWide too.
    if (marked.Encoding != TEncoding::Utf8)
        result.Text = QStringDecoder(ConverterOf(marked.Encoding))(body);
    else if (IsValidUtf8(body))
        result.Text = QString::fromUtf8(body);
    else
        result.Text = AnsiToWide(body);
    return result;
}

QString ImportTextError(const QString& fileName, const TImportText& text)
{
    // Only the last part of the path is shown to the user.
    const QString name = QFileInfo(fileName).fileName();
    const QString line = QString::number(text.Fault.Line);
    const QString bytes = BytesText(text.Fault.Bytes);
    switch (text.Status) {
    case itsNotUtf8:
        return text.Fault.Bytes.size() == 1
                   ? TranslateFormat(
                         "\"%s\" is not UTF-8 text: line %s holds the byte %s, which is not UTF-8.",
                         {name, line, bytes})
                   : TranslateFormat("\"%s\" is not UTF-8 text: line %s holds the bytes %s, which are not "
                                     "UTF-8.",
                                     {name, line, bytes});
    case itsBadUnicode:
        return TranslateFormat(
            "\"%s\" is marked as %s text, but line %s holds the bytes %s, which are not %s. "
            "Nothing was imported.",
            {name, text.Fault.Encoding, line, bytes, text.Fault.Encoding});
    case itsNul:
        return TranslateFormat(
            "\"%s\" holds a NUL character on line %s, which no item can keep; nothing was imported.",
            {name, line});
    default:
        return {};
    }
}

bool DeclaresLegacyCharset(QByteArrayView head)
{
    // The closing character class demands an end to the name: without it "iso-8859-15" would pass
    // as "iso-8859-1". Static, so the pattern is built once.
    static const QRegularExpression declared(
        QStringLiteral(R"re(charset\s*=\s*["']?\s*(windows-1252|cp1252|iso-8859-1|iso8859-1|latin-?1|l1|)re"
                       R"re(us-ascii|ascii)["'\s;>/])re"),
        QRegularExpression::CaseInsensitiveOption);
    // Latin-1 gives every byte a character, so the search works before the page's encoding is
    // settled.
    return QString::fromLatin1(head.first(std::min<qsizetype>(head.size(), 4096))).contains(declared);
}

namespace {

bool StartsWithAny(QByteArrayView head, std::initializer_list<QByteArrayView> magics)
{
    for (const QByteArrayView magic : magics)
        if (head.startsWith(magic))
            return true;
    return false;
}

// No value means no known signature, and SniffImportContent then goes on to look at the head as
// text.
std::optional<TImportContent> BinaryKind(QByteArrayView head)
{
    if (StartsWithAny(head, {QByteArrayView("\x03\xD9\xA2\x9A", 4)}))
        return TImportContent::KeePass;
    if (StartsWithAny(head, {QByteArrayView("SQLite format 3\0", 16)}))
        return TImportContent::Database;
    // "BZh" is plain letters that a text could begin with, so six more bytes at offset 4 must
    // match as well. A tar file is known by "ustar" at offset 257. The size tests come before each
    // `sliced`, which must stay inside the head. The literal with "7zXZ" is split because 7 is a
    // hex digit and would be drawn into the escape before it.
    if (StartsWithAny(head, {QByteArrayView("PK\x03\x04"), QByteArrayView("PK\x05\x06"),
                             QByteArrayView("PK\x07\x08"), QByteArrayView("\x1F\x8B"),
                             QByteArrayView("7z\xBC\xAF\x27\x1C"), QByteArrayView("Rar!\x1A\x07"),
                             QByteArrayView("\xFD"
                                            "7zXZ\0",
                                            6),
                             QByteArrayView("\x28\xB5\x2F\xFD")}) ||
        (head.startsWith("BZh") && head.size() > 9 && head.sliced(4, 6) == "\x31\x41\x59\x26\x53\x59") ||
        (head.size() > 262 && head.sliced(257, 5) == "ustar"))
        return TImportContent::Archive;
    // "RIFF" opens other formats too and "BM" could open a text, so both need a second match
    // further in.
    if (StartsWithAny(head, {QByteArrayView("\x89PNG"), QByteArrayView("GIF87a"), QByteArrayView("GIF89a"),
                             QByteArrayView("\xFF\xD8\xFF"), QByteArrayView("II*\0", 4),
                             QByteArrayView("MM\0*", 4), QByteArrayView("\0\0\1\0", 4)}) ||
        (head.startsWith("RIFF") && head.size() >= 12 && head.sliced(8, 4) == "WEBP") ||
        (head.startsWith("BM") && head.size() >= 10 && head.sliced(6, 4) == QByteArrayView("\0\0\0\0", 4)))
        return TImportContent::Image;
    if (head.startsWith("%PDF-"))
        return TImportContent::Pdf;
    return std::nullopt;
}

// The head as text for a look at its start; a character cut at the head's end is no fault here.
QString HeadText(QByteArrayView head)
{
    const TMarked marked = EncodingOf(head);
    QByteArrayView body = head.sliced(marked.MarkSize);
    if (marked.Encoding != TEncoding::Utf8) {
        const qsizetype unit = UnitSize(marked.Encoding);
        // The division rounds down to whole units: 7 bytes of UTF-16 are decoded as 6.
        return QStringDecoder(ConverterOf(marked.Encoding))(body.first(body.size() / unit * unit));
    }
    return Utf8OrAnsiToWide(body);
}

bool IsInterchangeStart(QStringView start, bool cutAtEnd)
{
    const qsizetype end = start.indexOf(u'\n');
    const QStringView line = (end < 0 ? start : start.first(end)).trimmed();
    // Every record of the format is an object of one line with its uuid.
    if (const std::unique_ptr<TJSONObject> record = ParseJSONObject(line.toUtf8()))
        return !ReadJSONString(record.get(), "uuid").isEmpty();
    // A first line longer than the head cannot parse, so the quoted key alone has to do. A missing
    // line feed does not prove a cut, since the caller trims the text and a file of one record has
    // none either; hence `cutAtEnd`.
    return end < 0 && cutAtEnd && line.contains(u"\"uuid\"");
}

bool IsJsonStart(QStringView start)
{
    // The bracket alone is not enough: "[Work] a,b" is ordinary text, and the W after the bracket
    // tells it from JSON.
    if (start.isEmpty() || (start.front() != u'{' && start.front() != u'['))
        return false;
    const QStringView rest = start.sliced(1).trimmed();
    return rest.isEmpty() || rest.front() == u'"' || rest.front() == u'{' || rest.front() == u'[' ||
           rest.front() == u'}' || rest.front() == u']';
}

} // namespace

// The order of the tests matters, as each relies on the earlier ones having failed.
TImportContent SniffImportContent(QByteArrayView head)
{
    if (head.isEmpty())
        return TImportContent::Empty;
    if (const auto binary = BinaryKind(head))
        return *binary;
    const QString text = HeadText(head);
    // Both limits below must be passed. 9 control characters in 500 are binary (900 > 500), 9 in
    // 1000 are not, and 8 never are.
    qsizetype controls = 0;
    for (const QChar c : text)
        controls += c < u' ' && c != u'\t' && c != u'\r' && c != u'\n' && c != u'\f' ? 1 : 0;
    // A NUL or two in a value is the reader's to tell; binary data is full of them.
    if (controls > 8 && controls * 100 > text.size())
        return TImportContent::Binary;
    // A file of nothing but white space, or of a mark alone, ends up Empty like one of no bytes.
    const QString start = text.trimmed();
    if (start.isEmpty())
        return TImportContent::Empty;
    // Asked before IsJsonStart, which would also accept a record's opening brace and quote and so
    // have it refused as JSON. A head of 64 KB or more is taken as possibly cut, so a caller must
    // pass that much for a very long first line to be recognised.
    if (start.startsWith(u'{') && IsInterchangeStart(start, head.size() >= 64 * 1024))
        return TImportContent::Interchange;
    if (IsJsonStart(start))
        return TImportContent::Json;
    const QString lower = start.left(4096).toLower();
    // An XML declaration may also open an XHTML page; "<html" among the first 4096 characters
    // sends it on to the Html test.
    if (lower.startsWith(QLatin1String("<?xml")) && !lower.contains(QLatin1String("<html")))
        return TImportContent::Xml;
    if (lower.startsWith(u'<') || lower.contains(QLatin1String("<html")) ||
        lower.contains(QLatin1String("<!doctype html")))
        return TImportContent::Html;
    return TImportContent::Text;
}

// Empty counts as foreign too. A value added to the enum is refused until it is listed here.
bool IsForeignContent(TImportContent content)
{
    switch (content) {
    case TImportContent::Text:
    case TImportContent::Html:
    case TImportContent::Interchange:
        return false;
    default:
        return true;
    }
}

// Meant for contents IsForeignContent refuses: Text, Html and Interchange have no case and would
// be called binary data.
QString ForeignFileMessage(const QString& fileName, TImportContent content)
{
    const QString name = QFileInfo(fileName).fileName();
    // This advice stands for JSON, XML and database files; the other cases replace it, and Empty
    // returns a sentence of its own.
    QString what, advice = Translate("export it as CSV and import that.");
    switch (content) {
    case TImportContent::Empty:
        return TranslateFormat("\"%s\" is empty; nothing was imported.", {name});
    case TImportContent::Json:
        what = TranslateFormat("\"%s\" is a JSON file.", {name});
        break;
    case TImportContent::Xml:
        what = TranslateFormat("\"%s\" is an XML file.", {name});
        break;
    case TImportContent::KeePass:
        what = TranslateFormat("\"%s\" is a KeePass database.", {name});
        advice = Translate("export it from KeePass as CSV and import that.");
        break;
    case TImportContent::Database:
        what = TranslateFormat("\"%s\" is a database file.", {name});
        break;
    case TImportContent::Archive:
        what = TranslateFormat("\"%s\" is a compressed archive.", {name});
        advice = Translate("unpack it and import the export inside. A Lockmere backup is restored with "
                           "Restore from Backup.");
        break;
    case TImportContent::Image:
        what = TranslateFormat("\"%s\" is an image.", {name});
        advice = Translate("choose the exported file instead.");
        break;
    case TImportContent::Pdf:
        what = TranslateFormat("\"%s\" is a PDF document.", {name});
        advice = Translate("choose the exported file instead.");
        break;
    default:
        what = TranslateFormat("\"%s\" is binary data, not text.", {name});
        advice = Translate("choose the exported file instead.");
        break;
    }
    // The table's lines end in a semicolon: a text of its own cannot.
    return what + u' ' +
           Translate("Lockmere imports delimited text, HTML Passcards and Lockmere Interchange files") +
           QStringLiteral("; ") + advice;
}

} // namespace lm
