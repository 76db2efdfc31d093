/*
 * Holds the stateless rules both ends of the phone synchronisation must agree on, as free
 * functions over plain values. A pairing code goes through DerivePairingKey to a secure byte
 * string, which SealSyncMessage and OpenSealedMessage split into a key pair for the envelope
 * functions of the vault code. The remaining functions map names and codes through two fixed
 * tables, or check and reduce text before it is used. Failure is told by an empty, null, zero or
 * false result.
 */
#include "integration/uWiFiSyncProtocol.h"

#include "foundation/uChilkat.h"
#include "ui/uRandomPassword.h"
#include "vault/uKeychainFormat4.h"

#include <QRegularExpression>

namespace lm {

namespace {

// The position in this table is the TSyncRequest value, so its order must follow the enum. The
// empty entry fills the place of srUnknown.
constexpr QByteArrayView kRequestNames[] = {
    "", "auth", "handshake", "beginsync", "sync", "beginsync_attachments", "sync_attachments", "endsync"};

constexpr int kKeyBits = 256;

struct TCategoryCode
{
    QByteArrayView Code;
    int Kind;
};

constexpr TCategoryCode kCategories[] = {
    {"001", 1},  {"002", 2},  {"003", 3},  {"004", 4},  {"005", 5},  {"100", 6},
    {"101", 7},  {"102", 8},  {"103", 24}, {"104", 26}, {"105", 22}, {"106", 23},
    {"107", 21}, {"108", 25}, {"109", 19}, {"110", 20}, {"111", 11},
};

// Tests for null first, so a key whose derivation failed ends as a plain false in both callers.
bool ToKeyPair(const ISecureStringA& bytes, TLmKeyPair& key)
{
    return bytes && SecureStringToKeyPair(bytes, key);
}

} // namespace

int FindSyncRequest(QByteArrayView name)
{
    // Starts at 1, past the filler entry, so an empty name gives srUnknown by falling through and
    // not by matching.
    for (int i = 1; i < int(std::size(kRequestNames)); ++i)
        if (kRequestNames[i] == name)
            return i;
    return srUnknown;
}

QByteArray SyncRequestName(int index)
{
    if (index <= 0 || index >= int(std::size(kRequestNames)))
        return {};
    return kRequestNames[index].toByteArray();
}

QString WiFiServiceName(QStringView computerName)
{
    QString name = QStringLiteral("LMW4@");
    for (QChar c : computerName) {
        const char16_t u = c.unicode();
        if (u == '-' || u == '_' || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') ||
            (u >= 'a' && u <= 'z'))
            name += c;
    }
    // 63 bytes is the DNS limit for one label. Only ASCII is kept above, so characters and UTF-8
    // bytes count the same and the cut cannot split a character.
    name.truncate(63);
    return name;
}

QString NewPairingCode()
{
    return QString::fromLatin1(RandomDigitGroup() + ' ' + RandomDigitGroup() + ' ' + RandomDigitGroup());
}

bool IsPairingCode(QStringView code)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]{4} [0-9]{4} [0-9]{4}$"));
    return form.match(code.toString()).hasMatch();
}

QByteArray WiFiPairingSalt()
{
    return ReadBuiltInSetting(WiFiPairingSaltSetting).toLatin1();
}

ISecureStringA DerivePairingKey(const ISecureStringW& code)
{
    return DerivePairingKey(code, WiFiPairingSalt());
}

ISecureStringA DerivePairingKey(const ISecureStringW& code, QByteArrayView base64Salt)
{
    if (!code)
        return {};
    QString compact = code->Text();
    // The blanks are for reading only: "1234 5678 9012" is derived as "123456789012", so both
    // spellings give the same key.
    compact.remove(QLatin1Char(' '));
    const ISecureStringW held = NewSecureStringW(compact);
    return DeriveKeyPbkdf2(held, kWiFiPairingIterations, base64Salt);
}

QByteArray SealSyncMessage(const ISecureStringA& pairingKey, QByteArrayView plain)
{
    TLmKeyPair key;
    if (!ToKeyPair(pairingKey, key))
        return {};
    ICrypt2 crypt = CreateChilkatCrypt();
    return SealEnvelope(*crypt, kKeyBits, plain, key);
}

bool OpenSealedMessage(const ISecureStringA& pairingKey, QByteArrayView text, ISecureStringA& plain)
{
    // Cleared before any check, so a caller never finds an earlier message in it after a false
    // result.
    plain.reset();
    TLmKeyPair key;
    if (!ToKeyPair(pairingKey, key))
        return false;
    ICrypt2 crypt = CreateChilkatCrypt();
    plain = DecryptEnvelopeSecure(*crypt, kKeyBits, text.trimmed(), key);
    return plain != nullptr;
}

int SyncCategoryKind(QByteArrayView code)
{
    for (const TCategoryCode& c : kCategories)
        if (c.Code == code)
            return c.Kind;
    return 0;
}

bool IsSyncUuid(QByteArrayView uuid)
{
    if (uuid.size() != 32)
        return false;
    for (char c : uuid)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

QString SyncFileName(QStringView name)
{
    // Both separators count, whatever the platform. In "a\b/c.txt" they stand at 1 and 3, so the
    // name starts at 4: "c.txt". With neither, cut is -1 and the whole name stays; a name ending
    // in a separator gives an empty one.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString last = name.mid(cut + 1).toString();
    // Without its NULs first: ".\0." would become ".." after the check.
    last.remove(QChar(0));
    if (last == QLatin1String(".") || last == QLatin1String(".."))
        return {};
    return last;
}

} // namespace lm
