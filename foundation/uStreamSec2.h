// The program's TLS trust: the system's certificate store, plus roots the program adds. One
// shared context per process; every HTTP client's connections are verified against it.
#pragma once

#include <QByteArrayView>

#include <memory>
#include <mutex>
#include <vector>

struct x509_st;
struct x509_store_st;

namespace lm {

class TLmInternalServer
{
  public:
    TLmInternalServer();
    ~TLmInternalServer();
    TLmInternalServer(const TLmInternalServer&) = delete;
    TLmInternalServer& operator=(const TLmInternalServer&) = delete;

    // Adds the PEM certificates of the text to the trusted roots; false when it holds none
    // (nothing is added then).
    bool AddTrustedCertificates(QByteArrayView pem);
    // Puts the added roots into a connection's store, beside the system's.
    void FillStore(x509_store_st* store) const;

  private:
    struct TFreeX509
    {
        void operator()(x509_st* cert) const;
    };
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<x509_st, TFreeX509>> m_roots;
};

// A new context that trusts the system's store alone.
std::unique_ptr<TLmInternalServer> CreateTLSContext();

// The process's context, made on first use.
TLmInternalServer& SharedTLSContext();

} // namespace lm
