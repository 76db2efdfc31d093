/*
 * Checks the JSON parser and writer against each other and against fixed expected texts. Most
 * tests run a table of small cases: a text goes through ParseJSONValue or another entry point, and
 * the tree it gives goes back through JSONToText, so a mistake on either side shows as different
 * bytes. Writer tests build their nodes directly, which lets them hold contents that no parsed
 * text gives, such as a number reading "12,5". The written-text checks are held to what a real
 * parse and rewrite does. Tests share only small stateless helpers, so their order does not
 * matter.
 */
#include "foundation/uJSONParser.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lm;

namespace {

// A null pointer rather than an empty string, so a row that must fail cannot be mistaken for one
// that writes nothing.
const char* const kFails = nullptr;

// A failed parse passes null to JSONToText, which gives an empty array, so a failure shows up as a
// mismatch with any non-empty text. The temporary tree lives until the end of the full expression,
// long enough for the writer to walk it.
QByteArray Written(QByteArrayView text, bool wipe = false)
{
    return JSONToText(ParseJSONValue(text, wipe).get());
}

// Turns a status into text so that a failed EXPECT_STREQ prints the two names instead of raw enum
// values. The switch has no default, which lets a compiler warn when an enumerator is added
// without a name here.
const char* StatusName(TJSONParseStatus s)
{
    switch (s) {
    case TJSONParseStatus::Parsed:
        return "Parsed";
    case TJSONParseStatus::Blank:
        return "Blank";
    case TJSONParseStatus::Foreign:
        return "Foreign";
    case TJSONParseStatus::Damaged:
        return "Damaged";
    }
    return "?";
}

// A count of zero or less gives an empty array. The nesting tests use this to build brackets that
// are exactly as deep as they ask for.
QByteArray Repeat(QByteArrayView piece, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

} // namespace

// Texts that the writer must give back byte for byte after parsing.
TEST(JsonParser, RoundTripsByteExact)
{
    const std::vector<QByteArray> texts = {
        "{}",
        "[]",
        "\"\"",
        "0",
        "-0",
        "true",
        "false",
        "null",
        R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
        R"({"a":1,"a":2})",
        R"({"":""})",
        R"([[[[[]]]],{},[{}]])",
        R"(["\"\\\b\f\n\r\t/"])",
        R"(["\u0000\u0001\u001F"])",
        "[\"\x7f\"]",
        "[\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"]",
        "[-0.5e+10,1E400,12345678901234567890123,1.50,0.0,-1e-7]",
        R"({"uuid":"0A1B2C3D4E5F60718293A4B5C6D7E8F9","d":"QUJD/+==","tx":1700000000})",
    };
    for (const QByteArray& text : texts)
        EXPECT_EQ(Written(text), text) << text.constData();
}

// What one value text parses to, shown as the writer writes it; kFails when it must fail.
TEST(JsonParser, ValueGrammar)
{
    struct Case
    {
        QByteArray text;
        const char* written;
    };
    const std::vector<Case> cases = {
        // numbers: strict grammar, text kept as read
        {"-", kFails},
        {"01", kFails},
        {"1.", kFails},
        {"1e", kFails},
        {"1e+", kFails},
        {".5", kFails},
        {"+1", kFails},
        {"0x10", kFails},
        {"1.5.3", kFails},
        {"-a", kFails},
        {"0", "0"},
        {"-0.5e+10", "-0.5e+10"},
        {"123", "123"},
        {"1E5", "1E5"},
        {"[-0]", "[-0]"},
        // literals must be whole and exact
        {"true", "true"},
        {"tru", kFails},
        {"nulll", kFails},
        {"True", kFails},
        {"[fals]", kFails},
        // top level: one value; only objects and arrays take trailing whitespace
        {"", kFails},
        {" ", kFails},
        {"\"abc\"", "\"abc\""},
        {"\"abc\" ", kFails},
        {" \"abc\"", "\"abc\""},
        {"1 ", kFails},
        {"[1] ", "[1]"},
        {" {} \r\n\t", "{}"},
        {"[1][2]", kFails},
        {"[1]x", kFails},
        // structure
        {"[1,2", kFails},
        {"[", kFails},
        {"]", kFails},
        {"[,1]", kFails},
        {"[1,,2]", kFails},
        {"[1,]", kFails},
        {"{\"a\":1,}", kFails},
        {"{\"a\":1 \"b\":2}", kFails},
        {"[1 2]", kFails},
        {"{\"a\"}", kFails},
        {"{\"a\" 1}", kFails},
        {"{1:2}", kFails},
        {"{'a':1}", kFails},
        {"{ \"a\" : [ 1 , { } ] , \"b\" : [ ] }", "{\"a\":[1,{}],\"b\":[]}"},
        {"[ ]", "[]"},
        {"{\n}", "{}"},
        {"[1,\f2]", kFails}, // only blank, tab, line feed and carriage return are whitespace
        // escapes
        {"\"\\u00e9\"", "\"\xc3\xa9\""},
        {"\"\\u00E9\"", "\"\xc3\xa9\""},
        {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
        {"\"\\/\"", "\"/\""},
        {"\"\\x\"", kFails},
        {"\"\\u12\"", kFails},
        {"\"\\u12G4\"", kFails},
        {"\"\\", kFails},
        {"\"abc", kFails},
        {"\"\\\"", kFails},
        // raw control characters are accepted inside strings, and written escaped
        {"\"a\tb\x01\"", "\"a\\tb\\u0001\""},
        // a byte-order mark is skipped when something follows it
        {"\xEF\xBB\xBF[1]", "[1]"},
        {"\xEF\xBB\xBF", kFails},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TJSONValue> v = ParseJSONValue(c.text);
        // Failure is tested on the pointer itself, because JSONToText turns a null tree into an
        // empty array and would hide which of the two happened.
        if (!c.written)
            EXPECT_EQ(v, nullptr) << c.text.constData();
        else
            EXPECT_EQ(JSONToText(v.get()), c.written) << c.text.constData();
    }
}

// Raw UTF-8 and escapes give the same code units; bytes that are no UTF-8 never turn into the
// character their bits would spell.
TEST(JsonParser, Utf8Decoding)
{
    struct Case
    {
        QByteArray raw;
        // Expected UTF-16 code units, so a character above U+FFFF takes two: the bytes F0 9F 98 80
        // must give D83D DE00.
        std::u16string units;
    };
    // Two kinds of bad input are told apart. Bytes that do not form a sequence are read one by one
    // as Latin-1, so F8 80 gives two units. A complete sequence that spells a forbidden value
    // becomes a single U+FFFD, so C0 80 gives one unit and never a NUL, and F5 80 80 80 followed
    // by x gives U+FFFD and then x.
    const std::vector<Case> cases = {
        {"\xc3\xa9", u"\u00e9"},
        {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
        {"\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"}, // U+10FFFF
        {"\xe9t", u"\u00e9t"},                 // stray ANSI byte: its Latin-1 reading
        {"\xc3", u"\u00c3"},                   // truncated sequence
        {"\xf8\x80", u"\u00f8\x0080"},         // no UTF-8 lead byte
        {"\xc0\x80", u"\xfffd"},               // overlong NUL
        {"\xe0\x80\xaf", u"\xfffd"},           // overlong "/"
        {"\xed\xa0\x80", u"\xfffd"},           // encoded surrogate
        {"\xf4\x90\x80\x80", u"\xfffd"},       // above U+10FFFF
        {"\xf5\x80\x80\x80x", u"\xfffdx"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TJSONValue> v = ParseJSONValue("\"" + c.raw + "\"");
        // A dynamic_cast of null is null, so the assertion below covers both a failed parse and a
        // value of the wrong kind. It has to stop the test, since the text is read through this
        // pointer next.
        auto* s = dynamic_cast<TJSONString*>(v.get());
        ASSERT_NE(s, nullptr) << c.raw.toHex().constData();
        EXPECT_EQ(s->Text(), QStringView(c.units)) << c.raw.toHex().constData();
    }
}

// The entry points: what the program reads files and messages with.
TEST(JsonParser, EntryPointsTellDamageFromEmpty)
{
    using S = TJSONParseStatus;
    // One row serves both entry points below, objects first and then arrays; a null `written`
    // means that the call must return no tree.
    struct Case
    {
        QByteArray text;
        S status;
        const char* written;
    };
    // Blank and Foreign both return an empty object, so only the status tells them from a real "{
    // }"; Damaged returns null. A trailing ";" is tolerated, but `{"a":1} x = {}`, which ends in a
    // brace again, is Damaged. The row with a NUL gives its length, 2 blanks + 7 + 2 control bytes
    // = 11, because the literal would otherwise end at the NUL.
    const std::vector<Case> objects = {
        {"", S::Blank, "{}"},
        {" \n\t\r\x01 ", S::Blank, "{}"},
        {"[1,2]", S::Foreign, "{}"},
        {"ld({\"a\":1});", S::Foreign, "{}"},
        {"\xEF\xBB\xBF{\"a\":1}", S::Parsed, "{\"a\":1}"}, // an editor's byte-order mark
        {"\xEF\xBB\xBF  ", S::Blank, "{}"},
        {"{\"a\":1};\n", S::Parsed, "{\"a\":1}"},
        {QByteArray("  {\"a\":1}\x00\x02", 11), S::Parsed, "{\"a\":1}"},
        {"{ }", S::Parsed, "{}"},
        {"{\"a\":1", S::Damaged, kFails},
        {"{\"a\":1}}", S::Damaged, kFails},
        {"{\"a\":1} x = {}", S::Damaged, kFails},
        {"{\"a\":1,}", S::Damaged, kFails},
    };
    for (const Case& c : objects) {
        // Starts at Damaged so that a row expecting another status fails if the call leaves the
        // variable untouched.
        TJSONParseStatus status = S::Damaged;
        std::unique_ptr<TJSONObject> o = ParseJSONObject(c.text, &status);
        EXPECT_STREQ(StatusName(status), StatusName(c.status)) << c.text.constData();
        if (!c.written)
            EXPECT_EQ(o, nullptr) << c.text.constData();
        else
            EXPECT_EQ(JSONToText(o.get()), c.written) << c.text.constData();
    }

    // The same rules seen from the array side: an object text is Foreign here and gives "[]",
    // while a text that opens as an array and then breaks is Damaged.
    const std::vector<Case> arrays = {
        {"", S::Blank, "[]"},         {"{}", S::Foreign, "[]"},   {"[1,2];", S::Parsed, "[1,2]"},
        {"[1,]", S::Damaged, kFails}, {"[1", S::Damaged, kFails},
    };
    for (const Case& c : arrays) {
        TJSONParseStatus status = S::Damaged;
        std::unique_ptr<TJSONArray> a = ParseJSONArray(c.text, &status);
        EXPECT_STREQ(StatusName(status), StatusName(c.status)) << c.text.constData();
        // Folds a missing tree into empty text to fit one comparison. The two cases stay apart
        // because a written array has at least its two brackets.
        EXPECT_EQ(a ? JSONToText(a.get()) : QByteArray(), c.written ? c.written : "") << c.text.constData();
    }
}

// The secure entry points take the text exactly as it stands. One blank at either end or a
// trailing ";" makes it Foreign and yields an empty object, where the plain entry point above
// would still parse it. `{bad}` has its braces in place and so counts as Damaged, with no tree.
TEST(JsonParser, SecureEntryPointsNeitherTrimNorCut)
{
    using S = TJSONParseStatus;
    struct Case
    {
        const char* text;
        S status;
        const char* written;
    };
    const std::vector<Case> cases = {
        {"{\"a\":\"b\"}", S::Parsed, "{\"a\":\"b\"}"},
        {"{\"a\":\"b\"} ", S::Foreign, "{}"},
        {" {\"a\":\"b\"}", S::Foreign, "{}"},
        {"{\"a\":1};", S::Foreign, "{}"},
        {"", S::Blank, "{}"},
        {"{bad}", S::Damaged, kFails},
    };
    for (const Case& c : cases) {
        TJSONParseStatus status = S::Damaged;
        std::unique_ptr<TJSONObject> o =
            ParseJSONObjectSecure(NewSecureStringA(QByteArrayView(c.text)), &status);
        EXPECT_STREQ(StatusName(status), StatusName(c.status)) << c.text;
        EXPECT_EQ(o ? JSONToText(o.get()) : QByteArray(), c.written ? c.written : "") << c.text;
    }
    // A null secure string is treated like an empty one: Blank with an empty object, not a
    // failure. The status again starts at a value that the call has to overwrite.
    TJSONParseStatus status = S::Damaged;
    EXPECT_EQ(JSONToText(ParseJSONObjectSecure(nullptr, &status).get()), "{}");
    EXPECT_EQ(status, S::Blank);
    // The array variant follows the same pattern, and the status argument may be left out. An
    // object text gives an empty array, which a caller without the status cannot tell from a real
    // "[]".
    EXPECT_EQ(JSONToText(ParseJSONArraySecure(NewSecureStringA(QByteArrayView("[\"x\"]"))).get()), "[\"x\"]");
    EXPECT_EQ(JSONToText(ParseJSONArraySecure(NewSecureStringA(QByteArrayView("{}"))).get()), "[]");

    // Every string and name the secure parser makes is wipe-marked.
    std::unique_ptr<TJSONObject> o =
        ParseJSONObjectSecure(NewSecureStringA(QByteArrayView("{\"k\":[\"v\"]}")));
    ASSERT_NE(o, nullptr);
    // The name is checked apart from the value, and the value sits inside an array, so the mark
    // has to reach nested nodes as well as names.
    EXPECT_TRUE(o->PairAt(0)->NameNode()->IsWipeMarked());
    auto* inner = dynamic_cast<TJSONArray*>(o->PairAt(0)->ValueNode());
    EXPECT_TRUE(dynamic_cast<TJSONString*>(inner->ElementAt(0))->IsWipeMarked());
}

TEST(JsonParser, NestingIsBoundedAndFailsCleanly)
{
    // The bound is inclusive: kJSONMaxDepth levels parse, and one more fails even though the
    // brackets balance.
    EXPECT_NE(ParseJSONValue(Repeat("[", kJSONMaxDepth) + Repeat("]", kJSONMaxDepth)), nullptr);
    EXPECT_EQ(ParseJSONValue(Repeat("[", kJSONMaxDepth + 1) + Repeat("]", kJSONMaxDepth + 1)), nullptr);
    // The innermost "{}" is a level of its own, so kJSONMaxDepth - 1 wrappers around it reach
    // exactly the bound. The next check adds one wrapper and goes over it.
    EXPECT_NE(ParseJSONValue(Repeat("{\"a\":", kJSONMaxDepth - 1) + "{}" + Repeat("}", kJSONMaxDepth - 1)),
              nullptr);
    EXPECT_EQ(ParseJSONValue(Repeat("{\"a\":", kJSONMaxDepth) + "{}" + Repeat("}", kJSONMaxDepth)), nullptr);

    // Deep enough to exhaust the stack of a parser that recursed once per bracket without a bound.
    // The call must return null, both for the open run and for the balanced one further down.
    const QByteArray deep = Repeat("[", 100000);
    // Starts at Parsed, the opposite of what is expected, so the Damaged check below proves that
    // the call set it.
    TJSONParseStatus status = TJSONParseStatus::Parsed;
    EXPECT_EQ(ParseJSONValue(deep), nullptr);
    EXPECT_EQ(ParseJSONArray(deep, &status), nullptr);
    EXPECT_EQ(status, TJSONParseStatus::Damaged);
    EXPECT_EQ(ParseJSONArray(deep + Repeat("]", 100000)), nullptr);
    EXPECT_EQ(ParseJSONObject(Repeat("{\"a\":[", 50000)), nullptr);

    // Depth counts nesting, not the number of containers.
    EXPECT_NE(ParseJSONValue("[" + Repeat("[[]],", 5000) + "[]]"), nullptr);
}

TEST(JsonWriter, EscapesPerCodeUnit)
{
    // Nodes are built from code units without going through the parser, so what is tested here
    // depends on the writer alone.
    struct Case
    {
        std::u16string units;
        QByteArray written;
    };
    // The NUL row builds its string by length, since a literal would end at the first zero unit.
    // The row with D83D before "a" is split into two literals because the hex escape would
    // otherwise take the "a" as another digit. Each lone surrogate becomes U+FFFD, the bytes EF BF
    // BD, so the output stays valid UTF-8.
    const std::vector<Case> cases = {
        {u"\"", R"("\"")"},
        {u"\\", R"("\\")"},
        {u"/", R"("/")"},
        {u"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::u16string(1, u'\0'), R"("\u0000")"},
        {u"\x01\x1f", R"("\u0001\u001F")"},
        {u"\x7f", "\"\x7f\""},
        {u"\u00e9", "\"\xc3\xa9\""},
        {u"\u20ac", "\"\xe2\x82\xac\""},
        {u"\xd83d\xde00", "\"\xf0\x9f\x98\x80\""},
        {u"\xd83d", "\"\xef\xbf\xbd\""}, // lone high surrogate
        {u"\xde00", "\"\xef\xbf\xbd\""}, // lone low surrogate
        {u"\xd83d"
         u"a",
         "\"\xef\xbf\xbd"
         "a\""},
        {u"\xde00\xd83d", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const Case& c : cases) {
        TJSONString s(QStringView(c.units), false);
        const QByteArray text = JSONToText(&s);
        EXPECT_EQ(text, c.written) << c.written.constData();
        // The estimate has to be an upper bound for every string, since the writer sizes its
        // buffer from it.
        EXPECT_LE(text.size(), s.EstimatedSize());
    }
}

TEST(JsonWriter, SizesAndOddNodes)
{
    // Null is a valid argument and writes nothing; other tests rely on this when they pass on a
    // failed parse.
    EXPECT_EQ(JSONToText(nullptr), QByteArray());

    // One allocation from the estimate: 1 + (8 + 602 + 1) + 1 for a 100-unit value.
    TJSONObject o;
    o.AddPair(std::make_unique<TJSONPair>("a", false, QString(100, u'x')));
    EXPECT_EQ(o.EstimatedSize(), 613);
    // Plain letters need one byte each, so the real text has 108 bytes: two braces, 3 for the
    // name, the colon and 102 for the value.
    EXPECT_EQ(JSONToText(&o).size(), 1 + 3 + 1 + 102 + 1);

    struct Case
    {
        // Shared rather than unique ownership, because a vector filled from a braced list copies
        // its elements. The base type is TJSONAncestor so that a bare pair fits as well.
        std::shared_ptr<TJSONAncestor> node;
        QByteArray written;
    };
    // Incomplete nodes must still give valid JSON when they sit inside a tree. A number without
    // text becomes 0, one whose text is no JSON number is written as a string, and a pair without
    // parts gets an empty name and null.
    const std::vector<Case> cases = {
        {std::make_shared<TJSONString>(), "null"},
        {std::make_shared<TJSONNumber>(), "0"}, // never {"a":}
        {std::make_shared<TJSONNumber>(QStringView(u"12,5")), "\"12,5\""},
        {std::make_shared<TJSONNumber>(qint64(-42)), "-42"},
        {std::make_shared<TJSONPair>(), "\"\":null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JSONToText(c.node.get()), c.written);
        EXPECT_LE(c.written.size(), c.node->EstimatedSize()) << c.written.constData();
    }
}

// The check says exactly whether the writer gives the text back after a parse, for texts the
// writer writes and for texts another writer may have formatted otherwise.
TEST(JsonParser, WrittenTextCheckMatchesTheRoundTrip)
{
    const std::vector<QByteArray> texts = {
        // as the writer writes them
        "{}",
        "[]",
        "\"\"",
        "0",
        "-0",
        "true",
        "false",
        "null",
        "[1E400,-0.5e+10,1.50]",
        R"({"a":1,"b":[true,false,null],"c":{"d":"e"},"a":2})",
        R"([[[[[]]]],{},[{}]])",
        R"(["\"\\\b\f\n\r\t/","\u0000\u0001\u001F"])",
        "[\"\x7f\"]",
        "[\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xef\xbf\xbe\"]",
        R"({"uuid":"0A1B2C3D4E5F60718293A4B5C6D7E8F9","d":"QUJD/+==","tx":1700000000})",
        Repeat("[", kJSONMaxDepth) + Repeat("]", kJSONMaxDepth),
        // blanks anywhere
        "{ }",
        " {}",
        "{} ",
        "[1, 2]",
        "{\"a\": 1}",
        "{\"a\" :1}",
        "[1\n]",
        "{\"a\":[1,{}],\"b\":[]}\r\n",
        // escapes the writer does not make
        R"(["\/"])",
        R"(["\u0041"])",
        R"(["\u001f"])",
        R"(["\u000A"])",
        R"(["\u0009"])",
        R"(["\u0020"])",
        R"(["\u00e9"])",
        R"(["\ud83d\ude00"])",
        R"(["\x"])",
        R"(["\u00"])",
        // raw control characters, stray and ill-formed bytes
        "[\"a\tb\"]",
        "[\"\x01\"]",
        "[\"\xe9t\"]",
        "[\"\xc3\"]",
        "[\"\xc0\x80\"]",
        "[\"\xe0\x80\xaf\"]",
        "[\"\xed\xa0\x80\"]",
        "[\"\xf4\x90\x80\x80\"]",
        "[\"\xf5\x80\x80\x80\"]",
        "[\"\xc3\xa9\x80\"]",
        // no JSON, or more than one value
        "",
        "[",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\"}",
        "{1:2}",
        "01",
        "1.",
        "-",
        "tru",
        "True",
        "[1][2]",
        "\xEF\xBB\xBF[1]",
        "{\"a\":1}x",
        "\"abc",
        Repeat("[", kJSONMaxDepth + 1) + Repeat("]", kJSONMaxDepth + 1),
    };
    // Counts the texts that really round trip. Without the final total the loop would also pass if
    // every parse failed and the check always said no.
    int written = 0;
    for (const QByteArray& text : texts) {
        const std::unique_ptr<TJSONValue> parsed = ParseJSONValue(text);
        // The null test matters for the empty text: its parse fails, JSONToText(nullptr) is empty
        // as well, and the comparison alone would call that a round trip.
        const bool roundTrips = parsed && JSONToText(parsed.get()) == text;
        written += roundTrips ? 1 : 0;
        EXPECT_EQ(IsWrittenJSONText(text), roundTrips) << text.left(80).toHex().constData();
    }
    // Matches the 16 rows of the first group, so a row added there has to raise this number.
    EXPECT_EQ(written, 16);
}

// The check of an object's text hands out the object's own members in order, each value as the
// writer writes it, nested ones left whole; a text that is not so written, or no object, is
// refused, as is any text whose handler says no.
TEST(JsonParser, TheWrittenObjectCheckHandsOutItsMembers)
{
    using TMembers = std::vector<std::pair<QByteArray, QByteArray>>;
    // Copies each name and value out of its view, so the collected list does not depend on how
    // long the views stay valid. The handler refuses once `found` holds `stopAt` members; the
    // default -1 never equals a size, so it always agrees. `found` must be empty beforehand, since
    // its size is what is compared.
    const auto members = [](QByteArrayView text, TMembers& found, int stopAt = -1) {
        return IsWrittenJSONObjectText(text, [&](QByteArrayView name, QByteArrayView value) {
            found.emplace_back(name.toByteArray(), value.toByteArray());
            return int(found.size()) != stopAt;
        });
    };
    TMembers found;
    ASSERT_TRUE(members(R"({"a":1,"b":{"c":[1,{"d":"x"}],"e":{}},"f":"\u001F\"","g":[],"h":null})", found));
    EXPECT_EQ(found, (TMembers{{"a", "1"},
                               {"b", R"({"c":[1,{"d":"x"}],"e":{}})"},
                               {"f", R"("\u001F\"")"},
                               {"g", "[]"},
                               {"h", "null"}}));
    found.clear();
    EXPECT_TRUE(members("{}", found));
    EXPECT_TRUE(found.empty());
    // Members handed out before the refusal are not checked. A caller may rely on what it
    // collected only after the check has returned true.
    for (const QByteArrayView refused : {"[1]", "{\"a\": 1}", "{\"a\":1}x", "{\"a\":1", "\"a\"", ""}) {
        TMembers ignored;
        EXPECT_FALSE(members(refused, ignored)) << refused.toByteArray().constData();
    }
    found.clear();
    EXPECT_FALSE(members(R"({"a":1,"b":2})", found, 1));
    // One member shows that the walk ended at the refusal and "b" was not handed out.
    EXPECT_EQ(found.size(), 1u);
}
