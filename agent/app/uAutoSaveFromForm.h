// The save windows made from a form as the Internet Explorer helper posts it (name=value
// inputs with their kinds and the form's attributes) instead of an extension's secure contents.
#pragma once

#include "agent/app/fAutoSaveBase.h"
#include "agent/app/uAutoSaveRoad.h"
#include "foundation/uFormFields.h"
#include "platform/win/WinInput.h"

#include <QPoint>

#include <functional>
#include <optional>

class QWidget;

namespace lm {

class TFrmAutoSave2;
class TFrmAutoSave3;

// What a save window of the link is made with.
struct TIESaveOffer
{
    int mode = 0; // 0 auto-save, 1 manual save, 2 change password
    TXWindow frameWindow = 0;
    TLmFormInfo form;
    TLmFormFields fields;
    QString title;
    QString url;
    std::optional<QPoint> position;
    // Save2: the form's password and its other password.
    ISecureStringW password = NewSecureStringW(QStringView());
    TLastPassword lastPassword;
    // Save3: the password the login holds now and the new one.
    ISecureStringW oldPassword = NewSecureStringW(QStringView());
    ISecureStringW newPassword = NewSecureStringW(QStringView());
};

// The save windows and the unlock steps before them; each unset hook shows nothing.
struct TIESaveWindows
{
    // -1 refused or not usable, 0 cancelled, else `password` holds the answer.
    std::function<int(TXWindow owner, ISecureStringW& password)> secureDesktopLogin;
    // The "could not be unlocked" box; true for Retry.
    std::function<bool(TXWindow owner)> askRetryUnlock;
    // The unlock-to-save window, modal; its position when it closed with OK.
    std::function<std::optional<QPoint>(const TIESaveOffer& offer)> showSave1;
    std::function<void(const TIESaveOffer& offer)> showSave2;
    std::function<void(const TIESaveOffer& offer)> showSave3;
};

// The windows below with the agent's hooks: the modal brackets, the browser's rectangle and
// foreground, auto-lock, the notices and the "could not be unlocked" box.
struct TIESaveWindowSide
{
    std::function<TKeychain*()> vault;
    std::function<void()> beginModal;
    std::function<void()> endModal;
    std::function<QRect(TXWindow window)> windowRect;
    std::function<void(quintptr window)> forceForeground;
    std::function<void()> suspendAutoLock;
    std::function<void()> resumeAutoLock;
    TSaveNotices notices;
};
TIESaveWindows MakeIESaveWindows(const TIESaveWindowSide& side);

// The form as secure contents: "fields" with name, value, type and the user-name and password
// designations the heuristics find, and "htmlForm" with the form's attributes.
std::unique_ptr<TJSONObject> SecureContentsFromForm(const TLmFormFields& fields, const TLmFormInfo& form);

// The unlock-to-save window, run modally; its position when it closed with OK.
std::optional<QPoint> RunSave1FromForm(const TIESaveOffer& offer, TKeychain* vault,
                                       TAutoSaveServices services);
// The save and change-password windows, shown not modally at the offer's position (they free
// themselves on close).
TFrmAutoSave2* CreateSave2FromForm(const TIESaveOffer& offer, TKeychain* vault, TAutoSaveServices services);
TFrmAutoSave3* CreateSave3FromForm(const TIESaveOffer& offer, TKeychain* vault, TAutoSaveServices services);

} // namespace lm
