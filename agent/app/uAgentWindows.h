// What the agent's stay-on-top windows share: placement over the browser's window, coming to
// the front when shown, and the maker's pages they open.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

class QWidget;

namespace lm {

// The available area of the screen under the rectangle's centre, else of the screen nearest to
// it; the primary screen's for an empty rectangle.
QRect AvailableAreaUnder(const QRect& rect);
// The frame's top-left corner moved so that the frame lies inside the area; a frame larger than
// the area keeps its top-left corner inside.
QPoint KeepInside(const QRect& frame, const QRect& area);
// Centred over `over`, or over the primary screen when `over` is empty; kept inside the
// available area of the screen under `over`.
void CenterWindowOver(QWidget& window, const QRect& over);
// Moves a window whose frame passes the available area of its screen back inside it.
void KeepWindowOnScreen(QWidget& window);
// KeepWindowOnScreen each time the window is shown.
void KeepOnScreenWhenShown(QWidget& window);
// Raised and activated.
void BringWindowForward(QWidget& window);

QString ExtensionUpdateHelpUrl();
QString ExtensionDownloadUrl();
QString InvalidSignatureHelpUrl();

} // namespace lm
