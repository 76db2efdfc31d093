#include "platform/win/WinTcpTable.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace lm {

namespace {

// The kernel's state numbers (include/net/tcp_states.h) in Windows numbering.
DWORD StateFromKernel(uint state)
{
    switch (state) {
    case 1:
        return MIB_TCP_STATE_ESTAB;
    case 2:
        return MIB_TCP_STATE_SYN_SENT;
    case 3:
        return MIB_TCP_STATE_SYN_RCVD;
    case 4:
        return MIB_TCP_STATE_FIN_WAIT1;
    case 5:
        return MIB_TCP_STATE_FIN_WAIT2;
    case 6:
        return MIB_TCP_STATE_TIME_WAIT;
    case 8:
        return MIB_TCP_STATE_CLOSE_WAIT;
    case 9:
        return MIB_TCP_STATE_LAST_ACK;
    case 10:
        return MIB_TCP_STATE_LISTEN;
    case 11:
        return MIB_TCP_STATE_CLOSING;
    default:
        return MIB_TCP_STATE_CLOSED;
    }
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6). The kernel prints each 32-bit
// word of the address as the number it reads in this machine's byte order.
bool ParseEndpoint(const QByteArray& text, QHostAddress& address, quint16& port)
{
    const qsizetype colon = text.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArray hex = text.left(colon);
    bool ok = false;
    port = quint16(text.mid(colon + 1).toUInt(&ok, 16));
    if (!ok || (hex.size() != 8 && hex.size() != 32))
        return false;
    quint8 bytes[16];
    for (qsizetype word = 0; word < hex.size() / 8; ++word) {
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (hex.size() == 8) {
        quint32 network = 0;
        std::memcpy(&network, bytes, 4);
        address = QHostAddress(ntohl(network));
        return true;
    }
    address = QHostAddress(bytes);
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    return true;
}

void ReadTable(const char* path, std::vector<TTcpRow>& rows)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine(); // the header
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
        if (fields.size() < 10)
            continue;
        TTcpRow row;
        bool ok = false;
        if (!ParseEndpoint(fields[1], row.LocalAddress, row.LocalPort) ||
            !ParseEndpoint(fields[2], row.RemoteAddress, row.RemotePort))
            continue;
        row.State = StateFromKernel(fields[3].toUInt(&ok, 16));
        row.UserId = fields[7].toUInt();
        row.Inode = fields[9].toULongLong();
        rows.push_back(std::move(row));
    }
}

// Every name in an open folder, read straight from the kernel: a walk of the process table
// reads thousands of names per check, and a C library directory stream or a Qt string per name
// would cost more than the look itself. `each` stops the reading by returning false; so does
// a folder that cannot be read (a process that ended meanwhile).
template <typename F> void ForEachName(int folder, F each)
{
    alignas(dirent64) char buffer[16384];
    for (;;) {
        const ssize_t n = ::getdents64(folder, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (!each(entry->d_name))
                return;
        }
    }
}

// The socket inode a /proc/<pid>/fd link names ("socket:[123]"), or 0 for any other file.
quint64 SocketInodeOf(int fdFolder, const char* name)
{
    char target[40];
    const ssize_t n = ::readlinkat(fdFolder, name, target, sizeof target);
    constexpr ssize_t prefix = 8;
    if (n <= prefix + 1 || n == ssize_t(sizeof target) || std::memcmp(target, "socket:[", prefix) != 0 ||
        target[n - 1] != ']')
        return 0;
    quint64 inode = 0;
    for (ssize_t i = prefix; i < n - 1; ++i) {
        if (target[i] < '0' || target[i] > '9')
            return 0;
        inode = inode * 10 + quint64(target[i] - '0');
    }
    return inode;
}

// The device of the sockets' own file system, which every socket's inode is on; 0 when unknown.
dev_t SocketDevice()
{
    static const dev_t device = [] {
        const TFileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct stat status
        {
        };
        return socket.IsValid() && ::fstat(socket.Get(), &status) == 0 ? status.st_dev : dev_t(0);
    }();
    return device;
}

// The socket inode of one of this process's own descriptors (a name of its fd folder), as its
// link names it, told by the descriptor's status: no look-up of the link.
quint64 OwnSocketInodeOf(const char* name)
{
    int fd = 0;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9' || fd > 0x0FFFFFFF)
            return 0;
        fd = fd * 10 + (*c - '0');
    }
    struct stat status
    {
    };
    const dev_t sockets = SocketDevice();
    return *name && sockets != 0 && ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) &&
                   status.st_dev == sockets
               ? quint64(status.st_ino)
               : 0;
}

// A pid as /proc names its folder, or 0 for any other name.
DWORD PidOfName(const char* name)
{
    if (*name < '1' || *name > '9')
        return 0;
    DWORD pid = 0;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9' || pid > 0x0FFFFFFF)
            return 0;
        pid = pid * 10 + DWORD(*name - '0');
    }
    return pid;
}

// True when a process this one may not signal is one whose open files it cannot read either.
// Reading them takes our user (the file-system one) as the process's real, effective and saved
// user, or a capability; signalling takes our real or effective user as its real or saved one.
// So without any capability, and with the file-system user the effective one, a signal refused
// for want of permission tells that the look would find nothing; so long as the numbers in the
// /proc walked are the ones signals go by (its "self" is this process).
bool RefusedSignalMeansUnreadable(int proc)
{
    char self[16];
    const ssize_t n = ::readlinkat(proc, "self", self, sizeof self - 1);
    if (n <= 0)
        return false;
    self[n] = '\0';
    if (PidOfName(self) != DWORD(::getpid()))
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const __user_cap_data_struct& set : data)
        if (set.effective != 0)
            return false;
    const uid_t effective = ::geteuid();
    // An id that cannot be set leaves the file-system user as it is and tells it.
    return effective != 0 && uid_t(::setfsuid(uid_t(-1))) == effective;
}

// Whether no kernel thread can ever run a program, as from Linux 5.17: a kernel thread then
// stays one for as long as its pid names it, and holds no descriptor a program could pass it.
bool KernelThreadsStayKernelThreads()
{
    static const bool stay = [] {
        utsname name{};
        int major = 0;
        int minor = 0;
        return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 17));
    }();
    return stay;
}

// The pids of a "children" file of /proc (blank-separated); empty when it cannot be read.
std::vector<DWORD> ChildrenIn(int proc, const char* path)
{
    std::vector<DWORD> pids;
    const TFileDescriptor file(::openat(proc, path, O_RDONLY | O_CLOEXEC));
    if (!file.IsValid())
        return pids;
    QByteArray text;
    char buffer[16384];
    ssize_t n;
    while ((n = ::read(file.Get(), buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    for (const QByteArray& word : text.split(' ')) {
        bool ok = false;
        const uint pid = word.trimmed().toUInt(&ok);
        if (ok && pid != 0)
            pids.push_back(DWORD(pid));
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Every pid the open /proc lists; with `leaveOutKernelThreads`, those of kernel threads left out.
// Every kernel thread is started by kthreadd (pid 2); among its children, each is looked at, as
// a helper program the kernel starts is one of them too.
std::vector<DWORD> ProcessIdsOf(int proc, bool leaveOutKernelThreads)
{
    std::vector<DWORD> pids;
    ForEachName(proc, [&](const char* name) {
        if (const DWORD pid = PidOfName(name))
            pids.push_back(pid);
        return true;
    });
    if (!leaveOutKernelThreads || !KernelThreadsStayKernelThreads() || !IsKernelThread(proc, 2))
        return pids;
    const std::vector<DWORD> started = ChildrenIn(proc, "2/task/2/children");
    std::erase_if(pids, [&](DWORD pid) {
        return (pid == 2 || std::binary_search(started.begin(), started.end(), pid)) &&
               IsKernelThread(proc, pid);
    });
    return pids;
}

// Listing /proc is the dearest step of a walk: its pids serve every walk until a task starts.
TListedProcessIds& ListedProcesses()
{
    static TListedProcessIds listed;
    return listed;
}

// Walks the open files of `pids` (of the /proc open as `proc`) that this user may look into;
// `found` is told of every socket inode that is wanted and stops the walk by returning true. A
// process whose files we cannot read (another user's, or one that made itself not dumpable)
// holds nothing we could see: it costs one signal check, or where that tells nothing one failed
// open of its fd folder. Each costs a system call per process, the most of a walk.
template <typename F>
void ForEachSocketAmong(int proc, const std::vector<DWORD>& pids, const std::unordered_set<quint64>& wanted,
                        F found)
{
    const bool bySignal = RefusedSignalMeansUnreadable(proc);
    const DWORD self = DWORD(::getpid());
    bool done = false;
    for (const DWORD pid : pids) {
        // Only a refusal for want of permission, or a process gone, tells: a security module's
        // refusal (EACCES) says nothing of its files.
        if (bySignal && pid != self && ::kill(pid_t(pid), 0) != 0 && (errno == EPERM || errno == ESRCH))
            continue;
        char folder[24];
        std::snprintf(folder, sizeof folder, "%u/fd", unsigned(pid));
        const TFileDescriptor fds(::openat(proc, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fds.IsValid())
            continue;
        ForEachName(fds.Get(), [&](const char* fd) {
            if (*fd == '.')
                return true;
            // This process's own descriptors are its own to look at directly.
            const quint64 inode = pid == self ? OwnSocketInodeOf(fd) : SocketInodeOf(fds.Get(), fd);
            done = inode != 0 && wanted.count(inode) != 0 && found(inode, pid);
            return !done;
        });
        if (done)
            return;
    }
}

// The same walk over every process there is: one running already may have been passed a
// descriptor since the last walk, so every one is looked at every time.
template <typename F> void ForEachSocketOf(const std::unordered_set<quint64>& wanted, F found)
{
    const TFileDescriptor proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.IsValid())
        return;
    struct stat folder
    {
    };
    if (::fstat(proc.Get(), &folder) != 0)
        return;
    const std::vector<DWORD> pids = ListedProcesses().Get(
        quint64(folder.st_dev), [&] { return TasksStartedSinceBoot(proc.Get()); },
        [&](bool leaveOutKernelThreads) { return ProcessIdsOf(proc.Get(), leaveOutKernelThreads); });
    ForEachSocketAmong(proc.Get(), pids, wanted, found);
}

bool SameAddress(const QHostAddress& a, const QHostAddress& b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

} // namespace

std::optional<quint64> TasksStartedSinceBoot(int proc)
{
    const TFileDescriptor file(::openat(proc, "stat", O_RDONLY | O_CLOEXEC));
    if (!file.IsValid())
        return std::nullopt;
    // A few kilobytes on a desktop, in one read; a machine of hundreds of processors prints more.
    // The reading stops at the end of the line wanted.
    static constexpr QByteArrayView kName("processes ");
    QByteArray text;
    char buffer[16384];
    qsizetype at = -1;
    qsizetype end = -1;
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0)
            return std::nullopt;
        text.append(buffer, n);
        if (at < 0)
            at = text.startsWith(kName) ? 0 : text.indexOf("\n" + kName.toByteArray());
        if (at >= 0)
            end = text.indexOf('\n', at + 1);
        if (n == 0 || end >= 0)
            break;
    }
    if (at < 0)
        return std::nullopt;
    at += text[at] == '\n' ? kName.size() + 1 : kName.size();
    bool ok = false;
    const quint64 count = text.mid(at, end < 0 ? -1 : end - at).toULongLong(&ok);
    return ok ? std::optional<quint64>(count) : std::nullopt;
}

std::vector<DWORD> TListedProcessIds::Get(quint64 folder, const TCount& started, const TList& list)
{
    // Read before the listing: a task started during it leaves the next call a higher count.
    const std::optional<quint64> count = started();
    bool served = false;
    if (count) {
        const std::lock_guard lock(m_lock);
        if (m_started == count && m_folder == folder) {
            ++m_served;
            return m_pids;
        }
        served = m_served > 0;
    }
    std::vector<DWORD> pids = list(served);
    if (count) {
        const std::lock_guard lock(m_lock);
        m_folder = folder;
        m_started = count;
        m_pids = pids;
        m_served = 0;
    }
    return pids;
}

bool IsKernelThread(int proc, DWORD pid)
{
    char path[24];
    std::snprintf(path, sizeof path, "%u/stat", unsigned(pid));
    const TFileDescriptor file(::openat(proc, path, O_RDONLY | O_CLOEXEC));
    if (!file.IsValid())
        return false;
    // The fields this needs come first; the name, in brackets, may hold anything but ends at
    // the last closing bracket.
    char text[1024];
    const ssize_t n = ::read(file.Get(), text, sizeof text - 1);
    if (n <= 0)
        return false;
    text[n] = '\0';
    const char* end = std::strrchr(text, ')');
    char state = 0;
    int parent = 0, group = 0, session = 0, terminal = 0, foreground = 0;
    unsigned long flags = 0;
    constexpr unsigned long kKernelThread = 0x00200000; // PF_KTHREAD
    return end &&
           std::sscanf(end + 1, " %c %d %d %d %d %d %lu", &state, &parent, &group, &session, &terminal,
                       &foreground, &flags) == 7 &&
           (flags & kKernelThread) != 0;
}

std::vector<TTcpRow> GetExtendedTcpTable(bool withOwners)
{
    std::vector<TTcpRow> rows;
    ReadTable("/proc/net/tcp", rows);
    ReadTable("/proc/net/tcp6", rows);
    if (!withOwners)
        return rows;
    std::unordered_set<quint64> wanted;
    for (const TTcpRow& row : rows)
        if (row.Inode != 0)
            wanted.insert(row.Inode);
    std::unordered_map<quint64, DWORD> owners;
    ForEachSocketOf(wanted, [&](quint64 inode, DWORD pid) {
        owners.emplace(inode, pid);
        return owners.size() == wanted.size();
    });
    for (TTcpRow& row : rows)
        if (const auto it = owners.find(row.Inode); it != owners.end())
            row.OwningPid = it->second;
    return rows;
}

DWORD GetSocketOwnerPid(quint64 inode)
{
    DWORD owner = 0;
    if (inode != 0)
        ForEachSocketOf({inode}, [&](quint64, DWORD pid) {
            owner = pid;
            return true;
        });
    return owner;
}

std::vector<DWORD> GetSocketOwnerPids(quint64 inode)
{
    std::vector<DWORD> owners;
    if (inode != 0)
        ForEachSocketOf({inode}, [&](quint64, DWORD pid) {
            if (owners.empty() || owners.back() != pid)
                owners.push_back(pid);
            return false;
        });
    std::sort(owners.begin(), owners.end());
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    return owners;
}

std::vector<DWORD> GetSocketHoldersAmong(quint64 inode, const std::vector<DWORD>& ids)
{
    std::vector<DWORD> holders;
    const TFileDescriptor proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (inode == 0 || !proc.IsValid())
        return holders;
    // A process holding the socket twice (a dup) counts once.
    ForEachSocketAmong(proc.Get(), ids, {inode}, [&](quint64, DWORD pid) {
        if (holders.empty() || holders.back() != pid)
            holders.push_back(pid);
        return false;
    });
    return holders;
}

DWORD GetTcpConnectionOwnerPid(const QHostAddress& localAddress, quint16 localPort,
                               const QHostAddress& remoteAddress, quint16 remotePort)
{
    for (const TTcpRow& row : GetExtendedTcpTable(false))
        if (row.LocalPort == localPort && row.RemotePort == remotePort && row.Inode != 0 &&
            SameAddress(row.LocalAddress, localAddress) && SameAddress(row.RemoteAddress, remoteAddress))
            return GetSocketOwnerPid(row.Inode);
    return 0;
}

} // namespace lm
