/*
 * Checks the parts of the vault layer that need no vault on disk: tags, web addresses and the
 * location key of an overview record, the user name and password read from parsed login details,
 * and the file times of attachments. The overview tests build records in memory and call their
 * methods directly, while the login cases run JSON texts through the parser first. Only the
 * attachment test touches the disk, with a temporary folder and an in-memory format object.
 */
#include "InMemoryFormat.h"

#include "foundation/uJSONParser.h"
#include "vault/uKeychainFormat.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace lm {
namespace {

TEST(Overview, HasTagMatchesWholeTextOrOneLine)
{
    struct Case
    {
        const char16_t* tags;
        const char16_t* tag;
        bool expected;
    };
    // Case is ignored beyond ASCII too, and a carriage return before the line break is not part of
    // a tag. "Homework" must fail for "work", so a substring search would not do.
    const Case cases[] = {
        {u"Work", u"work", true},
        {u"Home\nWork", u"work", true},
        {u"Home\r\nWork\r\n", u"WORK", true},
        {u"Homework", u"work", false},
        {u"\u00c9T\u00c9", u"\u00e9t\u00e9", true},
        {u"Home\nWork", u"Home\nWork", true},
        {u"", u"work", false},
    };
    for (const Case& c : cases) {
        TLmOverview o;
        o.Tags = QString::fromUtf16(c.tags);
        EXPECT_EQ(o.HasTag(QString::fromUtf16(c.tag)), c.expected) << o.Tags.toStdString();
    }
}

TEST(Overview, AddTagSkipsEmptyAndKnownTags)
{
    TLmOverview o;
    o.AddTag(u"Work");
    o.AddTag(u"");
    o.AddTag(u"work");
    o.AddTag(u"Home");
    EXPECT_EQ(o.Tags, QStringLiteral("Work\nHome"));
}

// An address added to a record without one also becomes its Location. When only Location is set,
// it counts as the first address: adding b.example gives two lines with a.example on top, and
// Location stays.
TEST(Overview, UrlsFollowTheLocation)
{
    TLmOverview fresh;
    fresh.AddUrl(u"https://example.com");
    EXPECT_EQ(fresh.Url, QStringLiteral("https://example.com"));
    EXPECT_EQ(fresh.Location, QStringLiteral("https://example.com"));
    fresh.AddUrl(u"HTTPS://EXAMPLE.COM");
    fresh.AddUrl(u"");
    EXPECT_EQ(fresh.Url, QStringLiteral("https://example.com"));

    TLmOverview located;
    located.Location = QStringLiteral("https://a.example");
    EXPECT_EQ(located.GetUrl(), QStringLiteral("https://a.example"));
    located.AddUrl(u"https://b.example");
    EXPECT_EQ(located.Url, QStringLiteral("https://a.example\nhttps://b.example"));
    EXPECT_EQ(located.Location, QStringLiteral("https://a.example"));
    EXPECT_TRUE(located.HasUrl(u"https://B.example"));
}

TEST(Overview, LocationKeyIsFilledOnceFromTheLocation)
{
    TLmOverview o;
    // Asking while Location is empty must not settle the key, or the next call would still return
    // nothing.
    EXPECT_EQ(o.GetLocationKey(), QString());
    // The key is the registrable domain logins are matched by, not the host.
    o.Location = QStringLiteral("https://www.example.co.uk/login?x=1");
    EXPECT_EQ(o.GetLocationKey(), QStringLiteral("example.co.uk"));
    o.Location = QStringLiteral("https://other.org/");
    EXPECT_EQ(o.GetLocationKey(), QStringLiteral("example.co.uk"));
}

TEST(Overview, ClearingGivesTheEmptyRecord)
{
    TLmOverview o;
    o.Uuid = "A";
    o.Kind = 4;
    o.Tags = QStringLiteral("x");
    o.HasChildren = true;
    o.Updated = 5;
    ClearOverview(o);
    EXPECT_EQ(o, EmptyOverview());
    // These direct checks hold whatever the equality operator compares.
    EXPECT_TRUE(o.Uuid.isEmpty());
    EXPECT_EQ(o.Kind, 0);
    EXPECT_FALSE(o.HasChildren);
}

TEST(LoginDetails, UserNameAndPassword)
{
    struct Case
    {
        const char* details;
        const char16_t* username;
        const char16_t* password;
    };
    // An empty username field is passed over for the next one, and designations match in any case.
    // A filled password field beats the top-level password, but an empty one gives way to it, so
    // the second case yields "top".
    const Case cases[] = {
        {R"({"fields":[{"designation":"username","value":""},{"designation":"UserName","value":"bob"},{"designation":"password","value":"s3cret"}],"password":"top"})",
         u"bob", u"s3cret"},
        // Without a password field the top-level password counts.
        {R"({"fields":[{"designation":"password","value":""}],"password":"top"})", u"", u"top"},
        {R"({"fields":[{"name":"u","value":"x"}]})", u"", u""},
        {R"({"fields":"none"})", u"", u""},
        {"{}", u"", u""},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<TJSONObject> details = ParseJSONObject(c.details);
        EXPECT_EQ(ItemUsername(details.get()), QString::fromUtf16(c.username)) << c.details;
        const ISecureStringW password = ItemPassword(details.get());
        // The password object is there even when the text is empty, so callers can use it without
        // a null check.
        ASSERT_TRUE(password);
        EXPECT_EQ(password->View(), QString::fromUtf16(c.password)) << c.details;
    }
    EXPECT_TRUE(ItemPassword(nullptr)->IsEmpty());
    EXPECT_EQ(ItemUsername(nullptr), QString());
}

TEST(AttachmentTimes, TakenFromTheFileInUnixSeconds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("contents"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // 02:30 in Berlin on the night the clocks went back: a local time that happened twice.
    const qint64 modified = 1698539400;
    // Going through local time could be off by 3600 seconds here, which the exact comparison below
    // would show.
    const struct timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);

    test::TInMemoryFormat format;
    TLmAttachment attachment;
    attachment.Path = path;
    EXPECT_EQ(format.AttachmentUpdatedAt(attachment), modified);
    const qint64 created = format.AttachmentCreatedAt(attachment);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The creation time can't be set by utimensat, so either the modification time or a moment in
    // the last ten minutes is accepted.
    EXPECT_TRUE(created == modified || (created > now - 600 && created <= now)) << created;

    attachment.Path = dir.filePath(QStringLiteral("missing"));
    EXPECT_EQ(format.AttachmentUpdatedAt(attachment), 0);
    EXPECT_EQ(format.AttachmentCreatedAt(attachment), 0);
}

} // namespace
} // namespace lm
