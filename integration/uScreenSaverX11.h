// The X server's own screen-saver state, on a connection of our own that hears the server's
// reports of it; off, with a clear message, where there is no X display or it lacks the
// screen-saver extension.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace lm {

class TScreenSaverX11
{
  public:
    // `onChange` is called on this thread whenever the server reports a change.
    explicit TScreenSaverX11(std::function<void()> onChange = {});
    ~TScreenSaverX11();
    TScreenSaverX11(const TScreenSaverX11&) = delete;
    TScreenSaverX11& operator=(const TScreenSaverX11&) = delete;

    bool IsAvailable() const { return m_extension; }
    // As last reported; nothing is asked of the server here.
    bool IsOn() const { return m_on; }

  private:
    void ReadReports();

    void* m_display = nullptr;
    bool m_extension = false;
    int m_eventBase = 0;
    bool m_on = false;
    std::function<void()> m_onChange;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace lm
