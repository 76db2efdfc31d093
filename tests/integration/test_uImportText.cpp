// The one road from an imported file's bytes to text, and what a file is by its first bytes.
#include "integration/uImportText.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

namespace lm {
namespace {

// The key sign lies above U+FFFF, so it takes four bytes in UTF-8 and a surrogate pair in UTF-16.
// With the letters, the umlaut and the euro sign, every UTF-8 sequence length from one to four
// bytes occurs.
const QString kText = u"title\nBank \u20ac \u2013 \u201cq\u201d \u00fc \U0001F511\n"_qs;

// With the byte order named, the encoder writes no mark of its own, so the cases put the mark in
// front themselves.
QByteArray Utf32(const QString& text, bool le)
{
    return QStringEncoder(le ? QStringConverter::Utf32LE : QStringConverter::Utf32BE).encode(text);
}

// Unmarked like Utf32, which also lets one case hold UTF-16 that can be told only by its content.
QByteArray Utf16(const QString& text, bool le)
{
    return QStringEncoder(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE).encode(text);
}

TEST(ImportText, EveryMarkAndStrictUtf8GiveTheTextAndFaultsTheirLineAndBytes)
{
    // A cut sequence is reported with all it has, 0xE2 0x82. An overlong form, an encoded
    // surrogate and a value above U+10FFFF are reported by the first byte alone, since no valid
    // sequence goes on from it with the byte that follows. Data with zero bytes is built with an
    // explicit length, as a plain literal would end at the first zero.
    const struct
    {
        const char* name;
        QByteArray bytes;
        // Consent to the legacy reading. With it, bytes that are not UTF-8 are read as
        // Windows-1252: 0xE9 becomes U+00E9 and 0x80 the euro sign.
        bool legacy;
        TImportTextStatus status;
        QString text;      // when read
        qsizetype line;    // of the fault
        // In UTF-16 a high surrogate without its partner is reported together with the unit after
        // it, 00 D8 62 00, while an odd last byte is reported alone.
        QByteArray faulty; // its bytes
    } cases[] = {
        {"utf-8", kText.toUtf8(), false, itsText, kText, 0, {}},
        {"utf-8 marked", "\xEF\xBB\xBF" + kText.toUtf8(), false, itsText, kText, 0, {}},
        {"utf-16 le marked", "\xFF\xFE" + Utf16(kText, true), false, itsText, kText, 0, {}},
        {"utf-16 be marked", "\xFE\xFF" + Utf16(kText, false), false, itsText, kText, 0, {}},
        {"utf-16 le unmarked",
         Utf16(u"title,user\nBank,ann\n"_qs, true),
         false,
         itsText,
         u"title,user\nBank,ann\n"_qs,
         0,
         {}},
        {"utf-32 le marked",
         QByteArray("\xFF\xFE\0\0", 4) + Utf32(kText, true),
         false,
         itsText,
         kText,
         0,
         {}},
        {"utf-32 be marked",
         QByteArray("\0\0\xFE\xFF", 4) + Utf32(kText, false),
         false,
         itsText,
         kText,
         0,
         {}},
        {"windows-1252 asked", "title\r\nCaf\xE9 \x80\r\n", false, itsNotUtf8, {}, 2, "\xE9"},
        {"windows-1252 allowed",
         "title\r\nCaf\xE9 \x80\r\n",
         true,
         itsText,
         u"title\r\nCaf\u00e9 \u20ac\r\n"_qs,
         0,
         {}},
        {"a cut sequence", "a\nb\nc \xE2\x82", false, itsNotUtf8, {}, 3, "\xE2\x82"},
        {"an overlong form", "a\r\rb \xC0\x80", false, itsNotUtf8, {}, 3, "\xC0"},
        {"an encoded surrogate", "x \xED\xA0\x80", false, itsNotUtf8, {}, 1, "\xED"},
        {"above U+10FFFF", "x \xF4\x90\x80\x80", false, itsNotUtf8, {}, 1, "\xF4"},
        {"a stray byte after good text",
         (u"\u20ac\n\u201c\n"_qs).toUtf8() + "ok \xFF ok",
         false,
         itsNotUtf8,
         {},
         3,
         "\xFF"},
        {"a NUL", QByteArray("title\nab\0c", 10), false, itsNul, {}, 2, QByteArray(1, '\0')},
        {"a NUL in utf-16",
         "\xFF\xFE" + Utf16(u"t\nx"_qs, true) + QByteArray(2, '\0'),
         false,
         itsNul,
         {},
         2,
         QByteArray(2, '\0')},
        {"a lone utf-16 surrogate",
         "\xFF\xFE" + Utf16(u"a\n"_qs, true) + QByteArray("\x00\xD8", 2) + Utf16(u"b"_qs, true),
         false,
         itsBadUnicode,
         {},
         2,
         QByteArray("\x00\xD8\x62\x00", 4)},
        {"an odd utf-16 byte",
         "\xFE\xFF" + Utf16(u"ab"_qs, false) + QByteArray(1, 0),
         false,
         itsBadUnicode,
         {},
         1,
         QByteArray(1, 0)},
        {"utf-32 beyond unicode",
         QByteArray("\xFF\xFE\0\0", 4) + QByteArray("\0\0\x11\0", 4),
         false,
         itsBadUnicode,
         {},
         1,
         QByteArray("\0\0\x11\0", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TImportText decoded = DecodeImportFile(c.bytes, c.legacy);
        EXPECT_EQ(decoded.Status, c.status);
        if (c.status == itsText) {
            EXPECT_EQ(decoded.Text, c.text);
            // A decoder that puts U+FFFD in place of bad bytes would lose data without an error,
            // so a text counted as read may not hold one.
            EXPECT_FALSE(decoded.Text.contains(QChar::ReplacementCharacter));
            // The probe takes no consent: for the row that is read as Windows-1252 it still
            // answers itsNotUtf8, although decoding the same bytes gives text.
            EXPECT_EQ(ProbeImportFile(c.bytes).Status, c.legacy ? itsNotUtf8 : itsText);
            continue;
        }
        EXPECT_EQ(decoded.Fault.Line, c.line);
        EXPECT_EQ(decoded.Fault.Bytes, c.faulty);
        // The offset counts bytes of the file, not characters of the text. In the stray byte row,
        // two three-byte characters and two line feeds make 8 and "ok " adds 3, so 0xFF is found
        // at 11, where a count of characters would give 7.
        EXPECT_EQ(c.bytes.mid(decoded.Fault.Offset, c.faulty.size()), c.faulty);
        // Asked first, the same fault.
        const TImportText probe = ProbeImportFile(c.bytes);
        EXPECT_EQ(probe.Status, c.status);
        EXPECT_EQ(probe.Fault.Line, c.line);
    }
}

TEST(ImportText, TheMessagesNameTheFileTheLineAndTheBytes)
{
    // The folder is cut from the path. 0xE9 would open a three-byte sequence, but the "t" after it
    // cannot continue one, so a single byte is named and the sentence stays in the singular; the
    // next check has two bytes and the plural.
    EXPECT_EQ(ImportTextError(QStringLiteral("/tmp/a/x.csv"), DecodeImportFile("t\n\xE9t\n", false)),
              QStringLiteral("\"x.csv\" is not UTF-8 text: line 2 holds the byte 0xE9, which is not UTF-8."));
    EXPECT_EQ(ImportTextError(QStringLiteral("x.csv"), DecodeImportFile("t \xE2\x82", false)),
              QStringLiteral(
                  "\"x.csv\" is not UTF-8 text: line 1 holds the bytes 0xE2 0x82, which are not UTF-8."));
    // The length of 4 takes in the NUL. It is valid UTF-8, so it needs a status and a message of
    // its own.
    EXPECT_EQ(ImportTextError(QStringLiteral("x.csv"), DecodeImportFile(QByteArray("a\nb\0", 4), false)),
              QStringLiteral("\"x.csv\" holds a NUL character on line 2, which no item can keep; nothing was "
                             "imported."));
    // The two bytes make U+DC00, a low surrogate with no high one before it. The message gives
    // them in file order, 0x00 first.
    EXPECT_EQ(
        ImportTextError(QStringLiteral("x.lmif"),
                        DecodeImportFile(QByteArray("\xFF\xFE") + QByteArray("\x00\xDC", 2), false)),
        QStringLiteral("\"x.lmif\" is marked as UTF-16 text, but line 1 holds the bytes 0x00 0xDC, which are "
                       "not UTF-16. Nothing was imported."));
}

TEST(ImportText, APagesDeclaredLegacyCharsetIsSeen)
{
    // The charset is found in any letter case and with double, single or no quotes. Its name has
    // to match as a whole: "windows-1252x" begins with a legacy name and still does not count.
    const struct
    {
        const char* head;
        bool legacy;
    } cases[] = {
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">", true},
        {"<META CHARSET=\"ISO-8859-1\">", true},
        {"<meta charset='latin1'/>", true},
        {"<meta charset=us-ascii>", true},
        {"<meta charset=\"utf-8\">", false},
        {"<meta charset=\"windows-1252x\">", false},
        {"<p>no declaration</p>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeclaresLegacyCharset(c.head), c.legacy) << c.head;
}

TEST(ImportText, WhatAFileIsComesFromItsFirstBytes)
{
    // Several rows differ from their neighbours by little. "BMW" begins with the two letters of a
    // bitmap but is text, a bracket opens both a CSV header and a JSON array, and a brace opens
    // both JSON and the interchange format, which is told by its "uuid" record. One NUL does not
    // turn a CSV into binary.
    const struct
    {
        const char* name;
        // The tar mark "ustar" stands at byte 257, so a head shorter than 262 bytes cannot show
        // it.
        QByteArray head;
        TImportContent content;
    } cases[] = {
        {"empty", "", TImportContent::Empty},
        {"blank", " \r\n\t\n", TImportContent::Empty},
        {"csv", "title,username,password\nA,u,p\n", TImportContent::Text},
        {"csv with one NUL", QByteArray("title,password\nA,p\0w\n", 21), TImportContent::Text},
        {"csv starting with a bracket", "[Title],[User]\n", TImportContent::Text},
        {"html", "<!DOCTYPE html><html><body></body></html>", TImportContent::Html},
        {"xhtml", "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">",
         TImportContent::Html},
        {"interchange",
         "\xEF\xBB\xBF{\"uuid\":\"F7DCFC8A37A549F58A93619198B210FA\",\"typeName\":\"webforms.WebForm\"}\r\n",
         TImportContent::Interchange},
        {"utf-16 interchange",
         "\xFF\xFE" + Utf16(u"{\"uuid\":\"F7DCFC8A37A549F58A93619198B210FA\"}\r\n"_qs, true),
         TImportContent::Interchange},
        {"pretty json", "{\n  \"items\": [\n    {\"uuid\": \"1\"}\n  ]\n}\n", TImportContent::Json},
        {"compact json", "{\"items\":[{\"name\":\"x\"}]}", TImportContent::Json},
        {"json array", "[\n {\"name\": \"x\"}\n]", TImportContent::Json},
        {"xml", "<?xml version=\"1.0\"?>\n<KeePassFile/>", TImportContent::Xml},
        {"kdbx", QByteArray("\x03\xD9\xA2\x9A\x67\xFB\x4B\xB5", 8), TImportContent::KeePass},
        {"kdb", QByteArray("\x03\xD9\xA2\x9A\x65\xFB\x4B\xB5", 8), TImportContent::KeePass},
        {"sqlite", QByteArray("SQLite format 3\0", 16), TImportContent::Database},
        {"zip", "PK\x03\x04\x14\x00", TImportContent::Archive},
        {"gzip", "\x1F\x8B\x08\x00", TImportContent::Archive},
        {"7z", "7z\xBC\xAF\x27\x1C\x00\x04", TImportContent::Archive},
        {"xz",
         QByteArray("\xFD"
                    "7zXZ\0\0",
                    7),
         TImportContent::Archive},
        {"tar", QByteArray(257, 'a') + QByteArray("ustar\0", 6) + QByteArray(100, '\0'),
         TImportContent::Archive},
        {"png", "\x89PNG\r\n\x1A\n", TImportContent::Image},
        {"jpeg", "\xFF\xD8\xFF\xE0", TImportContent::Image},
        {"gif", "GIF89a", TImportContent::Image},
        {"bmp", QByteArray("BM\x36\x00\x0C\x00\0\0\0\0\x36\0", 12), TImportContent::Image},
        {"a csv about cars", "BMW,x5,secret\n", TImportContent::Text},
        {"pdf", "%PDF-1.7\n", TImportContent::Pdf},
        {"binary", QByteArray(64, '\x01') + QByteArray(64, '\x02'), TImportContent::Binary},
    };
    for (const auto& c : cases)
        EXPECT_EQ(int(SniffImportContent(c.head)), int(c.content)) << c.name;
}

} // namespace
} // namespace lm
