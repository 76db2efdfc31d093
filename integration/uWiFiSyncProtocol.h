// The phone synchronisation's fixed rules: the request table, the Bonjour service name, the
// pairing code and key, sealed messages, the category map and the checks on what a phone sends.
#pragma once

#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "vault/uLmEnvelope.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace lm {

enum TSyncRequest : int {
    srUnknown = 0,
    srAuth = 1,
    srHandshake = 2,
    srBeginSync = 3,
    srSync = 4,
    srBeginSyncAttachments = 5,
    srSyncAttachments = 6,
    srEndSync = 7
};

// Exact, case-sensitive; srUnknown for any other name.
int FindSyncRequest(QByteArrayView name);
// Empty for srUnknown and out of range.
QByteArray SyncRequestName(int index);

inline constexpr QByteArrayView kWiFiServiceType = "_lockmere4._tcp.";
inline constexpr int kWiFiSyncPorts[] = {6262, 10195, 14825, 24865, 25011, 38155, 46364, 49805, 55734, 59487};
// The phone application's fixed salt of the pairing key (base64 of 8 bytes); both sides share it.
inline constexpr TBuiltInStringSetting WiFiPairingSaltSetting{"WiFiPairingSalt", "TE1XNHN5bmM="};
QByteArray WiFiPairingSalt();
inline constexpr int kWiFiPairingIterations = 1000;
inline constexpr int kWiFiProfileIterations = 10000;
// Larger messages close the connection.
inline constexpr qsizetype kWiFiMaxMessageSize = 64 * 1024 * 1024;

// "LMW4@" and the computer name reduced to "-", digits, ASCII letters and "_", at most 63 long.
QString WiFiServiceName(QStringView computerName);

// Three groups of four random digits separated by single blanks.
QString NewPairingCode();
bool IsPairingCode(QStringView code);
// PBKDF2-HMAC-SHA512 over the code without blanks; 64 bytes, nil on failure.
ISecureStringA DerivePairingKey(const ISecureStringW& code);
ISecureStringA DerivePairingKey(const ISecureStringW& code, QByteArrayView base64Salt);

// Base64 of an lmdata01 envelope of the text under the pairing key; empty when the key is not 64
// bytes.
QByteArray SealSyncMessage(const ISecureStringA& pairingKey, QByteArrayView plain);
// False when the key is not 64 bytes, the MAC does not match or the envelope is damaged.
bool OpenSealedMessage(const ISecureStringA& pairingKey, QByteArrayView text, ISecureStringA& plain);

// The lmvault category code to the item kind; 0 for an unknown code.
int SyncCategoryKind(QByteArrayView code);

// A record identifier a phone may name: 32 hexadecimal characters.
bool IsSyncUuid(QByteArrayView uuid);
// The last path component of a file name from the phone; empty when nothing usable is left.
QString SyncFileName(QStringView name);

} // namespace lm
