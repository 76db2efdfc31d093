#include "vault/uKeychain.h"

#include "foundation/uBase64.h"
#include "foundation/uBroker.h"
#include "foundation/uConstants.h"
#include "foundation/uEngine.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uIntegrationServices.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "foundation/uTextHelpers.h"
#include "foundation/uTranslate.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uVaultListing.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace lm {

namespace {

bool IsLmVault(int formatKind)
{
    return formatKind == LmVaultFormatKind;
}

bool IsEmptyItemText(QByteArrayView text)
{
    return text.isEmpty() || text == "{}";
}

constexpr qint64 kVaultEngineRuntimeBytes = 524288;
constexpr int kOldFolderDeleteRetries = 4;
constexpr auto kOldFolderDeletePause = std::chrono::milliseconds(500);

namespace fs = std::filesystem;

QString MissingText(const QString& path)
{
    return Translate(LM_TR_NOOP("%s does not exist.")).replace(QStringLiteral("%s"), path);
}

// The keys file a folder without one lacks, named for the kind its name or layout shows; the
// chosen format's when neither tells.
QString MissingKeysFile(const QString& folder, const TCloudKeychainFormat& format)
{
    const QString name = QFileInfo(folder).fileName();
    int kind = format.IsCloudKeychain() ? LmVaultFormatKind : 0;
    if (name.endsWith(VaultFolderExtension(LmVaultFormatKind), Qt::CaseInsensitive))
        kind = LmVaultFormatKind;
    else if (name.endsWith(VaultFolderExtension(0), Qt::CaseInsensitive) ||
             QFileInfo(folder + VaultDataFolder(0)).isDir())
        kind = 0;
    else if (QFileInfo(folder + VaultDataFolder(LmVaultFormatKind)).isDir())
        kind = LmVaultFormatKind;
    return folder + VaultKeysFilePath(kind);
}

QString WithoutTrailingSeparator(const QString& folder)
{
    QString result = folder;
    while (result.size() > 1 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

fs::path ToFsPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// Both canonical: whether `inner` lies below `outer`.
bool IsBelow(const fs::path& inner, const fs::path& outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o) {
        if (o->empty())
            continue; // the empty last part of a path that ends in "/"
        if (i == inner.end() || *i != *o)
            return false;
        ++i;
    }
    return std::any_of(i, inner.end(), [](const fs::path& part) { return !part.empty(); });
}

bool IsEmptyFolder(const fs::path& folder)
{
    std::error_code error;
    return fs::is_directory(folder, error) && fs::is_empty(folder, error) && !error;
}

// The vault folder may move only to a new (or empty) folder that is neither the same folder,
// however spelt, nor inside it, nor holding it.
bool CanMoveFolder(const fs::path& source, const fs::path& destination)
{
    std::error_code error;
    const fs::path from = fs::weakly_canonical(source, error);
    if (error || !fs::is_directory(from, error))
        return false;
    const fs::path to = fs::weakly_canonical(destination, error);
    if (error || from == to || IsBelow(to, from) || IsBelow(from, to))
        return false;
    return !fs::exists(to, error) || IsEmptyFolder(to);
}

bool SameFileContents(const fs::path& a, const fs::path& b)
{
    QFile first(QFile::decodeName(a.c_str()));
    QFile second(QFile::decodeName(b.c_str()));
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) ||
        first.size() != second.size())
        return false;
    constexpr qint64 chunk = 1 << 16;
    while (!first.atEnd()) {
        const QByteArray x = first.read(chunk);
        if (x.isEmpty() || x != second.read(chunk))
            return false;
    }
    return second.atEnd();
}

// Every entry of the source is in the copy, of the same kind and with the same bytes.
bool IsSameTree(const fs::path& source, const fs::path& copy)
{
    std::error_code error;
    std::size_t sourceCount = 0;
    for (fs::recursive_directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
        ++sourceCount;
        const fs::path twin = copy / fs::relative(it->path(), source, error);
        const fs::file_status status = it->symlink_status(error);
        const fs::file_status twinStatus = fs::symlink_status(twin, error);
        if (error || status.type() != twinStatus.type())
            return false;
        if (fs::is_symlink(status) && fs::read_symlink(it->path(), error) != fs::read_symlink(twin, error))
            return false;
        if (fs::is_regular_file(status) && !SameFileContents(it->path(), twin))
            return false;
    }
    if (error)
        return false;
    std::size_t copyCount = 0;
    for (fs::recursive_directory_iterator it(copy, error), end; !error && it != end; it.increment(error))
        ++copyCount;
    return !error && copyCount == sourceCount;
}

// Copies into a hidden sibling of the destination, checks the copy and only then gives it the
// destination's name, so that a failure at any point leaves no half vault under that name.
bool CopyFolderVerified(const fs::path& source, const fs::path& destination)
{
    std::error_code error;
    const fs::path parent = destination.parent_path();
    if (!parent.empty() && !CreateFolderTree(QFile::decodeName(parent.c_str())))
        return false;
    const fs::path staging = parent / ("." + destination.filename().string() + ".moving-" +
                                       QUuid::createUuid().toString(QUuid::Id128).toStdString());
    fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    const bool copied = !error && IsSameTree(source, staging);
    // A rename replaces an empty folder (checked before) in one step.
    if (copied)
        fs::rename(staging, destination, error);
    if (!copied || error) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return false;
    }
    return true;
}

// The copy is on the disk, not only in the page cache.
bool FlushFileSystem(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::syncfs(fd) == 0;
    ::close(fd);
    return flushed;
}

void RemoveFolderRetrying(const fs::path& folder)
{
    std::error_code error;
    for (int attempt = 0; attempt <= kOldFolderDeleteRetries; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(kOldFolderDeletePause);
        fs::remove_all(folder, error);
        if (!fs::exists(fs::symlink_status(folder, error)))
            return;
    }
}

template <typename Format> std::unique_ptr<TCloudKeychainFormat> NewFormat(TKeychain* vault)
{
    return std::make_unique<Format>(vault);
}

TKeychainFormatClass DefaultFormatClassFor(bool lmvault)
{
    return lmvault ? &NewFormat<TKeychainFormat4> : &NewFormat<TKeychainFormat3>;
}

} // namespace

TKeychain::TKeychain() : m_agent(NewAgentLink()), m_busyCursor(NewBusyCursor()) {}

TKeychain::~TKeychain()
{
    // The format may still call on the engine while it goes.
    m_format.reset();
    m_engine.reset();
}

TLmEngine* TKeychain::GetEngine()
{
    if (!m_engine)
        m_engine = std::make_unique<TLmEngine>(
            kVaultEngineRuntimeBytes,
            QStringList{"SHA1", "IndexOf", "Keychain", "GibberishAES", "JSON", "base64"});
    return m_engine.get();
}

TKeychainFormatClass TKeychain::DefaultFormatClass()
{
    return DefaultFormatClassFor(DefaultVaultFormatKind() == LmVaultFormatKind);
}

TKeychainFormatClass TKeychain::FormatClassFor(bool lmvault) const
{
    return DefaultFormatClassFor(lmvault);
}

std::unique_ptr<TCloudKeychainFormat> TKeychain::MakeFormat(bool lmvault)
{
    const TKeychainFormatClass formatClass = FormatClassFor(lmvault);
    if (!formatClass)
        throw std::logic_error("a vault without a format class");
    return formatClass(this);
}

TCloudKeychainFormat* TKeychain::GetFormat()
{
    if (!m_format)
        m_format = MakeFormat(DefaultVaultFormatKind() == LmVaultFormatKind);
    return m_format.get();
}

void TKeychain::SetFormat(std::unique_ptr<TCloudKeychainFormat> format)
{
    m_listing.reset();
    m_format = std::move(format);
}

bool TKeychain::IsLocked()
{
    return GetFormat()->IsLocked();
}

qint32 TKeychain::KeysFileAge() const
{
    return FileAgeOfStamp(m_keysFileStamp);
}

void TKeychain::ChooseFormat(const QString& folder)
{
    const bool lmvault = IsCloudKeychainFolder(folder);
    if (m_format) {
        if (folder != m_path)
            Lock(lcVault);
        // Another folder always gets a fresh object: a format keeps what it last loaded when a
        // keys file does not parse, and those must never be the other vault's keys.
        else if (m_format->IsCloudKeychain() == lmvault)
            return;
    }
    m_listing.reset();
    m_format = MakeFormat(lmvault);
}

void TKeychain::Open(const QString& folder)
{
    const QString target = WithoutTrailingSeparator(folder);
    if (target == m_path)
        return;
    if (m_onBeforeChange)
        m_onBeforeChange(*this);
    if (m_format)
        Lock(lcVault);
    // The new format object stays aside until the keys file is loaded, so that a failed open
    // leaves the vault on its old folder with the format object made for it.
    std::unique_ptr<TCloudKeychainFormat> format = MakeFormat(IsCloudKeychainFolder(target));
    const QString keysFile = target + format->KeysFilePath();
    if (!QFileInfo::exists(keysFile))
        throw ELockmere(MissingText(MissingKeysFile(target, *format)));
    m_listing.reset();
    std::swap(m_format, format);
    try {
        if (!LoadKeysFile(keysFile))
            throw ELockmere(MissingText(keysFile));
    } catch (...) {
        std::swap(m_format, format);
        throw;
    }
    ChangePath(target);
}

bool TKeychain::LoadKeysFile(const QString& fileName)
{
    const TFileStamp stamp = GetFileStamp(fileName);
    if (!stamp.Exists || stamp.IsFolder)
        return false;
    GetFormat()->LoadKeysFile(fileName);
    m_keysFileStamp = stamp;
    return true;
}

bool TKeychain::Unlock(const ISecureStringW& password)
{
    const TBusyCursorScope busy(m_busyCursor.get());
    TCloudKeychainFormat* format = GetFormat();
    // The main program learns of a new keys file through its folder watch; the agent looks
    // before each unlock, since the main program may have changed the master password.
    if (IsAgentProcess() && !m_path.isEmpty()) {
        const QString keysFile = m_path + format->KeysFilePath();
        const TFileStamp stamp = GetFileStamp(keysFile);
        if (stamp.Exists && !stamp.SameContent(m_keysFileStamp))
            LoadKeysFile(keysFile);
    }
    if (!format->Unlock(password))
        return false;
    ForgetListing();
    NotifyLockChange(true, password, lcVault);
    return true;
}

void TKeychain::Lock(quint8 flags)
{
    if (IsLocked())
        return;
    TCloudKeychainFormat* format = GetFormat();
    format->ClearCaches();
    format->ForgetKeys();
    ForgetListing();
    NotifyLockChange(false, nullptr, flags);
}

void TKeychain::NotifyLockChange(bool opening, const ISecureStringW& password, quint8 flags)
{
    // Past the cache, so that a change the other program made counts at once.
    if (m_sound && ReadSettingBoolEx(siSounds, false)) {
        // With the global unlock on, the agent plays the sound for both programs.
        if (IsAgentProcess() || !ReadSettingBool(siGlobalUnlock))
            m_sound->Play(opening ? QStringLiteral("lockOpening") : QStringLiteral("lockClosing"));
    }
    if (m_onLockChange)
        m_onLockChange(*this, password, flags);
}

void TKeychain::ChangePath(const QString& folder)
{
    m_path = folder;
    if (m_onChange)
        m_onChange(*this);
}

bool TKeychain::MoveTo(const QString& newFolder)
{
    const QString target = WithoutTrailingSeparator(newFolder);
    if (m_path.isEmpty() || target.isEmpty() || target == m_path)
        return false;
    const fs::path source = ToFsPath(m_path);
    const fs::path destination = ToFsPath(target);
    if (!CanMoveFolder(source, destination))
        return false;
    // Asked before the copy, so that nothing the agent writes into the old folder meanwhile
    // is left behind.
    if (m_agent)
        m_agent->PostLock();
    if (!CopyFolderVerified(source, destination))
        return false;
    m_keysFileStamp = GetFileStamp(target + GetFormat()->KeysFilePath());
    // What the format cached was read under the old folder.
    GetFormat()->ClearCaches();
    ChangePath(target);
    // Without the copy safely on disk the old folder stays.
    if (FlushFileSystem(destination))
        RemoveFolderRetrying(source);
    return true;
}

ISecureStringA TKeychain::GetItemContents(const QByteArray& uuid)
{
    return GetFormat()->GetDetails(uuid);
}

QString TKeychainFormat::VaultPath() const
{
    return m_vault ? m_vault->Path() : QString();
}

TLmEngine* TKeychainFormat::Engine() const
{
    return m_vault ? m_vault->GetEngine() : nullptr;
}

TLmSearchRec TLmSearchRec::FromEntry(const std::filesystem::directory_entry& entry)
{
    TLmSearchRec rec;
    rec.Name = QFile::decodeName(QByteArray::fromStdString(entry.path().filename().string()));
    std::error_code error;
    rec.IsDirectory = entry.is_directory(error);
    if (!rec.IsDirectory) {
        const auto size = entry.file_size(error);
        rec.Size = error ? 0 : qint64(size);
    }
    return rec;
}

QString VaultDataFolder(int formatKind)
{
    return IsLmVault(formatKind) ? QStringLiteral("/default/") : QStringLiteral("/data/default/");
}

QString VaultFolderExtension(int formatKind)
{
    return IsLmVault(formatKind) ? QStringLiteral(".lmvault") : QStringLiteral(".tervakeychain");
}

QString VaultFormatId(int formatKind)
{
    return IsLmVault(formatKind) ? QStringLiteral("LM4CKF") : QStringLiteral("LM3TKF");
}

std::pair<QString, QString> VaultExtraFiles(int formatKind)
{
    return {QStringLiteral("desktop.ini"),
            IsLmVault(formatKind) ? QStringLiteral("lmvault.ico") : QStringLiteral("TervaKeychain.ico")};
}

QString VaultItemFileExtension(int formatKind)
{
    return IsLmVault(formatKind) ? QStringLiteral(".js") : QStringLiteral(".lockmere");
}

QString VaultKeysFilePath(int formatKind)
{
    return IsLmVault(formatKind) ? QStringLiteral("/default/profile.js")
                                 : QStringLiteral("/data/default/encryptionKeys.js");
}

bool IsCloudKeychainFolder(const QString& folder)
{
    return QFileInfo::exists(folder + VaultKeysFilePath(LmVaultFormatKind));
}

bool LacksSecureContents(QByteArrayView text)
{
    return !text.contains("\"secureContents\":");
}

bool IsItemFileCandidate(int formatKind, const TLmSearchRec& file, bool acceptAnySize,
                         bool includeFoldersFile)
{
    if (file.IsDirectory)
        return false;
    bool candidate;
    if (IsLmVault(formatKind))
        candidate = file.Name.startsWith(u"band_") ||
                    (includeFoldersFile && file.Name.compare(u"folders.js", Qt::CaseInsensitive) == 0);
    else
        candidate = acceptAnySize || file.Size > 2;
    return candidate && !file.Name.contains(u'(') && !file.Name.contains(u')') && !file.Name.contains(u" - ");
}

bool IsItemFileOfKind(int formatKind, int itemKind, const TLmSearchRec& file, bool acceptAnySize)
{
    if (IsLmVault(formatKind) && (itemKind & 127) == 9)
        return !file.IsDirectory && file.Name.compare(u"folders.js", Qt::CaseInsensitive) == 0;
    return IsItemFileCandidate(formatKind, file, acceptAnySize, false);
}

bool IsItemJsonText(int formatKind, QByteArrayView text, bool allowEmpty)
{
    if (IsLmVault(formatKind)) {
        const qsizetype open = text.indexOf('{');
        const qsizetype close = text.indexOf('}');
        return open >= 0 && close > open;
    }
    if (IsEmptyItemText(text))
        return allowEmpty;
    return text.startsWith('{') && text.endsWith('}');
}

bool IsItemFileOf(int formatKind, QByteArrayView text, const QString& fileName, bool allowEmpty)
{
    if (!IsItemJsonText(formatKind, text, allowEmpty))
        return false;
    if (IsLmVault(formatKind) || fileName.isEmpty() || IsEmptyItemText(text))
        return true;
    const QByteArray uuid = ExtractJSONValue(text, "\"uuid\":\"");
    const QString expected = QString::fromUtf8(uuid) + VaultItemFileExtension(formatKind);
    return fileName.compare(expected, Qt::CaseInsensitive) == 0 && !uuid.isEmpty();
}

namespace {

constexpr int kTervaKeychainFormatKind = 0;

QString WithoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

bool HasVaultExtension(const QString& folder)
{
    const QString name = QFileInfo(folder).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QStringView extension = QStringView(name).mid(dot);
    for (const int kind : {LmVaultFormatKind, kTervaKeychainFormatKind}) {
        const QString vaultExtension = VaultFolderExtension(kind);
        if (extension.left(vaultExtension.size()).compare(vaultExtension, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray ReadKeysText(const QString& path)
{
    try {
        return ReadFileText(path);
    } catch (const ELockmere&) {
        return {};
    }
}

bool PassesWriteTest(int formatKind, const QString& folder)
{
    const QString marker = folder + VaultDataFolder(formatKind) + QLatin1String(kVaultWriteMarker);
    // A link counts as there, so that the test never creates a file where a link points.
    const QFileInfo info(marker);
    const bool exists = info.exists() || info.isSymLink();
    return BrokerTestOpenFile(marker, exists ? OPEN_EXISTING : CREATE_ALWAYS);
}

QString Quoted(const QString& folder)
{
    return u'"' + folder + u'"';
}

QString NotAVaultMessage(const QString& folder)
{
    return TranslateFormat("%s is not a %s.", {Quoted(folder), Translate("Lockmere Vault")});
}

bool IsNullText(QStringView text)
{
    return text.isEmpty() || text.compare(u"null", Qt::CaseInsensitive) == 0 ||
           text.compare(u"undefined", Qt::CaseInsensitive) == 0;
}

bool IsSystemRecordObject(const TJSONObject& record)
{
    QByteArray category;
    if (!GetJSONString(&record, "category", category))
        return false;
    const QString text = QString::fromUtf8(category);
    return IsNullText(text) || text == u"099";
}

bool IsTrashedObject(const TJSONObject& record)
{
    const TJSONPair* trashed = record.FindPair("trashed");
    return trashed && dynamic_cast<const TJSONTrue*>(trashed->ValueNode());
}

int CountLiveRecords(QByteArrayView text)
{
    const qsizetype open = text.indexOf('{');
    const qsizetype close = text.lastIndexOf('}');
    if (open < 0 || close < open)
        return 0;
    const auto records = ParseJSONObject(text.sliced(open, close - open + 1));
    int count = 0;
    for (qsizetype i = 0; records && i < records->Count(); ++i) {
        const auto* record = dynamic_cast<const TJSONObject*>(records->PairAt(i)->ValueNode());
        if (record && !IsSystemRecordObject(*record) && !IsTrashedObject(*record))
            ++count;
    }
    return count;
}

// "trashed" directly followed by a quote and ":", optional blanks, then "true" in any case.
bool IsTrashedByRawText(QByteArrayView text)
{
    static constexpr QByteArrayView kTrashed = "trashed";
    for (qsizetype at = text.indexOf(kTrashed); at >= 0; at = text.indexOf(kTrashed, at + 1)) {
        qsizetype i = at + kTrashed.size();
        if (i + 1 >= text.size() || (text[i] != '"' && text[i] != '\'') || text[i + 1] != ':')
            continue;
        i += 2;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
        if (text.sliced(i, qMin<qsizetype>(4, text.size() - i)).compare("true", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

int CountLiveTervaItem(QByteArrayView text)
{
    if (IsTrashedByRawText(text))
        return 0;
    const QByteArray typeName = ExtractJSONValue(text, "\"typeName\":\"");
    const bool notAnItem = typeName.startsWith("system.folder") ||
                           typeName.compare("system.Tombstone", Qt::CaseInsensitive) == 0 ||
                           typeName.compare("system.sync.Point", Qt::CaseInsensitive) == 0;
    return notAnItem ? 0 : 1;
}

} // namespace

bool IsKeysText(int formatKind, QByteArrayView text)
{
    return IsLmVault(formatKind) ? text.startsWith("var ") : TKeychainFormat3::IsValidKeysText(text);
}

bool TryConvertKeys(int formatKind, const QString& folder)
{
    return !IsLmVault(formatKind) && TKeychainFormat3::ConvertKeysPlist(folder);
}

int CheckVaultFolder(const QString& path, bool writeTest)
{
    if (path.isEmpty() || !IsExistingFolder(path))
        return vcsMissing;
    const QString folder = WithoutTrailingSlashes(path);
    if (!HasVaultExtension(folder))
        return vcsNotAVault;
    const int kind = IsCloudKeychainFolder(folder) ? LmVaultFormatKind : kTervaKeychainFormatKind;
    const QString keysFile = folder + VaultKeysFilePath(kind);
    if (!IsExistingFile(keysFile)) {
        if (IsExistingFile(folder + QStringLiteral("/Lockmere.sqlite")))
            return vcsOldDatabase;
        if (!TryConvertKeys(kind, folder))
            return vcsBadKeys;
    }
    const QByteArray keys = ReadKeysText(keysFile);
    if (!(!keys.isEmpty() && IsKeysText(kind, keys)) && !TryConvertKeys(kind, folder))
        return vcsBadKeys;
    if (writeTest && !PassesWriteTest(kind, folder))
        return vcsReadOnly;
    return vcsUsable;
}

bool IsWithinVault(const QString& path)
{
    QString folder = WithoutTrailingSlashes(path);
    while (CheckVaultFolder(folder, false) != vcsUsable) {
        const QString parent = GetParentFolder(folder);
        if (parent.isEmpty() || parent.size() >= folder.size())
            return false;
        folder = parent;
    }
    return true;
}

void VaultStatusMessage(int status, const QString& folder, QString& text)
{
    switch (status % 128) {
    case vcsMissing:
        text = TranslateFormat("%s does not exist.", {Quoted(folder)});
        break;
    case vcsNotAVault:
    case vcsOldDatabase:
        text = NotAVaultMessage(folder);
        break;
    case vcsBadKeys:
        text =
            NotAVaultMessage(folder) + QStringLiteral("\r\n\r\n") +
            (IsDropboxInstalled() && IsDropboxVault(folder)
                 ? TranslateFormat("Dropbox is probably busy syncing your %s. Please wait.",
                                   {Translate("Lockmere Vault")})
                 : Translate("Changing your master password in the Mac version might correct this problem."));
        break;
    case vcsReadOnly:
        text = TranslateFormat("%s is read-only.", {Quoted(folder)});
        break;
    default:
        break;
    }
}

int CountLiveItems(int formatKind, QByteArrayView text)
{
    if (IsEmptyItemText(text))
        return 0;
    return IsLmVault(formatKind) ? CountLiveRecords(text) : CountLiveTervaItem(text);
}

} // namespace lm
