// The phone's requests after the handshake, against a real vault of each format (every input
// runs against both, an lmvault and a tervakeychain vault): each input is the
// members of one request, sealed under the pairing key. Strings of the form "%o:TEXT" and
// "%d:TEXT" (TEXT's ' standing for ") are sealed with the session's overview key and a new item's
// key, "%k" is that item key wrapped under the session's master key, and "%c:TEXT" is sealed as
// attachment contents of the vault's own item,
// so that the fuzzer reaches the take-in of what opens. What must hold: at most one reply, sealed
// under the pairing key, for this session and a known request; every identifier the reply says
// was taken in exists in the vault; nothing is written outside the vault's own folder, and every
// file in it has a plain name.
#include "foundation/uChilkat.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "integration/uWiFiSyncMessages.h"
#include "integration/uWiFiSyncProtocol.h"
#include "platform/win/fuzz/FuzzCheck.h"
#include "platform/win/fuzz/FuzzVaultRun.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uLmEnvelope.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString kPassword = QStringLiteral("vault password");
// Past this many items taken in, the world is made anew, so that inputs stay quick.
constexpr int kItemsBeforeRenewal = 300;

class TConnection final : public lm::ISyncConnection
{
  public:
    void SendText(const QByteArray& text) override { Sent << text; }
    void Close(int) override { Connected = false; }
    bool IsConnected() const override { return Connected; }
    QString PeerHost() const override { return QStringLiteral("192.168.1.20"); }

    QList<QByteArray> Sent;
    bool Connected = true;
};

lm::ISecureStringW Password()
{
    return lm::NewSecureStringW(QStringView(kPassword));
}

const lm::ISecureStringA& PairingKey()
{
    static const lm::ISecureStringA key =
        lm::DerivePairingKey(lm::NewSecureStringW(QStringLiteral("1234 5678 9012")));
    return key;
}

QByteArray Opened(const QByteArray& sealed)
{
    lm::ISecureStringA plain;
    LM_FUZZ_CHECK(lm::OpenSealedMessage(PairingKey(), sealed, plain));
    return plain->Text().view().toByteArray();
}

// A vault with one item and one folder, paired with a phone through a real handshake.
struct TWorld
{
    const bool LmVault;
    QTemporaryDir Dir{QDir::tempPath() + QStringLiteral("/lm-fuzz-wifi-XXXXXX")};
    QString Folder;
    lm::TKeychain Vault;
    std::unique_ptr<lm::TWiFiSyncMessages> Messages;
    TConnection Phone;
    QByteArray Session;
    lm::TLmKeyPair Master;
    lm::TLmKeyPair Overview;
    lm::TLmKeyPair Item;
    lm::TLmKeyPair OwnItem;
    int TakenIn = 0;

    explicit TWorld(bool lmvault) : LmVault(lmvault)
    {
        Vault.SetLockSound(nullptr);
        Vault.SetAgentLink(nullptr);
        Folder =
            Dir.path() + (lmvault ? QStringLiteral("/Sync.lmvault") : QStringLiteral("/Sync.tervakeychain"));
        if (lmvault) {
            QDir().mkpath(Folder + QStringLiteral("/default"));
            LM_FUZZ_CHECK(QFile::copy(lm::TKeychainFormat4::TemplateProfilePath(),
                                      Folder + QStringLiteral("/default/profile.js")));
        } else {
            CopyTemplate(lm::TKeychainFormat3::TemplateFolder(), Folder);
        }
        Vault.ChooseFormat(Folder);
        Vault.GetFormat()->CreateVault(Folder, Password());
        Vault.Open(Folder);
        LM_FUZZ_CHECK(Vault.Unlock(Password()));
        AddOwnItems();
        lm::NewKeyPair(Item);
        lm::TWiFiSyncHost host;
        host.PairingKey = [] { return PairingKey(); };
        host.AskMasterPassword = [](lm::ISecureStringW& password, const QString&) {
            password = Password();
            return true;
        };
        host.Now = [] { return qint64(1700000500); };
        Messages = std::make_unique<lm::TWiFiSyncMessages>(Vault, std::move(host));
        Pair();
    }

    void AddOwnItems()
    {
        lm::TCloudKeychainFormat* format = Vault.GetFormat();
        LM_FUZZ_CHECK(format->CreateFolder("00000000000000000000000000000F01", {}, false, 1600000060,
                                           1600000000, QStringLiteral("Ours")));
        LM_FUZZ_CHECK(format->CommitFolder("00000000000000000000000000000F01"));
        LM_FUZZ_CHECK(format->CreateItem(
            {.Kind = 1,
             .Uuid = "000000000000000000000000000000A1",
             .Created = 1600000000,
             .Updated = 1600000060,
             .FolderUuid = "00000000000000000000000000000F01",
             .Title = QStringLiteral("Ours"),
             .Urls = QStringLiteral("https://example.com"),
             .Details = lm::NewSecureStringA(QByteArrayView(R"({"notesPlain":"ours"})"))}));
        LM_FUZZ_CHECK(format->CommitItem("000000000000000000000000000000A1"));
        // Only an lmvault item has a key of its own; the other format's contents open under none.
        if (LmVault)
            LM_FUZZ_CHECK(dynamic_cast<lm::TKeychainFormat4&>(*format).GetItemKey(
                "000000000000000000000000000000A1", OwnItem));
        else
            lm::NewKeyPair(OwnItem);
    }

    static void CopyTemplate(const QString& source, const QString& folder)
    {
        QDirIterator files(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int copied = 0;
        while (files.hasNext()) {
            const QString file = files.next();
            const QString target = folder + file.mid(source.size());
            QDir().mkpath(QFileInfo(target).path());
            copied += QFile::copy(file, target) ? 1 : 0;
        }
        LM_FUZZ_CHECK(copied > 0);
    }

    // "auth" and "handshake" as the phone sends them; the session's pairs from the profile.
    void Pair()
    {
        Phone.Connected = true;
        Phone.Sent.clear();
        Messages->HandleSyncMessage(&Phone, "auth");
        Session = Messages->SessionOf(Phone);
        Messages->HandleSyncMessage(
            &Phone,
            lm::SealSyncMessage(PairingKey(), "{\"session\":\"" + Session + "\",\"request\":\"handshake\"}"));
        LM_FUZZ_CHECK(Phone.Sent.size() == 2);
        const std::unique_ptr<lm::TJSONObject> reply = lm::ParseJSONObject(Opened(Phone.Sent.back()));
        LM_FUZZ_CHECK(reply != nullptr);
        lm::TProfile profile;
        LM_FUZZ_CHECK(
            lm::ReadProfileText(lm::JSONToText(lm::ReadJSONObject(reply.get(), "profile")), profile));
        LM_FUZZ_CHECK(lm::UnlockProfile(profile, Password(), Master, Overview));
        Phone.Sent.clear();
    }
};

// The worlds of both formats, lmvault first.
std::unique_ptr<TWorld>& World(bool lmvault)
{
    static std::unique_ptr<TWorld> worlds[2];
    return worlds[lmvault ? 0 : 1];
}

// The request text with its seal marks replaced by what they stand for.
QByteArray Request(const TWorld& world, QByteArrayView members)
{
    static const QRegularExpression mark(QStringLiteral("\"%(k|[odc]:([^\"]*))\""));
    const QString text = QString::fromLatin1(members);
    QByteArray out = "{\"session\":\"" + world.Session + "\",";
    lm::ICrypt2 crypt = lm::CreateChilkatCrypt();
    qsizetype at = 0;
    for (const QRegularExpressionMatch& m : mark.globalMatch(text)) {
        out += text.mid(at, m.capturedStart() - at).toLatin1();
        at = m.capturedEnd();
        const QByteArray plain = m.captured(2).toLatin1().replace('\'', '"');
        QByteArray sealed;
        switch (m.captured(1).at(0).toLatin1()) {
        case 'k':
            sealed = lm::WrapItemKey(*crypt, world.Item, world.Master);
            break;
        case 'o':
            sealed = lm::SealEnvelope(*crypt, 256, plain, world.Overview);
            break;
        case 'd':
            sealed = lm::SealEnvelope(*crypt, 256, plain, world.Item);
            break;
        default:
            sealed =
                lm::SealEnvelopeBytes(*crypt, 256, plain, lm::TLmPadding::Zero, world.OwnItem).toBase64();
            break;
        }
        out += '"' + sealed + '"';
    }
    out += text.mid(at).toLatin1() + '}';
    return out;
}

void CheckTakenIn(TWorld& world, const lm::TJSONObject& reply)
{
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    for (const char* member : {"updated_items", "updated_folders", "updated_attachments"}) {
        const lm::TJSONObject* updated = lm::ReadJSONObject(&reply, member);
        for (qsizetype i = 0; updated && i < updated->Count(); ++i) {
            const QByteArray name = updated->PairAt(i)->NameNode()->Text().toLatin1();
            LM_FUZZ_CHECK(uuid.match(QLatin1StringView(name)).hasMatch());
            lm::TLmAttachment attachment;
            LM_FUZZ_CHECK(world.Vault.ItemExists(name) ||
                          world.Vault.GetFormat()->FindAttachment(name, attachment));
            ++world.TakenIn;
        }
    }
}

void CheckFiles(const TWorld& world)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    const QStringList top =
        QDir(world.Dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    LM_FUZZ_CHECK(top == QStringList{QFileInfo(world.Folder).fileName()});
    QDirIterator files(world.Folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo info(files.next());
        LM_FUZZ_CHECK(!info.isSymLink());
        LM_FUZZ_CHECK(plain.match(info.fileName()).hasMatch());
    }
}

// One input against one world: what must hold of its replies and files.
void RunInput(TWorld& world, QByteArrayView input)
{
    world.Messages->HandleSyncMessage(&world.Phone, lm::SealSyncMessage(PairingKey(), Request(world, input)));
    LM_FUZZ_CHECK(world.Phone.Sent.size() <= 1);
    bool paired = world.Phone.Connected;
    for (const QByteArray& sealed : world.Phone.Sent) {
        const QByteArray text = Opened(sealed);
        if (text == "ERRORprofile_uuid mismatch")
            continue;
        lm::TJSONParseStatus status = lm::TJSONParseStatus::Damaged;
        const std::unique_ptr<lm::TJSONObject> reply = lm::ParseJSONObject(text, &status);
        LM_FUZZ_CHECK(reply && status == lm::TJSONParseStatus::Parsed);
        LM_FUZZ_CHECK(lm::ReadJSONString(reply.get(), "session") == world.Session);
        const QByteArray request = lm::ReadJSONString(reply.get(), "request");
        LM_FUZZ_CHECK(lm::FindSyncRequest(request) != lm::srUnknown);
        // A new handshake gave the session new pairs.
        paired = paired && request != "handshake";
        CheckTakenIn(world, *reply);
    }
    CheckFiles(world);
    world.Phone.Sent.clear();
    if (!paired)
        world.Pair();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    lm::UseFuzzHome();
    static QCoreApplication application(*argc, *argv);
    lm::WriteSettingBool(lm::siSounds, false);
    // Made before the first input, so that what the crypto library sets up once for the whole
    // process is not taken for that input's leak.
    for (const bool lmvault : {true, false})
        World(lmvault) = std::make_unique<TWorld>(lmvault);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input = lm::FuzzBytes(data, size);
    for (const bool lmvault : {true, false}) {
        std::unique_ptr<TWorld>& world = World(lmvault);
        if (!world || world->TakenIn > kItemsBeforeRenewal)
            world = std::make_unique<TWorld>(lmvault);
        RunInput(*world, input);
    }
    return 0;
}
