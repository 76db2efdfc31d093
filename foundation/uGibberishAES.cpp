/*
 * Derives an AES key and IV from a password and a salt by chaining MD5 digests, and draws random
 * bytes as comma lists. OpenSSLKey turns both texts into bytes, has OpenSSLKeyBytes hash them, and
 * cuts the result into key and IV. Secret results are built in wiped buffers and handed out as
 * shared read-only strings.
 */
#include "foundation/uGibberishAES.h"

#include "foundation/uMD5.h"
#include "foundation/uRandom.h"

#include <cstring>

namespace lm {

namespace {

constexpr qsizetype kMd5Size = 16;
constexpr qsizetype kIvSize = 16;

std::shared_ptr<TWipedBuffer<char>> NewBuffer(qsizetype size)
{
    return std::make_shared<TWipedBuffer<char>>(size);
}

ISecureStringA Hold(std::shared_ptr<TWipedBuffer<char>> buffer, qsizetype used)
{
    buffer->truncate(used);
    return std::make_shared<const TSecureStringA>(std::move(buffer));
}

} // namespace

QByteArray TGibberishAES::RandomBytes(int count)
{
    if (count <= 0)
        return {};
    return RawToCommaBytes(GetCryptoRandomBytes(count).view());
}

ISecureStringA TGibberishAES::Md5Bytes(QByteArrayView data)
{
    TMd5Stream md5;
    md5.Write(data);
    TMd5Digest digest = md5.Finish();
    auto out = NewBuffer(kMd5Size);
    std::memcpy(out->data(), digest.data(), kMd5Size);
    SecureZero(digest.data(), digest.size());
    return Hold(std::move(out), kMd5Size);
}

ISecureStringA TGibberishAES::OpenSSLKeyBytes(QByteArrayView password, QByteArrayView salt, int keyBits)
{
    const qsizetype keySize = KeyByteCount(keyBits);
    // Each round yields 16 bytes. A 128-bit key needs 16 + 16 = 32 with its IV, so two rounds; a
    // 256-bit key needs 32 + 16 = 48, so three.
    const int rounds = keyBits == 128 ? 2 : 3;
    auto data = NewBuffer(password.size() + salt.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!password.isEmpty())
        std::memcpy(data->data(), password.data(), size_t(password.size()));
    if (!salt.isEmpty())
        std::memcpy(data->data() + password.size(), salt.data(), size_t(salt.size()));

    auto result = NewBuffer(rounds * kMd5Size);
    TMd5Stream md5;
    TMd5Digest digest{};
    for (int i = 0; i < rounds; ++i) {
        // The first digest covers password and salt alone; each later one has the previous digest
        // in front. The stream is written again after Finish, so Finish must leave it ready for a
        // new message.
        if (i)
            md5.Write(QByteArrayView(digest.data(), kMd5Size));
        md5.Write(QByteArrayView(data->data(), data->size()));
        digest = md5.Finish();
        std::memcpy(result->data() + i * kMd5Size, digest.data(), kMd5Size);
    }
    SecureZero(digest.data(), digest.size());
    return Hold(std::move(result), keySize + kIvSize);
}

TOpenSSLKey TGibberishAES::OpenSSLKey(const TPassword& password, const TPassword& salt, int keyBits)
{
    const ISecureStringA pw = password.ToBytes();
    const ISecureStringA s = salt.ToBytes();
    if (!pw || !s)
        return {};
    const ISecureStringA bytes = OpenSSLKeyBytes(pw->Text().view(), s->Text().view(), keyBits);
    const QByteArrayView all = bytes->Text().view();
    const qsizetype keySize = KeyByteCount(keyBits);
    return {SecureRawToCommaBytes(all.first(keySize)), SecureRawToCommaBytes(all.sliced(keySize))};
}

} // namespace lm
