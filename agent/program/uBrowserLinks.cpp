#include "agent/program/uBrowserLinks.h"

#include "agent/app/uBrowserWindows.h"
#include "agent/program/uShortcut.h"
#include "agent/server/uLmAgent4.h"
#include "agent/server/uLmAgentIE.h"
#include "agent/server/uLmAgentNM.h"
#include "agent/server/uWebSocketConnection.h"

#include <QPointer>

#include <vector>

namespace lm {

namespace {

constexpr char kIEFrameClass[] = "IEFrame";
constexpr char16_t kIETabClass[] = u"Frame Tab";

} // namespace

TShortcutWindows X11ShortcutWindows()
{
    return {.className = [](TXWindow window) { return GetClassName(window); },
            .isVisible = [](TXWindow window) { return IsWindowVisible(window); },
            .browserKind = [](TXWindow window) { return BrowserKindOfWindow(window); }};
}

bool HandleShortcut(IBrowserLinks& links, const TShortcutWindows& windows, const TShortcutActions& actions,
                    TXWindow window, quint8 source, QPoint point)
{
    const QString className = window && windows.className ? windows.className(window) : QString();
    const bool ieFrame = className.compare(QLatin1String(kIEFrameClass), Qt::CaseInsensitive) == 0;
    if (window) {
        if (ieFrame && links.ShowIEPopup(window, source, point, false))
            return true;
        if (links.ShowPipePopup(window, source, point) || links.ShowWebSocketPopup(window, source, point))
            return true;
        const quint8 kind = windows.browserKind ? windows.browserKind(window) : 0;
        if (kind != 0 && (links.ShowPipePopupOfKind(kind, window, source, point) ||
                          links.ShowWebSocketPopupOfKind(kind, window, source, point)))
            return true;
        if (ieFrame && links.ShowIEPopup(window, source, point, true))
            return true;
    }
    if (source == 2) {
        const bool visible = window && windows.isVisible && windows.isVisible(window);
        return visible && !className.isEmpty() && actions.appLogins && actions.appLogins(window, className);
    }
    if (actions.trayMenu)
        actions.trayMenu(source, point);
    return true;
}

bool TAgentBrowserLinks::ShowPipePopup(TXWindow window, quint8 source, QPoint point)
{
    TLmAgentNM* agent = m_agentNM ? m_agentNM() : nullptr;
    TNMConnection* connection = agent && window ? agent->FindConnectionByWindow(window) : nullptr;
    if (!connection)
        return false;
    agent->ShowPopupFor(*connection, source, {}, point);
    return true;
}

bool TAgentBrowserLinks::ShowPipePopupOfKind(quint8 kind, TXWindow window, quint8 source, QPoint point)
{
    TLmAgentNM* agent = m_agentNM ? m_agentNM() : nullptr;
    TNMConnection* connection = agent ? agent->FindConnectionByKind(kind) : nullptr;
    if (!connection)
        return false;
    connection->SetBrowserWindow(window);
    agent->ShowPopupFor(*connection, source, {}, point);
    return true;
}

void TAgentBrowserLinks::SetAgentIE(std::function<TLmAgentIE*()> agentIE,
                                    std::function<TXWindow(TXWindow frame)> currentTab)
{
    m_agentIE = std::move(agentIE);
    m_currentTab = std::move(currentTab);
}

bool TAgentBrowserLinks::ShowIEPopup(TXWindow frame, quint8 source, QPoint point, bool)
{
    TLmAgentIE* agent = m_agentIE ? m_agentIE() : nullptr;
    if (!agent || !frame)
        return false;
    const TXWindow tab = m_currentTab ? m_currentTab(frame) : FindVisibleChildOfClass(frame, kIETabClass);
    if (!tab)
        return false;
    // Asking a helper for its page waits for its answer, and a helper may go meanwhile.
    std::vector<QPointer<TCopyDataConnection>> connections;
    for (TCopyDataConnection* connection : agent->ConnectionsForWindow(frame, tab))
        connections.emplace_back(connection);
    for (const QPointer<TCopyDataConnection>& connection : connections)
        if (connection && agent->ShowPopupFor(connection, source, {}, point, source != kSourceTray))
            return true;
    return false;
}

bool TAgentBrowserLinks::ShowWebSocketPopup(TXWindow window, quint8 source, QPoint point)
{
    TLmAgent4* agent = m_agent4 ? m_agent4() : nullptr;
    TWebSocketConnection* connection = agent ? agent->FindConnectionByWindow(HWND(window)) : nullptr;
    if (!connection)
        return false;
    agent->ShowPopupFor(*connection, source, {}, point);
    return true;
}

bool TAgentBrowserLinks::ShowWebSocketPopupOfKind(quint8 kind, TXWindow window, quint8 source, QPoint point)
{
    TLmAgent4* agent = m_agent4 ? m_agent4() : nullptr;
    TWebSocketConnection* connection = agent ? agent->FindConnectionByKind(kind) : nullptr;
    if (!connection)
        return false;
    connection->SetBrowserWindow(HWND(window));
    agent->ShowPopupFor(*connection, source, {}, point);
    return true;
}

bool TAgentBrowserLinks::ReportItem(const QByteArray& uuid)
{
    TLmAgent4* agent = m_agent4 ? m_agent4() : nullptr;
    TWebSocketConnection* connection = agent ? agent->FindConnectionByItem(uuid) : nullptr;
    if (connection && agent->CanReportIssue(connection)) {
        agent->ReportWebsiteIssue(connection);
        return true;
    }
    TLmAgentNM* pipeAgent = m_agentNM ? m_agentNM() : nullptr;
    TNMConnection* pipe = pipeAgent ? pipeAgent->FindConnectionByItem(uuid) : nullptr;
    if (!pipe || !pipeAgent->CanReportIssue(pipe))
        return false;
    pipeAgent->ReportWebsiteIssue(pipe);
    return true;
}

} // namespace lm
