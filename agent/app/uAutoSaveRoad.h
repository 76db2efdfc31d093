// Whether a submitted login form is offered for saving, and in which window: the form readers
// and the decision road, over the payload, the vault and the settings, with the interactive
// steps (secure desktop, the unlock window) reached through hooks so that tests run without
// windows.
#pragma once

#include "foundation/uJSON.h"
#include "foundation/uSecureString.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace lm {

class TKeychain;

// A password input of the submitted form: its field name and its value.
struct TLastPassword
{
    QString Name;
    ISecureStringW Value = NewSecureStringW(QStringView());
};

// More inputs than any real login form has; such a form is taken for hostile input.
inline constexpr qsizetype kMaxSaveFormFields = 500;
// The location marking a mail provider's embedded sign-in page, never offered for saving. Empty:
// no location is excluded.
inline constexpr QStringView kEmbeddedSignInMarker = {};

// The value of the first field designated "username".
QString FormUserName(const TJSONObject* secureContents);
// The first "password" field with a character other than "*", else the last one.
ISecureStringW FormPassword(const TJSONObject* secureContents);
// From the last field back, the first real-valued password-type field whose value differs from
// `password` (any one when it is empty).
TLastPassword FormOtherPassword(const TJSONObject* secureContents, const ISecureStringW& password);
// Whether "fields" is an array of at most kMaxSaveFormFields objects whose members that the
// readers use are strings.
bool IsValidSecureContents(const TJSONObject* secureContents);

// The form-filling library's kind-5 answer for a collected page; nullptr without one.
std::unique_ptr<TJSONObject> NoeticSaveAnswer(const QString& noeticFolder, const TJSONObject& document);
// The library's title, else the tab's host without "www.", else the login's overview title.
QString SaveTitle(const TJSONObject& login, const TJSONObject* libraryAnswer);

enum class TSaveWindow {
    None,
    Save2,
    Save3,
};

// What the extension's "saveLogin" carries, and where it came from.
struct TSaveLoginRequest
{
    const TJSONObject* payload = nullptr;
    QString sourceName;
    // The connection has "NextGenFillItem".
    bool nextGen = false;
    QString noeticFolder;
    quintptr owner = 0;
    QStringView signInMarker = kEmbeddedSignInMarker;
};

// What the unlock window needs to show.
struct TSave1Args
{
    quintptr owner = 0;
    const TJSONObject* secureContents = nullptr;
    QString title;
    QString urls;
};

struct TSaveRoadHooks
{
    std::function<void()> beginModal;
    std::function<void()> endModal;
    // The vault and its writable path (the main-program link's check); true when unset.
    std::function<bool(TKeychain& vault)> vaultUsable;
    std::function<bool()> componentsPresent;
    // -1 the secure desktop cannot be used, 0 cancelled, else `password` holds the answer.
    std::function<int(quintptr owner, const QString& title, ISecureStringW& password)> secureDesktopLogin;
    // The "could not be unlocked" box; true for Retry.
    std::function<bool(quintptr owner)> askRetryUnlock;
    // The unlock window, modal; its position when it closed with OK.
    std::function<std::optional<QPoint>(const TSave1Args& args)> showSave1;
    std::function<bool(int index)> readSetting;
};

// Which window to show, with what.
struct TSaveDecision
{
    TSaveWindow window = TSaveWindow::None;
    QString title;
    QString urls;
    std::unique_ptr<TJSONObject> secureContents;
    // Only for a connection with "NextGenFillItem".
    std::unique_ptr<TJSONObject> document;
    // Save2: the form's password; Save3: the new password.
    ISecureStringW password = NewSecureStringW(QStringView());
    // Save2: the other password of the form.
    TLastPassword lastPassword;
    // Save3: the password the login holds now.
    ISecureStringW oldPassword = NewSecureStringW(QStringView());
    // Save3: the login holding the old password, and the form's user name.
    QByteArray loginUuid;
    QString userName;
    std::optional<QPoint> position;
};

// Logs malformed input as "Invalid incoming data from %s" and answers None.
TSaveDecision DecideSaveLogin(TKeychain* vault, const TSaveLoginRequest& request,
                              const TSaveRoadHooks& hooks);

} // namespace lm
