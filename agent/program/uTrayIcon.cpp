#include "agent/program/uTrayIcon.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>
#include <QScreen>
#include <QVariantMap>

namespace lm {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr int kBalloonMs = 5000;

bool NotificationServiceRuns()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(QLatin1String(kService));
}

int NearestScreen(const QRect& rect)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    int best = -1;
    qint64 bestArea = -1;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect part = screens[i]->geometry().intersected(rect.isEmpty() ? QRect(rect.topLeft(), QSize(1, 1)) : rect);
        const qint64 area = part.isEmpty() ? 0 : qint64(part.width()) * part.height();
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

} // namespace

QPoint TrayPopupPoint(const QRect& iconRect, QPoint cursor, const QRect& window,
                      const std::function<int(const QRect&)>& screenOf)
{
    const QPoint point = iconRect.isEmpty() ? cursor : iconRect.topLeft();
    if (!window.isEmpty() && screenOf && screenOf(QRect(point, QSize(1, 1))) != screenOf(window))
        return cursor;
    return point;
}

TTrayIcon::TTrayIcon(QObject* parent) : QSystemTrayIcon(parent)
{
    connect(this, &QSystemTrayIcon::messageClicked, this, &TTrayIcon::BalloonClicked);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        m_busConnected = bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                                     QStringLiteral("ActionInvoked"), this,
                                     SLOT(NotificationAction(uint, QString)));
}

QPoint TTrayIcon::GetPopupPoint(TXWindow window) const
{
    const QRect icon = isVisible() ? geometry() : QRect();
    QRect windowRect;
    if (window) {
        const TWindowRect rect = GetWindowRect(window);
        windowRect = QRect(rect.Left, rect.Top, rect.Width, rect.Height);
    }
    return TrayPopupPoint(icon, QCursor::pos(), windowRect, NearestScreen);
}

void TTrayIcon::ShowBalloon(const QString& title, const QString& text, int icon)
{
    m_balloonText = text;
    if (NotificationServiceRuns()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                           QLatin1String(kInterface), QStringLiteral("Notify"));
        const QString image = icon == 3 ? QStringLiteral("dialog-error") : QStringLiteral("dialog-information");
        call << QStringLiteral("Lockmere") << m_notification << image << title << text
             << QStringList{QStringLiteral("default"), QString()} << QVariantMap() << kBalloonMs;
        const QDBusReply<uint> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kBalloonMs);
        if (reply.isValid()) {
            m_notification = reply.value();
            return;
        }
    }
    showMessage(title, text, icon == 3 ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information, kBalloonMs);
}

void TTrayIcon::HideBalloon()
{
    if (m_notification != 0) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("CloseNotification"));
        call << m_notification;
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
        m_notification = 0;
    }
    // The icon's own balloon goes with an empty one.
    else if (isVisible() && !m_balloonText.isEmpty())
        showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 1);
    m_balloonText.clear();
}

void TTrayIcon::NotificationAction(uint id, const QString& key)
{
    if (id != 0 && id == m_notification && key == QLatin1String("default"))
        emit BalloonClicked();
}

} // namespace lm
