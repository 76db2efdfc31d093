// What the save windows write: a replaced login, a new login, a changed password, each in one
// modify bracket between the two notices to the main program, with the site's generated
// passwords that the saved one took over moved to the trash.
#pragma once

#include "agent/app/uAutoSaveRoad.h"
#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace lm {

class TKeychain;

// The main program's write notices; the real ones by default.
struct TSaveNotices
{
    std::function<void()> vaultWriting;
    std::function<void(const QByteArray& uuid)> itemWritten;
};

// The details and fields texts of the base window: the secure contents and its "fields", or the
// library's "details" and its "fields" when they are an object and an array.
ISecureStringA SaveDetailsText(const TJSONObject* secureContents, const TJSONObject* libraryAnswer);
ISecureStringA SaveFieldsText(const TJSONObject* secureContents, const TJSONObject* libraryAnswer);

// Tags text split at blanks, one a line.
QString SplitTags(const QString& tags);

struct TSaveLoginData
{
    QString title;
    // One a line, the first the location.
    QString urls;
    QString tags;
    QByteArray folderUuid;
    ISecureStringA detailsText;
    ISecureStringA fieldsText;
    // The form's password.
    ISecureStringW password = NewSecureStringW(QStringView());
    // "Replace password only": the other password of the form goes into the login.
    bool passwordOnly = false;
    TLastPassword lastPassword;
};

// Each write below tells the main program an empty identifier when it wrote nothing, and puts
// the vault's reason into `failure` when the vault could not be written (a missing login leaves
// it empty); the vault is then as it was, and the same call may be tried again.

// The login's identifier; empty when it is not found or could not be written.
QByteArray ReplaceSavedLogin(TKeychain& vault, const QByteArray& uuid, const TSaveLoginData& data,
                             const TSaveNotices& notices, QString* failure = nullptr);
// The new login's identifier; empty when the factory did not commit.
QByteArray CreateSavedLogin(TKeychain& vault, const TSaveLoginData& data, const TSaveNotices& notices,
                            QString* failure = nullptr);
// False when the login is not found or could not be written.
bool ChangeSavedPassword(TKeychain& vault, const QByteArray& uuid, const ISecureStringW& newPassword,
                         const QString& userName, const QString& domain, const TSaveNotices& notices,
                         QString* failure = nullptr);

} // namespace lm
