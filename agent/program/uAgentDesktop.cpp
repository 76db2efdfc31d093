/*
 * Connects the websocket agent to the desktop through replaceable callbacks. ProgramDesktopUnits
 * supplies the program's own units, and AddDesktopServices wraps the units that are set into the
 * service slots that are still empty, so a slot filled beforehand wins. The secure-desktop login
 * is built in layers: AgentSecureDesktopLogin turns a window into a monitor number for the
 * launcher, and SaveSecureDesktopLogin puts a fixed label on such a login. ShowErrorDialogOver
 * stands apart and uses none of these callbacks.
 */
#include "agent/program/uAgentDesktop.h"

#include "agent/app/uAgentClipboard.h"
#include "agent/app/uAgentForms.h"
#include "agent/app/uAgentWindows.h"
#include "agent/app/uCopyTOTP.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "shell/fErrorDlg.h"
#include "ui/uAutoType.h"
#include "ui/uClipboard.h"
#include "ui/uTOTP.h"

#include <QGuiApplication>
#include <QScopeGuard>
#include <QScreen>

#include <memory>

namespace lm {

TAgentDesktopUnits ProgramDesktopUnits()
{
    TAgentDesktopUnits units;
    units.clipboard = []() -> TLmClipboard& { return GetLmClipboard(); };
    units.copyTOTP = [] { return CopyTOTPInstance(); };
    units.typer = []() -> TAutoTyper& { return GetAutoTyper(); };
    units.input = []() -> IAutoTypeInput& { return GetAutoTypeInput(); };
    units.copiedNotice = [](const QRect& frame, TXWindow owner) {
        ShowCopiedNoticeOnFrame(frame, QString(), owner);
    };
    // beginModal and endModal stay unset here; a caller that wants them must set them before
    // AddDesktopServices, which copies the units.
    return units;
}

QByteArray OneTimeCodeOf(QByteArrayView uri)
{
    try {
        return TOTP::GenerateFromURI(uri);
    } catch (...) {
        // A field that holds no usable secret gives no code; the fill goes on without one.
        return {};
    }
}

void AddDesktopServices(TAgent4Services& services, const TAgentDesktopUnits& units)
{
    if (!services.setClipboardText && units.clipboard)
        services.setClipboardText = [units](QStringView text) { units.clipboard().SetText(text); };
    // The desktop is copied at this moment, so services.desktop has to be set before this call;
    // otherwise the notice gets an empty frame.
    if (!services.showCopiedNotice && units.copiedNotice)
        services.showCopiedNotice = [units, desktop = services.desktop](TXWindow owner) {
            const QRect frame = desktop && owner ? desktop->WindowRect(owner) : QRect();
            if (units.beginModal)
                units.beginModal();
            // The server resumes also when the notice throws.
            const auto resume = qScopeGuard([&units] {
                if (units.endModal)
                    units.endModal();
            });
            units.copiedNotice(frame, owner);
        };
    if (!services.oneTimeCode)
        services.oneTimeCode = OneTimeCodeOf;
    if (!services.copyOneTimeCode && units.copyTOTP)
        services.copyOneTimeCode = [units](const QString& code) {
            if (TCopyTOTP* copy = units.copyTOTP())
                copy->Copy(code);
        };
    // Typing needs both units; with one missing, both auto-type slots stay as they were.
    if (units.typer && units.input) {
        if (!services.autoTypeText)
            services.autoTypeText = [units](TXWindow window, QStringView text, bool selectAll,
                                            bool pressEnter) {
                return AutoTypeText(units.typer(), units.input(), window, text, selectAll, pressEnter);
            };
        if (!services.autoTypeCredentials)
            services.autoTypeCredentials = [units](TXWindow window, QStringView userName,
                                                   QStringView password, bool pressEnter, bool selectAll) {
                // Here pressEnter comes before selectAll, the reverse of autoTypeText. Both are
                // bool, so a swap would compile unnoticed.
                return AutoTypeCredentials(units.typer(), units.input(), window, userName, password,
                                           pressEnter, selectAll);
            };
    }
}

int MonitorNumberOf(const QRect& frame)
{
    if (frame.isEmpty())
        return 0;
    QList<QRect> monitors;
    for (const QScreen* screen : QGuiApplication::screens())
        monitors.append(screen->geometry());
    // NearestMonitor gives an index from 0, so index 1 becomes monitor 2. The promised 0 for an
    // empty screen list depends on it answering -1 there.
    return NearestMonitor(frame, monitors) + 1;
}

TSecureDesktopLogin AgentSecureDesktopLogin(std::function<QRect(TXWindow window)> windowRect,
                                            TSecureDesktopLauncher launcher)
{
    return [windowRect = std::move(windowRect),
            launcher = std::move(launcher)](quintptr window, const QString& label, ISecureStringW& password) {
        // Without a window or a way to measure it the frame is empty, which MonitorNumberOf turns
        // into 0, no preference.
        const QRect frame = windowRect && window ? windowRect(TXWindow(window)) : QRect();
        return launcher ? launcher(MonitorNumberOf(frame), label, password) : -1;
    };
}

std::function<int(TXWindow owner, ISecureStringW& password)> SaveSecureDesktopLogin(TSecureDesktopLogin login)
{
    // An empty login stays an empty function, so that callers can still test for it. A login from
    // AgentSecureDesktopLogin always passes this test, even without a launcher, and then answers
    // -1 when called.
    if (!login)
        return {};
    return [login = std::move(login)](TXWindow owner, ISecureStringW& password) {
        return login(owner, Translate("Unlock to save this Login"), password);
    };
}

void ShowErrorDialogOver(TXWindow owner, const QRect& ownerRect, const QString& text)
{
    TFrmErrorDlg dialog;
    dialog.SetErrorText(text);
    // Declared after the dialog and so destroyed before it: the ownership link never outlives the
    // dialog it refers to.
    const TForeignOwner browser(dialog, owner);
    CenterWindowOver(dialog, ownerRect);
    dialog.ShowModal(TLoopSite::AgentErrorDialog);
}

} // namespace lm
