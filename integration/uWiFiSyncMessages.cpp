/*
 * Answers a phone's sync requests against the vault. A plain "auth" text opens a session for the
 * peer's host. Everything after it arrives sealed under the pairing key and is dispatched only
 * when it names that session. The handshake fills the session's profile and its two key pairs,
 * which the later requests use to open and seal records, so it has to come before them. A sync
 * first trades timestamps, then takes in the phone's records and answers the ones it asks for,
 * with attachments in a separate round of the same shape. The master password and the progress
 * counters belong to the object and are shared by the sessions.
 */
#include "integration/uWiFiSyncMessages.h"

#include "foundation/uBase64.h"
#include "foundation/uChilkat.h"
#include "foundation/uExceptions.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "integration/uWiFiSyncProtocol.h"
#include "vault/uBandFile4.h"
#include "vault/uFileCache4.h"
#include "vault/uKeychain.h"

#include <QDateTime>

namespace lm {

namespace {

// Tells folders from items in the vault's overviews: BeginSync splits its two lists by it,
// AnswerItems refuses this kind and AnswerFolders demands it.
constexpr int kFolderKind = 9;
constexpr int kKeyBits = 256;
// Used both when the user gives no password and at the regular end of a sync, so the code alone
// does not tell the phone which of the two happened.
constexpr int kCloseNormal = 1000;

// Goes out as bare text instead of a JSON reply, but still through Send, so it is sealed like any
// other answer.
const QByteArray kProfileMismatch = "ERRORprofile_uuid mismatch";

// Gives [uuid, updated, updated], for example ["<uuid>", 1700, 1700]: the vault has one time per
// record and fills both places with it. BeginSyncAttachments appends a fourth element.
std::unique_ptr<TJSONArray> TimestampEntry(const QByteArray& uuid, qint64 updated)
{
    auto entry = std::make_unique<TJSONArray>();
    entry->Add(std::make_unique<TJSONString>(QByteArrayView(uuid), false));
    entry->Add(std::make_unique<TJSONNumber>(updated));
    entry->Add(std::make_unique<TJSONNumber>(updated));
    return entry;
}

// The braces' object of a writer's text, as a node.
std::unique_ptr<TJSONValue> TrimmedObject(QByteArrayView text)
{
    return ParseJSONValue(TrimToBraces(text));
}

// A member's time: `tx`, or `updated` when it is 0 or missing.
qint64 StoredTime(const TJSONObject* object)
{
    // A record with tx 0 and updated 1700 gives 1700; with tx 1800 it gives 1800 whatever updated
    // says. With neither the time is 0.
    const qint64 tx = ReadJSONInt64(object, "tx", 0);
    return tx != 0 ? tx : ReadJSONInt64(object, "updated", 0);
}

QByteArray SealedMember(const TJSONObject* object)
{
    // The short member name is tried first, and an "o" that is present but empty also falls
    // through to "overview".
    QByteArray o = ReadJSONString(object, "o");
    return o.isEmpty() ? ReadJSONString(object, "overview") : o;
}

QByteArray ParentMember(const TJSONObject* object)
{
    QByteArray folder;
    // A "folder" that was found is returned without a test for emptiness, so an empty one is not
    // replaced by "parent". Only when it was not found does "parent" count.
    if (GetJSONString(object, "folder", folder))
        return folder;
    return ReadJSONString(object, "parent");
}

// The opened overview; nullptr when it does not open to an object.
std::unique_ptr<TJSONObject> OpenOverview(Crypt2& crypt, QByteArrayView sealed, const TLmKeyPair& key)
{
    // The decrypted text stays in a secure string and is parsed from there, without a plain copy
    // being made here.
    const ISecureStringA plain = DecryptEnvelopeSecure(crypt, kKeyBits, sealed, key);
    if (!plain)
        return nullptr;
    // Starts as Damaged, so that only an explicit Parsed from the parser lets the object through.
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    std::unique_ptr<TJSONObject> object = ParseJSONObjectSecure(plain, &status);
    return status == TJSONParseStatus::Parsed ? std::move(object) : nullptr;
}

QString JoinedTags(const TJSONObject* overview)
{
    const TJSONArray* tags = nullptr;
    if (!GetJSONArray(overview, "tags", tags))
        return {};
    // Empty tags, and entries that read as empty, are dropped so that the joined text has no blank
    // lines: ["work", "", "home"] becomes "work" and "home" with one line break between them.
    QStringList out;
    for (qsizetype i = 0; i < tags->Count(); ++i) {
        const QString tag = JSONArrayWideStringAt(tags, i);
        if (!tag.isEmpty())
            out << tag;
    }
    return out.join(QLatin1Char('\n'));
}

QByteArray AutosubmitText(const TJSONObject* overview)
{
    // The phone's value is reduced to the two words the vault record takes; any other result
    // leaves the field empty instead of storing an unknown word.
    switch (ParseAutoSubmit(ReadJSONWideString(overview, "autosubmit"))) {
    case 1:
        return "always";
    case 2:
        return "never";
    default:
        return {};
    }
}

bool IsParentUuid(QByteArrayView uuid)
{
    // An empty parent is valid and means the record lies in no folder. Anything else must have the
    // form of a uuid before it reaches the vault.
    return uuid.isEmpty() || IsSyncUuid(uuid);
}

// The returned array is still owned by the request, so it may be used only as long as the request
// lives. A missing member gives nullptr, which the callers treat as nothing to do.
const TJSONArray* ArrayMember(const TJSONObject& request, QByteArrayView name)
{
    const TJSONArray* array = nullptr;
    return GetJSONArray(&request, name, array) ? array : nullptr;
}

// One record stored; one the vault cannot store (its format raising) is skipped, its reason
// told, and left out of the answer so that the phone sends it again.
bool StoreRecord(const TWiFiSyncHost& host, const std::function<bool()>& store)
{
    // Both handlers only note the reason, and the message is shown after the try block. A store
    // that returns false without raising is also left out of the answer, but shows no message.
    QString failure;
    try {
        return store();
    } catch (const ELockmere& e) {
        failure = e.Message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (host.FooterError)
        host.FooterError(TranslateFormat("A record from the phone could not be stored: %s", {failure}));
    return false;
}

} // namespace

// Keys are upper-cased so that parents are matched without regard to case, while the result keeps
// each uuid as the vault spells it. Given C (parent B), A (no parent) and B (parent A), only A is
// a root, and walking from it gives A, B, C.
QList<QByteArray> FoldersDepthFirst(const TLmOverviews& folders)
{
    QHash<QByteArray, QList<const TLmOverview*>> children;
    // Collected in a pass of its own, because a folder may be listed before its parent.
    QSet<QByteArray> known;
    for (const TLmOverview& folder : folders)
        known.insert(folder.Uuid.toUpper());
    // These pointers, like those in the children map, point into the caller's list, which must not
    // change while the function runs.
    QList<const TLmOverview*> roots;
    for (const TLmOverview& folder : folders) {
        const QByteArray parent = folder.FolderUuid.toUpper();
        // A folder whose parent is not in the list, or is the folder itself, must start a walk of
        // its own, since no other folder would lead to it.
        if (parent.isEmpty() || !known.contains(parent) || parent == folder.Uuid.toUpper())
            roots << &folder;
        else
            children[parent] << &folder;
    }
    QList<QByteArray> out;
    QSet<QByteArray> seen;
    // Held in a std::function so that the lambda can call itself by name; the recursion goes as
    // deep as the folders are nested.
    std::function<void(const TLmOverview*)> walk = [&](const TLmOverview* folder) {
        const QByteArray key = folder->Uuid.toUpper();
        // A uuid listed twice is put out once, and its children are walked once.
        if (seen.contains(key))
            return;
        seen.insert(key);
        out << folder->Uuid;
        for (const TLmOverview* child : children.value(key))
            walk(child);
    };
    for (const TLmOverview* root : roots)
        walk(root);
    return out;
}

TWiFiSyncMessages::TWiFiSyncMessages(TKeychain& vault, TWiFiSyncHost host)
    : m_vault(vault), m_host(std::move(host))
{
    // NewReply calls the clock without a test, so it must be set. The other callbacks may stay
    // empty and are tested before each use.
    if (!m_host.Now)
        m_host.Now = [] { return QDateTime::currentSecsSinceEpoch(); };
}

TWiFiSyncMessages::~TWiFiSyncMessages() = default;

QByteArray TWiFiSyncMessages::SessionOf(const ISyncConnection& connection) const
{
    // An unknown host gives a null pointer here, and looking it up does not add an entry.
    const auto session = m_sessions.value(connection.PeerHost());
    return session ? session->Id : QByteArray();
}

bool TWiFiSyncMessages::IsLmVault()
{
    // Decided by the type of the format object at each call. It governs whether attachments are
    // offered, whether a sync is written as a batch and where an answer's URLs may come from.
    return dynamic_cast<TKeychainFormat4*>(m_vault.GetFormat()) != nullptr;
}

void TWiFiSyncMessages::Announce(qsizetype count)
{
    // The total grows list by list: three incoming folders show "of 3", and five items after them
    // raise it to "of 8". It goes back to 0 at BeginSync and GoIdle.
    m_announced += int(count);
    if (m_host.Status)
        m_host.Status(QStringLiteral("Syncing item %1 of %2").arg(m_handled).arg(m_announced));
}

void TWiFiSyncMessages::Handle()
{
    ++m_handled;
    if (m_host.Status)
        m_host.Status(QStringLiteral("Syncing item %1 of %2").arg(m_handled).arg(m_announced));
}

void TWiFiSyncMessages::GoIdle()
{
    m_announced = 0;
    m_handled = 0;
    if (m_host.Status)
        m_host.Status(QStringLiteral("Idle"));
}

void TWiFiSyncMessages::LostConnection()
{
    if (m_host.FooterError)
        m_host.FooterError(
            Translate("Lockmere on mobile device is inactive.") + QStringLiteral("\n\n") +
            Translate("Please make sure your mobile device is unlocked and Lockmere is ready."));
    GoIdle();
}

// Messages that fail a check are dropped without an answer: no session for the host, no pairing
// key, a seal that does not open, damaged JSON or a wrong session id.
void TWiFiSyncMessages::HandleSyncMessage(ISyncConnection* connection, QByteArrayView text)
{
    if (!connection || !connection->IsConnected()) {
        GoIdle();
        return;
    }
    // The one request that comes unsealed, since it creates the session that all others must name.
    if (text == "auth") {
        if (m_host.Log)
            m_host.Log(QStringLiteral("<-- [auth]"));
        Auth(*connection);
        return;
    }
    const auto found = m_sessions.find(connection->PeerHost());
    if (found == m_sessions.end() || !m_host.PairingKey)
        return;
    // A copy of the shared pointer keeps the session alive for the whole call. The handshake may
    // wait at the password prompt while events run, and a new "auth" from the same host would then
    // replace the map's entry.
    std::shared_ptr<TSession> session = found.value();
    ISecureStringA plain;
    if (!OpenSealedMessage(m_host.PairingKey(), text, plain))
        return;
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    const std::unique_ptr<TJSONObject> request = ParseJSONObjectSecure(plain, &status);
    // The id inside the sealed text must be the current one, so a message sealed for an earlier
    // session of this host is dropped once a new "auth" has been answered.
    if (!request || status != TJSONParseStatus::Parsed ||
        ReadJSONString(request.get(), "session") != session->Id)
        return;
    const QByteArray name = ReadJSONString(request.get(), "request");
    const int index = FindSyncRequest(name);
    if (m_host.Log)
        m_host.Log(QStringLiteral("<-- [%1] %2 bytes").arg(QString::fromLatin1(name)).arg(plain->Length()));
    switch (index) {
    // The handshake skips the profile check because it is what sets the profile; ending a sync
    // needs none either. The four requests that read or write records pass through CheckProfile
    // first.
    case srHandshake:
        Handshake(*connection, *session);
        break;
    case srBeginSync:
        if (CheckProfile(*connection, *session, *request))
            BeginSync(*connection, *session);
        break;
    case srSync:
        if (CheckProfile(*connection, *session, *request))
            Sync(*connection, *session, *request);
        break;
    case srBeginSyncAttachments:
        if (CheckProfile(*connection, *session, *request))
            BeginSyncAttachments(*connection, *session);
        break;
    case srSyncAttachments:
        if (CheckProfile(*connection, *session, *request))
            SyncAttachments(*connection, *session, *request);
        break;
    case srEndSync:
        EndSync(*connection, *session);
        break;
    default:
        break;
    }
}

// Makes the members common to every reply; the handlers add their own to it. The session id lets
// the phone match the answer to its session.
std::unique_ptr<TJSONObject> TWiFiSyncMessages::NewReply(const TSession& session, int request) const
{
    auto reply = std::make_unique<TJSONObject>();
    SetJSONInt64(reply.get(), "timestamp", m_host.Now());
    SetJSONString(reply.get(), "session", session.Id, false);
    SetJSONString(reply.get(), "request", SyncRequestName(request), false);
    return reply;
}

void TWiFiSyncMessages::Send(ISyncConnection& connection, int request, QByteArrayView text)
{
    if (m_host.Log)
        m_host.Log(QStringLiteral("--> [%1] %2 bytes")
                       .arg(QString::fromLatin1(SyncRequestName(request)))
                       .arg(text.size()));
    // Without a pairing key a nil key is passed on. An empty result means nothing could be sealed,
    // and then nothing is sent; the text never goes out in the clear instead.
    const QByteArray sealed =
        SealSyncMessage(m_host.PairingKey ? m_host.PairingKey() : ISecureStringA(), text);
    if (!sealed.isEmpty())
        connection.SendText(sealed);
}

void TWiFiSyncMessages::SendReply(ISyncConnection& connection, int request, const TJSONObject& reply)
{
    QByteArray text = JSONToText(&reply);
    Send(connection, request, text);
    // The unsealed reply text is overwritten as soon as Send is done with it, rather than being
    // left in freed memory.
    text.fill('\0');
}

bool TWiFiSyncMessages::CheckProfile(ISyncConnection& connection, const TSession& session,
                                     const TJSONObject& request)
{
    // A request that names no profile is let through; one that names a profile must give exactly
    // the uuid set at the handshake. That uuid is the vault's id, so a phone working from another
    // vault's profile is turned away before records mix.
    QByteArray uuid;
    if (!GetJSONString(&request, "profile_uuid", uuid) || uuid == session.Profile.Uuid)
        return true;
    Send(connection, srUnknown, kProfileMismatch);
    return false;
}

void TWiFiSyncMessages::Auth(ISyncConnection& connection)
{
    auto session = std::make_shared<TSession>();
    session->Id = NewUUID().toLatin1();
    ResetProfile(session->Profile);
    // Replaces any earlier session of the same host, along with its keys. The phone must do a new
    // handshake before records can be opened.
    m_sessions.insert(connection.PeerHost(), session);
    std::unique_ptr<TJSONObject> reply = NewReply(*session, srAuth);
    SetJSONInteger(reply.get(), "version", 1);
    auto capabilities = std::make_unique<TJSONArray>();
    // Attachments are offered only for an lmvault vault. For others the array is still sent, but
    // empty.
    if (IsLmVault())
        capabilities->Add(std::make_unique<TJSONString>(QByteArrayView("attachments"), false));
    SetJSONValue(reply.get(), "capabilities", std::move(capabilities), false);
    SendReply(connection, srAuth, *reply);
}

bool TWiFiSyncMessages::OpensVault(const ISecureStringW& password)
{
    // A vault object of its own, so that the open vault's state is not touched.
    TKeychain probe;
    // The probe runs without the lock sound and the agent link, so trying a password has no effect
    // outside this object.
    probe.SetLockSound(nullptr);
    probe.SetAgentLink(nullptr);
    try {
        probe.Open(m_vault.Path());
    } catch (const std::exception&) {
        // A vault that cannot be opened counts like a wrong password, so the user is asked again.
        return false;
    }
    const bool opens = probe.Unlock(password);
    // Locks the probe whether or not the password fitted; only the yes or no leaves this method.
    probe.Lock(0);
    return opens;
}

bool TWiFiSyncMessages::AskVaultPassword(ISyncConnection& connection)
{
    // Empty in the first round, so the prompt shows no complaint; set after each password that
    // failed.
    QString reason;
    for (;;) {
        ISecureStringW password;
        // No callback, a cancelled prompt and an empty password all count as none given, which
        // closes the connection instead of asking again.
        const bool given = m_host.AskMasterPassword && m_host.AskMasterPassword(password, reason) &&
                           !IsSecureStringEmpty(password);
        // The prompt waits while events run: the phone may have hung up meanwhile.
        if (!connection.IsConnected()) {
            GoIdle();
            return false;
        }
        if (!given) {
            connection.Close(kCloseNormal);
            return false;
        }
        // A profile under a mistyped password is one the phone cannot open.
        if (OpensVault(password)) {
            // Only a password that has opened the vault is kept. Later handshakes then skip the
            // prompt until ForgetPassword drops it.
            m_password = password;
            return true;
        }
        reason = Translate("The password you entered does not unlock this vault. Please try again.");
    }
}

void TWiFiSyncMessages::Handshake(ISyncConnection& connection, TSession& session)
{
    // Cleared before anything can fail, so a handshake that stops halfway leaves no keys of an
    // earlier one in the session.
    ResetProfile(session.Profile);
    session.Master.Clear();
    session.Overview.Clear();
    if (IsSecureStringEmpty(m_password) && !AskVaultPassword(connection))
        return;
    // The vault's own id serves as the profile id, so it stays the same from one handshake to the
    // next and CheckProfile can compare it.
    session.Profile.Uuid = m_vault.GetFormat()->VaultId();
    session.Profile.Iterations = kWiFiProfileIterations;
    QByteArray profileText;
    try {
        profileText = CreateProfileText(session.Profile, m_password);
    } catch (const std::exception&) {
        // On failure no reply goes out, and the session stays without keys.
        return;
    }
    std::unique_ptr<TJSONValue> profile = TrimmedObject(profileText);
    // The profile just made is unlocked again with the same password, which puts into the session
    // the key pairs the phone will get from its copy.
    if (!profile || !UnlockProfile(session.Profile, m_password, session.Master, session.Overview))
        return;
    std::unique_ptr<TJSONObject> reply = NewReply(session, srHandshake);
    SetJSONValue(reply.get(), "profile", std::move(profile), false);
    SendReply(connection, srHandshake, *reply);
}

void TWiFiSyncMessages::BeginSync(ISyncConnection& connection, TSession& session)
{
    // Progress starts from zero for each sync, even when the last one never reached its end.
    m_announced = 0;
    m_handled = 0;
    if (m_host.Status)
        m_host.Status(QStringLiteral("Syncing"));
    TLmOverviews overviews;
    m_vault.GetOverviews(lmAll, overviews);
    auto items = std::make_unique<TJSONArray>();
    TLmOverviews folders;
    for (const TLmOverview& overview : overviews) {
        if (overview.Kind == kFolderKind)
            folders.push_back(overview);
        else
            items->Add(TimestampEntry(overview.Uuid, overview.Updated));
    }
    // FoldersDepthFirst returns uuids alone, so the times are looked up again here. The plain uuid
    // works as key because that function returns it in its original spelling.
    QHash<QByteArray, qint64> folderTimes;
    for (const TLmOverview& folder : folders)
        folderTimes.insert(folder.Uuid, folder.Updated);
    auto folderEntries = std::make_unique<TJSONArray>();
    // Parents come first, so the phone can work through the list in order and meet a folder before
    // its sub-folders.
    for (const QByteArray& uuid : FoldersDepthFirst(folders))
        folderEntries->Add(TimestampEntry(uuid, folderTimes.value(uuid)));
    std::unique_ptr<TJSONObject> reply = NewReply(session, srBeginSync);
    SetJSONValue(reply.get(), "item_timestamps", std::move(items), false);
    SetJSONValue(reply.get(), "folder_timestamps", std::move(folderEntries), false);
    SetJSONString(reply.get(), "profile_uuid", session.Profile.Uuid, false);
    SendReply(connection, srBeginSync, *reply);
}

void TWiFiSyncMessages::Sync(ISyncConnection& connection, TSession& session, const TJSONObject& request)
{
    auto updatedFolders = std::make_unique<TJSONObject>();
    auto updatedItems = std::make_unique<TJSONObject>();
    auto folders = std::make_unique<TJSONArray>();
    auto items = std::make_unique<TJSONArray>();
    // One write per touched file, and none of it when the writing fails.
    TCloudKeychainFormat* format = m_vault.GetFormat();
    // Batches exist only for an lmvault vault; other formats write each record as it is taken in.
    const bool batch = IsLmVault() && format->BeginBatch();
    // Folders go in before items, so that an item's folder is there when the item is stored. The
    // batch ends before the answers are built, so these are read after the phone's records have
    // been written.
    TakeInFolders(session, request, *updatedFolders);
    TakeInItems(session, request, *updatedItems);
    if (batch && !format->CommitBatch()) {
        // When the batch could not be written, both lists are emptied so that the phone is not
        // told its records were stored and will offer them again.
        updatedFolders = std::make_unique<TJSONObject>();
        updatedItems = std::make_unique<TJSONObject>();
    }
    AnswerFolders(session, request, *folders);
    AnswerItems(session, request, *items);
    // Tested only now because taking in the records can last a while. What has been stored stays
    // stored even though no reply goes out.
    if (!connection.IsConnected()) {
        LostConnection();
        return;
    }
    std::unique_ptr<TJSONObject> reply = NewReply(session, srSync);
    SetJSONValue(reply.get(), "updated_folders", std::move(updatedFolders), false);
    SetJSONValue(reply.get(), "folders", std::move(folders), false);
    SetJSONValue(reply.get(), "updated_items", std::move(updatedItems), false);
    SetJSONValue(reply.get(), "items", std::move(items), false);
    SetJSONString(reply.get(), "profile_uuid", session.Profile.Uuid, false);
    SendReply(connection, srSync, *reply);
}

// Each folder that was stored is entered in `updated` as uuid and time; one that is skipped is
// simply missing there, which tells the phone it was not taken.
void TWiFiSyncMessages::TakeInFolders(TSession& session, const TJSONObject& request, TJSONObject& updated)
{
    const TJSONArray* folders = ArrayMember(request, "folders");
    if (!folders)
        return;
    Announce(folders->Count());
    ICrypt2 crypt = CreateChilkatCrypt();
    TCloudKeychainFormat* format = m_vault.GetFormat();
    for (qsizetype i = 0; i < folders->Count(); ++i) {
        const TJSONObject* folder = nullptr;
        if (!GetJSONArrayObject(folders, i, folder))
            continue;
        Handle();
        const QByteArray uuid = ReadJSONString(folder, "uuid");
        const QByteArray parent = ParentMember(folder);
        // Checked before any decryption, so a malformed uuid never becomes a name in the vault.
        if (!IsSyncUuid(uuid) || !IsParentUuid(parent))
            continue;
        const std::unique_ptr<TJSONObject> overview =
            OpenOverview(*crypt, SealedMember(folder), session.Overview);
        if (!overview)
            continue;
        // Stays false when the record has no such member.
        bool trashed = false;
        (void)GetJSONBoolean(folder, "trashed", trashed);
        const qint64 time = StoredTime(folder);
        const QString title = ReadJSONWideString(overview.get(), "title");
        // Creating and committing must both succeed before the folder is reported. An exception
        // skips this folder only, and the loop goes on.
        if (StoreRecord(m_host, [&] {
                return format->CreateFolder(uuid, parent, trashed, time, ReadJSONInt64(folder, "created", 0),
                                            title) &&
                       format->CommitFolder(uuid);
            }))
            SetJSONInt64(&updated, uuid, time);
    }
}

// A record is opened in two steps: the session's master keys open the item's own key, and that key
// opens the details. The overview is sealed under the session's overview keys instead.
void TWiFiSyncMessages::TakeInItems(TSession& session, const TJSONObject& request, TJSONObject& updated)
{
    const TJSONArray* items = ArrayMember(request, "items");
    if (!items)
        return;
    Announce(items->Count());
    ICrypt2 crypt = CreateChilkatCrypt();
    TCloudKeychainFormat* format = m_vault.GetFormat();
    auto* format4 = dynamic_cast<TKeychainFormat4*>(format);
    for (qsizetype i = 0; i < items->Count(); ++i) {
        const TJSONObject* record = nullptr;
        if (!GetJSONArrayObject(items, i, record))
            continue;
        // Declared inside the loop, so a key never carries over from one record to the next.
        TLmKeyPair itemKey;
        if (!DecryptItemKey(*crypt, ReadJSONString(record, "k"), session.Master, itemKey))
            continue;
        Handle();
        TLmNewItem item;
        item.Uuid = ReadJSONString(record, "uuid");
        item.FolderUuid = ParentMember(record);
        if (!IsSyncUuid(item.Uuid) || !IsParentUuid(item.FolderUuid))
            continue;
        item.Details = DecryptEnvelopeSecure(*crypt, kKeyBits, ReadJSONString(record, "d"), itemKey);
        if (!item.Details)
            item.Details = NewSecureStringA(QByteArrayView("{}"));
        const std::unique_ptr<TJSONObject> overview =
            OpenOverview(*crypt, SealedMember(record), session.Overview);
        if (!overview)
            continue;
        item.Kind = SyncCategoryKind(ReadJSONString(record, "category"));
        item.Created = ReadJSONInt64(record, "created", 0);
        item.Updated = StoredTime(record);
        // The record's own "fave" comes first; only when it is missing is the index taken from the
        // overview, and 0 when neither has it.
        if (!GetJSONInt64(record, "fave", item.FaveIndex, 0))
            item.FaveIndex = ReadJSONInt64(overview.get(), "faveIndex", 0);
        (void)GetJSONBoolean(record, "trashed", item.Trashed);
        item.Title = ReadJSONWideString(overview.get(), "title");
        item.Urls = ObjectUrls(overview.get(), {});
        item.Tags = JoinedTags(overview.get());
        item.Autosubmit = AutosubmitText(overview.get());
        item.Icon = ReadJSONString(overview.get(), "icon");
        // An lmvault vault stores the item together with the key the phone used for it, which
        // ItemKeyFor later finds again for answers and attachments. Other formats get the item
        // without that key.
        if (StoreRecord(m_host, [&] {
                const bool stored =
                    format4 ? format4->SaveItemToBand(item, itemKey) : format->CreateItem(item);
                return stored && format->CommitItem(item.Uuid);
            }))
            SetJSONInt64(&updated, item.Uuid, item.Updated);
    }
}

void TWiFiSyncMessages::ItemKeyFor(const QByteArray& uuid, TLmKeyPair& key)
{
    auto* format4 = dynamic_cast<TKeychainFormat4*>(m_vault.GetFormat());
    // The fresh pair is not stored here, so for a vault of another format each call gives a
    // different key.
    if (!format4 || !format4->GetItemKey(uuid, key))
        NewKeyPair(key);
}

// Rebuilds each wanted item from the vault and seals it with the session's keys. Uuids that are
// malformed, unknown or belong to a folder are left out without an error, so the answer can be
// shorter than the request.
void TWiFiSyncMessages::AnswerItems(TSession& session, const TJSONObject& request, TJSONArray& items)
{
    const TJSONArray* wanted = ArrayMember(request, "req_items");
    if (!wanted)
        return;
    Announce(wanted->Count());
    TCloudKeychainFormat* format = m_vault.GetFormat();
    const bool lmvault = IsLmVault();
    for (qsizetype i = 0; i < wanted->Count(); ++i) {
        const QByteArray uuid = JSONArrayStringAt(wanted, i);
        Handle();
        TLmOverview overview;
        if (!IsSyncUuid(uuid) || !m_vault.FindOverviewByUuid(uuid, overview, lmAll) ||
            overview.Kind == kFolderKind)
            continue;
        TLmKeyPair itemKey;
        ItemKeyFor(overview.Uuid, itemKey);
        TLmNewItem item;
        item.Kind = overview.Kind;
        item.Uuid = overview.Uuid;
        item.Title = overview.Title;
        item.Urls = overview.Url;
        // Other formats may leave the URLs out of the overview, so they are asked for them
        // separately when it has none.
        if (item.Urls.isEmpty() && !lmvault)
            item.Urls = format->ItemUrls(overview.Uuid, false);
        item.Tags = overview.Tags;
        item.FolderUuid = overview.FolderUuid;
        item.Trashed = overview.Trashed;
        item.FaveIndex = format->ItemFaveIndex(overview.Uuid);
        item.Updated = overview.Updated;
        item.Created = format->ItemCreatedAt(overview.Uuid);
        item.Details = m_vault.GetItemContents(overview.Uuid);
        item.Autosubmit = format->ItemAutosubmit(overview.Uuid);
        item.Icon = format->ItemIconData(overview.Uuid);
        // The writer gives text with more around the object, so it is cut to the braces and parsed
        // back into a node before it joins the reply. An entry that does not parse is left out.
        const QByteArray band = NewBandText(session.Master, session.Overview, itemKey, item);
        if (std::unique_ptr<TJSONValue> entry = TrimmedObject(band))
            items.Add(std::move(entry));
    }
}

// Works like AnswerItems with the kind test reversed. Folders have no key or details of their own,
// so the overview keys are all that is needed.
void TWiFiSyncMessages::AnswerFolders(TSession& session, const TJSONObject& request, TJSONArray& folders)
{
    const TJSONArray* wanted = ArrayMember(request, "req_folders");
    if (!wanted)
        return;
    Announce(wanted->Count());
    TCloudKeychainFormat* format = m_vault.GetFormat();
    for (qsizetype i = 0; i < wanted->Count(); ++i) {
        const QByteArray uuid = JSONArrayStringAt(wanted, i);
        Handle();
        TLmOverview folder;
        if (!IsSyncUuid(uuid) || !m_vault.FindOverviewByUuid(uuid, folder, lmAll) ||
            folder.Kind != kFolderKind)
            continue;
        const QByteArray text =
            NewFoldersText(session.Overview, folder.Uuid, folder.FolderUuid, folder.Trashed, folder.Updated,
                           format->ItemCreatedAt(folder.Uuid), folder.Title);
        if (std::unique_ptr<TJSONValue> entry = TrimmedObject(text))
            folders.Add(std::move(entry));
    }
}

void TWiFiSyncMessages::BeginSyncAttachments(ISyncConnection& connection, TSession& session)
{
    TLmOverviews overviews;
    m_vault.GetOverviews(lmAll, overviews);
    TCloudKeychainFormat* format = m_vault.GetFormat();
    auto entries = std::make_unique<TJSONArray>();
    for (const TLmOverview& overview : overviews) {
        if (overview.Kind == kFolderKind)
            continue;
        TLmAttachments attachments;
        format->GetAttachments(overview.Uuid, lmAll, attachments);
        for (const TLmAttachment& attachment : attachments) {
            const qint64 updated = format->AttachmentUpdatedAt(attachment);
            // An attachment last changed at 1700 goes out as [uuid, 1700, 1700, 0], and one marked
            // deleted ends in 1.
            auto entry = TimestampEntry(attachment.Uuid, updated);
            // The format keeps no flags beyond the deletion mark.
            entry->Add(std::make_unique<TJSONNumber>(qint64(format->IsAttachmentDeleted(attachment) ? 1 : 0) &
                                                     ~0x80));
            entries->Add(std::move(entry));
        }
    }
    std::unique_ptr<TJSONObject> reply = NewReply(session, srBeginSyncAttachments);
    SetJSONValue(reply.get(), "item_attachment_timestamps", std::move(entries), false);
    SetJSONString(reply.get(), "profile_uuid", session.Profile.Uuid, false);
    SendReply(connection, srBeginSyncAttachments, *reply);
}

void TWiFiSyncMessages::SyncAttachments(ISyncConnection& connection, TSession& session,
                                        const TJSONObject& request)
{
    auto updated = std::make_unique<TJSONObject>();
    auto attachments = std::make_unique<TJSONArray>();
    // Taken in before answering, as in Sync, but without a batch: each attachment is stored by
    // itself, and one that fails does not undo the others.
    TakeInAttachments(session, request, *updated);
    AnswerAttachments(session, request, *attachments);
    if (!connection.IsConnected()) {
        LostConnection();
        return;
    }
    std::unique_ptr<TJSONObject> reply = NewReply(session, srSyncAttachments);
    SetJSONValue(reply.get(), "updated_attachments", std::move(updated), false);
    SetJSONValue(reply.get(), "attachments", std::move(attachments), false);
    SetJSONString(reply.get(), "profile_uuid", session.Profile.Uuid, false);
    SendReply(connection, srSyncAttachments, *reply);
}

namespace {

// Like DecryptEmbeddedEnvelope, but nil when nothing opens, so that contents under a wrong key are
// not stored as an empty file.
ISecureStringA OpenEmbeddedContents(QByteArrayView base64, const TLmKeyPair& key)
{
    const QByteArray raw = Base64Decode(base64);
    // The envelope may be preceded by other bytes, so it is located by its magic: found at offset
    // 16, decryption starts at byte 16. Without the magic the result is nil and the caller skips
    // the attachment.
    const qsizetype at = raw.indexOf(kLmDataMagic);
    if (at < 0)
        return {};
    ICrypt2 crypt = CreateChilkatCrypt();
    return DecryptEnvelopeBytes(*crypt, kKeyBits, QByteArrayView(raw).sliced(at), key);
}

} // namespace

void TWiFiSyncMessages::TakeInAttachments(TSession& session, const TJSONObject& request, TJSONObject& updated)
{
    const TJSONArray* list = ArrayMember(request, "attachments");
    if (!list)
        return;
    Announce(list->Count());
    ICrypt2 crypt = CreateChilkatCrypt();
    TCloudKeychainFormat* format = m_vault.GetFormat();
    for (qsizetype i = 0; i < list->Count(); ++i) {
        const TJSONObject* object = nullptr;
        if (!GetJSONArrayObject(list, i, object))
            continue;
        Handle();
        const QByteArray uuid = ReadJSONString(object, "uuid");
        const QByteArray itemUuid = ReadJSONString(object, "itemUUID");
        if (!IsSyncUuid(uuid) || !IsSyncUuid(itemUuid))
            continue;
        bool trashed = false;
        (void)GetJSONBoolean(object, "trashed", trashed);
        const qint64 updatedAt = ReadJSONInt64(object, "updatedAt", 0);
        TLmAttachment found;
        // For an attachment the vault already has, only a deletion is taken over. Its contents are
        // not replaced, and without "trashed" it is passed over and not reported.
        if (format->FindAttachment(uuid, found)) {
            qint64 time = 0;
            // DeleteAttachment returns the time of the deletion, and 0 counts as failure. The
            // phone is told that time, not the updatedAt it sent.
            if (trashed && StoreRecord(m_host, [&] { return (time = format->DeleteAttachment(found)) != 0; }))
                SetJSONInt64(&updated, uuid, time);
            continue;
        }
        if (trashed) {
            // The vault never had this attachment, so only its deletion mark is stored, under the
            // phone's time; no contents are read or needed.
            if (StoreRecord(m_host, [&] { return format->TrashAttachment(itemUuid, uuid, updatedAt); }))
                SetJSONInt64(&updated, uuid, updatedAt);
            continue;
        }
        bool external = false;
        (void)GetJSONBoolean(object, "external", external);
        // The flag decides which member holds the contents; the other one is not tried.
        const QByteArray contentsText = ReadJSONString(object, external ? "externalContents" : "contents");
        TLmKeyPair itemKey;
        // The contents are sealed under the item's key, so the item must already be in the vault.
        // A fresh key from ItemKeyFor cannot open them, and the attachment is then skipped.
        ItemKeyFor(itemUuid, itemKey);
        const ISecureStringA contents = OpenEmbeddedContents(contentsText, itemKey);
        const std::unique_ptr<TJSONObject> overview =
            OpenOverview(*crypt, ReadJSONString(object, "overview"), session.Overview);
        if (!contents || !overview)
            continue;
        // The name comes from the phone, so it goes through SyncFileName before the vault sees it;
        // an empty result means there is no usable name and the attachment is not stored.
        const QString fileName = SyncFileName(ReadJSONWideString(overview.get(), "filename"));
        if (fileName.isEmpty())
            continue;
        if (StoreRecord(m_host, [&] {
                return format->AddAttachment(itemUuid, uuid, fileName, updatedAt,
                                             ReadJSONInt64(object, "createdAt", 0), contents->Text().view());
            }))
            SetJSONInt64(&updated, uuid, updatedAt);
    }
}

void TWiFiSyncMessages::AnswerAttachments(TSession& session, const TJSONObject& request,
                                          TJSONArray& attachments)
{
    const TJSONArray* wanted = ArrayMember(request, "req_attachments");
    if (!wanted)
        return;
    Announce(wanted->Count());
    TCloudKeychainFormat* format = m_vault.GetFormat();
    for (qsizetype i = 0; i < wanted->Count(); ++i) {
        const QByteArray uuid = JSONArrayStringAt(wanted, i);
        Handle();
        TLmAttachment attachment;
        // Attachments are looked up in the format directly, not through the overviews.
        if (!IsSyncUuid(uuid) || !format->FindAttachment(uuid, attachment))
            continue;
        TLmKeyPair itemKey;
        ItemKeyFor(attachment.ItemUuid, itemKey);
        // Kept in a local variable because the builder gets only a view into it. When there are no
        // contents the entry is still sent, with an empty view in their place.
        const ISecureStringA contents = format->AttachmentContents(attachment);
        const QByteArray text = BuildAttachmentJson(
            attachment, session.Overview, format->IsAttachmentDeleted(attachment),
            format->AttachmentCreatedAt(attachment), format->AttachmentUpdatedAt(attachment),
            contents ? contents->Text().view() : QByteArrayView(), itemKey);
        if (std::unique_ptr<TJSONValue> entry = TrimmedObject(text))
            attachments.Add(std::move(entry));
    }
}

void TWiFiSyncMessages::EndSync(ISyncConnection& connection, TSession& session)
{
    if (m_host.Log)
        m_host.Log(QStringLiteral("<-- [endsync]"));
    GoIdle();
    // The keys are wiped but the session entry stays, so its id is still recognised; a further
    // sync needs a new handshake first. The master password is kept as well, so that handshake
    // does not ask for it.
    ResetProfile(session.Profile);
    session.Master.Clear();
    session.Overview.Clear();
    connection.Close(kCloseNormal);
}

} // namespace lm
