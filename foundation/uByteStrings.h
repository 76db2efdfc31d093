// Byte strings in the text forms that native code, the crypto component and the script engine
// exchange (raw, comma list, upper-case hex, base64), and TPassword: a secret with its form.
#pragma once

#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace lm {

// "Salted__" as a comma list.
inline constexpr char SaltedPrefixCommaBytes[] = "83,97,108,116,101,100,95,95";

// Two upper-case hex digits per byte.
QByteArray BytesToHex(QByteArrayView bytes);
// The same for secret bytes.
ISecureStringA SecureBytesToHex(QByteArrayView bytes);

// Comma lists: decimal items 0 to 255, blanks around an item allowed, empty items skipped.
// A list with any other item (a sign, a letter, a value above 255) gives nothing.
std::optional<QByteArray> CommaBytesToHex(QByteArrayView list);
std::optional<QByteArray> CommaBytesToRaw(QByteArrayView list);
// As CommaBytesToHex, for a secret list: an empty holder for nil, nil for a malformed list.
ISecureStringA SecureCommaBytesToHex(const ISecureStringA& list);

QByteArray RawToCommaBytes(QByteArrayView raw);
// The same for secret bytes.
ISecureStringA SecureRawToCommaBytes(QByteArrayView raw);
// The bytes `first` to `last` (1-based, inclusive, clipped to the text).
QByteArray RawRangeToCommaBytes(QByteArrayView raw, qsizetype first, qsizetype last);
// The list without its first `n` items.
QByteArray DropCommaBytes(QByteArrayView list, qsizetype n);
// The items `from` up to `to` - 1 (0-based), cut at the end of the list.
QByteArray CommaBytesRange(QByteArrayView list, qsizetype from, qsizetype to);

// Hex digits of either case, in pairs; nothing for an odd length or another character.
std::optional<QByteArray> HexToRaw(QByteArrayView hex);

// The bytes of a base64 salted-AES payload, cut down to a multiple of 16. The escaped line
// breaks of JSON text ("\" "n"), real line breaks and blanks are unwrapped; any other
// character outside the alphabet, or misplaced padding, gives nothing.
std::optional<QByteArray> SaltedBase64ToBytes(QByteArrayView text);
// The same bytes as a comma list.
std::optional<QByteArray> Base64ToCommaBytes(QByteArrayView text);

// A key text as the script's base64_encode writes a byte string: base64 of the UTF-8 form of
// the bytes read one character per byte.
ISecureStringA Base64OfByteChars(QByteArrayView bytes);
// The inverse: the decoded bytes read as UTF-8 when they are UTF-8 of characters up to U+00FF
// (what Base64OfByteChars writes), else the decoded bytes unchanged. Nil for bad base64.
ISecureStringA ByteCharsOfBase64(QByteArrayView text);

// A file-format key constant whose items may exceed 255 or carry leading zeros: each item
// read in decimal and taken modulo 256, written back as a proper comma list. Nil when an
// item is not a decimal number.
ISecureStringA BuiltInKeyToCommaBytes(QByteArrayView list);

enum TPasswordEncoding : quint8 { peRaw = 0, peBase64 = 1, peHex = 2, peCommaBytes = 3 };

// A password or key text and the form it is in; the text is wiped when the last holder goes.
struct TPassword
{
    ISecureStringA Text;
    quint8 Encoding = peRaw;

    // The password's bytes; nil when the text is not well formed in its encoding. Hex raises
    // ELockmere: callers never derive keys from hex passwords.
    ISecureStringA ToBytes() const;
    // A script expression whose value is the password's byte array; nil when the text is not
    // well formed in its encoding.
    ISecureStringA ToJavaScript() const;
};

TPassword MakePassword(ISecureStringA text, quint8 encoding);

} // namespace lm
