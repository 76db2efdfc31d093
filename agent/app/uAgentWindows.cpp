/*
 * Places the agent's windows and ties them to other programs' windows, mostly through event
 * filters that act at the moment a window is resized or shown. Centring computes a frame position
 * over a given rectangle, clamps it to the available area of the screen there, and leaves a helper
 * on the window that repeats this until the window is mapped. A second helper then checks the
 * final frame at each show. Both are children of the window and are found again by object name, so
 * repeated calls reuse them. Ownership by a foreign window works alike, but lasts only as long as
 * its TForeignOwner.
 */
#include "agent/app/uAgentWindows.h"

#include "agent/app/uAgentForms.h"
#include "foundation/uConstants.h"
#include "foundation/uSettings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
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
        // False lets the event go on to the window, which still has to handle it.
        return false;
    }

  private:
    QWidget& m_window;
};

// Centres the window again each time its size changes before it maps: a message box, for one,
// lays itself out only as it shows.
class TCentredUntilMapped final : public QObject
{
  public:
    explicit TCentredUntilMapped(QWidget& window) : QObject(&window), m_window(window)
    {
        setObjectName(QLatin1String(kName));
        window.installEventFilter(this);
    }
    static constexpr char kName[] = "centredUntilMapped";
    void SetArea(const QRect& over) { m_over = over; }
    void Centre() const
    {
        const QRect room = AvailableAreaUnder(m_over);
        // With no rectangle to centre over, the window goes to the middle of the available area,
        // here the primary screen's.
        const QRect area = m_over.isEmpty() ? room : m_over;
        QRect frame(QPoint(), m_window.frameGeometry().size());
        frame.moveCenter(area.center());
        // A 400x200 frame over an 800x600 rectangle at (100, 100) gets its corner at (300, 300),
        // then is clamped to the screen's area.
        m_window.move(KeepInside(frame, room));
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Once the window is mapped, resizing no longer recentres it, so a position the user chose
        // is kept.
        if (watched == &m_window && event->type() == QEvent::Resize && !m_window.testAttribute(Qt::WA_Mapped))
            Centre();
        return false;
    }

  private:
    QWidget& m_window;
    QRect m_over;
};

// Sets the owner as the window maps: the platform reads it then, from the native window of the
// moment.
class TOwnedWhenShown final : public QObject
{
  public:
    // Has no parent, since its holder deletes it. The window is held by QPointer because it may be
    // destroyed first; the owner is a plain reference and must outlive this object.
    TOwnedWhenShown(QWidget& window, QWindow& owner) : m_window(&window), m_owner(owner)
    {
        Own();
        window.installEventFilter(this);
    }
    ~TOwnedWhenShown() override
    {
        if (m_window)
            m_window->removeEventFilter(this);
    }
    TOwnedWhenShown(const TOwnedWhenShown&) = delete;
    TOwnedWhenShown& operator=(const TOwnedWhenShown&) = delete;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show)
            Own();
        return false;
    }

  private:
    void Own()
    {
        // A widget has no window handle before its native window exists; the call then does
        // nothing and the next show tries again.
        if (QWindow* handle = m_window ? m_window->windowHandle() : nullptr)
            handle->setTransientParent(&m_owner);
    }

    QPointer<QWidget> m_window;
    QWindow& m_owner;
};

} // namespace

void KeepOnScreenWhenShown(QWidget& window)
{
    // A second filter would only repeat the same check at each show.
    if (window.findChild<QObject*>(QLatin1String(TKeepOnScreen::kName), Qt::FindDirectChildrenOnly))
        return;
    window.installEventFilter(new TKeepOnScreen(window));
}

QRect AvailableAreaUnder(const QRect& rect)
{
    const QScreen* screen = nullptr;
    if (!rect.isEmpty()) {
        screen = QGuiApplication::screenAt(rect.center());
        // screenAt finds nothing when the centre lies in a gap between screens or outside them
        // all, so the nearest screen is looked up by its geometry.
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
    // Without a screen the result is an empty rectangle, which KeepInside takes as no limit.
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
    // The name is what identifies the helper: its class lacks Q_OBJECT, so by type alone findChild
    // would match any QObject child and cast it wrongly.
    auto* centred = window.findChild<TCentredUntilMapped*>(QLatin1String(TCentredUntilMapped::kName),
                                                           Qt::FindDirectChildrenOnly);
    if (!centred)
        centred = new TCentredUntilMapped(window);
    // The area must be set before centring, which reads it. A later call with another rectangle
    // replaces it for the resizes still to come.
    centred->SetArea(over);
    centred->Centre();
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
    // With owner 0, or when Qt cannot wrap the handle, the window simply stays without a foreign
    // owner.
    if (!m_foreign)
        return;
    // Asking for the id forces the native window into being, so that the owner can be set at once
    // and not just at the next show.
    window.winId();
    m_onShow = std::make_unique<TOwnedWhenShown>(window, *m_foreign);
}

// Defined here because the header only forward-declares QWindow and QObject. Members go in reverse
// order, so the filter is deleted before the foreign window it refers to.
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
