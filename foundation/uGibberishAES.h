// The two pieces of the salted-AES script that native code reproduces byte for byte: random
// salt bytes and OpenSSL's MD5 derivation of an AES key and IV from a password and a salt.
#pragma once

#include "foundation/uByteStrings.h"
#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QByteArrayView>

namespace lm {

// An AES key and its 16-byte IV, as comma lists.
struct TOpenSSLKey
{
    ISecureStringA Key;
    ISecureStringA Iv;
};

class TGibberishAES
{
  public:
    TGibberishAES() = delete;

    // 16 for 128 bits; every other size is AES-256, 32.
    static int KeyByteCount(int keyBits) { return keyBits == 128 ? 16 : 32; }

    // `count` values from the cryptographic generator as a comma list; "" for 0 or less.
    static QByteArray RandomBytes(int count);

    // EVP_BytesToKey with MD5 and one round over the password's bytes followed by the salt's
    // (an empty salt gives the unsalted derivation). Both fields are nil when either text is
    // not well formed in its encoding.
    static TOpenSSLKey OpenSSLKey(const TPassword& password, const TPassword& salt, int keyBits);
    // The same on bytes: the key followed by the IV (KeyByteCount + 16 bytes).
    static ISecureStringA OpenSSLKeyBytes(QByteArrayView password, QByteArrayView salt, int keyBits);

    // The raw 16-byte MD5 digest.
    static ISecureStringA Md5Bytes(QByteArrayView data);
};

} // namespace lm
