/*
 * Fills in the texts of an out-of-date extension notice and leaves the controls and their wiring
 * to BuildAgentNotice. The constructor settles the window's size, so CenterOn comes after it.
 */
#include "agent/app/fAuthRequired.h"

#include "agent/app/uAgentNotice.h"
#include "agent/app/uAgentWindows.h"
#include "foundation/uTranslate.h"

namespace lm {

TFrmAuthRequired::TFrmAuthRequired(const QString& browserName, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmAuthRequired"));
    const QString message =
        Translate("Lockmere needs a newer extension to be used with %s.\r\n\r\nPlease update "
                  "your browser extension in order to continue.")
            .replace(QStringLiteral("%s"), browserName)
            .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Both parts are escaped because they land in HTML, where an ampersand in the address or the
    // translation would otherwise be read as markup. The two-argument arg fills both places in one
    // pass.
    const QString link = QStringLiteral("<a href=\"%1\">%2</a>")
                             .arg(ExtensionUpdateHelpUrl().toHtmlEscaped(),
                                  Translate("How to keep the extension up to date").toHtmlEscaped());
    BuildAgentNotice(*this, Translate("Your Lockmere Browser Extension is Out Of Date"), message, link,
                     Translate("Update Now"), QStringLiteral("btnUpdate"), Translate("Not Now"));
    adjustSize();
}

void TFrmAuthRequired::CenterOn(const QRect& browserWindow)
{
    CenterWindowOver(*this, browserWindow);
}

} // namespace lm
