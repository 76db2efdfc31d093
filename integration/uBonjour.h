// The Bonjour advertisement of a service through Avahi's dns_sd compatibility library; withdrawn
// when it goes. Without a running daemon nothing is advertised.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class QSocketNotifier;
struct _DNSServiceRef_t; // NOLINT(bugprone-reserved-identifier): dns_sd.h's own name

namespace lm {

class TBonjourService
{
  public:
    TBonjourService();
    ~TBonjourService();
    TBonjourService(const TBonjourService&) = delete;
    TBonjourService& operator=(const TBonjourService&) = delete;

    // False when the daemon does not take the registration.
    bool Register(const QString& name, const QByteArray& type, quint16 port,
                  const QList<QPair<QByteArray, QByteArray>>& txt);
    void Withdraw();
    bool IsActive() const { return m_ref != nullptr; }

  private:
    ::_DNSServiceRef_t* m_ref = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// The Avahi daemon answers on its socket: the Wi-Fi sync can be advertised.
bool IsMdnsDaemonRunning();

} // namespace lm
