// A tray host's arrival on X11: a new host takes the screen's _NET_SYSTEM_TRAY_S<n> selection
// and announces it with a MANAGER client message to the root window, which the toolkit's own
// connection already hears. Listening costs no wakeups while no host comes.
#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>

namespace lm {

class TTrayHostWatch : public QAbstractNativeEventFilter
{
  public:
    // `display` is the application's Xlib display, null where there is none; `onArrival` is
    // called from the event loop, inside the event's handling.
    TTrayHostWatch(void* display, std::function<void()> onArrival);
    ~TTrayHostWatch() override;
    TTrayHostWatch(const TTrayHostWatch&) = delete;
    TTrayHostWatch& operator=(const TTrayHostWatch&) = delete;

    // False without an X display: nothing would ever be heard.
    bool IsListening() const { return m_listening; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    bool m_listening = false;
    unsigned m_manager = 0;
    unsigned m_selection = 0;
    std::function<void()> m_onArrival;
};

} // namespace lm
