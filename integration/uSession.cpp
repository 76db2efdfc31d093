/*
 * Turns logind's Lock and Unlock signals for this program's session into calls of a window's
 * handler. RegisterSessionNotification finds the session's object path, connects a TSessionRelay
 * to both signals and makes it a child of the window, where RelayOf finds it by name. That child
 * is the only record of a registration, so it also stops a second one and goes when the window is
 * destroyed.
 */
#include "integration/uSession.h"

#include "integration/uAutoLock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QObject>

#include <memory>

#include <unistd.h>

namespace lm {

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
constexpr char kRelayName[] = "lm_session_relay";
// A session path is never waited for longer: logind answers at once or not at all.
constexpr int kCallTimeoutMs = 3000;

// Receives logind's signals for one window.
class TSessionRelay : public QObject
{
    Q_OBJECT
  public:
    TSessionRelay(QObject* window, TSessionChangeHandler onChange)
        : QObject(window), m_onChange(std::move(onChange))
    {
        setObjectName(QLatin1String(kRelayName));
    }
    // Kept because disconnecting needs the same path that was used to connect.
    QString Path;

  public slots:
    void OnLock() { Call(WTS_SESSION_LOCK); }
    void OnUnlock() { Call(WTS_SESSION_UNLOCK); }

  private:
    void Call(WPARAM change)
    {
        // Calls a copy, since the handler may destroy the window and with it this relay and
        // m_onChange while it still runs.
        const TSessionChangeHandler handler = m_onChange;
        if (handler)
            handler(change);
    }
    TSessionChangeHandler m_onChange;
};

TSessionRelay* RelayOf(QObject* window)
{
    // Direct children only, so a relay registered for a nested child object is not taken for this
    // window's own.
    return window ? window->findChild<TSessionRelay*>(QLatin1String(kRelayName), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

// This program's session object, from the session the login gave it, else from its pid.
QString OwnSessionPath(QDBusConnection& bus)
{
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    QDBusMessage call;
    const QString manager = QStringLiteral("/org/freedesktop/login1");
    const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
    if (!id.isEmpty()) {
        call =
            QDBusMessage::createMethodCall(kLogin1, manager, managerInterface, QStringLiteral("GetSession"));
        call << QString::fromLocal8Bit(id);
    } else {
        call = QDBusMessage::createMethodCall(kLogin1, manager, managerInterface,
                                              QStringLiteral("GetSessionByPID"));
        // The method takes an unsigned 32-bit number, and D-Bus matches argument types exactly.
        call << quint32(getpid());
    }
    // Blocks the calling thread without running its event loop, for three seconds at most; an
    // error or a timeout gives an empty path.
    const QDBusReply<QDBusObjectPath> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    return reply.isValid() ? reply.value().path() : QString();
}

} // namespace

bool RegisterSessionNotification(QObject* window, DWORD scope, TSessionChangeHandler onChange)
{
    if (!window || scope != NOTIFY_FOR_THIS_SESSION || RelayOf(window))
        return false;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    const QString path = OwnSessionPath(bus);
    if (path.isEmpty())
        return false;
    // Has no parent yet, so RelayOf cannot find a half-connected relay. If either connection
    // fails, the unique_ptr deletes it and Qt drops the connection that was made.
    auto owned = std::make_unique<TSessionRelay>(nullptr, std::move(onChange));
    TSessionRelay* relay = owned.get();
    relay->Path = path;
    // Any sender is heard: a forged lock can only lock, never unlock, the vault.
    const bool lock =
        bus.connect(QString(), path, kSessionInterface, QStringLiteral("Lock"), relay, SLOT(OnLock()));
    const bool unlock =
        bus.connect(QString(), path, kSessionInterface, QStringLiteral("Unlock"), relay, SLOT(OnUnlock()));
    if (!lock || !unlock)
        return false;
    // From here the window owns the relay.
    owned.release()->setParent(window);
    return true;
}

bool UnregisterSessionNotification(QObject* window)
{
    TSessionRelay* relay = RelayOf(window);
    if (!relay)
        return false;
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.disconnect(QString(), relay->Path, kSessionInterface, QStringLiteral("Lock"), relay, SLOT(OnLock()));
    bus.disconnect(QString(), relay->Path, kSessionInterface, QStringLiteral("Unlock"), relay,
                   SLOT(OnUnlock()));
    // The relay may be the one calling: it goes once its signal has returned.
    relay->setObjectName(QString());
    // With its name cleared, RelayOf no longer finds the relay, so the window can register again
    // before the deletion runs.
    relay->deleteLater();
    return true;
}

} // namespace lm

#include "uSession.moc"
