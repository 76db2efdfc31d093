#include "foundation/uDomain.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <thread>
#include <vector>

using namespace lm;

TEST(ExtractHost, HostOfAUrlByRfc3986)
{
    const struct
    {
        const char16_t* url;
        const char16_t* host;
    } cases[] = {
        {u"HTTPS://WWW.Ex.COM:8080/p?q", u"www.ex.com"},
        {u"a.b-c+://x", u""},
        {u"1ab://x", u""},
        {u"ht tp://x", u""},
        {u"://x", u""},
        {u"a.b-c://Host/", u"host"},
        {u"C:\\Data\\x.html", u"C:\\Data\\x.html"},
        {u"\\\\Server\\Share", u"\\\\Server\\Share"},
        {u"www.Example.com/path", u"www.example.com"},
        {u"example.com:443", u"example.com"},
        {u"", u""},
        // User information never passes for the host.
        {u"https://bank.com:x@evil.com/", u"evil.com"},
        {u"https://bank.com@evil.com", u"evil.com"},
        {u"https://a@bank.com@evil.com:8443/x", u"evil.com"},
        {u"https://evil.com/@bank.com", u"evil.com"},
        // Every delimiter ends the host.
        {u"https://evil.com#.bank.com", u"evil.com"},
        {u"https://evil.com?.bank.com", u"evil.com"},
        {u"https://evil.com\\.bank.com", u"evil.com"},
        {u"https://[::1]:8080/", u"[::1]"},
        {u"https://[2001:DB8::1]", u"[2001:db8::1]"},
    };
    for (const auto& c : cases) {
        const QString url = QString::fromUtf16(c.url);
        SCOPED_TRACE(url.toStdString());
        EXPECT_EQ(ExtractHost(url), QString::fromUtf16(c.host));
    }
}

TEST(Domain, DomainsOfHostsAndUrls)
{
    EXPECT_EQ(GetBaseDomain(u"a.b.com.ac"), "b.com.ac");
    EXPECT_EQ(GetBaseDomain(u"x.y.com"), "y.com");
    EXPECT_EQ(GetBaseDomain(u"localhost"), "localhost");
    EXPECT_EQ(GetBaseDomain(u"192.168.1.10"), "192.168.1.10");

    const struct
    {
        const char* url;
        const char* domain;
    } cases[] = {
        {"https://www.shop.co.uk/basket", "shop.co.uk"},
        {"http://192.168.1.10/admin", "192.168.1.10"},
        {"https://[::ffff:1.2.3.4]/", "[::ffff:1.2.3.4]"},
        {"https://bank.com:x@login.evil.com/", "evil.com"},
        {"https://alice.github.io/", "alice.github.io"},
        {"1ab://x.com", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(GetDomainOfURL(QString::fromLatin1(c.url)), c.domain);
        EXPECT_EQ(GetDomainOfURL(QString::fromLatin1(c.url)), c.domain); // and again, from the cache
    }

    EXPECT_EQ(GetLastTwoLabels(u"https://a.b.c.d/"), "c.d");
    EXPECT_EQ(GetLastTwoLabels(u"c.d"), "c.d");
    EXPECT_EQ(GetLastTwoLabels(u"https://10.0.0.1/"), "10.0.0.1");
    EXPECT_EQ(GetDomainOfURL(u"https://www.shop.co.uk/", true), "co.uk");

    EXPECT_TRUE(IsIPAddress(u""));
    EXPECT_TRUE(IsIPAddress(u"10.0.0.1"));
    EXPECT_FALSE(IsIPAddress(u"10.0.0.1a"));

    EXPECT_EQ(CutAtLineBreak(u"https://a.com\r\nhttps://b.com"), "https://a.com\r");
    EXPECT_EQ(CutAtLineBreak(u"one line"), "one line");
}

TEST(Domain, CacheStaysBounded)
{
    for (int i = 0; i < DomainCacheLimit + 500; ++i)
        GetDomainOfURL(QStringLiteral("https://host%1.example.org/").arg(i));
    EXPECT_LE(DomainCacheSize(), DomainCacheLimit);
    GetDomainOfURL(u"https://again.example.org/");
    const qsizetype size = DomainCacheSize();
    EXPECT_EQ(GetDomainOfURL(u"https://again.example.org/"), "example.org");
    EXPECT_EQ(DomainCacheSize(), size);
}

TEST(Domain, ThreadsShareTheListAndTheCache)
{
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                const QString url = QStringLiteral("https://w%1.site%2.co.uk/").arg(t).arg(i % 300);
                if (GetDomainOfURL(url) != QStringLiteral("site%1.co.uk").arg(i % 300))
                    ++wrong[size_t(t)];
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
