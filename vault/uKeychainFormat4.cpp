#include "vault/uKeychainFormat4.h"

#include "foundation/uBase64.h"
#include "foundation/uChilkat.h"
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

#include <mutex>

namespace lm {

namespace {

constexpr int kKeyBits = 256;
constexpr qsizetype kSaltSize = 16;
constexpr qsizetype kMasterMaterialSize = 256;
constexpr qsizetype kOverviewMaterialSize = 64;
constexpr QByteArrayView kWriteMarker = ".ws.terva.Lockmere.write";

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

QString Quoted(const QString& text)
{
    return u'"' + text + u'"';
}

QString ProfilePath(const QString& folder)
{
    return folder + QStringLiteral("/default/profile.js");
}

// The checks a profile is written after: the folder holds a profile that reads as one, and
// its data folder takes a write.
void CheckProfileFolder(const QString& folder)
{
    const QByteArray text = ReadFileText(ProfilePath(folder));
    if (!text.startsWith("var "))
        throw ELockmere(Translate("%1 is not a %2.").arg(Quoted(folder), VaultWord()) + QStringLiteral("\r\n\r\n") +
                        Translate("Changing your master password in the Mac version might correct this problem."));
    QFile marker(folder + QStringLiteral("/default/") + QString::fromLatin1(kWriteMarker));
    if (!marker.open(QIODevice::ReadWrite))
        throw ELockmere(Translate("%1 is read-only.").arg(Quoted(folder)));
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
    if (!salt || iterations < 1 || iterations > kLmVaultMaxIterations)
        return nullptr;
    const ISecureStringA utf8 = SecureStringWToA(password ? password : NewSecureStringW(QStringView()));
    ICrypt2 crypt = CreateChilkatCrypt();
    const TCryptBytes key = crypt->Pbkdf2Bytes(utf8->Text().view(), *salt, u"sha512", iterations,
                                                int(TLmKeyPair::kSize));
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

QByteArray BuildProfileText(TProfile& profile, const ISecureStringW& oldPassword, const ISecureStringW& newPassword)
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

TKeychainFormat4::TKeychainFormat4(TKeychain* vault) : TCloudKeychainFormat(vault) {}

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
    if (!WriteTextFileSafely(path, text, true))
        throw ELockmere(Translate("%1 could not be written.").arg(path));
    m_profile = next;
}

void TKeychainFormat4::CreateVault(const QString& folder, const ISecureStringW& password)
{
    ResetProfile(m_profile);
    m_profile.Uuid = NewUUID().toLatin1();
    m_profile.Iterations = DefaultIterations();
    WriteKeysFile(folder, nullptr, password);
}

bool TKeychainFormat4::Unlock(const ISecureStringW& password)
{
    if (!UnlockProfile(m_profile, password, m_master, m_overview))
        return false;
    // Records read while locked were never checked against their MAC.
    ClearCaches();
    m_damaged.clear();
    return true;
}

void TKeychainFormat4::ForgetKeys()
{
    // The overview key opens every title, address and summary line: it goes with the master key.
    m_master.Clear();
    m_overview.Clear();
    m_ovrvCache.clear();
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
    return kind == 2 || kind == 4 || (kind >= 6 && kind <= 8) || kind == 10 || kind == 11 || (kind >= 19 && kind <= 26);
}

std::unique_ptr<TLmCustomTemplate> TKeychainFormat4::CreateTemplate(int kind)
{
    return CreateResourceTemplate(true, kind);
}

bool TKeychainFormat4::RepairVault()
{
    return false;
}

void TKeychainFormat4::SetItemLocationKey(const QByteArray&, QStringView) {}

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

std::unique_ptr<TJSONObject> NewItemRecord(Crypt2& crypt, const TLmKeyPair& master, const TLmKeyPair& overview,
                                           const TLmKeyPair& itemKey, const TLmNewItem& item)
{
    QByteArray code = KindToCategoryCode(item.Kind);
    if (code.isEmpty() || code == "099")
        code = "001";
    const QByteArray k = WrapItemKey(crypt, itemKey, master);
    const ISecureStringA details = IsSecureStringEmpty(item.Details) ? NewSecureStringA(QByteArrayView("{}")) : item.Details;
    const std::unique_ptr<TJSONObject> detailsObject = ParseJSONObjectSecure(details);
    const QByteArray o = SealEnvelope(crypt, kKeyBits,
                                      BuildOverviewText(item.Kind, item.Title, item.Urls, item.Tags, item.Icon,
                                                        item.Autosubmit, detailsObject.get()),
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

std::unique_ptr<TJSONObject> NewFolderRecord(Crypt2& crypt, const TLmKeyPair& overview, const QByteArray& uuid,
                                             const QByteArray& parentUuid, bool trashed, qint64 updated,
                                             qint64 created, QStringView title)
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

QByteArray BuildItemRecord(QByteArrayView bandText, bool merge, const TLmKeyPair& master, const TLmKeyPair& overview,
                           const TLmKeyPair& itemKey, const TLmNewItem& item)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    return RecordOrMerged(NewItemRecord(*crypt, master, overview, itemKey, item), bandText, merge, item.Uuid);
}

QByteArray NewBandText(const TLmKeyPair& master, const TLmKeyPair& overview, const TLmKeyPair& itemKey,
                       const TLmNewItem& item)
{
    return BuildItemRecord(kNewBandText, true, master, overview, itemKey, item);
}

QByteArray BuildFolderRecord(QByteArrayView foldersText, bool merge, const TLmKeyPair& overview, const QByteArray& uuid,
                             const QByteArray& parentUuid, bool trashed, qint64 updated, qint64 created,
                             QStringView title)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    return RecordOrMerged(NewFolderRecord(*crypt, overview, uuid, parentUuid, trashed, updated, created, title),
                          foldersText, merge, uuid);
}

QByteArray NewFoldersText(const TLmKeyPair& overview, const QByteArray& uuid, const QByteArray& parentUuid,
                          bool trashed, qint64 updated, qint64 created, QStringView title)
{
    return BuildFolderRecord(kNewFoldersText, true, overview, uuid, parentUuid, trashed, updated, created, title);
}

bool TKeychainFormat4::Fail(const QString& message)
{
    m_lastError = message;
    return false;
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
    return QFileInfo::exists(otherCase) ? otherCase : exact;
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
    const auto* record = index < 0 ? nullptr : dynamic_cast<const TJSONObject*>(band.Object->PairAt(index)->ValueNode());
    if (!record)
        return nullptr;
    m_itemCache.insert(uuid, {stamp, JSONToText(record)});
    return record->Clone();
}

bool TKeychainFormat4::RecordMacValid(Crypt2& crypt, const TJSONObject* record)
{
    std::unique_ptr<TJSONObject> copy = record->Clone();
    const QByteArray stored = ReadJSONString(record, "hmac");
    const QByteArray computed = ComputeItemHmac(crypt, copy.get(), m_overview);
    return !stored.isEmpty() && stored.size() == computed.size() &&
           CRYPTO_memcmp(stored.constData(), computed.constData(), size_t(stored.size())) == 0;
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
            m_damaged.insert(uuid);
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
    if (cached != m_ovrvCache.constEnd() && cached->Updated > 0 && cached->Updated == updated)
        return cached->Text;
    ISecureStringA text = DecryptEnvelopeSecure(crypt, kKeyBits, sealed, m_overview);
    if (!text)
        return NewSecureStringA(QByteArrayView());
    m_ovrvCache.insert(uuid, {updated, text});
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
    const ISecureStringA text =
        CachedOverviewText(*crypt, ReadJSONString(record, "uuid"), ReadJSONInt64(record, "updated", 0), sealed);
    if (IsSecureStringEmpty(text) || !IsObjectText(text->Text().view()))
        return nullptr;
    return ParseJSONObjectSecure(text);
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

bool TKeychainFormat4::DecryptDetails(Crypt2& crypt, QByteArrayView sealed, QByteArrayView k, ISecureStringA& details)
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
    if (!DecryptDetails(*crypt, sealed, ReadJSONString(record, "k"), opened))
        return false;
    const QByteArrayView view = opened->Text().view();
    if (IsBlankDetails(view)) {
        text = NewSecureStringA(QByteArrayView("{}"));
        return true;
    }
    if (!IsObjectText(view))
        return false;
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
    return OpenDetails(uuid, text) ? ParseJSONObjectSecure(text) : nullptr;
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
    m_details.Remove(uuid);
    m_details.Add(uuid, ParseJSONObjectSecure(json));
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
}

void TKeychainFormat4::ClearCaches()
{
    m_records.Clear();
    m_overviews.Clear();
    m_details.Clear();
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

void TKeychainFormat4::BeginSave(const QByteArray&) {}

void TKeychainFormat4::EndSave(const QByteArray& uuid)
{
    ForgetItemObjects(uuid);
}

bool TKeychainFormat4::SaveItem(int kind, const QByteArray& uuid, qint64 updated, bool, QStringView, QStringView,
                                const QByteArray&)
{
    if (IsLocked())
        return Fail(Translate("The vault is locked."));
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
    const int result = int(ChangeVaultFile(path, kNewBandText, [&](TJSONObject& band) {
        SetMemberIgnoringCase(&band, item.Uuid, std::move(record));
        return true;
    }));
    ForgetItemObjects(item.Uuid);
    m_itemCache.remove(item.Uuid);
    m_damaged.remove(item.Uuid);
    return FileResult(result, path);
}

bool TKeychainFormat4::CreateItem(int kind, const QByteArray& uuid, qint64 created, qint64 updated, qint64 faveIndex,
                                  bool trashed, const QByteArray& folderUuid, QStringView title, QStringView urls,
                                  QStringView tags, QByteArrayView icon, QByteArrayView autosubmit,
                                  const ISecureStringA& details)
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
    const int result = int(ChangeVaultFile(path, {}, [&](TJSONObject& band) { return RemoveMemberIgnoringCase(&band, uuid); }));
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

bool TKeychainFormat4::CreateFolder(const QByteArray& uuid, const QByteArray& parentUuid, bool trashed, qint64 updated,
                                    qint64 created, QStringView title)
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
    return FileResult(int(ChangeVaultFile(path, kNewFoldersText, [&](TJSONObject& folders) {
                          SetMemberIgnoringCase(&folders, uuid, std::move(record));
                          return true;
                      })),
                      path);
}

bool TKeychainFormat4::SaveFolder(const QByteArray& uuid, const QByteArray& parentUuid, qint64 updated, bool trashed,
                                  QStringView title)
{
    if (IsLocked())
        return Fail(Translate("The vault is locked."));
    if (!IsValidFolderLink(parentUuid))
        return Fail(Translate("%1 is not a valid item identifier.").arg(QString::fromLatin1(parentUuid)));
    ICrypt2 crypt = CreateChilkatCrypt();
    const QByteArray sealed = SealFolderTitle(*crypt, title, m_overview);
    const QString path = FoldersFilePath();
    return FileResult(int(ChangeVaultFile(path, {}, [&](TJSONObject& folders) {
                          const qsizetype index = MemberIndexIgnoringCase(&folders, uuid);
                          auto* record = index < 0 ? nullptr : dynamic_cast<TJSONObject*>(folders.PairAt(index)->ValueNode());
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
                      })),
                      path);
}

bool TKeychainFormat4::CancelFolder(const QByteArray& uuid)
{
    const QString path = FoldersFilePath();
    return FileResult(
        int(ChangeVaultFile(path, {}, [&](TJSONObject& folders) { return RemoveMemberIgnoringCase(&folders, uuid); })),
        path);
}

bool TKeychainFormat4::CommitFolder(const QByteArray& uuid)
{
    const QString path = FoldersFilePath();
    const TScriptFile folders = ParseScriptFile(ReadFileCached(path, GetFileAge(path)));
    return MemberIndexIgnoringCase(folders.Object.get(), uuid) >= 0;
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

// ---- not yet built ----















QStringList TKeychainFormat4::TextFolderPath(const QList<QByteArray>&, QByteArrayView)
{
    throw ELmNotImpl();
}

bool TKeychainFormat4::IsFileOfItem(const TLmSearchRec&, QByteArrayView, const QByteArray&)
{
    throw ELmNotImpl();
}

bool TKeychainFormat4::IsItemTrashedInText(QByteArrayView, const QByteArray&)
{
    throw ELmNotImpl();
}

bool TKeychainFormat4::IsItemSystemInText(QByteArrayView, const QByteArray&)
{
    throw ELmNotImpl();
}

QByteArray TKeychainFormat4::OverviewJsonText(const QByteArray&, QByteArrayView, qsizetype)
{
    throw ELmNotImpl();
}

ISecureStringA TKeychainFormat4::StrippedDetailsText(const QByteArray&)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::AddOverviewFromText(const QString&, QByteArrayView, TLmOverviews&, bool)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::CollectTags(QByteArrayView, QStringList&)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::CollectTagsOfKinds(TLmKindSet, QByteArrayView, QStringList&)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::CollectMatchingOverviews(TLmKindSet, QByteArrayView, TLmOverviews&, QStringView)
{
    throw ELmNotImpl();
}

int TKeychainFormat4::CountItemsInText(QByteArrayView, bool)
{
    throw ELmNotImpl();
}

int TKeychainFormat4::CountFavouritesInText(QByteArrayView)
{
    throw ELmNotImpl();
}

qint64 TKeychainFormat4::MaxFaveIndexInText(QByteArrayView)
{
    throw ELmNotImpl();
}

qint64 TKeychainFormat4::OldestCreatedAtInText(QByteArrayView)
{
    throw ELmNotImpl();
}

int TKeychainFormat4::CountKindInText(int, bool, QByteArrayView)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::CollectOverviewsOfKinds(TLmKindSet, bool, TLmOverviews&, QByteArrayView)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::CollectOverviews(const QString&, QByteArrayView, TLmOverviews&, int)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::CollectFolderItems(QByteArrayView, const QByteArray&, TLmOverviews&)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::CollectFolderOverviews(int, bool, TLmOverviews&, QList<QByteArray>&, int, const QByteArray&, QByteArrayView)
{
    throw ELmNotImpl();
}




qint32 TKeychainFormat4::ItemFileAge(const QByteArray&)
{
    throw ELmNotImpl();
}

qint64 TKeychainFormat4::ItemCreatedAt(const QByteArray&)
{
    throw ELmNotImpl();
}

qint64 TKeychainFormat4::ItemFaveIndex(const QByteArray&)
{
    throw ELmNotImpl();
}



QByteArray TKeychainFormat4::ItemAutosubmit(const QByteArray&)
{
    throw ELmNotImpl();
}

QString TKeychainFormat4::ItemUrls(const QByteArray&, bool)
{
    throw ELmNotImpl();
}

bool TKeychainFormat4::ItemContentsHash(const QByteArray&, QByteArray&, const TContentsHashCallback&)
{
    throw ELmNotImpl();
}

bool TKeychainFormat4::ItemCtrlA(const QByteArray&)
{
    throw ELmNotImpl();
}

bool TKeychainFormat4::ItemAutoType(const QByteArray&)
{
    throw ELmNotImpl();
}

int TKeychainFormat4::ItemStrength(const QByteArray&, const TStrengthCallback&)
{
    throw ELmNotImpl();
}











int TKeychainFormat4::GetAttachments(const QByteArray&, int, TLmAttachments&)
{
    throw ELmNotImpl();
}

bool TKeychainFormat4::IsAttachmentDeleted(const TLmAttachment&)
{
    throw ELmNotImpl();
}

bool TKeychainFormat4::FindAttachment(const QByteArray&, TLmAttachment&)
{
    throw ELmNotImpl();
}

ISecureStringA TKeychainFormat4::AttachmentContents(const TLmAttachment&)
{
    throw ELmNotImpl();
}

qint64 TKeychainFormat4::DeleteAttachment(const TLmAttachment&)
{
    throw ELmNotImpl();
}

bool TKeychainFormat4::TrashAttachment(const QByteArray&, const QByteArray&, qint64)
{
    throw ELmNotImpl();
}

bool TKeychainFormat4::AddAttachment(const QByteArray&, const QByteArray&, const QString&, qint64, qint64, QByteArrayView)
{
    throw ELmNotImpl();
}

QByteArray TKeychainFormat4::ItemIconData(const QByteArray&)
{
    throw ELmNotImpl();
}

QString TKeychainFormat4::ItemIconFile(const QByteArray&, bool)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::SetItemIcon(const QByteArray&, const QString&)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::DeleteItemIcon(const QByteArray&)
{
    throw ELmNotImpl();
}


std::unique_ptr<TJSONObject> TKeychainFormat4::ItemExportJson(const QByteArray&)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::SetItemScope(const QByteArray&, QByteArrayView)
{
    throw ELmNotImpl();
}



void TKeychainFormat4::SetItemAutosubmit(const QByteArray&, QByteArrayView)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::SetItemTrashed(const QByteArray&, bool)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::SetItemFaveIndex(const QByteArray&, qint64)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::SetItemKind(const QByteArray&, int)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::SetItemTags(const QByteArray&, QStringView)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::SetItemUrls(const QByteArray&, QStringView)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::SetItemTitle(const QByteArray&, QStringView)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::SetItemStrength(const QByteArray&, int)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::SetItemLocation(const QByteArray&, QStringView)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::SetItemFolder(const QByteArray&, const QByteArray&, bool)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::SetItemCtrlA(const QByteArray&, bool)
{
    throw ELmNotImpl();
}

void TKeychainFormat4::SetItemAutoType(const QByteArray&, bool)
{
    throw ELmNotImpl();
}
} // namespace lm
