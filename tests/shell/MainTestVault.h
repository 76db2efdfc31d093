// Vaults of either format made at test time for the main window's tests, the run-command test
// and the start-up benchmark: the folder's extension picks the format.
#pragma once

#include "foundation/uSecureString.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uVaultFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace lm::test {

inline bool CopyFolderTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int copied = 0;
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        copied += QFile::copy(file, target) ? 1 : 0;
    }
    return copied > 0;
}

// A new vault in `folder` with `items` logins; false when it could not be made.
inline bool MakeTestVault(const QString& folder, QStringView password, int items = 0)
{
    if (!QDir().mkpath(folder))
        return false;
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    const ISecureStringW secret = NewSecureStringW(password);
    if (folder.endsWith(VaultFolderExtension(LmVaultFormatKind))) {
        const QString profile = QFileInfo(TKeychainFormat4::TemplateProfilePath()).dir().path();
        if (!CopyFolderTree(QFileInfo(profile).path(), folder))
            return false;
        TKeychainFormat4(&vault).CreateVault(folder, secret);
    } else {
        if (!CopyFolderTree(TKeychainFormat3::TemplateFolder(), folder))
            return false;
        TKeychainFormat3(&vault).CreateVault(folder, secret);
    }
    vault.Open(folder);
    if (items == 0)
        return true;
    if (!vault.Unlock(secret))
        return false;
    for (int i = 0; i < items; ++i) {
        TLmLoginFactory factory(&vault, {}, QStringLiteral("https://site%1.example/").arg(i),
                                QStringLiteral("Item %1").arg(i, 5, 10, QChar(u'0')));
        if (!factory.Item())
            return false;
        factory.Item()->SetDetailsJSON(
            NewSecureStringA(QStringLiteral(R"({"fields":[{"designation":"password","value":"secret-%1"}]})")
                                 .arg(i)
                                 .toUtf8()));
        factory.Item()->Save();
        if (!factory.Commit())
            return false;
    }
    vault.Lock(lcVault);
    return true;
}

// A login added to an existing vault by a vault object of its own, as another program adds
// one; its identifier, empty when it could not be added.
inline QByteArray AddTestLogin(const QString& folder, QStringView password, const QString& title)
{
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.Open(folder);
    if (!vault.Unlock(NewSecureStringW(password)))
        return {};
    TLmLoginFactory factory(&vault, {}, u"https://saved.example/", title);
    if (!factory.Item())
        return {};
    const QByteArray uuid = factory.Uuid();
    if (!factory.Commit())
        return {};
    vault.Lock(lcVault);
    return uuid;
}

// Retitles an item as another writer that rewrites the vault's files in place does: the change
// is made in a copy of the folder, and each file it changed is then written over the original's
// bytes without a rename, so the folders keep their stamps. False when it could not be done so.
inline bool RetitleInPlace(const QString& folder, QStringView password, const QString& from,
                           const QString& to)
{
    const QString copy =
        QFileInfo(folder).path() + QStringLiteral("/elsewhere/") + QFileInfo(folder).fileName();
    QDir(copy).removeRecursively();
    if (!CopyFolderTree(folder, copy))
        return false;
    {
        TKeychain vault;
        vault.SetLockSound(nullptr);
        vault.SetAgentLink(nullptr);
        vault.Open(copy);
        if (!vault.Unlock(NewSecureStringW(password)))
            return false;
        TLmOverview overview;
        if (!vault.FindOverviewByTitle(from, overview))
            return false;
        std::unique_ptr<TLmItem> item = CreateItemFromOverview(&vault, overview, false);
        if (!item)
            return false;
        item->SetTitle(to);
        item->Save();
        vault.Lock(lcVault);
    }
    int rewritten = 0;
    QDirIterator it(copy, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString changed = it.next();
        QFile original(folder + changed.mid(copy.size()));
        QFile source(changed);
        if (!source.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = source.readAll();
        if (!original.exists())
            return false;
        if (!original.open(QIODevice::ReadWrite))
            return false;
        if (original.readAll() == bytes)
            continue;
        if (!original.seek(0) || !original.resize(0) || original.write(bytes) != bytes.size())
            return false;
        ++rewritten;
    }
    return rewritten > 0;
}

} // namespace lm::test
