#include "vault/uKeychain.h"

#include "foundation/uConstants.h"
#include "foundation/uEngine.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uIntegrationServices.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "vault/uCategoryFacts.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uVaultFolder.h"
#include "vault/uVaultListing.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace lm {

namespace {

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
    const bool lmName = name.endsWith(VaultFolderExtension(LmVaultFormatKind), Qt::CaseInsensitive);
    // The name first, then the layout; the older format's name or data folder beats a new data folder.
    const bool oldLayout = !lmName && (name.endsWith(VaultFolderExtension(0), Qt::CaseInsensitive) ||
                                       QFileInfo(folder + VaultDataFolder(0)).isDir());
    if (lmName || (!oldLayout && QFileInfo(folder + VaultDataFolder(LmVaultFormatKind)).isDir()))
        kind = LmVaultFormatKind;
    else if (oldLayout)
        kind = 0;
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

bool TKeychain::EnsureUnlocked(quintptr owner, QPoint point)
{
    if (!IsLocked() || !m_onUnlockRequest)
        return true;
    bool unlocked = false;
    m_onUnlockRequest(*this, owner, point, unlocked);
    return unlocked;
}

bool TKeychain::EnsureUnlocked(quintptr owner)
{
    return EnsureUnlocked(owner, QPoint(0, 0));
}

bool TKeychain::EnsureUnlocked(QPoint point)
{
    return EnsureUnlocked(0, point);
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
    // Temporaries of writes a killed process left behind go when the vault is opened.
    RemoveStaleSafeWriteTemporaries(target);
    m_writesToFinish = true;
}

void TKeychain::FinishInterruptedWrites()
{
    if (!std::exchange(m_writesToFinish, false) || m_path.isEmpty())
        return;
    RemoveStaleSafeWriteTemporaries(m_path + GetFormat()->DataFolder());
    GetFormat()->FinishInterruptedWrites();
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
    if (m_onBeforeLock)
        m_onBeforeLock(*this);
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

} // namespace lm
