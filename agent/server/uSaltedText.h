// The salted wrapping of whole messages for an extension that announced "S": OpenSSL's
// "Salted__" form in base64, AES-256-CBC with key and IV from MD5 over the pass phrase and an
// 8-byte salt, one round. It hides the text from a casual look and protects nothing: the pass
// phrase is shared with every copy of the extension.
#pragma once

#include "foundation/uConstants.h"

#include <QByteArray>
#include <QByteArrayView>

namespace lm {

// The pass phrase the extension uses too.
inline constexpr TBuiltInStringSetting SaltedPassPhraseSetting{
    "SaltedPassPhrase", "tervalon-lockmere-extension-wrap-7c41d0e9b25a3f86"};

// The stored pass phrase, else the built-in one.
QByteArray SaltedPassPhrase();

// Base64 of "Salted__", a fresh salt and the ciphertext; empty when encryption fails.
QByteArray EncryptSaltedText(QByteArrayView passPhrase, QByteArrayView plain);
// The plain text; empty for text that does not decode, lacks the header or does not decrypt.
QByteArray DecryptSaltedText(QByteArrayView passPhrase, QByteArrayView wrapped);

// An incoming message of a connection that announced "S" is unwrapped when it begins with
// "U2FsdGV"; any other text, and every text of a connection without "S", passes unchanged.
QByteArray UnwrapIncomingText(bool announcedSalted, QByteArrayView text);
// An outgoing message is wrapped only for a connection that announced "S" and when the
// protocol marks the message as wrapped.
QByteArray WrapOutgoingText(bool announcedSalted, bool wrapped, QByteArrayView text);

} // namespace lm
