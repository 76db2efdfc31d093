// A small vault of either format for the popup's tests: items written by the format, then the
// folder opened and unlocked by the vault object the agent holds.
#pragma once

#include "tests/vault/Format3Vault.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include <gtest/gtest.h>

namespace lm::test {

// Builds a vault through a format object and reads it back through a separate TKeychain on the
// same folder. SetUp makes the vault, Add and AddFolder write and commit through m_format, and
// Vault opens the folder on its first call, so a test normally adds its items first. The login
// details made here are pasted together without escaping, so a quote or backslash in an argument
// must already be escaped for JSON.
inline QByteArray LoginJson(const char* user, const char* password, const char* notes = "")
{
    return QByteArray(R"({"fields":[{"designation":"username","name":"u","value":")") + user +
           R"("},{"designation":"password","name":"p","value":")" + password + R"("}],"notesPlain":")" +
           notes + R"("})";
}

// Parameter: true for an lmvault vault, false for a tervakeychain one.
class PopupVault : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        if (GetParam()) {
            ASSERT_TRUE(m_dir.isValid());
            m_folder = NewLmVaultFolder(m_dir.path());
            // The format gets a bare pointer to this host, so the host must be made first and live
            // longer.
            m_host = std::make_unique<TTestKeychain>(m_folder);
            auto format = std::make_unique<TKeychainFormat4>(m_host.get());
            format->CreateVault(m_folder, VaultPassword());
            ASSERT_TRUE(format->Unlock(VaultPassword()));
            // Reached only after a successful unlock; a failed assertion above leaves m_format
            // null.
            m_format = std::move(format);
        } else {
            m_f3 = std::make_unique<TFormat3Folder>();
            m_folder = m_f3->Folder();
            auto format = m_f3->NewFormat();
            format->CreateVault(m_folder, VaultPassword());
            m_format = std::move(format);
        }
    }

    QByteArray Add(int kind, const QString& title, const QString& urls = {}, qint64 fave = 0,
                   const QByteArray& details = "{}", qint64 updated = 200, const QByteArray& folder = {},
                   const QString& tags = {})
    {
        const QByteArray uuid = NewUUID().toLatin1().toUpper();
        // With the defaults an item is created at 100 and updated at 200; pass another update time
        // to set items apart by age.
        EXPECT_TRUE(m_format->CreateItem(TLmNewItem{.Kind = kind,
                                                    .Uuid = uuid,
                                                    .Created = 100,
                                                    .Updated = updated,
                                                    .FaveIndex = fave,
                                                    .FolderUuid = folder,
                                                    .Title = title,
                                                    .Urls = urls,
                                                    .Tags = tags,
                                                    .Details = NewSecureStringA(details)}));
        // Expectations rather than assertions, since gtest's assertions cannot be used in a
        // function that returns a value. The uuid is therefore returned even when writing failed.
        EXPECT_TRUE(m_format->CommitItem(uuid));
        return uuid;
    }

    QByteArray AddFolder(const QString& title, const QByteArray& parent = {})
    {
        // The returned uuid can serve as the parent of another folder or as the folder of an item
        // in Add, so create outer folders first.
        const QByteArray uuid = NewUUID().toLatin1().toUpper();
        EXPECT_TRUE(m_format->CreateFolder(uuid, parent, false, 200, 100, title));
        EXPECT_TRUE(m_format->CommitFolder(uuid));
        return uuid;
    }

    TKeychain& Vault()
    {
        // True on the first call, before the folder has been opened; later calls return the same
        // unlocked vault without opening it again.
        if (m_vault.Path() != m_folder) {
            m_vault.Open(m_folder);
            EXPECT_TRUE(m_vault.Unlock(VaultPassword()));
        }
        return m_vault;
    }

    // Members are destroyed in reverse order, so the vault and the format go before the host, and
    // the temporary folder is removed last.
    QTemporaryDir m_dir;
    std::unique_ptr<TFormat3Folder> m_f3;
    std::unique_ptr<TTestKeychain> m_host;
    QString m_folder;
    std::unique_ptr<TCloudKeychainFormat> m_format;
    TKeychain m_vault;
};

inline std::string FormatName(const ::testing::TestParamInfo<bool>& info)
{
    // Gives the two runs readable test names instead of the indexes 0 and 1.
    return info.param ? "lmvault" : "tervakeychain";
}

} // namespace lm::test
