/*
 * Keeps a nesting depth for the windows on screen and a queue of requests that wait for it to
 * reach zero. TryOpen and Close move the depth; the last Close schedules RunNext, which runs one
 * queued request from the event loop and then schedules the next. Meanwhile a timer checks that
 * the peer behind the outermost window still exists.
 */
#include "agent/server/uAgentWindowGate.h"

#include <algorithm>

namespace lm {

TAgentWindowGate::TAgentWindowGate(QObject* parent) : QObject(parent)
{
    m_peerCheck.setInterval(kPeerCheckMs);
    connect(&m_peerCheck, &QTimer::timeout, this, &TAgentWindowGate::CheckPeer);
}

bool TAgentWindowGate::TryOpen(ILmConnection* owner)
{
    if (m_depth == 0) {
        m_peerOwned = owner != nullptr;
        m_owner = TConnectionRef(owner);
        if (m_peerOwned)
            m_peerCheck.start();
    } else if (owner && (!m_peerOwned || m_owner.Get() != owner)) {
        // A peer gets in only under its own outermost window. If A holds one, A's second makes the
        // depth 2, B gets false, and two Close calls free the gate.
        return false;
    }
    ++m_depth;
    return true;
}

void TAgentWindowGate::Close()
{
    if (m_depth == 0 || --m_depth > 0)
        return;
    m_peerCheck.stop();
    m_peerOwned = false;
    m_owner = {};
    ScheduleNext();
}

void TAgentWindowGate::CheckPeer()
{
    if (!m_peerOwned || m_owner.Get())
        return;
    // Once: the windows close as their loops unwind, and the gate with them.
    m_peerCheck.stop();
    if (m_endWindows)
        m_endWindows();
}

bool TAgentWindowGate::Waits(const ILmConnection* owner) const
{
    return owner && std::ranges::any_of(m_waiting, [owner](const TWaiting& w) { return w.key == owner; });
}

bool TAgentWindowGate::Wait(ILmConnection* owner, QObject* context, std::function<void()> run)
{
    if (m_waiting.size() >= kMaxWaiting || !context)
        return false;
    m_waiting.push_back({owner, TConnectionRef(owner), context, std::move(run)});
    ScheduleNext();
    return true;
}

void TAgentWindowGate::Forget(const ILmConnection* owner)
{
    if (owner)
        std::erase_if(m_waiting, [owner](const TWaiting& w) { return w.key == owner; });
}

void TAgentWindowGate::ScheduleNext()
{
    if (m_scheduled || m_depth > 0 || m_waiting.empty())
        return;
    m_scheduled = true;
    // From the loop that is running when the windows are gone, not from inside the last one's
    // unwinding.
    QTimer::singleShot(0, this, &TAgentWindowGate::RunNext);
}

void TAgentWindowGate::RunNext()
{
    m_scheduled = false;
    if (m_depth > 0 || m_running)
        return;
    while (!m_waiting.empty()) {
        TWaiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        if ((next.key && !next.owner.Get()) || !next.context)
            continue;
        struct TRunning
        {
            bool& running;
            ~TRunning() { running = false; }
        };
        // While set, MustWait ignores the requests still queued, so this one may open its window.
        m_running = true;
        const TRunning running{m_running};
        next.run();
        break;
    }
    // Also restores a turn that RunNext gave up because it fired in a nested loop while m_running
    // was set.
    ScheduleNext();
}

} // namespace lm
