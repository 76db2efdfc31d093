/*
 * Keeps the tray icon shown once a tray exists, places popups near it and shows balloons.
 * SetWanted either shows the icon or sets m_waiting, and TrayMayHaveCome, called by the host
 * watch, the bus watcher or the timer, finishes the job later. ShowBalloon prefers the
 * notification service and falls back to the icon's own message. The service answers
 * asynchronously, so m_notification and m_hidePending carry the balloon's state between
 * ShowBalloon, its reply and HideBalloon. Clicks from both kinds of balloon end in the
 * BalloonClicked signal.
 */
#include "agent/program/uTrayIcon.h"

#include "platform/win/WinTrayHost.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QVariantMap>

#include <algorithm>

namespace lm {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr int kBalloonMs = 5000;
// The tray hosts' registry of StatusNotifierItem hosts.
constexpr char kTrayWatcher[] = "org.kde.StatusNotifierWatcher";
// How often a missing tray is looked for where its arrival cannot be heard.
constexpr int kTrayLookMs = 30000;

// Null without an application object or when Qt does not run on X11.
void* XDisplay()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// A service that the bus could start but that is not running counts as absent.
bool NotificationServiceRuns()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QLatin1String(kService));
}

// Picks the screen sharing the largest area with the rectangle, the first one on a tie. An empty
// rectangle is measured as one pixel at its corner. As bestArea starts at -1, a rectangle outside
// all screens still gets index 0, and -1 comes back only when there are no screens.
int NearestScreen(const QRect& rect)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    int best = -1;
    qint64 bestArea = -1;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect part =
            screens[i]->geometry().intersected(rect.isEmpty() ? QRect(rect.topLeft(), QSize(1, 1)) : rect);
        const qint64 area = part.isEmpty() ? 0 : qint64(part.width()) * part.height();
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

} // namespace

// The limit counts UTF-16 units, ellipsis included. "Hello world" with limit 7 is cut to "Hello ",
// loses the space and becomes "Hello…". A limit below 1 returns the text uncut.
QString CutBalloonText(const QString& text, int limit)
{
    if (text.size() <= limit || limit < 1)
        return text;
    // One place is kept for the ellipsis.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(limit - 1);
    if (!characters.isAtBoundary())
        characters.toPreviousBoundary();
    // The lower bound of 0 matters because left() with a negative length returns the whole string.
    QString shown = text.left(std::max<qsizetype>(characters.position(), 0));
    while (!shown.isEmpty() && shown.back().isSpace())
        shown.chop(1);
    return shown + QChar(0x2026);
}

QPoint TrayPopupPoint(const QRect& iconRect, QPoint cursor, const QRect& window,
                      const std::function<int(const QRect&)>& screenOf)
{
    const QPoint point = iconRect.isEmpty() ? cursor : iconRect.topLeft();
    // The screens are compared only when a window and a lookup function are given; otherwise the
    // point stands as chosen.
    if (!window.isEmpty() && screenOf && screenOf(QRect(point, QSize(1, 1))) != screenOf(window))
        return cursor;
    return point;
}

TTrayIcon::TTrayIcon(QObject* parent) : QSystemTrayIcon(parent)
{
    connect(this, &QSystemTrayIcon::messageClicked, this, &TTrayIcon::BalloonClicked);
    m_trayLook.setInterval(kTrayLookMs);
    connect(&m_trayLook, &QTimer::timeout, this, &TTrayIcon::TrayMayHaveCome);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        m_busConnected =
            bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                        QStringLiteral("ActionInvoked"), this, SLOT(NotificationAction(uint, QString)));
}

// Defined here because the header only declares TTrayHostWatch, and the unique_ptr needs the
// complete type to delete it.
TTrayIcon::~TTrayIcon() = default;

void TTrayIcon::SetWanted(bool wanted)
{
    if (!wanted) {
        // The watches stay in place after hiding; clearing m_waiting is what makes their later
        // calls do nothing.
        m_waiting = false;
        m_trayLook.stop();
        hide();
        return;
    }
    // Heard before the look below, so that a host coming in between is not missed.
    if (!m_hostWatch)
        m_hostWatch = std::make_unique<TTrayHostWatch>(XDisplay(), [this] {
            // Asked once the toolkit has handled the announcement itself.
            QMetaObject::invokeMethod(this, &TTrayIcon::TrayMayHaveCome, Qt::QueuedConnection);
        });
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && !m_trayWatcher) {
        // A StatusNotifier host registers on the session bus.
        m_trayWatcher = new QDBusServiceWatcher(QLatin1String(kTrayWatcher), bus,
                                                QDBusServiceWatcher::WatchForRegistration, this);
        connect(m_trayWatcher, &QDBusServiceWatcher::serviceRegistered, this, &TTrayIcon::TrayMayHaveCome);
    }
    if (isSystemTrayAvailable()) {
        m_waiting = false;
        m_trayLook.stop();
        show();
        return;
    }
    m_waiting = true;
    // Polling is the substitute for a host watch that cannot listen, and a timer already running
    // is not restarted.
    if (!m_hostWatch->IsListening() && !m_trayLook.isActive())
        m_trayLook.start();
}

void TTrayIcon::TrayMayHaveCome()
{
    // Several sources may announce the same tray. The first call that finds it clears m_waiting,
    // so later ones do not make the icon blink.
    if (!m_waiting || !isSystemTrayAvailable())
        return;
    m_waiting = false;
    m_trayLook.stop();
    // The icon asked for while there was no tray went nowhere; it is made again.
    hide();
    show();
}

QPoint TTrayIcon::GetPopupPoint(TXWindow window) const
{
    // A hidden icon gives an empty rectangle, which makes TrayPopupPoint use the cursor.
    const QRect icon = isVisible() ? geometry() : QRect();
    QRect windowRect;
    if (window) {
        const TWindowRect rect = GetWindowRect(window);
        windowRect = QRect(rect.Left, rect.Top, rect.Width, rect.Height);
    }
    return TrayPopupPoint(icon, QCursor::pos(), windowRect, NearestScreen);
}

void TTrayIcon::ShowBalloon(const QString& title, const QString& whole, int icon)
{
    // The uncut text is kept because cutting would lose its ending, which is the part a test like
    // IsReportBalloon needs.
    m_balloonText = whole;
    const QString text = CutBalloonText(whole, kMaxBalloonText);
    m_hidePending = false;
    const QSystemTrayIcon::MessageIcon own =
        icon == 3 ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information;
    if (!NotificationServiceRuns()) {
        showMessage(title, text, own, kBalloonMs);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), QStringLiteral("Notify"));
    const QString image = icon == 3 ? QStringLiteral("dialog-error") : QStringLiteral("dialog-information");
    // The argument types and their order must match the Notify signature. A non-zero
    // m_notification asks the service to replace that balloon, while 0 asks for a new one. The
    // action key "default" stands for a click on the balloon itself, and NotificationAction looks
    // for it.
    call << QStringLiteral("Lockmere") << m_notification << image << title << text
         << QStringList{QStringLiteral("default"), QString()} << QVariantMap() << kBalloonMs;
    // Asked without waiting, so that a slow service cannot hold up the agent.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kBalloonMs), this);
    // Passing this as context drops the callback if the icon is destroyed first. An error or no
    // answer within kBalloonMs leads to the icon's own balloon.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, title, text, own] {
        const QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        if (reply.isValid()) {
            m_notification = reply.value();
            // Hidden while the service was still answering.
            if (m_hidePending)
                HideBalloon();
        } else
            showMessage(title, text, own, kBalloonMs);
    });
}

void TTrayIcon::HideBalloon()
{
    // A known id can be closed at once. Without one, a running service may still owe its answer,
    // so the wish to hide is noted for the reply handler in ShowBalloon.
    if (m_notification != 0) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                           QLatin1String(kInterface), QStringLiteral("CloseNotification"));
        call << m_notification;
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
        m_notification = 0;
        m_hidePending = false;
    } else if (!m_balloonText.isEmpty() && NotificationServiceRuns()) {
        m_hidePending = true;
    } else if (isVisible() && !m_balloonText.isEmpty()) {
        // The icon's own balloon goes with an empty one.
        showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 1);
    }
    m_balloonText.clear();
}

void TTrayIcon::NotificationAction(uint id, const QString& key)
{
    // The service's signal also reports other programs' notifications, hence the test of the id; 0
    // means that no balloon of ours is known.
    if (id != 0 && id == m_notification && key == QLatin1String("default"))
        emit BalloonClicked();
}

} // namespace lm
