#include "foundation/uHTTP.h"
#include "foundation/uHTTPThread.h"
#include "foundation/uProxySettings.h"
#include "foundation/uStreamSec2.h"
#include "tests/foundation/HttpTestSupport.h"
#include "tests/foundation/SettingsTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

using namespace lm;
using namespace lm::test;

namespace {

// A test CA the process trusts, with a certificate for 127.0.0.1 and one for another host.
class HttpsTest : public TFreshSettings
{
  protected:
    void SetUp() override
    {
        TFreshSettings::SetUp();
        WriteSettingInteger(siProxy, pmNone);
        ASSERT_TRUE(m_ca.IsValid());
        ASSERT_TRUE(m_ca.MakeServerCertificate(QStringLiteral("loopback"), QStringLiteral("IP:127.0.0.1")));
        // GoogleTest builds a new fixture object for each test, so each one makes its own CA and
        // adds it to the shared context before any request.
        ASSERT_TRUE(SharedTLSContext().AddTrustedCertificates(m_ca.CertificatePem()));
    }
    std::unique_ptr<TFixtureServer> ServeTls(const QString& name)
    {
        auto server = std::make_unique<TFixtureServer>(
            QStringList{"serve", "--cert", m_ca.CertPath(name), "--key", m_ca.KeyPath(name)});
        EXPECT_TRUE(server->IsRunning());
        return server;
    }

    TTestCA m_ca;
};

QByteArray Hits(TFixtureServer& server, const QString& path)
{
    TLmRedirectHTTP http;
    QString url = server.URL(QStringLiteral("/hits"));
    // A failed query gives "?", which equals no expected count, so it cannot pass for zero hits.
    return http.GetQuery(url, QStringLiteral("path=") + path) ? http.Document() : QByteArray("?");
}

} // namespace

TEST_F(HttpsTest, FetchesOverTlsFromAServerTheTrustVouchesFor)
{
    const auto server = ServeTls(QStringLiteral("loopback"));
    TLmHTTP http;
    QString url = server->URL(QStringLiteral("/ok"), true);
    EXPECT_TRUE(http.GetURL(url));
    EXPECT_EQ(http.ResultCode(), 200);
    EXPECT_EQ(http.Document(), "hello");
}

TEST_F(HttpsTest, RefusesAnUntrustedOrWrongHostCertificate)
{
    TTestCA stranger;
    ASSERT_TRUE(stranger.IsValid());
    ASSERT_TRUE(stranger.MakeServerCertificate(QStringLiteral("untrusted"), QStringLiteral("IP:127.0.0.1")));
    ASSERT_TRUE(m_ca.MakeServerCertificate(QStringLiteral("elsewhere"), QStringLiteral("DNS:other.example")));
    // Each case breaks one condition: the first certificate names the right address but comes from
    // a CA that was not added to the trust, the second comes from the trusted CA but names another
    // host.
    const struct
    {
        const TTestCA& ca;
        QString name;
    } cases[] = {{stranger, QStringLiteral("untrusted")}, {m_ca, QStringLiteral("elsewhere")}};
    for (const auto& c : cases) {
        TFixtureServer server({"serve", "--cert", c.ca.CertPath(c.name), "--key", c.ca.KeyPath(c.name)});
        ASSERT_TRUE(server.IsRunning());
        TLmHTTP http;
        QString url = server.URL(QStringLiteral("/ok"), true);
        EXPECT_FALSE(http.GetWithTimeout(url, 5000)) << c.name.toStdString();
        // The handshake fails before any HTTP answer arrives, so there is no status code and the
        // result stays 0.
        EXPECT_EQ(http.ResultCode(), 0) << c.name.toStdString();
        EXPECT_TRUE(http.Document().isEmpty());
    }
}

TEST_F(HttpsTest, FollowsEveryRedirectKindWithRelativeLocations)
{
    const auto server = ServeTls(QStringLiteral("loopback"));
    for (const int code : {301, 302, 303, 307, 308}) {
        TLmHTTP http;
        QString url = server->URL(QStringLiteral("/chain/%1/3/leaf").arg(code), true);
        EXPECT_TRUE(http.GetURL(url)) << code;
        EXPECT_EQ(http.Document(), "end of chain") << code;
        // The address was passed by reference and now names the last stop: the counter in the path
        // has gone from 3 to 0 while scheme, code and leaf stayed the same.
        EXPECT_EQ(url, server->URL(QStringLiteral("/chain/%1/0/leaf").arg(code), true)) << code;
    }
}

TEST_F(HttpsTest, NeverStepsDownFromHttpsToHttp)
{
    const auto tls = ServeTls(QStringLiteral("loopback"));
    TFixtureServer plain({"serve"});
    ASSERT_TRUE(plain.IsRunning());
    const QString httpOk = plain.URL(QStringLiteral("/ok"));
    const QString httpsOk = tls->URL(QStringLiteral("/ok"), true);
    // The target is percent-encoded so that it stays a single query value. Going from https to
    // http must fail, while going from http up to https is allowed.
    const struct
    {
        QString start;
        bool expected;
    } cases[] = {
        {tls->URL(QStringLiteral("/to?location=") + QUrl::toPercentEncoding(httpOk), true), false},
        {plain.URL(QStringLiteral("/to?location=") + QUrl::toPercentEncoding(httpsOk)), true},
    };
    for (const auto& c : cases) {
        TLmHTTP http;
        QString url = c.start;
        EXPECT_EQ(http.GetWithTimeout(url, 5000), c.expected) << c.start.toStdString();
    }
    // The plain server must not have been asked for /ok at all; a client that fetched it and then
    // reported failure would leave 1 here.
    EXPECT_EQ(Hits(plain, QStringLiteral("/ok")), "0");
}

TEST(RedirectHTTP, ResolvesLocationsByRfc3986)
{
    const QString base = QStringLiteral("http://a/b/c/d;p?q");
    // Most rows are plain reference resolution, with "../" steps above the root dropped. Three go
    // further: a bare host gains a slash, a raw blank becomes %20 while an existing %20 is not
    // encoded twice, and an empty location gives an empty result instead of the base.
    const struct
    {
        const char* location;
        const char* expected;
    } cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g/"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"../g", "http://a/b/g"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"https://h:8443/x", "https://h:8443/x"},
        {"g%20h", "http://a/b/c/g%20h"},
        {"g h", "http://a/b/c/g%20h"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveLocation(base, QString::fromLatin1(c.location)), QString::fromLatin1(c.expected))
            << c.location;
    // A location starting with a slash replaces path and query but keeps the scheme, the host and
    // the port 8443.
    EXPECT_EQ(ResolveLocation(QStringLiteral("https://h:8443/a/b?c"), QStringLiteral("/p?q")),
              "https://h:8443/p?q");
}

TEST(RedirectHTTP, BoundsChainsAndRefusesLoopsAndEmptyAnswers)
{
    TFixtureServer server({"serve"});
    ASSERT_TRUE(server.IsRunning());
    // The first two rows pin the limit: 20 redirects are followed, 21 are refused. An empty
    // answer, a redirect without a target and a 404 count as failures too.
    const struct
    {
        QString path;
        bool expected;
    } cases[] = {
        {QStringLiteral("/chain/302/20/x"), true}, {QStringLiteral("/chain/302/21/x"), false},
        {QStringLiteral("/loop/a"), false},        {QStringLiteral("/empty"), false},
        {QStringLiteral("/to?code=302"), false}, // no Location
        {QStringLiteral("/to?code=404"), false},
    };
    for (const auto& c : cases) {
        TLmRedirectHTTP http;
        QString url = server.URL(c.path);
        EXPECT_EQ(http.GetWithTimeout(url, 5000), c.expected) << c.path.toStdString();
    }
    // A to B to A: the loop is seen on the second request after the first.
    EXPECT_EQ(Hits(server, QStringLiteral("/loop/a")), "2");
    // The requests run A, B, A, which gives 2 and 1. Giving up before asking for A again would
    // leave 1 and 1.
    EXPECT_EQ(Hits(server, QStringLiteral("/loop/b")), "1");
}

TEST(RedirectHTTP, HonoursTheTimeOutAndACancelFromAnotherThread)
{
    TFixtureServer server({"serve"});
    ASSERT_TRUE(server.IsRunning());
    {
        TLmRedirectHTTP http;
        QString url = server.URL(QStringLiteral("/slow?ms=8000"));
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(http.GetWithTimeout(url, 500));
        // The bound lies well above the 500 ms time-out, to allow for a slow machine, and well
        // below the 8000 ms the server waits, so only an early return passes.
        EXPECT_LT(clock.elapsed(), 2500);
    }
    {
        TLmRedirectHTTP http;
        QString url = server.URL(QStringLiteral("/slow?ms=8000"));
        // The thread uses http by reference while GetURL blocks this one, so it must be joined
        // before http goes out of scope; destroying an unjoined std::thread would also end the
        // process.
        std::thread other([&http] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            http.Cancel();
        });
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(http.GetURL(url));
        EXPECT_LT(clock.elapsed(), 2500);
        other.join();
        EXPECT_TRUE(http.IsCancelled());
    }
}

TEST_F(HttpsTest, RetriesTwiceOnAlerts20And70AndRaisesOtherAlerts)
{
    // The server answers the first connections with the alert, as many as failures says. Two
    // failures leave the third try to succeed, so 3 accepts. With 3 or 5 failures all three tries
    // are used up and the alert is raised. Alert 80 is raised after one connection, though a
    // second would have succeeded.
    const struct
    {
        int alert;
        int failures;
        bool ok;     // the fetch succeeds
        int raised;  // else the alert that reaches the caller
        int accepts; // connections the server saw
    } cases[] = {
        {20, 2, true, 0, 3},   {70, 2, true, 0, 3},   {20, 3, false, 20, 3},
        {70, 5, false, 70, 3}, {80, 1, false, 80, 1},
    };
    for (const auto& c : cases) {
        TFixtureServer server({"alert", "--cert", m_ca.CertPath(QStringLiteral("loopback")), "--key",
                               m_ca.KeyPath(QStringLiteral("loopback")), "--code", QString::number(c.alert),
                               "--count", QString::number(c.failures)});
        ASSERT_TRUE(server.IsRunning());
        TLmHTTP http;
        QString url = server.URL(QStringLiteral("/"), true);
        // A fetch that fails without an alert leaves ok false and raised 0, a pair that no row
        // expects, so it cannot pass unnoticed.
        int raised = 0;
        bool ok = false;
        try {
            ok = http.GetWithTimeout(url, 5000);
        } catch (const ELmTlsAlert& alert) {
            raised = alert.Alert();
        }
        EXPECT_EQ(ok, c.ok) << c.alert << "/" << c.failures;
        EXPECT_EQ(raised, c.raised) << c.alert << "/" << c.failures;
        EXPECT_EQ(server.Lines().count("accept"), c.accepts) << c.alert << "/" << c.failures;
    }
}

TEST_F(HttpsTest, DownloadThreadDeliversOnTheMainLoopWithoutBlockingIt)
{
    const auto server = ServeTls(QStringLiteral("loopback"));
    TLmHTTPThread download;
    QList<TLmHTTPResult> results;
    QEventLoop loop;
    // Passing loop as the context object makes the slot run in the loop's thread, so results needs
    // no lock even if the signal comes from a worker.
    QObject::connect(&download, &TLmHTTPThread::Finished, &loop, [&](const TLmHTTPResult& result) {
        results.append(result);
        loop.quit();
    });
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    // Bounds the wait: if no result arrives, the loop still ends and the size check reports it.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);

    ASSERT_TRUE(download.Start(server->URL(QStringLiteral("/slow?ms=400"), true)));
    EXPECT_FALSE(download.Start(server->URL(QStringLiteral("/ok"), true))); // one at a time
    loop.exec();
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].Success);
    EXPECT_EQ(results[0].Document, "late");
    // A 20 ms timer could fire about 20 times in the 400 ms wait; asking for 5 leaves room for a
    // busy machine, yet a blocked loop would fall short.
    EXPECT_GE(ticks, 5); // the loop ran while the server waited

    // The same object can start again once its result is delivered. A cancelled download must
    // still emit Finished, with Success false, because that is what ends the loop below.
    ASSERT_TRUE(download.Start(server->URL(QStringLiteral("/slow?ms=8000"), true)));
    std::thread other([&download] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        download.Cancel();
    });
    QElapsedTimer clock;
    clock.start();
    loop.exec();
    other.join();
    ASSERT_EQ(results.size(), 2);
    EXPECT_FALSE(results[1].Success);
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(download.IsRunning());
}

TEST(HTTPClient, SortsTextsByScheme)
{
    const struct
    {
        const char* text;
        bool command, transfer, web;
        const char* scheme;
    } cases[] = {
        {"cmd://run", true, false, false, "cmd://"},
        {"CMD://run", false, false, false, "CMD://"},
        {"ftp://host/file", false, true, false, "ftp://"},
        {"SFTP://host", false, true, false, "SFTP://"},
        {"ftp.example.com", false, false, false, ""},
        {"www.example.com", false, false, true, ""},
        {"HTTPS://example.com", false, false, true, "HTTPS://"},
        {"http-like text", false, false, false, ""},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(TLmHTTP::IsCommandURL(text), c.command) << c.text;
        EXPECT_EQ(TLmHTTP::IsFileTransferURL(text), c.transfer) << c.text;
        EXPECT_EQ(TLmHTTP::IsWebURL(text), c.web) << c.text;
        EXPECT_EQ(TLmHTTP::ExtractScheme(text), QString::fromLatin1(c.scheme)) << c.text;
    }
}
