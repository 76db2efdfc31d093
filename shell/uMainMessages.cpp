/*
 * Carries out the messages sent to the main window: handed-over arguments, imports, lock changes
 * shared with the agent, scheduled backups and changed preferences. Install binds each message to
 * its handler. A handed-over vault path is opened at once, while other known text waits in
 * m_pending until ProcessPendingArgument can use it, which for most kinds means an unlocked vault.
 * An import pauses the folder watch and ends in Refresh, which sets the watch again. AgentLock
 * receives what the agent sends, and LockChanged tells the agent about this side's changes.
 */
#include "shell/uMainMessages.h"

#include "ui/uClipboard.h"

#include "foundation/uBase64URL.h"
#include "foundation/uByteStrings.h"
#include "foundation/uChilkat.h"
#include "foundation/uCodeSign.h"
#include "foundation/uConstants.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileVersion.h"
#include "foundation/uLmCrypt3.h"
#include "foundation/uRandom.h"
#include "foundation/uSecret.h"
#include "foundation/uSettings.h"
#include "foundation/uShellServices.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclMessages.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinTextPassing.h"
#include "shell/uCommandLine.h"
#include "shell/uIntegrationApi.h"
#include "shell/uSecondInstance.h"
#include "vault/uFileCache4.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uVaultFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

namespace lm {

namespace {

// Our own help-request template; the members are filled in per request.
constexpr char kAwesomeKB[] =
    R"({"version":1,"platform":"Linux","appVersion":"","build":0,"store":"Tervalon",)"
    R"("device":{"name":"","os":""},"opx":{},"standaloneVaults":[{"uuid":"","path":"","items":0}],"mask":""})";

QString VaultWord()
{
    return Translate("Lockmere Vault");
}

// A path that does not exist has no canonical form and comes back as it was given.
QString CanonicalPath(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// A non-const data() detaches a shared QByteArray, so the text itself is erased only when the
// caller holds the sole reference to it.
void Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        SecureZero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// Conflict copies of sync tools and users.
bool IsConflictName(const QString& name)
{
    return name.contains(u'(') || name.contains(u')') || name.contains(QLatin1String(" - "));
}

} // namespace

TProgramFacts ReadFileFacts(const QString& path, DWORD uid)
{
    TProgramFacts facts;
    facts.Uid = uid;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // An unresolved path leaves Path empty, which IsOwnAgent takes as unknown and refuses.
    if (canonical.isEmpty())
        return facts;
    facts.Path = canonical;
    facts.Signer = GetFileSignerName(canonical);
    struct stat info
    {
    };
    // A failing stat counts as writable by others, so a file that cannot be examined does not pass
    // for ours.
    const QByteArray native = QFile::encodeName(canonical);
    // Writable by anyone but its owner, or owned by another user than us and root: not ours.
    facts.OthersCanWrite = ::stat(native.constData(), &info) != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) ||
                           (info.st_uid != 0 && info.st_uid != ::getuid());
    return facts;
}

TProgramFacts ReadProcessFacts(DWORD pid)
{
    DWORD uid = 0;
    TPeerProgram program;
    // Both the user and the program must be readable; otherwise the empty facts returned here make
    // IsOwnAgent say no.
    if (!GetProcessUserId(pid, &uid) || !ReadPeerProgram(qint64(pid), program))
        return {};
    TProgramFacts facts = ReadFileFacts(program.path, uid);
    // The running image's signature where it can be read, not only the file's at that path.
    facts.Signer = program.signer;
    return facts;
}

bool IsOwnAgent(const TProgramFacts& peer, const TProgramFacts& self, QStringView agentName)
{
    if (peer.Path.isEmpty() || self.Path.isEmpty() || peer.Uid != self.Uid)
        return false;
    // Of all the programs of our build beside us, only the agent.
    return IsOwnBuildProgram(peer.Signer, self.Signer, [&] {
        // With this program at /opt/lm/main and the agent name "agent", the peer must be
        // /opt/lm/agent. Both sides are canonical paths, so a symbolic link on the way does not
        // make them differ.
        const QString beside = QFileInfo(self.Path).absolutePath() + QLatin1Char('/') + agentName.toString();
        return peer.Path == CanonicalPath(beside) && !peer.OthersCanWrite;
    });
}

// Unpacks gzip data of at most `limit` bytes and leaves `out` empty on failure. The buffer may
// grow to limit + 1 bytes, and that one extra byte reveals an overrun: with a limit of 100, a text
// of 100 bytes leaves one byte free and passes, while a longer one fills all 101 and is refused.
bool GunzipLimited(QByteArrayView data, qsizetype limit, QByteArray& out)
{
    out.clear();
    if (data.size() < 10 || quint8(data[0]) != 0x1F || quint8(data[1]) != 0x8B || quint8(data[2]) != 0x08)
        return false;
    z_stream stream{};
    // 16 + MAX_WBITS: the gzip wrapper only.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return false;
    // zlib declares its input pointer without const, but inflate only reads from it, so the
    // caller's data stays unchanged.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    int result = Z_OK;
    qsizetype used = 0;
    // Doubling keeps the copies few; each old buffer is wiped, as it holds item text.
    QByteArray buffer(std::min<qsizetype>(64 * 1024, limit + 1), Qt::Uninitialized);
    while (result == Z_OK) {
        // A full buffer doubles, 64 KiB to 128 KiB and so on, capped at limit + 1. Once it is full
        // at that cap the text is too long, and the loop stops without unpacking the rest.
        if (used == buffer.size()) {
            if (buffer.size() > limit)
                break;
            QByteArray grown(std::min<qsizetype>(buffer.size() * 2, limit + 1), Qt::Uninitialized);
            std::copy(buffer.cbegin(), buffer.cend(), grown.begin());
            Wipe(buffer);
            buffer = std::move(grown);
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data() + used);
        stream.avail_out = uInt(buffer.size() - used);
        result = inflate(&stream, Z_NO_FLUSH);
        used = buffer.size() - qsizetype(stream.avail_out);
        if (result == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    buffer.resize(used);
    out = std::move(buffer);
    inflateEnd(&stream);
    // Input that was cut short never reaches Z_STREAM_END, so the part already unpacked is wiped
    // instead of being returned as if it were whole.
    if (result != Z_STREAM_END || out.size() > limit) {
        Wipe(out);
        return false;
    }
    return true;
}

// ImportItemJSON asks this before it creates anything: 8 and 10 pass, while 0, 9 and 27 are
// refused.
bool IsImportableKind(int kind)
{
    return kind >= 1 && kind <= 26 && kind != 9;
}

// Counts the live items straight from the files in the vault's folder. The presence of
// default/profile.js decides the layout, and with it the folder, the file extension and the format
// passed to the text checks. A missing folder gives 0, and a file that cannot be opened or is not
// accepted adds nothing.
int CountStandaloneVaultItems(const QString& path)
{
    if (CheckVaultFolder(path, false) == vcsMissing)
        return 0;
    const bool lmvault = QFileInfo::exists(path + QStringLiteral("/default/profile.js"));
    const int format = lmvault ? LmVaultFormatKind : 0;
    const QString folder = path + (lmvault ? QStringLiteral("/default/") : QStringLiteral("/data/default/"));
    const QString extension = lmvault ? QStringLiteral(".js") : QStringLiteral(".lockmere");
    int count = 0;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        if (IsConflictName(name) || !name.endsWith(extension, Qt::CaseInsensitive))
            continue;
        // In the layout with profile.js only the "band_" files are counted, which leaves out
        // profile.js itself; in the other layout a file of 2 bytes or less is passed over.
        if (lmvault ? !name.startsWith(QLatin1String("band_")) : file.size() <= 2)
            continue;
        QFile in(file.filePath());
        if (!in.open(QIODevice::ReadOnly))
            continue;
        QByteArray text = in.readAll();
        bool accepted = IsItemJsonText(format, text, false);
        // Here the file must be named after the identifier inside it, ignoring case, so a renamed
        // copy does not count its item a second time.
        if (accepted && !lmvault)
            accepted =
                name.compare(QString::fromLatin1(CachedItemUuid(text)) + extension, Qt::CaseInsensitive) == 0;
        if (accepted)
            count += CountLiveItems(format, text);
        Wipe(text);
    }
    return count;
}

QString ComputerName()
{
    char name[256] = {};
    // One byte less than the buffer is offered, so the last byte stays zero and a name cut to fit
    // is still terminated.
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

QString OperatingSystemName()
{
    QString pretty;
    QFile release(QStringLiteral("/etc/os-release"));
    if (release.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!release.atEnd()) {
            const QByteArray line = release.readLine().trimmed();
            if (line.startsWith("PRETTY_NAME=")) {
                // The 12 characters of PRETTY_NAME= are cut off, then a pair of quotes:
                // PRETTY_NAME="Example 5" gives Example 5, and with the kernel's name and release
                // added below, Example 5 (Linux 6.1.0).
                pretty = QString::fromUtf8(line.mid(12));
                if (pretty.size() >= 2 && (pretty.startsWith(u'"') || pretty.startsWith(u'\'')))
                    pretty = pretty.mid(1, pretty.size() - 2);
                break;
            }
        }
    }
    // Qt's own name for the system stands in when the file cannot be read or has no such line.
    if (pretty.isEmpty())
        pretty = QSysInfo::prettyProductName();
    utsname system{};
    if (::uname(&system) == 0)
        pretty += QStringLiteral(" (%1 %2)")
                      .arg(QString::fromLatin1(system.sysname), QString::fromLatin1(system.release));
    return pretty;
}

// Fills the template with facts about the program, the device, the browser extensions and the
// vault, then returns it as compact JSON in URL-safe Base64 behind "?d=". It needs no unlocked
// vault, as ProcessPendingArgument calls it before looking at the lock.
QString BuildHelpRequestQuery(TKeychain& vault, const QString& reference)
{
    QJsonObject json = QJsonDocument::fromJson(QByteArray(kAwesomeKB)).object();
    json[QStringLiteral("appVersion")] = GetProgramVersionShort();
    json[QStringLiteral("build")] = GetProgramBuildNumber();
    // toObject() returns a copy, so the changed object has to be put back into the JSON below; the
    // vault entry is handled the same way.
    QJsonObject device = json[QStringLiteral("device")].toObject();
    device[QStringLiteral("name")] = ComputerName();
    device[QStringLiteral("os")] = OperatingSystemName();
    json[QStringLiteral("device")] = device;
    QJsonObject opx;
    IShellIntegration& services = ShellIntegration();
    const std::pair<const char*, QString> extensions[] = {{"Firefox", services.GetFirefoxAddonVersion(4)},
                                                          {"Chrome", services.GetChromeExtensionVersion(4)},
                                                          {"Safari", services.GetSafariExtensionVersion(4)}};
    for (const auto& [browser, version] : extensions)
        if (!version.isEmpty())
            opx[QLatin1String(browser)] = version;
    json[QStringLiteral("opx")] = opx;
    QJsonArray vaults = json[QStringLiteral("standaloneVaults")].toArray();
    QJsonObject first = vaults.isEmpty() ? QJsonObject() : vaults.first().toObject();
    // Without a vault path the format is not asked for, and the identifier is sent empty.
    TCloudKeychainFormat* format = vault.Path().isEmpty() ? nullptr : vault.GetFormat();
    first[QStringLiteral("uuid")] = format ? QString::fromLatin1(format->VaultId()) : QString();
    first[QStringLiteral("path")] = ReadSettingString(siLocation);
    first[QStringLiteral("items")] = CountStandaloneVaultItems(vault.Path());
    if (vaults.isEmpty())
        vaults.append(first);
    else
        vaults[0] = first;
    json[QStringLiteral("standaloneVaults")] = vaults;
    json[QStringLiteral("mask")] = reference;
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    return QStringLiteral("?d=") + QString::fromLatin1(Base64UrlEncode(text));
}

TLmMainMessages::TLmMainMessages(TKeychain& vault, ILmMainMessageSide& side)
    : m_vault(vault), m_side(side), m_ownProgram(QCoreApplication::applicationFilePath())
{
}

// The handlers capture this object, so it must live as long as the window can call them. The
// stored handle lets ImportLines and ApplyPreferenceChanges post messages back to the same window.
void TLmMainMessages::Install(TFormMessages& window)
{
    m_self = window.Handle();
    window.On(WM_LM_UPDATECHECK, [this](TMessage&) { m_side.RunUpdateCheck(); });
    window.On(WM_LM_SCHEDULEDBACKUP, [this](TMessage&) { ScheduledBackup(); });
    window.On(WM_LM_SHOW, [this](TMessage&) { m_side.ShowFromMessage(); });
    window.On(WM_LM_PAUSEWATCH, [this](TMessage&) { m_side.PauseFolderWatch(); });
    window.On(WM_LM_RESUMEWATCH, [this](TMessage& message) { Refresh(message.LParam); });
    window.On(WM_LM_ARGUMENT, [this](TMessage& message) {
        // The sender gets 1 only when a vault was opened; text that was taken for later or refused
        // gives 0.
        message.Result = TakeArgument(ReceiveArgument(message.WParam, message.LParam));
    });
    window.On(WM_LM_AGENTLOCK, [this](TMessage& message) { AgentLock(message); });
    window.On(WM_LM_FOCUSCONTROL, [this](TMessage& message) { m_side.FocusControl(message.WParam); });
    window.On(WM_LM_AGENTACTIVITY, [this](TMessage&) {
        if (!m_vault.IsLocked() && (ShellIntegration().GetAutoLockFlags(true) & 1))
            ShellIntegration().ResetIdle();
    });
    window.On(WM_LM_ICONSUMMARY, [this](TMessage&) { m_side.ShowIconSummary(); });
    window.On(WM_LM_REPAINTCATEGORIES, [this](TMessage&) {
        if (!m_vault.IsLocked())
            m_side.RepaintCategories();
    });
}

// Updates the window after a write and sets the folder watch again. The parameter is a global atom
// with the written item's identifier, or 0 for none; text that is no identifier counts as none.
// The watch is set even for a locked vault, since a pause may have come before.
void TLmMainMessages::Refresh(LPARAM lParam)
{
    QByteArray uuid;
    if (lParam != 0)
        uuid = GlobalAtomToString(ATOM(lParam), 255);
    if (!IsUUID(QString::fromLatin1(uuid)))
        uuid.clear();
    // A window open meanwhile holds the refill back until it has closed, never drops it.
    if (!m_vault.IsLocked())
        m_side.RefreshAfterWrite(uuid);
    m_side.SetFolderWatchActive(m_side.IsFolderWatchWanted());
}

void TLmMainMessages::KeepAsLocation(const QString& path)
{
    // A vault opened for one run (from the command line, or handed over) is the user's once it
    // unlocks: the agent serves the stored location, not this process's cache.
    if (path.isEmpty())
        return;
    try {
        if (!IsSameVaultPath(ReadSettingString(siLocation, false, false), path))
            WriteSettingString(siLocation, path);
    } catch (const ELockmere&) {
        // The store cannot be written: this run keeps the vault, the agent the old one.
        WriteSettingString(siLocation, path, true);
    }
}

// Sorts a handed-over argument by its kind. A vault path is opened here and then locked, so that
// the user has to unlock it; the other accepted kinds go on to OpenSharedText.
LRESULT TLmMainMessages::TakeArgument(const ISecureStringW& argument)
{
    if (IsSecureStringEmpty(argument))
        return 0;
    const quint8 kind = ClassifyArgument(argument->View());
    if (kind == akVault) {
        const QString path = argument->View().toString();
        // Being handed the path already in use changes nothing, so an unlocked vault is not locked
        // by it.
        if (path == m_vault.Path())
            return 0;
        // For this run only until it unlocks: the settings cache, not yet the stored location.
        WriteSettingString(siLocation, path, true);
        try {
            m_vault.Open(path);
        } catch (const std::exception&) {
            return 0;
        }
        m_vault.Lock(lcAnimate | lcTellAgent);
        return 1;
    }
    // The test relies on the kinds from akLinks to akHelp having neighbouring values.
    if (kind >= akLinks && kind <= akHelp)
        OpenSharedText(argument->View().toString());
    return 0;
}

void TLmMainMessages::OpenSharedText(const QString& text)
{
    // The same text sent again while it still waits is ignored. Different text replaces what was
    // waiting, so only the latest is kept.
    if (text == m_pending)
        return;
    m_pending = text;
    ProcessPendingArgument();
}

// Acts on the waiting text if it can. A help request runs at once, while the other kinds stay in
// m_pending as long as the vault is locked, so this has to be called again after an unlock.
void TLmMainMessages::ProcessPendingArgument()
{
    if (m_pending.isEmpty())
        return;
    const quint8 kind = ClassifyArgument(m_pending);
    if (kind == akHelp) {
        // The text leaves m_pending before the work begins, so a nested call finds nothing to do
        // and the same text can be sent again later.
        const QString text = std::exchange(m_pending, QString());
        // The marker is 11 characters long: "?reference=AB12" gives "AB12", and text without it
        // gives an empty reference.
        const qsizetype at = text.indexOf(QLatin1String("?reference="));
        const QString reference = at < 0 ? QString() : text.mid(at + 11);
        m_side.OpenUrl(QString::fromLatin1(HelpContactPage) + BuildHelpRequestQuery(m_vault, reference));
        return;
    }
    if (m_vault.IsLocked())
        return;
    const QString text = std::exchange(m_pending, QString());
    if (kind == akItem) {
        const QByteArray uuid = text.trimmed().toLatin1();
        if (IsUUID(QString::fromLatin1(uuid)) && m_vault.ItemExists(uuid))
            m_side.ShowItemInAll(uuid);
    } else if (kind == akSearch) {
        const QString rest = text.mid(text.indexOf(QLatin1String("search/")) + 7);
        // Percent signs are decoded as bytes and only then read as UTF-8, since one letter may
        // take several: "search/caf%C3%A9" looks for "café".
        if (!rest.isEmpty())
            m_side.SearchInAll(QString::fromUtf8(QByteArray::fromPercentEncoding(rest.toUtf8())));
    } else if (kind == akLinks) {
        ImportLines(text);
    }
}

// Imports each non-empty line as a share link or as an item's JSON. An exception ends the loop and
// the lines after it are not read, but items made before it stay. Only the last result is kept for
// the refresh, so it names no item when the last line was refused.
void TLmMainMessages::ImportLines(const QString& text)
{
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return;
    m_side.PauseFolderWatch();
    QByteArray last;
    try {
        for (const QString& line : lines) {
            if (line.contains(QLatin1String(ShareLinkPrefix)))
                last = ImportShareLink(line);
            else {
                QByteArray bytes = line.toUtf8();
                last = ImportItemJSON(bytes);
                Wipe(bytes);
            }
        }
    } catch (const std::exception&) {
        // The watch comes back below whatever a line did.
    }
    // The refresh goes through the window's message queue; when there is no window or the post
    // fails, it is called directly, so the watch comes back either way.
    const ATOM atom = last.isEmpty() ? ATOM(0) : StringToGlobalAtom(last);
    if (m_self && PostMessage(m_self, WM_LM_RESUMEWATCH, 0, LPARAM(atom)))
        return;
    Refresh(LPARAM(atom));
}

// Unpacks a share link in stages: the text after "?d=" is decrypted with the share link password,
// unzipped up to a limit and handed to ImportItemJSON. A stage that fails gives an empty
// identifier and leaves the vault untouched.
QByteArray TLmMainMessages::ImportShareLink(const QString& text)
{
    const qsizetype at = text.indexOf(QLatin1String("?d="));
    if (!text.contains(QLatin1String("://share")) || at < 0)
        return {};
    QByteArray data = text.mid(at + 3).trimmed().toLatin1();
    // Base64 has no '%', so one here means that the link was escaped on its way: "%2B" must become
    // "+" before decrypting.
    if (data.contains('%'))
        data = QByteArray::fromPercentEncoding(data);
    const ISecureStringA key = GetShareLinkPassword();
    ICrypt2 crypt = CreateChilkatCrypt();
    if (!key || !crypt)
        return {};
    const ISecureStringA packed =
        TLmCrypt3().DecryptBase64(*crypt, data, 256, MakePassword(key, peCommaBytes));
    if (IsSecureStringEmpty(packed))
        return {};
    const QByteArrayView bytes = packed->Text().view();
    // The gzip header with no reserved flag bits.
    if (bytes.size() < 10 || quint8(bytes[3]) >= 32)
        return {};
    QByteArray json;
    if (!GunzipLimited(bytes, kShareLinkInflateLimit, json))
        return {};
    const QByteArray uuid = ImportItemJSON(json);
    // ImportItemJSON gets only a view of this text, so wiping it remains the task of this method.
    Wipe(json);
    return uuid;
}

// Creates an item from its JSON text after asking the user, and returns the new identifier, or an
// empty one when nothing was made. The vault must be unlocked. Identifier, kind and format are
// checked before the question, so the user is not asked about an item that would be refused
// anyway.
QByteArray TLmMainMessages::ImportItemJSON(QByteArrayView text)
{
    text = text.trimmed();
    TCloudKeychainFormat* format = m_vault.IsLocked() ? nullptr : m_vault.GetFormat();
    if (!format || !text.startsWith('{'))
        return {};
    const QByteArray source = CachedItemUuid(text);
    const int kind = CachedItemCategory(text, 1);
    // An identifier names a file; a kind without an item class would make a tombstone or folder.
    if (!IsUUID(QString::fromLatin1(source)) || !IsImportableKind(kind) || !format->SupportsKind(kind))
        return {};
    const QString title = CachedItemTitle(text, QString());
    if (m_vault.ItemExists(source)) {
        m_side.Warn(TranslateFormat("An item named %s already exists in your %s.", {title, VaultWord()}));
        return {};
    }
    if (!m_side.Confirm(TranslateFormat("Add %s to your %s?", {title, VaultWord()})))
        return {};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    TLmNewItem item;
    item.Kind = kind;
    // The item is stored under a fresh identifier; the one in the text serves only to find out
    // whether that item is already in the vault.
    item.Uuid = NewUUID().toLatin1();
    item.Created = CachedItemCreated(text, now);
    item.Updated = CachedItemUpdated(text, now);
    item.FaveIndex = CachedItemFaveIndex(text);
    item.Trashed = CachedItemTrashed(text);
    item.Title = title;
    item.Urls = CachedItemUrls(text, QString());
    item.Tags = CachedItemTags(text);
    item.Icon = CachedItemIcon(text);
    item.Autosubmit = CachedItemAutosubmit(text, "default");
    QByteArray details = CachedItemDetails(text);
    item.Details = NewSecureStringA(details);
    // A failed creation is cancelled under the same identifier. The identifier is returned only
    // after the commit has succeeded, so the caller never refreshes for an item that was not
    // stored.
    if (!format->CreateItem(item)) {
        format->CancelItem(item.Uuid);
        return {};
    }
    if (!format->CommitItem(item.Uuid))
        return {};
    return item.Uuid;
}

// One message has two meanings. A non-zero LParam is an atom holding a sealed password, with its
// length in WParam, and asks for an unlock. An LParam of 0 asks for a lock.
void TLmMainMessages::AgentLock(const TMessage& message)
{
    if (message.LParam != 0) {
        // The agent's unlock hand-over: the sealed password, opened under our machine key.
        const QByteArray sealed = GlobalAtomToString(ATOM(message.LParam), int(message.WParam));
        if (!m_vault.IsLocked() || sealed.isEmpty())
            return;
        ICrypt2 crypt = CreateChilkatCrypt();
        if (!crypt)
            return;
        const ISecureStringW key = BuildMachineKey(kMachineKeyAll);
        const ISecureStringW password =
            DecryptSecretWithCrypt(*crypt, QString::fromLatin1(sealed), key ? key->View() : QStringView(), 1);
        // A seal that does not open unlocks nothing and says nothing.
        if (!IsSecureStringEmpty(password))
            (void)m_vault.Unlock(password);
        return;
    }
    if (m_vault.IsLocked())
        return;
    // A WParam of 0 locks in any case, while another value does nothing during a suspension.
    // Neither call passes lcTellAgent, the flag LockChanged needs before it posts, so the agent's
    // request is not sent back to it.
    if (message.WParam == 0)
        m_vault.Lock(lcAnimate);
    else if (!ShellIntegration().IsSuspended())
        m_vault.Lock(lcAnimate | lcFromAgent);
}

// Follows a lock or an unlock. An unlock first stores the vault's location, whatever the flags
// say. The agent hears of the change only with lcTellAgent and the global unlock setting: a lock
// goes out as a plain message, an unlock as the sealed password.
void TLmMainMessages::LockChanged(const ISecureStringW& password, quint8 flags)
{
    if (!m_vault.IsLocked())
        KeepAsLocation(m_vault.Path());
    if (!(flags & lcTellAgent) || !ReadSettingBool(siGlobalUnlock))
        return;
    const HWND agent = FindWindow(QString::fromLatin1(AgentWindowClass));
    if (!agent)
        return;
    if (m_vault.IsLocked()) {
        PostMessage(agent, WM_LM_AGENTLOCK, (flags & lcFromAgent) ? 1 : 0, 0);
        return;
    }
    if (IsSecureStringEmpty(password))
        return;
    DWORD pid = 0;
    GetWindowThreadProcessId(agent, &pid);
    // A window class name does not prove which program owns the window, so the process behind it
    // is checked before the password is sealed for it.
    if (!pid || !IsOwnAgent(ReadProcessFacts(pid), ReadFileFacts(m_ownProgram, ::getuid()),
                            QString::fromLatin1(AgentProgramName)))
        return;
    ICrypt2 crypt = CreateChilkatCrypt();
    const ISecureStringW key = BuildMachineKey(kMachineKeyAll);
    if (!crypt || !key)
        return;
    const QString sealed = EncryptSecretWithCrypt(*crypt, password->View(), key->View(), 1);
    if (sealed.isEmpty())
        return;
    const QByteArray text = sealed.toLatin1();
    // Without an atom nothing is posted, because an LParam of 0 is the form of a lock message.
    if (const ATOM atom = StringToGlobalAtom(text))
        PostMessage(agent, WM_LM_AGENTLOCK, WPARAM(text.size()), LPARAM(atom));
}

void TLmMainMessages::ScheduledBackup()
{
    if (m_vault.Path().isEmpty() || !m_vault.GetFormat())
        return;
    const QString problem = ShellIntegration().CheckBackupTarget(m_vault.Path());
    // An empty answer means that the target can be used. Other answers reach the user only if they
    // begin with the text below, so that text has to match the checker's wording exactly; any
    // other problem passes silently.
    if (problem.isEmpty()) {
        ShellIntegration().StartBackup(m_vault);
        return;
    }
    const QString notWritable =
        Translate("Lockmere could not create a backup for you.\r\n\r\nThere might be a problem with the "
                  "permissions of your backup folder.\r\n\r\nPlease change the backup folder in "
                  "Preferences (Ctrl+P) or contact your system administrator.");
    // The message names its cause after its own words.
    if (problem.startsWith(notWritable))
        m_side.ShowError(problem);
}

void TLmMainMessages::PostToAgent(UINT msg)
{
    if (const HWND agent = FindWindow(QString::fromLatin1(AgentWindowClass)))
        PostMessage(agent, msg, 0, 0);
}

// Each bit of the mask stands for one group of settings and they combine freely: 6 is 2 + 4 and
// applies the tray icon and auto-lock groups. The settings must already be stored, as the new
// values are read back from there.
void TLmMainMessages::ApplyPreferenceChanges(int mask)
{
    if (mask & 2) {
        PostToAgent(WM_LM_AGENT_TRAY);
        GetLmClipboard().HideOnCopy = ReadSettingBool(siTrayIcon);
    }
    if (mask & 4) {
        IShellIntegration& services = ShellIntegration();
        services.SetAutoLockThresholdMinutes(ReadSettingInteger(siAutoLockTime));
        // A locked vault keeps no triggers; the unlock sets them again.
        services.SetAutoLockTriggerFlags(m_vault.IsLocked() ? 0 : services.GetAutoLockFlags(true));
        PostToAgent(WM_LM_AGENT_AUTOLOCK);
    }
    if (mask & 8) {
        ApplyClipboardSettings(GetLmClipboard());
        PostToAgent(WM_LM_AGENT_CLIPBOARD);
    }
    if (mask & 1) {
        const QString path = ReadSettingString(siLocation);
        if (!path.isEmpty()) {
            try {
                m_vault.Open(path);
            } catch (const std::exception&) {
                // The preferences checked the folder; a vault gone since stays closed.
            }
            // The lock follows even when opening failed, and its flag lets the agent hear of the
            // change.
            m_vault.Lock(lcAnimate | lcTellAgent);
            if (ReadSettingBool(siSetDropboxPointer))
                ShellIntegration().WriteDropboxVaultPointer(path);
        }
    }
    // A running agent is told and takes it from there. Without one, the window posts the backup
    // message to itself, but only when a backup is due, and ScheduledBackup then does the work.
    if (mask & 16) {
        if (const HWND agent = FindWindow(QString::fromLatin1(AgentWindowClass)))
            PostMessage(agent, WM_LM_AGENT_BACKUP, 0, 0);
        else if (ShellIntegration().IsBackupDue() && m_self)
            PostMessage(m_self, WM_LM_SCHEDULEDBACKUP, 0, 0);
    }
    // The agent holds the global shortcut's key ahead of any press: it must grab a new one now.
    if (mask & 0x40)
        PostToAgent(WM_LM_AGENT_LOGINS);
}

} // namespace lm
