#include "agent/server/uAgentWindowGate.h"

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

} // namespace lm
