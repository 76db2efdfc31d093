#include "platform/components/MacContext.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace lm {

namespace {

// Non-null stand-in for an empty input; OpenSSL wants a pointer even for zero bytes.
const unsigned char kNothing[1] = {0};

const unsigned char* Bytes(QByteArrayView v)
{
    return v.isEmpty() ? kNothing : reinterpret_cast<const unsigned char*>(v.data());
}

} // namespace

void TMacContext::TMacFree::operator()(EVP_MAC* mac) const
{
    EVP_MAC_free(mac);
}

void TMacContext::TCtxFree::operator()(EVP_MAC_CTX* ctx) const
{
    EVP_MAC_CTX_free(ctx);
}

TMacContext::TMacContext() = default;

TMacContext::~TMacContext() = default;

void TMacContext::Reset()
{
    m_ctx.reset();
    m_md = nullptr;
}

bool TMacContext::Prepare(const EVP_MD* md, QByteArrayView key)
{
    Reset();
    if (!md)
        return false;
    if (!m_method)
        m_method.reset(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
    if (!m_method)
        return false;
    std::unique_ptr<EVP_MAC_CTX, TCtxFree> ctx(EVP_MAC_CTX_new(m_method.get()));
    // The digest parameter wants a mutable name; the library only reads it.
    char* digest = const_cast<char*>(EVP_MD_get0_name(md));
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!ctx || !digest || !EVP_MAC_init(ctx.get(), Bytes(key), size_t(key.size()), params))
        return false;
    m_ctx = std::move(ctx);
    m_md = md;
    return true;
}

std::optional<TCryptBytes> TMacContext::Mac(QByteArrayView data)
{
    if (!m_ctx)
        return std::nullopt;
    TCryptBytes mac(size_t(EVP_MAX_MD_SIZE));
    size_t length = 0;
    // Without a key the context starts again from the key it was prepared with.
    if (!EVP_MAC_init(m_ctx.get(), nullptr, 0, nullptr) ||
        !EVP_MAC_update(m_ctx.get(), Bytes(data), size_t(data.size())) ||
        !EVP_MAC_final(m_ctx.get(), mac.bytes(), &length, mac.size()))
        return std::nullopt;
    mac.truncate(length);
    return mac;
}

} // namespace lm
