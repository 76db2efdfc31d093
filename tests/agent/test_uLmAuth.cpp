// The pairing method's key schedule and envelope against python's hmac, hashlib and
// cryptography, and the salted wrapping against the openssl tool.
#include "agent/server/uLmAuth.h"
#include "agent/server/uSaltedText.h"
#include "foundation/uBase64URL.h"
#include "foundation/uJSONParser.h"
#include "tests/support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace lm {
namespace {

using Sma = TAuth_SMA_HMAC256;

// The text is exactly 32 bytes, which base64url turns into 43 characters without padding. The two
// challenges below are 16 bytes each. The tests pass all three in encoded form, so the key code
// has to decode them before it hashes.
const QByteArray kS = Base64UrlEncode(QByteArray("a shared secret of 32 bytes!!!!!"));
const QByteArray kCc = Base64UrlEncode(QByteArray("client challenge"));
const QByteArray kCs = Base64UrlEncode(QByteArray("server challenge"));

// Works on decoded bytes throughout: M3 is the HMAC under the secret of SHA-256 over the server
// challenge followed by the client challenge, and M4 is the HMAC of M3. The dec helper restores
// the stripped padding, since Python's decoder needs it: for 43 characters, -43 % 4 gives one '='.
// The four results are printed on one line with spaces between, a character that base64url never
// contains, so the test can split on it.
constexpr const char* kPythonKeys = R"(
import base64, hashlib, hmac, sys
def dec(t): return base64.urlsafe_b64decode(t + '=' * (-len(t) % 4))
def enc(b): return base64.urlsafe_b64encode(b).rstrip(b'=').decode()
def mac(k, d): return hmac.new(dec(k), d, hashlib.sha256).digest()
s, cc, cs = sys.argv[1:4]
m3 = enc(mac(s, hashlib.sha256(dec(cs) + dec(cc)).digest()))
m4 = enc(mac(s, dec(m3)))
print(m3, m4, enc(mac(s, dec(m3) + dec(m4) + b'encryption')), enc(mac(s, dec(m4) + dec(m3) + b'hmac')))
)";

// An independent computation in Python is the reference, so a swapped challenge order or a MAC
// taken over encoded text instead of bytes shows up as a mismatch. The same inputs go to both
// sides, and the results are compared in encoded form.
TEST(SmaHmac256, KeysMatchPythonsHmacAndHashlib)
{
    const std::optional<Sma::TKeys> keys = Sma::KeysFor(kS, kCc, kCs);
    ASSERT_TRUE(keys);
    QByteArray out;
    // With -c, Python puts "-c" itself in argv[0], so the three values arrive as argv[1] to
    // argv[3], in the order the script unpacks them.
    ASSERT_EQ(test::RunPython({"-c", kPythonKeys, kS, kCc, kCs}, {}, &out), 0);
    // print ends the line with a newline, which would otherwise stick to the fourth key and make
    // its comparison fail.
    const QList<QByteArray> expected = out.trimmed().split(' ');
    // Has to be an ASSERT, because the lines below index the list up to 3.
    ASSERT_EQ(expected.size(), 4);
    EXPECT_EQ(keys->m3, expected[0]);
    EXPECT_EQ(keys->m4, expected[1]);
    EXPECT_EQ(keys->encKey, expected[2]);
    EXPECT_EQ(keys->macKey, expected[3]);
    // The MAC key takes M4 before M3; the encryption key M3 before M4.
    EXPECT_NE(keys->encKey, keys->macKey);
    // The spaces and the '!' are outside the base64url alphabet, so a challenge that can't be
    // decoded gives no keys at all rather than keys over partial input.
    EXPECT_FALSE(Sma::KeysFor(kS, "not base64url!", kCs));
    // An empty secret is refused even with two valid challenges. HMAC itself accepts an empty key,
    // so this has to be an explicit rule of KeysFor.
    EXPECT_FALSE(Sma::KeysFor({}, kCc, kCs));
}

// Seals here and opens in Python, then opens the same envelope with CheckWith and OpenWith. The
// first half proves the format to an outside reader; the second proves that both directions of the
// C++ code agree.
TEST(SmaHmac256, ASealedSixteenBytesOpenInPythonCryptography)
{
    const std::optional<Sma::TKeys> keys = Sma::KeysFor(kS, kCc, kCs);
    ASSERT_TRUE(keys);
    // Exactly one AES block, the edge case for PKCS#7: a message that already fills its last block
    // gets a whole extra block of padding, so 16 bytes become 32.
    const QByteArray plain = "sixteen bytes!!!";
    const QByteArray sealed = Sma::SealWith(*keys, plain);
    const std::unique_ptr<TJSONObject> envelope = ParseJSONObject(sealed);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->Count(), 4);
    // Fixes the member order as well as the algorithm name, since a text comparison sees "alg"
    // first and "iv" second where a parsed object would not care.
    EXPECT_TRUE(sealed.startsWith(R"({"alg":"aead-cbchmac-256","iv":")"));
    EXPECT_EQ(Base64UrlDecode(ReadJSONString(envelope.get(), "data"))->size(), 32);
    // The tag covers the base64url text of iv and data joined together, not the decoded bytes; a
    // MAC over the raw bytes would fail the assert. The tag is checked before anything is
    // decrypted. A failed assert ends Python with a non-zero exit code and leaves its traceback on
    // stderr, which the test prints.
    const char* script = R"(
import base64, hashlib, hmac, json, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives import padding
def dec(t): return base64.urlsafe_b64decode(t + '=' * (-len(t) % 4))
env = json.loads(sys.argv[1]); enc_key, mac_key = sys.argv[2], sys.argv[3]
tag = base64.urlsafe_b64encode(hmac.new(dec(mac_key), (env['iv'] + env['data']).encode(), hashlib.sha256).digest()).rstrip(b'=').decode()
assert tag == env['hmac'], 'tag'
d = Cipher(algorithms.AES(dec(enc_key)), modes.CBC(dec(env['iv']))).decryptor()
u = padding.PKCS7(128).unpadder()
sys.stdout.write((u.update(d.update(dec(env['data'])) + d.finalize()) + u.finalize()).decode())
)";
    QByteArray out;
    QByteArray err;
    ASSERT_EQ(test::RunPython({"-c", script, sealed, keys->encKey, keys->macKey}, {}, &out, &err), 0)
        << err.toStdString();
    EXPECT_EQ(out, plain);
    EXPECT_TRUE(Sma::CheckWith(*keys, envelope.get()));
    // A refused envelope gives no value; value_or turns that into an empty text, so the test
    // reports a plain mismatch instead of reading an empty optional.
    EXPECT_EQ(Sma::OpenWith(*keys, envelope.get()).value_or(""), plain);
}

// Each case changes one thing in a fresh copy of a valid envelope, and CheckWith must refuse it.
// The keys stay the same, so the change alone accounts for the refusal.
TEST(SmaHmac256, AnAlteredEnvelopeIsRefused)
{
    const std::optional<Sma::TKeys> keys = Sma::KeysFor(kS, kCc, kCs);
    ASSERT_TRUE(keys);
    const QByteArray sealed = Sma::SealWith(*keys, "a message");
    const std::unique_ptr<TJSONObject> original = ParseJSONObject(sealed);
    // Puts a different letter at index 2, 'B' if it was 'A' and 'A' otherwise, so the text always
    // changes but keeps its length and stays in the base64url alphabet. The refusal then comes
    // from the MAC and not from a decoding error. The text needs at least three characters.
    auto flip = [](QByteArray text) {
        text[2] = text[2] == 'A' ? 'B' : 'A';
        return text;
    };
    struct Case
    {
        const char* name;
        std::function<void(TJSONObject*)> change;
    };
    // The shortened, empty and missing tags guard against a comparison that stops at the shorter
    // length, where a prefix or nothing at all would match. The "adata" case leaves iv, data and
    // hmac intact, so that envelope is refused just for carrying the additional member.
    const std::vector<Case> cases = {
        {"hmac", [&](TJSONObject* e) { SetJSONString(e, "hmac", flip(ReadJSONString(e, "hmac")), false); }},
        {"hmac cut by one",
         [&](TJSONObject* e) { SetJSONString(e, "hmac", ReadJSONString(e, "hmac").chopped(1), false); }},
        {"hmac empty", [&](TJSONObject* e) { SetJSONString(e, "hmac", "", false); }},
        {"hmac missing", [&](TJSONObject* e) { RemoveJSONMember(e, "hmac"); }},
        {"iv", [&](TJSONObject* e) { SetJSONString(e, "iv", flip(ReadJSONString(e, "iv")), false); }},
        {"data", [&](TJSONObject* e) { SetJSONString(e, "data", flip(ReadJSONString(e, "data")), false); }},
        {"adata", [&](TJSONObject* e) { SetJSONString(e, "adata", "extra", false); }},
    };
    for (const Case& c : cases) {
        // Cloning keeps the cases independent: without it the second case would start from an
        // envelope that the first had already broken, and would pass for the wrong reason.
        std::unique_ptr<TJSONObject> envelope = original->Clone();
        c.change(envelope.get());
        EXPECT_FALSE(Sma::CheckWith(*keys, envelope.get())) << c.name;
    }
    // The untouched envelope still passes after the loop, which shows that the changes stayed in
    // the clones and that CheckWith does not simply refuse everything.
    EXPECT_TRUE(Sma::CheckWith(*keys, original.get()));
}

TEST(SmaHmac256, AuthFailReasonsByNameAndIndex)
{
    EXPECT_EQ(AuthFailName(TAuthFailReason::UserRefused), "user-refused");
    EXPECT_EQ(AuthFailName(TAuthFailReason::NoAlg), "no-alg");
    EXPECT_EQ(AuthFailText(TAuthFailReason::BadMac), "Secrets do not match up.");
    EXPECT_EQ(AuthFailReasonOf("bad-parameter"), TAuthFailReason::BadParameter);
    EXPECT_EQ(AuthFailReasonOf("internal"), TAuthFailReason::Internal);
    // A name outside the table maps to Unknown, so text from the other side of a connection always
    // yields a usable value.
    EXPECT_EQ(AuthFailReasonOf("no-such-reason"), TAuthFailReason::Unknown);
    const TAuthClassList& list = TAuthClassList::Instance();
    EXPECT_NE(list.ByMethodName("auth-sma-hmac256"), nullptr);
    EXPECT_EQ(list.ByMethodName("none"), nullptr);
    // The lookup walks the capabilities and passes over entries that name no method, here "S" and
    // "x". The result can be null, as the last check shows, so callers must test it before using
    // it.
    EXPECT_EQ(list.MethodOfCapabilities({"S", "auth-sma-hmac256", "x"})->AlgName(), "aead-cbchmac-256");
    EXPECT_EQ(list.AlgOfCapabilities({"aead-cbchmac-256"})->MethodName(), "auth-sma-hmac256");
    EXPECT_EQ(list.MethodOfCapabilities({"S"}), nullptr);
}

// Feeds the input to the openssl command and returns what it prints. A tool that can't be started
// and one that exits with an error both give an empty array, so comparing against a non-empty text
// also catches those failures.
QByteArray Openssl(const QStringList& args, const QByteArray& input)
{
    QProcess openssl;
    openssl.start("openssl", args);
    if (!openssl.waitForStarted(10000))
        return {};
    openssl.write(input);
    // Signals end of input. The tool reads until then, so without this it would keep waiting and
    // the call below would run into its time limit.
    openssl.closeWriteChannel();
    openssl.waitForFinished(30000);
    return openssl.exitCode() == 0 ? openssl.readAllStandardOutput() : QByteArray();
}

// Checks both directions against the command-line tool: it decrypts what EncryptSaltedText made,
// and DecryptSaltedText reads what it made. The remaining checks feed damaged or foreign input,
// which must give an empty text.
TEST(SaltedText, InteroperatesWithTheOpensslTool)
{
    const QByteArray pass = SaltedPassPhrase();
    ASSERT_EQ(pass.size(), 49);
    const QByteArray message = R"({"version":4,"action":"hello","payload":{}})";
    const QByteArray wrapped = EncryptSaltedText(pass, message);
    // This is the start of the base64 form of "Salted__", the eight bytes that openssl enc writes
    // before its salt.
    EXPECT_TRUE(wrapped.startsWith("U2FsdGV"));
    // A new salt for each call gives a new key and IV, so the same message never has one fixed
    // wrapped form to compare against.
    EXPECT_NE(EncryptSaltedText(pass, message), wrapped);
    // The digest has to be named, since the key derivation depends on it and the tool's default
    // need not be md5. -a with -A keeps the base64 on a single line in both directions.
    const QStringList base{"enc", "-aes-256-cbc", "-md",   "md5",
                           "-a",  "-A",           "-pass", "pass:" + QString::fromLatin1(pass)};
    EXPECT_EQ(Openssl(QStringList(base) << "-d", wrapped + "\n"), message);
    const QByteArray fromTool = Openssl(base, message).trimmed();
    ASSERT_TRUE(fromTool.startsWith("U2FsdGV"));
    EXPECT_EQ(DecryptSaltedText(pass, fromTool), message);
    // Asks just for a different text, not an empty one: a wrong key can by chance produce
    // valid-looking CBC padding, and the result is then garbage rather than a reported failure.
    EXPECT_NE(DecryptSaltedText("another pass phrase", fromTool), message);
    // The 43-byte message pads to 48, and 16 bytes of marker and salt make 64, or 88 base64
    // characters. Cutting 8 leaves 80 characters, which decode to 60 bytes: 44 of ciphertext, not
    // a multiple of the 16-byte block.
    EXPECT_EQ(DecryptSaltedText(pass, fromTool.left(fromTool.size() - 8)), "");
    EXPECT_EQ(DecryptSaltedText(pass, "not base64 at all!"), "");
    // Valid base64, but the decoded bytes are plain JSON and lack the "Salted__" marker.
    EXPECT_EQ(DecryptSaltedText(pass, message.toBase64()), "");
}

// The first flag says whether the connection announced "S". Incoming text is unwrapped if that
// flag is set and the text really is wrapped; outgoing text is wrapped if both flags are set.
TEST(SaltedText, OnlyAConnectionThatAnnouncedItIsUnwrappedOrWrapped)
{
    const QByteArray message = R"({"action":"hello"})";
    const QByteArray wrapped = EncryptSaltedText(SaltedPassPhrase(), message);
    EXPECT_EQ(UnwrapIncomingText(true, wrapped), message);
    // Without "S" the text stays as it came, and the parser refuses it later.
    EXPECT_EQ(UnwrapIncomingText(false, wrapped), wrapped);
    // Plain text from an announcing connection passes through unchanged, so announcing "S" does
    // not oblige the peer to wrap each message.
    EXPECT_EQ(UnwrapIncomingText(true, message), message);
    EXPECT_EQ(DecryptSaltedText(SaltedPassPhrase(), WrapOutgoingText(true, true, message)), message);
    EXPECT_EQ(WrapOutgoingText(true, false, message), message);
    EXPECT_EQ(WrapOutgoingText(false, true, message), message);
}

} // namespace
} // namespace lm
