#include "integration/uScreenSaverX11.h"

#include <QtGlobal>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace lm {

TScreenSaverX11::TScreenSaverX11()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qInfo("Auto-lock: there is no X display, so the X screen saver is not watched.");
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    m_display = display;
    int event = 0;
    int error = 0;
    m_extension = display && XScreenSaverQueryExtension(display, &event, &error);
    if (!m_extension)
        qInfo("Auto-lock: the X display cannot be asked for its screen saver, so it is not watched.");
}

TScreenSaverX11::~TScreenSaverX11()
{
    if (m_display)
        XCloseDisplay(static_cast<Display*>(m_display));
}

bool TScreenSaverX11::IsOn()
{
    if (!m_extension)
        return false;
    auto* display = static_cast<Display*>(m_display);
    XScreenSaverInfo info{};
    if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), &info))
        return false;
    return info.state == ScreenSaverOn;
}

} // namespace lm
