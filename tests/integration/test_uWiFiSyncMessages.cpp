// The phone's requests against vaults of both formats over a fake connection: sessions, reply
// members in order, the take-in and the answers, and what is refused.
#include "integration/uWiFiSyncMessages.h"

#include "foundation/uBase64.h"
#include "foundation/uChilkat.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "integration/uWiFiSyncProtocol.h"
#include "tests/integration/SyncTestVault.h"
#include "vault/uKeychain.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

// The host's clock stands still at this value, which is why replies can be compared as whole
// strings, timestamp included.
constexpr qint64 kNow = 1700000500;

// Stands in for the socket: what the code sends and how it closes is kept in public fields for the
// test to read, and the test can cut the connection by clearing Connected.
class TFakeConnection : public ISyncConnection
{
  public:
    explicit TFakeConnection(QString host = QStringLiteral("192.168.1.20")) : m_host(std::move(host)) {}
    void SendText(const QByteArray& text) override { Sent << text; }
    void Close(int code) override
    {
        CloseCode = code;
        Connected = false;
    }
    // Started at 1, the countdown lets the first check pass and drops to 0; the second check finds
    // 0, drops to -1 and reports the phone gone. At -1 it is off again, but Connected stays false
    // until a test sets it.
    bool IsConnected() const override
    {
        // A countdown of checks models a phone that goes away while a request is handled.
        if (ChecksLeft >= 0 && ChecksLeft-- == 0)
            Connected = false;
        return Connected;
    }
    // Sessions go by host, so two connections with different hosts act as two devices.
    QString PeerHost() const override { return m_host; }

    QList<QByteArray> Sent;
    // Stays 0 as long as Close hasn't been called, which tells a phone that went away from one
    // that was sent away.
    int CloseCode = 0;
    mutable bool Connected = true;
    // Negative switches the countdown off. Both fields are mutable because the const check itself
    // changes them.
    mutable int ChecksLeft = -1;

  private:
    QString m_host;
};

// The parameter: an lmvault vault, else a tervakeychain one.
class WiFiSyncMessages : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siSounds, false);
        // A fatal failure inside a helper ends just the helper, so SetUp has to ask for it and
        // stop before it uses a vault that didn't open.
        OpenSyncVault(m_vault, m_dir.path(), GetParam());
        if (HasFatalFailure())
            return;
        // The same key serves both ends: the host gets it through its callback, and the tests seal
        // and open the phone's messages with it.
        m_key = DerivePairingKey(NewSecureStringW(QStringLiteral("1234 5678 9012")));
        m_messages = std::make_unique<TWiFiSyncMessages>(m_vault, Host());
    }

    // Builds the callbacks the handler talks to its surroundings with. They read the fixture's
    // members when called, so a test can change the password, the answers or the key after the
    // handler was made.
    TWiFiSyncHost Host()
    {
        TWiFiSyncHost host;
        host.PairingKey = [this] { return m_key; };
        host.AskMasterPassword = [this](ISecureStringW& password, const QString& reason) {
            ++m_asked;
            m_reasons << reason;
            // Queued answers go first, then m_typed for as often as it is asked. An empty text
            // from either counts as cancelling.
            const QString typed = m_answers.isEmpty() ? m_typed : m_answers.takeFirst();
            // The phone leaves while the prompt is open, before the answer is returned, so the
            // handler gets a good password for a connection that is already gone.
            if (m_hangUpWhileAsked)
                m_hangUpWhileAsked->Connected = false;
            if (typed.isEmpty())
                return false;
            password = NewSecureStringW(QStringView(typed));
            return true;
        };
        host.Log = [this](const QString& line) { m_log << line; };
        host.Status = [this](const QString& status) { m_status << status; };
        host.FooterError = [this](const QString& error) { m_footer << error; };
        host.Now = [] { return kNow; };
        return host;
    }

    // Opens a reply as the phone would. One that can't be opened fails the test and gives empty
    // text, so callers can go on without a null check.
    QByteArray Opened(const QByteArray& sealed)
    {
        ISecureStringA plain;
        EXPECT_TRUE(OpenSealedMessage(m_key, sealed, plain));
        return plain ? plain->Text().view().toByteArray() : QByteArray();
    }

    // The auth message is the one request that travels unsealed, as it is what starts a session.
    // Another call from the same host replaces that host's session.
    QByteArray Auth(TFakeConnection& connection)
    {
        m_messages->HandleSyncMessage(&connection, "auth");
        return m_messages->SessionOf(connection);
    }

    // Sends the request with the members (JSON text without braces) and returns the opened reply.
    QByteArray Request(TFakeConnection& connection, QByteArrayView name, QByteArrayView members = {},
                       QByteArray session = {})
    {
        // Without an explicit session the current one is used; a test passes an old one to see it
        // ignored.
        if (session.isEmpty())
            session = m_messages->SessionOf(connection);
        QByteArray text = "{\"session\":\"" + session + "\",\"request\":\"" + name.toByteArray() + "\"";
        if (!members.isEmpty())
            text += "," + members.toByteArray();
        text += "}";
        // Earlier replies are still in Sent, so the count shows whether this request was answered.
        // An empty result means that no reply came.
        const qsizetype before = connection.Sent.size();
        m_messages->HandleSyncMessage(&connection, SealSyncMessage(m_key, text));
        return connection.Sent.size() > before ? Opened(connection.Sent.back()) : QByteArray();
    }

    // A handshake with the typed password; the session pairs the phone opens from the profile.
    void Handshake(TFakeConnection& connection, TLmKeyPair& master, TLmKeyPair& overview)
    {
        // Has to follow Auth, since the request needs a session. The prompt will answer with this
        // password, and the same one opens the profile below.
        m_typed = QStringLiteral("vault password");
        const QByteArray reply = Request(connection, "handshake");
        const std::unique_ptr<TJSONObject> object = ParseJSONObject(reply);
        ASSERT_TRUE(object);
        TProfile profile;
        ASSERT_TRUE(ReadProfileText(JSONToText(ReadJSONObject(object.get(), "profile")), profile));
        EXPECT_EQ(profile.Iterations, 10000);
        // Fills the two session pairs that the tests then use in the phone's place: master wraps
        // item keys, overview seals titles and file names.
        ASSERT_TRUE(UnlockProfile(profile, NewSecureStringW(QStringView(m_typed)), master, overview));
    }

    // A phone's item record under the session pairs.
    QByteArray PhoneItem(const QByteArray& uuid, const TLmKeyPair& master, const TLmKeyPair& overview,
                         QByteArrayView times, QByteArrayView overviewMember = "o",
                         const QByteArray& title = "Phone")
    {
        // Builds a record in three layers: a new item key wrapped with master in k, the overview
        // sealed with the overview pair, and the details sealed with the item key in d. Passing
        // another master therefore spoils just k and what depends on it.
        ICrypt2 crypt = CreateChilkatCrypt();
        TLmKeyPair item;
        NewKeyPair(item);
        const QByteArray k = WrapItemKey(*crypt, item, master);
        const QByteArray o = SealEnvelope(
            *crypt, 256, "{\"title\":\"" + title + "\",\"url\":\"https://example.com\"}", overview);
        const QByteArray d = SealEnvelope(*crypt, 256, R"({"notesPlain":"secret text"})", item);
        // The times are raw JSON members, so a test can leave out tx or set it to 0. They must not
        // be empty, or the text would end in a stray comma.
        return "{\"uuid\":\"" + uuid + "\",\"category\":\"003\",\"k\":\"" + k + "\",\"" +
               overviewMember.toByteArray() + "\":\"" + o + "\",\"d\":\"" + d + "\",\"created\":1700000000," +
               times.toByteArray() + "}";
    }

    QByteArray AddItem(const QString& title)
    {
        const QByteArray uuid = NewUUID().toLatin1();
        // The two times differ by 60 seconds so that a test can tell which of them a listing
        // reports.
        EXPECT_TRUE(m_vault.GetFormat()->CreateItem(
            {.Kind = 3,
             .Uuid = uuid,
             .Created = 1600000000,
             .Updated = 1600000060,
             .Title = title,
             .Details = NewSecureStringA(QByteArrayView(R"({"notesPlain":"ours"})"))}));
        EXPECT_TRUE(m_vault.GetFormat()->CommitItem(uuid));
        return uuid;
    }

    QTemporaryDir m_dir;
    TKeychain m_vault;
    ISecureStringA m_key;
    // Empty by default, so a test that sets no password cancels the prompt.
    QString m_typed;
    // Typed at the prompts in turn before m_typed.
    QStringList m_answers;
    // One entry for each prompt, empty when the handler gave no reason.
    QStringList m_reasons;
    TFakeConnection* m_hangUpWhileAsked = nullptr;
    int m_asked = 0;
    QStringList m_log;
    QStringList m_status;
    QStringList m_footer;
    std::unique_ptr<TWiFiSyncMessages> m_messages;
};

TEST_P(WiFiSyncMessages, AuthRepliesInOrderAndANewAuthDropsTheOldSession)
{
    TFakeConnection phone;
    const QByteArray first = Auth(phone);
    ASSERT_EQ(first.size(), 32);
    const QByteArray capabilities = GetParam() ? "[\"attachments\"]" : "[]";
    // Comparing the whole text also fixes the order of the members. The attachments capability is
    // announced for lmvault vaults and not for the other format.
    EXPECT_EQ(Opened(phone.Sent.back()),
              "{\"timestamp\":1700000500,\"session\":\"" + first +
                  "\",\"request\":\"auth\",\"version\":1,\"capabilities\":" + capabilities + "}");
    const QByteArray second = Auth(phone);
    EXPECT_NE(second, first);
    m_typed = QStringLiteral("pw");
    // The old session is dropped without a reply. The prompt count of 0 shows that the request was
    // stopped before the user was bothered, although a password was ready.
    EXPECT_TRUE(Request(phone, "handshake", {}, first).isEmpty());
    EXPECT_EQ(m_asked, 0);
}

// The second device authenticates while the first is between auth and handshake. The first keeps
// its session and can still finish the handshake with it.
TEST_P(WiFiSyncMessages, AnotherHostsAuthLeavesTheRunningSessionAlone)
{
    TFakeConnection phone;
    TFakeConnection other(QStringLiteral("192.168.1.99"));
    const QByteArray session = Auth(phone);
    Auth(other);
    EXPECT_EQ(m_messages->SessionOf(phone), session);
    TLmKeyPair master, overview;
    Handshake(phone, master, overview);
}

TEST_P(WiFiSyncMessages, AHandshakeWithoutAPasswordClosesNormally)
{
    // No password is set, so the prompt is cancelled. The phone gets no reply but a close with
    // code 1000, the WebSocket code for a normal end.
    TFakeConnection phone;
    Auth(phone);
    EXPECT_TRUE(Request(phone, "handshake").isEmpty());
    EXPECT_EQ(m_asked, 1);
    EXPECT_EQ(phone.CloseCode, 1000);
}

// The first prompt has no reason, and each one after a wrong password does. For "x", "y" and an
// empty answer that makes three prompts with reasons empty, set, set, and then the close.
TEST_P(WiFiSyncMessages, AMistypedPasswordIsAskedAgainWithTheReason)
{
    const QString reason =
        QStringLiteral("The password you entered does not unlock this vault. Please try again.");
    const struct
    {
        const char* name;
        QStringList answers;
        bool profile;
        QStringList reasons;
    } cases[] = {
        {"mistyped, then right", {"vault passwort", "vault password"}, true, {QString(), reason}},
        {"mistyped twice, then cancelled", {"x", "y", ""}, false, {QString(), reason, reason}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A handler that has seen the right password doesn't ask again, so each row needs a new
        // one to start from the first prompt.
        m_messages = std::make_unique<TWiFiSyncMessages>(m_vault, Host());
        m_answers = c.answers;
        m_reasons.clear();
        m_typed.clear();
        TFakeConnection phone;
        Auth(phone);
        const QByteArray reply = Request(phone, "handshake");
        EXPECT_EQ(m_reasons, c.reasons);
        EXPECT_EQ(!reply.isEmpty(), c.profile);
        EXPECT_EQ(phone.CloseCode, c.profile ? 0 : 1000);
        if (!c.profile)
            continue;
        // The phone opens the profile with the vault's password, and the next handshake asks nothing.
        TProfile profile;
        // The parsed reply is a temporary that lives until this whole expression ends. The profile
        // has to be turned into text and read here, as a pointer kept for later would dangle.
        ASSERT_TRUE(
            ReadProfileText(JSONToText(ReadJSONObject(ParseJSONObject(reply).get(), "profile")), profile));
        TLmKeyPair master, overview;
        EXPECT_TRUE(UnlockProfile(profile, WidePassword(u"vault password"), master, overview));
        // By now the queued answers are used up and m_typed is empty, so another prompt would be
        // cancelled. The reply below shows that none came.
        m_reasons.clear();
        EXPECT_FALSE(Request(phone, "handshake").isEmpty());
        EXPECT_TRUE(m_reasons.isEmpty());
    }
}

// The password is right, so the missing reply is due to the hang-up alone. Close isn't called on a
// connection that has already gone, and the status must not remain on the request.
TEST_P(WiFiSyncMessages, APhoneGoneWhileThePasswordIsAskedGetsNothing)
{
    TFakeConnection phone;
    Auth(phone);
    m_typed = QStringLiteral("vault password");
    m_hangUpWhileAsked = &phone;
    const qsizetype sent = phone.Sent.size();
    m_messages->HandleSyncMessage(&phone,
                                  SealSyncMessage(m_key, "{\"session\":\"" + m_messages->SessionOf(phone) +
                                                             "\",\"request\":\"handshake\"}"));
    EXPECT_EQ(phone.Sent.size(), sent);
    EXPECT_EQ(phone.CloseCode, 0);
    ASSERT_FALSE(m_status.isEmpty());
    EXPECT_EQ(m_status.back(), QStringLiteral("Idle"));
}

TEST_P(WiFiSyncMessages, AMismatchingProfileGetsOnlyTheErrorAndAnAbsentOneIsCarriedOut)
{
    TFakeConnection phone;
    Auth(phone);
    TLmKeyPair master, overview;
    Handshake(phone, master, overview);
    const QByteArray uuid = NewUUID().toLatin1();
    const QByteArray item = PhoneItem(uuid, master, overview, "\"tx\":1700000100");
    // The error is plain text after ERROR instead of JSON, but still sealed like other replies.
    // The item sent along is not taken in, which the next check shows.
    EXPECT_EQ(Request(phone, "sync",
                      "\"profile_uuid\":\"00000000000000000000000000000000\",\"items\":[" + item + "]"),
              "ERRORprofile_uuid mismatch");
    EXPECT_FALSE(m_vault.ItemExists(uuid));
    // The same item without a profile_uuid is accepted, so it was the mismatch that held it back
    // before. The reply lists it with the time the phone gave as tx.
    const QByteArray reply = Request(phone, "sync", "\"items\":[" + item + "]");
    EXPECT_TRUE(reply.contains("\"updated_items\":{\"" + uuid + "\":1700000100}")) << reply.constData();
    EXPECT_TRUE(m_vault.ItemExists(uuid));
}

TEST_P(WiFiSyncMessages, TakesInItemsWithTheirTimeAndSkipsWhatDoesNotOpen)
{
    TFakeConnection phone;
    Auth(phone);
    TLmKeyPair master, overview;
    Handshake(phone, master, overview);
    // Three good records and one bad one: tx 0 and a missing tx both fall back to updated, the
    // third has its overview under "overview" instead of "o", and the fourth has a key that the
    // session can't unwrap.
    const QByteArray zeroTx = NewUUID().toLatin1();
    const QByteArray noTx = NewUUID().toLatin1();
    const QByteArray noO = NewUUID().toLatin1();
    const QByteArray badK = NewUUID().toLatin1();
    TLmKeyPair otherMaster;
    NewKeyPair(otherMaster);
    // The list goes on with a uuid that isn't one, an array and a plain string. None of these may
    // stop the records around them from being taken in.
    const QByteArray items =
        PhoneItem(zeroTx, master, overview, "\"tx\":0,\"updated\":1700000200") + "," +
        PhoneItem(noTx, master, overview, "\"updated\":1700000300") + "," +
        PhoneItem(noO, master, overview, "\"tx\":1700000400", "overview", "From overview") + "," +
        PhoneItem(badK, otherMaster, overview, "\"tx\":5") + "," +
        PhoneItem("../../x", master, overview, "\"tx\":6") + ",[],\"text\"";
    const QByteArray reply = Request(phone, "sync", "\"items\":[" + items + "]");
    // Just the three good records are reported, in the order they were sent, so 1700000200 and
    // 1700000300 come from updated and 1700000400 from tx.
    EXPECT_EQ(reply,
              "{\"timestamp\":1700000500,\"session\":\"" + m_messages->SessionOf(phone) +
                  "\",\"request\":\"sync\",\"updated_folders\":{},\"folders\":[],\"updated_items\":{\"" +
                  zeroTx + "\":1700000200,\"" + noTx + "\":1700000300,\"" + noO +
                  "\":1700000400},\"items\":[],\"profile_uuid\":\"" + m_vault.GetFormat()->VaultId() + "\"}");
    TLmOverview found;
    ASSERT_TRUE(m_vault.FindOverviewByUuid(noO, found, lmAll));
    EXPECT_EQ(found.Title, QStringLiteral("From overview"));
    // The category "003" of the record becomes the number 3.
    EXPECT_EQ(found.Kind, 3);
    EXPECT_FALSE(m_vault.ItemExists(badK));
    EXPECT_EQ(m_messages->Handled(), 4); // the bad key is not counted
    // Announced counts the elements of the list as sent, whether they can be used or not: five
    // records, an array and a string make 7.
    EXPECT_EQ(m_messages->Announced(), 7);
    EXPECT_TRUE(m_vault.GetItemContents(zeroTx)->Text().view().toByteArray().contains("secret text"));
    // The details were readable while the items were taken in; neither their text nor their member
    // name may reach the log.
    for (const QString& line : m_log)
        EXPECT_FALSE(line.contains(QLatin1String("secret")) || line.contains(QLatin1String("notesPlain")))
            << line.toStdString();
}

TEST_P(WiFiSyncMessages, AnswersRequestedItemsUnderTheSessionKeys)
{
    const QByteArray ours = AddItem(QStringLiteral("Our note"));
    TFakeConnection phone;
    Auth(phone);
    TLmKeyPair master, overview;
    Handshake(phone, master, overview);
    // The lower-cased uuid must still find the item, and the reply names it in the vault's own
    // spelling. The second entry is no uuid and is left out, so one item comes back.
    const QByteArray reply = Request(phone, "sync", "\"req_items\":[\"" + ours.toLower() + "\",\"../../x\"]");
    const std::unique_ptr<TJSONObject> object = ParseJSONObject(reply);
    const TJSONArray* items = nullptr;
    ASSERT_TRUE(GetJSONArray(object.get(), "items", items));
    ASSERT_EQ(items->Count(), 1);
    const TJSONObject* entry = nullptr;
    ASSERT_TRUE(GetJSONArrayObject(items, 0, entry));
    const TJSONObject* record = ReadJSONObject(entry, ours);
    ASSERT_TRUE(record);
    ICrypt2 crypt = CreateChilkatCrypt();
    TLmKeyPair itemKey;
    // Takes the phone's path: k opens with the session's master pair and gives the item key, which
    // in turn opens d. The overview opens with the session's overview pair.
    ASSERT_TRUE(DecryptItemKey(*crypt, ReadJSONString(record, "k"), master, itemKey));
    QByteArray details;
    ASSERT_TRUE(DecryptEnvelope(*crypt, 256, ReadJSONString(record, "d"), itemKey, details));
    EXPECT_TRUE(details.contains("ours"));
    QByteArray overviewText;
    ASSERT_TRUE(DecryptEnvelope(*crypt, 256, ReadJSONString(record, "o"), overview, overviewText));
    EXPECT_TRUE(overviewText.contains("Our note"));
    // With an lmvault vault the phone gets the item's own key, wrapped anew for the session. The
    // parameter guarantees the format, so the cast holds here.
    if (GetParam()) {
        TLmKeyPair vaultKey;
        ASSERT_TRUE(dynamic_cast<TKeychainFormat4*>(m_vault.GetFormat())->GetItemKey(ours, vaultKey));
        EXPECT_EQ(vaultKey.Bytes(), itemKey.Bytes());
    } else {
        // The other format makes a new item key for each answer, so asking twice for the same item
        // gives two different keys.
        const QByteArray again = Request(phone, "sync", "\"req_items\":[\"" + ours + "\"]");
        const std::unique_ptr<TJSONObject> second = ParseJSONObject(again);
        const TJSONArray* items2 = nullptr;
        ASSERT_TRUE(GetJSONArray(second.get(), "items", items2));
        const TJSONObject* entry2 = nullptr;
        ASSERT_TRUE(GetJSONArrayObject(items2, 0, entry2));
        TLmKeyPair key2;
        ASSERT_TRUE(DecryptItemKey(*crypt, ReadJSONString(ReadJSONObject(entry2, ours), "k"), master, key2));
        EXPECT_NE(key2.Bytes(), itemKey.Bytes());
    }
}

TEST_P(WiFiSyncMessages, BeginSyncListsItemsAndEndSyncCloses)
{
    const QByteArray ours = AddItem(QStringLiteral("Listed"));
    TFakeConnection phone;
    Auth(phone);
    TLmKeyPair master, overview;
    Handshake(phone, master, overview);
    const QByteArray reply = Request(phone, "beginsync");
    // Both times in the entry are the item's updated time, 1600000060, and not its created time of
    // 1600000000.
    EXPECT_TRUE(reply.contains(",\"request\":\"beginsync\",\"item_timestamps\":[[\"" + ours +
                               "\",1600000060,1600000060]],\"folder_timestamps\":[],\"profile_uuid\":\""))
        << reply.constData();
    // The last request gets no reply; the normal close is the answer, and the status returns to
    // idle.
    EXPECT_TRUE(Request(phone, "endsync").isEmpty());
    EXPECT_EQ(phone.CloseCode, 1000);
    ASSERT_FALSE(m_status.isEmpty());
    EXPECT_EQ(m_status.back(), QStringLiteral("Idle"));
}

TEST_P(WiFiSyncMessages, APhoneGoneDuringASyncLeavesTheInactiveFooterAndNoReply)
{
    TFakeConnection phone;
    Auth(phone);
    TLmKeyPair master, overview;
    Handshake(phone, master, overview);
    const QByteArray uuid = NewUUID().toLatin1();
    const QByteArray item = PhoneItem(uuid, master, overview, "\"tx\":1700000100");
    for (const char* request : {"sync", "sync_attachments"}) {
        SCOPED_TRACE(request);
        m_status.clear();
        m_footer.clear();
        // The countdown of the previous round left the connection off, so it has to be switched on
        // again before the next request.
        phone.Connected = true;
        phone.ChecksLeft = 1; // connected on arrival, gone when the reply is due
        const qsizetype sent = phone.Sent.size();
        Request(phone, request, "\"items\":[" + item + "]");
        EXPECT_EQ(phone.Sent.size(), sent);
        // The footer must show this message once and nothing else, whichever of the two requests
        // was cut off.
        EXPECT_EQ(m_footer,
                  QStringList{QStringLiteral("Lockmere on mobile device is inactive.\n\nPlease make sure "
                                             "your mobile device is unlocked and Lockmere is ready.")});
        ASSERT_FALSE(m_status.isEmpty());
        EXPECT_EQ(m_status.back(), QStringLiteral("Idle"));
        // The count of announced elements is cleared too, so an abandoned sync leaves no progress
        // behind.
        EXPECT_EQ(m_messages->Announced(), 0);
    }
    // What was taken in before the phone went stays taken in.
    EXPECT_TRUE(m_vault.ItemExists(uuid));
}

TEST_P(WiFiSyncMessages, DeepOrMistypedJsonIsDroppedOrSkipped)
{
    TFakeConnection phone;
    Auth(phone);
    TLmKeyPair master, overview;
    Handshake(phone, master, overview);
    const qsizetype sent = phone.Sent.size();
    // The brackets balance, so the text is well-formed JSON and depth is the one thing wrong with
    // it. The request is dropped without a reply.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    EXPECT_TRUE(Request(phone, "sync", "\"items\":" + deep).isEmpty());
    EXPECT_EQ(phone.Sent.size(), sent);
    // Arrays of the wrong type, and elements of the wrong type, are passed over.
    const QByteArray reply = Request(phone, "sync",
                                     "\"items\":{\"a\":1},\"folders\":\"x\",\"req_items\":[1,[],{}],"
                                     "\"req_folders\":7");
    EXPECT_TRUE(reply.contains("\"updated_folders\":{},\"folders\":[],\"updated_items\":{},\"items\":[]"))
        << reply.constData();
    // Neither message is a reason to hang up, and the second even gets a full reply with empty
    // lists.
    EXPECT_TRUE(phone.Connected);
}

// An attachment record from the phone; `contents` is sealed under `itemKey` and, unless external,
// sits behind a few other bytes as the phone may send it.
QByteArray PhoneAttachment(const QByteArray& uuid, const QByteArray& itemUuid, bool trashed, qint64 updatedAt,
                           bool external, const TLmKeyPair& itemKey, const TLmKeyPair& overview,
                           QByteArrayView contents = "phone bytes", QStringView fileName = u"a/b")
{
    ICrypt2 crypt = CreateChilkatCrypt();
    TJSONObject name;
    // Written through the JSON object and not pasted in, so that quotes or slashes in a file name
    // are escaped properly.
    SetJSONWideString(&name, "filename", fileName.toString(), true);
    // The contents are sealed with the item's key and the file name with the session's overview
    // pair, so a wrong item key spoils just the contents.
    QByteArray sealed = SealEnvelopeBytes(*crypt, 256, contents, TLmPadding::Zero, itemKey);
    // The receiver has to find the envelope inside the embedded bytes and can't assume that it
    // starts at the first one.
    if (!external)
        sealed.prepend("front of the text");
    return "{\"uuid\":\"" + uuid + "\",\"itemUUID\":\"" + itemUuid +
           "\",\"trashed\":" + (trashed ? "true" : "false") +
           ",\"createdAt\":1700000000,\"updatedAt\":" + QByteArray::number(updatedAt) +
           ",\"external\":" + (external ? "true" : "false") + ",\"" +
           (external ? "externalContents" : "contents") + "\":\"" + Base64Encode(sealed) +
           "\",\"overview\":\"" + SealEnvelope(*crypt, 256, JSONToText(&name), overview) + "\"}";
}

TEST_P(WiFiSyncMessages, TakesInAttachmentsByWhetherTheyAreFoundAndTrashed)
{
    if (!GetParam())
        GTEST_SKIP() << "the phone syncs attachments with lmvault vaults only";
    const QByteArray item = AddItem(QStringLiteral("With files"));
    TCloudKeychainFormat* format = m_vault.GetFormat();
    TLmKeyPair itemKey;
    ASSERT_TRUE(dynamic_cast<TKeychainFormat4*>(format)->GetItemKey(item, itemKey));
    // Both exist in the vault beforehand with contents of our own, so the test can tell whether
    // the phone's version replaced them.
    const QByteArray foundTrashed = NewUUID().toLatin1();
    const QByteArray foundLive = NewUUID().toLatin1();
    for (const QByteArray& uuid : {foundTrashed, foundLive})
        ASSERT_TRUE(format->AddAttachment(item, uuid, QStringLiteral("ours.txt"), 1600000100, 1600000000,
                                          "our contents"));
    TFakeConnection phone;
    Auth(phone);
    TLmKeyPair master, overview;
    Handshake(phone, master, overview);
    TLmKeyPair otherKey;
    NewKeyPair(otherKey);

    // What the phone sends in one row, and what the reply and the vault must show for it
    // afterwards.
    struct TCase
    {
        const char* Name;
        QByteArray Uuid;
        QByteArray ItemUuid;
        bool Trashed;
        bool External;
        const TLmKeyPair* Key;
        bool Reported;     // in updated_attachments
        bool Deleted;      // found afterwards and marked deleted
        QByteArray Stored; // the contents found afterwards; empty when none
    };
    // A trashed attachment is reported whether the vault had it or not. A live one is taken in and
    // reported if it is new, while one already there keeps its contents and isn't reported. A
    // wrong key or item uuid loses just its own row.
    const QList<TCase> cases = {
        {"found, trashed", foundTrashed, item, true, true, &itemKey, true, true, {}},
        {"found, live", foundLive, item, false, true, &itemKey, false, false, "our contents"},
        {"new, trashed", NewUUID().toLatin1(), item, true, true, &itemKey, true, true, {}},
        {"new, external", NewUUID().toLatin1(), item, false, true, &itemKey, true, false, "phone bytes"},
        {"new, embedded", NewUUID().toLatin1(), item, false, false, &itemKey, true, false, "phone bytes"},
        {"new, wrong key", NewUUID().toLatin1(), item, false, true, &otherKey, false, false, {}},
        {"bad item uuid", NewUUID().toLatin1(), "../../x", false, true, &itemKey, false, false, {}},
    };
    QByteArray list;
    for (qsizetype i = 0; i < cases.size(); ++i)
        list += (i ? "," : "") + PhoneAttachment(cases[i].Uuid, cases[i].ItemUuid, cases[i].Trashed,
                                                 1700000300 + i, cases[i].External, *cases[i].Key, overview);
    const QByteArray reply = Request(phone, "sync_attachments", "\"attachments\":[" + list + "]");
    const std::unique_ptr<TJSONObject> object = ParseJSONObject(reply);
    ASSERT_TRUE(object) << reply.constData();
    const TJSONObject* updated = ReadJSONObject(object.get(), "updated_attachments");
    ASSERT_TRUE(updated);
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        const qint64 time = ReadJSONInt64(updated, c.Uuid, 0);
        // A missing entry reads as 0, so a time other than 0 means that the row was reported.
        EXPECT_EQ(time != 0, c.Reported);
        if (c.Reported && !c.Deleted) {
            // The rows were sent with times counting up from 1700000300, so the time also shows
            // that it belongs to this row. For deleted ones any time will do.
            EXPECT_EQ(time, 1700000300 + i);
        }
        TLmAttachment found;
        const bool exists = format->FindAttachment(c.Uuid, found);
        if (c.Deleted) {
            // Being absent and being marked as deleted are both accepted, because a new attachment
            // that arrives trashed needn't be stored at all.
            EXPECT_TRUE(!exists || format->IsAttachmentDeleted(found));
        }
        if (!c.Stored.isEmpty()) {
            // Must be fatal, since the lines below read the found attachment.
            ASSERT_TRUE(exists);
            EXPECT_FALSE(format->IsAttachmentDeleted(found));
            EXPECT_EQ(format->AttachmentContents(found)->Text().view(), QByteArrayView(c.Stored));
            if (c.Uuid != foundLive) {
                // The phone sent "a/b", and just the part after the slash is kept. The attachment
                // that was already there is left out because it keeps its old name.
                EXPECT_EQ(found.FileName, QStringLiteral("b"));
            }
        } else if (!c.Deleted) {
            // For a refused row the vault may hold nothing that is still live under its uuid.
            EXPECT_FALSE(exists && !format->IsAttachmentDeleted(found));
        }
    }
    // Refused rows count as announced too, so the number equals the length of the list.
    EXPECT_EQ(m_messages->Announced(), cases.size());
}

TEST_P(WiFiSyncMessages, AnswersRequestedAttachmentsUnderTheItemAndSessionKeys)
{
    if (!GetParam())
        GTEST_SKIP() << "the phone syncs attachments with lmvault vaults only";
    const QByteArray item = AddItem(QStringLiteral("With a file"));
    TCloudKeychainFormat* format = m_vault.GetFormat();
    const QByteArray uuid = NewUUID().toLatin1();
    ASSERT_TRUE(
        format->AddAttachment(item, uuid, QStringLiteral("scan.pdf"), 1600000100, 1600000000, "%PDF"));
    TLmKeyPair itemKey;
    ASSERT_TRUE(dynamic_cast<TKeychainFormat4*>(format)->GetItemKey(item, itemKey));
    TFakeConnection phone;
    Auth(phone);
    TLmKeyPair master, overview;
    Handshake(phone, master, overview);
    const QByteArray listed = Request(phone, "beginsync_attachments");
    // The comparison stops after the uuid, so the times in the entry are left open.
    EXPECT_TRUE(listed.contains(",\"request\":\"beginsync_attachments\",\"item_attachment_timestamps\":[[\"" +
                                uuid + "\","))
        << listed.constData();
    const QByteArray reply =
        Request(phone, "sync_attachments", "\"req_attachments\":[\"" + uuid + "\",\"../../x\"]");
    const std::unique_ptr<TJSONObject> object = ParseJSONObject(reply);
    const TJSONArray* attachments = nullptr;
    ASSERT_TRUE(GetJSONArray(object.get(), "attachments", attachments)) << reply.constData();
    // The malformed uuid gets no entry and doesn't spoil the answer for the good one.
    ASSERT_EQ(attachments->Count(), 1);
    const TJSONObject* entry = nullptr;
    ASSERT_TRUE(GetJSONArrayObject(attachments, 0, entry));
    EXPECT_EQ(ReadJSONString(entry, "itemUUID"), item);
    // The contents open with the key read from the vault itself, while the file name below needs
    // the session's overview pair, as on the way in.
    const ISecureStringA contents =
        DecryptEmbeddedEnvelope(ReadJSONString(entry, "externalContents"), itemKey);
    EXPECT_EQ(contents->Text().view(), QByteArrayView("%PDF"));
    ICrypt2 crypt = CreateChilkatCrypt();
    QByteArray name;
    ASSERT_TRUE(DecryptEnvelope(*crypt, 256, ReadJSONString(entry, "overview"), overview, name));
    EXPECT_TRUE(name.contains("scan.pdf"));
}

// Runs each parameterised test once with an lmvault vault and once with the other format; the two
// that store or ask for attachments skip the second run.
INSTANTIATE_TEST_SUITE_P(BothFormats, WiFiSyncMessages, ::testing::Values(true, false));

TEST(WiFiSyncFolders, ComeDepthFirstParentsFirst)
{
    auto folder = [](const char* uuid, const char* parent) {
        TLmOverview o;
        o.Uuid = uuid;
        o.FolderUuid = parent;
        o.Kind = 9;
        return o;
    };
    // The children stand before their parents here on purpose. D and A have no parent and keep
    // their order; A is followed by B, then B's child C, then E. F names a parent that isn't in
    // the list and must still come out instead of being lost.
    const TLmOverviews folders = {folder("C", "B"), folder("B", "A"), folder("D", ""),
                                  folder("A", ""),  folder("E", "A"), folder("F", "missing")};
    EXPECT_EQ(FoldersDepthFirst(folders), (QList<QByteArray>{"D", "A", "B", "C", "E", "F"}));
}

} // namespace
} // namespace lm::test
