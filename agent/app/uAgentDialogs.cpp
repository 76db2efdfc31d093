/*
 * Asks or tells the user about a browser in a modal window, centred on that browser and brought
 * forward before its loop starts. Each call blocks until its window closes. Accepting grants the
 * pairing in one case and opens a web page in the other two.
 */
#include "agent/app/uAgentDialogs.h"

#include "agent/app/fAuthRegister.h"
#include "agent/app/fAuthRequired.h"
#include "agent/app/fInvalidSignature.h"
#include "agent/app/uAgentWindows.h"
#include "platform/vcl/VclModal.h"

#include <QDesktopServices>
#include <QUrl>

namespace lm {

bool TAgentDialogs::AuthorizePairing(const QString& browserName, const QString& code,
                                     const QRect& browserWindow)
{
    TFrmAuthRegister window(browserName, code, m_owner);
    window.CenterOn(browserWindow);
    BringWindowForward(window);
    // Closing the window in another way than accepting it counts as a refusal.
    return ModalExec(TLoopSite::AgentPairing, window) == QDialog::Accepted;
}

void TAgentDialogs::ShowExtensionOutOfDate(const QString& browserName, const QRect& browserWindow)
{
    TFrmAuthRequired window(browserName, m_owner);
    window.CenterOn(browserWindow);
    BringWindowForward(window);
    if (ModalExec(TLoopSite::AgentOutOfDate, window) == QDialog::Accepted)
        QDesktopServices::openUrl(QUrl(ExtensionDownloadUrl()));
}

void TAgentDialogs::ShowInvalidSignature(const QString& browserName, const QRect& browserWindow,
                                         quintptr owner)
{
    TFrmInvalidSignature window(browserName, m_owner);
    // Declared after the window, so it is destroyed first, while the window it refers to still
    // exists.
    const TForeignOwner browser(window, owner);
    window.CenterOn(browserWindow);
    BringWindowForward(window);
    if (ModalExec(TLoopSite::AgentInvalidSignature, window) == QDialog::Accepted)
        QDesktopServices::openUrl(QUrl(InvalidSignatureHelpUrl()));
}

} // namespace lm
