// What the agent's stay-on-top windows share: placement over the browser's window, coming to
// the front when shown, and the maker's pages they open.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

class QObject;
class QWidget;
class QWindow;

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

// While it lives, another program's window (the browser's) owns the window, so that the window
// manager keeps the window above it and with it; nothing for owner 0. It holds each time the
// window shows, also when later flags made its native window anew.
class TForeignOwner
{
  public:
    TForeignOwner(QWidget& window, quintptr owner);
    ~TForeignOwner();
    TForeignOwner(const TForeignOwner&) = delete;
    TForeignOwner& operator=(const TForeignOwner&) = delete;

  private:
    std::unique_ptr<QWindow> m_foreign;
    std::unique_ptr<QObject> m_onShow;
};

QString ExtensionUpdateHelpUrl();
QString ExtensionDownloadUrl();
QString InvalidSignatureHelpUrl();

} // namespace lm
