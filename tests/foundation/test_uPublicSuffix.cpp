/*
 * Checks how a host name is cut down to the domain a customer can register, using the rules of the
 * public-suffix list. The first test runs a table of hosts through three entry points that must
 * agree: the list itself, GetBaseDomain for a host and GetDomainOfURL for a full address. They
 * differ only where there is no registrable domain, when the list answers with an empty string and
 * the other two give the host back. The second test parses a small list of its own, so its results
 * don't depend on the built-in data, and the last checks that the built-in list was loaded in
 * full.
 */
#include "foundation/uPublicSuffix.h"

#include "foundation/uDomain.h"

#include <gtest/gtest.h>

using namespace lm;

// The checkPublicSuffix cases that come with the public-suffix list. The domain functions
// never answer null: where the list's answer is null (the host is a public suffix, or not a
// well-formed name) they give the host itself.
TEST(PublicSuffixList, ChecksShippedWithTheList)
{
    struct Case
    {
        const char* host;
        // Null stands for "no registrable domain". The loop turns it into an empty string for the
        // list and into the lower-cased host for the two domain functions.
        const char* domain; // nullptr: null
    };
    // The rows pin down which rule wins. The longest match decides, so ide.kyoto.jp is a suffix
    // although kyoto.jp is one too. An exception beats a wildcard, so c.kobe.jp is a suffix while
    // city.kobe.jp is a domain. With an unlisted ending the last label counts as the suffix, so
    // b.example.example gives example.example.
    const Case cases[] = {
        {"", nullptr},
        // Mixed case.
        {"COM", nullptr},
        {"example.COM", "example.com"},
        {"WwW.example.COM", "example.com"},
        // Leading dot.
        {".com", nullptr},
        {".example", nullptr},
        {".example.com", nullptr},
        {".example.example", nullptr},
        // Unlisted TLD.
        {"example", nullptr},
        {"example.example", "example.example"},
        {"b.example.example", "example.example"},
        {"a.b.example.example", "example.example"},
        // TLD with only 1 rule.
        {"biz", nullptr},
        {"domain.biz", "domain.biz"},
        {"b.domain.biz", "domain.biz"},
        {"a.b.domain.biz", "domain.biz"},
        // TLD with some 2-level rules.
        {"com", nullptr},
        {"example.com", "example.com"},
        {"b.example.com", "example.com"},
        {"a.b.example.com", "example.com"},
        {"uk.com", nullptr},
        {"example.uk.com", "example.uk.com"},
        {"b.example.uk.com", "example.uk.com"},
        {"a.b.example.uk.com", "example.uk.com"},
        {"test.ac", "test.ac"},
        // TLD with only 1 (wildcard) rule.
        {"mm", nullptr},
        {"c.mm", nullptr},
        {"b.c.mm", "b.c.mm"},
        {"a.b.c.mm", "b.c.mm"},
        // More complex TLD.
        {"jp", nullptr},
        {"test.jp", "test.jp"},
        {"www.test.jp", "test.jp"},
        {"ac.jp", nullptr},
        {"test.ac.jp", "test.ac.jp"},
        {"www.test.ac.jp", "test.ac.jp"},
        {"kyoto.jp", nullptr},
        {"test.kyoto.jp", "test.kyoto.jp"},
        {"ide.kyoto.jp", nullptr},
        {"b.ide.kyoto.jp", "b.ide.kyoto.jp"},
        {"a.b.ide.kyoto.jp", "b.ide.kyoto.jp"},
        {"c.kobe.jp", nullptr},
        {"b.c.kobe.jp", "b.c.kobe.jp"},
        {"a.b.c.kobe.jp", "b.c.kobe.jp"},
        {"city.kobe.jp", "city.kobe.jp"},
        {"www.city.kobe.jp", "city.kobe.jp"},
        // TLD with a wildcard rule and exceptions.
        {"ck", nullptr},
        {"test.ck", nullptr},
        {"b.test.ck", "b.test.ck"},
        {"a.b.test.ck", "b.test.ck"},
        {"www.ck", "www.ck"},
        {"www.www.ck", "www.ck"},
        // US K12.
        {"us", nullptr},
        {"test.us", "test.us"},
        {"www.test.us", "test.us"},
        {"ak.us", nullptr},
        {"test.ak.us", "test.ak.us"},
        {"www.test.ak.us", "test.ak.us"},
        {"k12.ak.us", nullptr},
        {"test.k12.ak.us", "test.k12.ak.us"},
        {"www.test.k12.ak.us", "test.k12.ak.us"},
        // IDN labels.
        {"食狮.com.cn", "食狮.com.cn"},
        {"食狮.公司.cn", "食狮.公司.cn"},
        {"www.食狮.公司.cn", "食狮.公司.cn"},
        {"shishi.公司.cn", "shishi.公司.cn"},
        {"公司.cn", nullptr},
        {"食狮.中国", "食狮.中国"},
        {"www.食狮.中国", "食狮.中国"},
        {"shishi.中国", "shishi.中国"},
        {"中国", nullptr},
        // Same as above, but punycoded.
        {"xn--85x722f.com.cn", "xn--85x722f.com.cn"},
        {"xn--85x722f.xn--55qx5d.cn", "xn--85x722f.xn--55qx5d.cn"},
        {"www.xn--85x722f.xn--55qx5d.cn", "xn--85x722f.xn--55qx5d.cn"},
        {"shishi.xn--55qx5d.cn", "shishi.xn--55qx5d.cn"},
        {"xn--55qx5d.cn", nullptr},
        {"xn--85x722f.xn--fiqs8s", "xn--85x722f.xn--fiqs8s"},
        {"www.xn--85x722f.xn--fiqs8s", "xn--85x722f.xn--fiqs8s"},
        {"shishi.xn--fiqs8s", "shishi.xn--fiqs8s"},
        {"xn--fiqs8s", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // The host is lower-cased here for the first two checks, so they say nothing about mixed
        // case.
        const QString host = QString::fromUtf8(c.host).toLower();
        const QString expected = c.domain ? QString::fromUtf8(c.domain) : host;
        // The list must answer with an empty string for a suffix such as "com", which lets a
        // caller tell it from a real domain.
        EXPECT_EQ(TPublicSuffixList::Instance().RegistrableDomain(host), c.domain ? expected : QString());
        EXPECT_EQ(GetBaseDomain(host), expected);
        const QString url =
            QStringLiteral("https://") + QString::fromUtf8(c.host) + QStringLiteral("/path?q=1");
        EXPECT_EQ(GetDomainOfURL(url), expected);
    }
}

TEST(PublicSuffixList, ReadsRulesCommentsAndSections)
{
    // The text packs the reader's edge cases together: indentation, a CRLF ending, trailing words,
    // a repeated rule, a section marker and a last line without a line break.
    const TPublicSuffixList list("// a comment line\n"
                                 "ac\n"
                                 "com.ac\n"
                                 "edu.ac   trailing words are no part of the rule\n"
                                 "  gov.ac\r\n"
                                 "com.ac\n"
                                 "*.sch.ac\n"
                                 "!city.sch.ac\n"
                                 "// ===BEGIN PRIVATE DOMAINS===\n"
                                 "blog.ac\n"
                                 "x.y.ac\n"
                                 "公司.ac");
    // Only plain rules one label below the ending come back, in list order. The repeated com.ac
    // appears once; ac, the wildcard, the exception and the three-label x.y.ac are left out. A
    // rule with non-ASCII letters yields two entries, as written and in punycode.
    EXPECT_EQ(list.SuffixRules(u"ac"), QStringList({".com.ac", ".edu.ac", ".gov.ac", ".blog.ac",
                                                    QString::fromUtf8(".公司.ac"), ".xn--55qx5d.ac"}));
    // A leading dot and upper case in the argument make no difference.
    EXPECT_EQ(list.SuffixRules(u".AC"), list.SuffixRules(u"ac"));
    EXPECT_TRUE(list.SuffixRules(u"uk").isEmpty());

    EXPECT_EQ(list.RegistrableDomain(u"a.b.com.ac"), "b.com.ac");
    EXPECT_EQ(list.RegistrableDomain(u"me.blog.ac"), "me.blog.ac");
    EXPECT_EQ(list.RegistrableDomain(u"a.b.x.y.ac"), "b.x.y.ac");
    // The wildcard makes b.sch.ac a suffix, so one more label is needed. On the next line the
    // exception makes city.sch.ac itself the domain.
    EXPECT_EQ(list.RegistrableDomain(u"a.b.sch.ac"), "a.b.sch.ac");
    EXPECT_EQ(list.RegistrableDomain(u"a.city.sch.ac"), "city.sch.ac");
    // An empty label makes the name malformed, and so does a trailing dot; neither is repaired,
    // and both give an empty answer.
    EXPECT_EQ(list.RegistrableDomain(u"a..com.ac"), "");
    EXPECT_EQ(list.RegistrableDomain(u"example.com.ac."), "");
}

TEST(PublicSuffixList, BuiltInListIsWhole)
{
    // A lower bound rather than an exact count, so the list can grow without a change here, while
    // a badly truncated one fails.
    EXPECT_GT(TPublicSuffixList::Instance().RuleCount(), 5000);
    EXPECT_TRUE(GetSuffixRules(u"uk").contains(".co.uk"));
    EXPECT_TRUE(GetSuffixRules(u"ac").contains(".com.ac"));
}
