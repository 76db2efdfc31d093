/*
 * Writes what the user confirmed in a save window into the vault: a replaced login, a new one or a
 * changed password. Once past the lookup of an existing login, each write announces itself,
 * changes the item between BeginModify and EndModify, and reports the identifier, or an empty one
 * when nothing was written. Generated passwords for the same site go to the trash only after a
 * successful write, so a failed one does not cost the user the generated copy.
 */
#include "agent/app/uAutoSaveWrites.h"

#include "agent/app/uAgentLookups.h"
#include "agent/app/uMainLink.h"
#include "foundation/uDomain.h"
#include "foundation/uFormFields.h"
#include "foundation/uJSONParser.h"
#include "foundation/uTranslate.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uLoginFields.h"
#include "vault/uPasswordStrength.h"

#include <QDateTime>

namespace lm {

namespace {

// An unset hook means the real notice is sent, here and in ItemWritten, so a caller that wants no
// contact with the main program has to set both.
void VaultWriting(const TSaveNotices& notices)
{
    if (notices.vaultWriting)
        notices.vaultWriting();
    else
        NotifyMainVaultWriting();
}

void ItemWritten(const TSaveNotices& notices, const QByteArray& uuid)
{
    if (notices.itemWritten)
        notices.itemWritten(uuid);
    else
        NotifyMainItemWritten(uuid);
}

ISecureStringA TextOf(const TJSONAncestor* node)
{
    QByteArray text = JSONToText(node);
    return NewSecureStringA(std::move(text));
}

const TJSONObject* LibraryDetails(const TJSONObject* libraryAnswer)
{
    return ReadJSONObject(libraryAnswer, "details");
}

QString DomainOf(const QString& urls)
{
    return GetDomainOfURL(urls.section(u'\n', 0, 0), false);
}

// Why the vault's last save or create wrote nothing.
void TellFailure(TKeychain& vault, QString* failure)
{
    // Callers that do not want the reason pass null. For the others the text never stays empty,
    // because a missing format or a blank error is replaced by a general message.
    if (!failure)
        return;
    const TKeychainFormat* format = vault.GetFormat();
    *failure = format ? format->LastError() : QString();
    if (failure->isEmpty())
        *failure = Translate("The vault could not be written.");
}

// The login's current password into its history, before it is replaced.
void KeepOldPassword(TLmLogin& login)
{
    // Reads the password from the loaded fields, so it has to run after Load and before
    // SetPassword; later it would record the new password as the old one. An empty password leaves
    // no history entry.
    webform::TLmFields& fields = login.GetFields();
    const ISecureStringW old = fields.GetPassword();
    if (old && old->Length() > 0) {
        const ISecureStringA utf8 = SecureStringWToA(old);
        login.GetHistory().Add(utf8->Text().view(), QDateTime::currentSecsSinceEpoch());
    }
}

} // namespace

// The "{}" returned when there is nothing to store is a signal too: CreateSavedLogin sees it and
// leaves the item's details alone.
ISecureStringA SaveDetailsText(const TJSONObject* secureContents, const TJSONObject* libraryAnswer)
{
    // A library answer that is not an object leaves the page's own contents.
    if (const TJSONObject* details = LibraryDetails(libraryAnswer))
        return TextOf(details);
    return secureContents ? TextOf(secureContents) : NewSecureStringA(QByteArrayView("{}"));
}

// Chosen independently of the details text: a library answer whose details lack a "fields" array
// still falls back to the form's own fields. The final "[]" tells ReplaceSavedLogin to keep the
// fields already stored.
ISecureStringA SaveFieldsText(const TJSONObject* secureContents, const TJSONObject* libraryAnswer)
{
    const TJSONArray* fields = nullptr;
    if (GetJSONArray(LibraryDetails(libraryAnswer), "fields", fields))
        return TextOf(fields);
    if (GetJSONArray(secureContents, "fields", fields))
        return TextOf(fields);
    return NewSecureStringA(QByteArrayView("[]"));
}

QString SplitTags(const QString& tags)
{
    QStringList lines;
    // Runs of blanks leave no empty tags: "work  bank" becomes "work" and "bank" on two lines.
    for (const QString& tag : tags.split(u' ', Qt::SkipEmptyParts))
        lines << tag;
    return lines.join(u'\n');
}

// Takes one of two paths inside a single modify bracket: either just the password is exchanged, or
// title, addresses, tags, fields and folder are all set from the data. Both keep the previous
// password in the history first.
QByteArray ReplaceSavedLogin(TKeychain& vault, const QByteArray& uuid, const TSaveLoginData& data,
                             const TSaveNotices& notices, QString* failure)
{
    TLmOverview overview;
    // An unknown login returns before the first notice, so neither notice is sent and failure is
    // left untouched.
    if (uuid.isEmpty() || !vault.FindOverviewByUuid(uuid, overview, lmLive))
        return {};
    VaultWriting(notices);
    const QString domain = DomainOf(data.urls);
    bool written = false;
    {
        TLmLogin login(&vault, overview.Uuid);
        login.SetOverview(overview, false);
        login.BeginModify();
        {
            webform::TLmFields& fields = login.GetFields();
            fields.Load();
            KeepOldPassword(login);
            const ISecureStringW& last = data.lastPassword.Value;
            if (data.passwordOnly && last && IsRealPassword(last->View())) {
                fields.SetPassword(last->View());
                // A form input without a name leaves the stored field name as it is.
                if (!data.lastPassword.Name.isEmpty())
                    fields.GetField(fields.IndexOfPassword())->SetName(data.lastPassword.Name);
                // The changed fields go back into the login before EndModify, and LastSaveWritten
                // is asked after it, since it reports on that save.
                fields.Save();
                login.EndModify();
                written = login.LastSaveWritten();
                if (written)
                    TrashGeneratedPasswords(vault, domain, last);
            } else {
                login.SetTitle(data.title);
                login.SetURLs(true, data.urls);
                login.SetTags(SplitTags(data.tags));
                // Writing "[]" would replace the stored fields with an empty list.
                if (data.fieldsText && data.fieldsText->Text().view() != "[]")
                    login.SetDetailValue("fields", data.fieldsText->Text().view(), TJSONTextKind::Array);
                login.SetFolderUUID(data.folderUuid);
                login.EndModify();
                written = login.LastSaveWritten();
                if (written)
                    TrashGeneratedPasswords(vault, domain, data.password);
            }
        }
    }
    // The login object is already gone here, so the reason is taken from the vault's format.
    if (!written) {
        TellFailure(vault, failure);
        ItemWritten(notices, {});
        return {};
    }
    ItemWritten(notices, overview.Uuid);
    return overview.Uuid;
}

// Works in two stages: the factory commits the new item, then a modify bracket fills it. The user
// name and password strength are worked out from the item's own loaded fields, not from
// data.password, which serves only to find generated passwords to trash.
QByteArray CreateSavedLogin(TKeychain& vault, const TSaveLoginData& data, const TSaveNotices& notices,
                            QString* failure)
{
    VaultWriting(notices);
    QByteArray written;
    {
        TLmLoginFactory factory(&vault, data.folderUuid, data.urls, data.title);
        auto* login = dynamic_cast<TLmLogin*>(factory.Item());
        // No item: the format could not write its record.
        if (!login || !factory.Commit())
            TellFailure(vault, failure);
        else {
            // Set only after a successful Commit; an empty value is what the rest of the function
            // takes as failure.
            written = factory.Uuid();
            login->BeginModify();
            // Has to come before Load, because the user name and strength below are derived from
            // these details.
            if (data.detailsText && data.detailsText->Text().view() != "{}")
                login->SetDetailsJSON(data.detailsText);
            webform::TLmFields& fields = login->GetFields();
            fields.Load();
            login->SetUserNameInfo(fields.GetUserName());
            const ISecureStringA password = SecureStringWToA(fields.GetPassword());
            login->SetPasswordStrength(GetPasswordStrength(password->Text().view()));
            if (!data.tags.trimmed().isEmpty())
                login->SetTags(SplitTags(data.tags));
            login->SetURLs(true, data.urls);
            login->EndModify();
        }
    }
    if (!written.isEmpty())
        TrashGeneratedPasswords(vault, DomainOf(data.urls), data.password);
    // Sent on success and failure alike, so the notice given at the start is always followed by
    // its counterpart.
    ItemWritten(notices, written);
    return written;
}

// The user name and the password are updated independently. When the new password is null or
// IsRealPassword rejects it, the old one stays, no history entry is made and nothing is trashed,
// yet the call still returns true if the save was written.
bool ChangeSavedPassword(TKeychain& vault, const QByteArray& uuid, const ISecureStringW& newPassword,
                         const QString& userName, const QString& domain, const TSaveNotices& notices,
                         QString* failure)
{
    TLmOverview overview;
    if (uuid.isEmpty() || !vault.FindOverviewByUuid(uuid, overview, lmLive))
        return false;
    VaultWriting(notices);
    const bool real = newPassword && IsRealPassword(newPassword->View());
    bool written = false;
    {
        TLmLogin login(&vault, overview.Uuid);
        login.SetOverview(overview, false);
        login.BeginModify();
        webform::TLmFields& fields = login.GetFields();
        fields.Load();
        if (real)
            KeepOldPassword(login);
        // An empty user name does not erase the stored one, and a login without a user name field
        // is not given one.
        if (!userName.isEmpty() && fields.IndexOfUserName() >= 0)
            fields.SetUserName(userName);
        if (real)
            fields.SetPassword(newPassword->View());
        fields.Save();
        login.EndModify();
        written = login.LastSaveWritten();
    }
    if (!written) {
        TellFailure(vault, failure);
        ItemWritten(notices, {});
        return false;
    }
    ItemWritten(notices, overview.Uuid);
    // Skipped when only the user name was changed, since no generated password was then taken
    // over.
    if (real)
        TrashGeneratedPasswords(vault, domain, newPassword);
    return true;
}

} // namespace lm
