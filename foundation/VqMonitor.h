// The display monitors of the desktop with their full rectangles and work areas, and where a
// window goes to be centred in a work area.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

class QScreen;

namespace lm {

// A monitor is named by its screen; the handle stays valid while the screen is connected.
using HMONITOR = QScreen*;

class TVqMonitor
{
  public:
    TVqMonitor(HMONITOR handle, int index) : m_handle(handle), m_index(index) {}
    HMONITOR Handle() const { return m_handle; }
    // Its place in the system's enumeration, from 0.
    int Index() const { return m_index; }

  private:
    HMONITOR m_handle;
    int m_index;
};

// The monitors in the order the system lists them.
class TVqMonitorList
{
  public:
    int Count() const { return int(m_items.size()); }
    const TVqMonitor& Items(int index) const { return m_items.at(size_t(index)); }
    void Add(HMONITOR handle) { m_items.emplace_back(handle, Count()); }

  private:
    std::vector<TVqMonitor> m_items;
};

TVqMonitorList GetMonitorList();
// The list's monitor with the handle; nullptr for a null list or none.
const TVqMonitor* FindMonitor(const TVqMonitorList* list, HMONITOR handle);
// The first primary monitor, else the first; nullptr for a null or empty list.
const TVqMonitor* GetPrimaryMonitor(const TVqMonitorList* list);
HMONITOR GetPrimaryMonitorHandle();
QRect GetMonitorRect(const TVqMonitor& monitor);
// The rectangle without panels and docks.
QRect GetMonitorWorkArea(const TVqMonitor& monitor);
bool IsPrimaryMonitor(const TVqMonitor& monitor);

// The top-left corner that centres a window of `size` in the work area; halves are rounded
// toward zero.
QPoint CenterInWorkArea(const QRect& workArea, const QSize& size);

} // namespace lm
