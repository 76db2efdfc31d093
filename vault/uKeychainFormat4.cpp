// The lmvault format object: the profile with its key derivation, unlock and lock, and the
// facts of the format.
#include "vault/uKeychainFormat4.h"
#include "vault/uKeychainFormat4Internal.h"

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
#include "vault/uResourceTemplate.h"
#include "vault/uVaultFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <mutex>

namespace lm {

using format4::kKeyBits;

namespace {

// Byte counts for values made from scratch: the salt before its Base64 encoding, and the two key
// materials, which are generated only where the profile has no sealed one to carry over.
constexpr qsizetype kSaltSize = 16;
constexpr qsizetype kMasterMaterialSize = 256;
constexpr qsizetype kOverviewMaterialSize = 64;

// Guards g_templateFolder, which every format object shares. It is held only while the string is
// set or copied, never during file access.
std::mutex g_templateLock;
QString g_templateFolder;

// applicationDirPath needs an application object, so without one the folder comes from the
// process's own executable link with the last path part cut off: /opt/app/prog gives /opt/app.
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

// Every key failure while a profile is built ends in this one message, so it does not tell which
// step failed.
[[noreturn]] void RaiseUnableToUnlock()
{
    throw ELockmere(Translate("Unable to unlock %1.").arg(VaultWord()));
}

[[noreturn]] void RaiseMissing(const QString& path)
{
    throw ELockmere(Translate("%1 does not exist.").arg(path));
}

// Same relative path as in TemplateProfilePath, so a vault's profile sits where the template's
// does.
QString ProfilePath(const QString& folder)
{
    return folder + QStringLiteral("/default/profile.js");
}

// The checks a profile is written after: the folder holds a profile that reads as one, and
// its data folder takes a write.
void CheckProfileFolder(const QString& folder)
{
    const TVaultStatus status = CheckVaultFolder(folder, true);
    if (status == vcsUsable)
        return;
    QString message;
    VaultStatusMessage(status, folder, message);
    throw ELockmere(message);
}

// Opens a sealed key material with a derived key pair; nil on failure.
ISecureStringA OpenMaterial(Crypt2& crypt, QByteArrayView envelope, const TLmKeyPair& derived)
{
    // An empty envelope counts as a failure here, so a profile without a key fails to unlock
    // before any decryption is tried.
    return envelope.isEmpty() ? nullptr : DecryptEnvelopeSecure(crypt, kKeyBits, envelope, derived);
}

// The material is not the key itself: its SHA-512 digest fills the pair. A 256-byte master
// material and a 64-byte overview material therefore both come down to 64 bytes. Null material
// returns false before any hashing.
bool MaterialToKeyPair(Crypt2& crypt, const ISecureStringA& material, TLmKeyPair& key)
{
    return material && SecureStringToKeyPair(Sha512OfSecureString(crypt, material), key);
}

// DeriveKeyPbkdf2 answers a bad salt or count with null, and SecureStringToKeyPair has to turn
// that into false for the callers' checks to work.
bool DeriveKeyPair(const ISecureStringW& password, const TProfile& profile, TLmKeyPair& key)
{
    return SecureStringToKeyPair(DeriveKeyPbkdf2(password, profile.Iterations, profile.Salt), key);
}

ISecureStringA RandomMaterial(qsizetype size)
{
    return RandomKeyToSecureString(GetCryptoRandomBytes(size));
}

} // namespace

// ---- profile ----

void ResetProfile(TProfile& profile)
{
    profile = TProfile();
}

// Returns false before touching the profile when the text does not parse, so a caller that must
// not keep old values resets it first, as LoadKeysFile does. A missing iteration count reads as
// the default and a missing creation time as 0, which BuildProfileText later replaces with the
// current time.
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

// Returns null for a salt that is not strict Base64, a count outside 1 to kMaxKeyIterations, or a
// result of the wrong length.
ISecureStringA DeriveKeyPbkdf2(const ISecureStringW& password, int iterations, QByteArrayView base64Salt)
{
    const std::optional<QByteArray> salt = Base64DecodeStrict(base64Salt);
    if (!salt || iterations < 1 || iterations > kMaxKeyIterations)
        return nullptr;
    // A null password is derived as an empty one, so both give the same key.
    const ISecureStringA utf8 = SecureStringWToA(password ? password : NewSecureStringW(QStringView()));
    ICrypt2 crypt = CreateChilkatCrypt();
    const TCryptBytes key =
        crypt->Pbkdf2Bytes(utf8->Text().view(), *salt, u"sha512", iterations, int(TLmKeyPair::kSize));
    return key.size() == size_t(TLmKeyPair::kSize) ? NewSecureStringA(key.view()) : nullptr;
}

// Derives one key pair from the password and opens both sealed materials with it.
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
    // The outputs are filled only after both keys have opened, so a wrong password leaves the
    // caller's current pairs as they were.
    overview.CopyFrom(newOverview);
    master.CopyFrom(newMaster);
    return true;
}

// Changes the password by resealing: the materials are opened with the old password's key and
// sealed again with the new one's. The keys made from them stay the same, so what they encrypt
// needs no rewriting. The work is done on a copy, and a failure in deriving, sealing or reading
// the template throws with the caller's profile unchanged.
QByteArray BuildProfileText(TProfile& profile, const ISecureStringW& oldPassword,
                            const ISecureStringW& newPassword)
{
    ICrypt2 crypt = CreateChilkatCrypt();
    TLmKeyPair oldKey;
    // Without an old password oldKey stays unset, which is enough for a new profile: with no
    // sealed keys, the lambda below never uses it.
    if (!IsSecureStringEmpty(oldPassword) && !DeriveKeyPair(oldPassword, profile, oldKey))
        RaiseUnableToUnlock();

    // The copy is completed only after oldKey was derived, since that key depends on the salt and
    // count as stored.
    TProfile next = profile;
    // A password change never weakens the derivation: only a missing count takes the default.
    if (next.Iterations <= 0)
        next.Iterations = kLmVaultDefaultIterations;
    if (next.Salt.isEmpty())
        next.Salt = Base64Encode(GetCryptoRandomBytes(kSaltSize).view());

    // Each material is decided on its own: an absent one is generated, but one that will not open
    // raises. Replacing it with a random one would cut off everything encrypted under the old key.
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
    // Derived from next rather than profile, because a new profile has its salt only in next, and
    // that is the salt written to the file.
    if (!DeriveKeyPair(newPassword, next, newKey))
        RaiseUnableToUnlock();
    next.MasterKey = SealEnvelopeSecure(*crypt, kKeyBits, masterMaterial, newKey);
    next.OverviewKey = SealEnvelopeSecure(*crypt, kKeyBits, overviewMaterial, newKey);
    // An empty envelope means sealing failed; stopping here keeps a profile that could never be
    // unlocked from being written.
    if (next.MasterKey.isEmpty() || next.OverviewKey.isEmpty())
        RaiseUnableToUnlock();

    const QString templatePath = TKeychainFormat4::TemplateProfilePath();
    if (!QFileInfo(templatePath).isFile())
        RaiseMissing(templatePath);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (next.CreatedAt == 0)
        next.CreatedAt = now;

    // The text is built on the template, not on the vault's present profile file, so fields other
    // than those set below take the template's values. The views made from templateText point into
    // it, so it must live until the result is assembled.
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

// Generates new key materials only if the profile holds no sealed ones. The caller supplies the
// Uuid, since none is made here.
QByteArray CreateProfileText(TProfile& profile, const ISecureStringW& newPassword)
{
    return BuildProfileText(profile, nullptr, newPassword);
}

// ---- the format object ----

TKeychainFormat4::TKeychainFormat4(IKeychainFormatHost* vault) : TCloudKeychainFormat(vault) {}

TKeychainFormat4::~TKeychainFormat4() = default;

// Applies to later TemplateProfilePath calls for all vaults; an empty folder brings back the
// default beside the program.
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

// There is no separate lock flag: the state follows from the master pair, which Unlock fills and
// ForgetKeys clears.
bool TKeychainFormat4::IsLocked() const
{
    return m_master.IsEncryptionKeyZero();
}

// This and the similar getters below pass LmVaultFormatKind to shared helpers, so the layout
// itself is defined there.
QString TKeychainFormat4::KeysFilePath() const
{
    return VaultKeysFilePath(LmVaultFormatKind);
}

void TKeychainFormat4::LoadKeysFile(const QString& fileName)
{
    // A damaged or missing profile must not leave another vault's keys to unlock with.
    ResetProfile(m_profile);
    // The result can be ignored: after a failed read the profile stays reset, and its empty sealed
    // keys make UnlockProfile return false.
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

// The new profile is built on a copy and adopted only after the file is written, so a failed write
// leaves m_profile as it was. The unlocked key pairs are not touched, as a password change keeps
// the materials behind them.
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

// The folder must already exist. Resetting first drops any loaded sealed keys, so the new vault
// gets materials of its own. The key pairs are not filled here; that takes a call to Unlock.
void TKeychainFormat4::CreateVault(const QString& folder, const ISecureStringW& password)
{
    ResetProfile(m_profile);
    m_profile.Uuid = NewUUID().toLatin1();
    m_profile.Iterations = DefaultIterations();
    WriteKeysFile(folder, nullptr, password);
    // The template's files come with the installation's modes.
    MakeTreePrivate(folder);
}

// The iteration count is checked before the costly derivation starts. On false, the pairs and the
// caches stay as they were.
bool TKeychainFormat4::Unlock(const ISecureStringW& password)
{
    CheckKeyIterations(m_profile.Iterations);
    if (!UnlockProfile(m_profile, password, m_master, m_overview))
        return false;
    // Records read while locked were never checked against their MAC.
    ClearCaches();
    return true;
}

// The profile is kept, so Unlock can run again without another LoadKeysFile.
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
    // The lm:: prefix is needed: inside the class the plain name finds this method and hides the
    // free function.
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

// Only the low seven bits count, so 130 is treated as 2 and gives true. Kinds 12 to 18 and those
// above 26 give false.
bool TKeychainFormat4::KindHasSections(int kind)
{
    kind &= 127;
    return kind == 2 || kind == 4 || (kind >= 6 && kind <= 8) || kind == 10 || kind == 11 ||
           (kind >= 19 && kind <= 26);
}

bool TKeychainFormat4::SupportsKind(int kind)
{
    // Kind 10 shares its code with 11 and would come back as 11.
    kind &= 127;
    // Kinds 0, 9 and 10 are refused even if they have a category code; any other kind needs one.
    // For example, 138 masks to 10 and is refused.
    return kind != 0 && kind != 9 && kind != 10 && !KindToCategoryCode(kind).isEmpty();
}

std::unique_ptr<TLmCustomTemplate> TKeychainFormat4::CreateTemplate(int kind)
{
    return CreateResourceTemplate(true, kind);
}

// Changes nothing and reports false in every case.
bool TKeychainFormat4::RepairVault()
{
    return false;
}

void TKeychainFormat4::SetItemLocationKey(const QByteArray&, QStringView) {}

} // namespace lm
