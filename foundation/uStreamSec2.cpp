/*
 * Parses PEM text into owned certificates, keeps them in a list behind a mutex, and adds that list
 * to a connection's store on request. Parsing runs before the lock is taken, so connections wait
 * just for the list to grow.
 */
#include "foundation/uStreamSec2.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace lm {

void TLmInternalServer::TFreeX509::operator()(x509_st* cert) const
{
    X509_free(cert);
}

TLmInternalServer::TLmInternalServer() = default;
TLmInternalServer::~TLmInternalServer() = default;

bool TLmInternalServer::AddTrustedCertificates(QByteArrayView pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), &BIO_free);
    if (!bio)
        return false;
    std::vector<std::unique_ptr<x509_st, TFreeX509>> found;
    // Stops at the end of the text or at the first certificate that can't be read; those read
    // before it are still added.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        found.emplace_back(cert);
    if (found.empty())
        return false;
    std::lock_guard guard(m_lock);
    for (auto& cert : found)
        m_roots.push_back(std::move(cert));
    return true;
}

void TLmInternalServer::FillStore(x509_store_st* store) const
{
    // The store takes its own reference to each certificate, so m_roots keeps ownership and the
    // store may outlive this object.
    std::lock_guard guard(m_lock);
    // A refused root (the store may hold it already) must not leave an error behind for the
    // connection to report.
    for (const auto& cert : m_roots)
        if (X509_STORE_add_cert(store, cert.get()) != 1)
            ERR_clear_error();
}

std::unique_ptr<TLmInternalServer> CreateTLSContext()
{
    return std::make_unique<TLmInternalServer>();
}

TLmInternalServer& SharedTLSContext()
{
    static TLmInternalServer context;
    return context;
}

} // namespace lm
