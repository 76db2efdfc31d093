/*
 * Gives a widget's native window its X11 class or name through the application's own X connection,
 * and does nothing when Qt runs on another platform or there is no application object.
 */
#include "platform/ie/host/IeHostWindow.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lm {

namespace {

Display* X11Display()
{
    // nativeInterface gives null when the platform plugin is not X11, so both setters leave
    // through their null check there.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

} // namespace

void SetX11Class(QWidget* widget, const char* name)
{
    Display* display = X11Display();
    if (!display)
        return;
    QByteArray text(name);
    // The hint's fields are non-const char pointers, hence the local byte array, which has to live
    // until XSetClassHint has run.
    XClassHint hint{text.data(), text.data()};
    // winId() creates the native window if the widget has none yet, so this works before the
    // widget is shown.
    XSetClassHint(display, Window(widget->winId()), &hint);
    // Xlib only queues the request; without the flush, other clients might not see the class until
    // something else sends the queue.
    XFlush(display);
}

void SetX11Name(QWidget* widget, const QString& name)
{
    Display* display = X11Display();
    if (!display)
        return;
    const QByteArray text = name.toUtf8();
    XStoreName(display, Window(widget->winId()), text.constData());
    XFlush(display);
}

} // namespace lm
