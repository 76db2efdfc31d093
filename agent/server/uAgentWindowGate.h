// One agent window at a time, held by whoever raised it: a peer's connection, or the user at the
// tray or shortcut. A window holds only its own connection, the agent goes on serving the others,
// and a window whose peer has gone ends as if cancelled. Another peer's request for a window waits
// in the gate's queue, in the order it came, and runs once no window shows.
#pragma once

#include "agent/server/uLmConnection.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>

namespace lm {

class TAgentWindowGate : public QObject
{
  public:
    // How often a shown window's peer is asked for: a pipe's hang-up is handed over only once the
    // window's request has returned.
    static constexpr int kPeerCheckMs = 250;
    // Requests waiting at most; one a connection for a socket, whose reading stops meanwhile.
    static constexpr std::size_t kMaxWaiting = 256;

    explicit TAgentWindowGate(QObject* parent = nullptr);

    // True when a window for `owner` (nullptr: the user) may show now: none shows, the shown one
    // is the owner's own (a window inside it), or the user asks. Each true needs one Close.
    bool TryOpen(ILmConnection* owner);
    void Close();
    bool IsOpen() const { return m_depth > 0; }
    // The peer whose window shows has gone: it ends the windows the agent shows.
    void SetEndWindows(std::function<void()> end) { m_endWindows = std::move(end); }

    // Whether a request for a window must wait now: one shows, or others wait before it.
    bool MustWait() const { return m_depth > 0 || (!m_waiting.empty() && !m_running); }
    // The same for a window the owner raises from inside its own: that one may show.
    bool MustWaitFor(const ILmConnection* owner) const
    {
        return MustWait() && !(m_depth > 0 && m_peerOwned && owner && m_owner.Get() == owner);
    }
    // Whether requests of the owner wait; its next ones wait behind them.
    bool Waits(const ILmConnection* owner) const;
    // Queues `run` behind the others; it runs once no window shows, one request a turn of the
    // loop, never inside another window's loop. It is skipped once its owner has gone (nullptr:
    // the user's, kept) or its context (the agent it calls) is destroyed. False, with nothing
    // queued, when the queue is full.
    bool Wait(ILmConnection* owner, QObject* context, std::function<void()> run);
    // The owner hung up: its waiting requests go, and what they held with them.
    void Forget(const ILmConnection* owner);
    std::size_t WaitingCount() const { return m_waiting.size(); }

  private:
    struct TWaiting
    {
        const ILmConnection* key = nullptr;
        TConnectionRef owner;
        QPointer<QObject> context;
        std::function<void()> run;
    };

    void CheckPeer();
    void ScheduleNext();
    void RunNext();

    int m_depth = 0;
    bool m_peerOwned = false;
    TConnectionRef m_owner;
    QTimer m_peerCheck;
    std::function<void()> m_endWindows;
    std::deque<TWaiting> m_waiting;
    bool m_scheduled = false;
    bool m_running = false;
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
