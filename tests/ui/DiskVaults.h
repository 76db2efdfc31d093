// Unlocked vaults of both formats on disk, for the tests of what the interface does with an
// item's icon and attachments. Application data goes to a temporary folder meanwhile.
#pragma once

#include "tests/vault/Format3Vault.h"
#include "tests/vault/ItemTestVault.h"
#include "tests/vault/LmVaultFixture.h"

#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"

#include <QTemporaryDir>

#include <optional>

namespace lm::test {

struct LmVaultOnDisk
{
    static QString Folder(const QString& base) { return NewLmVaultFolder(base); }
    static std::unique_ptr<TCloudKeychainFormat> NewFormat(TKeychain* vault)
    {
        return std::make_unique<TKeychainFormat4>(vault);
    }
    static std::optional<TLmOverview> Stored(TKeychain& vault, const QByteArray& uuid)
    {
        return ListedOverview(vault, uuid);
    }
};

struct TervakeychainOnDisk
{
    static QString Folder(const QString& base)
    {
        const QString folder = base + QStringLiteral("/Test.tervakeychain");
        CopyTemplateInto(folder);
        return folder;
    }
    static std::unique_ptr<TCloudKeychainFormat> NewFormat(TKeychain* vault)
    {
        return std::make_unique<TKeychainFormat3>(vault);
    }
    static std::optional<TLmOverview> Stored(TKeychain& vault, const QByteArray& uuid)
    {
        return ListedOverview(vault, uuid);
    }
};

// Points the user's data folder at a temporary one while it lives.
class TPrivateDataHome
{
  public:
    TPrivateDataHome() : m_old(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", m_dir.path().toLocal8Bit());
    }
    ~TPrivateDataHome() { qputenv("XDG_DATA_HOME", m_old); }
    TPrivateDataHome(const TPrivateDataHome&) = delete;
    TPrivateDataHome& operator=(const TPrivateDataHome&) = delete;
    QString Path() const { return m_dir.path(); }

  private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

// A vault of the harness's kind with one secure note in it.
template <typename Harness> struct TNoteVault
{
    TPrivateDataHome data;
    TItemVault<Harness> vault;
    QByteArray uuid = vault.AddItem(3);
    std::unique_ptr<TLmItem> item = vault.Open(uuid);
    QTemporaryDir files;

    QString WriteFile(const QString& name, QByteArrayView contents)
    {
        const QString path = files.filePath(name);
        lm::test::WriteAll(path, contents);
        return path;
    }
};

} // namespace lm::test
