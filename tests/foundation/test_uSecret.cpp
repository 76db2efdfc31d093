/*
 * Checks the chain that protects stored secrets and short-lived tokens. Facts about the machine
 * and user are condensed into a key text; that text seals a secret in one or more encrypted layers
 * with a tag, and opening needs the same key and layer count. Time tokens hash a key text with the
 * number of a ten-second window and a nonce, and a check accepts each token once, in its own
 * window or the one before. Accepted tokens are remembered in a runtime folder, so those tests
 * redirect it. Python scripts recompute the formats independently, which means a change of format
 * fails here even if both C++ directions still agree.
 */
#include "foundation/uBase64.h"
#include "foundation/uSecret.h"
#include "platform/win/WinIdentity.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <unistd.h>

#include <vector>

using namespace lm;

namespace {

// Every expected machine key ends with this text, whatever parts are selected.
const QString kTail = QStringLiteral("7F3A9C0EB52D8461");

QString Key(int flags, const TMachineFacts& facts)
{
    return BuildMachineKey(flags, facts)->Text();
}

// Seen-token records go to a runtime folder of the test's own.
class TimeTokenTest : public ::testing::Test
{
  protected:
    // The variable has to be set before the first token check, because the seen records are kept
    // below the folder it names.
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid());
        m_saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_saved); }

    // GoogleTest builds a new fixture for each test, so each starts with an empty folder and no
    // token counts as seen. The folder is deleted with the fixture.
    QTemporaryDir m_runtime;
    QByteArray m_saved;
    Crypt2 m_crypt;
};

} // namespace

TEST(MachineKey, TakesTheFlaggedPartsInOrder)
{
    // From the version number only the low 16 bits count: 0x0159 is 345. The machine part is the
    // first 16 characters of the id without hyphens. The user part drops the hyphens too, takes
    // the last 17 characters, 89156820033301001, and leaves off the final one.
    const TMachineFacts facts{0x000C0159, "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4",
                              "S-1-5-21-1004336348-1177238915-682003330-1001"};
    struct Case
    {
        int flags;
        QString key;
    } cases[] = {
        {0, "Q" + kTail},
        {kMachineKeyBuild, "Q345" + kTail},
        {kMachineKeyMachine, "Q3d1219c7c4c5404a" + kTail},
        {kMachineKeyUser, "Q8915682003330100" + kTail},
        {kMachineKeyAll, "Q3453d1219c7c4c5404a8915682003330100" + kTail},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.flags);
        EXPECT_EQ(Key(k.flags, facts), k.key);
    }
}

TEST(MachineKey, ShortOrMissingFactsShortenTheKey)
{
    struct Case
    {
        QString sid;
        QString part;
    } cases[] = {
        {"S-1-22-1-1000", "S12211000"},                // shorter than 17: the whole text
        {"S-1-5-21-123456789012", "S152112345678901"}, // exactly 17: all but the last
        {"", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sid.toStdString());
        // The build flag isn't set, so the version of 0 doesn't appear. The empty machine id adds
        // nothing and no filler takes its place, which leaves only the user part between the fixed
        // ends.
        EXPECT_EQ(Key(kMachineKeyUser | kMachineKeyMachine, {0, "", k.sid}), "Q" + k.part + kTail);
    }
}

TEST(MachineKey, CurrentFactsComeFromTheSystem)
{
    const TMachineFacts facts = CurrentMachineFacts();
    // A Unix user has no SID of its own, so one is formed from the effective user id: user 1000
    // becomes S-1-22-1-1000.
    EXPECT_EQ(facts.userSid, QStringLiteral("S-1-22-1-%1").arg(geteuid()));
    // systemd's id first, the D-Bus copy when that has none.
    QString id = ReadMachineIdFile("/etc/machine-id");
    if (id.isEmpty())
        id = ReadMachineIdFile("/var/lib/dbus/machine-id");
    EXPECT_EQ(facts.machineGuid, id);
    // Without given facts, BuildMachineKey must collect the current ones itself and reach the same
    // key.
    EXPECT_EQ(BuildMachineKey(kMachineKeyAll)->Text(), Key(kMachineKeyAll, facts));
}

TEST(MachineFacts, SidTextForm)
{
    // An authority below 2^32 is written in decimal, and a larger one as 0x with twelve lower-case
    // digits, padded with zeros. The rows sit on both sides of that limit. Sub-authorities are
    // unsigned, so 4294967295 must not turn into -1.
    struct Case
    {
        quint64 authority;
        std::vector<quint32> subs;
        const char* text;
    } cases[] = {
        {5, {21, 1004336348, 1177238915, 682003330, 1001}, "S-1-5-21-1004336348-1177238915-682003330-1001"},
        {22, {1, 1000}, "S-1-22-1-1000"},
        {0xFFFFFFFFull, {}, "S-1-4294967295"},
        {0x123456789ABCull, {7}, "S-1-0x123456789abc-7"},
        {0x100000000ull, {4294967295u}, "S-1-0x000100000000-4294967295"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(SidToText(k.authority, k.subs), QString::fromLatin1(k.text));
}

TEST(MachineFacts, MachineIdFile)
{
    QTemporaryDir dir;
    // Only 32 lower-case hexadecimal digits with at most a line break after them count as an id.
    // Anything else, a missing file included, reads as empty, which lets a caller go on to the
    // next source.
    struct Case
    {
        QByteArray content;
        const char* id;
    } cases[] = {
        {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
        {"3d1219c7c4c5404aaa1f6d2a48adfda4", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
        {"uninitialized\n", ""},
        {"3D1219C7C4C5404AAA1F6D2A48ADFDA4\n", ""},
        {"3d1219c7c4c5404aaa1f6d2a48adfda4\nextra", ""},
        {"", ""},
    };
    for (const Case& k : cases) {
        QFile f(dir.filePath("machine-id"));
        // The same file is reused for every row, so it must be truncated, or the end of a longer
        // content would survive into the next case.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(k.content);
        f.close();
        EXPECT_EQ(ReadMachineIdFile(f.fileName()), QString::fromLatin1(k.id)) << k.content.constData();
    }
    EXPECT_EQ(ReadMachineIdFile(dir.filePath("missing")), QString());
}

TEST(SealedSecret, OpensWithTheSameKeyAndLayers)
{
    const QString texts[] = {"", "a", QString::fromUtf8("p\u00e4ssw\u00f6rd \U0001F511 \u20ac"),
                             QString(200, 'x')};
    const QString key = QStringLiteral("Q3453d1219c7c4c5404a8915682003330100") + kTail;
    Crypt2 crypt;
    for (int layers = 1; layers <= 4; ++layers) {
        for (const QString& text : texts) {
            SCOPED_TRACE(QStringLiteral("%1 layers, %2").arg(layers).arg(text).toStdString());
            // One form uses the caller's Crypt2 and the other needs none. Their results must be
            // interchangeable, so each sealed text is opened both ways.
            const QString a = EncryptSecretWithCrypt(crypt, text, key, layers);
            const QString b = EncryptSecret(text, key, layers);
            ASSERT_FALSE(a.isEmpty());
            EXPECT_NE(a, b); // fresh prefix each time
            for (const QString& sealed : {a, b}) {
                const ISecureStringW open = DecryptSecretWithCrypt(crypt, sealed, key, layers);
                // Failure is a null pointer. A sealed empty text must therefore open as an object
                // holding an empty string.
                ASSERT_TRUE(open);
                EXPECT_EQ(open->View(), text);
                EXPECT_EQ(DecryptSecret(sealed, key, layers)->View(), text);
            }
        }
    }
}

TEST(SealedSecret, WrongKeyLayersOrBytesFail)
{
    const QString key = QStringLiteral("Qkey");
    const QString sealed4 = EncryptSecret(u"the master password", key, 4);
    const QString sealed1 = EncryptSecret(u"the master password", key, 1);
    // The last 16 raw bytes are the tag. They are cut after decoding and the rest is encoded
    // again, so the text is still valid base64 and only the tag check can object.
    const QString withoutTag = QString::fromLatin1(Base64Decode(sealed4.toLatin1()).chopped(16).toBase64());
    // A wrong layer count must fail outright instead of returning a half-opened text; the count is
    // part of what the tag covers. The base64 row replaces four characters and keeps the length,
    // and a layer count of 0 is refused too.
    struct Case
    {
        const char* name;
        QString sealed;
        QString key;
        int layers;
    } cases[] = {
        {"another key", sealed4, "Qkez", 4},
        {"four layers opened with one", sealed4, key, 1},
        {"four layers opened with three", sealed4, key, 3},
        {"one layer opened with two", sealed1, key, 2},
        {"without its tag", withoutTag, key, 4},
        {"not base64", "%%%%" + sealed4.mid(4), key, 4},
        {"empty", "", key, 1},
        {"no layers", sealed1, key, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(DecryptSecret(k.sealed, k.key, k.layers), nullptr);
    }

    // Any altered bit anywhere fails.
    const QByteArray raw = Base64Decode(sealed1.toLatin1());
    // One bit is flipped in every byte in turn, the tag's own 16 bytes included.
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QByteArray bad = raw;
        bad[i] = char(bad[i] ^ 0x01);
        EXPECT_EQ(DecryptSecret(QString::fromLatin1(bad.toBase64()), key, 1), nullptr) << "byte " << i;
    }
}

// An independent reading of the sealed form: AES-128-CBC under the first 16 bytes of SHA-256
// of the UTF-16LE key text, a zero IV, PKCS#7; each layer a 6-character prefix in UTF-16LE;
// a 16-byte HMAC-SHA256 tag over the layer count and the cipher bytes.
TEST(SealedSecret, FormatOpensInPython)
{
    const QString key = QStringLiteral("Qpython");
    const QString text = QString::fromUtf8("s\u00e9cret \U0001F511");
    // With three layers the 18 bytes of text grow step by step: 12 for the prefix makes 30, padded
    // to 32; then 44, padded to 48; then 60, padded to 64. The tag brings the total to 80 bytes.
    // The script opens the outermost layer first and expects the same prefix in each.
    const QString sealed = EncryptSecret(text, key, 3);
    const QString script = QStringLiteral(R"(
import base64, hashlib, hmac, json, sys
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
c = json.load(sys.stdin)
k = c['key'].encode('utf-16-le')
raw = base64.b64decode(c['sealed'], validate=True)
cipher, tag = raw[:-16], raw[-16:]
tagkey = hmac.new(k, b'Lockmere sealed value tag', 'sha256').digest()
assert hmac.new(tagkey, bytes([c['layers']]) + cipher, 'sha256').digest()[:16] == tag
aes = hashlib.sha256(k).digest()[:16]
prefix = None
for layer in range(c['layers']):
    d = Cipher(algorithms.AES(aes), modes.CBC(bytes(16))).decryptor()
    u = padding.PKCS7(128).unpadder()
    plain = u.update(d.update(cipher) + d.finalize()) + u.finalize()
    assert prefix is None or plain[:12] == prefix
    prefix, cipher = plain[:12], plain[12:]
    assert all(32 <= ch <= 126 for ch in prefix.decode('utf-16-le').encode('latin-1'))
sys.stdout.write(cipher.decode('utf-16-le'))
)");
    // The script gets its input as JSON on standard input, which carries the non-ASCII text
    // unharmed.
    const QJsonObject input{{"key", key}, {"sealed", sealed}, {"layers", 3}};
    QByteArray out, err;
    ASSERT_EQ(test::RunPython({"-c", script}, QJsonDocument(input).toJson(), &out, &err), 0)
        << err.constData();
    EXPECT_EQ(QString::fromUtf8(out), text);
}

TEST(TimeToken, WindowsEndingInNineJoinTheNext)
{
    struct Case
    {
        qint64 seconds;
        // The window is the seconds divided by 10, plus one if that ends in 9. So 90 gives 9 and
        // becomes 10, and 1999 gives 199 and becomes 200. A window number ending in 0 therefore
        // lasts 20 seconds, and none ends in 9.
        qint64 window;
    } cases[] = {{0, 0}, {85, 8}, {89, 8}, {90, 10}, {99, 10}, {100, 10}, {109, 10}, {110, 11}, {1999, 200}};
    for (const Case& k : cases)
        EXPECT_EQ(TimeTokenWindow(k.seconds), k.window) << k.seconds;

    Crypt2 crypt;
    // The times fall into windows 8, 10, 10 and 11 for 85, 95, 105 and 115, so only the middle two
    // may share a key.
    auto key = [&](qint64 s) { return MakeTimeKey(crypt, u"secret", s)->Text(); };
    EXPECT_NE(key(85), key(95));
    EXPECT_EQ(key(95), key(105));
    EXPECT_NE(key(105), key(115));
}

TEST(TimeToken, MatchesPythonHashlib)
{
    const qint64 seconds = 1717171717;
    // The accented letter shows which encoding is hashed: it is a single byte in Windows-1252 but
    // two in UTF-8.
    const QString keyText = QString::fromUtf8("caf\u00e9-0123456789ABCDEF");
    Crypt2 crypt;
    const QString key = MakeTimeKey(crypt, keyText, seconds)->Text();
    const QString token = MakeTimeToken(crypt, keyText, seconds);
    // A SHA-256 digest is 32 bytes, or 44 characters in base64. A token puts a 16-character nonce
    // in front, giving 60. The key is the same hash with an empty nonce.
    ASSERT_EQ(key.size(), 44);
    ASSERT_EQ(token.size(), 60);
    const QString script = QStringLiteral(R"(
import base64, hashlib, json, sys
c = json.load(sys.stdin)
w = c['s'] // 10
w += 1 if w % 10 == 9 else 0
def h(nonce):
    text = 'Tz' + str(w) + '|' + c['key'] + '~' + nonce
    return base64.b64encode(hashlib.sha256(text.encode('cp1252')).digest()).decode()
print(h(''))
print(c['token'][:16] + h(c['token'][:16]))
)");
    const QJsonObject input{{"s", seconds}, {"key", keyText}, {"token", token}};
    QByteArray out, err;
    ASSERT_EQ(test::RunPython({"-c", script}, QJsonDocument(input).toJson(), &out, &err), 0)
        << err.constData();
    EXPECT_EQ(out, (key + "\n" + token + "\n").toLatin1());
}

TEST(TimeToken, TimeAndSessionTokensMatchPythonAtSlotEnds)
{
    // Local seconds whose slots end in 8, 9 (counted as the next slot) and 0.
    const qint64 seconds[] = {1717171680 + 5, 1717171690 + 5, 1717171700 + 5};
    const QString text = QStringLiteral("conn-7F3A");
    Crypt2 crypt;
    QJsonArray rows;
    for (qint64 s : seconds) {
        // The token carries a nonce, which the script reads from its first 16 characters. The
        // session token has none, so the same text and window give the same value again.
        rows.append(QJsonObject{{"s", s},
                                {"token", MakeTimeToken(crypt, text, s)},
                                {"session", MakeSessionToken(crypt, text, s)->Text()}});
    }
    const QString script = QStringLiteral(R"(
import base64, hashlib, json, sys
c = json.load(sys.stdin)
def h(parts):
    return base64.b64encode(hashlib.sha256(''.join(parts).encode('cp1252')).digest()).decode()
for row in c['rows']:
    w = row['s'] // 10
    w += 1 if w % 10 == 9 else 0
    nonce = row['token'][:16]
    time_ok = row['token'][16:] == h(['Tz', str(w), '|', c['text'], '~', nonce])
    session_ok = row['session'] == h(['Sk', str(w), '#', c['text'], '^'])
    print(w, time_ok, session_ok, len(row['session']))
)");
    QByteArray out, err;
    ASSERT_EQ(test::RunPython({"-c", script},
                              QJsonDocument(QJsonObject{{"rows", rows}, {"text", text}}).toJson(), &out,
                              &err),
              0)
        << err.constData();
    // The middle time lies in slot 171717169, which counts as 171717170, so the second and third
    // rows show the same window.
    EXPECT_EQ(out, "171717168 True True 44\n171717170 True True 44\n171717170 True True 44\n");
    // The session key is not the time key of the same text.
    EXPECT_NE(MakeSessionToken(crypt, text, seconds[0])->Text(),
              MakeTimeKey(crypt, text, seconds[0])->Text());
}

TEST_F(TimeTokenTest, AcceptedOnceInItsWindow)
{
    const qint64 s = 1000;
    const QString token = MakeTimeToken(m_crypt, u"S", s);
    const QString other = MakeTimeToken(m_crypt, u"S", s);
    EXPECT_NE(token, other); // each carries its own nonce
    QString altered = token;
    // Index 20 lies behind the 16-character nonce, so this changes the digest and leaves the nonce
    // intact. The choice of letter makes sure the character really differs.
    altered[20] = altered[20] == 'A' ? 'B' : 'A';
    struct Case
    {
        const char* name;
        QString token;
        QString key;
        // The check time decides the window: s + 20 is window 102, whose predecessor is 101, so a
        // token from 100 is too old. At 1000 the window is 100 and the one before it is 98, so a
        // token from 970, window 97, is refused.
        qint64 seconds;
    } refused[] = {
        {"a window after the next", token, "S", s + 20},
        {"another key", token, "T", s},
        {"a window to come", MakeTimeToken(m_crypt, u"S", s + 10), "S", s},
        {"two windows before a long one", MakeTimeToken(m_crypt, u"S", 970), "S", 1000},
        {"an altered digest", altered, "S", s},
        {"a cut token", token.left(59), "S", s},
        {"a token without nonce", token.mid(16), "S", s},
    };
    // These checks run before the first accepted one, so none is refused for having been seen.
    // Failed attempts must not use the token up either, since it is accepted right after the loop.
    for (const Case& k : refused) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(CheckTimeToken(m_crypt, k.key, k.token, k.seconds));
    }
    EXPECT_TRUE(CheckTimeToken(m_crypt, u"S", token, s + 5));
    EXPECT_FALSE(CheckTimeToken(m_crypt, u"S", token, s + 5)) << "a seen token is never accepted again";
    // A second token from the same window is still accepted, because the record is kept per token
    // and not per window.
    EXPECT_TRUE(CheckTimeToken(m_crypt, u"S", other, s));
    // Made in the last second of a window and checked in the next: a caller whose start
    // crossed the edge. Window 99 belongs to 100, whose window before is 98.
    EXPECT_TRUE(CheckTimeToken(m_crypt, u"S", MakeTimeToken(m_crypt, u"S", 1009), 1010));
    EXPECT_TRUE(CheckTimeToken(m_crypt, u"S", MakeTimeToken(m_crypt, u"S", 989), 1000));

    // The machine variant takes neither a key text nor a time from the caller, and it is good for
    // one check only.
    const QString machine = MakeMachineTimeToken(m_crypt);
    EXPECT_TRUE(CheckMachineTimeToken(m_crypt, machine));
    EXPECT_FALSE(CheckMachineTimeToken(m_crypt, machine));
}

TEST_F(TimeTokenTest, RefusedWhenTheSeenRecordIsNotPrivate)
{
    const QString tokens = m_runtime.path() + "/Tervalon/tokens";
    // The folder is made before the first check, so the check meets an existing one instead of
    // creating its own.
    ASSERT_TRUE(QDir().mkpath(tokens));
    QFile::setPermissions(m_runtime.path() + "/Tervalon",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // In Qt's permission flags 0x7777 grants read, write and execute to everyone. Only this inner
    // folder is opened up; its parent stays with the owner.
    QFile::setPermissions(tokens, QFileDevice::Permissions(0x7777));
    // The token is fresh and in its own window, so the folder is the sole reason for the refusal.
    // If the record can't be kept private, the check fails instead of accepting a token it can't
    // reliably remember.
    EXPECT_FALSE(CheckTimeToken(m_crypt, u"S", MakeTimeToken(m_crypt, u"S", 1000), 1000));
}
