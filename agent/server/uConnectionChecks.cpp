#include "agent/server/uConnectionChecks.h"

#include "agent/app/uBrowserWindows.h"
#include "agent/server/uPeerOwners.h"
#include "foundation/uSettings.h"
#include "platform/win/WinPackageTrust.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinSockDiag.h"
#include "platform/win/WinTcpTable.h"

#include <QHostAddress>

#include <atomic>

#include <unistd.h>

namespace lm {

namespace {

constexpr QStringView kChromePrefix = u"chrome-extension://";
constexpr QStringView kSafariPrefix = u"safari-extension://";
constexpr QStringView kFirefoxPrefix = u"resource://";

// The prefix in any case, then one identifier in exact case right after it.
bool MatchesAfterPrefix(QStringView origin, QStringView prefix, const QStringList& identifiers)
{
    if (!origin.left(prefix.size()).startsWith(prefix, Qt::CaseInsensitive))
        return false;
    const QStringView rest = origin.mid(prefix.size());
    for (const QString& id : identifiers)
        if (!id.isEmpty() && rest.startsWith(id, Qt::CaseSensitive))
            return true;
    return false;
}

// The one holder that speaks for all: every holder must run the same program as the same user,
// else a program that forks and execs a browser would pass for that browser.
DWORD SoleProgramOf(const std::vector<DWORD>& holders)
{
    if (holders.empty())
        return 0;
    const DWORD first = holders.front();
    if (holders.size() == 1)
        return first;
    DWORD firstUid = 0;
    const QString program = ProcessImagePath(first);
    if (program.isEmpty() || !GetProcessUserId(first, &firstUid))
        return 0;
    for (const DWORD pid : holders) {
        DWORD uid = 0;
        if (pid != first &&
            (ProcessImagePath(pid) != program || !GetProcessUserId(pid, &uid) || uid != firstUid))
            return 0;
    }
    return first;
}

// The socket of the loopback connection's end at `port` towards `serverPort`; 0 when none.
quint64 LoopbackSocketInode(quint16 port, quint16 serverPort)
{
    if (port == 0 || serverPort == 0)
        return 0;
    const QHostAddress loopback(QHostAddress::LocalHost);
    TTcpSocketFacts facts;
    if (QueryTcpSocket(loopback, port, loopback, serverPort, facts))
        return facts.inode;
    // Without the netlink interface, the slower table.
    for (const TTcpRow& row : GetExtendedTcpTable(false))
        if (row.LocalPort == port && row.RemotePort == serverPort && row.LocalAddress == loopback &&
            row.RemoteAddress == loopback)
            return row.Inode;
    return 0;
}

} // namespace

QString BrowserKindName(quint8 kind)
{
    switch (kind) {
    case bkSafari:
        return QStringLiteral("Safari");
    case bkFirefox:
        return QStringLiteral("Firefox");
    case bkChrome:
        return QStringLiteral("Chrome");
    default:
        return QStringLiteral("Unknown");
    }
}

TOriginTable TOriginTable::FromText(QStringView text)
{
    TOriginTable table;
    for (QStringView entry : text.split(u' ', Qt::SkipEmptyParts)) {
        entry = entry.trimmed();
        if (entry.startsWith(kChromePrefix, Qt::CaseInsensitive))
            table.chrome.append(entry.mid(kChromePrefix.size()).toString());
        else if (entry.startsWith(kSafariPrefix, Qt::CaseInsensitive))
            table.safari.append(entry.toString());
        else if (entry.startsWith(kFirefoxPrefix, Qt::CaseInsensitive))
            table.firefox.append(entry.mid(kFirefoxPrefix.size()).toString());
    }
    table.chrome.removeAll(QString());
    table.firefox.removeAll(QString());
    return table;
}

TOriginTable TOriginTable::BuiltIn()
{
    return FromText(ReadBuiltInSetting(ExtensionOriginsSetting));
}

quint8 BrowserKindOfOrigin(QStringView origin, const TOriginTable& table)
{
    if (MatchesAfterPrefix(origin, kChromePrefix, table.chrome))
        return bkChrome;
    for (const QString& safari : table.safari)
        if (safari.size() > kSafariPrefix.size() &&
            origin.left(safari.size()).compare(safari, Qt::CaseInsensitive) == 0)
            return bkSafari;
    if (MatchesAfterPrefix(origin, kFirefoxPrefix, table.firefox))
        return bkFirefox;
    return bkUnknown;
}

DWORD PidOfTcpPort(quint16 port, quint16 serverPort)
{
    // Every holder is looked for each time: one remembered from an earlier check says nothing
    // of a fork or of a process that got the descriptor passed since.
    const quint64 inode = LoopbackSocketInode(port, serverPort);
    return inode == 0 ? 0 : SoleProgramOf(GetSocketOwnerPids(inode));
}

bool IsProcessOfCurrentUser(DWORD pid)
{
    DWORD uid = 0;
    return pid != 0 && GetProcessUserId(pid, &uid) && uid == DWORD(::geteuid());
}

bool IsProcessInCurrentSession(DWORD pid)
{
    // A process's session is set by that process alone, and the agent never sets its own: once
    // read, it is kept.
    static std::atomic<qint64> kept{-1};
    qint64 ours = kept.load();
    if (ours < 0) {
        DWORD session = 0;
        if (!ProcessIdToSessionId(DWORD(::getpid()), &session))
            return false;
        ours = session;
        kept.store(ours);
    }
    DWORD theirs = 0;
    return pid != 0 && ProcessIdToSessionId(pid, &theirs) && qint64(theirs) == ours;
}

QString ProcessImagePath(DWORD pid)
{
    QString path;
    if (pid == 0 || !QueryFullProcessImageName(pid, path))
        return {};
    return path;
}

DWORD ParentProcessId(DWORD pid)
{
    if (pid == 0)
        return 0;
    for (const TProcessEntry& entry : CreateToolhelp32Snapshot())
        if (entry.th32ProcessID == pid)
            return entry.th32ParentProcessID;
    return 0;
}

QStringList BrowserPackages(quint8 kind)
{
    QStringList packages;
    if (kind == bkChrome || kind == bkFirefox)
        for (const TKnownBrowser& browser : KnownBrowsers())
            if (browser.kind == kind)
                packages << QString::fromUtf16(browser.package);
    return packages;
}

bool IsBrowserSignatureValid(const QString& path, quint8 kind)
{
    const QStringList packages = BrowserPackages(kind);
    return !path.isEmpty() && !packages.isEmpty() && VerifyPackageFile(path, packages).trusted;
}

bool IsProcessSignatureValid(DWORD pid, quint8 kind)
{
    // The image path is only given while /proc/<pid>/exe is still the file at that path.
    const QString image = ProcessImagePath(pid);
    return !image.isEmpty() && IsBrowserSignatureValid(image, kind);
}

TSystemPeerProbe::TSystemPeerProbe()
    : m_owners(std::make_shared<TPeerOwners>(
          [](quint64 inode) { return GetSocketOwnerPids(inode); },
          [](const std::vector<DWORD>& holders) { return SoleProgramOf(holders); }))
{
}

DWORD TSystemPeerProbe::PidOfTcpPort(quint16 port, quint16 serverPort) const
{
    return m_owners->OwnerOf(LoopbackSocketInode(port, serverPort), port, serverPort);
}

bool TSystemPeerProbe::IsProcessOfCurrentUser(DWORD pid) const
{
    return lm::IsProcessOfCurrentUser(pid);
}

bool TSystemPeerProbe::IsProcessInCurrentSession(DWORD pid) const
{
    return lm::IsProcessInCurrentSession(pid);
}

bool TSystemPeerProbe::IsProcessSignatureValid(DWORD pid, quint8 kind) const
{
    return lm::IsProcessSignatureValid(pid, kind);
}

namespace {

// The base check; `owner` is the connection's owner it found, 0 when it looked for none.
quint16 CheckBase(const TCheckInput& input, const IPeerProbe& probe, DWORD& owner)
{
    owner = 0;
    if (!input.hasServer || input.pauseCount > 0)
        return CheckResult(false, crNone);
    if (input.peerAddress != u"127.0.0.1")
        return CheckResult(false, crNone);
    if (input.verifyCodeSignature) {
        const DWORD pid = probe.PidOfTcpPort(input.peerPort, input.serverPort);
        owner = pid;
        if (!probe.IsProcessOfCurrentUser(pid))
            return CheckResult(false, crInvalidUserToken);
        if (!probe.IsProcessInCurrentSession(pid))
            return CheckResult(false, crInvalidSession);
    }
    if (input.handshakeComplete && input.verifyOrigin && input.kind == bkUnknown)
        return CheckResult(false, crUnknownBundle);
    return CheckResult(true, crNone);
}

} // namespace

quint16 CheckConnectionBase(const TCheckInput& input, const IPeerProbe& probe)
{
    DWORD owner = 0;
    return CheckBase(input, probe, owner);
}

quint16 CheckConnectionSigned(const TCheckInput& input, const IPeerProbe& probe)
{
    // Every holder was looked at in this check's one walk; the owner it found is the one whose
    // program must be trusted.
    DWORD owner = 0;
    const quint16 base = CheckBase(input, probe, owner);
    if (!CheckAccepted(base) || !input.handshakeComplete || !input.verifyCodeSignature)
        return base;
    if (owner == 0 || !probe.IsProcessSignatureValid(owner, input.kind))
        return CheckResult(false, crInvalidSignature);
    return base;
}

} // namespace lm
