// A desktop with no windows, no keys down and the cursor at the origin, doing nothing asked of it:
// the agents' tests override only what they watch.
#pragma once

#include "agent/server/uLmAgent4.h"

namespace lm::test {

class TNullAgentDesktop : public IAgent4Desktop
{
  public:
    TXWindow ForegroundWindow() override { return 0; }
    quint8 BrowserKindOfWindow(TXWindow) override { return 0; }
    TXWindow FindBrowserWindow(quint8) override { return 0; }
    bool IsVisible(TXWindow) override { return false; }
    void ForceForeground(TXWindow) override {}
    QRect WindowRect(TXWindow) override { return {}; }
    QPoint CursorPos() override { return {}; }
    bool CtrlDown() override { return false; }
    void ReleaseCtrl() override {}
    void PressEnter() override {}
};

// A Chrome window 22 in front, on the right-hand one of two screens.
class TChromeInFront final : public TNullAgentDesktop
{
  public:
    static constexpr TXWindow kWindow = 22;
    static constexpr QRect kRect{2100, 80, 900, 700};
    TXWindow ForegroundWindow() override { return kWindow; }
    quint8 BrowserKindOfWindow(TXWindow window) override { return window == kWindow ? 3 : 0; }
    TXWindow FindBrowserWindow(quint8 kind) override { return kind == 3 ? kWindow : 0; }
    QRect WindowRect(TXWindow window) override { return window == kWindow ? kRect : QRect(); }
};

} // namespace lm::test
