#include "platform/win/WinTcpTable.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <arpa/inet.h>
#include <dirent.h>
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

// Walks the open files of the processes this user may look into; `found` is told of every
// socket inode that is wanted and stops the walk by returning true.
template <typename F> void ForEachSocketOf(const std::unordered_set<quint64>& wanted, F found)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    bool done = false;
    while (const dirent* entry = done ? nullptr : ::readdir(proc)) {
        bool ok = false;
        const DWORD pid = QByteArray(entry->d_name).toUInt(&ok);
        if (!ok)
            continue;
        const QByteArray folder = "/proc/" + QByteArray(entry->d_name) + "/fd";
        DIR* fds = ::opendir(folder.constData());
        if (!fds)
            continue;
        while (const dirent* fd = done ? nullptr : ::readdir(fds)) {
            char target[64];
            const ssize_t n = ::readlinkat(::dirfd(fds), fd->d_name, target, sizeof target - 1);
            if (n <= 9 || std::strncmp(target, "socket:[", 8) != 0)
                continue;
            target[n] = '\0';
            const quint64 inode = std::strtoull(target + 8, nullptr, 10);
            if (wanted.count(inode))
                done = found(inode, pid);
        }
        ::closedir(fds);
    }
    ::closedir(proc);
}

bool SameAddress(const QHostAddress& a, const QHostAddress& b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

} // namespace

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
