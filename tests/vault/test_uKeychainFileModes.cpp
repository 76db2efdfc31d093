// The modes of what a vault folder holds: private to the user when we make the vault, and
// kept so by the writes of the files that hold keys and plain-text indexes.
#include "Format3Vault.h"
#include "LmVaultFixture.h"
#include "TestKeychain.h"

#include "foundation/uRandom.h"
#include "vault/uKeychainFormat4.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lm {
namespace {

mode_t ModeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Gives the whole tree the modes an installed template has.
void MakeTreeShared(const QString& folder)
{
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ::chmod(QFile::encodeName(path).constData(), it.fileInfo().isDir() ? 0755 : 0644);
    }
}

// Each entry of the tree, the folder itself included, whose mode is not 0700 for a folder or
// 0600 for a file, with its mode; and the number of entries looked at.
QStringList NotPrivate(const QString& folder, int& seen)
{
    QStringList wrong;
    seen = 0;
    const auto check = [&](const QString& path, bool isDir) {
        ++seen;
        const mode_t mode = ModeOf(path);
        if (mode != (isDir ? 0700 : 0600))
            wrong << path.mid(folder.size()) + u' ' + QString::number(mode, 8);
    };
    check(folder, true);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        check(path, it.fileInfo().isDir());
    }
    return wrong;
}

TEST(VaultFileModes, ATervakeychainVaultIsPrivateFromA0644Template)
{
    test::TFormat3Folder vault;
    MakeTreeShared(vault.Folder());
    auto format = vault.NewFormat();
    format->CreateVault(vault.Folder(), test::WidePassword(u"modes"));
    int seen = 0;
    EXPECT_EQ(NotPrivate(vault.Folder(), seen), QStringList());
    EXPECT_GE(seen, 6);

    // The files of a vault made before keep no wider mode once written again.
    for (const char* name : {"contents.js", "encryptionKeys.js", "lockmere.keys", ".lockmere.keys"})
        ::chmod(QFile::encodeName(vault.DataFile(QString::fromLatin1(name))).constData(), 0644);
    const QByteArray uuid = NewUUID().toLatin1();
    ASSERT_TRUE(format->CreateItem(TLmNewItem{.Kind = 3,
                                              .Uuid = uuid,
                                              .Created = 1,
                                              .Updated = 1,
                                              .Title = QStringLiteral("Note"),
                                              .Details = NewSecureStringA(QByteArrayView("{}"))}));
    ASSERT_TRUE(format->CommitItem(uuid));
    format->WriteKeysFile(vault.Folder(), {}, test::WidePassword(u"changed"));
    for (const char* name : {"contents.js", "encryptionKeys.js", "lockmere.keys", ".lockmere.keys"})
        EXPECT_EQ(ModeOf(vault.DataFile(QString::fromLatin1(name))), mode_t(0600)) << name;
    EXPECT_EQ(ModeOf(format->ItemFilePath(uuid)), mode_t(0600));
}

TEST(VaultFileModes, AnLmvaultVaultIsPrivateFromA0644Template)
{
    QTemporaryDir dir;
    const QString folder = test::NewLmVaultFolder(dir.path());
    MakeTreeShared(folder);
    test::TTestKeychain vault(folder);
    TKeychainFormat4 format(&vault);
    format.CreateVault(folder, NewSecureStringW(u"modes"));
    int seen = 0;
    EXPECT_EQ(NotPrivate(folder, seen), QStringList());
    EXPECT_GE(seen, 3);

    const QString profile = folder + QStringLiteral("/default/profile.js");
    ::chmod(QFile::encodeName(profile).constData(), 0644);
    ASSERT_TRUE(format.Unlock(NewSecureStringW(u"modes")));
    format.WriteKeysFile(folder, NewSecureStringW(u"modes"), NewSecureStringW(u"changed"));
    EXPECT_EQ(ModeOf(profile), mode_t(0600));
}

} // namespace
} // namespace lm
