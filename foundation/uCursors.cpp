/*
 * Keeps one nesting depth for the process and touches Qt's override cursor only when that depth
 * leaves zero or returns to it, so inner begin and end pairs just count.
 */
#include "foundation/uCursors.h"

#include <QCursor>
#include <QGuiApplication>

namespace lm {

namespace {

int g_busyDepth = 0;

bool HasGui()
{
    // Without a QGuiApplication, only the depth is kept.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

void BeginBusyCursor(bool systemCursor)
{
    Q_UNUSED(systemCursor);
    if (g_busyDepth <= 0 && HasGui())
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    g_busyDepth = g_busyDepth <= 0 ? 1 : g_busyDepth + 1;
}

void EndBusyCursor(bool systemCursor)
{
    Q_UNUSED(systemCursor);
    if (g_busyDepth <= 0)
        return;
    if (--g_busyDepth == 0 && HasGui())
        QGuiApplication::restoreOverrideCursor();
}

int BusyCursorDepth()
{
    return g_busyDepth;
}

} // namespace lm
