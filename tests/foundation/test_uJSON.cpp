/*
 * Pins the behaviour of the JSON node classes, their readers and setters, the sorter, the keyed
 * object list and the wiping of marked strings. Most tests turn a literal into a tree with Obj,
 * read or change it through the free functions, and compare the text that Text writes back, so a
 * mismatch may come from the parser, the accessor or the writer. The object list is checked
 * against a plain vector that receives the same calls. Two pieces of process-wide state are
 * touched, the default QLocale and the wipe observer, and the code that sets each one also resets
 * it.
 */
#include "foundation/uJSON.h"
#include "foundation/uJSONNumber.h"
#include "foundation/uJSONParser.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace lm;

namespace {

// Parses text that the test expects to be a valid object. EXPECT_NE records a failure but does not
// stop the test, so the null pointer is still returned. On failure the text is streamed as a C
// string, so it must be zero-terminated, as the literals here are.
std::unique_ptr<TJSONObject> Obj(QByteArrayView text)
{
    std::unique_ptr<TJSONObject> o = ParseJSONObject(text);
    EXPECT_NE(o, nullptr) << text.data();
    return o;
}

QByteArray Text(const TJSONAncestor* node)
{
    return JSONToText(node);
}

// Every released block of marked storage is shown to the observer; it records how many there
// were, how many bytes, and whether any still held a non-zero byte.
struct WipeRecorder
{
    // The counters are static because the observer is a plain function pointer with no context
    // argument. Two recorders alive at once would therefore share and reset the same counts.
    static inline int blocks = 0;
    static inline size_t bytes = 0;
    static inline int dirty = 0;
    static void Observe(const void* data, size_t size)
    {
        ++blocks;
        bytes += size;
        const auto* p = static_cast<const unsigned char*>(data);
        // Looks at the block as it is at the moment of the call, so a block that is reported
        // before being zeroed counts as dirty.
        if (std::any_of(p, p + size, [](unsigned char c) { return c != 0; }))
            ++dirty;
    }
    WipeRecorder()
    {
        blocks = dirty = 0;
        bytes = 0;
        SetWipeObserver(&Observe);
    }
    // Uninstalls the observer at the end of the scope, so strings released by later code are not
    // counted.
    ~WipeRecorder() { SetWipeObserver(nullptr); }
};

} // namespace

TEST(JsonNumber, ValueIsLocaleFreeAndPinned)
{
    struct Case
    {
        const char16_t* text;
        const char* value;
    };
    // The rules show at the edges. 12345678901234567890 exceeds the 64-bit maximum
    // 9223372036854775807, so it is rounded to 15 significant digits. 123456789012345.6 also has
    // more than 15 digits and rounds up to 123456789012346. 0.00001 stays in fixed form, while
    // 0.000001 switches to 1E-6. Text that is no number, such as 12,5, comes back as it was
    // written.
    const std::vector<Case> cases = {
        {u"1.50", "1.5"},
        {u"1e2", "100"},
        {u"-0.5e+10", "-5000000000"},
        {u"100000000000e-5", "1000000"},             // long exponent form without "."
        {u"12345678901234567", "12345678901234567"}, // long integers stay exact
        {u"9223372036854775807", "9223372036854775807"},
        {u"-9223372036854775808", "-9223372036854775808"},
        {u"12345678901234567890", "1.23456789012346E19"}, // beyond 64 bits: 15 digits, not 0
        {u"0.1", "0.1"},
        {u"123456789012345.6", "123456789012346"},
        {u"1e15", "1E15"},
        {u"1e20", "1E20"},
        {u"-1.5e-7", "-1.5E-7"},
        {u"0.00001", "0.00001"},
        {u"0.000001", "1E-6"},
        {u"3.14159265358979323846", "3.14159265358979"},
        {u"-0", "0"},
        {u"-0.0", "0"},
        {u"1e400", "1e400"}, // outside a double: the text rather than a wrong value
        {u"", "0"},
        {u"12,5", "12,5"},
    };
    QLocale::setDefault(QLocale(QLocale::German)); // a decimal comma must not leak in
    for (const Case& c : cases) {
        TJSONNumber n{QStringView(c.text)};
        EXPECT_EQ(n.Value(), QString::fromLatin1(c.value)) << QString::fromUtf16(c.text).toStdString();
    }
    // Runs while the German default is still set, so the formatter is held to the decimal point as
    // well.
    EXPECT_EQ(FormatJSONFloat(2.5), "2.5");
    EXPECT_EQ(FormatJSONFloat(-123456789.125), "-123456789.125");
    // The default locale belongs to the whole process; leaving it German would affect tests that
    // run later. It is set to the C locale, not to whatever was in force before.
    QLocale::setDefault(QLocale::c());
}

TEST(JsonReaders, StringsAndWideStrings)
{
    // In the raw literal the backslashes reach the parser, so "s" decodes to a, quote, b,
    // backslash, c.
    auto o = Obj(R"({"n":1.50,"s":"a\"b\\c","o":{"b":[1,"\""]},"z":null,"t":true,"u":"Undefined","e":""})");
    struct Case
    {
        const char* name;
        bool found;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"n", true, "1.5"},
        {"s", true, "a\"b\\c"},
        {"o", true, R"({"b":[1,"\""]})"}, // the JSON text, valid JSON
        {"z", true, "null"},
        {"t", true, "true"},
        {"missing", false, "unchanged"},
    };
    for (const Case& c : cases) {
        // Both outputs start with a marker, which proves that a missing member returns false and
        // leaves the caller's variable untouched.
        QByteArray bytes = "unchanged";
        QString wide = QStringLiteral("unchanged");
        EXPECT_EQ(GetJSONString(o.get(), c.name, bytes), c.found) << c.name;
        EXPECT_EQ(GetJSONWideString(o.get(), c.name, wide), c.found) << c.name;
        EXPECT_EQ(bytes, c.text) << c.name;
        EXPECT_EQ(wide, QString::fromUtf8(c.text)) << c.name;
    }
    // "null" and "undefined" in any case read as the default.
    EXPECT_EQ(ReadJSONString(o.get(), "u", "dflt"), "dflt");
    // GetJSONString reports this same member as found with the text "null"; only the Read
    // functions turn it into the default.
    EXPECT_EQ(ReadJSONString(o.get(), "z", "dflt"), "dflt");
    EXPECT_EQ(ReadJSONString(o.get(), "missing", "dflt"), "dflt");
    // An empty string that is present is a value of its own and does not fall back to the default.
    EXPECT_EQ(ReadJSONString(o.get(), "e", "dflt"), "");
    EXPECT_EQ(ReadJSONWideString(o.get(), "u", u"dflt"), u"dflt");
    EXPECT_EQ(ReadJSONWideString(o.get(), "n", u"dflt"), u"1.5");
    EXPECT_EQ(ReadJSONString(nullptr, "n", "dflt"), "dflt");
    // Only the whole word counts as null; a text that merely begins with it is returned as it is.
    SetJSONString(o.get(), "nu", "nullx", false);
    EXPECT_EQ(ReadJSONString(o.get(), "nu", "dflt"), "nullx");
}

TEST(JsonReaders, IntegersAndBooleans)
{
    // Holds the same kinds of value as numbers, as quoted text and as literals, because the
    // readers accept some of them in more than one form.
    auto o = Obj(R"({"f":12.5,"s":"42","i":42,"neg":"-7","big":2147483648,"i64":9223372036854775807,)"
                 R"("abc":"abc","t":true,"e":1e2,"one":1,"zero":0,"yes":"Yes","no":"no","TRUE":"TRUE",)"
                 R"("onef":1.0,"null":null,"obj":{}})");
    struct IntCase
    {
        const char* name;
        int value;
    };
    // Here -1 is the default and means the member could not be read as an int. 12.5 is not
    // truncated, and 2147483648 is one above the largest 32-bit int. 1e2 is refused too, although
    // Value() of that number gives 100. Quoted integers such as "42" are accepted.
    for (const IntCase& c : std::vector<IntCase>{{"f", -1},
                                                 {"s", 42},
                                                 {"i", 42},
                                                 {"neg", -7},
                                                 {"big", -1},
                                                 {"abc", -1},
                                                 {"t", -1},
                                                 {"e", -1},
                                                 {"missing", -1}})
        EXPECT_EQ(ReadJSONInteger(o.get(), c.name, -1), c.value) << c.name;
    EXPECT_EQ(ReadJSONInt64(o.get(), "big", -1), 2147483648LL);
    EXPECT_EQ(ReadJSONInt64(o.get(), "i64", -1), 9223372036854775807LL);
    // Separates two outcomes: a missing member returns false and keeps the 5, while a member that
    // is present but unreadable returns true and stores the default -1.
    int out = 5;
    EXPECT_FALSE(GetJSONInteger(o.get(), "missing", out, -1));
    EXPECT_EQ(out, 5);
    EXPECT_TRUE(GetJSONInteger(o.get(), "f", out, -1));
    EXPECT_EQ(out, -1);

    struct BoolCase
    {
        const char* name;
        bool found;
        int value;
    }; // -1: left as it was
    const std::vector<BoolCase> bools = {
        {"one", true, 1}, {"zero", true, 0}, {"yes", true, 1},   {"no", true, 0},   {"TRUE", true, 1},
        {"t", true, 1},   {"onef", true, 1}, {"null", true, -1}, {"obj", true, -1}, {"missing", false, -1},
    };
    for (const BoolCase& c : bools) {
        // Each member is read twice, starting from false and from true. With a single start value,
        // "left as it was" could not be told from a value that was stored.
        for (const bool initial : {false, true}) {
            bool value = initial;
            EXPECT_EQ(GetJSONBoolean(o.get(), c.name, value), c.found) << c.name;
            EXPECT_EQ(value, c.value < 0 ? initial : c.value == 1) << c.name;
        }
    }
}

TEST(JsonReaders, ObjectsArraysAndIndices)
{
    auto o = Obj(R"({"o":{"x":1},"a":["abc","\u00c4BC",5,{"y":2},[3]],"s":"str"})");
    TJSONObject* inner = nullptr;
    EXPECT_TRUE(GetJSONObject(o.get(), "o", inner));
    EXPECT_EQ(inner, ReadJSONObject(o.get(), "o")); // borrowed, not a copy
    // The failed look-up must not overwrite inner, because it is read again further down as the
    // original object.
    EXPECT_FALSE(GetJSONObject(o.get(), "s", inner));
    EXPECT_EQ(ReadJSONObject(o.get(), "a"), nullptr);

    std::unique_ptr<TJSONObject> copy;
    // The overload that takes a unique_ptr hands out an independent clone. Setting x to 2 in it
    // leaves the original at 1, where the raw-pointer overload would have changed the document.
    EXPECT_TRUE(GetJSONObject(o.get(), "o", copy));
    SetJSONInteger(copy.get(), "x", 2);
    EXPECT_EQ(Text(inner), R"({"x":1})");

    TJSONArray* a = nullptr;
    ASSERT_TRUE(GetJSONArray(o.get(), "a", a));
    EXPECT_EQ(JSONArrayCount(a), 5);
    EXPECT_EQ(JSONArrayCount(nullptr), 0);
    // The literal is split because a hex escape takes every hex digit that follows, so "\x84BC"
    // would be read as one oversized character. The bytes C3 84 are the UTF-8 form of U+00C4.
    EXPECT_EQ(JSONArrayStringAt(a, 1), "\xc3\x84"
                                       "BC");
    EXPECT_EQ(JSONArrayWideStringAt(a, 2), u"5");
    // An object element and an index past the end both read as the empty string, so the caller
    // cannot tell the two apart by the result.
    EXPECT_EQ(JSONArrayStringAt(a, 3), "");
    EXPECT_EQ(JSONArrayStringAt(a, 9), "");
    EXPECT_EQ(JSONArrayIndexOf(a, u"\u00e4bc"), 1); // case folding beyond ASCII
    EXPECT_EQ(JSONArrayIndexOf(a, u"ABC"), 0);
    EXPECT_EQ(JSONArrayIndexOf(a, u"5"), 2);
    EXPECT_EQ(JSONArrayIndexOf(a, u"zzz"), -1);
    // The last argument is how many leading elements are searched, not a start index. With 1 only
    // "abc" is looked at, so the match at index 1 is not found; with 0 nothing is searched.
    EXPECT_EQ(JSONArrayIndexOfFirst(a, u"\u00e4bc", 1), -1);
    EXPECT_EQ(JSONArrayIndexOfFirst(a, u"abc", 0), -1);

    const TJSONObject* element = nullptr;
    EXPECT_TRUE(GetJSONArrayObject(static_cast<const TJSONArray*>(a), 3, element));
    EXPECT_FALSE(GetJSONArrayObject(static_cast<const TJSONArray*>(a), 4, element));
    std::unique_ptr<TJSONArray> nested;
    EXPECT_TRUE(GetJSONArrayArray(a, 4, nested));
    EXPECT_EQ(Text(nested.get()), "[3]");

    // Tries one index below the range and one just past it; both must give null and change
    // nothing. The object has three members and the array five elements, so PairAt is given the
    // object's own count.
    for (const qsizetype bad : {qsizetype(-1), a->Count()}) {
        EXPECT_EQ(a->ElementAt(bad), nullptr);
        EXPECT_EQ(o->PairAt(bad == -1 ? -1 : o->Count()), nullptr);
        EXPECT_EQ(a->Remove(bad), nullptr);
        EXPECT_EQ(a->Extract(bad), nullptr);
    }
    EXPECT_EQ(a->Count(), 5);
    // Extract passes ownership to the caller and closes the gap, so the element that was at index
    // 1 is now at 0.
    std::unique_ptr<TJSONValue> taken = a->Extract(0);
    EXPECT_EQ(Text(taken.get()), "\"abc\"");
    EXPECT_EQ(JSONArrayStringAt(a, 0), "\xc3\x84"
                                       "BC");

    // Add ignores a null pointer, whereas AddOrNull stores a JSON null in its place. The expected
    // text therefore holds a single null from the two calls.
    a->Add(nullptr);
    a->AddOrNull(nullptr).AddOrNull(std::make_unique<TJSONTrue>());
    EXPECT_EQ(Text(a), "[\"\xc3\x84"
                       "BC\",5,{\"y\":2},[3],null,true]");
}

TEST(JsonSetters, ReplaceTheFirstMemberOfAName)
{
    auto o = Obj(R"({"a":1,"b":2,"a":3})");
    // With a repeated name, FindPair gives the first member, the one the setters replace.
    EXPECT_EQ(Text(o->FindPair("a")->ValueNode()), "1");
    // Replacing means removing the first match and appending the new pair at the end. The "a"
    // holding 1 goes, the "a" holding 3 stays, and "x" comes last.
    SetJSONString(o.get(), "a", "x", false);
    EXPECT_EQ(Text(o.get()), R"({"b":2,"a":3,"a":"x"})");

    SetJSONWideString(o.get(), "w", u"\u00e9", false);
    SetJSONInt64(o.get(), "i", -9000000000LL);
    SetJSONBoolean(o.get(), "b", false);
    SetJSONValue(o.get(), "v", std::make_unique<TJSONNull>(), false);
    // A null value removes the first member of that name and adds nothing. Here that is the 3, so
    // "x" becomes the only remaining "a".
    SetJSONValue(o.get(), "a", nullptr, false);
    RemoveJSONMember(o.get(), "missing");
    EXPECT_EQ(Text(o.get()), "{\"a\":\"x\",\"w\":\"\xc3\xa9\",\"i\":-9000000000,\"b\":false,\"v\":null}");
    RemoveJSONMember(o.get(), "a");
    EXPECT_EQ(o->FindPair("a"), nullptr);
    EXPECT_EQ(SetJSONString(nullptr, "a", "x", false), nullptr);
}

// A failed parse leaves the old member in place; blank or foreign text stores an empty one.
TEST(JsonSetters, ParsedKindsKeepTheOldMemberOnDamage)
{
    struct Case
    {
        const char* text;
        TJSONTextKind kind;
        // Null marks a case in which the setter must fail and leave the object unchanged.
        const char* result;
    };
    const std::vector<Case> cases = {
        {"{\"x\":[1]}", TJSONTextKind::Object, "{\"k\":\"old\",\"m\":{\"x\":[1]}}"},
        {"{\"x\":", TJSONTextKind::Object, nullptr},
        {"", TJSONTextKind::Object, "{\"k\":\"old\",\"m\":{}}"},
        {"abc", TJSONTextKind::Object, "{\"k\":\"old\",\"m\":{}}"},
        {"[1,2]", TJSONTextKind::Array, "{\"k\":\"old\",\"m\":[1,2]}"},
        {"[1,", TJSONTextKind::Array, nullptr},
    };
    for (const Case& c : cases) {
        // "m" starts out as the first member, so a successful replacement also shows as a move
        // behind "k".
        auto o = Obj(R"({"m":"old member","k":"old"})");
        TJSONValue* v = SetJSONString(o.get(), "m", c.text, false, c.kind);
        if (!c.result) {
            EXPECT_EQ(v, nullptr) << c.text;
            EXPECT_EQ(Text(o.get()), R"({"m":"old member","k":"old"})") << c.text;
        } else {
            // The returned pointer is the node now owned by the object, not a copy; it sits at
            // index 1 because the old member was removed first.
            EXPECT_EQ(v, o->PairAt(1)->ValueNode()) << c.text;
            EXPECT_EQ(Text(o.get()), c.result) << c.text;
        }
    }

    auto o = Obj(R"({"m":1})");
    // The secure setter follows the same rule: {"x"} has a name without a value, so parsing fails
    // and the old member stays.
    EXPECT_EQ(
        SetJSONSecureString(o.get(), "m", NewSecureStringA(QByteArrayView("{\"x\"}")), TJSONTextKind::Object),
        nullptr);
    EXPECT_EQ(Text(o.get()), R"({"m":1})");
    auto* s =
        dynamic_cast<TJSONString*>(SetJSONSecureString(o.get(), "p", NewSecureStringA(QByteArrayView("pw"))));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->IsWipeMarked());
    // Secure text marks the member's name for wiping along with its value.
    EXPECT_TRUE(o->FindPair("p")->NameNode()->IsWipeMarked());
    EXPECT_EQ(Text(o.get()), R"({"m":1,"p":"pw"})");
}

// Ordinal, ASCII letters folded, stable: the same member order on every machine.
TEST(JsonSort, IsDeterministicAndStable)
{
    auto o = Obj("{\"b1\":0,\"B0\":1,\"a\":2,\"_x\":3,\"A\":4,\"\xc3\xa9\":5,\"Zeta\":6,\"alpha\":7,"
                 "\"b1\":8,\"\xf0\x9f\x98\x80\":9,\"\xef\xbc\xa1\":10,\"\":11}");
    // The order shows how names compare. Letters fold to lower case, since "_" (5F) comes before
    // "a" (61) but would follow "A" (41). Other characters go by code point: U+FF21 precedes
    // U+1F600, although the latter's UTF-16 surrogates are numerically smaller. "a" stays before
    // "A", and the two "b1" members keep their order.
    SortJSONObject(o.get());
    EXPECT_EQ(Text(o.get()), "{\"\":11,\"_x\":3,\"a\":2,\"A\":4,\"alpha\":7,\"B0\":1,\"b1\":0,\"b1\":8,"
                             "\"Zeta\":6,\"\xc3\xa9\":5,\"\xef\xbc\xa1\":10,\"\xf0\x9f\x98\x80\":9}");

    // Names that compare equal keep their order, also in lists long enough to be partitioned.
    TJSONObject same;
    // Odd numbers are named "k", even ones "j" when divisible by three and "K" otherwise, so "k"
    // and "K" mix in one run of equal names: 0 is j, 1 is k, 2 is K, 6 is j.
    for (int i = 0; i < 64; ++i)
        same.AddPair(TJSONPair::CreateNamed(i % 2 ? "k" : (i % 3 ? "K" : "j"), false,
                                            std::make_unique<TJSONNumber>(qint64(i))));
    SortJSONObject(&same);
    // Values were handed out in rising order, so within each group of equal names they must still
    // rise after sorting. Starting at -1 lets the value 0 pass, and an unreadable value, which
    // also becomes -1, fails.
    qint64 previousJ = -1, previousK = -1;
    for (qsizetype i = 0; i < same.Count(); ++i) {
        const QString name = same.PairAt(i)->NameNode()->Value();
        const qint64 value = JSONTextToInt64(same.PairAt(i)->ValueNode()->Value()).value_or(-1);
        qint64& previous = name == u"j" ? previousJ : previousK;
        EXPECT_GT(value, previous) << "member " << i;
        previous = value;
    }

    // Any input order of distinct names gives the same bytes.
    std::vector<QByteArray> names = {"uuid", "Title", "category", "_t", "d",
                                     "hmac", "K",     "tx",       "o",  "created"};
    QByteArray expected;
    // The fixed seed repeats the same random sequence on each run, so a failing round can be
    // reproduced.
    std::mt19937 rng(42);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(names.begin(), names.end(), rng);
        TJSONObject shuffled;
        for (const QByteArray& n : names)
            SetJSONInteger(&shuffled, n, 1);
        SortJSONObject(&shuffled);
        if (round == 0)
            expected = Text(&shuffled);
        // Round 0 only supplies the reference and compares with itself; the later rounds do the
        // checking.
        EXPECT_EQ(Text(&shuffled), expected);
    }
    // Pins the order itself, since the loop would also accept an order that is wrong in the same
    // way each time.
    EXPECT_EQ(expected,
              R"({"_t":1,"category":1,"created":1,"d":1,"hmac":1,"K":1,"o":1,"Title":1,"tx":1,"uuid":1})");
}

TEST(JsonModel, EstimatesAndJsonText)
{
    TJSONObject empty;
    EXPECT_EQ(empty.EstimatedSize(), 2);
    auto one = Obj(R"({"a":""})");
    // The estimate may exceed the real size: 13 here, against the 8 bytes actually written.
    EXPECT_EQ(one->EstimatedSize(), 13);
    EXPECT_EQ(Text(one.get()).size(), 8);

    // JsonText is the writer's text: escaped and valid JSON, so it can be parsed again
    // without a value's content turning into members.
    const QString tricky = QStringLiteral("a\\\"b\",\"injected\":\"1\n\x01");
    TJSONString s(tricky, false);
    EXPECT_EQ(s.JsonText(), QStringLiteral("\"a\\\\\\\"b\\\",\\\"injected\\\":\\\"1\\n\\u0001\""));
    TJSONObject holder;
    SetJSONWideString(&holder, "v", tricky, false);
    // Takes the text through a full round trip. If the quote after b were written unescaped, the
    // rest would parse as a second member and the count would be 2.
    std::unique_ptr<TJSONObject> again = ParseJSONObject(holder.JsonText().toUtf8());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Count(), 1);
    EXPECT_EQ(ReadJSONWideString(again.get(), "v"), tricky);
    // A default-constructed string is a JSON null, unlike one built from empty text.
    EXPECT_EQ(TJSONString().JsonText(), u"null");
    // JsonText keeps the number as written, 1.50, where Value() would shorten it to 1.5.
    EXPECT_EQ(TJSONNumber(QStringView(u"1.50")).JsonText(), u"1.50");
}

TEST(JsonModel, ConstructorsAndChildren)
{
    EXPECT_EQ(TJSONString(QByteArrayView("caf\xc3\xa9"), false).Text(), u"caf\u00e9");
    // A lone 80 byte is not valid UTF-8, so the text is read as single-byte characters instead: 80
    // becomes the euro sign and E9 becomes é.
    EXPECT_EQ(TJSONString(QByteArrayView("\x80 \xe9"), false).Text(), u"\u20ac \u00e9"); // ANSI fall-back
    // A nil secure string gives an empty string, not a JSON null, and the node is still marked for
    // wiping.
    TJSONString fromNil{ISecureStringA()};
    EXPECT_FALSE(fromNil.IsNull());
    EXPECT_TRUE(fromNil.IsWipeMarked());
    EXPECT_TRUE(TJSONString().IsNull());
    EXPECT_TRUE(TJSONNull().IsNull());
    EXPECT_FALSE(TJSONNumber().IsNull());

    // A pair takes its name first, then values, freeing the one it replaces.
    TJSONPair pair;
    pair.AddChild(std::make_unique<TJSONTrue>()); // no name yet, and no string: dropped
    pair.AddChild(std::make_unique<TJSONString>(QStringView(u"n"), false));
    pair.AddChild(std::make_unique<TJSONNumber>(qint64(1)));
    pair.AddChild(std::make_unique<TJSONNumber>(qint64(2)));
    EXPECT_EQ(Text(&pair), "\"n\":2");
    TJSONObject o;
    o.AddChild(std::make_unique<TJSONNull>()); // not a pair: freed
    // The pair lives on the stack, so a clone is added; the object owns and frees what it is
    // given.
    o.AddChild(pair.Clone());
    o.AddPair(nullptr);
    EXPECT_EQ(Text(&o), R"({"n":2})");
    TJSONArray a;
    a.AddChild(std::make_unique<TJSONPair>()); // not a value: freed
    a.AddChild(o.Clone());
    EXPECT_EQ(Text(&a), R"([{"n":2}])");
    EXPECT_EQ(Text(TJSONPair::CreateNamed("k", true, std::make_unique<TJSONFalse>()).get()), "\"k\":false");
}

TEST(JsonObjectList, OwnsItsObjectsAndFindsTheFirstKey)
{
    TJSONObjectList list;
    EXPECT_EQ(list.IndexOf("x"), -1);
    EXPECT_EQ(list.Add("Item1", Obj(R"({"n":1})")), 0);
    EXPECT_EQ(list.Add("item2", Obj(R"({"n":2})")), 1);
    EXPECT_EQ(list.Add("ITEM1", Obj(R"({"n":3})")), 2); // no look-up on add
    EXPECT_EQ(list.IndexOf("item1"), 0);
    EXPECT_EQ(list.IndexOf("ITEM2"), 1);
    // Valid indices run from 0 to Count() - 1, so 3 is the first one past the end of three
    // entries.
    EXPECT_EQ(list.GetObject(3), nullptr);
    EXPECT_EQ(list.GetObject(-1), nullptr);

    // Takes out only the first match, whatever its case. "item2" moves to index 0 and the later
    // "ITEM1" to index 1, where the look-up now finds it.
    list.Remove("iTeM1");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.IndexOf("item1"), 1);
    // Reads the object behind the found index: 3 proves that keys and objects moved together.
    EXPECT_EQ(ReadJSONInteger(list.GetObject(list.IndexOf("item1")), "n", 0), 3);
    EXPECT_EQ(list.IndexOf("item2"), 0);
    list.Remove("absent");
    EXPECT_EQ(list.Count(), 2);
    // Clear has to empty the key look-up as well as the entries, and the list stays usable for new
    // ones.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOf("item2"), -1);
    list.Add("again", Obj("{}"));
    EXPECT_EQ(list.IndexOf("AGAIN"), 0);
}

namespace {

// What a list of numbered objects should hold: the keys, lower-cased, in order.
struct TListModel
{
    // Each entry pairs the lower-cased key with the number stored as "n" in its object, which is
    // how an object is recognised.
    std::vector<std::pair<QByteArray, int>> entries;

    // Removes the first match only and ignores an absent key, as the list is expected to do.
    void Remove(const QByteArray& key)
    {
        const QByteArray lower = key.toLower();
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const auto& entry) { return entry.first == lower; });
        if (found != entries.end())
            entries.erase(found);
    }
    qsizetype IndexOf(const QByteArray& key) const
    {
        const QByteArray lower = key.toLower();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].first == lower)
                return qsizetype(i);
        return -1;
    }
};

// Every index reads the model's object, and every key finds the model's first entry of it.
void ExpectListMatches(const TJSONObjectList& list, const TListModel& model,
                       const std::vector<QByteArray>& keys)
{
    // A fatal check only leaves this helper, not the calling test, but it keeps the loop from
    // comparing lists of different lengths.
    ASSERT_EQ(list.Count(), qsizetype(model.entries.size()));
    for (std::size_t i = 0; i < model.entries.size(); ++i)
        EXPECT_EQ(ReadJSONInteger(list.GetObject(qsizetype(i)), "n", -1), model.entries[i].second)
            << "index " << i;
    EXPECT_EQ(list.GetObject(list.Count()), nullptr);
    // The keys may include ones already removed; both sides must then answer -1.
    for (const QByteArray& key : keys)
        EXPECT_EQ(list.IndexOf(key), model.IndexOf(key)) << key.constData();
}

} // namespace

// Removing keeps the key index right: the next entry of a repeated key becomes the one found,
// later entries move up one index, and the order of the rest stays.
TEST(JsonObjectList, RemovalsKeepEveryLookupRight)
{
    // The numbers follow the positions 0 to 5. "a" is repeated at 5 and "b" at 3, each in the
    // other case.
    const std::vector<QByteArray> keys{"a", "B", "c", "b", "d", "A"};
    struct TCase
    {
        const char* name;
        std::vector<QByteArray> removals;
    };
    // clang-format off
    const std::vector<TCase> cases{
        {"first",                  {"a"}},
        {"middle",                 {"c"}},
        {"last",                   {"A"}},
        {"first of a repeated key",{"b"}},
        {"both of a repeated key", {"B", "b"}},
        {"absent key",             {"x"}},
        {"all, front to back",     {"a", "b", "c", "b", "d", "a"}},
        {"all, back to front",     {"a", "d", "b", "c", "b", "a"}},
        {"then one added again",   {"c", "a", "c"}},
    };
    // clang-format on
    for (const TCase& c : cases) {
        // Adds the case name to each failure message, as the checks inside the helper would not
        // show which case was running.
        SCOPED_TRACE(c.name);
        TJSONObjectList list;
        TListModel model;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(list.Add(keys[i], Obj(QByteArray("{\"n\":") + QByteArray::number(int(i)) + "}")),
                      qsizetype(i));
            model.entries.push_back({keys[i].toLower(), int(i)});
        }
        // Removal goes by key and takes the first remaining entry. For "B" then "b" the entry
        // numbered 1 goes first, then the one numbered 3, which by then sits at index 2.
        for (const QByteArray& key : c.removals) {
            list.Remove(key);
            model.Remove(key);
        }
        ExpectListMatches(list, model, keys);
        // The new index must equal the number of entries still held, not the number ever added: 5
        // after one removal, 0 after all six.
        EXPECT_EQ(list.Add("C", Obj(R"({"n":99})")), qsizetype(model.entries.size()));
        model.entries.push_back({"c", 99});
        ExpectListMatches(list, model, keys);
    }
}

// Many removals in a random order, with adds between them, through the compactions of the slots.
TEST(JsonObjectList, ManyRemovalsAndAddsMatchAPlainList)
{
    TJSONObjectList list;
    TListModel model;
    std::vector<QByteArray> keys;
    // The remainder makes Key0 to Key49 occur twice, the second time at indices 250 to 299.
    for (int i = 0; i < 300; ++i)
        keys.push_back("Key" + QByteArray::number(i % 250)); // some keys twice
    for (std::size_t i = 0; i < keys.size(); ++i) {
        list.Add(keys[i], Obj(QByteArray("{\"n\":") + QByteArray::number(int(i)) + "}"));
        model.entries.push_back({keys[i].toLower(), int(i)});
    }
    std::mt19937 random(7);
    std::vector<QByteArray> order = keys;
    // The shuffled copy keeps both occurrences of a repeated key, so such a key is removed twice,
    // at unrelated moments.
    std::shuffle(order.begin(), order.end(), random);
    // Numbers for added objects start well above the original 0 to 299, so an added object cannot
    // be mistaken for an original.
    int added = 1000;
    for (std::size_t i = 0; i < order.size(); ++i) {
        list.Remove(order[i]);
        model.Remove(order[i]);
        // Puts the key just removed back at the end. If an older entry with that key remains,
        // look-ups must still find the older one.
        if (i % 7 == 0) {
            list.Add(order[i], Obj(QByteArray("{\"n\":") + QByteArray::number(added) + "}"));
            model.entries.push_back({order[i].toLower(), added++});
        }
        // The model searches linearly for every key, so the full comparison runs only at every
        // 37th step and once after the loop.
        if (i % 37 == 0)
            ExpectListMatches(list, model, keys);
    }
    ExpectListMatches(list, model, keys);
}

// Marked strings zero every block of their storage before it goes back to the heap: on release,
// on growth and in the parser's work buffer. Unmarked strings cost nothing.
TEST(JsonWipe, MarkedStorageIsZeroedWhenReleased)
{
    const QByteArray secret = R"({"user":"alice","password":"correct horse battery staple"})";
    {
        WipeRecorder rec;
        // Nothing may be reported for an unmarked parse, neither from the work buffer nor from the
        // released tree.
        ParseJSONValue(secret, false).reset();
        EXPECT_EQ(rec.blocks, 0);
    }
    {
        WipeRecorder rec;
        std::unique_ptr<TJSONValue> tree = ParseJSONValue(secret, true);
        ASSERT_NE(tree, nullptr);
        // Remembers what parsing itself released, so that the check after the reset counts only
        // the tree's own strings.
        const int parserBlocks = rec.blocks; // the work buffer's growth and release
        EXPECT_GE(parserBlocks, 1);
        tree.reset();
        EXPECT_EQ(rec.blocks - parserBlocks, 4); // two names, two values
        // The lengths are those of user, alice, password and the pass phrase: 45 UTF-16 units, or
        // 90 bytes. It is a lower limit because the total also includes the parser's blocks and
        // any spare capacity.
        EXPECT_GE(rec.bytes, size_t(4 + 5 + 8 + 28) * 2);
        EXPECT_EQ(rec.dirty, 0);
    }
    {
        WipeRecorder rec;
        TJSONString grown;
        // Only the first character is added with the mark; it must hold for the string from then
        // on. Growth happens at the 13th, 25th, 49th and 97th characters.
        for (int i = 0; i < 100; ++i)
            grown.AddChar(char16_t('a' + i % 26), i == 0);
        EXPECT_EQ(rec.blocks, 4); // the inline 12 units, then 24, 48 and 96 given up on growth
        // A clone takes over the mark and has storage of its own, so freeing it adds exactly one
        // block while the original is still alive.
        std::unique_ptr<TJSONString> clone = grown.Clone();
        EXPECT_TRUE(clone->IsWipeMarked());
        clone.reset();
        EXPECT_EQ(rec.blocks, 5);
        EXPECT_EQ(rec.dirty, 0);
    }
    {
        WipeRecorder rec;
        auto o = std::make_unique<TJSONObject>();
        SetJSONWideString(o.get(), "pw", u"hunter2", true);
        SetJSONString(o.get(), "plain", "visible", false);
        // The object is freed explicitly because the counts are checked while the recorder is
        // still installed.
        o.reset();
        EXPECT_EQ(rec.blocks, 2); // the marked name and value only
        EXPECT_EQ(rec.dirty, 0);
    }
}
