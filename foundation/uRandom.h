// Random bytes from the system's cryptographic source, random keys that are wiped on release,
// and item identifiers (32 upper-case hexadecimal characters).
#pragma once

#include "foundation/uSecureString.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>

namespace lm {

// A random key: bytes owned by one holder and zeroed when it goes.
class TRandomKey
{
  public:
    TRandomKey() = default;
    explicit TRandomKey(qsizetype size);

    unsigned char* data() { return m_buf ? reinterpret_cast<unsigned char*>(m_buf->data()) : nullptr; }
    const unsigned char* data() const
    {
        return m_buf ? reinterpret_cast<const unsigned char*>(m_buf->data()) : nullptr;
    }
    qsizetype size() const { return m_buf ? m_buf->size() : 0; }
    bool isEmpty() const { return size() == 0; }
    unsigned char operator[](qsizetype i) const { return data()[i]; }
    QByteArrayView view() const { return QByteArrayView(data(), size()); }

  private:
    std::unique_ptr<TWipedBuffer<char>> m_buf;
};

// `count` bytes from the system's cryptographic generator; ELockmere when it fails.
TRandomKey GetCryptoRandomBytes(qsizetype count);
// Fills `data` from the same generator; ELockmere when it fails.
void FillCryptoRandom(void* data, qsizetype size);

// `count` printable key bytes: runs of 32 identifier characters alternating with runs of 32
// characters 32 to 126, all drawn from the cryptographic generator.
TRandomKey MakePseudoRandomKey(qsizetype count);

ISecureStringA RandomKeyToSecureString(const TRandomKey& key);

// A new random identifier: 32 upper-case hexadecimal characters.
QString NewUUID();
// True for exactly 32 hexadecimal characters, so an identifier can safely name a file.
bool IsUUID(QStringView text);
bool IsUUID(QByteArrayView text);

} // namespace lm
