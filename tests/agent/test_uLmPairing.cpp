// Pairing on a scripted connection: hello, authRegister, authBegin, authVerify and the
// refusals, with the registrations file in a temporary folder.
#include "agent/server/uLmAuth.h"
#include "agent/server/uLmAuthStore.h"
#include "agent/server/uLmPairing.h"
#include "foundation/uBase64URL.h"
#include "tests/agent/PairingTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::Payload;
using test::TRecordingAgent;
using test::TScriptedConnection;
using test::TScriptedUi;

// Registrations are tied to this origin as well as to the extId: the same ext-1 sent from another
// origin is treated as a new extension.
constexpr const char* kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";
// The plain text is exactly 32 characters, and so is the one below. The two must differ, because
// the session-key test swaps one for the other and expects sealed messages to stop opening.
const QByteArray kSecret = Base64UrlEncode(QByteArray("thirty-two bytes of a new secret"));
const QByteArray kOtherSecret = Base64UrlEncode(QByteArray("thirty-two bytes, another secret"));
// The capability list has to name auth-sma-hmac256. A hello that offers "S" alone is refused with
// no-method.
constexpr const char* kHello = R"({"extId":"ext-1","capabilities":["S","auth-sma-hmac256"]})";

// Each test gets its own folder, agent, user interface and pairing object. The members are public
// because the refusal cases are lambdas that reach them through a Pairing reference, which
// protected access would not allow.
class Pairing : public ::testing::Test
{
  public:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The path is a static setting, so it must be in place before the first message makes the
        // store read or write anything.
        TAuthStore::SetPath(m_dir.filePath("Tervalon/LMX4.auth"));
        TPairingHost host;
        host.agent = &agent;
        host.ui = &ui;
        // The two callbacks count up and down, so a balance of zero after a pairing means that
        // each modal state begun was also ended.
        host.beginModal = [this] { ++modal; };
        host.endModal = [this] { --modal; };
        host.browserName = [](ILmConnection&) { return QStringLiteral("Chrome"); };
        pairing = std::make_unique<TLmPairing>(std::move(host));
    }
    // The static path would outlive the fixture and leave the next user of the store pointing at a
    // folder that has been deleted.
    void TearDown() override { TAuthStore::SetPath({}); }

    // Parses the payload and passes it to Handle, which must report the action as handled. The
    // object lives just for this call. A failed ASSERT here leaves Send but not the calling test,
    // which goes on to its own checks.
    void Send(TScriptedConnection& c, QByteArrayView action, QByteArrayView payload)
    {
        const std::unique_ptr<TJSONObject> object = Payload(payload);
        ASSERT_TRUE(pairing->Handle(c, action, object.get()));
    }
    // Gives the newest message sent to any connection, so something must have been sent before. It
    // is a reference into the list: copy what is needed from it before the next Send, which may
    // append to that list.
    const test::TSent& Last() const { return agent.sent.last(); }

    // hello and authRegister, confirmed.
    void Register(TScriptedConnection& c)
    {
        Send(c, "hello", kHello);
        // This holds just for an extension that is not registered yet. With a usable entry for
        // ext-1 from this origin, hello is answered with authBegin and the helper stops here.
        ASSERT_EQ(Last().action, "authNew");
        Send(c, "authRegister",
             R"({"method":"auth-sma-hmac256","extId":"ext-1","secret":")" + kSecret + R"("})");
        ASSERT_EQ(Last().action, "authRegistered");
    }

    // authBegin, then authVerify with the M4 the extension would compute (cut when asked).
    void Prove(TScriptedConnection& c, int cut = 0)
    {
        const QByteArray cc = Base64UrlEncode(QByteArray("the extension's challenge"));
        Send(c, "authBegin", R"({"method":"auth-sma-hmac256","cc":")" + cc + R"("})");
        ASSERT_EQ(Last().action, "authContinue");
        // The server's challenge is copied out now, because the reply to authVerify will take the
        // place of this message as the last one.
        const QByteArray cs = Last().Member("cs");
        // The test derives the keys itself from the shared secret and both challenges, in the
        // order secret, cc, cs. M3 is the server's proof and is compared with what it sent; M4 is
        // the extension's proof and goes back in authVerify.
        const std::optional<TAuth_SMA_HMAC256::TKeys> keys = TAuth_SMA_HMAC256::KeysFor(kSecret, cc, cs);
        ASSERT_TRUE(keys);
        EXPECT_EQ(Last().Member("M3"), keys->m3);
        // A cut of 0 sends M4 whole and leads to welcome; a cut of 1 drops its last character,
        // which must be refused as bad-mac.
        Send(c, "authVerify",
             R"({"method":"auth-sma-hmac256","extId":"ext-1","M4":")" + keys->m4.chopped(cut) + R"("})");
    }

    QTemporaryDir m_dir;
    TRecordingAgent agent;
    TScriptedUi ui;
    int modal = 0;
    // Held by pointer so that a test can put in an object built on another host. Declared last, it
    // is destroyed first, while the agent and the user interface whose addresses it was given
    // still exist.
    std::unique_ptr<TLmPairing> pairing;
};

TEST_F(Pairing, ANewExtensionPairsProvesAndIsWelcomed)
{
    TScriptedConnection c(kOrigin);
    Send(c, "hello", kHello);
    ASSERT_EQ(Last().action, "authNew");
    // Kept as a copy, because the code shown to the user is compared with it after further
    // messages have been sent.
    const QByteArray code = Last().Member("code");
    EXPECT_EQ(code.size(), 6);
    EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char ch) { return ch >= '0' && ch <= '9'; }));
    EXPECT_EQ(Last().Member("alg"), "aead-cbchmac-256");
    EXPECT_EQ(Last().Member("method"), "auth-sma-hmac256");
    Send(c, "authRegister", R"({"method":"auth-sma-hmac256","extId":"ext-1","secret":")" + kSecret + R"("})");
    EXPECT_EQ(ui.shownCodes, QStringList{QString::fromLatin1(code)});
    EXPECT_EQ(ui.shownBrowser, "Chrome");
    EXPECT_EQ(modal, 0);
    EXPECT_EQ(Last().action, "authRegistered");
    // Registering stores the secret but does not let the connection in: it becomes asAuthorised
    // after the proof that follows.
    EXPECT_EQ(c.AuthState(), asRegistered);
    Prove(c);
    EXPECT_EQ(Last().action, "welcome");
    EXPECT_EQ(c.AuthState(), asAuthorised);
    EXPECT_FALSE(c.dropped);

    // The file: this user's alone, the secret sealed, never in clear.
    const QString path = TAuthStore::Path();
    // The mask leaves just the forbidden bits of the file's permissions, so a result of 0 means
    // none of them is set.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
    const QByteArray file = test::ReadAll(path);
    EXPECT_FALSE(file.contains(kSecret));
    EXPECT_TRUE(file.contains("\"secret\":\"sealed1:"));
    // This compares raw file text, so it also fixes that origin directly follows method in an
    // entry, with no space between them.
    EXPECT_TRUE(file.contains(R"("method":"auth-sma-hmac256","origin":")" + QByteArray(kOrigin) + "\""));

    // A second connection of the same extension is registered: authBegin at once.
    TScriptedConnection again(kOrigin);
    Send(again, "hello", kHello);
    EXPECT_EQ(Last().action, "authBegin");
    Prove(again);
    EXPECT_EQ(Last().action, "welcome");
}

// Runs a table of bad exchanges, each on a fresh connection, and checks the last message sent.
// Each must end in authFail with the expected reason, method and alg, and a dropped connection.
TEST_F(Pairing, RefusalsCarryTheirReasons)
{
    TScriptedConnection first(kOrigin);
    // Puts ext-1 into the store first, so that the cases that fail on its proof have a real
    // registration to fail against.
    Register(first);
    struct Case
    {
        const char* name;
        std::function<void(Pairing&, TScriptedConnection&)> run;
        const char* reason;
        // The method the refusal must name: "none" where no known method was given, otherwise the
        // one in use.
        const char* method;
    };
    const std::vector<Case> cases = {
        {"M4 one character short",
         [](Pairing& p, TScriptedConnection& c) {
             p.Send(c, "hello", kHello);
             p.Prove(c, 1);
         },
         "bad-mac", "auth-sma-hmac256"},
        {"empty cc",
         [](Pairing& p, TScriptedConnection& c) {
             p.Send(c, "hello", kHello);
             p.Send(c, "authBegin", R"({"method":"auth-sma-hmac256","cc":""})");
         },
         "bad-parameter", "auth-sma-hmac256"},
        {"cc that does not decode",
         [](Pairing& p, TScriptedConnection& c) {
             p.Send(c, "hello", kHello);
             // The characters + and / belong to ordinary Base64; the URL alphabet has - and _ in
             // their places, so this text does not decode.
             p.Send(c, "authBegin", R"({"method":"auth-sma-hmac256","cc":"a+b/"})");
         },
         "bad-parameter", "auth-sma-hmac256"},
        {"unknown method in hello",
         [](Pairing& p, TScriptedConnection& c) {
             // The one case whose hello lacks the method, which is why the out-of-date count after
             // the loop is exactly 1.
             p.Send(c, "hello", R"({"extId":"ext-1","capabilities":["S"]})");
         },
         "no-method", "none"},
        {"unknown method in authBegin",
         [](Pairing& p, TScriptedConnection& c) {
             p.Send(c, "authBegin", R"({"method":"other","cc":"AAAA"})");
         },
         "no-method", "none"},
        {"mistyped method",
         [](Pairing& p, TScriptedConnection& c) { p.Send(c, "authVerify", R"({"method":7})"); }, "no-method",
         "none"},
        {"authVerify for another identifier",
         [](Pairing& p, TScriptedConnection& c) {
             // The connection introduced itself as ext-2, so a proof offered for ext-1 is refused
             // although ext-1 is registered.
             p.Send(c, "hello", R"({"extId":"ext-2","capabilities":["auth-sma-hmac256"]})");
             p.Send(c, "authBegin", R"({"method":"auth-sma-hmac256","cc":"AAAA"})");
             p.Send(c, "authVerify", R"({"method":"auth-sma-hmac256","extId":"ext-1","M4":"AAAA"})");
         },
         "bad-mac", "auth-sma-hmac256"},
        {"authVerify without extId",
         [](Pairing& p, TScriptedConnection& c) {
             p.Send(c, "hello", kHello);
             p.Send(c, "authVerify", R"({"method":"auth-sma-hmac256","M4":"AAAA"})");
         },
         "bad-mac", "auth-sma-hmac256"},
        {"authRegister with a mismatched extId",
         [](Pairing& p, TScriptedConnection& c) {
             p.Send(c, "hello", R"({"extId":"ext-3","capabilities":["auth-sma-hmac256"]})");
             // The secret AAAA is valid Base64URL for three zero bytes, so the refusal comes from
             // the extId that differs from the one in hello.
             p.Send(c, "authRegister", R"({"method":"auth-sma-hmac256","extId":"ext-1","secret":"AAAA"})");
         },
         "bad-parameter", "auth-sma-hmac256"},
        {"authRegister with a secret that does not decode",
         [](Pairing& p, TScriptedConnection& c) {
             p.Send(c, "hello", R"({"extId":"ext-3","capabilities":["auth-sma-hmac256"]})");
             p.Send(c, "authRegister", R"({"method":"auth-sma-hmac256","extId":"ext-3","secret":"&&"})");
         },
         "bad-parameter", "auth-sma-hmac256"},
        {"oversized extId",
         [](Pairing& p, TScriptedConnection& c) {
             p.Send(c, "hello",
                    R"({"extId":")" + QByteArray(2000, 'x') + R"(","capabilities":["auth-sma-hmac256"]})");
         },
         "bad-parameter", "auth-sma-hmac256"},
        {"pairing declined",
         [](Pairing& p, TScriptedConnection& c) {
             p.ui.answer = false;
             p.Send(c, "hello", R"({"extId":"ext-4","capabilities":["auth-sma-hmac256"]})");
             p.Send(c, "authRegister", R"({"method":"auth-sma-hmac256","extId":"ext-4","secret":"AAAA"})");
         },
         "user-refused", "auth-sma-hmac256"},
    };
    for (const Case& c : cases) {
        // The user interface is shared by the cases and the declined one sets its answer to false,
        // so each case starts from a confirming user again.
        ui.answer = true;
        TScriptedConnection connection(kOrigin);
        c.run(*this, connection);
        ASSERT_FALSE(agent.sent.isEmpty()) << c.name;
        EXPECT_EQ(Last().action, "authFail") << c.name;
        EXPECT_EQ(Last().Member("reason"), c.reason) << c.name;
        EXPECT_EQ(Last().Member("method"), c.method) << c.name;
        // The expected alg follows from the method: "none" goes with "none", and auth-sma-hmac256
        // goes with aead-cbchmac-256.
        EXPECT_EQ(Last().Member("alg"), QByteArray(c.method) == "none" ? "none" : "aead-cbchmac-256")
            << c.name;
        EXPECT_TRUE(connection.dropped) << c.name;
        EXPECT_NE(connection.AuthState(), asAuthorised) << c.name;
    }
    EXPECT_EQ(ui.outOfDate, 1);
    // The mismatched authRegister left the first extension's secret alone.
    TScriptedConnection still(kOrigin);
    Send(still, "hello", kHello);
    EXPECT_EQ(Last().action, "authBegin");
}

TEST_F(Pairing, TheSameIdentifierFromAnotherOriginGetsANewCode)
{
    TScriptedConnection first(kOrigin);
    Register(first);
    // Only the origin differs from the registered connection; the hello is the same text. It must
    // get a code instead of authBegin, or one extension could take over another's registration by
    // naming its identifier.
    TScriptedConnection other("chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba");
    Send(other, "hello", kHello);
    EXPECT_EQ(Last().action, "authNew");
    EXPECT_EQ(Last().Member("code").size(), 6);
}

TEST_F(Pairing, ASecretThatDoesNotUnsealPairsAgain)
{
    // An entry planted in clear, as a writer of the file could.
    test::WriteAll(TAuthStore::Path(), R"([{"extId":"ext-1","secret":")" + kSecret +
                                           R"(","method":"auth-sma-hmac256","origin":")" + kOrigin +
                                           R"("}])");
    TScriptedConnection c(kOrigin);
    Send(c, "hello", kHello);
    EXPECT_EQ(Last().action, "authNew");
    // The entry itself is still found, since its method reads back. What sends hello to authNew is
    // the secret, which lacks the sealed form and is not returned.
    EXPECT_EQ(TAuthStore::ReadSecret("ext-1"), nullptr);
    EXPECT_EQ(TAuthStore::ReadValue("ext-1", "method"), "auth-sma-hmac256");
}

// A connection keeps its session keys between messages, but only while the registrations file
// stays as it was: a pairing made again with another secret, or removed, holds at once.
TEST_F(Pairing, KeptSessionKeysGoWithTheRegistrationTheyCameFrom)
{
    TScriptedConnection c(kOrigin);
    Register(c);
    Prove(c);
    ASSERT_EQ(c.AuthState(), asAuthorised);
    // Rebuilds the session keys from the challenges the connection kept, so the test can seal a
    // message the way the extension would.
    const std::optional<TAuth_SMA_HMAC256::TKeys> keys = TAuth_SMA_HMAC256::KeysFor(
        kSecret, c.AuthInfo().Value(u"cc").toLatin1(), c.AuthInfo().Value(u"cs").toLatin1());
    ASSERT_TRUE(keys);
    const std::unique_ptr<TJSONObject> sealed = Payload(TAuth_SMA_HMAC256::SealWith(*keys, R"({"n":1})"));
    ASSERT_TRUE(sealed);
    const TLmCustomAuth& method = *TAuthClassList::Instance().ByAlgName("aead-cbchmac-256");
    // clang-format off
    const struct { const char* name; std::function<void()> change; bool opens; } cases[] = {
        {"as registered",            [] {},                                                              true},
        {"asked again",              [] {},                                                              true},
        {"registered anew",          [] { ASSERT_TRUE(TAuthStore::WriteSecret("ext-1", kOtherSecret)); }, false},
        {"the first secret again",   [] { ASSERT_TRUE(TAuthStore::WriteSecret("ext-1", kSecret)); },      true},
        {"the file removed",         [] { ASSERT_TRUE(QFile::remove(TAuthStore::Path())); },             false},
    };
    // clang-format on
    for (const auto& step : cases) {
        // The steps build on each other, so their order matters. Nothing changes in the first two,
        // a different secret must close the connection's keys, and writing the first secret back
        // yields the same keys again, because cc and cs are unchanged. Removing the file ends it.
        step.change();
        EXPECT_EQ(method.CanOpen(c, sealed.get()), step.opens) << step.name;
        EXPECT_EQ(method.Open(c, sealed.get()).has_value(), step.opens) << step.name;
    }
}

TEST_F(Pairing, ADamagedFileIsMovedAsideBeforeANewRegistration)
{
    // The array ends after a comma with no closing bracket, so the text is not valid JSON although
    // its one entry looks complete.
    const QByteArray damaged = R"([{"extId":"ext-9","secret":"sealed1:xyz"},)";
    test::WriteAll(TAuthStore::Path(), damaged);
    EXPECT_EQ(TAuthStore::ReadValue("ext-9", "secret"), "");
    TScriptedConnection c(kOrigin);
    Register(c);
    // The old bytes must survive unchanged under the new name, so a registration does not wipe out
    // what could still be recovered by hand.
    EXPECT_EQ(test::ReadAll(TAuthStore::Path() + ".damaged"), damaged);
    EXPECT_NE(TAuthStore::ReadSecret("ext-1"), nullptr);
}

TEST_F(Pairing, AnIncomingAuthFailIsOnlyLogged)
{
    TScriptedConnection c(kOrigin);
    Send(c, "authFail", R"({"reason":"user-refused"})");
    // A reason of the wrong type must be taken as calmly as a text one: no reply and no drop.
    Send(c, "authFail", R"({"reason":42})");
    EXPECT_TRUE(agent.sent.isEmpty());
    EXPECT_FALSE(c.dropped);
    const std::unique_ptr<TJSONObject> none = Payload("{}");
    // A false result tells the caller that the action is not part of pairing. Send cannot be used
    // here, as it asserts true.
    EXPECT_FALSE(pairing->Handle(c, "fillItem", none.get()));
    EXPECT_TRUE(TLmPairing::IsAuthAction("authContinue"));
    EXPECT_FALSE(TLmPairing::IsAuthAction("fillItem"));
}

// While the pairing window shows, the same extension asking again joins it and any other
// extension is refused; a connection or an origin that keeps raising windows is held back.
TEST_F(Pairing, OnePairingWindowAtATimeAndNotTooOften)
{
    // The clock is a plain number of milliseconds that the lambda reads by reference, so adding to
    // it later moves time on without waiting.
    qint64 now = 1'000'000;
    TPairingHost host;
    host.agent = &agent;
    host.ui = &ui;
    host.windows = std::make_shared<TPairingWindows>([&now] { return now; });
    // Replaces the object made in SetUp. This host sets no modal or browser-name callbacks, and
    // pairing has to work without them.
    pairing = std::make_unique<TLmPairing>(std::move(host));
    const QByteArray registerText =
        R"({"method":"auth-sma-hmac256","extId":"ext-1","secret":")" + kSecret + R"("})";
    const QByteArray otherHello = R"({"extId":"ext-2","capabilities":["auth-sma-hmac256"]})";
    TScriptedConnection first(kOrigin), again(kOrigin), other(kOrigin);
    // All three say hello before any window opens, so each already has its code when the
    // registrations overlap.
    Send(first, "hello", kHello);
    Send(again, "hello", kHello);
    Send(other, "hello", otherHello);
    // Runs while the first window is up, nested inside the authRegister call of the first
    // connection. The same extension joins without a window of its own, while ext-2 is refused and
    // dropped at once.
    ui.during = [&] {
        Send(again, "authRegister", registerText);
        Send(other, "authRegister",
             R"({"method":"auth-sma-hmac256","extId":"ext-2","secret":")" + kSecret + R"("})");
        EXPECT_EQ(Last().action, "authFail");
        EXPECT_EQ(Last().Member("reason"), "user-refused");
        EXPECT_TRUE(other.dropped);
    };
    Send(first, "authRegister", registerText);
    // Cleared because the later windows of this test would otherwise run it again and send for the
    // earlier connections.
    ui.during = {};
    EXPECT_EQ(ui.shownCodes.size(), 1);
    EXPECT_EQ(first.AuthState(), asRegistered);
    EXPECT_EQ(again.AuthState(), asRegistered);
    EXPECT_EQ(std::count_if(agent.sent.begin(), agent.sent.end(),
                            [](const test::TSent& s) { return s.action == "authRegistered"; }),
              2);

    // Cancelled windows count: one per connection, and three per origin in a minute.
    ui.answer = false;
    const char* otherOrigin = "chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba";
    int shown = int(ui.shownCodes.size());
    // Each pass uses a new connection, so the limit per connection does not interfere. With three
    // windows per origin the count grows by 1, 2, 3 and then stays at 3: the fourth pass is
    // refused without a window.
    for (int i = 0; i < TPairingWindows::kWindowsPerOrigin + 1; ++i) {
        TScriptedConnection c(otherOrigin);
        Send(c, "hello", kHello);
        Send(c, "authRegister", registerText);
        EXPECT_EQ(Last().Member("reason"), "user-refused");
        EXPECT_EQ(ui.shownCodes.size(), shown + std::min(i + 1, TPairingWindows::kWindowsPerOrigin)) << i;
    }
    shown = int(ui.shownCodes.size());
    TScriptedConnection elsewhere(kOrigin);
    // The identifier is changed to ext-3 because ext-1 is now registered for this origin, and its
    // hello would lead to authBegin instead of a code.
    Send(elsewhere, "hello", QByteArray(kHello).replace("ext-1", "ext-3"));
    Send(elsewhere, "authRegister", QByteArray(registerText).replace("ext-1", "ext-3"));
    EXPECT_EQ(ui.shownCodes.size(), shown + 1) << "another origin has its own share";
    // Moves the clock by one whole span, after which the cancelled windows of the other origin no
    // longer count and it may raise one again.
    now += TPairingWindows::kOriginSpanMs;
    TScriptedConnection later(otherOrigin);
    Send(later, "hello", kHello);
    Send(later, "authRegister", registerText);
    EXPECT_EQ(ui.shownCodes.size(), shown + 2);

    // The out-of-date notice: once per connection.
    TScriptedConnection old(kOrigin);
    for (int i = 0; i < 3; ++i)
        Send(old, "hello", R"({"extId":"ext-1","capabilities":[]})");
    EXPECT_EQ(ui.outOfDate, 1);
}

} // namespace
} // namespace lm
