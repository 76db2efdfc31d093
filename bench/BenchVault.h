// The generated vaults the vault benchmarks share: a cached vault of either format made in one
// batch, and a temporary lmvault vault of logins for the agent's benchmarks. For programs that
// link the vault room.
#pragma once

#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uVaultFolder.h"

#include "bench/BenchTiming.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace lm::bench {

inline ISecureStringW Password()
{
    return NewSecureStringW(QStringView(u"correct horse battery staple"));
}

// $LM_BENCH_CACHE, else $XDG_CACHE_HOME/lockmere-bench (~/.cache/lockmere-bench).
inline QString CacheFolder()
{
    const QString own = qEnvironmentVariable("LM_BENCH_CACHE");
    const QString folder = !own.isEmpty()
                               ? own
                               : QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                                     QStringLiteral("/lockmere-bench");
    QDir().mkpath(folder);
    return folder;
}

// The template folder of the kind (beside the program, in bin/) copied into a vault folder.
inline void CopyTemplate(const QString& folder, bool lmvault)
{
    const QString source = QCoreApplication::applicationDirPath() +
                           (lmvault ? QStringLiteral("/LM4CKF") : QStringLiteral("/LM3TKF"));
    QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = folder + file.mid(source.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
}

// A new vault of the kind in `folder` (emptied first), its contents written by `fill` in one batch.
inline void MakeBatchVault(const QString& folder, bool lmvault,
                           const std::function<void(TCloudKeychainFormat&)>& fill)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    CopyTemplate(folder, lmvault);
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.ChooseFormat(folder);
    vault.GetFormat()->CreateVault(folder, Password());
    vault.Open(folder);
    if (!vault.Unlock(Password()))
        throw std::runtime_error("the new vault does not unlock");
    TCloudKeychainFormat& format = *vault.GetFormat();
    TKeychainBatch batch(format);
    fill(format);
    if (!batch.Commit())
        throw std::runtime_error("the vault's items could not be written");
}

inline void CreateOrThrow(TCloudKeychainFormat& format, const TLmNewItem& item)
{
    if (!format.CreateItem(item) || !format.CommitItem(item.Uuid))
        throw std::runtime_error("an item could not be written");
}

// The cached vault "<name>-<n>" of the kind, made by `make` when missing (or left half made).
inline QString CachedVault(const QString& name, int n, bool lmvault,
                           const std::function<void(const QString&)>& make)
{
    const QString folder = CacheFolder() + QStringLiteral("/%1-%2").arg(name).arg(n) +
                           VaultFolderExtension(lmvault ? LmVaultFormatKind : 0);
    const QString done = folder + QStringLiteral(".complete");
    if (!QFileInfo::exists(done)) {
        std::printf("making a vault of %d items in %s ...\n", n, qPrintable(folder));
        std::fflush(stdout);
        const double made = Ms([&] { make(folder); });
        std::printf("  made in %.1f s (%.2f ms an item)\n", made / 1000, made / n);
        QFile marker(done);
        marker.open(QIODevice::WriteOnly);
    }
    return folder;
}

// The vault of n items the category benchmarks share, cached: 60 % logins (every third shares a
// password with another, one in ten weak, some on listed sites), the rest spread over the other
// kinds; 50 folders, a favourite in 33.
inline QString CategoriesVault(int n, bool lmvault)
{
    const auto make = [n, lmvault](const QString& folder) {
        MakeBatchVault(folder, lmvault, [n](TCloudKeychainFormat& format) {
            std::vector<QByteArray> folders;
            for (int i = 0; i < 50; ++i) {
                folders.push_back(NewUUID().toLatin1());
                format.CreateFolder(folders.back(), i % 5 ? folders[std::size_t(i - i % 5)] : QByteArray(),
                                    false, 1000, 1000, QStringLiteral("Folder %1").arg(i));
                format.CommitFolder(folders.back());
            }
            static const int kinds[] = {2, 3, 4, 5, 6, 8, 11, 23};
            const int logins = n * 6 / 10;
            for (int i = 0; i < n; ++i) {
                const bool login = i < logins;
                const int kind = login ? 1 : kinds[i % 8];
                const QString pw = i % 10 == 0
                                       ? QStringLiteral("weak%1").arg(i % 7)
                                       : QStringLiteral("Strong-Pass-%1-Xq9!").arg(i % 3 == 0 ? i / 3 : i);
                const QByteArray details =
                    QStringLiteral(R"({"fields":[{"designation":"password","name":"p","value":"%1"}]})")
                        .arg(pw)
                        .toUtf8();
                const QString url = i % 50 == 0   ? QStringLiteral("https://www.yahoo.com/")
                                    : i % 45 == 0 ? QStringLiteral("https://shop.vulnerable.example/")
                                                  : QStringLiteral("https://site%1.example/").arg(i);
                CreateOrThrow(
                    format, TLmNewItem{.Kind = kind,
                                       .Uuid = NewUUID().toLatin1(),
                                       .Created = i % 50 == 0 ? 1396000000 : 1500000000 + i,
                                       .Updated = 1500000000 + i,
                                       .FaveIndex = i % 33 == 0 ? i : 0,
                                       .FolderUuid = i % 4 == 0 ? folders[std::size_t(i % 50)] : QByteArray(),
                                       .Title = QStringLiteral("Item %1").arg(i),
                                       .Urls = login ? url : QString(),
                                       .Autosubmit = "default",
                                       .Details = NewSecureStringA(QByteArrayView(details))});
            }
        });
    };
    return CachedVault(QStringLiteral("categories"), n, lmvault, make);
}

// A login's details with its user name and password.
inline QByteArray LoginDetails(int i)
{
    return QByteArray(R"({"fields":[{"designation":"username","value":"user)") + QByteArray::number(i) +
           R"("},{"designation":"password","value":"pw)" + QByteArray::number(i) + R"("}]})";
}

// Login i, on login.example.com when i is below `onDomain`, else on a site of its own.
inline TLmNewItem SiteLogin(int i, int onDomain)
{
    const QString site = i < onDomain ? QStringLiteral("https://login.example.com/%1").arg(i)
                                      : QStringLiteral("https://site%1.org/").arg(i);
    return TLmNewItem{.Kind = 1,
                      .Uuid = NewUUID().toLatin1(),
                      .Created = 100,
                      .Updated = 200,
                      .Title = QStringLiteral("Login %1").arg(i),
                      .Urls = site,
                      .Details = NewSecureStringA(LoginDetails(i))};
}

// A temporary lmvault vault of generated items for the agent's benchmarks, open and unlocked.
class TTempLmVault
{
  public:
    // Writes `count` items, item i made by `itemOf`, in one batch; false when a step fails.
    bool Make(int count, const std::function<TLmNewItem(int)>& itemOf)
    {
        QDir().mkpath(m_folder + QStringLiteral("/default"));
        QFile::copy(TKeychainFormat4::TemplateProfilePath(),
                    m_folder + QStringLiteral("/default/profile.js"));
        {
            THost host(m_folder);
            TKeychainFormat4 format(&host);
            format.CreateVault(m_folder, m_password);
            if (!format.Unlock(m_password) || !format.BeginBatch())
                return false;
            for (int i = 0; i < count; ++i)
                if (!format.CreateItem(itemOf(i)))
                    return false;
            if (!format.CommitBatch())
                return false;
        }
        m_vault.Open(m_folder);
        return m_vault.Unlock(m_password);
    }

    TKeychain& Vault() { return m_vault; }
    // Where it lies and what unlocks it, for a program that opens it with a vault of its own.
    const QString& Folder() const { return m_folder; }
    const ISecureStringW& VaultPassword() const { return m_password; }

  private:
    class THost : public TKeychain
    {
      public:
        explicit THost(const QString& path) { m_path = path; }
    };

    QTemporaryDir m_dir;
    QString m_folder = m_dir.filePath(QStringLiteral("Bench.lmvault"));
    ISecureStringW m_password = NewSecureStringW(u"bench password");
    TKeychain m_vault;
};

} // namespace lm::bench
