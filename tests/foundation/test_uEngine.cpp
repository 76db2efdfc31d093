/*
 * Exercises the script engine in three layers: TLmEngine itself, the ILmObject handles to script
 * objects, and the text helpers that prepare JSON and string literals for it. Script results are
 * checked against fixed values, Python or the openssl program. Many tests run a table through one
 * engine, so they also show that it stays usable after errors and stopped scripts. Strings cross
 * the border as bytes, one script character for each, which explains the lengths and escapes
 * expected here. An engine works only on the thread that made it, and handles may outlive it.
 */
#include "foundation/uEngine.h"
#include "foundation/uExceptions.h"
#include "foundation/uJavaScript.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

using namespace lm;

namespace {

const QStringList kVaultScripts = {"SHA1", "IndexOf", "Keychain", "GibberishAES", "JSON", "base64"};

// A failed evaluation is recorded with the script's text, and the default "<failed>" comes back in
// place of a value. The test goes on, so one bad row does not hide the next.
QByteArray Eval(TLmEngine& engine, const QByteArray& script)
{
    QByteArray value;
    EXPECT_TRUE(engine.EvaluateString(script, value, "<failed>")) << script.toStdString();
    return value;
}

QByteArray OpenSsl(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    // Closes the program's input, so that it cannot wait for text that will not come.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

// The expression of a byte array in the key-derivation scripts.
QByteArray BytesExpression(const QByteArray& raw)
{
    // The text is escaped for single quotes, because those are the quotes put round it here.
    return "GibberishAES.s2a('" + EscapeJSString(raw, '\'') + "')";
}

// Two digits for each byte: 5 becomes '05' and stays so under slice(-2), while 255 becomes '0ff'
// and is cut to 'ff'. Upper case matches the keys that openssl prints.
QByteArray HexOfArray(TLmEngine& engine, const QByteArray& arrayExpression)
{
    return Eval(engine, "(" + arrayExpression +
                            ").map(function (b) { return ('0' + b.toString(16)).slice(-2); }).join('')")
        .toUpper();
}

} // namespace

TEST(LmEngine, VaultScriptsGiveKnownDigestsAndEncodings)
{
    TLmEngine engine(524288, kVaultScripts);
    // Digests come as hex from hex_sha1 but as an array from Hash.MD5, so the latter is joined
    // into decimal bytes. JSON.toString leaves out the listed names at every depth, here both at
    // the top and inside the array, and with true as third argument writes non-ASCII characters as
    // escapes. U+2028 has to become its three UTF-8 bytes, 226, 128 and 168.
    const struct
    {
        QByteArray script;
        QByteArray expected;
    } cases[] = {
        {"hex_sha1('')", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"hex_sha1('abc')", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"hex_sha1('abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq')",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"GibberishAES.Hash.MD5(GibberishAES.s2a('')).join()",
         "212,29,140,217,143,0,178,4,233,128,9,152,236,248,66,126"},
        {"GibberishAES.Hash.MD5(GibberishAES.s2a('message digest')).join()",
         "249,107,105,125,124,183,147,141,82,90,47,49,170,241,97,208"},
        {"GibberishAES.SALTED_PREFIX.concat([1, 2])", "83,97,108,116,101,100,95,95,1,2"},
        {"GibberishAES.ZERO_IV.length", "16"},
        {"GibberishAES.h2a('00ff10')", "0,255,16"},
        {"GibberishAES.s2a(hex2bin('00ff10'))", "0,255,16"},
        {"GibberishAES.s2a('\\u2028x')", "226,128,168,120"},
        {"GibberishAES.randArr(8).filter(function (b) { return b >= 0 && b < 256; }).length", "8"},
        {"base64_encode(hex2bin('e9'))", "w6k="}, // the UTF-8 form of U+00E9
        {"base64_encode('abcd')", "YWJjZA=="},
        {"JSON.toString({b: 1, drop: 2, a: [1, {drop: 3, x: 'y'}]}, ['drop'])",
         "{\"b\":1,\"a\":[1,{\"x\":\"y\"}]}"},
        {"JSON.toString(['\\u00e9\\u4e2d'], [], true)", "[\"\\u00e9\\u4e2d\"]"},
        {"JSON.parse('[1]').length", "1"}, // the engine's own JSON stays
        {"keychain.items = [['A1', 'x'], ['B2', 'y']]; keychain.getIndexByID('B2')", "1"},
        {"keychain.getIndexByID('C3')", "-1"},
        {"INDEX_TRASHED", "7"},
        {"[5, 6, 7].indexOf(7)", "2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(engine, c.script), c.expected) << c.script.toStdString();
}

TEST(LmEngine, ScriptDigestsMatchPythonOnHighBytes)
{
    TLmEngine engine(524288, kVaultScripts);
    QByteArray raw;
    // 37 is odd, so the first 256 steps give every byte value once, in mixed order; the other 44
    // repeat the start. At i = 7 the product 259 wraps to 3.
    for (int i = 0; i < 300; ++i)
        raw += char((i * 37) & 0xFF);
    // hex_sha1 takes a string and not an array, so the s2a call is swapped for String while the
    // escaped literal stays the same.
    const QByteArray sha1 =
        Eval(engine, "hex_sha1(" + BytesExpression(raw).replace("GibberishAES.s2a", "String") + ")");
    const QByteArray md5 = HexOfArray(engine, "GibberishAES.Hash.MD5(" + BytesExpression(raw) + ")");
    QByteArray out;
    // Python gets the raw bytes on its standard input, which keeps them out of any quoting. It
    // prints SHA-1 in lower case and MD5 in upper case, as the two script results are written.
    ASSERT_EQ(lm::test::RunPython(
                  {"-c", "import sys,hashlib; d=sys.stdin.buffer.read(); "
                         "print(hashlib.sha1(d).hexdigest()); print(hashlib.md5(d).hexdigest().upper())"},
                  raw, &out),
              0);
    EXPECT_EQ(sha1 + "\n" + md5 + "\n", out);
}

TEST(LmEngine, OpenSslKeyMatchesOpenSslDerivation)
{
    TLmEngine engine(524288, kVaultScripts);
    // The quote and backslash would end or change the script literal if they were not escaped, and
    // the UTF-8 letters must reach the derivation as bytes.
    const QByteArray password = "p\xC3\xA4ss w\xC3\xB6rd'\\"; // UTF-8, a quote and a backslash
    const QByteArray salt = "0102030405060708";
    for (int bits : {128, 256}) {
        // Comes before the derivation, because the size decides how many key bytes openSSLKey
        // returns.
        engine.SetAESSize(bits);
        const QByteArray pbe =
            "GibberishAES.openSSLKey(" + BytesExpression(password) + ", GibberishAES.h2a('" + salt + "'))";
        // With -P openssl prints salt, key and IV and encrypts nothing. The digest is named
        // because its default differs between versions of the program.
        const QByteArray expected =
            OpenSsl({"enc", QStringLiteral("-aes-%1-cbc").arg(bits), "-md", "md5", "-P", "-pass",
                     "pass:" + QString::fromUtf8(password), "-S", QString::fromLatin1(salt)});
        // Built in the layout that openssl prints, including the space in "iv =", so that one
        // comparison covers all three values.
        const QByteArray got = "salt=" + salt.toUpper() + "\nkey=" + HexOfArray(engine, pbe + ".key") +
                               "\niv =" + HexOfArray(engine, pbe + ".iv") + "\n";
        EXPECT_EQ(got, expected) << bits;
    }
}

TEST(LmEngine, ProxyAutoConfigFunctions)
{
    TLmEngine engine(262144, {"ProxyAutoConfig"});
    // The proxy scripts call these two functions for addresses. Fixed answers keep the test off
    // the network and independent of the machine.
    ASSERT_TRUE(engine.DefineFunction(
        "getLocalIP",
        [](JSContext* cx, unsigned argc, JS::Value* vp) {
            JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
            args.rval().setString(JS_NewStringCopyZ(cx, "10.1.2.3"));
            return true;
        },
        0));
    ASSERT_TRUE(engine.DefineFunction(
        "getHostByName",
        [](JSContext* cx, unsigned argc, JS::Value* vp) {
            JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
            // Rooted, because a later call may collect garbage and move the string. Calling
            // without an argument is no special case, since get(0) then gives undefined.
            JS::RootedString name(cx, JS::ToString(cx, args.get(0)));
            bool known = false;
            // Returning false tells the engine that the call failed, which is not the same as an
            // unknown host; that one returns true with undefined as its value.
            if (!name || !JS_StringEqualsAscii(cx, name, "proxy.corp", &known))
                return false;
            if (known)
                args.rval().setString(JS_NewStringCopyZ(cx, "10.1.9.9"));
            else
                args.rval().setUndefined();
            return true;
        },
        1));
    // A fixed local time: Friday 15 March 2024, 10:30:00.
    ASSERT_TRUE(engine.Execute(
        "var RealDate = Date; Date = function () { return new RealDate(2024, 2, 15, 10, 30, 0); };"));
    const struct
    {
        const char* script;
        const char* expected;
    } cases[] = {
        {"myIpAddress()", "10.1.2.3"},
        {"dnsResolve('proxy.corp')", "10.1.9.9"},
        {"dnsResolve('nowhere.corp')", "null"},
        {"isResolvable('nowhere.corp')", "false"},
        {"isPlainHostName('www')", "true"},
        {"isPlainHostName('www.example.com')", "false"},
        {"dnsDomainIs('www.Example.com', '.example.com')", "true"},
        {"dnsDomainIs('www.example.org', '.example.com')", "false"},
        {"localHostOrDomainIs('www', 'www.example.com')", "true"},
        {"localHostOrDomainIs('www.example.com', 'www.example.com')", "true"},
        {"localHostOrDomainIs('home.example.com', 'www.example.com')", "false"},
        {"dnsDomainLevels('www.example.com')", "2"},
        {"convert_addr('10.1.2.3')", "167838211"},
        {"isInNet('10.1.9.9', '10.1.0.0', '255.255.0.0')", "true"},
        {"isInNet('proxy.corp', '10.1.0.0', '255.255.0.0')", "true"},
        {"isInNet('192.168.1.1', '10.1.0.0', '255.255.0.0')", "false"},
        {"isInNet('nowhere.corp', '10.1.0.0', '255.255.0.0')", "false"},
        {"shExpMatch('http://a.example.com/x', '*.example.com/*')", "true"},
        {"shExpMatch('abc', 'a?c')", "true"},
        {"shExpMatch('axc', 'a.c')", "false"},
        {"weekdayRange('MON', 'FRI')", "true"},
        {"weekdayRange('FRI')", "true"},
        {"weekdayRange('SAT', 'MON')", "false"},
        {"dateRange('MAR')", "true"},
        {"dateRange(15)", "true"},
        {"dateRange(2024)", "true"},
        {"dateRange(2020, 2023)", "false"},
        {"dateRange(1, 'JAN', 31, 'MAR')", "true"},
        {"dateRange('NOV', 'APR')", "true"},
        {"dateRange(1, 'APR', 30, 'JAN')", "false"},
        {"dateRange(1, 'MAR', 2024, 31, 'DEC', 2024)", "true"},
        {"timeRange(10)", "true"},
        {"timeRange(11, 12)", "false"},
        {"timeRange(22, 11)", "true"},
        {"timeRange(10, 0, 10, 29)", "false"},
        {"timeRange(10, 30, 0, 10, 30, 59)", "true"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(engine, c.script), c.expected) << c.script;
}

TEST(LmEngine, BuiltInScriptsAreFoundWithoutRegardToCase)
{
    // Both names differ in case from those used elsewhere in these tests, and typeof shows that
    // each script has really run.
    TLmEngine engine(0, {"sha1", "GIBBERISHAES"});
    EXPECT_EQ(Eval(engine, "typeof hex_sha1 + typeof GibberishAES"), "functionobject");
    try {
        // The constructor itself must throw. The handler for script errors stands first, so that
        // such an error is told apart from the plain ELockmere expected here.
        TLmEngine missing(0, {"NoSuchScript"});
        FAIL() << "no exception";
    } catch (const ELmJavaScript&) {
        FAIL() << "a missing script is not a script error";
    } catch (const ELockmere& e) {
        EXPECT_TRUE(e.Message().contains("NoSuchScript"));
    }
}

TEST(LmEngine, ScriptErrorsRaiseWithTheirLine)
{
    TLmEngine engine(0, {});
    const struct
    {
        QByteArray script;
        int line;
        const char* kind;
    } cases[] = {
        {"var a = 1;\nvar b = ;\n", 2, "SyntaxError"},
        {"var a = 1;\n\nthrow new Error('boom');", 3, "boom"},
        {"\nnoSuchFunction();", 2, "ReferenceError"},
        {"throw 'plain text';", 1, "plain text"},
        {"function f(n) { return f(n + 1) + 1; }\nf(0);", 1, "too much recursion"},
    };
    for (const auto& c : cases) {
        try {
            engine.Execute(c.script);
            // Recorded without leaving the loop, so the remaining scripts still run on the same
            // engine.
            ADD_FAILURE() << "no exception for " << c.script.toStdString();
        } catch (const ELmJavaScript& e) {
            EXPECT_EQ(e.Line(), c.line) << c.script.toStdString();
            EXPECT_TRUE(e.Message().contains(c.kind)) << e.Message().toStdString();
        }
    }
    EXPECT_TRUE(engine.Execute("var after = 1;")); // the engine is still usable
}

TEST(LmEngine, StopsAScriptThatNeverEnds)
{
    TLmEngine engine(0, {});
    // In milliseconds. It has to be set before the scripts below, which would otherwise run on
    // without end.
    engine.SetTimeLimit(200);
    const struct
    {
        QByteArray script;
    } cases[] = {
        {"while (true) {}"},
        {"for (;;) { try { while (true) {} } catch (e) {} }"}, // the stop cannot be caught
        {"(function f() { for (;;) { [1, 2, 3].map(function (x) { return x; }); } })()"},
    };
    for (const auto& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        // A stopped script makes the call return false and not throw, and the default must replace
        // this text.
        QByteArray value = "unchanged";
        EXPECT_FALSE(engine.EvaluateString(c.script, value, "default"));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        EXPECT_EQ(value, "default");
        // The lower bound shows that the script really ran and was not refused at once, with 50 ms
        // of leeway below the limit. The upper one leaves room for a loaded machine.
        EXPECT_GE(ms, 150);
        EXPECT_LT(ms, 3000) << c.script.toStdString();
    }
    // The stop must end only the script; the engine takes the next one as usual.
    EXPECT_EQ(Eval(engine, "6 * 7"), "42");
}

TEST(LmEngine, EvaluateBooleanCountsOnlyTrue)
{
    TLmEngine engine(0, {});
    // Only the boolean true counts: 1 and the string 'true' give false even with true as default.
    // The default is used for undefined alone, so null with default true is false.
    const struct
    {
        const char* script;
        bool defaultValue;
        bool expected;
    } cases[] = {
        {"true", false, true},     {"1", true, false},          {"'true'", true, false},
        {"undefined", true, true}, {"undefined", false, false}, {"null", true, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a call that writes nothing is noticed.
        bool value = !c.expected;
        EXPECT_TRUE(engine.EvaluateBoolean(c.script, value, c.defaultValue)) << c.script;
        EXPECT_EQ(value, c.expected) << c.script;
    }
    bool value = false;
    try {
        engine.EvaluateBoolean("\n\n)", value, false);
        FAIL() << "no exception";
    } catch (const ELmJavaScript& e) {
        EXPECT_EQ(e.Line(), 3);
    }
}

TEST(LmEngine, EvaluateIntegerFailsOutOfRange)
{
    TLmEngine engine(0, {});
    const struct
    {
        const char* script;
        bool ok;
        qint32 expected;
    } cases[] = {
        {"42", true, 42},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"Math.pow(2, 31)", false, 0},
        {"-2147483649", false, 0},
        {"2.6", true, 3},
        {"'12'", true, 12},
        {"'abc'", false, 0},
        {"undefined", true, 0},
        {"null", true, 0},
        {"010", true, 8}, // legacy octal literals still work
    };
    for (const auto& c : cases) {
        // Failure must set the result to 0, which -1 makes visible.
        qint32 value = -1;
        EXPECT_EQ(engine.EvaluateInteger(c.script, value), c.ok) << c.script;
        EXPECT_EQ(value, c.expected) << c.script;
    }
}

TEST(LmEngine, StringsAndVariables)
{
    TLmEngine engine(0, {});
    QByteArray value = "kept";
    // An undefined result is a success that takes the default.
    EXPECT_TRUE(engine.EvaluateString("undefined", value, "default"));
    EXPECT_EQ(value, "default");
    // The value still holds "default" from the call before, so finding it again shows that an
    // unknown variable leaves the output alone.
    EXPECT_TRUE(engine.GetVariable("noSuchVariable", value));
    EXPECT_EQ(value, "default");
    ASSERT_TRUE(engine.Execute("var key = [1, 2, 255]; var text = 'caf\xC3\xA9';"));
    EXPECT_TRUE(engine.GetVariable("key", value));
    // An array arrives as a script would turn it into text, joined with commas.
    EXPECT_EQ(value, "1,2,255");
    ISecureStringA secure;
    EXPECT_TRUE(engine.GetVariable("text", secure));
    ASSERT_TRUE(secure);
    EXPECT_EQ(secure->Text(), "caf\xC3\xA9"); // bytes pass through unchanged
    EXPECT_TRUE(engine.EvaluateString("text.length", secure, ""));
    // The two bytes of the last letter are two characters to the script, so the length is 5 and
    // not 4.
    EXPECT_EQ(secure->Text(), "5");
}

TEST(LmEngine, EscapedTextsEvaluateToThemselves)
{
    TLmEngine engine(0, {});
    // Pieces that are awkward inside a literal: quotes, backslashes, line ends, the two Unicode
    // line separators, control characters and a byte that is not UTF-8. The null byte needs a
    // length, as a plain literal would end before it. The letter u after a backslash could start
    // an escape.
    const QByteArray pieces[] = {"\\",
                                 "'",
                                 "\"",
                                 "\r",
                                 "\n",
                                 "\t",
                                 "\xE2\x80\xA8",
                                 "\xE2\x80\xA9",
                                 "\x1F",
                                 "\x01",
                                 "\x0B",
                                 QByteArray(1, '\0'),
                                 "\x7F",
                                 "\xC3\xA9",
                                 "\xE4\xB8\xAD",
                                 "\xFF",
                                 "a",
                                 " ",
                                 "u"};
    // The fixed seed makes a failure repeatable with the same library.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, int(std::size(pieces)) - 1);
    for (int round = 0; round < 300; ++round) {
        QByteArray text;
        // Counts down to 0, so a text has round % 12 + 1 pieces: from 1 to 12, never none.
        for (int k = round % 12; k >= 0; --k)
            text += pieces[pick(rng)];
        for (char quote : {'\'', '"'}) {
            const QByteArray escaped = EscapeJSString(text, quote);
            // The overload for secure strings must give the same bytes as the plain one.
            EXPECT_EQ(EscapeJSString(NewSecureStringA(QByteArrayView(text)), quote)->Text(), escaped);
            QByteArray value;
            // The escaped text is run as a literal in the same kind of quotes it was escaped for.
            // Getting the original back proves that nothing ended the literal early or was lost.
            ASSERT_TRUE(engine.EvaluateString(quote + escaped + quote, value, "")) << escaped.toStdString();
            ASSERT_EQ(value, text) << escaped.toStdString();
        }
    }
    EXPECT_EQ(EscapeJSString("a\\b'c\nd", '\''), "a\\\\b\\'c\\nd");
}

TEST(LmEngine, SetAESSizeSelectsTheKeyLength)
{
    TLmEngine engine(0, {"GibberishAES"});
    qint32 length = 0;
    EXPECT_TRUE(engine.EvaluateInteger("GibberishAES.openSSLKey([1], [2]).key.length", length));
    // Lengths are in bytes. Without any call to SetAESSize the key is the 256-bit one.
    EXPECT_EQ(length, 32);
    engine.SetAESSize(128);
    EXPECT_TRUE(engine.EvaluateInteger("GibberishAES.openSSLKey([1], [2]).key.length", length));
    EXPECT_EQ(length, 16);
    engine.SetAESSize(192); // every size but 128 is AES-256
    EXPECT_TRUE(engine.EvaluateInteger("GibberishAES.openSSLKey([1], [2]).key.length", length));
    EXPECT_EQ(length, 32);
}

TEST(LmEngine, EnginesOfOneThreadAndOfOthers)
{
    auto first = std::make_unique<TLmEngine>(0, QStringList{});
    TLmEngine second(0, {});
    ASSERT_TRUE(first->Execute("var x = 'first';"));
    EXPECT_EQ(Eval(second, "typeof x"), "undefined"); // each engine has its own globals
    // Destroying one engine must not take away what another on the same thread still needs.
    first.reset();
    EXPECT_EQ(Eval(second, "1 + 1"), "2");

    QByteArray fromWorker;
    bool threw = false;
    std::thread worker([&] {
        // This engine is made, used and destroyed on the worker's own thread. Its result is
        // carried out and checked after the join.
        TLmEngine own(0, {"SHA1"});
        own.EvaluateString("hex_sha1('abc')", fromWorker, "");
        try {
            // This engine belongs to the main thread, so the call must throw. It is caught here
            // because an exception that leaves a thread's function ends the process.
            second.Execute("1");
        } catch (const ELockmere&) {
            threw = true;
        }
    });
    worker.join();
    EXPECT_EQ(fromWorker, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_TRUE(threw) << "an engine must refuse calls from another thread";
}

// ---------------------------------------------------------------------------------------

TEST(LmObject, ReadsNamesTypesAndValues)
{
    TLmEngine engine(0, {});
    // One property for each kind of value. In latin the byte E9 stands alone, utf8 holds two bytes
    // for its last letter, and wide is written as an escape, so the script holds one character
    // above 255.
    ASSERT_TRUE(engine.Execute(
        "var holder = {z: 1, a: 'x', m: true, u: undefined, o: {k: 7}, n: null, f: function () {},"
        " d: 2.5, big: 4294967296, nan: 'abc', latin: '\xE9', utf8: 'caf\xC3\xA9', wide: '\\u4e2d',"
        " sym: Symbol('s'), list: [{k: 1}, 'Password', 'login']};"));
    ILmObject holder;
    ASSERT_TRUE(WrapJSObject(engine.GetGlobalObject(), engine)->GetObject("holder", holder));
    ASSERT_TRUE(holder);

    // Names come in the order in which they were defined, not sorted.
    EXPECT_EQ(holder->GetNames().mid(0, 3), QByteArrayList({"z", "a", "m"}));
    EXPECT_EQ(holder->GetNamesW().size(), 15);
    // Missing, undefined and symbol properties all give 0, so 0 does not mean that the name is
    // absent. Null gives 1 just as an object does.
    const struct
    {
        const char* name;
        int type;
    } types[] = {{"missing", 0}, {"u", 0}, {"o", 1}, {"n", 1},  {"f", 2},
                 {"a", 3},       {"d", 4}, {"m", 5}, {"sym", 0}};
    for (const auto& t : types)
        EXPECT_EQ(holder->TypeOfProperty(t.name), t.type) << t.name;

    QString wide;
    EXPECT_TRUE(holder->GetStringW("latin", wide));
    EXPECT_EQ(wide, QString::fromUtf8("\xC3\xA9")); // byte E9 is not UTF-8: its Windows-1252 reading
    EXPECT_TRUE(holder->GetStringW("utf8", wide));
    EXPECT_EQ(wide, QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_TRUE(holder->GetStringW("wide", wide));
    EXPECT_EQ(wide, QString::fromUtf8("\xE4\xB8\xAD"));
    QByteArray text = "old";
    // Undefined is read as an empty text that replaces the old one.
    EXPECT_TRUE(holder->GetString("u", text));
    EXPECT_EQ(text, "");

    double number = -1;
    qint32 integer = -1;
    EXPECT_TRUE(holder->GetNumber("d", number));
    EXPECT_EQ(number, 2.5);
    EXPECT_TRUE(holder->GetInteger("d", integer));
    // 2.5 is rounded up. The next value, 4294967296, is 2 to the power of 32 and does not fit, so
    // that call fails and sets 0.
    EXPECT_EQ(integer, 3);
    EXPECT_FALSE(holder->GetInteger("big", integer));
    EXPECT_EQ(integer, 0);
    EXPECT_FALSE(holder->GetInteger("nan", integer));
    bool flag = false;
    EXPECT_TRUE(holder->GetBoolean("m", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(holder->GetBoolean("z", flag));
    EXPECT_FALSE(flag); // 1 is not true
    ILmObject object;
    EXPECT_FALSE(holder->GetObject("a", object));
    // Null has the type number of an object but cannot be fetched as one, so code that checks the
    // type must still check this result.
    EXPECT_FALSE(holder->GetObject("n", object));
    EXPECT_EQ(object, nullptr);

    ILmObject list;
    ASSERT_TRUE(holder->GetObject("list", list));
    EXPECT_EQ(list->Length(), 3);
    EXPECT_EQ(holder->Length(), 0);
    // The search ignores letter case. IndexOfFirst looks only at the first 2 entries, numbers 0
    // and 1, and so misses the match at 2.
    EXPECT_EQ(list->IndexOf("Login"), 2);
    EXPECT_EQ(list->IndexOfFirst(2, "login"), -1);
    EXPECT_EQ(list->IndexOf("user"), -1);
    EXPECT_EQ(list->GetItem(1), "Password");
    ILmObject item;
    ASSERT_TRUE(list->GetItemObject(0, item));
    EXPECT_TRUE(item->GetInteger("k", integer));
    EXPECT_EQ(integer, 1);
    // A second reference to the same object: the failed call below must leave it in place and not
    // clear it.
    ILmObject unchanged = item;
    EXPECT_FALSE(list->GetItemObject(1, unchanged));
    EXPECT_EQ(unchanged, item);
}

TEST(LmObject, SettersReachTheScript)
{
    TLmEngine engine(0, {});
    ASSERT_TRUE(engine.Execute("var target = {}; var other = {tag: 'o'};"));
    ILmObject global = WrapJSObject(engine.GetGlobalObject(), engine);
    ILmObject target;
    ILmObject other;
    ASSERT_TRUE(global->GetObject("target", target));
    ASSERT_TRUE(global->GetObject("other", other));
    EXPECT_TRUE(target->SetInteger("i", -5));
    EXPECT_TRUE(target->SetString("s", "caf\xC3\xA9"));
    EXPECT_TRUE(target->SetObject("o", other));
    // The strict comparison shows that the script got the very same object and no copy. The text
    // counts 5 characters, one for each byte.
    EXPECT_EQ(Eval(engine, "[target.i, target.s.length, target.o === other].join()"), "-5,5,true");
}

TEST(LmObject, HandlesSurviveMovingCollections)
{
    TLmEngine engine(0, {});
    ASSERT_TRUE(engine.Execute("var holder = {name: 'kept', list: [1, 2, 3]};"));
    ILmObject holder;
    ASSERT_TRUE(WrapJSObject(engine.GetGlobalObject(), engine)->GetObject("holder", holder));
    // The script gives up its own reference, so only the handle keeps the object alive. The
    // discarded objects leave gaps for the collections below to close.
    ASSERT_TRUE(engine.Execute("holder = undefined; var junk = []; for (var i = 0; i < 20000; i++) "
                               "junk.push({i: i}); junk = null;"));
    JSContext* cx = engine.GetContext();
    for (int i = 0; i < 2; ++i) {
        JS::PrepareForFullGC(cx);
        // A shrinking collection compacts the heap and may move objects, so the handle has to
        // follow its object to the new address.
        JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
    }
    QByteArray name;
    EXPECT_TRUE(holder->GetString("name", name));
    EXPECT_EQ(name, "kept");
    ILmObject list;
    ASSERT_TRUE(holder->GetObject("list", list));
    EXPECT_EQ(list->Length(), 3);
}

TEST(LmObject, OutlivingItsEngineIsHarmless)
{
    ILmObject kept;
    {
        // The engine lives only in this block, while the handle outside goes on without it. Its
        // calls must then answer with false, an empty list or 0 and not touch the engine.
        TLmEngine engine(0, {});
        ASSERT_TRUE(engine.Execute("var holder = {a: 1};"));
        ASSERT_TRUE(WrapJSObject(engine.GetGlobalObject(), engine)->GetObject("holder", kept));
    }
    QByteArray text;
    EXPECT_FALSE(kept->GetString("a", text));
    EXPECT_TRUE(kept->GetNames().isEmpty());
    EXPECT_EQ(kept->Length(), 0);
    EXPECT_FALSE(kept->SetInteger("a", 2));
}

// ---------------------------------------------------------------------------------------

TEST(JavaScriptText, FixJSONNulls)
{
    // The missing value becomes null right after the colon, and the white space that follows stays
    // where it was.
    const struct
    {
        QByteArray text;
        QByteArray expected;
    } cases[] = {
        {"{\"a\": }", "{\"a\":null }"},
        {"{\"a\":1,\"b\":\r\n}", "{\"a\":1,\"b\":null\r\n}"},
        {"{\"a\":{\"b\":  },\"c\":}", "{\"a\":{\"b\":null  },\"c\":null}"},
        {"{\"a\":\"x\"}", "{\"a\":\"x\"}"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FixJSONNulls(c.text), c.expected) << c.text.toStdString();
}

TEST(JavaScriptText, ReadJSONFileForEval)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // With a default, the text must be an object: it is cut behind the closing brace or at a null
    // byte, a byte order mark and leading space go, and anything else gives the default. With an
    // empty default the text is kept as it is, xy included. The round brackets make a script read
    // the brace as an object and not as a block.
    const struct
    {
        QByteArray content; // null: no file
        QByteArray defaultText;
        QByteArray expected;
    } cases[] = {
        {"{\"a\":1}xy", "{}", "({\"a\":1})"},
        {"[1,2]", "{}", "({})"},
        {"", "{}", "({})"},
        {QByteArray(), "[]", "([])"},
        {QByteArray("{\"a\":1}\0{junk", 13), "{}", "({\"a\":1})"},
        {"\xEF\xBB\xBF\n {\"a\":1}\n", "{}", "({\"a\":1})"},
        {"{\"a\":1}xy", "", "({\"a\":1}xy)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::number(++n));
        // A null array means that no file is made, while an empty one makes an empty file; both
        // must end in the default.
        if (!c.content.isNull()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        EXPECT_EQ(ReadJSONFileForEval(path, c.defaultText), c.expected) << n;
    }
}

TEST(JavaScriptText, JSONArraysOfLines)
{
    // The empty line is left out of the array, so four lines give three entries. The others need
    // escapes or are not ASCII.
    const QStringList lines = {"a", "", QString::fromUtf8("qu\"ote\\ \xC3\xA9\xE2\x80\xA8\ttab\x01"), "b"};
    const QByteArray json = StringsToJSONArray(lines);
    QStringList hex;
    for (const QString& line : lines)
        hex << QString::fromLatin1(line.toUtf8().toHex());
    QByteArray out;
    // Python parses the JSON with its own reader. The expected lines travel as hex, so that no
    // quote or control character is changed on the way.
    ASSERT_EQ(lm::test::RunPython(
                  QStringList{"-c", "import json,sys; got=json.loads(sys.stdin.buffer.read().decode());"
                                    "want=[bytes.fromhex(h).decode() for h in sys.argv[1:] if h];"
                                    "print(got == want, len(got))"} +
                      hex,
                  json, &out),
              0);
    EXPECT_EQ(out, "True 3\n") << json.toStdString();
    EXPECT_EQ(StringsToJSONArray({}), "[]");
    // CR LF, CR and LF each end a line, and the empty line between a and b is dropped.
    EXPECT_EQ(WideTextToJSONArray("a\r\n\r\nb\rc\n"), "[\"a\",\"b\",\"c\"]");
}

TEST(JavaScriptText, EvalJSONFileParsesAndNeverRunsTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const char* name, const QByteArray& content) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    };
    TLmEngine engine(0, {});

    ILmObject object;
    // A semicolon and a line end behind the object are accepted.
    ASSERT_TRUE(
        EvalJSONFile(engine, write("good", "{\"title\":\"caf\xC3\xA9\",\"n\":[1,2]};\n"), "{}", object));
    QString title;
    EXPECT_TRUE(object->GetStringW("title", title));
    EXPECT_EQ(title, QString::fromUtf8("caf\xC3\xA9"));

    // Script in a vault file is a syntax error, not code that runs.
    const QString hostile = write("hostile", "{\"a\":(function(){ ran = 1; return 1; })()}");
    ILmObject untouched = object;
    try {
        EvalJSONFile(engine, hostile, "{}", untouched);
        ADD_FAILURE() << "no error for script text";
    } catch (const ELmJavaScript& e) {
        // The message ends with the file's path in brackets, so the user can tell which file is
        // damaged.
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral(" (") + hostile + QLatin1Char(')')))
            << e.Message().toStdString();
    }
    EXPECT_EQ(untouched, object);
    // Both the start value and the default are true, so false can only come from the script. It
    // shows that the function in the file did not set ran.
    bool ran = true;
    EXPECT_TRUE(engine.EvaluateBoolean("typeof ran !== 'undefined'", ran, true));
    EXPECT_FALSE(ran);

    ILmObject items;
    // For a missing file the default text is parsed instead, which gives an empty array and no
    // error.
    ASSERT_TRUE(EvalJSONFile(engine, dir.filePath(QStringLiteral("missing")), "[]", items));
    EXPECT_EQ(items->Length(), 0);
}
