#include "integration/uAutoLockPlatform.h"

#include "integration/uScreenSaverX11.h"
#include "integration/uSession.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>

#include <algorithm>
#include <limits>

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
                SetBusActive(reply.value());
            done->deleteLater();
        });
    }
    m_x11 = std::make_unique<TScreenSaverX11>([this] { emit Changed(); });
}

TScreenSaverState::~TScreenSaverState() = default;

void TScreenSaverState::OnActiveChanged(bool active)
{
    SetBusActive(active);
}

void TScreenSaverState::SetBusActive(bool active)
{
    const bool was = IsRunning();
    m_busActive = active;
    if (IsRunning() != was)
        emit Changed();
}

bool TScreenSaverState::IsRunning() const
{
    return m_busActive || m_x11->IsOn();
}

TQtAutoLockPlatform::TQtAutoLockPlatform()
{
    m_clock.start();
    m_timer.setSingleShot(true);
    // A coarse timer may fire early, and an early one only finds it must wait again.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The call may arm the timer again, which replaces the function.
        const std::function<void()> due = m_due;
        if (due)
            due();
    });
}

TQtAutoLockPlatform::~TQtAutoLockPlatform()
{
    RemoveInputHooks();
    UnregisterSessionNotification();
}

void TQtAutoLockPlatform::StartTimer(qint64 ms, std::function<void()> due)
{
    m_due = std::move(due);
    m_timer.start(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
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

void TQtAutoLockPlatform::WatchScreenSaver(std::function<void()> onChange)
{
    m_onScreenSaver = std::move(onChange);
    if (m_screenSaver)
        return;
    // Kept once made: it only listens, so it costs no wakeup while nothing changes.
    m_screenSaver = std::make_unique<TScreenSaverState>();
    connect(m_screenSaver.get(), &TScreenSaverState::Changed, this, [this] {
        const std::function<void()> onChange = m_onScreenSaver;
        if (onChange)
            onChange();
    });
}

void TQtAutoLockPlatform::UnwatchScreenSaver()
{
    m_onScreenSaver = nullptr;
}

bool TQtAutoLockPlatform::IsScreenSaverRunning()
{
    return m_screenSaver && m_screenSaver->IsRunning();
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
