#include "agent/app/uAgentWindows.h"

#include "agent/app/uAgentForms.h"
#include "foundation/uConstants.h"
#include "foundation/uSettings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace lm {

namespace {

inline constexpr TBuiltInStringSetting UpdateHelpPage{"ExtensionUpdateHelpPage",
                                                      "https://lockmere.tervalon.com/help/extension-updates"};
inline constexpr TBuiltInStringSetting DownloadPage{"ExtensionDownloadPage",
                                                    "https://lockmere.tervalon.com/download/extensions"};
inline constexpr TBuiltInStringSetting SignatureHelpPage{
    "InvalidSignatureHelpPage", "https://lockmere.tervalon.com/help/invalid-code-signature"};

// Brings a window back inside its screen each time it is shown: its frame's title and borders
// are known only then.
class TKeepOnScreen final : public QObject
{
  public:
    explicit TKeepOnScreen(QWidget& window) : QObject(&window), m_window(window)
    {
        setObjectName(QLatin1String(kName));
    }
    static constexpr char kName[] = "keepOnScreen";

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::Show)
            KeepWindowOnScreen(m_window);
        return false;
    }

  private:
    QWidget& m_window;
};

} // namespace

void KeepOnScreenWhenShown(QWidget& window)
{
    if (window.findChild<QObject*>(QLatin1String(TKeepOnScreen::kName), Qt::FindDirectChildrenOnly))
        return;
    window.installEventFilter(new TKeepOnScreen(window));
}

QRect AvailableAreaUnder(const QRect& rect)
{
    const QScreen* screen = nullptr;
    if (!rect.isEmpty()) {
        screen = QGuiApplication::screenAt(rect.center());
        if (!screen) {
            const QList<QScreen*> screens = QGuiApplication::screens();
            QList<QRect> monitors;
            for (const QScreen* each : screens)
                monitors.append(each->geometry());
            if (const int nearest = NearestMonitor(rect, monitors); nearest >= 0)
                screen = screens.at(nearest);
        }
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QPoint KeepInside(const QRect& frame, const QRect& area)
{
    if (area.isEmpty())
        return frame.topLeft();
    // A frame larger than the area keeps its top-left corner, and so its caption, inside.
    const int left = qMax(area.left(), qMin(frame.left(), area.left() + area.width() - frame.width()));
    const int top = qMax(area.top(), qMin(frame.top(), area.top() + area.height() - frame.height()));
    return {left, top};
}

void CenterWindowOver(QWidget& window, const QRect& over)
{
    const QRect room = AvailableAreaUnder(over);
    const QRect area = over.isEmpty() ? room : over;
    QRect frame(QPoint(), window.frameGeometry().size());
    frame.moveCenter(area.center());
    window.move(KeepInside(frame, room));
    KeepOnScreenWhenShown(window);
}

void KeepWindowOnScreen(QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QPoint inside = KeepInside(frame, AvailableAreaUnder(frame));
    if (inside != frame.topLeft())
        window.move(inside);
}

void BringWindowForward(QWidget& window)
{
    window.raise();
    window.activateWindow();
}

TForeignOwner::TForeignOwner(QWidget& window, quintptr owner)
{
    if (owner)
        m_foreign.reset(QWindow::fromWinId(WId(owner)));
    if (!m_foreign)
        return;
    window.winId();
    if (QWindow* handle = window.windowHandle())
        handle->setTransientParent(m_foreign.get());
}

TForeignOwner::~TForeignOwner() = default;

QString ExtensionUpdateHelpUrl()
{
    return ReadBuiltInSetting(UpdateHelpPage);
}

QString ExtensionDownloadUrl()
{
    return ReadBuiltInSetting(DownloadPage);
}

QString InvalidSignatureHelpUrl()
{
    return ReadBuiltInSetting(SignatureHelpPage);
}

} // namespace lm
