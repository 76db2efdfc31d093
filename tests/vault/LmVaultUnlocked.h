// A fixture with a new, unlocked lmvault vault in a temporary folder.
#pragma once

#include "LmVaultFixture.h"
#include "TestKeychain.h"
#include "foundation/uRandom.h"

#include <QDateTime>
#include <QTemporaryDir>

namespace lm::test {

// SetUp and Reopened unlock with this password, and Dump passes the same text as plain bytes, so a
// change here must be made in Dump too.
inline ISecureStringW VaultPassword()
{
    return NewSecureStringW(QStringView(u"correct horse"));
}

// A uuid whose band is chosen.
inline QByteArray UuidInBand(char band)
{
    QByteArray uuid = NewUUID().toLatin1();
    // The first character picks the band file, so 'A' puts the item where Band('A') points, at
    // band_A.js.
    uuid[0] = band;
    return uuid;
}

class LmVaultUnlocked : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = NewLmVaultFolder(m_dir.path());
        m_vault = std::make_unique<TTestKeychain>(m_folder);
        m_format = std::make_unique<TKeychainFormat4>(m_vault.get());
        m_format->CreateVault(m_folder, VaultPassword());
        // A failed assertion in SetUp makes gtest skip the test body, so tests can take an
        // unlocked format for granted.
        ASSERT_TRUE(m_format->Unlock(VaultPassword()));
    }

    // Another format object on the same folder, as the agent would open it.
    std::unique_ptr<TKeychainFormat4> Reopened()
    {
        auto format = std::make_unique<TKeychainFormat4>(m_vault.get());
        // The keys file must be loaded before Unlock here; in SetUp, CreateVault comes before
        // Unlock instead.
        format->LoadKeysFile(m_folder + format->KeysFilePath());
        EXPECT_TRUE(format->Unlock(VaultPassword()));
        return format;
    }

    // Creates the item without calling CommitItem, so a test that needs it committed must do that
    // itself. The fixed times differ, 100 and 200, so mixed-up fields show.
    QByteArray NewItem(int kind, QByteArrayView details, char band = 'A', QStringView title = u"Item",
                       QStringView urls = {}, QStringView tags = {})
    {
        const QByteArray uuid = UuidInBand(band);
        EXPECT_TRUE(m_format->CreateItem(TLmNewItem{.Kind = kind,
                                                    .Uuid = uuid,
                                                    .Created = 100,
                                                    .Updated = 200,
                                                    .Title = title.toString(),
                                                    .Urls = urls.toString(),
                                                    .Tags = tags.toString(),
                                                    .Details = NewSecureStringA(details)}))
            << m_format->LastError().toStdString();
        return uuid;
    }

    QString Band(char band) const
    {
        return m_folder + QStringLiteral("/default/band_") + QChar::fromLatin1(band) + QStringLiteral(".js");
    }

    std::unique_ptr<TJSONObject> Dump() { return DumpLmVault(m_folder, "correct horse"); }

    // Members are destroyed in reverse order: the format goes before the vault it points to, and
    // the folder goes last.
    QTemporaryDir m_dir;
    QString m_folder;
    std::unique_ptr<TTestKeychain> m_vault;
    std::unique_ptr<TKeychainFormat4> m_format;
};

} // namespace lm::test
