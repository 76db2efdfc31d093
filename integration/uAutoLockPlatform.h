// The auto-lock watcher on this desktop: a 1000 ms QTimer, an application-wide filter of this
// program's key and mouse events, the screen saver from org.freedesktop.ScreenSaver on the
// session bus or else the X screen-saver extension, and logind's lock of our own session.
#pragma once

#include "integration/uAutoLock.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace lm {

class TScreenSaverX11;

// Whether a screen saver runs, as the desktop tells it.
class TScreenSaverState : public QObject
{
    Q_OBJECT
  public:
    TScreenSaverState();
    ~TScreenSaverState() override;
    bool IsRunning();

  private slots:
    void OnActiveChanged(bool active);

  private:
    bool m_busActive = false;
    std::unique_ptr<TScreenSaverX11> m_x11;
};

class TQtAutoLockPlatform : public QObject, public IAutoLockPlatform
{
    Q_OBJECT
  public:
    TQtAutoLockPlatform();
    ~TQtAutoLockPlatform() override;

    void StartTimer(std::function<void()> tick) override;
    void StopTimer() override;
    void InstallInputHooks(std::function<void()> onInput) override;
    void RemoveInputHooks() override;
    bool IsScreenSaverRunning() override;
    bool RegisterSessionNotification(std::function<void(WPARAM change)> onChange) override;
    bool UnregisterSessionNotification() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTimer m_timer;
    std::function<void()> m_tick;
    std::function<void()> m_onInput;
    bool m_filtering = false;
    std::unique_ptr<TScreenSaverState> m_screenSaver;
};

} // namespace lm
