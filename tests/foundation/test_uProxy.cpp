/*
 * Checks how a proxy is picked for a URL and what a proxy script may do on the way. Settings
 * choose the mode; in script mode a PAC file is downloaded, cached, evaluated under limits of
 * time, memory and size, and its answer parsed into host and port. The tests take these stages
 * singly and also end to end, against local fixture servers. Script cache, script lifetime and
 * credentials prompt are shared by the whole process, so the tests that touch them run in a
 * fixture that resets them.
 */
#include "foundation/VqProxy.h"
#include "foundation/uHTTP.h"
#include "foundation/uProxy.h"
#include "foundation/uProxySettings.h"
#include "tests/foundation/HttpTestSupport.h"
#include "tests/foundation/SettingsTestSupport.h"
#include "tests/support/HeapScan.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace lm;
using namespace lm::test;

namespace {

// Gives each test fresh settings, an empty script cache and a directory of its own for scripts. A
// test that reads settings or looks up a proxy through a script URL belongs here; one that only
// calls the evaluator or a parser can be a plain TEST.
class ProxyTest : public TFreshSettings
{
  protected:
    void SetUp() override
    {
        TFreshSettings::SetUp();
        ClearProxyScriptCache();
        ASSERT_TRUE(m_files.isValid());
    }
    void TearDown() override
    {
        // The prompt may hold references to locals of the finished test, as the one that counts
        // its calls does, so it must not stay installed.
        SetProxyCredentialsPrompt(nullptr);
        ClearProxyScriptCache();
        SetProxyScriptLifetime(std::chrono::minutes(15));
        TFreshSettings::TearDown();
    }
    // Replaces the whole file: WriteOnly truncates, and the QFile destructor flushes and closes,
    // so the new content is in place on return. A failed ASSERT leaves only this helper, not the
    // calling test.
    void WriteFile(const QString& name, const QByteArray& content)
    {
        QFile file(m_files.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Uses EXPECT because ASSERT needs a function that returns void. The server is a local of the
    // test, so it ends before the fixture deletes the directory it serves.
    std::unique_ptr<TFixtureServer> ServeFiles()
    {
        auto server = std::make_unique<TFixtureServer>(QStringList{"serve", "--files", m_files.path()});
        EXPECT_TRUE(server->IsRunning());
        return server;
    }

    QTemporaryDir m_files;
};

// An environment variable set for one test.
class TScopedEnv
{
  public:
    TScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~TScopedEnv()
    {
        // An empty variable and an unset one both read as an empty array, so the flag decides
        // between restoring and removing.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

  private:
    // Kept as a pointer, so the name must outlive the object; a string literal does.
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

QByteArray Evaluate(const QByteArray& script, const QString& url)
{
    QByteArray answer;
    EXPECT_EQ(EvaluateProxyScript(script, url, answer), TProxyScriptResult::Answered) << script.toStdString();
    return answer;
}

// Asks the fixture server how often this path was requested. The count comes back as text; a
// failed request gives "?", which equals no expected count.
QByteArray Hits(TFixtureServer& server, const QString& path)
{
    TLmRedirectHTTP http;
    QString url = server.URL(QStringLiteral("/hits?path=") + path);
    return http.GetURL(url) ? http.Document() : QByteArray("?");
}

} // namespace

TEST_F(ProxyTest, ScriptRoutesARequestThroughTheProxyItNamesAndIsDownloadedOnce)
{
    TFixtureServer proxy({"proxy"});
    ASSERT_TRUE(proxy.IsRunning());
    WriteFile(QStringLiteral("proxy.pac"), "function FindProxyForURL(url, host) {\n"
                                           "  if (host == '127.0.0.1' && shExpMatch(url, '*/ok'))\n"
                                           "    return 'PROXY 127.0.0.1:" +
                                               QByteArray::number(proxy.Port()) +
                                               "; DIRECT';\n"
                                               "  return 'DIRECT';\n"
                                               "}\n");
    const auto server = ServeFiles();
    WriteSettingInteger(siProxy, pmAutoConfig);
    WriteSettingString(siProxyAutoConfigURL, server->URL(QStringLiteral("/files/proxy.pac")));

    TLmHTTP routed;
    QString url = server->URL(QStringLiteral("/ok"));
    EXPECT_TRUE(routed.GetWithTimeout(url, 5000));
    EXPECT_EQ(routed.Document(), "hello");
    EXPECT_EQ(routed.HeaderValue("via"), "lockmere-test-proxy");
    EXPECT_EQ(routed.ProxyHost(), "127.0.0.1");
    // A client sends a proxy the full URL in the request line, where a server reached directly
    // gets only the path.
    EXPECT_TRUE(proxy.Lines().contains("request GET " + url.toUtf8() + " HTTP/1.1"));

    TLmHTTP direct;
    url = server->URL(QStringLiteral("/slow?ms=1"));
    EXPECT_TRUE(direct.GetWithTimeout(url, 5000));
    EXPECT_TRUE(direct.HeaderValue("via").isEmpty());
    EXPECT_TRUE(direct.ProxyHost().isEmpty());

    EXPECT_EQ(Hits(*server, QStringLiteral("/files/proxy.pac")), "1");
}

// A program that runs for days follows a script that changed.
TEST_F(ProxyTest, AScriptIsFetchedAgainOnceItsLifetimeIsOver)
{
    // Long enough that a slow, loaded machine still asks twice within it.
    constexpr auto lifetime = std::chrono::seconds(4);
    SetProxyScriptLifetime(lifetime);
    WriteFile(QStringLiteral("moving.pac"),
              "function FindProxyForURL(url, host) { return 'PROXY 10.0.0.1:8080'; }");
    const auto server = ServeFiles();
    const QString script = server->URL(QStringLiteral("/files/moving.pac"));
    QString host, port;
    EXPECT_TRUE(FindProxyByScript(script, QStringLiteral("http://example.com/"), host, port));
    // Taken after the lookup returned, so it is no earlier than the download. Waiting for the
    // lifetime from here, plus 100 ms, is sure to pass the expiry.
    const auto fetched = std::chrono::steady_clock::now();
    WriteFile(QStringLiteral("moving.pac"),
              "function FindProxyForURL(url, host) { return 'PROXY 10.0.0.2:8081'; }");
    EXPECT_TRUE(FindProxyByScript(script, QStringLiteral("http://example.com/"), host, port));
    EXPECT_EQ(host, "10.0.0.1") << "kept within its lifetime";
    std::this_thread::sleep_until(fetched + lifetime + std::chrono::milliseconds(100));
    EXPECT_TRUE(FindProxyByScript(script, QStringLiteral("http://example.com/"), host, port));
    EXPECT_EQ(host + ':' + port, "10.0.0.2:8081");
    EXPECT_EQ(Hits(*server, QStringLiteral("/files/moving.pac")), "2");
}

TEST_F(ProxyTest, EnteredProxyGetsTheStoredCredentials)
{
    // The space and the ö show that the password arrives whole and in the right encoding, which a
    // plain ASCII one could not.
    TFixtureServer proxy({"proxy", "--auth", QStringLiteral("alice:pa55 wörd")});
    ASSERT_TRUE(proxy.IsRunning());
    const auto server = ServeFiles();
    WriteSettingInteger(siProxy, pmManual);
    WriteSettingString(siProxyHost, u"127.0.0.1");
    WriteSettingString(siProxyPort, QString::number(proxy.Port()));
    WriteSettingString(siProxyUser, u"alice");
    const struct
    {
        const char16_t* password;
        bool ok;
    } cases[] = {{u"wrong", false}, {u"pa55 wörd", true}};
    for (const auto& c : cases) {
        WriteSettingString(siProxyPass, c.password);
        // A new client for each password, so that no connection or header carries over from the
        // case before.
        TLmHTTP http;
        QString url = server->URL(QStringLiteral("/ok"));
        EXPECT_EQ(http.GetWithTimeout(url, 5000), c.ok);
        EXPECT_EQ(http.ResultCode(), c.ok ? 200 : 407);
    }
    // Nor is the header libcurl made of them left behind in memory it freed.
    if (test::kHeapScanUsable) {
        // Basic authentication sends user, colon and password in Base64. This is that text for the
        // right password, with ö as the two UTF-8 bytes C3 B6.
        EXPECT_EQ(CopiesInUnlockedMemory(QByteArray("alice:pa55 w\xc3\xb6rd").toBase64()), 0);
    }
}

TEST_F(ProxyTest, HangingScriptIsStoppedAtItsDeadlineAndNotRunAgain)
{
    SetProxyScriptLifetime(std::chrono::milliseconds(1500));
    WriteFile(QStringLiteral("hang.pac"), "function FindProxyForURL(url, host) { for (;;) {} }");
    const auto server = ServeFiles();
    const QString script = server->URL(QStringLiteral("/files/hang.pac"));
    QString host, port;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(FindProxyByScript(script, QStringLiteral("http://example.com/"), host, port));
    // The lower bound shows that the script ran up to its deadline and did not fail early for
    // another reason, with 100 ms of slack for timers. The 3000 ms above leave room for the
    // download and for stopping the script.
    EXPECT_GE(clock.elapsed(), kProxyScriptTimeLimitMs - 100);
    EXPECT_LT(clock.elapsed(), kProxyScriptTimeLimitMs + 3000);
    clock.restart();
    // Another URL on purpose: the failure is remembered for the script, not for one address.
    // Running it again would cost the full time limit, which the bound of one second rules out.
    EXPECT_FALSE(FindProxyByScript(script, QStringLiteral("http://example.org/"), host, port));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(host.isEmpty());

    // Until its lifetime is over: then it is fetched again, perhaps mended.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    WriteFile(QStringLiteral("hang.pac"),
              "function FindProxyForURL(url, host) { return 'PROXY 10.0.0.3:3128'; }");
    EXPECT_TRUE(FindProxyByScript(script, QStringLiteral("http://example.com/"), host, port));
    EXPECT_EQ(host, "10.0.0.3");
}

TEST(ProxyScript, CancelStopsARunningScript)
{
    const auto cancel = std::make_shared<TLmCancelToken>();
    std::thread other([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel->Cancel();
    });
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    // The loop stands at the top level, so the run never reaches a call of FindProxyForURL. A
    // cancelled run gives Failed, unlike one ended by the deadline, which the promise tests expect
    // as Stopped.
    EXPECT_EQ(EvaluateProxyScript("for (;;) {}", QStringLiteral("http://a/"), answer, cancel),
              TProxyScriptResult::Failed);
    EXPECT_LT(clock.elapsed(), kProxyScriptTimeLimitMs - 1000);
    // A std::thread destroyed while joinable terminates the process. The checks above are EXPECTs,
    // so a failure still gets here.
    other.join();
}

TEST_F(ProxyTest, ScriptThatExhaustsMemoryGivesNoProxy)
{
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    // Each turn adds an array of 1 << 20 bytes, one MiB, and keep refers to them all, so garbage
    // collection can free none. The loop has no exit of its own.
    const TProxyScriptResult result =
        EvaluateProxyScript("var keep = []; for (;;) keep.push(new Uint8Array(1 << 20));"
                            "function FindProxyForURL(url, host) { return 'PROXY p:1'; }",
                            QStringLiteral("http://example.com/"), answer);
    EXPECT_EQ(result, TProxyScriptResult::OutOfMemory);
    EXPECT_LT(clock.elapsed(), kProxyScriptTimeLimitMs); // stopped by the bound, not the deadline
}

TEST_F(ProxyTest, ScriptOfTheSizeLimitOrMoreIsIgnored)
{
    // Ends in an opened line comment, so padding of whatever length leaves the script valid and
    // size alone decides.
    const QByteArray body = "function FindProxyForURL(url, host) { return 'PROXY p1:81'; }\n//";
    WriteFile(QStringLiteral("limit.pac"), body + QByteArray(kMaxProxyScriptSize - body.size(), 'x'));
    // The three bytes of the byte order mark come off the padding: 3 + body + (limit - 1 - body -
    // 3) is one byte under the limit. The other file has exactly the limit and is refused.
    WriteFile(QStringLiteral("below.pac"),
              "\xEF\xBB\xBF" + body + QByteArray(kMaxProxyScriptSize - 1 - body.size() - 3, 'x'));
    const auto server = ServeFiles();
    QString host, port;
    EXPECT_FALSE(FindProxyByScript(server->URL(QStringLiteral("/files/limit.pac")),
                                   QStringLiteral("http://a/"), host, port));
    EXPECT_TRUE(FindProxyByScript(server->URL(QStringLiteral("/files/below.pac")),
                                  QStringLiteral("http://a/"), host, port));
    EXPECT_EQ(host, "p1");
    EXPECT_EQ(port, "81");
    EXPECT_FALSE(FindProxyByScript(server->URL(QStringLiteral("/files/missing.pac")),
                                   QStringLiteral("http://a/"), host, port));
    EXPECT_FALSE(FindProxyByScript({}, QStringLiteral("http://a/"), host, port));
}

TEST(ProxyScript, SeesTheHostAndAUrlWithoutSecrets)
{
    const QByteArray script = "function FindProxyForURL(url, host) { return url + ' ' + host; }";
    // User info and fragment are dropped for both schemes. Plain http keeps path and query, while
    // https is cut down to scheme and host: the last https case loses /path?token=1 and keeps a
    // bare slash.
    const struct
    {
        const char* url;
        const char* seen;
    } cases[] = {
        {"http://www.sub.example.co.uk:8080/p?q=1",
         "http://www.sub.example.co.uk:8080/p?q=1 www.sub.example.co.uk"},
        {"http://user:pw@intranet/page#part", "http://intranet/page intranet"},
        {"https://user:pw@Secure.Example.com/path?token=1#f",
         "https://secure.example.com/ secure.example.com"},
        {"http://[::1]:8080/", "http://[::1]:8080/ [::1]"},
        // The host in the URL's own ASCII form, so that one rule serves both spellings.
        {"http://食狮.中国/", "http://xn--85x722f.xn--fiqs8s/ xn--85x722f.xn--fiqs8s"},
        {"http://xn--85x722f.xn--fiqs8s/", "http://xn--85x722f.xn--fiqs8s/ xn--85x722f.xn--fiqs8s"},
        {"http://Bücher.Example/", "http://xn--bcher-kva.example/ xn--bcher-kva.example"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Evaluate(script, QString::fromUtf8(c.url)), c.seen) << c.url;
}

TEST(ProxyScript, SupportFunctionsGiveTheCustomaryAnswers)
{
    // Each entry is a JavaScript expression that must be true at whatever time the test runs, so
    // the weekday range spans the whole week and timeRange need only return something defined.
    // convert_addr packs the bytes from the left: 1 * 16777216 + 2 * 65536 + 3 * 256 + 4 =
    // 16909060.
    const QByteArray checks[] = {
        "isInNet('192.168.1.5', '192.168.0.0', '255.255.0.0')",
        "!isInNet('10.1.1.1', '192.168.0.0', '255.255.0.0')",
        "shExpMatch('http://a.b/c', '*.b/*')",
        "!shExpMatch('a.b', 'a?c')",
        "shExpMatch('a\\nb\\r\\u2028c', 'a*c')", // a wildcard takes line breaks too
        "shExpMatch('a\\nb', 'a?b')",
        "dnsDomainLevels('www.a.com') == 2",
        "localHostOrDomainIs('www', 'www.a.com')",
        "!localHostOrDomainIs('www.b.com', 'www.a.com')",
        "isPlainHostName('intranet') && !isPlainHostName('a.b')",
        "dnsDomainIs('www.a.com', '.a.com') && !dnsDomainIs('www.b.com', '.a.com')",
        "dnsResolve('localhost') == '127.0.0.1'",
        "dnsResolve('') === null && !isResolvable('name.invalid')",
        "/^\\d+\\.\\d+\\.\\d+\\.\\d+$/.test(myIpAddress())",
        "getHostByName() === undefined && getHostByName('undefined') === undefined",
        "convert_addr('1.2.3.4') == 16909060",
        "weekdayRange('SUN', 'SAT') && timeRange(0, 23) !== undefined",
    };
    // Turns each check into "(check) ? 1 : 0", so one evaluation covers the list and the digit at
    // position i belongs to check i.
    QByteArray list;
    for (const QByteArray& check : checks)
        list += (list.isEmpty() ? "" : ", ") + ("(" + check + ") ? 1 : 0");
    const QByteArray answer =
        Evaluate("function FindProxyForURL(url, host) { return [" + list + "].join(''); }",
                 QStringLiteral("http://a/"));
    // A check that throws costs the whole answer; stopping here keeps the loop below from indexing
    // past its end.
    ASSERT_EQ(answer.size(), qsizetype(std::size(checks)));
    for (size_t i = 0; i < std::size(checks); ++i)
        EXPECT_EQ(answer[qsizetype(i)], '1') << checks[i].toStdString();
}

TEST(ProxyScript, TakesOnlyAFirstProxyAnswer)
{
    // The first entry alone counts, so DIRECT before PROXY means no proxy. The keyword may be in
    // either case, a missing port becomes 80, a bare IPv6 address gets brackets, and a port above
    // 65535 or a user part refuses the entry.
    const struct
    {
        const char* answer;
        bool found;
        const char* host;
        const char* port;
    } cases[] = {
        {"PROXY proxy.local:8080; DIRECT", true, "proxy.local", "8080"},
        {"proxy p1", true, "p1", "80"},
        {"  PROXY [::1]:3128 ", true, "[::1]", "3128"},
        {"PROXY ::1", true, "[::1]", "80"},
        {"DIRECT", false, "", ""},
        {"DIRECT; PROXY p:1", false, "", ""},
        {"SOCKS h:1", false, "", ""},
        {"PROXY", false, "", ""},
        {"PROXY h:99999", false, "", ""},
        {"PROXY user@evil:80", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        QString host, port;
        EXPECT_EQ(ParseProxyAnswer(c.answer, host, port), c.found) << c.answer;
        EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.answer;
        EXPECT_EQ(port, QString::fromLatin1(c.port)) << c.answer;
    }
}

TEST(ProxyScript, TakesOnlyAPortOfDigits)
{
    // QByteArrayLiteral takes its length from the array, so the NUL bytes stay in the answer. In
    // the first entry the last escape is \00, since 9 is no octal digit, and the text goes on with
    // 99. The last entry is all digits, but six of them; 08080 below has five and passes.
    const QByteArray refused[] = {
        QByteArrayLiteral("PROXY h:999\0\0\0\0\0\0\0\0\0\0\0\0099"),
        QByteArrayLiteral("PROXY h:80\0"),
        "PROXY h:0x50",
        "PROXY h:8 0",
        "PROXY h:+80",
        "PROXY h:\xd9\xa8\xd9\xa0",
        "PROXY h:000080",
    };
    for (const QByteArray& answer : refused) {
        QString host, port;
        EXPECT_FALSE(ParseProxyAnswer(answer, host, port)) << answer.toHex().constData();
        EXPECT_TRUE(host.isEmpty() && port.isEmpty()) << answer.toHex().constData();
    }
    QString host, port;
    EXPECT_TRUE(ParseProxyAnswer("PROXY h:08080", host, port));
    EXPECT_EQ(port, QStringLiteral("08080"));
}

TEST(SystemProxy, ParsesServerValuesAndProxyLists)
{
    // A value holds one server per protocol or a single one without a protocol. The flag picks the
    // ftp= entry, otherwise http= is taken; a missing port becomes 80.
    const struct
    {
        const char* value;
        bool ftp;
        const char* host;
        const char* port;
    } servers[] = {
        {"http=h1:81;https=h2:82", false, "h1", "81"},
        {"ftp=f:21;http=h1:81", true, "f", "21"},
        {"h3", false, "h3", "80"},
        {"[fe80::1]:8080", false, "[fe80::1]", "8080"},
    };
    for (const auto& c : servers) {
        QString host, port;
        EXPECT_TRUE(ParseSystemProxyServer(QString::fromLatin1(c.value), c.ftp, host, port)) << c.value;
        EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.value;
        EXPECT_EQ(port, QString::fromLatin1(c.port)) << c.value;
    }
    // Here spaces separate the entries, and the URL's scheme picks one regardless of case. An
    // entry without a scheme serves those not listed, so ftp gets h5; without such an entry host
    // and port stay empty.
    const struct
    {
        const char* list;
        const char* scheme;
        const char* host;
        const char* port;
    } lists[] = {
        {"http=h1:81 https=h2:82", "https", "h2", "82"},
        {"HTTP=h1:81 https=h2:82", "http", "h1", "81"},
        {"h4", "https", "h4", "80"},
        {"http=h1:81 h5:3128", "ftp", "h5", "3128"},
        {"http=h1:81", "ftp", "", ""},
    };
    for (const auto& c : lists) {
        // The bypass text mixes two spaces and a semicolon as separators; each run comes out as
        // one comma, even when no server matches.
        const TProxySetting setting =
            ParseProxyList(QString::fromLatin1(c.list), u"a.local  <local>;b", QString::fromLatin1(c.scheme));
        EXPECT_EQ(setting.Host, QString::fromLatin1(c.host)) << c.list;
        EXPECT_EQ(setting.Port, QString::fromLatin1(c.port)) << c.list;
        EXPECT_EQ(setting.Bypass, "a.local,<local>,b");
    }
}

TEST(SystemProxy, AppliesTheBypassList)
{
    const QString bypass = QStringLiteral("<local>, .corp.example, exact.example, 10.*, [::1]");
    const struct
    {
        const char* host;
        bool bypassed;
    } cases[] = {
        {"intranet", true},
        {"a.corp.example", true},
        {"corp.example", true},
        {"notcorp.example", false},
        {"exact.example", true},
        {"sub.exact.example", true},
        {"10.1.2.3", true},
        {"110.1.2.3", false},
        {"[::1]", true},
        {"www.example.com", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsProxyBypassed(QString::fromLatin1(c.host), bypass), c.bypassed) << c.host;
    EXPECT_TRUE(IsProxyBypassed(u"anything.example", u"*"));
}

TEST_F(ProxyTest, ModesChooseTheProxy)
{
    const TScopedEnv http("http_proxy", "http://user:pw@envproxy:3129/");
    const TScopedEnv https("https_proxy", "envtls:3130");
    const TScopedEnv noProxy("no_proxy", "localhost,.internal.example");
    // An empty URL still gets the entered proxy in manual mode and the http one in system mode.
    // no_proxy exempts hosts below .internal.example, and the mode number 7 gives no proxy.
    const struct
    {
        int mode;
        const char* url;
        TProxyAddress expected;
    } cases[] = {
        {pmNone, "http://example.com/", {}},
        {pmManual, "http://example.com/", {"p", "3128"}},
        {pmManual, "", {"p", "3128"}},
        {pmAutoConfig, "", {}},
        {pmSystem, "http://example.com/", {"envproxy", "3129"}},
        {pmSystem, "https://example.com/", {"envtls", "3130"}},
        {pmSystem, "", {"envproxy", "3129"}},
        {pmSystem, "http://host.internal.example/", {}},
        {7, "http://example.com/", {}},
    };
    // Left in place for all modes, which shows that the others ignore the entered proxy.
    WriteSettingString(siProxyHost, u"p");
    WriteSettingString(siProxyPort, u"3128");
    for (const auto& c : cases) {
        WriteSettingInteger(siProxy, c.mode);
        EXPECT_EQ(GetProxyForURL(QString::fromLatin1(c.url)), c.expected) << c.mode << " " << c.url;
    }
    // The registry's proxy server comes before the environment's.
    TRegistry registry(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(
        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"), true));
    // Written only after the loop, whose system cases expect the environment's proxy and would get
    // this one instead.
    registry.WriteString(QStringLiteral("ProxyServer"), QStringLiteral("http=h1:81;https=h2:82"));
    registry.WriteInteger(QStringLiteral("ProxyEnable"), 1);
    WriteSettingInteger(siProxy, pmSystem);
    // The extra parentheses are needed: the preprocessor would take the comma inside the braces as
    // one between macro arguments.
    EXPECT_EQ(GetProxyForURL(QStringLiteral("http://example.com/")), (TProxyAddress{"h1", "81"}));
    registry.WriteInteger(QStringLiteral("ProxyEnable"), 0);
    EXPECT_EQ(GetProxyHost(QStringLiteral("http://example.com/")), "envproxy");
    EXPECT_EQ(GetProxyPort(QStringLiteral("http://example.com/")), "3129");
}

TEST_F(ProxyTest, CredentialsArePromptedForOnlyWhenAllowedAndStored)
{
    int prompts = 0;
    // Captures the counter by reference, so it may not be called once the test has returned. Its
    // values differ from the stored ones below, so each result tells where it came from.
    SetProxyCredentialsPrompt([&](QWidget*, const QString& host, QString& user, ISecureStringW& password) {
        ++prompts;
        EXPECT_EQ(host, "p");
        user = QStringLiteral("alice");
        password = NewSecureStringW(u"pa55");
        return true;
    });
    QWidget owner;
    WriteSettingString(siProxyUser, u"bob");
    WriteSettingString(siProxyPass, u"old");

    WriteSettingInteger(siProxy, pmNone);
    EXPECT_TRUE(GetProxyUser(&owner, QStringLiteral("p"), true).isEmpty());
    WriteSettingInteger(siProxy, pmManual);
    EXPECT_EQ(GetProxyUser(&owner, QStringLiteral("p"), true), "bob");
    EXPECT_EQ(GetProxyPassword(&owner, QStringLiteral("p"), false)->View(), u"old");
    WriteSettingInteger(siProxy, pmSystem);
    // In system mode a prompt needs both an owner window and a host; with either missing the
    // stored user is returned.
    EXPECT_EQ(GetProxyUser(nullptr, QStringLiteral("p"), true), "bob");
    EXPECT_EQ(GetProxyUser(&owner, QString(), true), "bob");
    EXPECT_EQ(prompts, 0);

    // Owner and host are both given, so the prompt runs once and its answer replaces the stored
    // bob.
    EXPECT_EQ(GetProxyUser(&owner, QStringLiteral("p"), true), "alice");
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(ReadSettingString(siProxyUser, false, false), "alice");
    EXPECT_EQ(ReadSettingSecret(siProxyPass, false)->View(), u"pa55");
}

TEST(ProxyScript, AnswerAboveTheBoundIsRefusedUnread)
{
    // PROXY and its space are 6 characters, so limit - 6 letters make an answer of exactly the
    // limit and limit - 5 one too many. The last case builds its 1 << 24 letters only when the
    // object is converted to a string.
    const struct
    {
        QByteArray script;
        TProxyScriptResult result;
    } cases[] = {
        {"'PROXY ' + 'x'.repeat(" + QByteArray::number(kMaxProxyAnswerSize - 6) + ")",
         TProxyScriptResult::Answered},
        {"'PROXY ' + 'x'.repeat(" + QByteArray::number(kMaxProxyAnswerSize - 5) + ")",
         TProxyScriptResult::Failed},
        {"'PROXY ' + 'x'.repeat(1 << 28)", TProxyScriptResult::Failed},
        {"({ toString: function () { return 'PROXY ' + 'x'.repeat(1 << 24); } })",
         TProxyScriptResult::Failed},
    };
    for (const auto& c : cases) {
        QElapsedTimer clock;
        clock.start();
        QByteArray answer;
        EXPECT_EQ(EvaluateProxyScript("function FindProxyForURL(url, host) { return " + c.script + "; }",
                                      QStringLiteral("http://a/"), answer),
                  c.result)
            << c.script.toStdString();
        EXPECT_LE(answer.size(), kMaxProxyAnswerSize);
        EXPECT_LT(clock.elapsed(), kProxyScriptTimeLimitMs) << c.script.toStdString();
    }
}

TEST(ProxyScript, ScriptThatReachedTheMemoryBoundFailsEvenWhenItAnswers)
{
    // The heap grows past the bound, and the answer comes before the watch looks again.
    QByteArray answer;
    // A single array of twice the bound passes it in one step. The qint64 keeps the doubling from
    // overflowing a narrower integer type.
    EXPECT_EQ(EvaluateProxyScript("var keep = new Uint8Array(" +
                                      QByteArray::number(qint64(kProxyScriptMemoryBytes) * 2) +
                                      "); function FindProxyForURL(url, host) { return 'PROXY p:1'; }",
                                  QStringLiteral("http://a/"), answer),
              TProxyScriptResult::OutOfMemory);
    // The script does return a proxy, but once the bound was reached its answer must not be passed
    // on.
    EXPECT_TRUE(answer.isEmpty());
}

// Promise reactions once ended the process; each construct runs in a child process so that a
// regression fails its case instead of the whole suite.
TEST(ProxyScriptDeathTest, PromiseJobsRunWithinTheTimeLimit)
{
    // In this style the child runs the test binary afresh instead of going on from a fork, which
    // is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Where a script sets r in a promise job, the answer tells whether that job ran before
    // FindProxyForURL did. import() may throw or reject; both count as refused. The promise of the
    // async function is not awaited but turned into text.
    const struct
    {
        const char* name;
        const char* script;
        TProxyScriptResult result;
        const char* answer;
    } cases[] = {
        {"then", "var r = 'none'; Promise.resolve('then').then(function (v) { r = v; });",
         TProxyScriptResult::Answered, "then"},
        {"await", "var r = 'none'; (async function () { r = await Promise.resolve('await'); })();",
         TProxyScriptResult::Answered, "await"},
        {"Promise.all",
         "var r = 'none'; Promise.all([1, Promise.resolve(2)]).then(function (v) { r = 'all ' + v.join(); "
         "});",
         TProxyScriptResult::Answered, "all 1,2"},
        {"import()",
         "var r = 'none'; try { import('x.js').then(function () { r = 'loaded'; }, function () { r = "
         "'refused'; }); }"
         " catch (e) { r = 'refused'; }",
         TProxyScriptResult::Answered, "refused"},
        {"rejections",
         "var r = 'none'; Promise.reject(1); Promise.resolve().then(function () { throw 2; });"
         " Promise.reject(3).catch(function () { r = 'caught'; });",
         TProxyScriptResult::Answered, "caught"},
        {"async answer", "var r = 'none'; FindProxyForURL = async function () { return 'PROXY p:1'; };",
         TProxyScriptResult::Answered, "[object Promise]"},
        {"endless reactions", "var r = 'none'; (function f() { Promise.resolve().then(f); })();",
         TProxyScriptResult::Stopped, ""},
        {"endless reaction",
         "var r = 'none'; Promise.resolve().then(function () { for (;;) {} });"
         " Promise.resolve().then(function () { for (;;) {} });",
         TProxyScriptResult::Stopped, ""},
    };
    for (const auto& c : cases) {
        // Adds a function that returns r unless the script brought its own, as the async case
        // does.
        const QByteArray script = QByteArray(c.script) + " if (typeof FindProxyForURL !== 'function')"
                                                         " FindProxyForURL = function () { return r; };";
        // Failed expectations in the child would not reach this process, so the exit code carries
        // the verdict: 0 only if result, answer and time all match.
        EXPECT_EXIT(
            {
                QElapsedTimer clock;
                clock.start();
                QByteArray answer;
                const TProxyScriptResult result =
                    EvaluateProxyScript(script, QStringLiteral("http://a/"), answer);
                const bool inTime = clock.elapsed() < kProxyScriptTimeLimitMs + 1500;
                std::_Exit(result == c.result && answer == c.answer && inTime ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}
