// The machine's TCP connections as /proc/net/tcp and /proc/net/tcp6 list them, with the
// process that owns each socket, found through the socket's inode among the processes'
// open files. This is what tells which program holds the other end of a loopback connection.
#pragma once

#include "platform/win/WinTypes.h"

#include <QHostAddress>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace lm {

// Connection states, numbered as the Windows table numbers them.
constexpr DWORD MIB_TCP_STATE_CLOSED = 1;
constexpr DWORD MIB_TCP_STATE_LISTEN = 2;
constexpr DWORD MIB_TCP_STATE_SYN_SENT = 3;
constexpr DWORD MIB_TCP_STATE_SYN_RCVD = 4;
constexpr DWORD MIB_TCP_STATE_ESTAB = 5;
constexpr DWORD MIB_TCP_STATE_FIN_WAIT1 = 6;
constexpr DWORD MIB_TCP_STATE_FIN_WAIT2 = 7;
constexpr DWORD MIB_TCP_STATE_CLOSE_WAIT = 8;
constexpr DWORD MIB_TCP_STATE_CLOSING = 9;
constexpr DWORD MIB_TCP_STATE_LAST_ACK = 10;
constexpr DWORD MIB_TCP_STATE_TIME_WAIT = 11;

struct TTcpRow
{
    QHostAddress LocalAddress;
    quint16 LocalPort = 0;
    QHostAddress RemoteAddress;
    quint16 RemotePort = 0;
    DWORD State = MIB_TCP_STATE_CLOSED;
    // The user that owns the socket, and its inode (0 for a socket no process holds).
    DWORD UserId = 0;
    quint64 Inode = 0;
    // Filled when owners are asked for; 0 when no process of those this user may see holds it.
    DWORD OwningPid = 0;
};

// IPv4 rows first, then IPv6; an IPv4 address mapped into IPv6 is given as IPv4.
std::vector<TTcpRow> GetExtendedTcpTable(bool withOwners);
// The pid of the process whose socket has exactly this local and remote end; 0 when none.
DWORD GetTcpConnectionOwnerPid(const QHostAddress& localAddress, quint16 localPort,
                               const QHostAddress& remoteAddress, quint16 remotePort);
// The pid of a process that holds the socket with this inode; 0 when none.
DWORD GetSocketOwnerPid(quint64 inode);
// Every process this user may look into that holds the socket (a socket inherited by a fork or
// passed on has several), in the order of their pids; empty when none.
std::vector<DWORD> GetSocketOwnerPids(quint64 inode);

// Those of `ids` (process or thread ids of the /proc this process sees) that this user may look
// into and that hold the socket, in the order given: a walk of a few processes, not of all.
std::vector<DWORD> GetSocketHoldersAmong(quint64 inode, const std::vector<DWORD>& ids);

// The count of tasks the system has started since it booted ("processes" in the "stat" file of
// the /proc folder open as `proc`); none when it cannot be read.
std::optional<quint64> TasksStartedSinceBoot(int proc);

// Whether the process (a pid of the /proc open as `proc`) is a kernel thread, by the flags its
// "stat" file shows; false when they cannot be read.
bool IsKernelThread(int proc, DWORD pid);

// The pids a listing of /proc gave, listed again only once the system has started a task: the
// count of tasks started was read before that listing, and the count never falls (64 bits), so
// while it stands every process there is was there to be listed. A process listed may have
// ended since, and what each holds is still looked at anew. Without a count, every call lists.
// `folder` names the /proc listed (its device): another one lists the processes of another pid
// namespace. A listing may leave out the kernel threads, which costs a look at each; it is asked
// to when the last one served a walk after its own, so that a system that starts tasks all the
// time does not pay for it on every walk.
class TListedProcessIds
{
  public:
    using TCount = std::function<std::optional<quint64>()>;
    using TList = std::function<std::vector<DWORD>(bool leaveOutKernelThreads)>;
    std::vector<DWORD> Get(quint64 folder, const TCount& started, const TList& list);

  private:
    std::mutex m_lock;
    quint64 m_folder = 0;
    std::optional<quint64> m_started; // the count read before the kept listing
    std::vector<DWORD> m_pids;
    int m_served = 0; // walks the kept listing served after the one it was made for
};

} // namespace lm
