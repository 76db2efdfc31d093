// The rules of the security audits that need no vault: the Heartbleed list and cutoff, and the
// grouping of shared passwords (exact comparison, the audit's order, linear in the logins).
#include "vault/uAuditRules.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace lm {
namespace {

std::vector<int> Groups(const std::vector<const char16_t*>& passwords)
{
    TDuplicatePasswordGroups groups;
    std::vector<int> hits;
    for (int i = 0; i < int(passwords.size()); ++i)
        groups.Add(
            i, passwords[std::size_t(i)] ? NewSecureStringW(QStringView(passwords[std::size_t(i)])) : nullptr,
            hits);
    return hits;
}

TEST(DuplicatePasswordGroups, ListsEachMemberOnceInTheAuditsOrder)
{
    struct Case
    {
        const char* name;
        std::vector<const char16_t*> passwords;
        std::vector<int> hits;
    } cases[] = {
        {"three share one", {u"s3cret", u"s3cret", u"s3cret"}, {1, 0, 2}},
        {"case matters", {u"Secret1", u"secret1", u"SECRET1"}, {}},
        {"empty and missing never count", {u"", u"", nullptr, nullptr}, {}},
        {"two interleaved groups", {u"a", u"b", u"a", u"b", u"a", u"c"}, {2, 0, 3, 1, 4}},
        {"blanks are characters", {u"pass word", u"password", u"pass word"}, {2, 0}},
        {"no duplicates", {u"a", u"b", u"c"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Groups(c.passwords), c.hits) << c.name;
}

TEST(DuplicatePasswordGroups, GroupsManyPasswordsWithoutPairwiseComparisons)
{
    auto timeFor = [](int n) {
        std::vector<ISecureStringW> passwords;
        passwords.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i)
            passwords.push_back(NewSecureStringW(QString::number(i % (n / 2)) + QStringLiteral("-pw")));
        const auto start = std::chrono::steady_clock::now();
        TDuplicatePasswordGroups groups;
        std::vector<int> hits;
        for (int i = 0; i < n; ++i)
            groups.Add(i, passwords[std::size_t(i)], hits);
        EXPECT_EQ(int(hits.size()), n);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // A pairwise pass over 160,000 passwords makes 1.3e10 comparisons (half a minute and more);
    // a hash-based one takes a fraction of a second even under the sanitizers. A bound in
    // seconds, not a ratio of two short runs, so that a busy machine cannot fail it.
    const double seconds = timeFor(160000);
    EXPECT_LT(seconds, 10.0);
}

TEST(HeartbleedList, LooksUpWithoutCase)
{
    const THeartbleedList list(QByteArrayView("yahoo.com\r\nImgur.com\r\n\r\n  flickr.com \r\n"));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_TRUE(list.Contains(u"YAHOO.com"));
    EXPECT_TRUE(list.Contains(u"imgur.com"));
    EXPECT_TRUE(list.Contains(u"flickr.com"));
    EXPECT_FALSE(list.Contains(u"mail.yahoo.com"));
    EXPECT_FALSE(list.Contains(u""));
}

TEST(HeartbleedList, BuiltInListAndItsOverride)
{
    // The built-in list is the whole scan: 630 hosts, the first and the last among them.
    EXPECT_EQ(THeartbleedList().Count(), 630);
    EXPECT_TRUE(THeartbleedList().Contains(u"yahoo.com"));
    EXPECT_TRUE(THeartbleedList().Contains(u"KickAss.to"));
    EXPECT_TRUE(THeartbleedList().Contains(u"winscp.net"));
    SetHeartbleedList("only.example\r\n");
    EXPECT_EQ(THeartbleedList().Count(), 1);
    EXPECT_TRUE(THeartbleedList().Contains(u"ONLY.example"));
    SetHeartbleedList({});
    EXPECT_TRUE(THeartbleedList().Contains(u"yahoo.com"));
}

TEST(HeartbleedCutoff, IsLocalMidnightOfTheEighthOfApril2014)
{
    const QByteArray saved = qgetenv("TZ");
    for (const char* zone : {"Europe/Berlin", "America/New_York", "UTC"}) {
        qputenv("TZ", zone);
        tzset();
        const QDateTime local = QDateTime::fromSecsSinceEpoch(HeartbleedCutoff()).toLocalTime();
        EXPECT_EQ(local.date(), QDate(2014, 4, 8)) << zone;
        EXPECT_EQ(local.time(), QTime(0, 0)) << zone;
    }
    qputenv("TZ", "Europe/Berlin");
    tzset();
    EXPECT_EQ(HeartbleedCutoff(), 1396908000); // 2014-04-07 22:00 UTC, summer time
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
}

} // namespace
} // namespace lm
