/*
 * Takes a snapshot of the connected screens as a list and answers questions about it: lookup by
 * handle, the primary monitor, rectangles and centring. The lookups return pointers into the
 * caller's list, so that list must outlive them and must not grow meanwhile.
 */
#include "foundation/VqMonitor.h"

#include <QGuiApplication>
#include <QScreen>

namespace lm {

TVqMonitorList GetMonitorList()
{
    TVqMonitorList list;
    // A plain QCoreApplication, or none at all, has no screens to ask for, so the list stays
    // empty.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        for (QScreen* screen : QGuiApplication::screens())
            list.Add(screen);
    return list;
}

const TVqMonitor* FindMonitor(const TVqMonitorList* list, HMONITOR handle)
{
    if (!list)
        return nullptr;
    for (int i = 0; i < list->Count(); ++i)
        if (list->Items(i).Handle() == handle)
            return &list->Items(i);
    return nullptr;
}

const TVqMonitor* GetPrimaryMonitor(const TVqMonitorList* list)
{
    if (!list || list->Count() == 0)
        return nullptr;
    for (int i = 0; i < list->Count(); ++i)
        if (IsPrimaryMonitor(list->Items(i)))
            return &list->Items(i);
    return &list->Items(0);
}

HMONITOR GetPrimaryMonitorHandle()
{
    // GetPrimaryMonitor points into this local list, so the handle is handed out, not the entry.
    const TVqMonitorList list = GetMonitorList();
    const TVqMonitor* primary = GetPrimaryMonitor(&list);
    return primary ? primary->Handle() : nullptr;
}

QRect GetMonitorRect(const TVqMonitor& monitor)
{
    return monitor.Handle() ? monitor.Handle()->geometry() : QRect();
}

QRect GetMonitorWorkArea(const TVqMonitor& monitor)
{
    return monitor.Handle() ? monitor.Handle()->availableGeometry() : QRect();
}

bool IsPrimaryMonitor(const TVqMonitor& monitor)
{
    return monitor.Handle() && monitor.Handle() == QGuiApplication::primaryScreen();
}

QPoint CenterInWorkArea(const QRect& workArea, const QSize& size)
{
    // A window larger than the area gets a corner outside it: 1000 wide at 0 with a window of 1200
    // gives 500 - 600 = -100.
    return {workArea.left() + workArea.width() / 2 - size.width() / 2,
            workArea.top() + workArea.height() / 2 - size.height() / 2};
}

} // namespace lm
