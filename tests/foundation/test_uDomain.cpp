/*
 * Checks how hosts and base domains are taken from URLs, and how groups of equivalent domains are
 * stored in a vault's file. The lookups run from tables, then past the cache's limit, then from
 * four threads at once. The file tests save and load through the code under test, and also read
 * and write the same file with a separate Python tool, so that an error made alike in saving and
 * loading would still show. Files that cannot be read must give no result and leave the caller's
 * version as it was.
 */
#include "foundation/uDomain.h"

#include "foundation/uJSON.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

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
    // The base domain is the public suffix and one label before it. com.ac is such a suffix, so
    // a.b.com.ac keeps three labels, while x.y.com keeps two. A single label or an IP address is
    // returned whole.
    EXPECT_EQ(GetBaseDomain(u"a.b.com.ac"), "b.com.ac");
    EXPECT_EQ(GetBaseDomain(u"x.y.com"), "y.com");
    EXPECT_EQ(GetBaseDomain(u"localhost"), "localhost");
    EXPECT_EQ(GetBaseDomain(u"192.168.1.10"), "192.168.1.10");

    // co.uk and github.io count as suffixes, so one more label is kept before each. A URL whose
    // scheme is malformed has no domain.
    const struct
    {
        const char* url;
        const char* domain;
    } cases[] = {
        {"https://www.shop.co.uk/basket", "shop.co.uk"},   {"http://192.168.1.10/admin", "192.168.1.10"},
        {"https://[::ffff:1.2.3.4]/", "[::ffff:1.2.3.4]"}, {"https://bank.com:x@login.evil.com/", "evil.com"},
        {"https://alice.github.io/", "alice.github.io"},   {"1ab://x.com", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(GetDomainOfURL(QString::fromLatin1(c.url)), c.domain);
        EXPECT_EQ(GetDomainOfURL(QString::fromLatin1(c.url)), c.domain); // and again, from the cache
    }

    // Plain label counting, without regard to suffixes; only an IP address is kept whole.
    EXPECT_EQ(GetLastTwoLabels(u"https://a.b.c.d/"), "c.d");
    EXPECT_EQ(GetLastTwoLabels(u"c.d"), "c.d");
    EXPECT_EQ(GetLastTwoLabels(u"https://10.0.0.1/"), "10.0.0.1");
    // With true the last two labels are taken here, so co.uk comes back where the default gives
    // shop.co.uk. The same URL was looked up above without the flag, so a cached answer must not
    // be mixed up between the two.
    EXPECT_EQ(GetDomainOfURL(u"https://www.shop.co.uk/", true), "co.uk");

    EXPECT_TRUE(IsIPAddress(u""));
    EXPECT_TRUE(IsIPAddress(u"10.0.0.1"));
    EXPECT_FALSE(IsIPAddress(u"10.0.0.1a"));

    EXPECT_EQ(CutAtLineBreak(u"https://a.com\r\nhttps://b.com"), "https://a.com\r");
    EXPECT_EQ(CutAtLineBreak(u"one line"), "one line");
}

TEST(Domain, CacheStaysBounded)
{
    // Every URL is a new one, so the loop asks for 500 more entries than the cache may hold.
    for (int i = 0; i < DomainCacheLimit + 500; ++i)
        GetDomainOfURL(QStringLiteral("https://host%1.example.org/").arg(i));
    EXPECT_LE(DomainCacheSize(), DomainCacheLimit);
    GetDomainOfURL(u"https://again.example.org/");
    // Taken after the first lookup of this URL. The repeat must find the entry and add none, so
    // the size stays equal.
    const qsizetype size = DomainCacheSize();
    EXPECT_EQ(GetDomainOfURL(u"https://again.example.org/"), "example.org");
    EXPECT_EQ(DomainCacheSize(), size);
}

TEST(Domain, ThreadsShareTheListAndTheCache)
{
    std::vector<std::thread> threads;
    // One slot for each thread, so no two threads write the same element. The slots are compared
    // only after all threads have been joined.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                // The thread's number is only in the host label, so four threads ask for different
                // URLs but share the 300 expected domains. With 2000 rounds each URL comes up at
                // least six times, both new and repeated.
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

namespace {

// The file's format as another program reads and writes it: the pass phrase's items in decimal
// modulo 256, EVP_BytesToKey with MD5, AES-128-CBC. Argument 1 is the pass phrase text;
// "open <file>" prints the plaintext, "seal <file> <text>" writes the file.
const char kEquivalenceFileTool[] = R"(
import base64, hashlib, os, sys
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
phrase = bytes(int(x) % 256 for x in sys.argv[1].split(','))
def key_iv(salt):
    d1 = hashlib.md5(phrase + salt).digest()
    d2 = hashlib.md5(d1 + phrase + salt).digest()
    return d1, d2
if sys.argv[2] == 'open':
    data = base64.b64decode(open(sys.argv[3], 'rb').read())
    assert data[:8] == b'Salted__'
    key, iv = key_iv(data[8:16])
    dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    plain = dec.update(data[16:]) + dec.finalize()
    unpad = padding.PKCS7(128).unpadder()
    sys.stdout.buffer.write(unpad.update(plain) + unpad.finalize())
else:
    salt = os.urandom(8)
    key, iv = key_iv(salt)
    pad = padding.PKCS7(128).padder()
    plain = pad.update(sys.argv[4].encode()) + pad.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    open(sys.argv[3], 'wb').write(base64.b64encode(b'Salted__' + salt + enc.update(plain) + enc.finalize()))
)";

// Returns what the tool printed. A failed run is recorded along with its error text, but the test
// goes on with whatever output there was. The pass phrase is the setting's default.
QByteArray RunEquivalenceFileTool(const QStringList& args)
{
    QByteArray out, err;
    EXPECT_EQ(
        test::RunPython(QStringList{"-c", kEquivalenceFileTool, DomainEquivalenceKeySetting.Default} + args,
                        {}, &out, &err),
        0)
        << err.constData();
    return out;
}

// An entry of "values" that is not an array becomes an empty group, so the positions still match
// the file. Without "values" the list is empty.
QList<QStringList> Groups(const TJSONObject* root)
{
    QList<QStringList> groups;
    const TJSONArray* values = nullptr;
    if (!GetJSONArray(root, "values", values))
        return groups;
    for (qsizetype i = 0; i < values->Count(); ++i) {
        const TJSONArray* group = nullptr;
        QStringList domains;
        if (GetJSONArrayArray(values, i, group))
            for (qsizetype j = 0; j < JSONArrayCount(group); ++j)
                domains << JSONArrayWideStringAt(group, j);
        groups << domains;
    }
    return groups;
}

} // namespace

TEST(DomainEquivalences, SaveThenLoadKeepsGroupsAndVersion)
{
    QTemporaryDir vault;
    // Picked for what the format must carry: a non-ASCII name, a group of one, and a quote,
    // backslash and tab that JSON has to escape.
    const QList<QStringList> groups = {{"example.com", "example.net", QString::fromUtf8("exämple.org")},
                                       {"solo.org"},
                                       {"we\"ird\\.com", "tab\there.com"}};
    ASSERT_TRUE(SaveDomainEquivalences(vault.path(), groups, 7));
    auto readFile = [&] {
        QFile f(DomainEquivalenceFilePath(vault.path()));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    };
    const QByteArray first = readFile();
    EXPECT_FALSE(first.isEmpty());

    // Starts at a value that was not saved, so 7 can only come from the file.
    int version = -1;
    const std::unique_ptr<TJSONObject> loaded = LoadDomainEquivalences(vault.path(), version);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(version, 7);
    EXPECT_EQ(Groups(loaded.get()), groups);

    ASSERT_TRUE(SaveDomainEquivalences(vault.path(), groups, 7));
    EXPECT_NE(readFile(), first); // a new salt
}

TEST(DomainEquivalences, FileFormatAgreesWithAnIndependentReader)
{
    QTemporaryDir vault;
    ASSERT_TRUE(SaveDomainEquivalences(vault.path(), {{"a.com", "b.com"}, {"c.org"}}, 3));
    // Compared byte for byte, so the order of the keys and the absence of spaces are part of the
    // format.
    EXPECT_EQ(RunEquivalenceFileTool({"open", DomainEquivalenceFilePath(vault.path())}),
              R"({"version":3,"values":[["a.com","b.com"],["c.org"]]})");

    // The other direction: the tool seals a file with its own salt, and the loader has to open it.
    RunEquivalenceFileTool(
        {"seal", DomainEquivalenceFilePath(vault.path()), R"({"version":12,"values":[["x.io","y.io"]]})"});
    int version = 0;
    const std::unique_ptr<TJSONObject> loaded = LoadDomainEquivalences(vault.path(), version);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(version, 12);
    EXPECT_EQ(Groups(loaded.get()), QList<QStringList>({{"x.io", "y.io"}}));
}

TEST(DomainEquivalences, DamagedOrForeignFilesReadAsNothing)
{
    QTemporaryDir vault;
    // Each failed load below must leave this 5 alone, which the last line checks.
    int version = 5;
    EXPECT_FALSE(LoadDomainEquivalences(QString(), version));
    EXPECT_FALSE(LoadDomainEquivalences(vault.path(), version)); // no file
    EXPECT_FALSE(SaveDomainEquivalences(QString(), {}, 1));

    const QString path = DomainEquivalenceFilePath(vault.path());
    // No save succeeds in this test, so the folder is made by hand before the files are written.
    ASSERT_TRUE(QDir().mkpath(vault.filePath("config")));
    auto write = [&](const QByteArray& text) {
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
    };
    write("");
    EXPECT_FALSE(LoadDomainEquivalences(vault.path(), version));
    write("not base64 at all");
    EXPECT_FALSE(LoadDomainEquivalences(vault.path(), version));
    // Sealed properly, so decryption succeeds and the refusal has to come from the JSON: first an
    // array in place of an object, then text that is cut off.
    RunEquivalenceFileTool({"seal", path, "[\"an array\"]"});
    EXPECT_FALSE(LoadDomainEquivalences(vault.path(), version));
    RunEquivalenceFileTool({"seal", path, "{\"version\":1,\"values\":[[\"cut"});
    EXPECT_FALSE(LoadDomainEquivalences(vault.path(), version));
    EXPECT_EQ(version, 5);
}
