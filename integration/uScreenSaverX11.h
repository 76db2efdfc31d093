// The X server's own screen-saver state, asked on a connection of our own; off, with a clear
// message, where there is no X display or it lacks the screen-saver extension.
#pragma once

namespace lm {

class TScreenSaverX11
{
  public:
    TScreenSaverX11();
    ~TScreenSaverX11();
    TScreenSaverX11(const TScreenSaverX11&) = delete;
    TScreenSaverX11& operator=(const TScreenSaverX11&) = delete;

    bool IsAvailable() const { return m_extension; }
    bool IsOn();

  private:
    void* m_display = nullptr;
    bool m_extension = false;
};

} // namespace lm
