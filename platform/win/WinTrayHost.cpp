/*
 * Calls a callback when an X11 client message announces a new owner of the default screen's tray
 * selection. The constructor interns the two atoms that identify such a message and installs the
 * filter, which compares each client message with them until the destructor removes it.
 */
#include "platform/win/WinTrayHost.h"

#include <QByteArray>
#include <QCoreApplication>

#include <xcb/xproto.h>

#include <X11/Xlib.h>

namespace lm {

TTrayHostWatch::TTrayHostWatch(void* display, std::function<void()> onArrival)
    : m_onArrival(std::move(onArrival))
{
    auto* x = static_cast<Display*>(display);
    if (!x || !QCoreApplication::instance())
        return;
    // Default screen 0 gives "_NET_SYSTEM_TRAY_S0".
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(x));
    m_manager = unsigned(XInternAtom(x, "MANAGER", False));
    m_selection = unsigned(XInternAtom(x, selection.constData(), False));
    m_listening = m_manager != 0 && m_selection != 0;
    if (m_listening)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

TTrayHostWatch::~TTrayHostWatch()
{
    // The application object may go before this watch does; there is then no filter list left to
    // leave.
    if (m_listening && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TTrayHostWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event another client sent, as the tray host sends this one.
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // In a MANAGER message data32[0] is a timestamp and data32[1] the selection taken, so managers
    // of other selections are passed over.
    if (client->type == m_manager && client->format == 32 && client->data.data32[1] == m_selection &&
        m_onArrival)
        m_onArrival();
    // The toolkit's own tray tracking hears it too.
    return false;
}

} // namespace lm
