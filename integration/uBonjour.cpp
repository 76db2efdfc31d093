/*
 * Advertises a network service through the dns_sd library and takes the advertisement back.
 * Register replaces an earlier registration, keeps the library's connection and watches its socket
 * from the Qt event loop, so no thread is needed for the replies. The daemon check is separate and
 * touches none of that state.
 */
#include "integration/uBonjour.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <QSocketNotifier>
#include <QtEndian>

#include <dns_sd.h>

namespace lm {

namespace {

// Does nothing: the daemon's reply has to be read off the socket, but its content is not used.
void DNSSD_API Registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*, const char*,
                          const char*, void*)
{
}

} // namespace

// Defined here, like the destructor, because the header only forward-declares QSocketNotifier and
// unique_ptr needs the full type to delete it.
TBonjourService::TBonjourService() = default;

TBonjourService::~TBonjourService()
{
    Withdraw();
}

bool TBonjourService::Register(const QString& name, const QByteArray& type, quint16 port,
                               const QList<QPair<QByteArray, QByteArray>>& txt)
{
    Withdraw();
    TXTRecordRef record;
    TXTRecordCreate(&record, 0, nullptr);
    // The length parameter is one byte: a 300-byte value is cut to 255, where a plain cast would
    // wrap it to 44.
    for (const auto& [key, value] : txt)
        TXTRecordSetValue(&record, key.constData(), quint8(std::min<qsizetype>(value.size(), 255)),
                          value.constData());
    const QByteArray utf8 = name.toUtf8();
    DNSServiceRef ref = nullptr;
    auto registerWith = [&](DNSServiceFlags flags) {
        return DNSServiceRegister(&ref, flags, 0, utf8.constData(), type.constData(), nullptr, nullptr,
                                  qToBigEndian(port), TXTRecordGetLength(&record),
                                  TXTRecordGetBytesPtr(&record), &Registered, nullptr);
    };
    DNSServiceErrorType error = registerWith(kDNSServiceFlagsNoAutoRename);
    // Avahi's compatibility library refuses that flag and would never advertise; it renames
    // only on a clash.
    if (error == kDNSServiceErr_Unsupported)
        error = registerWith(0);
    TXTRecordDeallocate(&record);
    if (error != kDNSServiceErr_NoError || !ref)
        return false;
    m_ref = ref;
    const int fd = DNSServiceRefSockFD(ref);
    if (fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
            // A broken connection can stay readable and would fire the notifier again and again,
            // so an error switches it off.
            if (m_ref && DNSServiceProcessResult(m_ref) != kDNSServiceErr_NoError)
                m_notifier->setEnabled(false);
        });
    }
    return true;
}

void TBonjourService::Withdraw()
{
    // The notifier goes first, since it watches a socket that belongs to the reference freed next.
    m_notifier.reset();
    if (m_ref) {
        DNSServiceRefDeallocate(m_ref);
        m_ref = nullptr;
    }
}

bool IsMdnsDaemonRunning()
{
    for (const char* path : {"/run/avahi-daemon/socket", "/var/run/avahi-daemon/socket"}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying one byte less than the zeroed array holds keeps the path terminated.
        std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (connected)
            return true;
    }
    return false;
}

} // namespace lm
