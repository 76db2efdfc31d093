// A fuzz run of the proxy-script evaluator: random scripts, answers and URLs from a fixed seed,
// and mutations of the scripts in tests/fixtures/proxy-scripts. Whatever the script does, the
// evaluation must end with a result, and its answer must keep to the bounds.
#include "foundation/uProxy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace lm;

namespace {

// Builds random input from one generator. Each draw moves it on, so an added or reordered Pick
// changes everything generated after it.
class TProxyFuzzer
{
  public:
    explicit TProxyFuzzer(unsigned seed) : m_rng(seed) {}

    // Both ends are included, and lo must not be above hi.
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }
    template <typename T, size_t N> const T& OneOf(const T (&list)[N])
    {
        return list[size_t(Pick(0, int(N) - 1))];
    }

    QByteArray Bytes(int maxLength)
    {
        QByteArray out;
        const int n = Pick(0, maxLength);
        for (int i = 0; i < n; ++i)
            out += char(Pick(0, 255));
        return out;
    }

    // Joins parts that are valid, odd or broken, so that the result ranges from ordinary URLs to
    // text that is none.
    QString Url()
    {
        static const char* const schemes[] = {"http", "https", "ftp", "ws", "file", "", "HTTP", "x-y"};
        static const char* const hosts[] = {
            "a",        "www.example.com", "食狮.中国",      "xn--85x722f.xn--fiqs8s",
            "[::1]",    "127.0.0.1",       "Bücher.Example", "",
            "a..b",     "-x-.y",           "\"quoted\"",     "h\\\\x",
            "ex ample", "%41%42",          "a.b.c.d.e.f.g"};
        // One tail closes a string literal and adds a statement of its own, others bring line
        // separators or a line break: a URL must reach the script as data, whatever it contains.
        static const char* const tails[] = {
            "/",        "",       "/p?q=1#f", ":8080/", ":99999/", "/\u2028\u2029", "/\"); throw 1; (\"",
            "/\\u0000", "?a=\r\n"};
        QString url = QString::fromUtf8(OneOf(schemes));
        // Five times in six the separator is there; otherwise scheme and host run together.
        if (Pick(0, 5) > 0)
            url += QStringLiteral("://");
        if (Pick(0, 6) == 0)
            url += QStringLiteral("user:pw@");
        url += QString::fromUtf8(OneOf(hosts)) + QString::fromUtf8(OneOf(tails));
        if (Pick(0, 8) == 0)
            url += QString::fromLatin1(Bytes(40));
        return url;
    }

    // Gives an expression for the return statement that Script writes, where url and host are the
    // parameters. Besides proxy texts there are values that are not strings, and an object whose
    // toString throws.
    QByteArray Answer()
    {
        static const char* const answers[] = {"'PROXY p:1'",
                                              "'DIRECT'",
                                              "'proxy  q ; DIRECT'",
                                              "'PROXY [::1]:3128'",
                                              "'PROXY h:99999'",
                                              "'SOCKS s:1'",
                                              "url + ' ' + host",
                                              "'PROXY ' + host + ':8080'",
                                              "undefined",
                                              "null",
                                              "42",
                                              "{}",
                                              "[1, [2, [3]]]",
                                              "Symbol('s')",
                                              "({ toString: function () { throw 1; } })",
                                              "({ toString: function () { return 'PROXY t:2'; } })",
                                              "'PROXY ' + 'x'.repeat(70000)",
                                              "'\\u0000PROXY z:1'",
                                              "'PROXY \\u98df:1'",
                                              "Promise.resolve('PROXY r:1')",
                                              "function () {}",
                                              "new Proxy({}, {})",
                                              "String.fromCharCode(0xD800) + 'PROXY'"};
        return OneOf(answers);
    }

    // Used at the top level and inside the function alike. At the top level those that name url or
    // host throw, as the script declares neither there. One entry does not even parse: failing
    // scripts are wanted too.
    QByteArray Statement()
    {
        static const char* const statements[] = {
            "var x = shExpMatch(url, '*' + host + '*');",
            "var x = dnsDomainIs(host, '.example.com') || isPlainHostName(host);",
            "var x = isInNet(dnsResolve(host) || '0.0.0.0', '10.0.0.0', '255.0.0.0');",
            "var x = dnsDomainLevels(host) + convert_addr('1.2.3.4');",
            "var x = weekdayRange('FRI', 'MON', 'GMT') && dateRange(1, 'JAN', 31, 'DEC') && timeRange(0, 0, "
            "0, 23, 59, 59);",
            "var x = localHostOrDomainIs(host, 'www.example.com');",
            "var x = myIpAddress(); isResolvable('name.invalid');",
            "Promise.resolve(1).then(function (v) { return v + 1; }).then(function () { throw 2; });",
            "(async function () { await null; await Promise.all([1, Promise.reject(3)]); })().catch(function "
            "() {});",
            "try { import('m.js').catch(function () {}); } catch (e) {}",
            "var s = ''; for (var i = 0; i < 1000; ++i) s += i;",
            "var a = []; a.length = 1000; a.join('-');",
            "try { (function r(n) { return r(n + 1) + 1; })(0); } catch (e) {}",
            "JSON.parse('[' + '1,'.repeat(100) + '1]');",
            "try { eval(String.fromCharCode(0x7b, 0x28)); } catch (e) {}",
            "/(a+)+b/.test('aaaaaaaaaaaaaaaaaaaa');",
            "var big = 'y'.repeat(1 << 20); big = big + big;",
            "throw new Error('top');",
            "var o = {}; o.__proto__ = null; Object.defineProperty(o, 'k', { get: function () { return 1; } "
            "});",
            "new FinalizationRegistry(function () {}).register({}, 1);",
            "var w = new WeakRef({});",
            "}{ syntax (",
            "getHostByName(); getHostByName(undefined); getHostByName('');",
        };
        return OneOf(statements);
    }

    QByteArray Script()
    {
        QByteArray script;
        // Up to five statements run while the script loads, and up to two more when the function
        // is called.
        const int n = Pick(0, 5);
        for (int i = 0; i < n; ++i)
            script += Statement() + '\n';
        script += "function FindProxyForURL(url, host) {\n";
        for (int i = Pick(0, 2); i > 0; --i)
            script += "    " + Statement() + '\n';
        script += "    return " + Answer() + ";\n}\n";
        // One script in ten ends in up to 30 stray bytes, which may leave it impossible to parse.
        if (Pick(0, 9) == 0)
            script += Bytes(30);
        return script;
    }

    // Takes the text by value, so the corpus stays as read and each mutation starts from the
    // original.
    QByteArray Mutated(QByteArray text)
    {
        // Stops early once removals have emptied the text, as Pick(0, -1) would have no valid
        // range.
        for (int i = Pick(1, 6); i > 0 && !text.isEmpty(); --i) {
            const qsizetype at = Pick(0, int(text.size()) - 1);
            switch (Pick(0, 3)) {
            case 0:
                text[at] = char(Pick(0, 255));
                break;
            case 1:
                text.remove(at, Pick(1, 8));
                break;
            case 2:
                text.insert(at, Statement());
                break;
            default:
                // Repeats a piece of up to 30 bytes at another place. mid returns a copy, so the
                // text can be inserted into itself.
                text.insert(at, text.mid(Pick(0, int(text.size()) - 1), Pick(1, 30)));
                break;
            }
        }
        return text;
    }

  private:
    std::mt19937 m_rng;
};

// Sorted by name, because the random draws are handed out in this order and another one would pair
// the scripts with other mutations. Files that cannot be opened are left out.
std::vector<QByteArray> Corpus()
{
    std::vector<QByteArray> scripts;
    const QDir dir(QStringLiteral(LM_FIXTURES_DIR "/proxy-scripts"));
    for (const QString& name : dir.entryList({QStringLiteral("*.pac")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            scripts.push_back(file.readAll());
    }
    return scripts;
}

// Runs one script for one URL and checks what must hold whatever it did.
void Check(const QByteArray& script, const QString& url)
{
    QByteArray answer;
    const TProxyScriptResult result = EvaluateProxyScript(script, url, answer);
    // Holds for each result, not only Answered. A failed ASSERT leaves this function alone, so the
    // caller's loop goes on with the next script.
    ASSERT_LE(answer.size(), kMaxProxyAnswerSize) << script.toStdString();
    QString host, port;
    // DIRECT is a proper answer that names no proxy, so a failed parse is no error. Only a parse
    // that succeeds owes a host and a port.
    if (result == TProxyScriptResult::Answered && ParseProxyAnswer(answer, host, port)) {
        EXPECT_FALSE(host.isEmpty()) << answer.toStdString();
        EXPECT_FALSE(port.isEmpty()) << answer.toStdString();
    }
}

} // namespace

TEST(ProxyScriptFuzz, CorpusAndItsMutationsEndWithAResult)
{
    const std::vector<QByteArray> corpus = Corpus();
    // Without this a wrong fixture path would give an empty corpus, and the test would pass having
    // run nothing.
    ASSERT_GE(corpus.size(), size_t(5));
    TProxyFuzzer fuzz(20260611);
    for (const QByteArray& script : corpus) {
        Check(script, fuzz.Url());
        for (int i = 0; i < 6; ++i)
            Check(fuzz.Mutated(script), fuzz.Url());
    }
}

TEST(ProxyScriptFuzz, RandomScriptsEndWithAResult)
{
    TProxyFuzzer fuzz(20260612);
    QElapsedTimer clock;
    clock.start();
    // Eighty evaluations share the 60 seconds checked below, 750 ms each on average.
    for (int i = 0; i < 80; ++i)
        Check(fuzz.Script(), fuzz.Url());
    // Nothing here loops: each evaluation ends long before its time limit.
    EXPECT_LT(clock.elapsed(), 60000);
}

TEST(ProxyScriptFuzz, RandomAnswersAndUrlsKeepTheirForm)
{
    TProxyFuzzer fuzz(20260613);
    for (int i = 0; i < 20000; ++i) {
        QByteArray answer = fuzz.Bytes(24);
        // Random bytes would hardly ever start with the keyword, so about half of the answers get
        // it in front, in two spellings and with a space or a tab.
        if (fuzz.Pick(0, 1) == 0)
            answer.prepend(fuzz.Pick(0, 1) ? "PROXY " : "proxy\t");
        QString host, port;
        if (ParseProxyAnswer(answer, host, port)) {
            EXPECT_FALSE(host.isEmpty()) << answer.toHex().toStdString();
            bool ok = false;
            const int number = port.toInt(&ok);
            EXPECT_TRUE(ok && number > 0 && number < 65536) << answer.toHex().toStdString();
        }
        const QString url = fuzz.Url();
        const QString seenHost = ProxyScriptHost(url);
        // URLs and hosts without a usable form are passed over. The host shown to scripts is
        // already in ASCII form, so converting it once more must change nothing.
        if (!ProxyScriptURL(url).isEmpty() && !QUrl::toAce(seenHost).isEmpty()) {
            EXPECT_EQ(QString::fromLatin1(QUrl::toAce(seenHost)), seenHost) << url.toStdString();
        }
    }
}
