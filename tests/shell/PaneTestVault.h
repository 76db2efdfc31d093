// A vault for the panes' tests and shots: logins of several strengths, two of them in a folder
// with a sub-folder, one in the Trash.
#pragma once

#include "tests/shell/MainTestVault.h"

namespace lm::test {

// Gives the new login's identifier, or an empty array when the factory has no item or the commit
// fails. The password is pasted into the JSON unescaped, so it must hold no quote or backslash.
inline QByteArray AddPaneLogin(TKeychain& vault, const QByteArray& folder, const QString& title,
                               const QString& url, const char* password)
{
    TLmLoginFactory factory(&vault, folder, url, title);
    if (!factory.Item())
        return {};
    factory.Item()->SetDetailsJSON(NewSecureStringA(
        QStringLiteral(
            R"({"fields":[{"designation":"username","value":"sam"},{"designation":"password","value":"%1"}]})")
            .arg(QString::fromLatin1(password))
            .toUtf8()));
    factory.Item()->Save();
    return factory.Commit() ? factory.Uuid() : QByteArray();
}

// Adds to the vault that MakeTestVault leaves in the folder, through a second vault object; false
// when that vault, its unlock or one of the three folders fails.
inline bool MakePaneVault(const QString& folder, QStringView password)
{
    if (!MakeTestVault(folder, password))
        return false;
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.Open(folder);
    if (!vault.Unlock(NewSecureStringW(password)))
        return false;
    TLmFolderFactory work(&vault, {}, u"Work & Play");
    if (!work.Commit())
        return false;
    // The parent is named by identifier, so Work & Play is committed first. Home, made next, gets
    // no login.
    TLmFolderFactory sub(&vault, work.Uuid(), u"Clients");
    if (!sub.Commit())
        return false;
    TLmFolderFactory home(&vault, {}, u"Home");
    if (!home.Commit())
        return false;
    // An empty folder identifier puts the login in no folder. The passwords run from 18 mixed
    // characters here down to "abc".
    AddPaneLogin(vault, {}, QStringLiteral("Bank of Avalon"), QStringLiteral("https://bank.example/"),
                 "c7#Lq!9vT2@xWm4$Rz");
    AddPaneLogin(vault, {}, QStringLiteral("mail"), QStringLiteral("https://mail.example/"), "password");
    AddPaneLogin(vault, work.Uuid(), QStringLiteral("Cloud Console"),
                 QStringLiteral("https://cloud.example/login"), "Winter2024");
    AddPaneLogin(vault, sub.Uuid(), QStringLiteral("Client Portal"),
                 QStringLiteral("https://portal.example/"), "x9$Kp2!vQ");
    const QByteArray old =
        AddPaneLogin(vault, {}, QStringLiteral("Old Forum"), QStringLiteral("https://forum.example/"), "abc");
    // Trashing needs an item object, so the identifier is turned into an overview and that into
    // the item.
    TLmOverview overview;
    if (vault.FindOverviewByUuid(old, overview, lmAll))
        CreateItemFromOverview(&vault, overview, false)->SetTrashed(true);
    vault.Lock(lcVault);
    return true;
}

} // namespace lm::test
