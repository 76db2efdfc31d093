// The phone synchronisation's fixed rules, checked against python's hashlib and lmvault.py.
#include "integration/uWiFiSyncProtocol.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

// The two functions are inverses over 1 to 7: a name gives its index and the index gives the name
// back. Index 0 means no such request, so the way back is tried only for known names. "Auth" and
// "sync " show that neither another case nor a trailing blank is forgiven.
TEST(WiFiSyncRequests, AreLookedUpExactly)
{
    const struct
    {
        const char* Name;
        int Index;
    } cases[] = {{"auth", 1},
                 {"handshake", 2},
                 {"beginsync", 3},
                 {"sync", 4},
                 {"beginsync_attachments", 5},
                 {"sync_attachments", 6},
                 {"endsync", 7},
                 {"Auth", 0},
                 {"sync ", 0},
                 {"", 0},
                 {"unknown", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(FindSyncRequest(c.Name), c.Index) << c.Name;
        if (c.Index) {
            EXPECT_EQ(SyncRequestName(c.Index), QByteArray(c.Name));
        }
    }
    EXPECT_TRUE(SyncRequestName(0).isEmpty());
    EXPECT_TRUE(SyncRequestName(8).isEmpty());
}

// Characters outside the kept set are dropped, not replaced, so "my desk" becomes "mydesk" and the
// dot and the umlaut vanish. An empty computer name still leaves the bare prefix.
TEST(WiFiSyncServiceName, KeepsOnlyNameCharactersAndCutsAt63)
{
    // The limit counts the prefix too: "LMW4@" takes 5 of the 63 characters, which leaves 58 for
    // the computer's name.
    const QString long58 = QString(58, QLatin1Char('a'));
    const struct
    {
        QString Computer;
        QString Service;
    } cases[] = {
        {QStringLiteral("desk-01_x"), QStringLiteral("LMW4@desk-01_x")},
        {QStringLiteral("my desk"), QStringLiteral("LMW4@mydesk")},
        {QStringLiteral("B\u00fcro.local"), QStringLiteral("LMW4@Brolocal")},
        {long58, QStringLiteral("LMW4@") + long58},                    // 63: kept
        {long58 + QLatin1Char('b'), QStringLiteral("LMW4@") + long58}, // 64: cut
        {QString(), QStringLiteral("LMW4@")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WiFiServiceName(c.Computer), c.Service) << c.Computer.toStdString();
        EXPECT_LE(WiFiServiceName(c.Computer).size(), 63);
    }
}

TEST(WiFiSyncPairingCode, HasThreeGroupsOfFourDigits)
{
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(IsPairingCode(NewPairingCode()));
    // Each text breaks one rule: a last group of three digits, dashes for blanks, no blanks, a
    // trailing blank, letters in a group.
    for (const char* bad :
         {"1234 5678 901", "1234-5678-9012", "123456789012", "1234 5678 9012 ", "abcd 5678 9012"})
        EXPECT_FALSE(IsPairingCode(QString::fromLatin1(bad))) << bad;
}

TEST(WiFiSyncPairingKey, MatchesPythonsPbkdf2)
{
    // The blanks are for reading only: python is given the bare twelve digits, so a blank left in
    // the password would give a different key.
    const ISecureStringA key = DerivePairingKey(NewSecureStringW(QStringLiteral("1234 5678 9012")));
    ASSERT_TRUE(key);
    ASSERT_EQ(key->Length(), 64);
    QByteArray out;
    // The salt goes to python as the base64 text the program itself uses; hash, 1000 rounds and 64
    // bytes of output are spelled out in the script and must stay equal to the program's.
    ASSERT_EQ(test::RunPython({QStringLiteral("-c"),
                               QStringLiteral("import hashlib, base64, sys\n"
                                              "salt = base64.b64decode(sys.argv[1])\n"
                                              "print(hashlib.pbkdf2_hmac('sha512', b'123456789012', salt, "
                                              "1000, 64).hex())"),
                               QString::fromLatin1(WiFiPairingSalt())},
                              {}, &out),
              0);
    EXPECT_EQ(key->Text().view().toByteArray().toHex(), out.trimmed());
}

TEST(WiFiSyncSealing, OpensOnlyUnderTheRightWholeKey)
{
    const ISecureStringA key = DerivePairingKey(NewSecureStringW(QStringLiteral("1111 2222 3333")));
    // Differs from the first code in its last digit only.
    const ISecureStringA other = DerivePairingKey(NewSecureStringW(QStringLiteral("1111 2222 3334")));
    const QByteArray plain = R"({"session":"A","request":"sync"})";
    const QByteArray sealed = SealSyncMessage(key, plain);
    ASSERT_FALSE(sealed.isEmpty());

    ISecureStringA opened;
    ASSERT_TRUE(OpenSealedMessage(key, sealed, opened));
    EXPECT_EQ(opened->Text().view(), plain);
    // A failed open must also empty the result: it still held the plain text of the successful
    // call above.
    EXPECT_FALSE(OpenSealedMessage(other, sealed, opened));
    EXPECT_FALSE(opened);

    QByteArray raw = QByteArray::fromBase64(sealed);
    // Flipping one bit of the last byte leaves length and base64 valid, so only the check of the
    // content can refuse it.
    QByteArray macFlipped = raw;
    macFlipped[macFlipped.size() - 1] = char(macFlipped.back() ^ 1);
    // The second copy is damaged 40 bytes before the end, so that a change away from the tail is
    // refused as well.
    QByteArray cipherFlipped = raw;
    cipherFlipped[cipherFlipped.size() - 40] = char(cipherFlipped[cipherFlipped.size() - 40] ^ 1);
    EXPECT_FALSE(OpenSealedMessage(key, macFlipped.toBase64(), opened));
    EXPECT_FALSE(OpenSealedMessage(key, cipherFlipped.toBase64(), opened));
    EXPECT_FALSE(OpenSealedMessage(key, "not base64 at all", opened));

    // All 63 bytes are right and only the last is missing, so a shortened key must be refused for
    // its length. Sealing reports that with an empty result, opening with false.
    const ISecureStringA shortKey = NewSecureStringA(key->Text().view().first(63));
    EXPECT_FALSE(OpenSealedMessage(shortKey, sealed, opened));
    EXPECT_TRUE(SealSyncMessage(shortKey, plain).isEmpty());
    EXPECT_FALSE(OpenSealedMessage(nullptr, sealed, opened));
}

TEST(WiFiSyncSealing, PythonOpensOurSealedText)
{
    // A second implementation reads the message, since an error shared by our own sealing and
    // opening would go unnoticed in a round trip.
    const ISecureStringA key = DerivePairingKey(NewSecureStringW(QStringLiteral("4321 8765 2109")));
    const QByteArray sealed = SealSyncMessage(key, "{\"request\":\"auth\"}");
    QByteArray out;
    QByteArray err;
    ASSERT_EQ(test::RunPython(
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys\n"
                                  "sys.path.insert(0, sys.argv[1])\n"
                                  "import lmvault\n"
                                  "pair = bytes.fromhex(sys.argv[2])\n"
                                  "sys.stdout.write(lmvault.open_b64(sys.argv[3], pair).decode())"),
                   test::ScriptPath(QString()), QString::fromLatin1(key->Text().view().toByteArray().toHex()),
                   QString::fromLatin1(sealed)},
                  {}, &out, &err),
              0)
        << err.constData();
    // The script writes without a line end, so the output is compared untrimmed.
    EXPECT_EQ(out, "{\"request\":\"auth\"}");
}

TEST(WiFiSyncCategories, MapsTheSeventeenCodes)
{
    // The codes 001 to 005 and 100 to 111 make the seventeen. The kinds follow the codes in order
    // only up to 102, which is 8; from 103 on each pair stands for itself. 0 means unknown, and
    // "1" is not padded to "001".
    const struct
    {
        const char* Code;
        int Kind;
    } cases[] = {{"001", 1},  {"002", 2},  {"003", 3},  {"004", 4},  {"005", 5},  {"100", 6},  {"101", 7},
                 {"102", 8},  {"103", 24}, {"104", 26}, {"105", 22}, {"106", 23}, {"107", 21}, {"108", 25},
                 {"109", 19}, {"110", 20}, {"111", 11}, {"099", 0},  {"1", 0},    {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(SyncCategoryKind(c.Code), c.Kind) << c.Code;
}

TEST(WiFiSyncInput, ChecksUuidsAndCutsFileNames)
{
    // 32 hex digits in either case. The bad ones are a path, 31 and 33 digits, a "g" at the end, a
    // slash within the right length, and nothing.
    EXPECT_TRUE(IsSyncUuid("0123456789abcdefABCDEF0123456789"));
    for (const char* bad : {"../../x", "0123456789abcdefABCDEF012345678", "0123456789abcdefABCDEF01234567890",
                            "0123456789abcdefABCDEF012345678g", "0123456789abcdef/BCDEF0123456789", ""})
        EXPECT_FALSE(IsSyncUuid(bad)) << bad;
    // Both kinds of slash separate folders, and only the last part stays. When that part is "..",
    // as in "x/..", the result is empty.
    EXPECT_EQ(SyncFileName(u"a/b"), QStringLiteral("b"));
    EXPECT_EQ(SyncFileName(u"..\\..\\c.txt"), QStringLiteral("c.txt"));
    EXPECT_EQ(SyncFileName(u"plain.pdf"), QStringLiteral("plain.pdf"));
    EXPECT_EQ(SyncFileName(u"x/.."), QString());
    // A NUL taken out must not make a name of the parent folder.
    EXPECT_EQ(SyncFileName(QStringLiteral("a/..\0")), QString());
    // QStringLiteral takes its length from the whole literal, so the NUL really reaches the
    // function. Taking it out here gives "..", and in the next case ".", so the check for folder
    // names has to come after the removal.
    EXPECT_EQ(SyncFileName(QStringLiteral(".\0.")), QString());
    EXPECT_EQ(SyncFileName(QStringLiteral("\0.")), QString());
    EXPECT_EQ(SyncFileName(QStringLiteral("b\0c.txt")), QStringLiteral("bc.txt"));
}

} // namespace
} // namespace lm
