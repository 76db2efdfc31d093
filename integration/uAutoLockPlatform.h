// The auto-lock watcher on this desktop: a single-shot QTimer, an application-wide filter of
// this program's key and mouse events, the screen saver's reports from org.freedesktop.ScreenSaver
// on the session bus and from the X screen-saver extension, and logind's lock of our own session.
#pragma once

#include "integration/uAutoLock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace lm {

class TScreenSaverX11;

// Whether a screen saver runs, as the desktop reports it: Changed is emitted when that flips.
class TScreenSaverState : public QObject
{
    Q_OBJECT
  public:
    TScreenSaverState();
    ~TScreenSaverState() override;
    bool IsRunning() const;

  signals:
    void Changed();

  private slots:
    void OnActiveChanged(bool active);

  private:
    void SetBusActive(bool active);

    bool m_busActive = false;
    std::unique_ptr<TScreenSaverX11> m_x11;
};

class TQtAutoLockPlatform : public QObject, public IAutoLockPlatform
{
    Q_OBJECT
  public:
    TQtAutoLockPlatform();
    ~TQtAutoLockPlatform() override;

    qint64 NowMs() override { return m_clock.elapsed(); }
    void StartTimer(qint64 ms, std::function<void()> due) override;
    void StopTimer() override;
    void InstallInputHooks(std::function<void()> onInput) override;
    void RemoveInputHooks() override;
    void WatchScreenSaver(std::function<void()> onChange) override;
    void UnwatchScreenSaver() override;
    bool IsScreenSaverRunning() override;
    bool RegisterSessionNotification(std::function<void(WPARAM change)> onChange) override;
    bool UnregisterSessionNotification() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    std::function<void()> m_due;
    std::function<void()> m_onInput;
    std::function<void()> m_onScreenSaver;
    bool m_filtering = false;
    std::unique_ptr<TScreenSaverState> m_screenSaver;
};

} // namespace lm
