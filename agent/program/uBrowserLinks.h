// The agent's browser links as the shortcut and the tray see them: which link serves the window
// in front, and its search popup. The window's rules (HandleShortcut) run over this seam.
#pragma once

#include "platform/win/WinInput.h"

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <functional>

namespace lm {

class TLmAgent4;
class TLmAgentIE;
class TLmAgentNM;

class IBrowserLinks
{
  public:
    virtual ~IBrowserLinks() = default;
    // The Internet Explorer helper's connections of this frame and its current tab, newest first
    // (the link lists them so for both rules that ask); true when one of them showed its popup.
    virtual bool ShowIEPopup(TXWindow frame, quint8 source, QPoint point, bool newestFirst) = 0;
    // The connection bound to the window; true when it showed its popup.
    virtual bool ShowPipePopup(TXWindow window, quint8 source, QPoint point) = 0;
    virtual bool ShowWebSocketPopup(TXWindow window, quint8 source, QPoint point) = 0;
    // The newest connection of the browser kind, bound to the window from now on.
    virtual bool ShowPipePopupOfKind(quint8 kind, TXWindow window, quint8 source, QPoint point) = 0;
    virtual bool ShowWebSocketPopupOfKind(quint8 kind, TXWindow window, quint8 source, QPoint point) = 0;
    // Reports the fill problem of the connection that filled the item last; false when none can.
    virtual bool ReportItem(const QByteArray& uuid) = 0;
};

// What the rules read of a desktop window.
struct TShortcutWindows
{
    std::function<QString(TXWindow)> className;
    std::function<bool(TXWindow)> isVisible;
    std::function<quint8(TXWindow)> browserKind;
};
TShortcutWindows X11ShortcutWindows();

// The rules' order: the helper's frame and tab, the pipe and websocket connections bound to the
// window, the newest of its browser kind, the helper's frame again from the newest, application
// logins for the plain shortcut, and the tray menu for anything but the plain shortcut.
struct TShortcutActions
{
    // Collects the window's application logins; true when there are any.
    std::function<bool(TXWindow window, const QString& className)> appLogins;
    // Shows the tray menu at the point (after bringing the agent forward unless from the tray).
    std::function<void(quint8 source, QPoint point)> trayMenu;
};
bool HandleShortcut(IBrowserLinks& links, const TShortcutWindows& windows, const TShortcutActions& actions,
                    TXWindow window, quint8 source, QPoint point);

// The links over the websocket and pipe agents and the Internet Explorer link.
class TAgentBrowserLinks final : public IBrowserLinks
{
  public:
    explicit TAgentBrowserLinks(std::function<TLmAgent4*()> agent4, std::function<TLmAgentNM*()> agentNM = {})
        : m_agent4(std::move(agent4)), m_agentNM(std::move(agentNM))
    {
    }
    // The Internet Explorer link; `currentTab` finds a frame's current tab window (the first
    // visible "Frame Tab" below it on the X display when unset).
    void SetAgentIE(std::function<TLmAgentIE*()> agentIE,
                    std::function<TXWindow(TXWindow frame)> currentTab = {});
    bool ShowIEPopup(TXWindow frame, quint8 source, QPoint point, bool newestFirst) override;
    bool ShowPipePopup(TXWindow window, quint8 source, QPoint point) override;
    bool ShowWebSocketPopup(TXWindow window, quint8 source, QPoint point) override;
    bool ShowPipePopupOfKind(quint8 kind, TXWindow window, quint8 source, QPoint point) override;
    bool ShowWebSocketPopupOfKind(quint8 kind, TXWindow window, quint8 source, QPoint point) override;
    // The websocket connection that filled the item, else the pipe connection.
    bool ReportItem(const QByteArray& uuid) override;

  private:
    std::function<TLmAgent4*()> m_agent4;
    std::function<TLmAgentNM*()> m_agentNM;
    std::function<TLmAgentIE*()> m_agentIE;
    std::function<TXWindow(TXWindow)> m_currentTab;
};

} // namespace lm
