// Where a browser connection comes from: the browser kind an origin names, the process that
// owns the peer's end of a loopback connection, its user, session and program file, the
// package trust of that file, and the check sequence the agent runs at connect time and again
// for every message.
#pragma once

#include "foundation/uConstants.h"
#include "platform/win/WinTypes.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>

namespace lm {

// Browser kinds.
constexpr quint8 bkUnknown = 0;
constexpr quint8 bkSafari = 1;
constexpr quint8 bkFirefox = 2;
constexpr quint8 bkChrome = 3;

// "Unknown", "Safari", "Firefox", "Chrome"; "Unknown" for any other number.
QString BrowserKindName(quint8 kind);

// Denial reasons of a connection check.
constexpr quint8 crNone = 0;
constexpr quint8 crUnknownBundle = 1;
constexpr quint8 crInvalidSignature = 2;
constexpr quint8 crInvalidUserToken = 3;
constexpr quint8 crInvalidSession = 4;

// A check's 16-bit result: low byte 1 to accept, 0 to deny; high byte the reason.
constexpr quint16 CheckResult(bool accept, quint8 reason)
{
    return quint16((quint16(reason) << 8) | (accept ? 1 : 0));
}
constexpr bool CheckAccepted(quint16 result)
{
    return (result & 0xFF) == 1;
}
constexpr quint8 CheckReason(quint16 result)
{
    return quint8(result >> 8);
}

// The extension origins the agent lets in: blank-separated full origins, each telling its kind
// by its prefix ("chrome-extension://", "safari-extension://", "resource://").
inline constexpr TBuiltInStringSetting ExtensionOriginsSetting{
    "ExtensionOrigins",
    "chrome-extension://hbkmnfcogdjelpaidmhlnbojkcgeapfi chrome-extension://ofgdamnhjmbkcnljpeiaebcokkdlfhig "
    "chrome-extension://kicpmfaogbdnhjlelhnmoafpcjkdgbie chrome-extension://djnmfipjbkcleohgnapmibhkofeclgda "
    "safari-extension://com.tervalon.lockmere-TVLM "
    "resource://lockmere@tervalon.com resource://lockmere-at-tervalon-dot-com "
    "resource://lockmere-beta-at-tervalon-dot-com"};

struct TOriginTable
{
    // The identifiers after their prefix; for Safari the whole origin prefix.
    QStringList chrome;
    QStringList safari;
    QStringList firefox;

    static TOriginTable FromText(QStringView text);
    // The stored setting, else the built-in list.
    static TOriginTable BuiltIn();
};

// The first rule that matches: a Chrome identifier right after "chrome-extension://" (3), the
// whole Safari prefix (1), a Firefox identifier right after "resource://" (2); the prefixes in
// any case, the identifiers in exact case; else 0.
quint8 BrowserKindOfOrigin(QStringView origin, const TOriginTable& table);

// The pid that owns the browser's end of a loopback connection to our listening port: the
// socket whose local end is 127.0.0.1:`port` and whose remote end is 127.0.0.1:`serverPort`;
// 0 when there is none or the table cannot be read.
DWORD PidOfTcpPort(quint16 port, quint16 serverPort);
// Same effective user as the agent; false for pid 0 or a process that cannot be read.
bool IsProcessOfCurrentUser(DWORD pid);
// Same login session as the agent; false for pid 0 or a process that cannot be read.
bool IsProcessInCurrentSession(DWORD pid);
// The program file the process runs, or empty.
QString ProcessImagePath(DWORD pid);
// The parent's pid, or 0.
DWORD ParentProcessId(DWORD pid);

// The Debian packages whose files count as a browser of the kind; none for Safari and any
// other kind.
QStringList BrowserPackages(quint8 kind);
// False for an empty path or a kind without packages; else the package trust of the file.
bool IsBrowserSignatureValid(const QString& path, quint8 kind);
// The program the process runs now must be a trusted browser of the kind.
bool IsProcessSignatureValid(DWORD pid, quint8 kind);

// What the checks ask of the system; tests answer with their own.
class IPeerProbe
{
  public:
    virtual ~IPeerProbe() = default;
    virtual DWORD PidOfTcpPort(quint16 port, quint16 serverPort) const = 0;
    virtual bool IsProcessOfCurrentUser(DWORD pid) const = 0;
    virtual bool IsProcessInCurrentSession(DWORD pid) const = 0;
    // Asked of the owner the same check found, so that one check walks the process table once.
    virtual bool IsProcessSignatureValid(DWORD pid, quint8 kind) const = 0;
};

class TPeerOwners;

// The system's answers; the owner of a connection is judged once and kept while no holder can
// have been added (see TPeerOwners).
class TSystemPeerProbe : public IPeerProbe
{
  public:
    TSystemPeerProbe();
    DWORD PidOfTcpPort(quint16 port, quint16 serverPort) const override;
    bool IsProcessOfCurrentUser(DWORD pid) const override;
    bool IsProcessInCurrentSession(DWORD pid) const override;
    bool IsProcessSignatureValid(DWORD pid, quint8 kind) const override;

  private:
    std::shared_ptr<TPeerOwners> m_owners;
};

// What one check looks at.
struct TCheckInput
{
    bool hasServer = false;
    int pauseCount = 0;
    QString peerAddress;
    quint16 peerPort = 0;
    quint16 serverPort = 0;
    bool handshakeComplete = false;
    // The kind of the connection's origin once the handshake is complete, else 0.
    quint8 kind = bkUnknown;
    // Setting 23 and the "-verify-origin" switch.
    bool verifyCodeSignature = false;
    bool verifyOrigin = true;
};

// Server present and not paused, peer exactly 127.0.0.1, with setting 23 the owner's user
// (reason 3) and session (4), then with a complete handshake and the switch on the origin (1).
quint16 CheckConnectionBase(const TCheckInput& input, const IPeerProbe& probe);
// The base, then with a complete handshake and setting 23 the same owner's program trust (2).
quint16 CheckConnectionSigned(const TCheckInput& input, const IPeerProbe& probe);

} // namespace lm
