#include "integration/uAutoLockPlatform.h"

#include "integration/uScreenSaverX11.h"
#include "integration/uSession.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>

namespace lm {

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        return true;
    default:
        return false;
    }
}

} // namespace

TScreenSaverState::TScreenSaverState()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Any sender is heard: a forged report can only lock the vault.
        bus.connect(QString(), kScreenSaverPath, kScreenSaverInterface, QStringLiteral("ActiveChanged"), this,
                    SLOT(OnActiveChanged(bool)));
        const QDBusMessage call = QDBusMessage::createMethodCall(
            kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, QStringLiteral("GetActive"));
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
            const QDBusPendingReply<bool> reply = *done;
            if (reply.isValid())
                m_busActive = reply.value();
            done->deleteLater();
        });
    }
    m_x11 = std::make_unique<TScreenSaverX11>();
}

TScreenSaverState::~TScreenSaverState() = default;

void TScreenSaverState::OnActiveChanged(bool active)
{
    m_busActive = active;
}

bool TScreenSaverState::IsRunning()
{
    if (m_busActive)
        return true;
    return m_x11->IsOn();
}

TQtAutoLockPlatform::TQtAutoLockPlatform()
{
    m_timer.setInterval(int(TLmAutoLock::TickMs));
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The tick may restart the watcher, which replaces the function.
        const std::function<void()> tick = m_tick;
        if (tick)
            tick();
    });
}

TQtAutoLockPlatform::~TQtAutoLockPlatform()
{
    RemoveInputHooks();
    UnregisterSessionNotification();
}

void TQtAutoLockPlatform::StartTimer(std::function<void()> tick)
{
    // Listening from the start, so that a screen saver that starts before the first tick counts.
    if (!m_screenSaver)
        m_screenSaver = std::make_unique<TScreenSaverState>();
    m_tick = std::move(tick);
    m_timer.start();
}

void TQtAutoLockPlatform::StopTimer()
{
    m_timer.stop();
}

void TQtAutoLockPlatform::InstallInputHooks(std::function<void()> onInput)
{
    m_onInput = std::move(onInput);
    if (!m_filtering && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        m_filtering = true;
    }
}

void TQtAutoLockPlatform::RemoveInputHooks()
{
    if (m_filtering && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    m_filtering = false;
}

bool TQtAutoLockPlatform::eventFilter(QObject* watched, QEvent* event)
{
    if (m_filtering && IsUserInput(event->type()) && m_onInput)
        m_onInput();
    return QObject::eventFilter(watched, event);
}

bool TQtAutoLockPlatform::IsScreenSaverRunning()
{
    if (!m_screenSaver)
        m_screenSaver = std::make_unique<TScreenSaverState>();
    return m_screenSaver->IsRunning();
}

bool TQtAutoLockPlatform::RegisterSessionNotification(std::function<void(WPARAM change)> onChange)
{
    return lm::RegisterSessionNotification(this, NOTIFY_FOR_THIS_SESSION, std::move(onChange));
}

bool TQtAutoLockPlatform::UnregisterSessionNotification()
{
    return lm::UnregisterSessionNotification(this);
}

} // namespace lm
