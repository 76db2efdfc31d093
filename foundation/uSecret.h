// The per-machine secret: key texts built from fixed parts and facts of the build, the machine
// and the user; secrets sealed under them in layers; and short-lived time tokens proved with
// them. Key texts are built when needed and never stored.
#pragma once

#include "foundation/uConstants.h"
#include "foundation/uSecureString.h"
#include "platform/components/Crypt2.h"

#include <QString>

namespace lm {

// Machine-key flags, combined by callers.
constexpr int kMachineKeyBuild = 1;
constexpr int kMachineKeyMachine = 2;
constexpr int kMachineKeyUser = 4;
constexpr int kMachineKeyAll = kMachineKeyBuild | kMachineKeyMachine | kMachineKeyUser;

// The fixed parts shared by every program that seals, opens or checks such values: settings
// under the product key, read when a key or token is built, with the parts of every earlier
// build as their defaults.
namespace secret_parts {
inline constexpr TBuiltInStringSetting KeyLead{"MachineKeyLead", "Q"};
inline constexpr TBuiltInStringSetting KeyTail{"MachineKeyTail", "7F3A9C0EB52D8461"};
inline constexpr TBuiltInStringSetting TokenLead{"TimeTokenLead", "Tz"};
inline constexpr TBuiltInStringSetting TokenMiddle{"TimeTokenMiddle", "|"};
inline constexpr TBuiltInStringSetting TokenTail{"TimeTokenTail", "~"};
// Those of the session key, apart from the time key's so that neither gives the other.
inline constexpr TBuiltInStringSetting SessionLead{"SessionTokenLead", "Sk"};
inline constexpr TBuiltInStringSetting SessionMiddle{"SessionTokenMiddle", "#"};
inline constexpr TBuiltInStringSetting SessionTail{"SessionTokenTail", "^"};
} // namespace secret_parts

// What the machine key is built from.
struct TMachineFacts
{
    quint32 versionLS = 0; // least significant version double word; its low 16 bits are the build
    QString machineGuid;
    QString userSid;
};
TMachineFacts CurrentMachineFacts();

// The least significant version double word of the running program: the third and fourth
// numbers of its application version ("4.0.12.345" gives 12 << 16 | 345).
quint32 GetProgramFileVersionLS();

QString RemoveChar(QStringView text, QChar c);

ISecureStringW BuildMachineKey(int flags);
ISecureStringW BuildMachineKey(int flags, const TMachineFacts& facts);

// Seals `plain` under `keyText` in `layers` layers (1 to 16): base64 text, empty on failure.
QString EncryptSecretWithCrypt(Crypt2& crypt, QStringView plain, QStringView keyText, int layers);
// Opens a sealed value; nullptr when it was not sealed under this key with this layer count,
// or was altered.
ISecureStringW DecryptSecretWithCrypt(Crypt2& crypt, QStringView sealed, QStringView keyText, int layers);
// The same on a crypto object made for the call.
QString EncryptSecret(QStringView plain, QStringView keyText, int layers);
ISecureStringW DecryptSecret(QStringView sealed, QStringView keyText, int layers);

// Whole seconds since 1970-01-01 00:00:00, both on the local clock.
qint64 LocalClockSeconds();
// The 10-second window of a local time; a window number ending in 9 counts as the next one.
qint64 TimeTokenWindow(qint64 localSeconds);

// A proof of holding `keyText` within the current window, with a fresh nonce: 60 characters.
QString MakeTimeToken(Crypt2& crypt, QStringView keyText);
QString MakeTimeToken(Crypt2& crypt, QStringView keyText, qint64 localSeconds);
// True once for a token made with `keyText` in the current window; the same token shown again
// (by this or any other process of the user) is refused.
bool CheckTimeToken(Crypt2& crypt, QStringView keyText, QStringView token);
bool CheckTimeToken(Crypt2& crypt, QStringView keyText, QStringView token, qint64 localSeconds);
QString MakeMachineTimeToken(Crypt2& crypt);
bool CheckMachineTimeToken(Crypt2& crypt, QStringView token);

// The key two ends derive alike from a secret they share, within one window: base64 of the
// SHA-256 of the fixed parts, the window and `keyText` (44 characters). Never a proof by itself.
ISecureStringW MakeTimeKey(Crypt2& crypt, QStringView keyText);
ISecureStringW MakeTimeKey(Crypt2& crypt, QStringView keyText, qint64 localSeconds);

// The session key of fill data that the agent and the helper library derive alike from a
// connection identifier: base64 of the SHA-256 of the session parts, the window of
// TimeTokenWindow and `text` (44 characters); nullptr when the digest cannot be made.
ISecureStringW MakeSessionToken(Crypt2& crypt, QStringView text);
ISecureStringW MakeSessionToken(Crypt2& crypt, QStringView text, qint64 localSeconds);

} // namespace lm
