/*
 * Draws random bytes from OpenSSL's generator and shapes them into raw keys, printable keys and
 * identifiers. FillCryptoRandom is the single source: the other generators reach it directly or
 * through the two local writers, so a generator failure surfaces from each of them as ELockmere.
 * Local buffers that held random material are zeroed once they have been used.
 */
#include "foundation/uRandom.h"

#include "foundation/uExceptions.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace lm {

namespace {

constexpr qsizetype UuidLength = 32;
constexpr char HexDigits[] = "0123456789ABCDEF";

// The 32 characters of a new identifier into `out`.
void WriteNewUUID(char16_t* out)
{
    unsigned char bytes[16];
    FillCryptoRandom(bytes, sizeof bytes);
    // Byte 6 becomes characters 12 and 13 of the text, so character 12 is always 4; byte 8
    // likewise limits character 16 to 8, 9, A or B.
    bytes[6] = (bytes[6] & 0x0F) | 0x40; // version 4: random
    bytes[8] = (bytes[8] & 0x3F) | 0x80; // RFC 4122 variant
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = char16_t(HexDigits[bytes[i] >> 4]);
        out[2 * i + 1] = char16_t(HexDigits[bytes[i] & 0x0F]);
    }
    SecureZero(bytes, sizeof bytes);
}

// Fills `out` with characters 32 to 126, each equally likely.
void FillPrintable(unsigned char* out, qsizetype count)
{
    unsigned char pool[64];
    // Starting as if the pool were used up makes the first pass fill it.
    qsizetype used = sizeof pool;
    for (qsizetype i = 0; i < count;) {
        if (used == qsizetype(sizeof pool)) {
            FillCryptoRandom(pool, sizeof pool);
            used = 0;
        }
        const unsigned char b = pool[used++];
        // A byte has 256 values, which 95 does not divide; 190 to 255 are thrown away, so each
        // character comes from exactly two byte values. For example 5 and 100 both give 37.
        if (b < 190) // 2 x 95: keeps the draw uniform
            out[i++] = static_cast<unsigned char>(32 + b % 95);
    }
    SecureZero(pool, sizeof pool);
}

bool IsHexDigit(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

// A negative size becomes an empty buffer, so size() can be trusted as a loop bound.
TRandomKey::TRandomKey(qsizetype size) : m_buf(std::make_unique<TWipedBuffer<char>>(size > 0 ? size : 0)) {}

void FillCryptoRandom(void* data, qsizetype size)
{
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        // RAND_bytes takes an int length, so larger requests are served in pieces.
        const int chunk = size > INT_MAX ? INT_MAX : int(size);
        if (RAND_bytes(p, chunk) != 1) {
            char text[256];
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            throw ELockmere(
                QStringLiteral("The system's random generator failed: %1").arg(QString::fromLatin1(text)));
        }
        p += chunk;
        size -= chunk;
    }
}

TRandomKey GetCryptoRandomBytes(qsizetype count)
{
    TRandomKey key(count);
    FillCryptoRandom(key.data(), key.size());
    return key;
}

TRandomKey MakePseudoRandomKey(qsizetype count)
{
    TRandomKey key(count);
    unsigned char* out = key.data();
    char16_t uuid[UuidLength];
    // A count of 80 gives 32 identifier characters, 32 printable ones and then 16 identifier
    // characters.
    for (qsizetype pos = 0, run = 0; pos < count; pos += UuidLength, ++run) {
        const qsizetype n = qMin(UuidLength, count - pos);
        if (run % 2 == 0) {
            WriteNewUUID(uuid);
            for (qsizetype i = 0; i < n; ++i)
                out[pos + i] = static_cast<unsigned char>(uuid[i]);
        } else {
            FillPrintable(out + pos, n);
        }
    }
    SecureZero(uuid, sizeof uuid);
    return key;
}

ISecureStringA RandomKeyToSecureString(const TRandomKey& key)
{
    return NewSecureStringA(key.view());
}

QString NewUUID()
{
    QString text(UuidLength, Qt::Uninitialized);
    // QChar is a single UTF-16 unit, so the characters can be written straight into the string's
    // own storage.
    WriteNewUUID(reinterpret_cast<char16_t*>(text.data()));
    return text;
}

bool IsUUID(QStringView text)
{
    if (text.size() != UuidLength)
        return false;
    for (QChar c : text)
        if (!IsHexDigit(c.unicode()))
            return false;
    return true;
}

bool IsUUID(QByteArrayView text)
{
    if (text.size() != UuidLength)
        return false;
    for (char c : text)
        if (!IsHexDigit(char16_t(uchar(c))))
            return false;
    return true;
}

} // namespace lm
