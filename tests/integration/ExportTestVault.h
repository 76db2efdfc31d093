// A vault made at test time for the export tests and benchmark, unlocked, with
// helpers that add logins and notes.
#pragma once

#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "tests/vault/Format3Vault.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm::test {

class TExportVault
{
  public:
    // False when the vault could not be made; a folder named ".lmvault" gets an lmvault vault,
    // any other a tervakeychain one.
    bool Make(const QString& folder)
    {
        m_vault.SetLockSound(nullptr);
        m_vault.SetAgentLink(nullptr);
        if (folder.endsWith(QLatin1String(".lmvault"))) {
            if (!QDir().mkpath(folder + QStringLiteral("/default")) ||
                !QFile::copy(TKeychainFormat4::TemplateProfilePath(),
                             folder + QStringLiteral("/default/profile.js")))
                return false;
        } else if (!QDir().mkpath(folder) || !CopyTemplateInto(folder)) {
            return false;
        }
        m_vault.ChooseFormat(folder);
        m_vault.GetFormat()->CreateVault(folder, WidePassword(u"vault password"));
        m_vault.Open(folder);
        return m_vault.Unlock(WidePassword(u"vault password"));
    }

    // A login; an empty user name writes no user-name field.
    QByteArray AddLogin(const QString& title, const QString& notes, const QString& user,
                        const QString& password, const QString& url)
    {
        QJsonArray fields;
        if (!user.isEmpty())
            fields.append(QJsonObject{{"designation", "username"}, {"name", "user"}, {"value", user}});
        fields.append(QJsonObject{{"designation", "password"}, {"name", "pass"}, {"value", password}});
        QJsonObject details{{"fields", fields}};
        if (!notes.isEmpty())
            details.insert("notesPlain", notes);
        return Add(1, title, url, details);
    }

    QByteArray AddNote(const QString& title, const QString& notes)
    {
        return Add(3, title, {}, QJsonObject{{"notesPlain", notes}});
    }

    TKeychain& Vault() { return m_vault; }

  private:
    QByteArray Add(int kind, const QString& title, const QString& url, const QJsonObject& details)
    {
        TLmItemFactory factory(&m_vault, {}, url, title, kind);
        if (!factory.Item())
            return {};
        factory.Item()->SetDetailsJSON(
            NewSecureStringA(QJsonDocument(details).toJson(QJsonDocument::Compact)));
        factory.Item()->Save();
        return factory.Commit() ? factory.Uuid() : QByteArray();
    }

    TKeychain m_vault;
};

} // namespace lm::test
