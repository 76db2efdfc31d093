// The owner of the peer's end of each loopback connection the agent serves, judged once by a
// walk of every process for the socket's holders and kept while no holder can have been added:
// every holder still runs the program it ran, and no process started since holds the socket.
// A fork of a holder is such a process; a holder gone or changed, or a new one, has the
// connection judged again by a whole walk. What the kept judgment does not see is a process
// running already that a holder passes its descriptor to, or that takes it with the rights to
// trace the holder, which would let it speak through the holder just as well.
#pragma once

#include "platform/win/WinTypes.h"
#include "platform/win/WinWatchedProcess.h"

#include <functional>
#include <mutex>
#include <vector>

namespace lm {

class TPeerOwners
{
  public:
    // Every process holding a socket; the one holder that speaks for those (0 for none).
    using TWalk = std::function<std::vector<DWORD>(quint64 inode)>;
    using TJudge = std::function<DWORD(const std::vector<DWORD>& holders)>;
    TPeerOwners(TWalk walk, TJudge judge);

    // The owner of the socket `inode`, the peer's end of the connection from `port` to
    // `serverPort`; 0 when there is none.
    DWORD OwnerOf(quint64 inode, quint16 port, quint16 serverPort);

  private:
    struct TKept
    {
        quint64 inode = 0;
        quint16 port = 0;
        quint16 serverPort = 0;
        DWORD owner = 0;
        std::vector<TWatchedProcess> holders;
        // The last pid given when the holders were last known to be all.
        DWORD lastPid = 0;
    };
    DWORD Judge(quint64 inode, quint16 port, quint16 serverPort);
    bool StillStands(TKept& kept) const;

    TWalk m_walk;
    TJudge m_judge;
    std::mutex m_lock;
    std::vector<TKept> m_kept; // the most recently asked last
};

} // namespace lm
