/*
 * Checks the rules for finding a site's icon: searching a page for the icon link, turning that
 * link into a full address, deciding whether the page may lead there, and telling the kind and
 * size of a picture from its first bytes. Each test calls its function directly and passes no
 * result on to another, so a failure points at one rule. Most of them run through a table of
 * inputs and expected results. They share no state, need no network and can run in any order.
 */
#include "integration/uThumbRules.h"

#include <gtest/gtest.h>

using namespace lm;

namespace {

// Builds the start of a PNG: 16 fixed bytes, then width and height with the highest byte first,
// then 5 more, 29 in all. A width of 65552 is 0x00010010 and is written as 00 01 00 10.
QByteArray PngHeader(quint32 width, quint32 height)
{
    // The length is given because the bytes contain zeros, at the first of which a plain string
    // constructor would stop.
    QByteArray bytes("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
    for (const quint32 value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char((value >> shift) & 0xFF));
    bytes.append("\x08\x06\x00\x00\x00", 5);
    return bytes;
}

} // namespace

TEST(ThumbRules, PicturesAreSniffedByTheirFirstBytes)
{
    // Several kinds come in pairs, the shortest input that is recognized and the same cut by one
    // byte, such as 14 and 13 bytes for a bitmap. Together they pin the least length, so that
    // shorter data is never taken for a picture.
    const struct
    {
        QByteArray bytes;
        TPictureKind kind;
    } cases[] = {
        {QByteArray("\x00\x00\x01\x00\x01\x00", 6), TPictureKind::Icon},
        {QByteArray("\x00\x00\x01\x00\x01", 5), TPictureKind::Unknown},
        {QByteArray("\x89PNG\r\n\x1a\n", 8), TPictureKind::Png},
        {QByteArray("\x89PNG\r\n\x1a", 7), TPictureKind::Unknown},
        {QByteArray("GIF89a"), TPictureKind::Gif},
        {QByteArray("GIF"), TPictureKind::Unknown},
        {QByteArray("BM\x36\x03\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 14), TPictureKind::Bitmap},
        {QByteArray("BM\x36\x03\x00\x00\x00\x00\x00\x00\x36\x00\x00", 13), TPictureKind::Unknown},
        {QByteArray("\xFF\xD8", 2), TPictureKind::Jpeg},
        {QByteArray("\xFF", 1), TPictureKind::Unknown},
        {QByteArray("\x00\x00\x00\x0C\x6A\x50\x20\x20", 8), TPictureKind::Jpeg2000},
        {QByteArray("<html><head>"), TPictureKind::Unknown},
        {QByteArray(), TPictureKind::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SniffPictureKind(c.bytes), c.kind) << c.bytes.toHex().constData();
}

TEST(ThumbRules, PngSizeIsTheFullIhdrValue)
{
    EXPECT_EQ(PngHeaderSize(PngHeader(16, 16)), QSize(16, 16));
    // Its low halves read 16 by 16.
    EXPECT_EQ(PngHeaderSize(PngHeader(65552, 16)), QSize(65552, 16));
    EXPECT_EQ(PngHeaderSize(PngHeader(32, 32)), QSize(32, 32));
    // With the top bit set the value does not fit the signed int of QSize, where it would turn
    // negative, so there is no size at all.
    EXPECT_EQ(PngHeaderSize(PngHeader(0x80000000u, 16)), std::nullopt);
    // The height ends at byte 24, so 23 bytes lack its last one. The text in the next check is
    // longer than 24 bytes and is refused for its beginning, not its length.
    EXPECT_EQ(PngHeaderSize(PngHeader(16, 16).left(23)), std::nullopt);
    EXPECT_EQ(PngHeaderSize(QByteArray("GIF89a is no PNG at all....")), std::nullopt);
}

TEST(ThumbRules, FaviconLinkSearch)
{
    // An empty link means that none was found. The link comes back as the page writes it, in its
    // own case and with its query, although the search itself ignores case.
    const struct
    {
        const char* page;
        const char* link;
    } cases[] = {
        // The quotes around "favicon.ico".
        {R"(<link rel="x" href="/static/favicon.ico?v=2">)", "/static/favicon.ico?v=2"},
        {R"(<link href='//cdn.example/img/FAVICON.ICO'>)", "//cdn.example/img/FAVICON.ICO"},
        // "shortcut icon", then href after it.
        {R"(<LINK REL="Shortcut Icon" HREF="/s.png">)", "/s.png"},
        {R"(<link rel='icon' type='image/png' href='/i.png'>)", "/i.png"},
        {R"(<link rel="icon" href="a.gif">)", "a.gif"},
        // href before rel: found by the backward scan.
        {R"(<p><link href="/back.png" rel="icon"></p>)", "/back.png"},
        // The next href belongs to another tag: not taken forward; no href before in this tag.
        {R"(<link rel="icon"><a href="/not-an-icon">)", ""},
        {R"(<html><head><title>none</title></head></html>)", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindFaviconLink(c.page), QByteArray(c.link)) << c.page;
}

TEST(ThumbRules, LinkResolution)
{
    // A last path part without a dot counts as a folder: "/dir" gives "/dir/a.ico", where the
    // usual URL rules would replace "dir". With a dot it is a file and is replaced. The query is
    // dropped first, so the dot in "x=1.2" plays no part.
    const struct
    {
        const char* page;
        const char* link;
        const char* url;
    } cases[] = {
        {"https://site.example/login", "//cdn.example/x.ico", "https://cdn.example/x.ico"},
        {"http://site.example:8080/a/b", "/x.ico", "http://site.example:8080/x.ico"},
        {"https://site.example/dir/page.html", "a.ico", "https://site.example/dir/a.ico"},
        {"https://site.example/dir", "a.ico", "https://site.example/dir/a.ico"},
        {"https://site.example/dir/", "a.ico", "https://site.example/dir/a.ico"},
        // The dots of the host make no file name.
        {"https://www.site.example", "a.ico", "https://www.site.example/a.ico"},
        {"https://site.example/p.php?x=1.2", "a.ico", "https://site.example/a.ico"},
        {"https://site.example/page", "https://other.example/i.png", "https://other.example/i.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveFaviconLink(c.page, c.link), QString::fromLatin1(c.url)) << c.page << " " << c.link;
}

TEST(ThumbRules, PageLinksStayOffInternalAddressesAndOtherSchemes)
{
    const struct
    {
        const char* page;
        const char* target;
        bool allowed;
    } cases[] = {
        {"https://site.example/", "https://cdn.example/i.ico", true},
        {"https://site.example/", "http://127.0.0.1/favicon.ico", false},
        {"https://site.example/", "http://127.0.0.1:6263/", false},
        {"https://site.example/", "http://localhost:6263/", false},
        {"https://site.example/", "http://[::1]/x", false},
        {"https://site.example/", "http://[::ffff:127.0.0.1]/x", false},
        {"https://site.example/", "http://10.1.2.3/x", false},
        {"https://site.example/", "http://172.20.0.1/x", false},
        {"https://site.example/", "http://192.168.1.1/x", false},
        {"https://site.example/", "http://169.254.169.254/latest", false},
        {"https://site.example/", "http://2130706433/", false},
        {"https://site.example/", "file:///etc/passwd", false},
        {"https://site.example/", "ftp://site.example/i.ico", false},
        // A page on the local network may name its own neighbours.
        {"http://127.0.0.1:8000/", "http://127.0.0.1:8000/favicon.ico", true},
        {"http://192.168.1.5/", "http://192.168.1.6/i.ico", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAllowedLinkTarget(c.page, c.target), c.allowed) << c.page << " -> " << c.target;
}
