// What the agent's stay-on-top windows share: placement over the browser's window, coming to
// the front when shown, and the maker's pages they open.
#pragma once

#include <QRect>
#include <QString>

class QWidget;

namespace lm {

// Centred over `over`, or over the primary screen when `over` is empty; kept on the screen.
void CenterWindowOver(QWidget& window, const QRect& over);
// Raised and activated.
void BringWindowForward(QWidget& window);

QString ExtensionUpdateHelpUrl();
QString ExtensionDownloadUrl();
QString InvalidSignatureHelpUrl();

} // namespace lm
