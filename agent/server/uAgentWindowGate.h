// One agent window at a time, held by whoever raised it: a peer's connection, or the user at the
// tray or shortcut. A window holds only its own connection, the agent goes on serving the others,
// and a window whose peer has gone ends as if cancelled.
#pragma once

#include "agent/server/uLmConnection.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace lm {

class TAgentWindowGate : public QObject
{
  public:
    // How often a shown window's peer is asked for: a pipe's hang-up is handed over only once the
    // window's request has returned.
    static constexpr int kPeerCheckMs = 250;

    explicit TAgentWindowGate(QObject* parent = nullptr);

    // True when a window for `owner` (nullptr: the user) may show now: none shows, the shown one
    // is the owner's own (a window inside it), or the user asks. Each true needs one Close.
    bool TryOpen(ILmConnection* owner);
    void Close();
    bool IsOpen() const { return m_depth > 0; }
    // The peer whose window shows has gone: it ends the windows the agent shows.
    void SetEndWindows(std::function<void()> end) { m_endWindows = std::move(end); }

  private:
    void CheckPeer();

    int m_depth = 0;
    bool m_peerOwned = false;
    TConnectionRef m_owner;
    QTimer m_peerCheck;
    std::function<void()> m_endWindows;
};

// Holds a window of the gate while it lives; Open says whether it may show.
class TGateWindow
{
  public:
    TGateWindow(TAgentWindowGate* gate, ILmConnection* owner)
        : m_gate(gate), m_open(!gate || gate->TryOpen(owner))
    {
    }
    ~TGateWindow()
    {
        if (m_gate && m_open)
            m_gate->Close();
    }
    TGateWindow(const TGateWindow&) = delete;
    TGateWindow& operator=(const TGateWindow&) = delete;
    bool Open() const { return m_open; }

  private:
    TAgentWindowGate* m_gate;
    bool m_open;
};

} // namespace lm
