/*
 * Feeds fixed bytes through in-memory buffers to DetectByteOrderMark and ReadStreamText and checks
 * the text, the reported kind and where the stream stands afterwards. Both functions see the same
 * bytes, with a rewind between them because detection moves the stream. UTF8ToWide is checked
 * apart, on malformed sequences.
 */
#include "foundation/uStreamText.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace lm;

namespace {

struct TDecodeCase
{
    const char* name;
    QByteArray bytes;
    // When false, DetectByteOrderMark is not called and afterMark is not compared.
    bool detect;
    TByteOrderKind kind;
    qint64 afterMark; // the position DetectByteOrderMark leaves
    QString text;
};

} // namespace

TEST(StreamText, DecodesByByteOrderMark)
{
    // UTF-16 rows give their length because a plain char pointer would stop at the first zero
    // byte. The literals are split after \xFE since a following A would be read as another hex
    // digit.
    const TDecodeCase cases[] = {
        {"empty", "", true, bomNone, 0, u""_qs},
        {"one byte is ANSI", "\xE9", true, bomNone, 0, u"\u00E9"_qs},
        {"two bytes, no mark", "\xEF\xBB", true, bomNone, 0, u"\u00EF\u00BB"_qs},
        {"UTF-8 without mark is ANSI", "\xC3\xA9", true, bomNone, 0, u"\u00C3\u00A9"_qs},
        {"UTF-16LE mark alone", QByteArray("\xFF\xFE", 2), true, bomUtf16LE, 2, u""_qs},
        {"UTF-16LE",
         QByteArray("\xFF\xFE"
                    "A\0\xAC\x20",
                    6),
         true, bomUtf16LE, 2, u"A\u20AC"_qs},
        {"UTF-16LE odd byte dropped",
         QByteArray("\xFF\xFE"
                    "A\0B",
                    5),
         true, bomUtf16LE, 2, u"A"_qs},
        {"UTF-16BE", QByteArray("\xFE\xFF\0A\x20\xAC", 6), true, bomUtf16BE, 2, u"A\u20AC"_qs},
        {"UTF-16BE past a zero unit", QByteArray("\xFE\xFF\0A\0\0\0B", 8), true, bomUtf16BE, 2,
         QStringView(u"A\0B", 3).toString()},
        {"UTF-8", "\xEF\xBB\xBF\xC3\xA9", true, bomUtf8, 3, u"\u00E9"_qs},
        {"invalid UTF-8 after its mark", "\xEF\xBB\xBF\xC3", true, bomUtf8, 3, u""_qs},
        {"no detection keeps the mark",
         QByteArray("\xFF\xFE"
                    "A\0",
                    4),
         false, bomUtf16LE, 2, u"\uFEFFA"_qs},
        {"no detection reads UTF-16LE", QByteArray("h\0i\0", 4), false, bomUtf16LE, 0, u"hi"_qs},
    };
    for (const TDecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = c.bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        if (c.detect) {
            EXPECT_EQ(DetectByteOrderMark(buffer), c.kind);
            EXPECT_EQ(buffer.pos(), c.afterMark);
            buffer.seek(0);
        }
        // Starts as bomNone, so the rows without detection show that ReadStreamText itself reports
        // bomUtf16LE.
        TByteOrderKind kind = bomNone;
        EXPECT_EQ(ReadStreamText(buffer, c.detect, &kind), c.text);
        EXPECT_EQ(kind, c.kind);
        // Holds for the odd trailing byte too: it is missing from the text but still taken from
        // the stream.
        EXPECT_TRUE(buffer.atEnd());
    }
}

TEST(StreamText, DetectionStartsWhereTheStreamIs)
{
    QByteArray bytes("xy\xEF\xBB\xBFz");
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    buffer.seek(2);
    EXPECT_EQ(ReadStreamText(buffer, true), u"z"_qs);
}

TEST(StreamText, StrictUtf8)
{
    EXPECT_EQ(UTF8ToWide("gr\xC3\xBC\xC3\x9F"), u"gr\u00FC\u00DF"_qs);
    // An overlong slash, an encoded surrogate and a cut-off sequence; the last shows that the
    // valid "abc" before the error is given up as well.
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "abc\xE2\x82"})
        EXPECT_EQ(UTF8ToWide(bad), QString()) << bad;
}
