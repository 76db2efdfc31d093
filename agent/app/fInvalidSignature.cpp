/*
 * Shows a notice that a connected browser's signature could not be verified, with its text and
 * buttons laid out by BuildAgentNotice.
 */
#include "agent/app/fInvalidSignature.h"

#include "agent/app/uAgentNotice.h"
#include "agent/app/uAgentWindows.h"
#include "foundation/uTranslate.h"

namespace lm {

TFrmInvalidSignature::TFrmInvalidSignature(const QString& browserName, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmInvalidSignature"));
    // The name goes in after translation, so the lookup key is the same for every browser.
    const QString message = Translate("%s is connected but its code signature could not be verified.\r\n\r\n"
                                      "Filling and other features are disabled until this issue is resolved.")
                                .replace(QStringLiteral("%s"), browserName)
                                .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    BuildAgentNotice(*this, QStringLiteral("Lockmere"), message, {}, Translate("View Troubleshooting Guide"),
                     QStringLiteral("btnTroubleshoot"), Translate("Cancel"));
    // Takes the size of the finished contents, so CenterOn works with the full window.
    adjustSize();
}

void TFrmInvalidSignature::CenterOn(const QRect& browserWindow)
{
    CenterWindowOver(*this, browserWindow);
}

} // namespace lm
