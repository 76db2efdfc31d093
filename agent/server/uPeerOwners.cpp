#include "agent/server/uPeerOwners.h"

#include "platform/win/WinTcpTable.h"

#include <algorithm>

namespace lm {

namespace {

// Connections a browser keeps at once are few; one that went is let go with the oldest.
constexpr size_t kMaxKept = 16;
// Past this many pids given since, a look at each costs about what a whole walk does.
constexpr DWORD kMostNewPids = 4096;

bool IsHolder(const std::vector<TWatchedProcess>& holders, DWORD pid)
{
    return std::any_of(holders.begin(), holders.end(),
                       [pid](const TWatchedProcess& holder) { return holder.Pid() == pid; });
}

} // namespace

TPeerOwners::TPeerOwners(TWalk walk, TJudge judge) : m_walk(std::move(walk)), m_judge(std::move(judge)) {}

DWORD TPeerOwners::OwnerOf(quint64 inode, quint16 port, quint16 serverPort)
{
    if (inode == 0)
        return 0;
    const std::lock_guard lock(m_lock);
    const auto it = std::find_if(m_kept.begin(), m_kept.end(), [&](const TKept& kept) {
        return kept.inode == inode && kept.port == port && kept.serverPort == serverPort;
    });
    if (it != m_kept.end()) {
        TKept kept = std::move(*it);
        m_kept.erase(it);
        if (StillStands(kept)) {
            const DWORD owner = kept.owner;
            m_kept.push_back(std::move(kept));
            return owner;
        }
    }
    return Judge(inode, port, serverPort);
}

DWORD TPeerOwners::Judge(quint64 inode, quint16 port, quint16 serverPort)
{
    // Read before the walk: a process started during it has a pid above this one.
    const std::optional<DWORD> last = LastProcessIdGiven();
    const std::vector<DWORD> holders = m_walk(inode);
    const DWORD owner = m_judge(holders);
    if (owner == 0 || !last)
        return owner;
    TKept kept{inode, port, serverPort, owner, {}, *last};
    for (const DWORD pid : holders) {
        std::optional<TWatchedProcess> holder = TWatchedProcess::Watch(pid);
        if (!holder)
            return owner;
        kept.holders.push_back(std::move(*holder));
    }
    // Each one watched still holds it, so none was gone and its pid given again meanwhile.
    if (GetSocketHoldersAmong(inode, holders) != holders)
        return owner;
    m_kept.push_back(std::move(kept));
    if (m_kept.size() > kMaxKept)
        m_kept.erase(m_kept.begin());
    return owner;
}

bool TPeerOwners::StillStands(TKept& kept) const
{
    for (const TWatchedProcess& holder : kept.holders)
        if (!holder.Unchanged())
            return false;
    const std::optional<DWORD> last = LastProcessIdGiven();
    if (!last || *last < kept.lastPid || *last - kept.lastPid > kMostNewPids)
        return false;
    if (*last == kept.lastPid)
        return true;
    std::vector<DWORD> started;
    for (DWORD pid = kept.lastPid + 1; pid <= *last; ++pid)
        started.push_back(pid);
    // A thread a holder started looks into its own process's files.
    for (const DWORD pid : GetSocketHoldersAmong(kept.inode, started))
        if (!IsHolder(kept.holders, ProcessOfThread(pid)))
            return false;
    kept.lastPid = *last;
    return true;
}

} // namespace lm
