#include "vault/uKeychainFormat4.h"

#include "foundation/uBase64.h"
#include "foundation/uChilkat.h"
#include "foundation/uConstants.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "foundation/uTranslate.h"
#include "vault/uBandFile4.h"
#include "vault/uFileCache4.h"
#include "vault/uItemRecord4.h"
#include "vault/uKeychain.h"
#include "vault/uResourceTemplate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>

#include <map>
#include <mutex>

namespace lm {

namespace {

constexpr int kKeyBits = 256;
constexpr qsizetype kSaltSize = 16;
constexpr qsizetype kMasterMaterialSize = 256;
constexpr qsizetype kOverviewMaterialSize = 64;

std::mutex g_templateLock;
QString g_templateFolder;

QString RunningProgramFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', 0, -2);
}

QString VaultWord()
{
    return Translate("Lockmere Vault");
}

[[noreturn]] void RaiseUnableToUnlock()
{
    throw ELockmere(Translate("Unable to unlock %1.").arg(VaultWord()));
}

[[noreturn]] void RaiseMissing(const QString& path)
{
    throw ELockmere(Translate("%1 does not exist.").arg(path));
}

QString ProfilePath(const QString& folder)
{
    return folder + QStringLiteral("/default/profile.js");
}

// The checks a profile is written after: the folder holds a profile that reads as one, and
// its data folder takes a write.
void CheckProfileFolder(const QString& folder)
{
    const int status = CheckVaultFolder(folder, true);
    if (status == vcsUsable)
        return;
    QString message;
    VaultStatusMessage(status, folder, message);
    throw ELockmere(message);
}

// Opens a sealed key material with a derived key pair; nil on failure.
ISecureStringA OpenMaterial(Crypt2& crypt, QByteArrayView envelope, const TLmKeyPair& derived)
{
    return envelope.isEmpty() ? nullptr : DecryptEnvelopeSecure(crypt, kKeyBits, envelope, derived);
}

bool MaterialToKeyPair(Crypt2& crypt, const ISecureStringA& material, TLmKeyPair& key)
{
    return material && SecureStringToKeyPair(Sha512OfSecureString(crypt, material), key);
}

bool DeriveKeyPair(const ISecureStringW& password, const TProfile& profile, TLmKeyPair& key)
{
    return SecureStringToKeyPair(DeriveKeyPbkdf2(password, profile.Iterations, profile.Salt), key);
}

ISecureStringA RandomMaterial(qsizetype size)
{
    return RandomKeyToSecureString(GetCryptoRandomBytes(size));
}

} // namespace

// ---- script texts ----

QByteArrayView SplitScriptText(QByteArrayView text, QByteArrayView& leading, QByteArrayView& trailing)
{
    const qsizetype open = text.indexOf('{');
    const qsizetype close = text.lastIndexOf('}');
    if (open < 0 || close < open) {
        leading = text;
        trailing = {};
        return {};
    }
    leading = text.first(open);
    trailing = text.sliced(close + 1);
    return text.sliced(open, close - open + 1);
}

QByteArrayView TrimToBraces(QByteArrayView text)
{
    QByteArrayView leading;
    QByteArrayView trailing;
    return SplitScriptText(text, leading, trailing);
}

// ---- profile ----

void ResetProfile(TProfile& profile)
{
    profile = TProfile();
}

bool ReadProfileText(QByteArrayView text, TProfile& profile)
{
    const QByteArrayView json = TrimToBraces(text);
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    const std::unique_ptr<TJSONObject> object = json.isEmpty() ? nullptr : ParseJSONObject(json, &status);
    if (!object || status != TJSONParseStatus::Parsed)
        return false;
    profile.Uuid = ReadJSONString(object.get(), "uuid");
    profile.Salt = ReadJSONString(object.get(), "salt");
    profile.MasterKey = ReadJSONString(object.get(), "masterKey");
    profile.OverviewKey = ReadJSONString(object.get(), "overviewKey");
    profile.CreatedAt = ReadJSONInt64(object.get(), "createdAt", 0);
    profile.Iterations = ReadJSONInteger(object.get(), "iterations", kLmVaultDefaultIterations);
    return true;
}

ISecureStringA DeriveKeyPbkdf2(const ISecureStringW& password, int iterations, QByteArrayView base64Salt)
{
    const std::optional<QByteArray> salt = Base64DecodeStrict(base64Salt);
    if (!salt || iterations < 1 || iterations > kMaxKeyIterations)
        return nullptr;
    const ISecureStringA utf8 = SecureStringWToA(password ? password : NewSecureStringW(QStringView()));
    ICrypt2 crypt = CreateChilkatCrypt();
    const TCryptBytes key =
        crypt->Pbkdf2Bytes(utf8->Text().view(), *salt, u"sha512", iterations, int(TLmKeyPair::kSize));
    return key.size() == size_t(TLmKeyPair::kSize) ? NewSecureStringA(key.view()) : nullptr;
}

bool UnlockProfile(const TProfile& profile, const ISecureStringW& password, TLmKeyPair& master,
                   TLmKeyPair& overview)
{
    TLmKeyPair derived;
    if (!DeriveKeyPair(password, profile, derived))
        return false;
    ICrypt2 crypt = CreateChilkatCrypt();
    TLmKeyPair newOverview;
    TLmKeyPair newMaster;
    if (!MaterialToKeyPair(*crypt, OpenMaterial(*crypt, profile.OverviewKey, derived), newOverview) ||
        !MaterialToKeyPair(*crypt, OpenMaterial(*crypt, profile.MasterKey, derived), newMaster))
        return false;
    overview.CopyFrom(newOverview);
    master.CopyFrom(newMaster);
    return true;
}

QByteArray BuildProfileText(TProfile& profile, const ISecureStringW& oldPassword,
                            const ISecureStringW& newPassword)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    TLmKeyPair oldKey;
    if (!IsSecureStringEmpty(oldPassword) && !DeriveKeyPair(oldPassword, profile, oldKey))
        RaiseUnableToUnlock();

    TProfile next = profile;
    // A password change never weakens the derivation: only a missing count takes the default.
    if (next.Iterations <= 0)
        next.Iterations = kLmVaultDefaultIterations;
    if (next.Salt.isEmpty())
        next.Salt = Base64Encode(GetCryptoRandomBytes(kSaltSize).view());

    auto material = [&](const QByteArray& sealed, qsizetype size) {
        if (sealed.isEmpty())
            return RandomMaterial(size);
        ISecureStringA opened = OpenMaterial(*crypt, sealed, oldKey);
        if (!opened)
            RaiseUnableToUnlock();
        return opened;
    };
    const ISecureStringA masterMaterial = material(profile.MasterKey, kMasterMaterialSize);
    const ISecureStringA overviewMaterial = material(profile.OverviewKey, kOverviewMaterialSize);

    TLmKeyPair newKey;
    if (!DeriveKeyPair(newPassword, next, newKey))
        RaiseUnableToUnlock();
    next.MasterKey = SealEnvelopeSecure(*crypt, kKeyBits, masterMaterial, newKey);
    next.OverviewKey = SealEnvelopeSecure(*crypt, kKeyBits, overviewMaterial, newKey);
    if (next.MasterKey.isEmpty() || next.OverviewKey.isEmpty())
        RaiseUnableToUnlock();

    const QString templatePath = TKeychainFormat4::TemplateProfilePath();
    if (!QFileInfo(templatePath).isFile())
        RaiseMissing(templatePath);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (next.CreatedAt == 0)
        next.CreatedAt = now;

    const QByteArray templateText = ReadFileText(templatePath);
    QByteArrayView leading;
    QByteArrayView trailing;
    const QByteArrayView json = SplitScriptText(templateText, leading, trailing);
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    const std::unique_ptr<TJSONObject> object = json.isEmpty() ? nullptr : ParseJSONObject(json, &status);
    if (!object || status != TJSONParseStatus::Parsed)
        throw ELockmere(Translate("The vault template %1 is damaged.").arg(templatePath));
    SetJSONString(object.get(), "uuid", next.Uuid, false);
    SetJSONString(object.get(), "salt", next.Salt, false);
    SetJSONInteger(object.get(), "iterations", next.Iterations);
    SetJSONInt64(object.get(), "createdAt", next.CreatedAt);
    SetJSONInt64(object.get(), "updatedAt", now);
    SetJSONString(object.get(), "masterKey", next.MasterKey, false);
    SetJSONString(object.get(), "overviewKey", next.OverviewKey, false);

    profile = next;
    QByteArray text;
    text.append(leading);
    text.append(JSONToText(object.get()));
    text.append(trailing);
    return text;
}

QByteArray CreateProfileText(TProfile& profile, const ISecureStringW& newPassword)
{
    return BuildProfileText(profile, nullptr, newPassword);
}

// ---- the format object ----

struct TKeychainFormat4::TBatch
{
    struct TRecord
    {
        QByteArray Uuid;
        std::unique_ptr<TJSONObject> Record; // nullptr: removed
    };
    struct TFile
    {
        QByteArray NewText;
        std::map<QByteArray, TRecord> Records; // by upper-case uuid
    };
    std::map<QString, TFile> Files;
};

TKeychainFormat4::TKeychainFormat4(TKeychain* vault) : TCloudKeychainFormat(vault)
{
}

TKeychainFormat4::~TKeychainFormat4() = default;

void TKeychainFormat4::SetTemplateFolder(const QString& folder)
{
    const std::lock_guard lock(g_templateLock);
    g_templateFolder = folder;
}

QString TKeychainFormat4::TemplateProfilePath()
{
    QString folder;
    {
        const std::lock_guard lock(g_templateLock);
        folder = g_templateFolder;
    }
    if (folder.isEmpty())
        folder = RunningProgramFolder() + QStringLiteral("/LM4CKF");
    return folder + QStringLiteral("/default/profile.js");
}

bool TKeychainFormat4::IsLocked() const
{
    return m_master.IsEncryptionKeyZero();
}

QString TKeychainFormat4::KeysFilePath() const
{
    return VaultKeysFilePath(LmVaultFormatKind);
}

void TKeychainFormat4::LoadKeysFile(const QString& fileName)
{
    // A damaged or missing profile must not leave another vault's keys to unlock with.
    ResetProfile(m_profile);
    ReadProfileText(ReadFileText(fileName), m_profile);
}

QString TKeychainFormat4::FolderExtension() const
{
    return VaultFolderExtension(LmVaultFormatKind);
}

int TKeychainFormat4::KeyBits() const
{
    return kKeyBits;
}

bool TKeychainFormat4::IsCloudKeychain() const
{
    return true;
}

int TKeychainFormat4::DefaultIterations() const
{
    return kLmVaultDefaultIterations;
}

QString TKeychainFormat4::DataFolder() const
{
    return VaultDataFolder(LmVaultFormatKind);
}

QString TKeychainFormat4::ItemFileExtension() const
{
    return VaultItemFileExtension(LmVaultFormatKind);
}

std::pair<QString, QString> TKeychainFormat4::ExtraFiles() const
{
    return VaultExtraFiles(LmVaultFormatKind);
}

QString TKeychainFormat4::FormatId() const
{
    return VaultFormatId(LmVaultFormatKind);
}

void TKeychainFormat4::WriteKeysFile(const QString& folder, const ISecureStringW& oldPassword,
                                     const ISecureStringW& newPassword)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        RaiseMissing(folder);
    CheckProfileFolder(folder);
    TProfile next = m_profile;
    const QByteArray text = BuildProfileText(next, oldPassword, newPassword);
    const QString path = ProfilePath(folder);
    if (!WritePrivateTextFile(path, text, true))
        throw ELockmere(Translate("%1 could not be written.").arg(path));
    m_profile = next;
}

void TKeychainFormat4::CreateVault(const QString& folder, const ISecureStringW& password)
{
    ResetProfile(m_profile);
    m_profile.Uuid = NewUUID().toLatin1();
    m_profile.Iterations = DefaultIterations();
    WriteKeysFile(folder, nullptr, password);
    // The template's files come with the installation's modes.
    MakeTreePrivate(folder);
}

bool TKeychainFormat4::Unlock(const ISecureStringW& password)
{
    CheckKeyIterations(m_profile.Iterations);
    if (!UnlockProfile(m_profile, password, m_master, m_overview))
        return false;
    // Records read while locked were never checked against their MAC.
    ClearCaches();
    return true;
}

void TKeychainFormat4::ForgetKeys()
{
    // A batch gathered under the keys ends with them.
    EndBatch();
    // The overview key opens every title, address and summary line: it goes with the master key.
    m_master.Clear();
    m_overview.Clear();
    m_ovrvCache.clear();
    m_fillCache.clear();
    m_parsedTexts.clear();
}

QByteArray TKeychainFormat4::ItemKeyId()
{
    return {};
}

QByteArray TKeychainFormat4::VaultId()
{
    return m_profile.Uuid;
}

bool TKeychainFormat4::IsItemFile(const TLmSearchRec& file, bool acceptAnySize, bool includeFoldersFile)
{
    return IsItemFileCandidate(LmVaultFormatKind, file, acceptAnySize, includeFoldersFile);
}

bool TKeychainFormat4::IsItemFileOfKind(int kind, const TLmSearchRec& file, bool acceptAnySize)
{
    return lm::IsItemFileOfKind(LmVaultFormatKind, kind, file, acceptAnySize);
}

bool TKeychainFormat4::IsItemText(QByteArrayView text, bool allowEmpty)
{
    return IsItemJsonText(LmVaultFormatKind, text, allowEmpty);
}

bool TKeychainFormat4::IsItemFileText(QByteArrayView text, const QString& fileName, bool allowEmpty)
{
    return IsItemFileOf(LmVaultFormatKind, text, fileName, allowEmpty);
}

bool TKeychainFormat4::KindHasSections(int kind)
{
    kind &= 127;
    return kind == 2 || kind == 4 || (kind >= 6 && kind <= 8) || kind == 10 || kind == 11 ||
           (kind >= 19 && kind <= 26);
}

std::unique_ptr<TLmCustomTemplate> TKeychainFormat4::CreateTemplate(int kind)
{
    return CreateResourceTemplate(true, kind);
}

bool TKeychainFormat4::RepairVault()
{
    return false;
}

void TKeychainFormat4::SetItemLocationKey(const QByteArray&, QStringView)
{
}

// ---- records and band files ----

namespace {

constexpr QByteArrayView kNewBandText = "ld({});";
constexpr QByteArrayView kNewFoldersText = "loadFolders({});";

bool IsObjectText(QByteArrayView text)
{
    return text.startsWith('{') && text.endsWith('}');
}

bool IsBlankDetails(QByteArrayView text)
{
    return text.isEmpty() || text.compare("null", Qt::CaseInsensitive) == 0 ||
           text.compare("undefined", Qt::CaseInsensitive) == 0;
}

bool IsValidFolderLink(const QByteArray& uuid)
{
    return uuid.isEmpty() || IsUUID(QString::fromLatin1(uuid));
}

std::unique_ptr<TJSONObject> ParseRecord(QByteArrayView text)
{
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    auto record = ParseJSONObject(text, &status);
    return status == TJSONParseStatus::Parsed ? std::move(record) : nullptr;
}

// The sealed overview of a folder: {"title": ...}.
QByteArray SealFolderTitle(Crypt2& crypt, QStringView title, const TLmKeyPair& overview)
{
    TJSONObject object;
    SetJSONWideString(&object, "title", title, true);
    return SealEnvelope(crypt, kKeyBits, JSONToText(&object), overview);
}

std::unique_ptr<TJSONObject> NewItemRecord(Crypt2& crypt, const TLmKeyPair& master,
                                           const TLmKeyPair& overview, const TLmKeyPair& itemKey,
                                           const TLmNewItem& item)
{
    QByteArray code = KindToCategoryCode(item.Kind);
    if (code.isEmpty() || code == "099")
        code = "001";
    const QByteArray k = WrapItemKey(crypt, itemKey, master);
    const ISecureStringA details =
        IsSecureStringEmpty(item.Details) ? NewSecureStringA(QByteArrayView("{}")) : item.Details;
    const std::unique_ptr<TJSONObject> detailsObject = ParseJSONObjectSecure(details);
    const QByteArray o = SealEnvelope(crypt, kKeyBits,
                                      BuildOverviewText(item.Kind, item.Title, item.Urls, item.Tags,
                                                        item.Icon, item.Autosubmit, detailsObject.get()),
                                      overview);
    const QByteArray d = SealEnvelopeSecure(crypt, kKeyBits, details, itemKey);
    if (k.isEmpty() || o.isEmpty() || d.isEmpty())
        return nullptr;
    auto record = std::make_unique<TJSONObject>();
    SetJSONString(record.get(), "category", code, false);
    SetJSONInt64(record.get(), "created", item.Created);
    SetJSONString(record.get(), "k", k, false);
    SetJSONInt64(record.get(), "tx", item.Updated);
    SetJSONInt64(record.get(), "updated", item.Updated);
    SetJSONString(record.get(), "uuid", item.Uuid, false);
    if (item.FaveIndex > 0)
        SetJSONInt64(record.get(), "fave", item.FaveIndex);
    if (item.Trashed)
        SetJSONValue(record.get(), "trashed", std::make_unique<TJSONTrue>(), false);
    if (!item.FolderUuid.isEmpty())
        SetJSONString(record.get(), "folder", item.FolderUuid, false);
    SetJSONString(record.get(), "o", o, false);
    SetJSONString(record.get(), "d", d, false);
    SetJSONString(record.get(), "hmac", ComputeItemHmac(crypt, record.get(), overview), false);
    SortJSONObject(record.get());
    return record;
}

std::unique_ptr<TJSONObject> NewFolderRecord(Crypt2& crypt, const TLmKeyPair& overview,
                                             const QByteArray& uuid, const QByteArray& parentUuid,
                                             bool trashed, qint64 updated, qint64 created, QStringView title)
{
    const QByteArray sealed = SealFolderTitle(crypt, title, overview);
    if (sealed.isEmpty())
        return nullptr;
    auto record = std::make_unique<TJSONObject>();
    SetJSONInt64(record.get(), "created", created);
    SetJSONInt64(record.get(), "tx", updated);
    SetJSONInt64(record.get(), "updated", updated);
    SetJSONString(record.get(), "uuid", uuid, false);
    if (trashed)
        SetJSONValue(record.get(), "trashed", std::make_unique<TJSONTrue>(), false);
    if (!parentUuid.isEmpty())
        SetJSONString(record.get(), "parent", parentUuid, false);
    SetJSONString(record.get(), "overview", sealed, false);
    SortJSONObject(record.get());
    return record;
}

// The record's text alone, or the script text with the record set as member `uuid`.
QByteArray RecordOrMerged(std::unique_ptr<TJSONObject> record, QByteArrayView scriptText, bool merge,
                          const QByteArray& uuid)
{
    if (!record)
        return {};
    if (!merge)
        return JSONToText(record.get());
    TScriptFile file = ParseScriptFile(scriptText);
    if (!file.Object)
        return {};
    SetMemberIgnoringCase(file.Object.get(), uuid, std::move(record));
    SortJSONObject(file.Object.get());
    return file.Text();
}

} // namespace

QByteArray BuildItemRecord(QByteArrayView bandText, bool merge, const TLmKeyPair& master,
                           const TLmKeyPair& overview, const TLmKeyPair& itemKey, const TLmNewItem& item)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    return RecordOrMerged(NewItemRecord(*crypt, master, overview, itemKey, item), bandText, merge, item.Uuid);
}

QByteArray NewBandText(const TLmKeyPair& master, const TLmKeyPair& overview, const TLmKeyPair& itemKey,
                       const TLmNewItem& item)
{
    return BuildItemRecord(kNewBandText, true, master, overview, itemKey, item);
}

QByteArray BuildFolderRecord(QByteArrayView foldersText, bool merge, const TLmKeyPair& overview,
                             const QByteArray& uuid, const QByteArray& parentUuid, bool trashed,
                             qint64 updated, qint64 created, QStringView title)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    return RecordOrMerged(
        NewFolderRecord(*crypt, overview, uuid, parentUuid, trashed, updated, created, title), foldersText,
        merge, uuid);
}

QByteArray NewFoldersText(const TLmKeyPair& overview, const QByteArray& uuid, const QByteArray& parentUuid,
                          bool trashed, qint64 updated, qint64 created, QStringView title)
{
    return BuildFolderRecord(kNewFoldersText, true, overview, uuid, parentUuid, trashed, updated, created,
                             title);
}

bool TKeychainFormat4::Fail(const QString& message)
{
    m_lastError = message;
    return false;
}

void TKeychainFormat4::NoteDamage(const QByteArray& uuid, const char* why)
{
    if (!m_damage.contains(uuid))
        m_damage.insert(uuid, Translate(why).arg(QString::fromLatin1(uuid)));
}

bool TKeychainFormat4::FileResult(int result, const QString& path)
{
    switch (TVaultFileResult(result)) {
    case TVaultFileResult::Written:
        m_lastError.clear();
        return true;
    case TVaultFileResult::Unchanged:
        return Fail(Translate("The item is not in %1.").arg(path));
    case TVaultFileResult::Missing:
        return Fail(Translate("%1 does not exist.").arg(path));
    case TVaultFileResult::Damaged:
        return Fail(Translate("%1 is damaged; it was left as it is.").arg(path));
    case TVaultFileResult::Locked:
        return Fail(Translate("%1 is in use by another program.").arg(path));
    case TVaultFileResult::WriteFailed:
        break;
    }
    return Fail(Translate("%1 could not be written.").arg(path));
}

QString TKeychainFormat4::BandFilePath(const QByteArray& uuid) const
{
    if (!IsUUID(QString::fromLatin1(uuid)))
        return {};
    const QString folder = VaultPath() + DataFolder() + QStringLiteral("band_");
    const QChar first = QChar::fromLatin1(uuid.front());
    const QString exact = folder + first + ItemFileExtension();
    if (!first.isLetter() || QFileInfo::exists(exact))
        return exact;
    const QChar other = first.isUpper() ? first.toLower() : first.toUpper();
    const QString otherCase = folder + other + ItemFileExtension();
    const bool gathered = m_batch && m_batch->Files.count(otherCase) && !m_batch->Files.count(exact);
    return gathered || QFileInfo::exists(otherCase) ? otherCase : exact;
}

QString TKeychainFormat4::FoldersFilePath() const
{
    return VaultPath() + DataFolder() + QStringLiteral("folders.js");
}

void TKeychainFormat4::CacheBand(const QString&, const TFileStamp& stamp, const TJSONObject& band)
{
    for (qsizetype i = 0; i < band.Count(); ++i) {
        const TJSONPair* pair = band.PairAt(i);
        const auto* record = dynamic_cast<const TJSONObject*>(pair->ValueNode());
        if (record)
            m_itemCache.insert(JSONValueToUTF8(pair->NameNode()), {stamp, JSONToText(record)});
    }
}

std::unique_ptr<TJSONObject> TKeychainFormat4::ReadItemJson(const QByteArray& uuid)
{
    const QString path = BandFilePath(uuid);
    bool gathered = false;
    if (const TJSONObject* record = GatheredRecord(path, uuid, gathered); gathered)
        return record ? record->Clone() : nullptr;
    const TFileStamp stamp = path.isEmpty() ? TFileStamp() : GetFileStamp(path);
    if (!stamp.Exists || stamp.IsFolder)
        return nullptr;
    const auto cached = m_itemCache.constFind(uuid);
    if (cached != m_itemCache.constEnd() && cached->Stamp.SameContent(stamp))
        return ParseRecord(cached->Text);

    const TScriptFile band = ParseScriptFile(ReadFileCached(path, FileAgeOfStamp(stamp)));
    if (!band.Object)
        return nullptr;
    CacheBand(path, stamp, *band.Object);
    const qsizetype index = MemberIndexIgnoringCase(band.Object.get(), uuid);
    const auto* record =
        index < 0 ? nullptr : dynamic_cast<const TJSONObject*>(band.Object->PairAt(index)->ValueNode());
    if (!record)
        return nullptr;
    m_itemCache.insert(uuid, {stamp, JSONToText(record)});
    return record->Clone();
}

bool TKeychainFormat4::RecordMacValid(Crypt2& crypt, const TJSONObject* record)
{
    return record && VerifyItemHmac(crypt, *record, m_overview);
}

TJSONObject* TKeychainFormat4::ItemJson(const QByteArray& uuid)
{
    const qsizetype index = m_records.IndexOf(uuid);
    if (index >= 0)
        return m_records.GetObject(index);
    std::unique_ptr<TJSONObject> record = ReadItemJson(uuid);
    if (record && !IsLocked()) {
        ICrypt2 crypt = CreateChilkatCrypt();
        if (!RecordMacValid(*crypt, record.get())) {
            NoteDamage(uuid, LM_TR_NOOP("The item %1 is damaged: its record does not match its check."));
            record.reset();
        }
    }
    TJSONObject* result = record.get();
    // A miss is remembered only where it is final: a locked vault may find more once unlocked.
    if (record || !IsLocked())
        m_records.Add(uuid, std::move(record));
    return result;
}

ISecureStringA TKeychainFormat4::CachedOverviewText(Crypt2& crypt, const QByteArray& uuid, qint64 updated,
                                                    QByteArrayView sealed)
{
    const auto cached = m_ovrvCache.constFind(uuid);
    if (cached != m_ovrvCache.constEnd() && cached->Updated > 0 && cached->Updated == updated &&
        cached->Sealed == sealed)
        return cached->Text;
    ISecureStringA text = DecryptEnvelopeSecure(crypt, kKeyBits, sealed, m_overview);
    if (!text)
        return NewSecureStringA(QByteArrayView());
    m_ovrvCache.insert(uuid, {updated, sealed.toByteArray(), text});
    return text;
}

std::unique_ptr<TJSONObject> TKeychainFormat4::OverviewOf(const TJSONObject* record)
{
    if (!record || IsLocked())
        return nullptr;
    QByteArray sealed = ReadJSONString(record, "o");
    if (sealed.isEmpty())
        sealed = ReadJSONString(record, "overview");
    if (sealed.isEmpty())
        return std::make_unique<TJSONObject>();
    ICrypt2 crypt = CreateChilkatCrypt();
    const QByteArray uuid = ReadJSONString(record, "uuid");
    const ISecureStringA text = CachedOverviewText(*crypt, uuid, ReadJSONInt64(record, "updated", 0), sealed);
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    std::unique_ptr<TJSONObject> overview = IsSecureStringEmpty(text) || !IsObjectText(text->Text().view())
                                                ? nullptr
                                                : ParseJSONObjectSecure(text, &status);
    if (status != TJSONParseStatus::Parsed) {
        NoteDamage(uuid, LM_TR_NOOP("The item %1 is damaged: its overview does not open."));
        return nullptr;
    }
    return overview;
}

std::unique_ptr<TJSONObject> TKeychainFormat4::ReadOverview(const QByteArray& uuid)
{
    return OverviewOf(ItemJson(uuid));
}

TJSONObject* TKeychainFormat4::OverviewJson(const QByteArray& uuid)
{
    const qsizetype index = m_overviews.IndexOf(uuid);
    if (index >= 0)
        return m_overviews.GetObject(index);
    std::unique_ptr<TJSONObject> overview = ReadOverview(uuid);
    TJSONObject* result = overview.get();
    if (overview || !IsLocked())
        m_overviews.Add(uuid, std::move(overview));
    return result;
}

bool TKeychainFormat4::GetItemKey(const QByteArray& uuid, TLmKeyPair& key)
{
    key.Clear();
    const TJSONObject* record = IsLocked() ? nullptr : ItemJson(uuid);
    if (!record)
        return false;
    ICrypt2 crypt = CreateChilkatCrypt();
    return DecryptItemKey(*crypt, ReadJSONString(record, "k"), m_master, key);
}

QByteArray TKeychainFormat4::EncryptOverview(Crypt2& crypt, QByteArrayView json)
{
    return SealEnvelope(crypt, kKeyBits, json, m_overview);
}

bool TKeychainFormat4::DecryptDetails(Crypt2& crypt, QByteArrayView sealed, QByteArrayView k,
                                      ISecureStringA& details)
{
    details = nullptr;
    TLmKeyPair itemKey;
    if (!DecryptItemKey(crypt, k, m_master, itemKey))
        return false;
    details = DecryptEnvelopeSecure(crypt, kKeyBits, sealed, itemKey);
    return details != nullptr;
}

QByteArray TKeychainFormat4::EncryptDetails(Crypt2& crypt, QByteArrayView json, QByteArrayView k)
{
    TLmKeyPair itemKey;
    if (!DecryptItemKey(crypt, k, m_master, itemKey))
        return {};
    return SealEnvelope(crypt, kKeyBits, json, itemKey);
}

bool TKeychainFormat4::OpenDetails(const QByteArray& uuid, ISecureStringA& text)
{
    text = nullptr;
    const TJSONObject* record = IsLocked() ? nullptr : ItemJson(uuid);
    if (!record)
        return false;
    const QByteArray sealed = ReadJSONString(record, "d");
    if (sealed.isEmpty()) {
        text = NewSecureStringA(QByteArrayView("{}"));
        return true;
    }
    ICrypt2 crypt = CreateChilkatCrypt();
    ISecureStringA opened;
    const bool decrypted = DecryptDetails(*crypt, sealed, ReadJSONString(record, "k"), opened);
    const QByteArrayView view = decrypted ? opened->Text().view() : QByteArrayView();
    if (decrypted && IsBlankDetails(view)) {
        text = NewSecureStringA(QByteArrayView("{}"));
        return true;
    }
    if (!decrypted || !IsObjectText(view)) {
        NoteDamage(uuid, LM_TR_NOOP("The item %1 is damaged: its details do not open."));
        return false;
    }
    text = opened;
    return true;
}

ISecureStringA TKeychainFormat4::GetDetails(const QByteArray& uuid)
{
    ISecureStringA text;
    return OpenDetails(uuid, text) ? text : NewSecureStringA(QByteArrayView("{}"));
}

std::unique_ptr<TJSONObject> TKeychainFormat4::ParseDetails(const QByteArray& uuid)
{
    ISecureStringA text;
    if (!OpenDetails(uuid, text))
        return nullptr;
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    std::unique_ptr<TJSONObject> details = ParseJSONObjectSecure(text, &status);
    if (status == TJSONParseStatus::Parsed)
        return details;
    NoteDamage(uuid, LM_TR_NOOP("The item %1 is damaged: its details do not open."));
    return nullptr;
}

TJSONObject* TKeychainFormat4::DetailsJson(const QByteArray& uuid)
{
    const qsizetype index = m_details.IndexOf(uuid);
    if (index >= 0)
        return m_details.GetObject(index);
    std::unique_ptr<TJSONObject> details = ParseDetails(uuid);
    TJSONObject* result = details.get();
    if (details || !IsLocked())
        m_details.Add(uuid, std::move(details));
    return result;
}

TJSONObject* TKeychainFormat4::DetailsForRead(const QByteArray& uuid)
{
    return DetailsJson(uuid);
}

QByteArray TKeychainFormat4::ItemEncryptedDetails(const QByteArray& uuid)
{
    const std::unique_ptr<TJSONObject> record = ReadItemJson(uuid);
    return ReadJSONString(record.get(), "d");
}

void TKeychainFormat4::SetDetailsJson(const QByteArray& uuid, const ISecureStringA& json)
{
    if (!ItemJson(uuid))
        return;
    std::unique_ptr<TJSONObject> details = ParseDetailsForSave(json);
    if (!details) {
        m_refusedDetails.insert(uuid);
        return;
    }
    m_refusedDetails.remove(uuid);
    m_details.Remove(uuid);
    m_details.Add(uuid, std::move(details));
}

void TKeychainFormat4::SetOverviewJson(const QByteArray& uuid, QByteArrayView json)
{
    if (!ItemJson(uuid))
        return;
    m_overviews.Remove(uuid);
    m_overviews.Add(uuid, ParseRecord(json));
}

void TKeychainFormat4::ForgetItemObjects(const QByteArray& uuid)
{
    m_records.Remove(uuid);
    m_overviews.Remove(uuid);
    m_details.Remove(uuid);
    // Found again by the readers, from what the file holds then.
    m_damage.remove(uuid);
    m_refusedDetails.remove(uuid);
}

void TKeychainFormat4::ClearCaches()
{
    m_records.Clear();
    m_overviews.Clear();
    m_details.Clear();
    m_damage.clear();
    m_refusedDetails.clear();
}

void TKeychainFormat4::ForgetItem(const QByteArray& uuid)
{
    ForgetItemObjects(uuid);
}

void TKeychainFormat4::BeginItemUpdate(const QByteArray& uuid)
{
    m_details.Remove(uuid);
}

void TKeychainFormat4::EndItemUpdate(const QByteArray& uuid)
{
    m_details.Remove(uuid);
}

void TKeychainFormat4::BeginSave(const QByteArray&)
{
}

void TKeychainFormat4::EndSave(const QByteArray& uuid)
{
    ForgetItemObjects(uuid);
}

bool TKeychainFormat4::SaveItem(int kind, const QByteArray& uuid, qint64 updated, bool, QStringView,
                                QStringView, const QByteArray&)
{
    if (IsLocked())
        return Fail(Translate("The vault is locked."));
    if (m_refusedDetails.contains(uuid))
        return Fail(Translate("The item %1 was not saved: its details are no valid JSON object.")
                        .arg(QString::fromLatin1(uuid)));
    // Nothing is written over what did not open: it may still be read whole elsewhere.
    if (const QString damage = ItemDamage(uuid); !damage.isEmpty())
        return Fail(damage);
    TJSONObject* record = ItemJson(uuid);
    // A cancelled item's placeholder or a damaged record is never written back.
    if (!record || ReadJSONString(record, "uuid").isEmpty() || ReadJSONString(record, "k").isEmpty())
        return Fail(Translate("The item %1 cannot be saved: its record is missing or damaged.")
                        .arg(QString::fromLatin1(uuid)));
    ICrypt2 crypt = CreateChilkatCrypt();
    const QByteArray k = ReadJSONString(record, "k");
    TLmKeyPair itemKey;
    if (!DecryptItemKey(*crypt, k, m_master, itemKey))
        return Fail(Translate("The item %1 cannot be saved: its record is missing or damaged.")
                        .arg(QString::fromLatin1(uuid)));

    std::unique_ptr<TJSONObject> next = record->Clone();
    if (updated == 0)
        updated = QDateTime::currentSecsSinceEpoch();
    SetJSONInt64(next.get(), "tx", updated);
    SetJSONInt64(next.get(), "updated", updated);
    TJSONObject* overview = OverviewJson(uuid);
    const TJSONObject* details = DetailsJson(uuid);
    if (overview && details) {
        const QString summary = ItemSummaryText(kind, details);
        if (summary.isEmpty())
            RemoveJSONMember(overview, "ainfo");
        else
            SetJSONWideString(overview, "ainfo", summary, true);
    }
    // What did not open stays sealed as stored.
    if (overview) {
        const QByteArray o = EncryptOverview(*crypt, JSONToText(overview));
        if (o.isEmpty())
            return Fail(Translate("%1 could not be written.").arg(BandFilePath(uuid)));
        RemoveJSONMember(next.get(), "overview");
        SetJSONString(next.get(), "o", o, false);
    }
    if (details) {
        const ISecureStringA text = NewSecureStringA(JSONToText(details));
        const QByteArray d = SealEnvelopeSecure(*crypt, kKeyBits, text, itemKey);
        if (d.isEmpty())
            return Fail(Translate("%1 could not be written.").arg(BandFilePath(uuid)));
        SetJSONString(next.get(), "d", d, false);
    }
    SetJSONString(next.get(), "hmac", ComputeItemHmac(*crypt, next.get(), m_overview), false);
    SortJSONObject(next.get());

    const QString path = BandFilePath(uuid);
    if (m_batch) {
        Gather(path, {}, uuid, next->Clone());
        m_records.Remove(uuid);
        m_records.Add(uuid, std::move(next));
        m_lastError.clear();
        return true;
    }
    const QByteArray recordText = JSONToText(next.get());
    const int result = int(ChangeVaultFile(path, {}, [&](TJSONObject& band) {
        SetMemberIgnoringCase(&band, uuid, ParseRecord(recordText));
        return true;
    }));
    if (!FileResult(result, path))
        return false;
    m_itemCache.insert(uuid, {GetFileStamp(path), recordText});
    m_records.Remove(uuid);
    m_records.Add(uuid, std::move(next));
    return true;
}

bool TKeychainFormat4::SaveItemToBand(const TLmNewItem& item, const TLmKeyPair& itemKey)
{
    if (IsLocked())
        return Fail(Translate("The vault is locked."));
    const QString path = BandFilePath(item.Uuid);
    if (path.isEmpty() || !IsValidFolderLink(item.FolderUuid))
        return Fail(Translate("%1 is not a valid item identifier.").arg(QString::fromLatin1(item.Uuid)));
    ICrypt2 crypt = CreateChilkatCrypt();
    std::unique_ptr<TJSONObject> record = NewItemRecord(*crypt, m_master, m_overview, itemKey, item);
    if (!record)
        return Fail(Translate("%1 could not be written.").arg(path));
    if (m_batch) {
        Gather(path, kNewBandText, item.Uuid, std::move(record));
        ForgetItemObjects(item.Uuid);
        m_damage.remove(item.Uuid);
        m_lastError.clear();
        return true;
    }
    const int result = int(ChangeVaultFile(path, kNewBandText, [&](TJSONObject& band) {
        SetMemberIgnoringCase(&band, item.Uuid, std::move(record));
        return true;
    }));
    ForgetItemObjects(item.Uuid);
    m_itemCache.remove(item.Uuid);
    return FileResult(result, path);
}

bool TKeychainFormat4::CreateItem(int kind, const QByteArray& uuid, qint64 created, qint64 updated,
                                  qint64 faveIndex, bool trashed, const QByteArray& folderUuid,
                                  QStringView title, QStringView urls, QStringView tags, QByteArrayView icon,
                                  QByteArrayView autosubmit, const ISecureStringA& details)
{
    TLmNewItem item;
    item.Kind = kind;
    item.Uuid = uuid;
    item.Created = created;
    item.Updated = updated;
    item.FaveIndex = faveIndex;
    item.Trashed = trashed;
    item.FolderUuid = folderUuid;
    item.Title = title.toString();
    item.Urls = urls.toString();
    item.Tags = tags.toString();
    item.Icon = icon.toByteArray();
    item.Autosubmit = autosubmit.toByteArray();
    item.Details = details;
    TLmKeyPair itemKey;
    NewKeyPair(itemKey);
    return SaveItemToBand(item, itemKey);
}

bool TKeychainFormat4::CancelItem(const QByteArray& uuid)
{
    const QString path = BandFilePath(uuid);
    if (path.isEmpty())
        return Fail(Translate("%1 is not a valid item identifier.").arg(QString::fromLatin1(uuid)));
    if (m_batch) {
        if (!ReadItemJson(uuid))
            return FileResult(int(TVaultFileResult::Unchanged), path);
        Gather(path, {}, uuid, nullptr);
        ForgetItemObjects(uuid);
        m_lastError.clear();
        return true;
    }
    const int result = int(
        ChangeVaultFile(path, {}, [&](TJSONObject& band) { return RemoveMemberIgnoringCase(&band, uuid); }));
    if (!FileResult(result, path))
        return false;
    ForgetItemObjects(uuid);
    m_itemCache.remove(uuid);
    return true;
}

bool TKeychainFormat4::CommitItem(const QByteArray& uuid)
{
    return ReadItemJson(uuid) != nullptr;
}

// ---- folders ----

bool TKeychainFormat4::CreateFolder(const QByteArray& uuid, const QByteArray& parentUuid, bool trashed,
                                    qint64 updated, qint64 created, QStringView title)
{
    if (IsLocked())
        return Fail(Translate("The vault is locked."));
    if (!IsUUID(QString::fromLatin1(uuid)) || !IsValidFolderLink(parentUuid))
        return Fail(Translate("%1 is not a valid item identifier.").arg(QString::fromLatin1(uuid)));
    ICrypt2 crypt = CreateChilkatCrypt();
    std::unique_ptr<TJSONObject> record =
        NewFolderRecord(*crypt, m_overview, uuid, parentUuid, trashed, updated, created, title);
    const QString path = FoldersFilePath();
    if (!record)
        return Fail(Translate("%1 could not be written.").arg(path));
    if (m_batch) {
        Gather(path, kNewFoldersText, uuid, std::move(record));
        m_lastError.clear();
        return true;
    }
    return FileResult(int(ChangeVaultFile(path, kNewFoldersText,
                                          [&](TJSONObject& folders) {
                                              SetMemberIgnoringCase(&folders, uuid, std::move(record));
                                              return true;
                                          })),
                      path);
}

bool TKeychainFormat4::SaveFolder(const QByteArray& uuid, const QByteArray& parentUuid, qint64 updated,
                                  bool trashed, QStringView title)
{
    if (IsLocked())
        return Fail(Translate("The vault is locked."));
    if (!IsValidFolderLink(parentUuid))
        return Fail(Translate("%1 is not a valid item identifier.").arg(QString::fromLatin1(parentUuid)));
    ICrypt2 crypt = CreateChilkatCrypt();
    const QByteArray sealed = SealFolderTitle(*crypt, title, m_overview);
    const QString path = FoldersFilePath();
    const auto update = [&](TJSONObject* record) {
        if (!record || sealed.isEmpty())
            return false;
        if (trashed)
            SetJSONValue(record, "trashed", std::make_unique<TJSONTrue>(), false);
        else
            RemoveJSONMember(record, "trashed");
        if (parentUuid.isEmpty())
            RemoveJSONMember(record, "parent");
        else
            SetJSONString(record, "parent", parentUuid, false);
        SetJSONInt64(record, "tx", updated);
        SetJSONInt64(record, "updated", updated);
        SetJSONString(record, "overview", sealed, false);
        SortJSONObject(record);
        return true;
    };
    if (m_batch) {
        std::unique_ptr<TJSONObject> record = CurrentFolderRecord(uuid);
        if (!update(record.get()))
            return FileResult(int(TVaultFileResult::Unchanged), path);
        Gather(path, {}, uuid, std::move(record));
        m_lastError.clear();
        return true;
    }
    return FileResult(int(ChangeVaultFile(path, {},
                                          [&](TJSONObject& folders) {
                                              const qsizetype index = MemberIndexIgnoringCase(&folders, uuid);
                                              return update(index < 0 ? nullptr
                                                                      : dynamic_cast<TJSONObject*>(
                                                                            folders.PairAt(index)->ValueNode()));
                                          })),
                      path);
}

bool TKeychainFormat4::CancelFolder(const QByteArray& uuid)
{
    const QString path = FoldersFilePath();
    if (m_batch) {
        if (!CurrentFolderRecord(uuid))
            return FileResult(int(TVaultFileResult::Unchanged), path);
        Gather(path, {}, uuid, nullptr);
        m_lastError.clear();
        return true;
    }
    return FileResult(
        int(ChangeVaultFile(path, {},
                            [&](TJSONObject& folders) { return RemoveMemberIgnoringCase(&folders, uuid); })),
        path);
}

bool TKeychainFormat4::CommitFolder(const QByteArray& uuid)
{
    return CurrentFolderRecord(uuid) != nullptr;
}

std::unique_ptr<TJSONObject> TKeychainFormat4::CurrentFolderRecord(const QByteArray& uuid)
{
    const QString path = FoldersFilePath();
    bool gathered = false;
    if (const TJSONObject* record = GatheredRecord(path, uuid, gathered); gathered)
        return record ? record->Clone() : nullptr;
    const TScriptFile folders = ParseScriptFile(ReadFileCached(path, GetFileAge(path)));
    const qsizetype index = MemberIndexIgnoringCase(folders.Object.get(), uuid);
    const auto* record =
        index < 0 ? nullptr : dynamic_cast<const TJSONObject*>(folders.Object->PairAt(index)->ValueNode());
    return record ? record->Clone() : nullptr;
}

// ---- batches ----

namespace {

// Sets and removes the gathered members, finding each as MemberIndexIgnoringCase would, through
// one index of the object's names.
template <typename TRecords> bool MergeGathered(TJSONObject& object, TRecords& records)
{
    QHash<QByteArray, qsizetype> exact;
    QHash<QByteArray, qsizetype> folded;
    const auto note = [&](const QByteArray& name, qsizetype i) {
        exact.insert(name, i);
        folded.insert(name.toUpper(), i);
    };
    // From the last, so the first of the members whose names differ only in case is found.
    for (qsizetype i = object.Count() - 1; i >= 0; --i)
        note(JSONValueToUTF8(object.PairAt(i)->NameNode()), i);
    bool changed = false;
    QList<QByteArray> removed;
    for (auto& [key, gathered] : records) {
        const qsizetype at = exact.value(gathered.Uuid, folded.value(gathered.Uuid.toUpper(), -1));
        if (!gathered.Record) {
            if (at >= 0)
                removed << JSONValueToUTF8(object.PairAt(at)->NameNode());
            continue;
        }
        changed = true;
        if (at >= 0) {
            object.PairAt(at)->AddChild(std::move(gathered.Record));
            continue;
        }
        object.AddPair(TJSONPair::CreateNamed(gathered.Uuid, false, std::move(gathered.Record)));
        note(gathered.Uuid, object.Count() - 1);
    }
    for (const QByteArray& name : removed)
        RemoveJSONMember(&object, name);
    return changed || !removed.isEmpty();
}

} // namespace

bool TKeychainFormat4::BeginBatch()
{
    if (IsLocked() || m_batch)
        return false;
    m_batch = std::make_unique<TBatch>();
    return true;
}

void TKeychainFormat4::Gather(const QString& path, QByteArrayView newText, const QByteArray& uuid,
                              std::unique_ptr<TJSONObject> record)
{
    TBatch::TFile& file = m_batch->Files[path];
    if (file.NewText.isEmpty())
        file.NewText = newText.toByteArray();
    file.Records[uuid.toUpper()] = {uuid, std::move(record)};
}

const TJSONObject* TKeychainFormat4::GatheredRecord(const QString& path, const QByteArray& uuid, bool& found) const
{
    found = false;
    if (!m_batch)
        return nullptr;
    const auto file = m_batch->Files.find(path);
    if (file == m_batch->Files.end())
        return nullptr;
    const auto record = file->second.Records.find(uuid.toUpper());
    if (record == file->second.Records.end())
        return nullptr;
    found = true;
    return record->second.Record.get();
}

bool TKeychainFormat4::CommitBatch()
{
    if (!m_batch)
        return Fail(Translate("No batch is open."));
    std::vector<TVaultFileEdit> edits;
    for (auto& [path, file] : m_batch->Files) {
        const bool onlyRemovals = std::all_of(file.Records.cbegin(), file.Records.cend(),
                                              [](const auto& record) { return !record.second.Record; });
        // Removing what a file that is gone never held changes nothing.
        if (onlyRemovals && !QFileInfo::exists(path))
            continue;
        edits.push_back({path, file.NewText, [&records = file.Records](TJSONObject& object) {
                             return MergeGathered(object, records);
                         }});
    }
    QString failedPath;
    const TVaultFileResult result = ChangeVaultFiles(std::move(edits), failedPath);
    EndBatch();
    if (result == TVaultFileResult::Unchanged) {
        m_lastError.clear();
        return true;
    }
    return FileResult(int(result), failedPath);
}

void TKeychainFormat4::CancelBatch()
{
    EndBatch();
}

// The batch's items are read again from the files, as they now are.
void TKeychainFormat4::EndBatch()
{
    if (!m_batch)
        return;
    const std::unique_ptr<TBatch> batch = std::move(m_batch);
    for (const auto& [path, file] : batch->Files)
        for (const auto& [key, record] : file.Records) {
            ForgetItemObjects(record.Uuid);
            m_itemCache.remove(record.Uuid);
        }
}

QByteArray TKeychainFormat4::UrlsToJson(QStringView urls)
{
    const std::unique_ptr<TJSONArray> array = UrlsToJsonArray(urls);
    return JSONToText(array.get());
}

// ---- item texts ----

QByteArray TKeychainFormat4::TextUuid(QByteArrayView text)
{
    return CachedItemUuid(text);
}

int TKeychainFormat4::TextKind(QByteArrayView text, int defaultKind)
{
    return CachedItemCategory(text, defaultKind);
}

QString TKeychainFormat4::TextTitle(QByteArrayView text, QStringView defaultTitle)
{
    return CachedItemTitle(text, defaultTitle);
}

QString TKeychainFormat4::TextUrls(QByteArrayView text, QStringView defaultUrls)
{
    return CachedItemUrls(text, defaultUrls);
}

QByteArray TKeychainFormat4::TextDetails(QByteArrayView text)
{
    return CachedItemDetails(text);
}

qint64 TKeychainFormat4::TextCreatedAt(QByteArrayView text, qint64 defaultTime)
{
    return CachedItemCreated(text, defaultTime);
}

qint64 TKeychainFormat4::TextUpdatedAt(QByteArrayView text, qint64 defaultTime)
{
    return CachedItemUpdated(text, defaultTime);
}

bool TKeychainFormat4::TextIsTrashed(QByteArrayView text)
{
    return CachedItemTrashed(text);
}

qint64 TKeychainFormat4::TextFaveIndex(QByteArrayView text)
{
    return CachedItemFaveIndex(text);
}

QString TKeychainFormat4::TextTags(QByteArrayView text)
{
    return CachedItemTags(text);
}

QByteArray TKeychainFormat4::TextAutosubmit(QByteArrayView text, QByteArrayView defaultPolicy)
{
    return CachedItemAutosubmit(text, defaultPolicy);
}

QByteArray TKeychainFormat4::TextCustomIcon(QByteArrayView text)
{
    return CachedItemIcon(text);
}

// ---- properties ----

namespace {

QString JoinedUrls(const TJSONObject* overview)
{
    const TJSONArray* urls = nullptr;
    QString result;
    if (!GetJSONArray(overview, "URLs", urls))
        return result;
    for (qsizetype i = 0; i < urls->Count(); ++i) {
        const TJSONObject* entry = nullptr;
        if (!GetJSONArrayObject(urls, i, entry))
            continue;
        if (!result.isEmpty())
            result += u'\n';
        result += ReadJSONWideString(entry, "u");
    }
    return result;
}

void SetFlag(TJSONObject* object, QByteArrayView name, bool on)
{
    if (on)
        SetJSONValue(object, name, std::make_unique<TJSONTrue>(), false);
    else
        RemoveJSONMember(object, name);
}

bool ReadFlag(const TJSONObject* object, QByteArrayView name)
{
    bool on = false;
    GetJSONBoolean(object, name, on);
    return on;
}

// Fields of cards and identities are also kept as top-level members, unless the user added them.
bool MirrorsFields(int kind, QByteArrayView field)
{
    kind &= 127;
    return (kind == 2 || kind == 4) && !IsUUID(QString::fromUtf8(field));
}

} // namespace

QString TKeychainFormat4::ItemUsername(const QByteArray& uuid)
{
    const TJSONObject* record = ItemJson(uuid);
    if (record && CategoryCodeToKind(ReadJSONString(record, "category"), 0) == 1) {
        const QString summary = ReadJSONWideString(OverviewJson(uuid), "ainfo");
        if (!summary.isEmpty())
            return summary;
    }
    return TKeychainFormat::ItemUsername(uuid);
}

qint32 TKeychainFormat4::ItemFileAge(const QByteArray& uuid)
{
    const QString band = BandFilePath(uuid);
    if (band.isEmpty() || !QFileInfo::exists(band))
        return 0;
    TLmFileCache4& cache = PropertyCache4(TLmProperty4::FileAge);
    if (const auto cached = cache.Lookup(band, uuid))
        return cached->toInt();
    const std::unique_ptr<TJSONObject> record = ReadItemJson(uuid);
    const qint32 age = UnixTimeToFileAge(time_t(ReadJSONInt64(record.get(), "updated", 0)));
    cache.SetCachedValue(band, uuid, age);
    return age;
}

qint64 TKeychainFormat4::ItemCreatedAt(const QByteArray& uuid)
{
    const std::unique_ptr<TJSONObject> record = ReadItemJson(uuid);
    return ReadJSONInt64(record.get(), "created", 0);
}

qint64 TKeychainFormat4::ItemFaveIndex(const QByteArray& uuid)
{
    const QString band = BandFilePath(uuid);
    if (band.isEmpty() || !QFileInfo::exists(band))
        return 0;
    TLmFileCache4& cache = PropertyCache4(TLmProperty4::FaveIndex);
    if (const auto cached = cache.Lookup(band, uuid))
        return cached->toLongLong();
    const std::unique_ptr<TJSONObject> record = ReadItemJson(uuid);
    qint64 fave = 0;
    if (record && record->FindPair("fave"))
        fave = ReadJSONInt64(record.get(), "fave", 0);
    else if (record)
        fave = ReadJSONInt64(OverviewJson(uuid), "faveIndex", 0);
    cache.SetCachedValue(band, uuid, fave);
    return fave;
}

QByteArray TKeychainFormat4::ItemAutosubmit(const QByteArray& uuid)
{
    return ReadJSONString(OverviewJson(uuid), "autosubmit");
}

QString TKeychainFormat4::ItemUrls(const QByteArray& uuid, bool withLocation)
{
    const TJSONObject* overview = OverviewJson(uuid);
    QString urls = JoinedUrls(overview);
    const QString location = ReadJSONWideString(overview, "url");
    if (withLocation && !location.isEmpty() && !urls.contains(location))
        urls = urls.isEmpty() ? location : location + u'\n' + urls;
    return urls;
}

bool TKeychainFormat4::ItemContentsHash(const QByteArray& uuid, QByteArray& hash,
                                        const TContentsHashCallback& callback)
{
    hash = ReadJSONString(OverviewJson(uuid), "contentsHash");
    if (!hash.isEmpty())
        return false;
    return callback ? callback(*this, uuid, hash) : true;
}

bool TKeychainFormat4::ItemCtrlA(const QByteArray& uuid)
{
    const QString band = BandFilePath(uuid);
    if (band.isEmpty() || !QFileInfo::exists(band))
        return false;
    TLmFileCache4& cache = PropertyCache4(TLmProperty4::CtrlA);
    if (const auto cached = cache.Lookup(band, uuid))
        return cached->toBool();
    const bool on = ReadFlag(OverviewJson(uuid), "ctrlA");
    cache.SetCachedValue(band, uuid, on);
    return on;
}

bool TKeychainFormat4::ItemAutoType(const QByteArray& uuid)
{
    return ReadFlag(OverviewJson(uuid), "autoType");
}

int TKeychainFormat4::ItemStrength(const QByteArray& uuid, const TStrengthCallback& callback)
{
    const QString band = BandFilePath(uuid);
    if (band.isEmpty() || !QFileInfo::exists(band))
        return 0;
    TLmFileCache4& cache = PropertyCache4(TLmProperty4::Strength);
    if (const auto cached = cache.Lookup(band, uuid))
        return cached->toInt();
    int strength = ReadJSONInteger(OverviewJson(uuid), "ps", 0);
    if (strength == 0 && callback)
        strength = callback(*this, uuid);
    if (strength != 0)
        cache.SetCachedValue(band, uuid, strength);
    return strength;
}

QString TKeychainFormat4::ItemDamage(const QByteArray& uuid)
{
    if (IsLocked())
        return {};
    // The readers note what does not open. What is stored counts, not the changes cached over it.
    if (const TJSONObject* record = ItemJson(uuid)) {
        OverviewOf(record);
        ISecureStringA stored;
        if (m_details.IndexOf(uuid) < 0)
            DetailsJson(uuid);
        else
            OpenDetails(uuid, stored);
    }
    return m_damage.value(uuid);
}

// ---- setters ----

void TKeychainFormat4::SetItemScope(const QByteArray& uuid, QByteArrayView scope)
{
    TJSONObject* record = ItemJson(uuid);
    if (!record)
        return;
    if (scope.isEmpty())
        RemoveJSONMember(record, "scope");
    else
        SetJSONString(record, "scope", scope, false);
}

void TKeychainFormat4::SetItemAutosubmit(const QByteArray& uuid, QByteArrayView policy)
{
    if (TJSONObject* overview = OverviewJson(uuid))
        SetJSONString(overview, "autosubmit", policy, false);
}

void TKeychainFormat4::SetItemTrashed(const QByteArray& uuid, bool trashed)
{
    if (TJSONObject* record = ItemJson(uuid))
        SetFlag(record, "trashed", trashed);
}

void TKeychainFormat4::SetItemFaveIndex(const QByteArray& uuid, qint64 position)
{
    TJSONObject* record = ItemJson(uuid);
    if (!record)
        return;
    if (position == 0)
        RemoveJSONMember(record, "fave");
    else
        SetJSONInt64(record, "fave", position);
    PropertyCache4(TLmProperty4::FaveIndex).SetCachedValue(BandFilePath(uuid), uuid, position);
}

void TKeychainFormat4::SetItemKind(const QByteArray& uuid, int kind)
{
    const QByteArray code = KindToCategoryCode(kind);
    TJSONObject* record = ItemJson(uuid);
    if (record && !code.isEmpty())
        SetJSONString(record, "category", code, false);
}

void TKeychainFormat4::SetItemTags(const QByteArray& uuid, QStringView tags)
{
    TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return;
    auto array = std::make_unique<TJSONArray>();
    for (QStringView line : tags.tokenize(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!line.isEmpty())
            array->Add(std::make_unique<TJSONString>(line, true));
    }
    if (array->Count() == 0)
        RemoveJSONMember(overview, "tags");
    else
        SetJSONValue(overview, "tags", std::move(array), true);
}

void TKeychainFormat4::SetItemUrls(const QByteArray& uuid, QStringView urls)
{
    TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return;
    if (urls.isEmpty())
        RemoveJSONMember(overview, "URLs");
    else
        SetJSONValue(overview, "URLs", UrlsToJsonArray(urls), true);
}

void TKeychainFormat4::SetItemTitle(const QByteArray& uuid, QStringView title)
{
    if (TJSONObject* overview = OverviewJson(uuid))
        SetJSONWideString(overview, "title", title, true);
}

void TKeychainFormat4::SetItemStrength(const QByteArray& uuid, int strength)
{
    TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return;
    SetJSONInteger(overview, "ps", strength);
    PropertyCache4(TLmProperty4::Strength).SetCachedValue(BandFilePath(uuid), uuid, strength);
}

void TKeychainFormat4::SetItemLocation(const QByteArray& uuid, QStringView location)
{
    TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return;
    if (location.isEmpty())
        RemoveJSONMember(overview, "url");
    else
        SetJSONWideString(overview, "url", location, true);
}

void TKeychainFormat4::SetItemFolder(const QByteArray& uuid, const QByteArray& folderUuid, bool isParent)
{
    TJSONObject* record = ItemJson(uuid);
    if (!record || !IsValidFolderLink(folderUuid))
        return;
    if (folderUuid.isEmpty()) {
        RemoveJSONMember(record, "folder");
        RemoveJSONMember(record, "parent");
        return;
    }
    SetJSONString(record, isParent ? "parent" : "folder", folderUuid, false);
}

void TKeychainFormat4::SetItemCtrlA(const QByteArray& uuid, bool on)
{
    TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return;
    SetFlag(overview, "ctrlA", on);
    PropertyCache4(TLmProperty4::CtrlA).SetCachedValue(BandFilePath(uuid), uuid, on);
}

void TKeychainFormat4::SetItemAutoType(const QByteArray& uuid, bool on)
{
    if (TJSONObject* overview = OverviewJson(uuid))
        SetFlag(overview, "autoType", on);
}

void TKeychainFormat4::SetItemSummary(const QByteArray& uuid, QStringView summary)
{
    if (TJSONObject* overview = OverviewJson(uuid))
        SetJSONWideString(overview, "ainfo", summary, true);
}

// ---- field writers ----

void TKeychainFormat4::SetFieldText(int kind, const QByteArray& uuid, bool clearIfEmpty, QStringView title,
                                    int fieldKind, QByteArrayView value, QByteArrayView field,
                                    const TLmSectionInfo& section)
{
    TKeychainFormat::SetFieldText(kind, uuid, clearIfEmpty, title, fieldKind, value, field, section);
    TJSONObject* details = DetailsJson(uuid);
    if (!details || !MirrorsFields(kind, field))
        return;
    if (value.isEmpty())
        RemoveJSONMember(details, field);
    else
        SetJSONString(details, field, value, true);
}

void TKeychainFormat4::SetFieldMemberText(int kind, const QByteArray& uuid, QStringView title, int fieldKind,
                                          QByteArrayView value, QByteArrayView member, QByteArrayView field,
                                          const TLmSectionInfo& section)
{
    TKeychainFormat::SetFieldMemberText(kind, uuid, title, fieldKind, value, member, field, section);
    TJSONObject* details = DetailsJson(uuid);
    if (!details || !MirrorsFields(kind, field))
        return;
    if (value.isEmpty())
        RemoveJSONMember(details, member);
    else
        SetJSONString(details, member, value, true);
}

void TKeychainFormat4::SetFieldWideText(int kind, const QByteArray& uuid, bool clearIfEmpty,
                                        QStringView title, int fieldKind, QStringView value,
                                        QByteArrayView field, const TLmSectionInfo& section)
{
    TKeychainFormat::SetFieldWideText(kind, uuid, clearIfEmpty, title, fieldKind, value, field, section);
    TJSONObject* details = DetailsJson(uuid);
    if (!details || !MirrorsFields(kind, field))
        return;
    if (value.isEmpty())
        RemoveJSONMember(details, field);
    else
        SetJSONWideString(details, field, value, true);
}

void TKeychainFormat4::SetFieldMemberWideText(int kind, const QByteArray& uuid, QStringView title,
                                              int fieldKind, QStringView value, QByteArrayView member,
                                              QByteArrayView field, const TLmSectionInfo& section)
{
    TKeychainFormat::SetFieldMemberWideText(kind, uuid, title, fieldKind, value, member, field, section);
    TJSONObject* details = DetailsJson(uuid);
    if (!details || !MirrorsFields(kind, field))
        return;
    if (value.isEmpty())
        RemoveJSONMember(details, member);
    else
        SetJSONWideString(details, member, value, true);
}

void TKeychainFormat4::SetFieldInt64(int kind, const QByteArray& uuid, QStringView title, int fieldKind,
                                     qint64 value, QByteArrayView field, const TLmSectionInfo& section)
{
    TKeychainFormat::SetFieldInt64(kind, uuid, title, fieldKind, value, field, section);
    TJSONObject* details = DetailsJson(uuid);
    if (details && MirrorsFields(kind, field))
        SetJSONInt64(details, field, value);
}

void TKeychainFormat4::RemoveField(int kind, const QByteArray& uuid, QByteArrayView field,
                                   QByteArrayView section)
{
    TKeychainFormat::RemoveField(kind, uuid, field, section);
    TJSONObject* details = DetailsJson(uuid);
    if (details && MirrorsFields(kind, field))
        RemoveJSONMember(details, field);
}

// ---- export ----

std::unique_ptr<TJSONObject> TKeychainFormat4::ItemExportJson(const QByteArray& uuid)
{
    const TJSONObject* record = ItemJson(uuid);
    if (!record)
        return nullptr;
    std::unique_ptr<TJSONObject> exported = record->Clone();
    if (const TJSONObject* overview = OverviewJson(uuid)) {
        RemoveJSONMember(exported.get(), "o");
        SetJSONValue(exported.get(), "overview", overview->Clone(), true);
    }
    if (std::unique_ptr<TJSONObject> details = ParseDetails(uuid)) {
        RemoveJSONMember(exported.get(), "d");
        SetJSONValue(exported.get(), "details", std::move(details), true);
    }
    return exported;
}

ISecureStringA TKeychainFormat4::ExportText(QByteArrayView text, const QList<QByteArray>* filter,
                                            QList<QByteArray>& uuids, int& count)
{
    uuids.clear();
    count = 0;
    const TScriptFile file = ParseScriptFile(text);
    if (!file.Object)
        return NewSecureStringA(QByteArrayView());
    const bool folders = text.startsWith("loadFolders(");
    ICrypt2 crypt = CreateChilkatCrypt();
    QByteArray joined;
    joined.reserve(text.size() * 2);
    for (qsizetype i = 0; i < file.Object->Count(); ++i) {
        const TJSONPair* pair = file.Object->PairAt(i);
        const QByteArray uuid = JSONValueToUTF8(pair->NameNode());
        const auto* stored = dynamic_cast<const TJSONObject*>(pair->ValueNode());
        if (!stored || uuid.isEmpty() || (filter && !filter->contains(uuid)))
            continue;
        std::unique_ptr<TJSONObject> record = stored->Clone();
        if (folders)
            SetJSONWideString(record.get(), "typeName", CategoryToTypeName(9), false);
        if (std::unique_ptr<TJSONObject> overview = IsLocked() ? nullptr : OverviewOf(record.get())) {
            RemoveJSONMember(record.get(), "o");
            SetJSONValue(record.get(), "overview", std::move(overview), true);
        }
        ISecureStringA details;
        const QByteArray sealed = ReadJSONString(record.get(), "d");
        if (!IsLocked() && !sealed.isEmpty() &&
            DecryptDetails(*crypt, sealed, ReadJSONString(record.get(), "k"), details)) {
            RemoveJSONMember(record.get(), "d");
            SetJSONValue(record.get(), "details", ParseJSONObjectSecure(details), true);
        }
        if (count > 0)
            joined.append(kLmExportSeparator);
        QByteArray recordText = JSONToText(record.get());
        joined.append(recordText);
        SecureZero(recordText.data(), size_t(recordText.size()));
        uuids.append(uuid);
        ++count;
    }
    return NewSecureStringA(joined);
}

// ---- listing over band texts ----

namespace {

int ItemClassOfKind(int kind)
{
    switch (kind) {
    case 2:
    case 7:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
        return 2;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
        return 8;
    default:
        return kind;
    }
}

bool IsKnownCode(QByteArrayView code)
{
    return code == "099" || CategoryCodeToKind(code, -1) >= 0;
}

int KindOfCode(QByteArrayView code, int defaultKind)
{
    return code == "099" ? 0 : CategoryCodeToKind(code, defaultKind);
}

// An unknown code matches every class.
bool KindMatchesClass(QByteArrayView code, int itemClass)
{
    return !IsKnownCode(code) || ItemClassOfKind(KindOfCode(code, 0)) == ItemClassOfKind(itemClass & 127);
}

bool CodeIsOfKind(QByteArrayView code, int kind)
{
    const QByteArray own = KindToCategoryCode(kind);
    return !own.isEmpty() && code == own;
}

constexpr int kFolderKind4 = 9;

bool KindMatches(QByteArrayView code, int kind, bool exact)
{
    return exact ? CodeIsOfKind(code, kind) : KindMatchesClass(code, kind);
}

bool IsLive(const TJSONObject& record)
{
    return !IsSystemRecord(&record) && !IsTrashedRecord(&record);
}

bool TakenByMode(const TJSONObject& record, int mode)
{
    if (mode == 2)
        return true;
    if (IsSystemRecord(&record))
        return false;
    return IsTrashedRecord(&record) == (mode == 1);
}

QByteArray FolderOf(const TJSONObject& record)
{
    const QByteArray folder = ReadJSONString(&record, "folder");
    return folder.isEmpty() ? ReadJSONString(&record, "parent") : folder;
}

// Calls `visit` with the uuid and record of every object member of a parsed text.
// A string member's text without a copy; empty for anything else.
QStringView StringMemberText(const TJSONObject& object, QByteArrayView name)
{
    const TJSONPair* pair = object.FindPair(name);
    const auto* value = pair ? dynamic_cast<const TJSONString*>(pair->ValueNode()) : nullptr;
    return value ? value->Text() : QStringView();
}

template <typename Parsed, typename F> void ForEachRecord(const Parsed& parsed, F&& visit)
{
    const TJSONObject* object = parsed->Object.get();
    if (!object)
        return;
    for (qsizetype i = 0; i < object->Count(); ++i) {
        const TJSONPair* pair = object->PairAt(i);
        if (const auto* record = dynamic_cast<const TJSONObject*>(pair->ValueNode()))
            visit(JSONValueToUTF8(pair->NameNode()), *record);
    }
}

// The first kind of the set, in ascending order, that passes the test; -1 when none.
template <typename F> int FirstKindOf(TLmKindSet kinds, F&& test)
{
    for (int kind = 0; kind <= 26; ++kind)
        if ((kinds & KindBit(kind)) && test(kind))
            return kind;
    return -1;
}

} // namespace

std::shared_ptr<TKeychainFormat4::TParsedText> TKeychainFormat4::ParsedText(QByteArrayView text)
{
    // The vault reads each file once and asks several questions of its text.
    constexpr size_t kKept = 32;
    for (auto it = m_parsedTexts.begin(); it != m_parsedTexts.end(); ++it) {
        if ((*it)->Text.size() == text.size() && QByteArrayView((*it)->Text) == text) {
            std::rotate(it, it + 1, m_parsedTexts.end());
            return m_parsedTexts.back();
        }
    }
    auto parsed = std::make_shared<TParsedText>();
    parsed->Text = text.toByteArray();
    parsed->Object = ParseScriptFile(text).Object;
    if (m_parsedTexts.size() >= kKept)
        m_parsedTexts.erase(m_parsedTexts.begin());
    m_parsedTexts.push_back(parsed);
    return parsed;
}

void TKeychainFormat4::FillOverview(Crypt2& crypt, const TJSONObject& record, TLmOverview& overview)
{
    FillOverview(crypt, record, overview, nullptr);
}

void TKeychainFormat4::FillOverview(Crypt2& crypt, const TJSONObject& record, TLmOverview& overview,
                                    TParsedText* parsed)
{
    if (overview.FolderUuid.isEmpty())
        overview.FolderUuid = FolderOf(record);
    if (overview.Scope.isEmpty())
        overview.Scope = ReadJSONString(&record, "scope");
    if (record.FindPair("updated"))
        overview.Updated = ReadJSONInt64(&record, "updated", 0);
    if (IsLocked())
        return;
    if (m_damage.contains(overview.Uuid))
        overview.Damaged = true;
    QStringView sealed = StringMemberText(record, "o");
    if (sealed.isEmpty())
        sealed = StringMemberText(record, "overview");
    if (sealed.isEmpty())
        return;
    // Records of the folders file carry no MAC; item records whose MAC fails show no title.
    if (record.FindPair("k")) {
        bool valid = false;
        const auto known =
            parsed ? parsed->MacValid.constFind(&record) : QHash<const TJSONObject*, bool>::const_iterator();
        if (parsed && known != parsed->MacValid.constEnd())
            valid = *known;
        else {
            valid = RecordMacValid(crypt, &record);
            if (parsed)
                parsed->MacValid.insert(&record, valid);
        }
        if (!valid) {
            NoteDamage(overview.Uuid, LM_TR_NOOP("The item %1 is damaged: its record does not match its check."));
            overview.Damaged = true;
            return;
        }
    }
    const QByteArray uuid = ReadJSONString(&record, "uuid");
    auto fill = m_fillCache.constFind(uuid);
    if (fill == m_fillCache.constEnd() || fill->Sealed != sealed) {
        const ISecureStringA text = CachedOverviewText(crypt, uuid, overview.Updated, sealed.toLatin1());
        TJSONParseStatus status = TJSONParseStatus::Damaged;
        const std::unique_ptr<TJSONObject> opened =
            IsSecureStringEmpty(text) ? nullptr : ParseJSONObjectSecure(text, &status);
        if (status != TJSONParseStatus::Parsed) {
            NoteDamage(uuid, LM_TR_NOOP("The item %1 is damaged: its overview does not open."));
            overview.Damaged = true;
            return;
        }
        TOverviewFill made;
        made.Sealed = sealed.toString();
        made.Title = ReadJSONWideString(opened.get(), "title");
        made.Location = ReadJSONWideString(opened.get(), "url");
        const TJSONArray* tags = nullptr;
        if (GetJSONArray(static_cast<const TJSONObject*>(opened.get()), "tags", tags))
            for (qsizetype i = 0; i < tags->Count(); ++i)
                made.Tags.append(JSONArrayWideStringAt(tags, i));
        const TJSONArray* urls = nullptr;
        if (GetJSONArray(static_cast<const TJSONObject*>(opened.get()), "URLs", urls)) {
            for (qsizetype i = 0; i < urls->Count(); ++i) {
                const TJSONObject* entry = nullptr;
                if (GetJSONArrayObject(urls, i, entry))
                    made.Urls.append(ReadJSONWideString(entry, "u"));
            }
        }
        fill = m_fillCache.insert(uuid, std::move(made));
    }
    overview.Title = fill->Title;
    overview.Location = fill->Location;
    for (const QString& tag : fill->Tags)
        overview.AddTag(tag);
    for (const QString& url : fill->Urls)
        overview.AddUrl(url);
}

namespace {

TLmOverview& AppendOverview(TLmOverviews& overviews, const QByteArray& uuid, int kind, bool trashed)
{
    TLmOverview& overview = overviews.emplace_back();
    overview.Uuid = uuid;
    overview.Kind = quint8(kind);
    overview.Trashed = trashed;
    return overview;
}

void AddTagLines(const TLmOverview& overview, QStringList& tags)
{
    for (QStringView tag : QStringView(overview.Tags).tokenize(u'\n'))
        if (!tag.isEmpty() && !tags.contains(tag, Qt::CaseInsensitive))
            tags.append(tag.toString());
}

} // namespace

QStringList TKeychainFormat4::TextFolderPath(const QList<QByteArray>& folderTexts, QByteArrayView itemText)
{
    const std::unique_ptr<TJSONObject> item = ParseRecord(itemText);
    QByteArray link = item ? FolderOf(*item) : QByteArray();
    if (link.isEmpty())
        return {};
    ICrypt2 crypt = CreateChilkatCrypt();
    QStringList titles;
    QSet<QByteArray> visited;
    while (!link.isEmpty() && !visited.contains(link.toUpper())) {
        visited.insert(link.toUpper());
        QByteArray next;
        bool found = false;
        for (const QByteArray& text : folderTexts) {
            const std::unique_ptr<TJSONObject> folder = text.startsWith('{') ? ParseRecord(text) : nullptr;
            if (!folder || ReadJSONString(folder.get(), "uuid").compare(link, Qt::CaseInsensitive) != 0)
                continue;
            QString title;
            if (const TJSONObject* plain =
                    ReadJSONObject(static_cast<const TJSONObject*>(folder.get()), "overview"))
                title = ReadJSONWideString(plain, "title");
            else if (!IsLocked()) {
                const ISecureStringA opened = DecryptEnvelopeSecure(
                    *crypt, kKeyBits, ReadJSONString(folder.get(), "overview"), m_overview);
                title = ReadJSONWideString(ParseJSONObjectSecure(opened).get(), "title");
            }
            titles.append(title);
            next = FolderOf(*folder);
            found = true;
            break;
        }
        if (!found)
            break;
        link = next;
    }
    return titles;
}

bool TKeychainFormat4::IsFileOfItem(const TLmSearchRec& file, QByteArrayView text, const QByteArray& uuid)
{
    if (uuid.isEmpty())
        return false;
    const QString name = QStringLiteral("band_") + QChar::fromLatin1(uuid.front()) + QStringLiteral(".js");
    if (file.Name.compare(name, Qt::CaseInsensitive) != 0)
        return false;
    const TScriptFile band = ParseScriptFile(text);
    return MemberIndexIgnoringCase(band.Object.get(), uuid) >= 0;
}

bool TKeychainFormat4::IsItemTrashedInText(QByteArrayView text, const QByteArray& uuid)
{
    const TScriptFile band = ParseScriptFile(text);
    const qsizetype index = MemberIndexIgnoringCase(band.Object.get(), uuid);
    return index >= 0 &&
           IsTrashedRecord(dynamic_cast<const TJSONObject*>(band.Object->PairAt(index)->ValueNode()));
}

bool TKeychainFormat4::IsItemSystemInText(QByteArrayView text, const QByteArray& uuid)
{
    const TScriptFile band = ParseScriptFile(text);
    const qsizetype index = MemberIndexIgnoringCase(band.Object.get(), uuid);
    return index >= 0 &&
           IsSystemRecord(dynamic_cast<const TJSONObject*>(band.Object->PairAt(index)->ValueNode()));
}

QByteArray TKeychainFormat4::OverviewJsonText(const QByteArray& uuid, QByteArrayView, qsizetype sizeLimit)
{
    const TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return "{}";
    std::unique_ptr<TJSONObject> copy = overview->Clone();
    for (QByteArrayView name : {QByteArrayView("ps"), QByteArrayView("icon"), QByteArrayView("ainfo")})
        RemoveJSONMember(copy.get(), name);
    QByteArray text = JSONToText(copy.get());
    if (sizeLimit >= 0 && text.size() >= sizeLimit) {
        auto reduced = std::make_unique<TJSONObject>();
        for (QByteArrayView name : {QByteArrayView("url"), QByteArrayView("title")})
            if (const TJSONPair* pair = copy->FindPair(name))
                reduced->AddPair(pair->Clone());
        text = JSONToText(reduced.get());
    }
    return text;
}

ISecureStringA TKeychainFormat4::StrippedDetailsText(const QByteArray& uuid)
{
    const std::unique_ptr<TJSONObject> details = ParseDetails(uuid);
    if (!details)
        return NewSecureStringA(QByteArrayView("{}"));
    for (QByteArrayView name : {QByteArrayView("sections"), QByteArrayView("notesPlain"),
                                QByteArrayView("backupKeys"), QByteArrayView("passwordHistory")})
        RemoveJSONMember(details.get(), name);
    return NewSecureStringA(JSONToText(details.get()));
}

void TKeychainFormat4::AddOverviewFromText(const QString&, QByteArrayView text, TLmOverviews& overviews,
                                           bool fillableOnly)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    const auto parsed = ParsedText(text);
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TJSONObject& record) {
        const int kind = KindOfCode(ReadJSONString(&record, "category"), 0);
        const bool fillable =
            kind == 1 || kind == 2 || kind == 4 || (!fillableOnly && (kind == 0 || kind == 5));
        if (fillable)
            FillOverview(*crypt, record, AppendOverview(overviews, uuid, kind, IsTrashedRecord(&record)),
                         parsed.get());
    });
}

void TKeychainFormat4::CollectTags(QByteArrayView text, QStringList& tags)
{
    CollectTagsOfKinds(~TLmKindSet(0), text, tags);
}

void TKeychainFormat4::CollectTagsOfKinds(TLmKindSet kinds, QByteArrayView text, QStringList& tags)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    const bool allKinds = kinds == ~TLmKindSet(0);
    const auto parsed = ParsedText(text);
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TJSONObject& record) {
        const QByteArray code = ReadJSONString(&record, "category");
        if (!IsLive(record) ||
            (!allKinds && FirstKindOf(kinds, [&](int k) { return CodeIsOfKind(code, k); }) < 0))
            return;
        TLmOverview overview;
        overview.Uuid = uuid;
        FillOverview(*crypt, record, overview, parsed.get());
        AddTagLines(overview, tags);
    });
}

void TKeychainFormat4::CollectMatchingOverviews(TLmKindSet kinds, QByteArrayView text,
                                                TLmOverviews& overviews, QStringView tag)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    const auto parsed = ParsedText(text);
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TJSONObject& record) {
        const QByteArray code = ReadJSONString(&record, "category");
        if (!IsLive(record) || FirstKindOf(kinds, [&](int k) { return CodeIsOfKind(code, k); }) < 0)
            return;
        TLmOverview overview;
        overview.Uuid = uuid;
        overview.Kind = quint8(KindOfCode(code, 0));
        FillOverview(*crypt, record, overview, parsed.get());
        if (overview.HasTag(tag))
            overviews.push_back(std::move(overview));
    });
}

int TKeychainFormat4::CountItemsInText(QByteArrayView text, bool trashed)
{
    const auto parsed = ParsedText(text);
    const int key = trashed ? -2 : -1;
    if (const auto counted = parsed->Counted.constFind(key); counted != parsed->Counted.constEnd())
        return *counted;
    int count = 0;
    ForEachRecord(parsed, [&](const QByteArray&, const TJSONObject& record) {
        if (!IsSystemRecord(&record) && IsTrashedRecord(&record) == trashed)
            ++count;
    });
    parsed->Counted.insert(key, count);
    return count;
}

namespace {

// "fave" when the record has it, else the overview's "faveIndex".
template <typename Open> qint64 FavePosition(const TJSONObject& record, Open&& openOverview)
{
    if (record.FindPair("fave"))
        return ReadJSONInt64(&record, "fave", 0);
    return openOverview();
}

} // namespace

int TKeychainFormat4::CountFavouritesInText(QByteArrayView text)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    int count = 0;
    const auto parsed = ParsedText(text);
    ForEachRecord(parsed, [&](const QByteArray&, const TJSONObject& record) {
        if (IsLive(record) && FavePosition(record, [&] {
                                  return ReadJSONInt64(OverviewOf(&record).get(), "faveIndex", 0);
                              }) > 0)
            ++count;
    });
    return count;
}

qint64 TKeychainFormat4::MaxFaveIndexInText(QByteArrayView text)
{
    qint64 highest = 0;
    const auto parsed = ParsedText(text);
    ForEachRecord(parsed, [&](const QByteArray&, const TJSONObject& record) {
        if (!IsSystemRecord(&record))
            highest = std::max(highest, FavePosition(record, [&] {
                                   return ReadJSONInt64(OverviewOf(&record).get(), "faveIndex", 0);
                               }));
    });
    return highest;
}

qint64 TKeychainFormat4::OldestCreatedAtInText(QByteArrayView text)
{
    qint64 oldest = 0;
    const auto parsed = ParsedText(text);
    ForEachRecord(parsed, [&](const QByteArray&, const TJSONObject& record) {
        const qint64 created = ReadJSONInt64(&record, "created", 0);
        // A record without a creation time says nothing about the oldest one.
        if (IsLive(record) && created > 0 && (oldest == 0 || created < oldest))
            oldest = created;
    });
    return oldest;
}

int TKeychainFormat4::CountKindInText(int kind, bool exact, QByteArrayView text)
{
    const auto parsed = ParsedText(text);
    const int key = (kind & 127) * 2 + (exact ? 1 : 0);
    if (const auto counted = parsed->Counted.constFind(key); counted != parsed->Counted.constEnd())
        return *counted;
    int count = 0;
    ForEachRecord(parsed, [&](const QByteArray&, const TJSONObject& record) {
        if (IsLive(record) && KindMatches(ReadJSONString(&record, "category"), kind, exact))
            ++count;
    });
    parsed->Counted.insert(key, count);
    return count;
}

void TKeychainFormat4::CollectOverviewsOfKinds(TLmKindSet kinds, bool exact, TLmOverviews& overviews,
                                               QByteArrayView text)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    const auto parsed = ParsedText(text);
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TJSONObject& record) {
        const QByteArray code = ReadJSONString(&record, "category");
        if (!IsLive(record))
            return;
        const int match = FirstKindOf(kinds, [&](int k) { return KindMatches(code, k, exact); });
        if (match >= 0)
            FillOverview(*crypt, record, AppendOverview(overviews, uuid, KindOfCode(code, match), false),
                         parsed.get());
    });
}

void TKeychainFormat4::CollectOverviews(const QString& fileName, QByteArrayView text, TLmOverviews& overviews,
                                        int mode)
{
    const int otherKind = FileKindOfName(fileName);
    const auto parsed = ParsedText(text);
    const int key = mode * 32 + otherKind;
    // The same text lists the same overviews: its records, and so their sealed overviews, are equal.
    if (const auto listed = parsed->Listed.constFind(key); listed != parsed->Listed.constEnd()) {
        overviews.insert(overviews.end(), listed->begin(), listed->end());
        return;
    }
    ICrypt2 crypt = CreateChilkatCrypt();
    TLmOverviews made;
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TJSONObject& record) {
        if (!TakenByMode(record, mode))
            return;
        const int kind = KindOfCode(ReadJSONString(&record, "category"), otherKind);
        FillOverview(*crypt, record, AppendOverview(made, uuid, kind, IsTrashedRecord(&record)),
                     parsed.get());
    });
    overviews.insert(overviews.end(), made.begin(), made.end());
    if (!IsLocked())
        parsed->Listed.insert(key, std::move(made));
}

void TKeychainFormat4::CollectFolderItems(QByteArrayView text, const QByteArray& folderUuid,
                                          TLmOverviews& overviews)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    const auto parsed = ParsedText(text);
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TJSONObject& record) {
        const QByteArray folder = FolderOf(record);
        // No folder is the folder of the unassigned items.
        if (!IsLive(record) || folder.compare(folderUuid, Qt::CaseInsensitive) != 0)
            return;
        TLmOverview& overview =
            AppendOverview(overviews, uuid, KindOfCode(ReadJSONString(&record, "category"), 0), false);
        overview.FolderUuid = folder;
        FillOverview(*crypt, record, overview, parsed.get());
    });
}

void TKeychainFormat4::CollectFolderOverviews(int kind, bool exact, TLmOverviews& overviews,
                                              QList<QByteArray>& parentUuids, int mode,
                                              const QByteArray& folderUuid, QByteArrayView text)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    const auto parsed = ParsedText(text);
    ForEachRecord(parsed, [&](const QByteArray& uuid, const TJSONObject& record) {
        const QByteArray code = ReadJSONString(&record, "category");
        const QByteArray folder = FolderOf(record);
        // Records of the folders file without a known code are folders.
        const bool folderRecord = kind == kFolderKind4 && !IsKnownCode(code);
        if (!TakenByMode(record, mode) || !(folderRecord || KindMatches(code, kind, exact)))
            return;
        // Records without a folder stand at the top, asked for with an empty folder.
        if (!folder.isEmpty() && !parentUuids.contains(folder))
            parentUuids.append(folder);
        if (folder.compare(folderUuid, Qt::CaseInsensitive) != 0)
            return;
        TLmOverview& overview =
            AppendOverview(overviews, uuid, KindOfCode(code, kind), IsTrashedRecord(&record));
        overview.FolderUuid = folder;
        FillOverview(*crypt, record, overview, parsed.get());
    });
}

// ---- attachments ----

namespace {

constexpr QByteArrayView kAttachmentMagic = "LMCLDAT";
constexpr qsizetype kAttachmentHeader = 16;
constexpr qsizetype kMaxMetadata = 0xFFFF;

// The metadata of an attachment file and where its contents begin; nullptr when unreadable.
std::unique_ptr<TJSONObject> AttachmentMetadata(QByteArrayView file, qsizetype* contentsAt = nullptr)
{
    if (file.size() < kAttachmentHeader || !file.startsWith(kAttachmentMagic))
        return nullptr;
    const qsizetype size = quint8(file[8]) | (qsizetype(quint8(file[9])) << 8);
    if (size == 0 || file.size() < kAttachmentHeader + size)
        return nullptr;
    if (contentsAt)
        *contentsAt = kAttachmentHeader + size;
    return ParseRecord(file.sliced(kAttachmentHeader, size));
}

// Header and metadata; empty when the metadata does not fit its 16-bit length.
QByteArray AttachmentHeader(const TJSONObject& metadata)
{
    const QByteArray text = JSONToText(&metadata);
    if (text.isEmpty() || text.size() > kMaxMetadata)
        return {};
    QByteArray out = kAttachmentMagic.toByteArray();
    out.append(char(2));
    out.append(char(text.size() & 0xFF));
    out.append(char((text.size() >> 8) & 0xFF));
    out.append(QByteArray(6, '\0'));
    out.append(text);
    return out;
}

// "<item>_<attachment>.attachment" split; false for a name that is not two identifiers.
bool SplitAttachmentName(const QString& name, QByteArray& item, QByteArray& attachment)
{
    if (!name.endsWith(QStringLiteral(".attachment"), Qt::CaseInsensitive))
        return false;
    const QString stem = name.chopped(11);
    const qsizetype at = stem.indexOf(u'_');
    if (at < 0)
        return false;
    item = stem.left(at).toLatin1();
    attachment = stem.mid(at + 1).toLatin1();
    return IsUUID(QString::fromLatin1(item)) && IsUUID(QString::fromLatin1(attachment));
}

bool IsIdentifier(const QByteArray& uuid)
{
    return IsUUID(QString::fromLatin1(uuid));
}

} // namespace

int TKeychainFormat4::GetAttachments(const QByteArray& itemUuid, int mode, TLmAttachments& attachments)
{
    attachments.clear();
    if (!IsIdentifier(itemUuid))
        return 0;
    const QString data = VaultPath() + DataFolder();
    const QStringList names =
        QDir(data).entryList({QStringLiteral("*.attachment")}, QDir::Files | QDir::Hidden);
    ICrypt2 crypt = CreateChilkatCrypt();
    for (const QString& name : names) {
        QByteArray item;
        QByteArray uuid;
        if (!SplitAttachmentName(name, item, uuid) || item.compare(itemUuid, Qt::CaseInsensitive) != 0)
            continue;
        const QString path = data + name;
        const std::unique_ptr<TJSONObject> metadata = AttachmentMetadata(ReadFileRaw(path));
        if (!metadata)
            continue;
        const bool trashed = ReadFlag(metadata.get(), "trashed");
        if ((mode == 0 && trashed) || (mode == 1 && !trashed))
            continue;
        TLmAttachment attachment;
        attachment.Uuid = uuid;
        // As the file names it, so that a trash or delete replaces this very file.
        attachment.ItemUuid = item;
        attachment.Path = path;
        const QByteArray sealed = ReadJSONString(metadata.get(), "overview");
        if (!sealed.isEmpty() && !IsLocked()) {
            const ISecureStringA text =
                CachedOverviewText(*crypt, ReadJSONString(metadata.get(), "uuid"),
                                   ReadJSONInt64(metadata.get(), "updatedAt", 0), sealed);
            attachment.FileName = ReadJSONWideString(ParseJSONObjectSecure(text).get(), "filename");
        }
        attachments.push_back(std::move(attachment));
    }
    return int(attachments.size());
}

qint64 TKeychainFormat4::AttachmentCreatedAt(const TLmAttachment& attachment)
{
    const std::unique_ptr<TJSONObject> metadata = AttachmentMetadata(ReadFileRaw(attachment.Path));
    return metadata && metadata->FindPair("createdAt") ? ReadJSONInt64(metadata.get(), "createdAt", 0)
                                                       : TKeychainFormat::AttachmentCreatedAt(attachment);
}

qint64 TKeychainFormat4::AttachmentUpdatedAt(const TLmAttachment& attachment)
{
    const std::unique_ptr<TJSONObject> metadata = AttachmentMetadata(ReadFileRaw(attachment.Path));
    return metadata && metadata->FindPair("updatedAt") ? ReadJSONInt64(metadata.get(), "updatedAt", 0)
                                                       : TKeychainFormat::AttachmentUpdatedAt(attachment);
}

bool TKeychainFormat4::IsAttachmentDeleted(const TLmAttachment& attachment)
{
    const std::unique_ptr<TJSONObject> metadata = AttachmentMetadata(ReadFileRaw(attachment.Path));
    return !metadata || ReadFlag(metadata.get(), "trashed");
}

bool TKeychainFormat4::FindAttachment(const QByteArray& attachmentUuid, TLmAttachment& attachment)
{
    const QString data = VaultPath() + DataFolder();
    const QStringList names =
        QDir(data).entryList({QStringLiteral("*.attachment")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        QByteArray item;
        QByteArray uuid;
        if (!SplitAttachmentName(name, item, uuid) ||
            uuid.compare(attachmentUuid, Qt::CaseInsensitive) != 0 ||
            !AttachmentMetadata(ReadFileRaw(data + name)))
            continue;
        TLmAttachments found;
        GetAttachments(item, 2, found);
        for (TLmAttachment& candidate : found) {
            if (candidate.Uuid == uuid) {
                attachment = std::move(candidate);
                return true;
            }
        }
    }
    return false;
}

bool TKeychainFormat4::VerifyItemKeyMac(const QByteArray& uuid, const TLMDATA1& data, TLmKeyPair& key)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    const bool opened = GetItemKey(uuid, key);
    if (opened && EnvelopeMacMatches(*crypt, data, key.MacKey()))
        return true;
    bool anyCandidate = opened;
    const std::unique_ptr<TJSONObject> details = ParseDetails(uuid);
    const TJSONArray* backups = nullptr;
    if (GetJSONArray(static_cast<const TJSONObject*>(details.get()), "backupKeys", backups)) {
        for (qsizetype i = 0; i < backups->Count(); ++i) {
            QByteArray bytes = Base64Decode(JSONArrayStringAt(backups, i));
            const bool fits = key.Assign(bytes);
            SecureZero(bytes.data(), size_t(bytes.size()));
            if (!fits)
                continue;
            anyCandidate = true;
            if (EnvelopeMacMatches(*crypt, data, key.MacKey()))
                return true;
        }
    }
    return anyCandidate;
}

ISecureStringA TKeychainFormat4::AttachmentContents(const TLmAttachment& attachment)
{
    if (IsLocked())
        return nullptr;
    const QByteArray file = ReadFileRaw(attachment.Path);
    qsizetype at = -1;
    AttachmentMetadata(file, &at);
    // Our files keep the contents right after the metadata; other writers' are found by the magic.
    if (at < 0 || !QByteArrayView(file).sliced(std::min(at, file.size())).startsWith(kLmDataMagic))
        at = file.indexOf(kLmDataMagic);
    if (at < 0)
        return nullptr;
    TLMDATA1 data;
    if (!SplitEnvelopeMac(QByteArrayView(file).sliced(at), false, data))
        return nullptr;
    TLmKeyPair key;
    if (!VerifyItemKeyMac(attachment.ItemUuid, data, key))
        return nullptr;
    ICrypt2 crypt = CreateChilkatCrypt();
    return DecryptEnvelopeBytes(*crypt, kKeyBits, QByteArrayView(file).sliced(at), key);
}

bool TKeychainFormat4::AddAttachment(const QByteArray& itemUuid, const QByteArray& attachmentUuid,
                                     const QString& fileName, qint64 updated, qint64 created,
                                     QByteArrayView contents)
{
    if (contents.isEmpty() || IsLocked() || !IsIdentifier(itemUuid) || !IsIdentifier(attachmentUuid))
        return false;
    TLmKeyPair itemKey;
    // Without the item's key the contents could not be kept: nothing is written.
    if (!GetItemKey(itemUuid, itemKey))
        return Fail(Translate("The item %1 cannot be saved: its record is missing or damaged.")
                        .arg(QString::fromLatin1(itemUuid)));
    ICrypt2 crypt = CreateChilkatCrypt();
    TJSONObject name;
    SetJSONWideString(&name, "filename", fileName, true);
    TJSONObject metadata;
    SetJSONString(&metadata, "uuid", attachmentUuid, false);
    SetJSONString(&metadata, "itemUUID", itemUuid, false);
    SetJSONInt64(&metadata, "createdAt", created);
    SetJSONInt64(&metadata, "updatedAt", updated);
    SetJSONString(&metadata, "overview", SealEnvelope(*crypt, kKeyBits, JSONToText(&name), m_overview),
                  false);
    QByteArray file = AttachmentHeader(metadata);
    const QByteArray sealed = SealEnvelopeBytes(*crypt, kKeyBits, contents, TLmPadding::Zero, itemKey);
    if (file.isEmpty() || sealed.isEmpty())
        return Fail(Translate("The attachment %1 is too large to be stored.").arg(fileName));
    file.append(sealed);
    const QString path = VaultPath() + DataFolder() + QString::fromLatin1(itemUuid) + u'_' +
                         QString::fromLatin1(attachmentUuid) + QStringLiteral(".attachment");
    if (!WriteTextFileSafely(path, file, false))
        return Fail(Translate("%1 could not be written.").arg(path));
    m_lastError.clear();
    return true;
}

bool TKeychainFormat4::TrashAttachment(const QByteArray& itemUuid, const QByteArray& attachmentUuid,
                                       qint64 time)
{
    if (!IsIdentifier(itemUuid) || !IsIdentifier(attachmentUuid))
        return false;
    TJSONObject metadata;
    SetJSONString(&metadata, "uuid", attachmentUuid, false);
    SetJSONString(&metadata, "itemUUID", itemUuid, false);
    SetJSONInt64(&metadata, "updatedAt", time);
    SetJSONValue(&metadata, "trashed", std::make_unique<TJSONTrue>(), false);
    const QString path = VaultPath() + DataFolder() + QString::fromLatin1(itemUuid) + u'_' +
                         QString::fromLatin1(attachmentUuid) + QStringLiteral(".attachment");
    return WriteTextFileSafely(path, AttachmentHeader(metadata), false);
}

qint64 TKeychainFormat4::DeleteAttachment(const TLmAttachment& attachment)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return TrashAttachment(attachment.ItemUuid, attachment.Uuid, now) ? now : 0;
}

QByteArray BuildAttachmentJson(const TLmAttachment& attachment, const TLmKeyPair& overview, bool trashed,
                               qint64 created, qint64 updated, QByteArrayView contents,
                               const TLmKeyPair& itemKey)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    TJSONObject name;
    SetJSONWideString(&name, "filename", attachment.FileName, true);
    TJSONObject metadata;
    SetJSONString(&metadata, "uuid", attachment.Uuid, false);
    SetJSONString(&metadata, "itemUUID", attachment.ItemUuid, false);
    SetJSONInt64(&metadata, "createdAt", created);
    SetJSONInt64(&metadata, "updatedAt", updated);
    SetJSONInteger(&metadata, "trashed", trashed ? 1 : 0);
    SetJSONInt64(&metadata, "contentsSize", contents.size());
    SetJSONInteger(&metadata, "external", 1);
    SetJSONString(&metadata, "overview", SealEnvelope(*crypt, kKeyBits, JSONToText(&name), overview), false);
    SetJSONString(&metadata, "externalContents",
                  Base64Encode(SealEnvelopeBytes(*crypt, kKeyBits, contents, TLmPadding::Zero, itemKey)),
                  false);
    return JSONToText(&metadata);
}

// ---- icons ----

QByteArray TKeychainFormat4::ItemIconData(const QByteArray& uuid)
{
    return ReadJSONString(OverviewJson(uuid), "icon");
}

QString TKeychainFormat4::ItemIconFile(const QByteArray& uuid, bool refresh)
{
    if (!IsIdentifier(uuid))
        return {};
    QString folder = GetMakerAppDataFolder(refresh);
    if (!folder.endsWith(u'/'))
        folder += u'/';
    const QString path = folder + QString::fromLatin1(uuid) + QStringLiteral(".png");
    if (!refresh)
        return path;
    const qint32 age = ItemFileAge(uuid);
    const TFileStamp stamp = GetFileStamp(path);
    if (stamp.Exists && FileAgeOfStamp(stamp) == age)
        return path;
    const QString band = BandFilePath(uuid);
    TLmFileCache4& cache = PropertyCache4(TLmProperty4::Icon);
    QByteArray bytes;
    if (const auto cached = cache.Lookup(band, uuid))
        bytes = cached->toByteArray();
    else {
        bytes = Base64Decode(ItemIconData(uuid));
        cache.SetCachedValue(band, uuid, bytes);
    }
    if (bytes.isEmpty() || !WriteTextFileSafely(path, bytes, false))
        return path;
    const std::unique_ptr<TJSONObject> record = ReadItemJson(uuid);
    QFile file(path);
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(QDateTime::fromSecsSinceEpoch(ReadJSONInt64(record.get(), "updated", 0)),
                         QFileDevice::FileModificationTime);
    return path;
}

void TKeychainFormat4::SetItemIcon(const QByteArray& uuid, const QString& fileName)
{
    TJSONObject* overview = OverviewJson(uuid);
    if (!overview)
        return;
    const QByteArray bytes = fileName.isEmpty() ? QByteArray() : ReadFileRaw(fileName);
    if (bytes.isEmpty())
        RemoveJSONMember(overview, "icon");
    else
        SetJSONString(overview, "icon", Base64Encode(bytes), false);
}

void TKeychainFormat4::DeleteItemIcon(const QByteArray& uuid)
{
    const QString path = ItemIconFile(uuid, false);
    if (!path.isEmpty() && QFileInfo::exists(path))
        DeleteWatchedFile(path);
}

} // namespace lm
