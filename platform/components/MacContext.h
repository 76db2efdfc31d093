// A prepared HMAC context for one key and hash: the MAC method is fetched and the key set up
// once, so that repeated MACs under the same key only hash their data.
#pragma once

#include "platform/components/CryptBuffer.h"

#include <QByteArrayView>

#include <openssl/types.h>

#include <memory>
#include <optional>

namespace lm {

class TMacContext
{
  public:
    TMacContext();
    ~TMacContext();
    TMacContext(const TMacContext&) = delete;
    TMacContext& operator=(const TMacContext&) = delete;

    // Whether the context holds a key for `md`.
    [[nodiscard]] bool IsPreparedFor(const EVP_MD* md) const { return m_ctx && m_md == md; }
    // Sets the key up for the hash; false when OpenSSL refuses, and the context is then empty.
    [[nodiscard]] bool Prepare(const EVP_MD* md, QByteArrayView key);
    // Forgets the key (its state is wiped as the context goes).
    void Reset();
    // The MAC of the data under the prepared key; nothing when none is prepared or OpenSSL fails.
    [[nodiscard]] std::optional<TCryptBytes> Mac(QByteArrayView data);

  private:
    struct TMacFree
    {
        void operator()(EVP_MAC* mac) const;
    };
    struct TCtxFree
    {
        void operator()(EVP_MAC_CTX* ctx) const;
    };

    std::unique_ptr<EVP_MAC, TMacFree> m_method;
    std::unique_ptr<EVP_MAC_CTX, TCtxFree> m_ctx;
    const EVP_MD* m_md = nullptr;
};

} // namespace lm
