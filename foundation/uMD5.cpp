#include "foundation/uMD5.h"

#include "foundation/uExceptions.h"

#include <openssl/evp.h>

namespace lm {

namespace {

[[noreturn]] void Fail()
{
    throw ELockmere(QStringLiteral("MD5 is not available"));
}

// Fetched from the providers once for the process: the static EVP_md5() makes every init look
// the algorithm up again, which cost more than hashing a key of a few kilobytes.
const EVP_MD* Md5()
{
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched ? fetched : EVP_md5();
}

} // namespace

void TMd5Stream::TCtxFree::operator()(evp_md_ctx_st* ctx) const
{
    EVP_MD_CTX_free(ctx); // also cleanses the state
}

TMd5Stream::TMd5Stream() : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx)
        Fail();
    Reset();
    // Reads are allowed and give nothing, as for any write-only stream of the program.
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

TMd5Stream::~TMd5Stream() = default;

void TMd5Stream::Reset()
{
    if (EVP_DigestInit_ex(m_ctx.get(), Md5(), nullptr) != 1)
        Fail();
}

void TMd5Stream::WriteByte(unsigned char b)
{
    if (EVP_DigestUpdate(m_ctx.get(), &b, 1) != 1)
        Fail();
}

qsizetype TMd5Stream::Write(QByteArrayView bytes)
{
    if (!bytes.isEmpty() && EVP_DigestUpdate(m_ctx.get(), bytes.data(), size_t(bytes.size())) != 1)
        Fail();
    return bytes.size();
}

TMd5Digest TMd5Stream::Finish()
{
    TMd5Digest digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(m_ctx.get(), digest.data(), &size) != 1 || size != digest.size())
        Fail();
    Reset();
    return digest;
}

QByteArray TMd5Stream::GetDigestString()
{
    const TMd5Digest digest = Finish();
    return QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size()));
}

qint64 TMd5Stream::readData(char*, qint64)
{
    return 0;
}

qint64 TMd5Stream::writeData(const char* data, qint64 size)
{
    return Write(QByteArrayView(data, size));
}

} // namespace lm
