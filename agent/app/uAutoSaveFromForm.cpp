/*
 * Turns a posted browser form into the input of the three save windows. The form's fields become a
 * JSON object for the first two windows, while the update window gets its passwords and user name
 * directly. MakeIESaveWindows binds these steps to the agent's hooks, so a caller needs to pass
 * only an offer. The first window runs modally and yields its position, which a later offer can
 * carry so that the next window opens in the same place.
 */
#include "agent/app/uAutoSaveFromForm.h"

#include "agent/app/fAutoSave1.h"
#include "agent/app/fAutoSave2.h"
#include "agent/app/fAutoSave3.h"
#include "agent/app/uAutoSaveShow.h"
#include "platform/vcl/VclModal.h"

namespace lm {

namespace {

QByteArray FormTypeCode(TLmFieldType kind)
{
    switch (kind) {
    case ftPassword:
        return "P";
    case ftCheckBox:
        return "C";
    case ftSelect:
        return "S";
    case ftTextArea:
        return "A";
    case ftRadio:
        return "R";
    case ftButton:
        return "B";
    // Kinds without a case of their own are written as plain text fields.
    default:
        return "T";
    }
}

void SetFormMember(TJSONObject* object, QByteArrayView name, const QString& value)
{
    // Empty attributes are left out altogether, which lets the caller tell from the member count
    // whether the form had any.
    if (!value.isEmpty())
        SetJSONString(object, name, value.toUtf8(), false);
}

TAutoSaveServices IEWindowServices(const TIESaveWindowSide& side, TXWindow frame)
{
    TAutoSaveServices services;
    services.beginModal = side.beginModal;
    services.endModal = side.endModal;
    services.suspendAutoLock = side.suspendAutoLock;
    services.resumeAutoLock = side.resumeAutoLock;
    services.notices = side.notices;
    // The rectangle is taken once, as the services are built. Without a hook or a frame window it
    // is empty.
    services.browserRect = side.windowRect && frame ? side.windowRect(frame) : QRect();
    services.forceForeground = side.forceForeground;
    return services;
}

} // namespace

// Each lambda keeps its own copy of the hooks, so `side` need not outlive the call. The vault is
// asked for anew at every window, and its hook must be set because it is called without a check.
// secureDesktopLogin stays unset here.
TIESaveWindows MakeIESaveWindows(const TIESaveWindowSide& side)
{
    TIESaveWindows windows;
    windows.askRetryUnlock = [](TXWindow) { return AskRetryUnlock(); };
    windows.showSave1 = [side](const TIESaveOffer& offer) {
        return RunSave1FromForm(offer, side.vault(), IEWindowServices(side, offer.frameWindow));
    };
    windows.showSave2 = [side](const TIESaveOffer& offer) {
        CreateSave2FromForm(offer, side.vault(), IEWindowServices(side, offer.frameWindow))->show();
    };
    windows.showSave3 = [side](const TIESaveOffer& offer) {
        CreateSave3FromForm(offer, side.vault(), IEWindowServices(side, offer.frameWindow))->show();
    };
    return windows;
}

std::unique_ptr<TJSONObject> SecureContentsFromForm(const TLmFormFields& fields, const TLmFormInfo& form)
{
    // Both are indexes into `fields`, negative when nothing fits; a negative one matches no entry
    // in the loop below.
    const int user = FindFormUsernameField(fields);
    const int password = FindFormPasswordField(fields);
    auto contents = std::make_unique<TJSONObject>();
    auto list = std::make_unique<TJSONArray>();
    for (size_t i = 0; i < fields.size(); ++i) {
        auto entry = std::make_unique<TJSONObject>();
        SetJSONString(entry.get(), "name", fields[i].Name.toUtf8(), false);
        QByteArray value = fields[i].Value.toUtf8();
        SetJSONString(entry.get(), "value", value, true);
        // Zeroes the UTF-8 copy, which must wait until the entry has been given the value.
        std::fill(value.begin(), value.end(), '\0');
        SetJSONString(entry.get(), "type", FormTypeCode(fields[i].Kind), false);
        // With user 0 and password 1 of three fields, the designations are "username", "password"
        // and an empty string. The user name is tested first, so it wins should both indexes be
        // equal.
        const QByteArray designation = int(i) == user ? "username" : int(i) == password ? "password" : "";
        SetJSONString(entry.get(), "designation", designation, false);
        list->Add(std::move(entry));
    }
    SetJSONValue(contents.get(), "fields", std::move(list), true);
    auto html = std::make_unique<TJSONObject>();
    SetFormMember(html.get(), "htmlID", form.Id);
    SetFormMember(html.get(), "htmlName", form.Name);
    SetFormMember(html.get(), "htmlMethod", form.Method);
    SetFormMember(html.get(), "htmlAction", form.Action);
    // A form with no attributes gets no "htmlForm" member rather than an empty one.
    if (html->Count() > 0)
        SetJSONValue(contents.get(), "htmlForm", std::move(html), false);
    return contents;
}

std::optional<QPoint> RunSave1FromForm(const TIESaveOffer& offer, TKeychain* vault,
                                       TAutoSaveServices services)
{
    // Declared before the window, so it is destroyed after it and the raw pointer stays good
    // throughout the modal run.
    const std::unique_ptr<TJSONObject> contents = SecureContentsFromForm(offer.fields, offer.form);
    TFrmAutoSave1 form(quintptr(offer.frameWindow), contents.get(), offer.title, offer.url, vault,
                       std::move(services));
    if (form.ShowModal(TLoopSite::AgentSaveFromForm) != mrOk)
        return std::nullopt;
    return form.pos();
}

TFrmAutoSave2* CreateSave2FromForm(const TIESaveOffer& offer, TKeychain* vault, TAutoSaveServices services)
{
    // Freed on return while the window lives on, so the window must not use this pointer after its
    // constructor.
    const std::unique_ptr<TJSONObject> contents = SecureContentsFromForm(offer.fields, offer.form);
    auto* save = new TFrmAutoSave2(quintptr(offer.frameWindow), contents.get(), offer.title, offer.url, vault,
                                   std::move(services));
    save->SetPassword(offer.password);
    save->SetLastPassword(offer.lastPassword);
    // Without a position in the offer, the window stays where its constructor left it.
    if (offer.position)
        save->move(*offer.position);
    return save;
}

TFrmAutoSave3* CreateSave3FromForm(const TIESaveOffer& offer, TKeychain* vault, TAutoSaveServices services)
{
    auto* update =
        new TFrmAutoSave3(quintptr(offer.frameWindow), offer.title, offer.url, vault, std::move(services));
    // Picks the login by the old password, the one the offer says it holds now; the new one is set
    // apart from it.
    update->SelectLoginByPassword(offer.oldPassword);
    update->SetNewPassword(offer.newPassword);
    const int user = FindFormUsernameField(offer.fields);
    // The check must precede the cast: -1 as size_t would be a huge index.
    if (user >= 0)
        update->SetUserName(offer.fields[size_t(user)].Value);
    if (offer.position)
        update->move(*offer.position);
    return update;
}

} // namespace lm
