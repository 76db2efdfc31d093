/*
 * Pins the text helpers with tables of inputs and expected results: percent-encoding, two ways to
 * pull a value out of JSON text, replacement with a wildcard, and fixed arrays turned into
 * strings. The JSON functions scan the text and do not build a tree, so the rows settle where a
 * value ends and what counts as a match. The byte and wide scans share one table and must agree on
 * it.
 */
#include "foundation/uTextHelpers.h"

#include <gtest/gtest.h>

using namespace lm;

TEST(URLEncode, KeepsUnreservedOnly)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // A space becomes %20 and not a plus sign, "~" is encoded although RFC 3986 counts it as
    // unreserved, and é is encoded byte by byte from its UTF-8 form.
    const Case cases[] = {
        {"AZaz09-._", "AZaz09-._"},
        {"a b", "a%20b"},
        {"trailing ", "trailing%20"},
        {"~", "%7E"},
        {"\xC3\xA9", "%C3%A9"},
        {":/?#[]@!$&'()*+,;=%", "%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%25"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(URLEncode(c.in), QByteArray(c.out)) << c.in;
    // The explicit length keeps the zero byte, which is encoded like other data.
    EXPECT_EQ(URLEncode(QByteArrayView("\0\xff", 2)), QByteArray("%00%FF"));
}

TEST(ExtractJSONValue, Scan)
{
    struct Case
    {
        const char* json;
        const char* key;
        const char* expected;
    };
    // The key is the literal text in front of the value. If it ends in a quote, the value runs to
    // the next unescaped quote of that kind, otherwise to a comma or brace. In a\\\"b the first
    // two backslashes pair up and the third escapes the quote, so the value goes on to b; in "ends
    // in \\" the pair leaves the quote free to close. Escaped slashes are undone, while escaped
    // quotes and backslashes stay as written. Blanks around a value are trimmed, and the first of
    // two equal keys wins.
    const Case cases[] = {
        {R"({"uuid":"ABC","x":1})", R"("uuid":")", "ABC"},
        {R"({"t":"say \"hi\" now","x":1})", R"("t":")", R"(say \"hi\" now)"},
        {R"({"t":"ends in \\","x":1})", R"("t":")", R"(ends in \\)"},
        {R"({"t":"a\\\"b","x":1})", R"("t":")", R"(a\\\"b)"},
        {R"({'t':'it\'s','x':1})", R"('t':')", R"(it\'s)"},
        {R"({"n": 42 ,"x":1})", R"("n":)", "42"},
        {R"({"x":1,"n":42})", R"("n":)", "42"},
        {R"({"n":true}   )", R"("n":)", "true"},
        {R"({"u":"http:\/\/a.b\/c"})", R"("u":")", "http://a.b/c"},
        {"{\"t\":\"  padded\t\"}", R"("t":")", "padded"},
        {R"({"t":""})", R"("t":")", ""},
        {R"({"title":"x","title":"y"})", R"("title":")", "x"},
        {R"({"missing":1})", R"("n":)", "DEF"},
        {R"("n":1)", R"("n":)", "DEF"},
        {R"({"t":"unterminated)", R"("t":")", "DEF"},
        {R"({"a":1})", "", "DEF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractJSONValueDef(c.json, c.key, "DEF"), QByteArray(c.expected)) << c.json;
        EXPECT_EQ(ExtractJSONValueW(QString::fromUtf8(c.json), QString::fromUtf8(c.key), u"DEF"),
                  QString::fromUtf8(c.expected))
            << c.json;
    }
}

TEST(ExtractJSONValue, UnterminatedHitTriesTheNextOne)
{
    // The first hit has neither "," nor "}" after it inside its own text, so the scan moves on;
    // here there is no later hit and the default comes back.
    EXPECT_EQ(ExtractJSONValueDef(R"(["n": 1])", R"("n":)", "D"), QByteArray("D"));
    // Without a default, a key that is not there gives an empty result.
    EXPECT_EQ(ExtractJSONValue(R"({"a":1})", R"("b":)"), QByteArray());
}

TEST(ExtractJSONMember, FindsTheMemberWhateverBlanksSurroundItsColon)
{
    const struct
    {
        const char* json;
        // The bare member name, without the quotes and colon that the scan's key carries.
        const char* name;
        bool quoted;
        const char* expected;
        // Tells an empty string value, which is found, from a missing member: both return no
        // bytes.
        bool found;
    } cases[] = {
        {R"({"uuid":"ABC"})", "uuid", true, "ABC", true},
        {R"({"uuid": "ABC", "x": 1})", "uuid", true, "ABC", true},
        {"{\n  \"uuid\" :\t\"ABC\"\n}", "uuid", true, "ABC", true},
        {R"({"n": 42, "x": 1})", "n", false, "42", true},
        {R"({"x": 1, "n" : true})", "n", false, "true", true},
        {R"({"t": "say \"hi\"", "x": 1})", "t", true, R"(say \"hi\")", true},
        {R"({"t": ""})", "t", true, "", true},
        // A value of another type is no string; a name inside a value is passed over.
        {R"({"uuid": null, "x": "uuid"})", "uuid", true, "", false},
        {R"({"x": "\"uuid\" is", "uuid": "B"})", "uuid", true, "B", true},
        {R"({"xuuid": "A"})", "uuid", true, "", false},
        {R"({"t": "unterminated)", "t", true, "", false},
        {R"({"a": 1})", "", false, "", false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of what is expected, so the function must write it in both
        // outcomes.
        bool found = !c.found;
        EXPECT_EQ(ExtractJSONMember(c.json, c.name, c.quoted, &found), QByteArray(c.expected)) << c.json;
        EXPECT_EQ(found, c.found) << c.json;
    }
}

TEST(ExtractJSONValue, Utf8AndAnsiInput)
{
    // C3 A9 is é in UTF-8; in the next input a lone E9 before the quote is no complete sequence,
    // which brings in the other reading.
    EXPECT_EQ(ExtractJSONValueUtf8("{\"t\":\"caf\xC3\xA9\"}", u"\"t\":\""), QStringLiteral("café"));
    // Not UTF-8: read as Windows-1252.
    EXPECT_EQ(ExtractJSONValueUtf8("{\"t\":\"caf\xE9\"}", u"\"t\":\""), QStringLiteral("café"));
    EXPECT_EQ(ExtractJSONValueUtf8("{}", u"\"t\":\"", u"none"), QStringLiteral("none"));
}

TEST(ReplaceAllText, Rules)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    // "?" stands for one character, but a pattern that is just "?" is taken literally, as is shown
    // by "aBc" staying unchanged. Matches are taken from the left without overlap: in "aaa" the
    // first two letters become "b" and the third stays, giving "ba". An empty pattern changes
    // nothing.
    const Case cases[] = {
        {"open {USERNAME} now", "{username}", "bob", "open bob now"},
        {"ABCabc", "b", "-", "A-Ca-c"},
        {"cat cut cot", "c?t", "X", "X X X"},
        {"c?t", "c?t", "X", "X"},
        {"a?b?", "?", "!", "a!b!"},
        {"aBc", "?", "!", "aBc"},
        {"aaa", "aa", "b", "ba"},
        {"aaaa", "aa", "b", "bb"},
        {"abc", "", "X", "abc"},
        {"abc", "abcd", "X", "abc"},
        {"abab", "ab", "", ""},
        {"x,btn,y,btn", ",btn", "", "x,y"},
        {"ÄÖ", "äö", "x", "ÄÖ"}, // ASCII case only
        {"", "a", "b", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceAllText(QString::fromUtf8(c.text), QString::fromUtf8(c.pattern),
                                 QString::fromUtf8(c.replacement)),
                  QString::fromUtf8(c.expected))
            << c.text << " / " << c.pattern;
}

TEST(CharArrayToString, KeepsZeros)
{
    // The length comes from the array's type, 5 here and 3 below, and not from a terminator, so
    // zeros inside and at the end are kept.
    const char a[5] = {'a', '\0', 'b', '\0', '\0'};
    EXPECT_EQ(CharArrayToString(a), QByteArray("a\0b\0\0", 5));
    const char16_t w[3] = {u'x', 0, u'y'};
    EXPECT_EQ(CharArrayToString(w).size(), 3);
    EXPECT_EQ(CharArrayToString(w).at(2), QChar(u'y'));
}
