/*
 * Checks the text helpers for quoted strings, file names and URLs, and the shortening of a URL to
 * a given width, with literal inputs and results.
 */
#include "foundation/VqWeb.h"

#include <gtest/gtest.h>

using namespace lm;

// The first character decides which quote is meant. Escapes of that quote and of the backslash are
// resolved, while an escaped quote of the other kind keeps its backslash. A missing end quote is
// accepted, and text that does not begin with a quote comes back unchanged.
TEST(VqWebText, UnquoteString)
{
    struct Case
    {
        const char* text;
        const char* expected;
    } const cases[] = {
        {"'it\\'s'", "it's"},
        {"\"say \\\"hi\\\"\"", "say \"hi\""},
        {"\"C:\\\\Program Files\\\\x\"", "C:\\Program Files\\x"},
        {"'a \\\"b'", "a \\\"b"},
        {"\"unclosed", "unclosed"},
        {"'mixed\"", "mixed\""},
        {"'\\\\'", "\\"},
        {"'", ""},
        {"plain 'text'", "plain 'text'"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnquoteString(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
}

TEST(VqWebText, SmallRoutines)
{
    EXPECT_TRUE(IsBlank(u" \t\r\n"));
    EXPECT_TRUE(IsBlank(u""));
    EXPECT_FALSE(IsBlank(u"  x "));
    EXPECT_EQ(RemoveFileExt(QStringLiteral("/a.b/report.tar.gz")), QStringLiteral("/a.b/report.tar"));
    EXPECT_EQ(RemoveFileExt(QStringLiteral("/a.b/README")), QStringLiteral("/a.b/README"));
    const QStringList list{QStringLiteral("Alpha"), QStringLiteral("Äpfel"), QStringLiteral("alpha")};
    // The first of several equal entries wins, and case is ignored beyond ASCII too, as the next
    // line shows.
    EXPECT_EQ(IndexOfText(u"ALPHA", list), 0);
    EXPECT_EQ(IndexOfText(u"äPFEL", list), 1);
    EXPECT_EQ(IndexOfText(u"beta", list), -1);
    // The text sought comes first, and the result counts from 1 with 0 for not found, unlike
    // IndexOfText above.
    EXPECT_EQ(PosText(u"EXAMPLE", u"www.example.com"), 5);
    EXPECT_EQ(PosText(u"x", u"abc"), 0);
    EXPECT_TRUE(HasURLScheme(u"ftp://host"));
    EXPECT_FALSE(HasURLScheme(u"mailto:a@b"));
}

// Widths are character counts, so each step shows.
TEST(VqWebShorten, DropsFoldersThenTheServer)
{
    const TTextWidth count = [](const QString& text) { return int(text.size()); };
    // This is 29 characters long, so width 29 keeps it whole. At 28 the server becomes "...",
    // which leaves 21; folders then go from the left. The file name is the last to stay and is not
    // cut, even at width 1.
    const QString url = QStringLiteral("http://example.com/a/b/c.html");
    struct Case
    {
        int width;
        const char* expected;
    } const cases[] = {
        {100, "http://example.com/a/b/c.html"},
        {29, "http://example.com/a/b/c.html"},
        {28, "http://.../a/b/c.html"},
        {20, "http://.../b/c.html"},
        {18, "http://.../c.html"},
        {16, "http://c.html"},
        {12, "c.html"},
        {1, "c.html"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortenURLToWidth(url, count, c.width), QString::fromLatin1(c.expected)) << c.width;

    EXPECT_EQ(ShortenURLToWidth(QStringLiteral("/usr/share/doc/x.txt"), count, 16),
              QStringLiteral("/.../doc/x.txt"));
    EXPECT_EQ(ShortenURLToWidth(QStringLiteral("/usr/share/doc/x.txt"), count, 5), QStringLiteral("x.txt"));
    EXPECT_EQ(ShortenURLToWidth(QStringLiteral("mailto:someone@example.com"), count, 10),
              QStringLiteral("someone@example.com"));
    // With no part to drop, the text comes back whole although it is too wide.
    EXPECT_EQ(ShortenURLToWidth(QStringLiteral("nothing-to-drop"), count, 3),
              QStringLiteral("nothing-to-drop"));
}
