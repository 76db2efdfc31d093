/*
 * Asks the Linux kernel over netlink for the inode and user of a TCP socket, and for the inode of
 * a Unix socket's peer. Both queries go the same way: NewRequest fills the common header, the
 * caller adds the key of one socket, AskKernel exchanges one message, and the record is compared
 * with the key before its data is used. Nothing is kept between calls, as each exchange opens its
 * own netlink socket.
 */
#include "platform/win/WinSockDiag.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace lm {

namespace {

// Header and request lie next to each other, so the object is sent as one netlink message; with
// unix_diag_req that is 16 + 24 = 40 bytes, the value of nlmsg_len.
template <typename Request> struct TDiagRequest
{
    nlmsghdr header;
    Request request;
};

// One lookup of a socket of the family; the caller names the socket.
template <typename Request> TDiagRequest<Request> NewRequest(quint8 family)
{
    TDiagRequest<Request> message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel looks up one socket instead of listing them.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = family;
    return message;
}

// Sends one request to the socket-diagnostics interface and takes its first answer; the length
// received, or -1.
ssize_t AskKernel(const void* request, size_t size, char* buffer, size_t capacity)
{
    const TFileDescriptor socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!socket.IsValid())
        return -1;
    // Bounds each wait in recv to one second; a timeout fails with EAGAIN, which leaves the loop
    // below with -1.
    timeval timeout{1, 0};
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.Get(), request, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        ssize_t(size))
        return -1;
    ssize_t received;
    do
        received = ::recv(socket.Get(), buffer, capacity, 0);
    while (received < 0 && errno == EINTR);
    return received;
}

// The answer's header when it is a whole socket record of at least `body` bytes, else null.
const nlmsghdr* AnswerOf(const char* buffer, ssize_t received, size_t body)
{
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
    // The received length is tested first, as the header's fields may be read only if a whole
    // header arrived. An error answer has another message type and so gives null.
    if (received < ssize_t(sizeof(nlmsghdr)) || header->nlmsg_len > size_t(received) ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(body))
        return nullptr;
    return header;
}

} // namespace

bool QueryTcpSocket(const QHostAddress& localAddress, quint16 localPort, const QHostAddress& remoteAddress,
                    quint16 remotePort, TTcpSocketFacts& facts)
{
    bool localV4 = false;
    bool remoteV4 = false;
    const quint32 local = localAddress.toIPv4Address(&localV4);
    const quint32 remote = remoteAddress.toIPv4Address(&remoteV4);
    if (!localV4 || !remoteV4)
        return false;
    TDiagRequest<inet_diag_req_v2> message = NewRequest<inet_diag_req_v2>(AF_INET);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(localPort);
    message.request.id.idiag_dport = htons(remotePort);
    message.request.id.idiag_src[0] = htonl(local);
    message.request.id.idiag_dst[0] = htonl(remote);
    // This value tells the kernel not to compare cookies, which are not known here.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t received = AskKernel(&message, sizeof message, buffer, sizeof buffer);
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
    // An inode of 0 means that no open file stands behind the socket, as can happen after a close;
    // `facts` has been overwritten by then all the same.
    return facts.inode != 0;
}

quint64 QueryUnixPeerInode(int fd)
{
    struct stat own
    {
    };
    if (fd < 0 || ::fstat(fd, &own) != 0 || !S_ISSOCK(own.st_mode))
        return 0;
    TDiagRequest<unix_diag_req> message = NewRequest<unix_diag_req>(AF_UNIX);
    message.request.udiag_states = ~0u;
    // The inode number that fstat gives for a socket is the key by which the kernel finds its Unix
    // socket.
    message.request.udiag_ino = quint32(own.st_ino);
    message.request.udiag_show = UDIAG_SHOW_PEER;
    message.request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t received = AskKernel(&message, sizeof message, buffer, sizeof buffer);
    const nlmsghdr* header = AnswerOf(buffer, received, sizeof(unix_diag_msg));
    if (!header)
        return 0;
    const auto* diag = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
    if (diag->udiag_family != AF_UNIX || diag->udiag_ino != own.st_ino)
        return 0;
    // Attributes follow the fixed record: a 40-byte answer less 16 for the header and 16 for the
    // record leaves 8, which is one attribute of 4 + 4 bytes. AnswerOf has made sure that the
    // difference is not negative.
    int left = int(header->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
    for (const auto* attribute = reinterpret_cast<const rtattr*>(diag + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left))
        if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(quint32))
            return *static_cast<const quint32*>(RTA_DATA(attribute));
    // The answer held no peer attribute, as for a socket that is not connected.
    return 0;
}

} // namespace lm
