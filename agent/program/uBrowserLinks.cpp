/*
 * Chooses which browser link answers the shortcut for a window and has its agent show the search
 * popup. HandleShortcut tries its rules in order through IBrowserLinks and stops at the first that
 * answers true. TAgentBrowserLinks carries the rules out: it fetches the agent anew at each call,
 * so an absent agent merely fails its rule. The pipe and websocket rules share ShowAgentPopup,
 * while the Internet Explorer rule goes through its own list of helpers. ReportItem is separate
 * and starts from an item instead of a window.
 */
#include "agent/program/uBrowserLinks.h"

#include "agent/app/uBrowserWindows.h"
#include "agent/program/uShortcut.h"
#include "agent/server/uLmAgent4.h"
#include "agent/server/uLmAgentIE.h"
#include "agent/server/uLmAgentNM.h"
#include "agent/server/uWebSocketConnection.h"

#include <QPointer>

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace lm {

namespace {

constexpr char kIEFrameClass[] = "IEFrame";
constexpr char16_t kIETabClass[] = u"Frame Tab";

// The websocket and pipe agents find, bind and ask their connections alike, each over its own
// connection type and window handle. With a kind: the newest connection of the browser kind,
// bound to the window from now on; without: the connection bound to the window.
template <class TAgent>
bool ShowAgentPopup(TAgent* agent, std::optional<quint8> kind, TXWindow window, quint8 source, QPoint point)
{
    using TConnection = std::remove_pointer_t<decltype(agent->FindConnectionByKind(quint8()))>;
    using TBoundWindow = std::remove_cvref_t<decltype(std::declval<TConnection&>().BrowserWindow())>;
    if (!agent)
        return false;
    // With neither a kind nor a window there is nothing to search by, and the rule fails.
    TConnection* connection = kind     ? agent->FindConnectionByKind(*kind)
                              : window ? agent->FindConnectionByWindow(TBoundWindow(window))
                                       : nullptr;
    if (!connection)
        return false;
    // From here on the connection is found by its window, so the next shortcut over this window is
    // served by the bound-window rule without asking for the browser kind.
    if (kind)
        connection->SetBrowserWindow(TBoundWindow(window));
    // Finding a connection is what counts as success here: the rules stop even if the popup then
    // does not appear.
    agent->ShowPopupFor(*connection, source, {}, point);
    return true;
}

template <class TAgent> TAgent* AgentOf(const std::function<TAgent*()>& agent)
{
    return agent ? agent() : nullptr;
}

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
    // Read once for two uses, the Internet Explorer test and the application logins. Without a
    // window or a reader it is empty, which fails both.
    const QString className = window && windows.className ? windows.className(window) : QString();
    const bool ieFrame = className.compare(QLatin1String(kIEFrameClass), Qt::CaseInsensitive) == 0;
    if (window) {
        if (ieFrame && links.ShowIEPopup(window, source, point, false))
            return true;
        // Bound connections must be asked before those of the browser kind. The kind rules rebind
        // the newest connection to this window, so asking them first could take the window over
        // from the connection that already serves it.
        if (links.ShowPipePopup(window, source, point) || links.ShowWebSocketPopup(window, source, point))
            return true;
        // Kind 0 means no known browser, and both kind rules are skipped.
        const quint8 kind = windows.browserKind ? windows.browserKind(window) : 0;
        if (kind != 0 && (links.ShowPipePopupOfKind(kind, window, source, point) ||
                          links.ShowWebSocketPopupOfKind(kind, window, source, point)))
            return true;
        if (ieFrame && links.ShowIEPopup(window, source, point, true))
            return true;
    }
    // Source 2 ends here and never reaches the tray menu. A false answer tells the caller that the
    // shortcut was not used, for example over a hidden window or a program without logins.
    if (source == 2) {
        const bool visible = window && windows.isVisible && windows.isVisible(window);
        return visible && !className.isEmpty() && actions.appLogins && actions.appLogins(window, className);
    }
    // Any other source counts as handled, even when no tray menu is set.
    if (actions.trayMenu)
        actions.trayMenu(source, point);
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
    // Helpers are looked up by frame and tab together, so a frame without a current tab shows
    // nothing.
    const TXWindow tab = m_currentTab ? m_currentTab(frame) : FindVisibleChildOfClass(frame, kIETabClass);
    if (!tab)
        return false;
    // Asking a helper for its page waits for its answer, and a helper may go meanwhile.
    std::vector<QPointer<TCopyDataConnection>> connections;
    // The list is copied into QPointers, which turn null when their connection is destroyed; the
    // loop below tests each one just before using it.
    for (TCopyDataConnection* connection : agent->ConnectionsForWindow(frame, tab))
        connections.emplace_back(connection);
    for (const QPointer<TCopyDataConnection>& connection : connections)
        if (connection && agent->ShowPopupFor(connection, source, {}, point, source != kSourceTray))
            return true;
    return false;
}

bool TAgentBrowserLinks::ShowPipePopup(TXWindow window, quint8 source, QPoint point)
{
    // No kind is passed, so only a connection already bound to the window will do and no binding
    // changes.
    return ShowAgentPopup(AgentOf(m_agentNM), std::nullopt, window, source, point);
}

bool TAgentBrowserLinks::ShowPipePopupOfKind(quint8 kind, TXWindow window, quint8 source, QPoint point)
{
    return ShowAgentPopup(AgentOf(m_agentNM), kind, window, source, point);
}

bool TAgentBrowserLinks::ShowWebSocketPopup(TXWindow window, quint8 source, QPoint point)
{
    return ShowAgentPopup(AgentOf(m_agent4), std::nullopt, window, source, point);
}

bool TAgentBrowserLinks::ShowWebSocketPopupOfKind(quint8 kind, TXWindow window, quint8 source, QPoint point)
{
    return ShowAgentPopup(AgentOf(m_agent4), kind, window, source, point);
}

bool TAgentBrowserLinks::ReportItem(const QByteArray& uuid)
{
    TLmAgent4* agent = m_agent4 ? m_agent4() : nullptr;
    TWebSocketConnection* connection = agent ? agent->FindConnectionByItem(uuid) : nullptr;
    // A websocket connection that filled the item but cannot report does not end the search; the
    // pipe agent is still asked.
    if (connection && agent->CanReportIssue(connection)) {
        agent->ReportWebsiteIssue(connection);
        return true;
    }
    TLmAgentNM* pipeAgent = m_agentNM ? m_agentNM() : nullptr;
    TNMConnection* pipe = pipeAgent ? pipeAgent->FindConnectionByItem(uuid) : nullptr;
    // A non-null pipe implies a non-null pipeAgent, because the lookup above runs only with an
    // agent.
    if (!pipe || !pipeAgent->CanReportIssue(pipe))
        return false;
    pipeAgent->ReportWebsiteIssue(pipe);
    return true;
}

} // namespace lm
