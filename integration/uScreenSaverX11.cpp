/*
 * Follows the X screen saver over a separate display connection whose socket Qt's event loop
 * watches. The constructor subscribes, takes the state once and then starts the notifier; from
 * there ReadReports empties the event queue and updates m_on. Without a display or the extension
 * the constructor stops early, leaving m_on false and no notifier.
 */
#include "integration/uScreenSaverX11.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <cstring>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace lm {

TScreenSaverX11::TScreenSaverX11(std::function<void()> onChange) : m_onChange(std::move(onChange))
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qInfo("Auto-lock: there is no X display, so the X screen saver is not watched.");
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    m_display = display;
    int error = 0;
    m_extension = display && XScreenSaverQueryExtension(display, &m_eventBase, &error);
    if (!m_extension) {
        qInfo("Auto-lock: the X display cannot be asked for its screen saver, so it is not watched.");
        return;
    }
    const Window root = DefaultRootWindow(display);
    // Subscribing comes before the query, so a change between the two still arrives as an event.
    XScreenSaverSelectInput(display, root, ScreenSaverNotifyMask);
    XScreenSaverInfo info{};
    if (XScreenSaverQueryInfo(display, root, &info))
        m_on = info.state == ScreenSaverOn;
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { ReadReports(); });
    // A report may already wait in the queue that the query above filled.
    ReadReports();
}

TScreenSaverX11::~TScreenSaverX11()
{
    // The notifier watches the connection's socket, so it must go before XCloseDisplay closes that
    // descriptor.
    m_notifier.reset();
    if (m_display)
        XCloseDisplay(static_cast<Display*>(m_display));
}

void TScreenSaverX11::ReadReports()
{
    auto* display = static_cast<Display*>(m_display);
    const bool was = m_on;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != m_eventBase + ScreenSaverNotify)
            continue;
        // A cycle is the server changing the saver's picture: it still runs.
        XScreenSaverNotifyEvent report{};
        std::memcpy(&report, &event, sizeof report);
        m_on = report.state == ScreenSaverOn || report.state == ScreenSaverCycle;
    }
    // Compared once the queue is empty: an on and an off read together cancel out and call nobody.
    if (m_on != was && m_onChange)
        m_onChange();
}

} // namespace lm
