#include "platform/win/WinSockDiag.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace lm {

bool QueryTcpSocket(const QHostAddress& localAddress, quint16 localPort, const QHostAddress& remoteAddress,
                    quint16 remotePort, TTcpSocketFacts& facts)
{
    bool localV4 = false;
    bool remoteV4 = false;
    const quint32 local = localAddress.toIPv4Address(&localV4);
    const quint32 remote = remoteAddress.toIPv4Address(&remoteV4);
    if (!localV4 || !remoteV4)
        return false;
    const TFileDescriptor socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!socket.IsValid())
        return false;
    timeval timeout{1, 0};
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(localPort);
    message.request.id.idiag_dport = htons(remotePort);
    message.request.id.idiag_src[0] = htonl(local);
    message.request.id.idiag_dst[0] = htonl(remote);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.Get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != ssize_t(sizeof message))
        return false;

    alignas(nlmsghdr) char buffer[8192];
    ssize_t received;
    do
        received = ::recv(socket.Get(), buffer, sizeof buffer, 0);
    while (received < 0 && errno == EINTR);
    if (received <= 0)
        return false;
    // One answer comes for an exact lookup: the socket, or an error.
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
    if (size_t(received) < sizeof(nlmsghdr) || header->nlmsg_len > size_t(received) ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return false;
    const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // The kernel found it by its ends; they are checked again all the same.
    if (diag->id.idiag_sport != htons(localPort) || diag->id.idiag_dport != htons(remotePort) ||
        diag->id.idiag_src[0] != htonl(local) || diag->id.idiag_dst[0] != htonl(remote))
        return false;
    facts.inode = diag->idiag_inode;
    facts.userId = diag->idiag_uid;
    return facts.inode != 0;
}

} // namespace lm
