#include "integration/uAutoLock.h"

#include "foundation/uSettings.h"
#include "integration/uAutoLockPlatform.h"

#include <limits>

namespace lm {

TLmAutoLock::TLmAutoLock(std::unique_ptr<IAutoLockPlatform> platform) : m_platform(std::move(platform)) {}

TLmAutoLock::~TLmAutoLock()
{
    Stop();
}

void TLmAutoLock::SetThresholdMs(qint64 ms)
{
    m_thresholdMs = ms;
    m_idleMs = 0;
}

void TLmAutoLock::SetThresholdSeconds(qint64 seconds)
{
    if (seconds == GetThresholdSeconds())
        return;
    constexpr qint64 most = std::numeric_limits<qint64>::max() / 1000;
    SetThresholdMs(qBound<qint64>(0, seconds, most) * 1000);
}

void TLmAutoLock::SetThresholdMinutes(qint64 minutes)
{
    if (minutes == GetThresholdMinutes())
        return;
    constexpr qint64 most = std::numeric_limits<qint64>::max() / 60000;
    SetThresholdMs(qBound<qint64>(0, minutes, most) * 60000);
}

void TLmAutoLock::SetTriggerFlags(quint8 flags)
{
    if (flags == m_flags)
        return;
    Stop();
    m_flags = flags;
    Start();
}

void TLmAutoLock::Lock()
{
    if (m_suspended < 1 && m_handler)
        m_handler(*this);
}

void TLmAutoLock::Resume()
{
    if (m_suspended > 0)
        --m_suspended;
}

void TLmAutoLock::Start()
{
    if (m_flags & alIdleTime) {
        m_idleMs = 0;
        if (!m_hooks) {
            m_platform->InstallInputHooks([this] { m_idleMs = 0; });
            m_hooks = true;
        }
    }
    if (m_flags & (alIdleTime | alScreenSaver)) {
        m_platform->StartTimer([this] { Tick(); });
        m_timer = true;
    }
    if (m_flags & alSessionLock)
        m_session = m_platform->RegisterSessionNotification([this](WPARAM change) { SessionChange(change); });
}

void TLmAutoLock::Stop()
{
    if (m_timer) {
        m_platform->StopTimer();
        m_timer = false;
    }
    if (m_hooks) {
        m_platform->RemoveInputHooks();
        m_hooks = false;
    }
    if (m_session && m_platform->UnregisterSessionNotification())
        m_session = false;
}

void TLmAutoLock::Tick()
{
    m_idleMs += TickMs;
    if (m_idleMs >= m_thresholdMs) {
        m_idleMs = 0;
        if (m_flags & alIdleTime)
            Lock();
    } else if ((m_flags & alScreenSaver) && m_platform->IsScreenSaverRunning()) {
        Lock();
    }
}

void TLmAutoLock::SessionChange(WPARAM change)
{
    if (change == WTS_SESSION_LOCK && (m_flags & alSessionLock))
        Lock();
}

namespace {

// Uncounted: the owners' references keep the watcher alive.
std::weak_ptr<ILmAutoLock>& Instance()
{
    static std::weak_ptr<ILmAutoLock> instance;
    return instance;
}

} // namespace

std::shared_ptr<ILmAutoLock> GetAutoLock()
{
    std::shared_ptr<ILmAutoLock> autoLock = Instance().lock();
    if (!autoLock) {
        autoLock = std::make_shared<TLmAutoLock>(std::make_unique<TQtAutoLockPlatform>());
        Instance() = autoLock;
    }
    return autoLock;
}

std::shared_ptr<ILmAutoLock> CurrentAutoLock()
{
    return Instance().lock();
}

quint8 GetAutoLockFlags(bool useCache)
{
    quint8 flags = 0;
    if (ReadSettingBoolEx(siAutoLock, useCache))
        flags |= alIdleTime;
    if (ReadSettingBoolEx(siAutoLockScreenSaver, useCache))
        flags |= alScreenSaver;
    if (ReadSettingBoolEx(siAutoLockSessionLock, useCache))
        flags |= alSessionLock;
    return flags;
}

} // namespace lm
