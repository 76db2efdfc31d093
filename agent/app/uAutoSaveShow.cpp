/*
 * Carries a save request from the decision to a window on screen. ShowSaveLogin fills the hooks of
 * the road from its context and calls DecideSaveLogin, which may run the modal unlock form through
 * one of them before it returns. The decision then selects the window to build, and that window is
 * filled, placed, shown without blocking and returned.
 */
#include "agent/app/uAutoSaveShow.h"

#include "agent/app/fAutoSave1.h"
#include "agent/app/fAutoSave2.h"
#include "agent/app/fAutoSave3.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"

#include <QMessageBox>

namespace lm {

namespace {

// The services are copied out of the context rather than pointing to it, since a save window stays
// open after ShowSaveLogin has returned.
TAutoSaveServices WindowServices(const TSaveLoginContext& context)
{
    TAutoSaveServices services;
    services.beginModal = context.beginModal;
    services.endModal = context.endModal;
    services.suspendAutoLock = context.hooks.suspendAutoLock;
    services.resumeAutoLock = context.hooks.resumeAutoLock;
    services.notices = context.hooks.notices;
    services.browserRect = context.browserRect;
    services.forceForeground = context.forceForeground;
    return services;
}

} // namespace

bool AskRetryUnlock()
{
    const QString vaultName = Translate("Lockmere Vault");
    QMessageBox box(
        QMessageBox::Critical, Translate("Unable to unlock %s").replace(QStringLiteral("%s"), vaultName),
        Translate("Your %s could not be unlocked with the password you provided. Please verify the "
                  "password and try again.")
            .replace(QStringLiteral("%s"), vaultName),
        QMessageBox::Retry | QMessageBox::Cancel);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Cancel, or closing the box, gives false, which ends the save in UnlockOnSecureDesktop.
    return ModalExec(TLoopSite::AgentRetryUnlock, box) == QMessageBox::Retry;
}

QObject* SaveWindowObject(QWidget* window)
{
    return window;
}

QWidget* ShowSaveLogin(const TSaveLoginContext& context)
{
    TSaveRoadHooks road;
    road.beginModal = context.beginModal;
    road.endModal = context.endModal;
    road.vaultUsable = context.hooks.vaultUsable;
    road.componentsPresent = context.hooks.componentsPresent;
    road.secureDesktopLogin = context.hooks.secureDesktopLogin;
    // The box takes no owner, so the handle is dropped. The readSetting hook stays unset, which
    // makes the road read the stored settings.
    road.askRetryUnlock = [](quintptr) { return AskRetryUnlock(); };
    road.showSave1 = context.hooks.showSave1;
    // The lambda may hold the context by reference because the road calls it only inside
    // DecideSaveLogin, while the context is still alive.
    if (!road.showSave1)
        road.showSave1 = [&context](const TSave1Args& args) -> std::optional<QPoint> {
            TFrmAutoSave1 form(args.owner, args.secureContents, args.title, args.urls, context.vault,
                               WindowServices(context));
            if (form.ShowModal(TLoopSite::AgentSaveLogin) != mrOk)
                return std::nullopt;
            // The form is hidden by now but still exists, so its last position can be read and
            // passed on to the window that follows.
            return form.pos();
        };
    TSaveDecision decision = DecideSaveLogin(context.vault, context.request, road);
    TFrmAutoSaveBase* window = nullptr;
    if (decision.window == TSaveWindow::Save2) {
        // The JSON pointers belong to decision, which dies when this function returns, so they are
        // valid for the window only until then.
        auto* save = new TFrmAutoSave2(context.request.owner, decision.secureContents.get(), decision.title,
                                       decision.urls, context.vault, WindowServices(context),
                                       decision.document.get(), context.request.noeticFolder);
        save->SetPassword(decision.password);
        save->SetLastPassword(decision.lastPassword);
        window = save;
    } else if (decision.window == TSaveWindow::Save3) {
        auto* update = new TFrmAutoSave3(context.request.owner, decision.title, decision.urls, context.vault,
                                         WindowServices(context));
        // The login is found by the password it holds now, so this takes the old password and not
        // the new one.
        update->SelectLoginByPassword(decision.oldPassword);
        update->SetNewPassword(decision.password);
        update->SetUserName(decision.userName);
        window = update;
    }
    if (!window)
        return nullptr;
    // Set only when the unlock form ran; the next window then opens where the user left that form.
    // Otherwise the window keeps its own placement.
    if (decision.position)
        window->move(*decision.position);
    window->show();
    if (context.hooks.onShown)
        context.hooks.onShown(window);
    return window;
}

} // namespace lm
