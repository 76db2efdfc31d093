/*
 * Serves a browser helper that talks through copy-data messages: HandleCopyData decodes and
 * screens a request, Dispatch picks its handler, and SendRequest carries records the other way. A
 * connect has to come first, because the popup, save and bookmark handlers find their connection
 * by the sender's window and a fill is sealed with the session key made at connect. Popup picks
 * and bookmark clicks meet in FillItem, which copies the password, auto-types or sends the sealed
 * item. Page URL, source, point and connection index wait in members between a request and its
 * timer, so a later request replaces them.
 */
#include "agent/server/uLmAgentIE.h"

#include "agent/app/uAgentLookups.h"
#include "agent/app/uCopyTOTP.h"
#include "agent/app/uLog.h"
#include "agent/app/uMainLink.h"
#include "agent/app/uPopupModel.h"
#include "agent/server/uAgent4Handlers.h"
#include "agent/server/uAgentWindowGate.h"
#include "agent/server/uLazyTimer.h"
#include "foundation/uChilkat.h"
#include "foundation/uCodeSign.h"
#include "foundation/uDomain.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSecret.h"
#include "foundation/uTranslate.h"
#include "platform/components/SecretMemory.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinTextPassing.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cstring>

namespace lm {

namespace {

constexpr quint8 kLockReasonDisconnect = 5;
constexpr int kSealLayers = 4;
constexpr int kMachineKeyFlags = 7;
constexpr qsizetype kOverviewLimit = 2048;
constexpr int kMaxBookmarkId = 255;
// Compared with the whole file name, case included, so a name with an extension such as
// "iexplore.exe" does not match.
const QString kHostProgram = QStringLiteral("iexplore");

// Zeroes a byte text that held item secrets before it is freed.
struct TWipeBytes
{
    QByteArray& text;
    ~TWipeBytes()
    {
        // data() detaches a shared QByteArray, so the wipe reaches the secret only while this text
        // is the sole holder of its buffer. Do not hand out copies of a text guarded this way.
        if (!text.isEmpty())
            std::memset(text.data(), 0, size_t(text.size()));
    }
};

// Overwrites the characters in place and keeps the length. begin() detaches first, so another
// QString sharing the buffer would keep its characters.
void WipeText(QString& text)
{
    if (!text.isEmpty())
        std::fill(text.begin(), text.end(), QChar(u'\0'));
}

// Clears the values only; names and kinds stay as they were.
void WipeFields(TLmFormFields& fields)
{
    for (TLmFormField& field : fields)
        WipeText(field.Value);
}

// Zeroes a text that held a password when it goes.
struct TWipeText
{
    QString& text;
    ~TWipeText() { WipeText(text); }
};

// The window of TimeTokenWindow before `window` (windows ending in 9 do not occur).
qint64 PreviousWindow(qint64 window)
{
    // Window 125 gives 124, but 120 gives 119, which ends in 9 and is stepped over to 118.
    qint64 previous = window - 1;
    if (previous % 10 == 9)
        --previous;
    return previous;
}

// Lines split at CR LF or LF; a trailing line break gives no extra line.
QStringList TextLines(const QString& text)
{
    // "a\r\nb\r\n" splits into "a\r", "b\r" and an empty part, and comes out as "a", "b". Empty
    // lines in the middle stay, because ParseFields pairs the lines of two texts by their index.
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Line i of the first text is a field as name=value, and line i of the second is its kind. Fields
// past kMaxSaveFormFields are dropped, which bounds the work for a huge form.
TLmFormFields ParseFields(const QString& fieldText, const QString& kindText)
{
    TLmFormFields fields;
    const QStringList lines = TextLines(fieldText);
    const QStringList kinds = TextLines(kindText);
    fields.reserve(size_t(std::min<qsizetype>(lines.size(), kMaxSaveFormFields)));
    for (qsizetype i = 0; i < lines.size() && i < kMaxSaveFormFields; ++i) {
        TLmFormField field;
        // Only the first equals sign separates, so "pw=a=b" gives the name "pw" and the value
        // "a=b". A line without one is a name with an empty value.
        const qsizetype eq = lines[i].indexOf(u'=');
        field.Name = eq < 0 ? lines[i] : lines[i].left(eq);
        field.Value = eq < 0 ? QString() : lines[i].mid(eq + 1);
        if (i < kinds.size()) {
            // toInt gives 0 for text that is not a number, and a number outside ftUnknown to
            // ftRadio becomes ftUnknown, so the cast never makes a value outside that range. A
            // field without a kind line keeps the default of its type.
            const int kind = kinds[i].trimmed().toInt();
            field.Kind = kind >= ftUnknown && kind <= ftRadio ? TLmFieldType(kind) : ftUnknown;
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

// The item details with only the "fields" array, filtered by the keep rule.
std::unique_ptr<TJSONObject> FieldsOnly(const TJSONObject* details,
                                        const std::function<bool(const TJSONObject*)>& keep)
{
    // Kept entries are cloned, so the source tree stays whole and BuildFillData can filter it
    // again with a stricter rule. Details without a "fields" array give an empty array, not a
    // missing one.
    auto shrunk = std::make_unique<TJSONObject>();
    const TJSONArray* fields = nullptr;
    auto kept = std::make_unique<TJSONArray>();
    if (!GetJSONArray(details, "fields", fields))
        fields = nullptr;
    for (qsizetype i = 0; fields && i < fields->Count(); ++i) {
        const TJSONObject* entry = nullptr;
        if (GetJSONArrayObject(fields, i, entry) && entry && keep(entry))
            kept->Add(entry->Clone());
    }
    SetJSONValue(shrunk.get(), "fields", std::move(kept), false);
    return shrunk;
}

// The text with its first "%s" replaced by `first` and the next by `second`.
QString FormatTwo(QString text, const QString& first, const QString& second)
{
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at < 0)
        return text;
    text.replace(at, 2, first);
    // The second search starts behind the inserted text, so a "%s" inside the first replacement is
    // not taken for the second marker. With fewer markers than texts, the surplus text is left
    // out.
    const qsizetype next = text.indexOf(QLatin1String("%s"), at + first.size());
    if (next >= 0)
        text.replace(next, 2, second);
    return text;
}

bool HasText(const TJSONObject* entry, QByteArrayView name)
{
    return !ReadJSONString(entry, name).isEmpty();
}

} // namespace

// Accepts a process only when it runs under this user, its program file has the expected name, and
// that file belongs with this program by signature or by build folder. Pid 0 and a process that
// cannot be read are refused.
bool IsIEHostOfOurBuild(DWORD pid, const QString& agentFolder)
{
    DWORD uid = 0;
    TPeerProgram peer;
    if (pid == 0 || !GetProcessUserId(pid, &uid) || uid != DWORD(::getuid()) ||
        !ReadPeerProgram(qint64(pid), peer))
        return false;
    // The canonical path resolves symbolic links and is empty when the file does not exist, so the
    // name test looks at the real file and not at a link to it.
    const QString program = QFileInfo(peer.path).canonicalFilePath();
    if (program.isEmpty() || QFileInfo(program).fileName() != kHostProgram)
        return false;
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString ownSigner = GetFileSignerName(self);
    // This program's own signature picks the rule. A signed build demands the same signer and
    // never falls back to the folder rule below, which serves unsigned builds only.
    if (!ownSigner.isEmpty())
        return IsSameSigner(peer.signer, ownSigner);
    return IsUnsignedOwnBuildFile(program,
                                  agentFolder.isEmpty() ? QFileInfo(self).absolutePath() : agentFolder);
}

// The low byte is the key and the bits 0x4000, 0x2000 and 0x8000 are the modifiers. So 0x604C
// reads "Ctrl+Shift+L", 0x8071 reads "Alt+F2", and a key without a name here such as 0x20 reads
// "#32". Key 0 means no shortcut, even with modifier bits set.
QString ShortCutToText(int shortcut)
{
    const int key = shortcut & 0xFF;
    if (key == 0)
        return {};
    QString text;
    if (shortcut & 0x4000)
        text += QStringLiteral("Ctrl+");
    if (shortcut & 0x2000)
        text += QStringLiteral("Shift+");
    if (shortcut & 0x8000)
        text += QStringLiteral("Alt+");
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
        text += QChar(key);
    else if (key >= 0x70 && key <= 0x87)
        text += QStringLiteral("F%1").arg(key - 0x70 + 1);
    else
        text += QStringLiteral("#%1").arg(key);
    return text;
}

// Mode 0 fills the page as it stands, modes 1 and 2 navigate in a new tab, and mode 3 navigates
// without one. Mode 3 with autosubmit gives {"autosubmit":true,"navigate":true,"newtab":false}.
// Only the two boolean words are inserted, so nothing needs escaping.
QString BuildFillOptionsText(bool autosubmit, int openMode)
{
    const auto word = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("{\"autosubmit\":%1,\"navigate\":%2,\"newtab\":%3}")
        .arg(word(autosubmit), word(openMode != 0), word(openMode == 1 || openMode == 2));
}

// An empty result is the failure signal for a missing key or a missing crypt object. SendFill
// tests for it and refuses the fill.
QString EncryptForConnection(QByteArrayView utf8Text, const TCopyDataConnection& connection)
{
    // No fill data travels in clear: without a session key nothing is sent.
    if (!connection.HasSessionKey())
        return {};
    ICrypt2 crypt = CreateChilkatCrypt();
    if (!crypt)
        return {};
    QString wide = QString::fromUtf8(utf8Text);
    QString sealed = EncryptSecretWithCrypt(*crypt, wide, connection.SessionKey->Text(), 1);
    // The wide copy holds the item in clear as well, so it is overwritten before its buffer
    // returns to the heap.
    std::fill(wide.begin(), wide.end(), QChar(u'\0'));
    return sealed;
}

// Seals the stripped details and, when the sealed text exceeds kMaxAgentArgText characters, tries
// again with less content. The length is measured after sealing, since that is the text which has
// to fit the argument. shrinkSteps, when given, receives 0 for the full details or the number of
// the last step tried, 1 to 3.
QString BuildFillData(TKeychainFormat& format, const QByteArray& uuid, const TCopyDataConnection& connection,
                      int* shrinkSteps)
{
    if (shrinkSteps)
        *shrinkSteps = 0;
    const ISecureStringA stripped = format.StrippedDetailsText(uuid);
    QString result =
        EncryptForConnection(stripped ? QByteArrayView(stripped->Text()) : QByteArrayView("{}"), connection);
    // An empty result passes this test too, so a connection without a session key returns here and
    // does not run through the shrink steps.
    if (result.size() <= kMaxAgentArgText)
        return result;
    const std::unique_ptr<TJSONObject> details = format.ParseDetails(uuid);
    // Each rule keeps less than the one before: first every entry of "fields" with the rest of the
    // details dropped, then entries with a value, then those that also have a designation. Each
    // step filters the full details anew, not the result of the previous step.
    const std::function<bool(const TJSONObject*)> steps[] = {
        [](const TJSONObject*) { return true; },
        [](const TJSONObject* entry) { return HasText(entry, "value"); },
        [](const TJSONObject* entry) { return HasText(entry, "value") && HasText(entry, "designation"); },
    };
    for (int step = 0; step < 3 && result.size() > kMaxAgentArgText; ++step) {
        const std::unique_ptr<TJSONObject> shrunk = FieldsOnly(details.get(), steps[step]);
        QByteArray text = JSONToText(shrunk.get());
        // Declared after the text it guards, so it is destroyed first and clears the buffer at the
        // end of each round, before it is freed.
        const TWipeBytes wipe{text};
        result = EncryptForConnection(text, connection);
        if (shrinkSteps)
            *shrinkSteps = step + 1;
    }
    return result;
}

// The link.

TLmAgentIE::TLmAgentIE(TGetVault getVault, HWND mainWindow, TAgentIEServices services)
    : m_getVault(std::move(getVault)), m_mainWindow(mainWindow), m_services(std::move(services))
{
    // The services given a default here are later called without a test. Optional ones such as
    // lockVault and popupFactory stay unset and are tested where they are used, so a new service
    // needs one or the other.
    if (!m_services.common.desktop)
        m_services.common.desktop = std::make_shared<TX11Agent4Desktop>();
    if (!m_services.isTrustedSender)
        m_services.isTrustedSender = [](DWORD pid) { return IsIEHostOfOurBuild(pid); };
    if (!m_services.sendRecord)
        m_services.sendRecord = [this](HWND helper, const QByteArray& record) {
            // The structure only points into the record, so the record has to stay alive until the
            // send returns.
            COPYDATASTRUCT data;
            data.cbData = DWORD(record.size());
            data.lpData = record.constData();
            return SendCopyData(helper, m_mainWindow, data);
        };
    if (!m_services.localSeconds)
        m_services.localSeconds = [] { return LocalClockSeconds(); };
    if (!m_services.readSetting)
        m_services.readSetting = [](TSettingIndex index) { return ReadSettingBool(index); };
    if (!m_services.vaultWritable)
        m_services.vaultWritable = [](TKeychain& vault) { return IsWritableVaultPath(vault.Path()); };
    if (!m_services.shortcutText)
        m_services.shortcutText = [] { return ShortCutToText(ReadSettingInteger(siShortCut1)); };
    if (!m_services.common.itemMatchesPage)
        m_services.common.itemMatchesPage = ItemFitsPage;
    if (!m_services.common.findLoginForPage)
        m_services.common.findLoginForPage = FindLoginForPage;
}

TLmAgentIE::~TLmAgentIE()
{
    // Timers go before the popup, and both while the other members still stand, because their
    // callbacks hold a bare pointer to this agent and must not run into a half-destroyed one.
    for (QTimer* timer : {m_popupTimer.get(), static_cast<QTimer*>(m_autoTypeTimer.get()),
                          static_cast<QTimer*>(m_loginClickTimer.get())})
        if (timer)
            timer->stop();
    m_popupTimer.reset();
    m_autoTypeTimer.reset();
    m_loginClickTimer.reset();
    m_popup.reset();
}

// Switching off drops no connection and tells no helper. It makes HandleCopyData refuse what comes
// in; DisconnectAll is the separate call that notifies the helpers.
void TLmAgentIE::SetActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    TLmLog::Info(this, active ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
}

bool TLmAgentIE::Setting(TSettingIndex index) const
{
    return m_services.readSetting(index);
}

qint64 TLmAgentIE::LocalSeconds() const
{
    return m_services.localSeconds();
}

TKeychain* TLmAgentIE::GetVault(bool useCache)
{
    return m_getVault ? m_getVault(useCache) : nullptr;
}

void TLmAgentIE::BeforeDialog()
{
    if (m_beforeDialog)
        m_beforeDialog();
}

void TLmAgentIE::AfterDialog()
{
    if (m_afterDialog)
        m_afterDialog();
}

void TLmAgentIE::InvalidData(HWND sender)
{
    TLmLog::Warn(this, QStringLiteral("Invalid incoming data from %1.").arg(sender.Value()));
}

void TLmAgentIE::NotConnected(HWND sender)
{
    TLmLog::Error(this, QStringLiteral("Not connected to %1.").arg(sender.Value()));
}

TCopyDataConnection* TLmAgentIE::ConnectionOf(HWND sender)
{
    // An unknown window gives a negative index, which At has to answer with nullptr. Callers
    // therefore test the pointer and not the index.
    return m_connections.At(m_connections.IndexOfWindow(sender));
}

// Returns the connection only when it is of the copy-data kind and still in this agent's list.
// Anything else becomes nullptr, on which the popup callbacks return without acting.
TCopyDataConnection* TLmAgentIE::AsConnection(ILmConnection* connection)
{
    auto* copyData = dynamic_cast<TCopyDataConnection*>(connection);
    return m_connections.IndexOf(copyData) >= 0 ? copyData : nullptr;
}

// Dispatch.

LRESULT TLmAgentIE::HandleCopyData(HWND sender, DWORD senderPid, const COPYDATASTRUCT* data)
{
    // A fill reads, fills, seals and sends a password through calls that leave pieces of it in
    // their frames.
    const TStackWipe wipe;
    const std::optional<TAgentRequest> request = TAgentRequest::FromCopyData(data);
    if (!request) {
        InvalidData(sender);
        return 0;
    }
    TLmLog::Info(this, QStringLiteral("Received message: %1.").arg(request->ID), true);
    // The sending process is judged again for every message, so being connected gives a window no
    // lasting right. The active flag comes first and spares that check while the agent is off.
    if (!m_active || !m_services.isTrustedSender(senderPid)) {
        TLmLog::Warn(this, QStringLiteral("Denying connection from %1.").arg(sender.Value()));
        return 0;
    }
    // The count comes from the sender, and HandleSaveLogin uses it as a loop bound over Args. It
    // has to be held to the number of slots before a handler runs.
    if (request->nArgs < 0 || request->nArgs > kAgentArgSlots) {
        InvalidData(sender);
        return 0;
    }
    // Nothing may be thrown into the code that delivers the message, so a failing handler is
    // logged and answered with 0.
    try {
        return Dispatch(sender, *request);
    } catch (const std::exception& e) {
        TLmLog::Error(
            this, QStringLiteral("Request %1 failed: %2").arg(request->ID).arg(QString::fromUtf8(e.what())));
    } catch (...) {
        TLmLog::Error(this, QStringLiteral("Request %1 failed.").arg(request->ID));
    }
    return 0;
}

LRESULT TLmAgentIE::Dispatch(HWND sender, const TAgentRequest& request)
{
    switch (request.ID) {
    case kAgentConnect:
        return HandleConnect(sender, request);
    case kAgentDisconnect:
        return HandleDisconnect(sender);
    case kAgentShowPopup:
        return HandleShowPopup(sender, request);
    case kAgentActiveURL:
        return HandleActiveURL(sender, request);
    // The three save requests share one handler and differ by mode: 0 is an automatic offer, 1 a
    // save asked for by the user, 2 a password change.
    case kAgentAutoSave:
        return HandleSaveLogin(sender, request, 0);
    case kAgentManualSave:
        return HandleSaveLogin(sender, request, 1);
    case kAgentShowMessage:
        return HandleShowMessage(sender, request);
    case kAgentPressEnter:
        return HandlePressEnter();
    case kAgentMayAutoSave:
        return HandleMayAutoSave(sender, request);
    case kAgentBookmarkFill:
        return HandleBookmarkFill(sender, request);
    case kAgentChangePassword:
        return HandleSaveLogin(sender, request, 2);
    default:
        return 0;
    }
}

// Requests 1 to 4.

LRESULT TLmAgentIE::HandleConnect(HWND sender, const TAgentRequest& request)
{
    const QString sealed = request.nArgs > 2 ? GetAgentArgText(request.Args[2]) : QString();
    const TXWindow frame = GetAgentArgNumber(request.Args[0]);
    const TXWindow tab = GetAgentArgNumber(request.Args[1]);
    if (request.nArgs <= 2 || frame == 0 || tab == 0 || sealed.isEmpty()) {
        InvalidData(sender);
        return 0;
    }
    // A second connect from the same window reuses its entry, so a window is not listed twice and
    // lookups by window stay unambiguous.
    int index = m_connections.IndexOfWindow(sender);
    if (index < 0)
        index = m_connections.Add(sender);
    TCopyDataConnection& connection = *m_connections.At(index);
    connection.FrameWindow = frame;
    connection.TabWindow = tab;
    // Dropped before the new key is made, so a reconnect whose derivation fails ends without a key
    // instead of keeping the former one.
    connection.SessionKey.reset();

    qint64 seconds = LocalSeconds();
    bool windowKnown = true;
    if (request.nArgs > 3) {
        // The helper's window, when it is the current or the previous one, so that a connect
        // across a window boundary gives both sides the same key.
        const qint64 helperWindow = qint64(GetAgentArgNumber(request.Args[3]));
        const qint64 current = TimeTokenWindow(seconds);
        // With current window 120, a helper sending 120 or 118 is accepted, since 119 does not
        // occur. 118 then gives 1180 seconds for the key. Any other number leaves the connection
        // without a session key. A helper that sends no window gets a key from the local clock.
        windowKnown =
            helperWindow % 10 != 9 && (helperWindow == current || helperWindow == PreviousWindow(current));
        seconds = helperWindow * 10;
    }
    if (ICrypt2 crypt = CreateChilkatCrypt(); crypt && windowKnown) {
        const ISecureStringW machineKey = BuildMachineKey(kMachineKeyFlags);
        // The identifier is opened with the machine key and then joined with the seconds into the
        // session key. A step that yields null leaves the connection without a key.
        const ISecureStringW identifier =
            machineKey ? DecryptSecretWithCrypt(*crypt, sealed, machineKey->Text(), kSealLayers) : nullptr;
        if (identifier)
            connection.SessionKey = MakeSessionToken(*crypt, identifier->Text(), seconds);
    }
    // A missing key does not refuse the connect. Popup and save requests still work on such a
    // connection, while SendFill turns it down.
    if (!connection.HasSessionKey())
        TLmLog::Warn(this, QStringLiteral("No session key for %1.").arg(sender.Value()));
    TLmLog::Info(this, QStringLiteral("Connected to Internet Explorer: %1. (%2)").arg(frame).arg(tab));
    return 1;
}

LRESULT TLmAgentIE::HandleDisconnect(HWND sender)
{
    const int index = m_connections.IndexOfWindow(sender);
    TCopyDataConnection* connection = m_connections.At(index);
    if (!connection)
        return 1;
    TLmLog::Info(this, QStringLiteral("Disconnected from Internet Explorer: %1. (%2)")
                           .arg(connection->FrameWindow)
                           .arg(connection->TabWindow));
    // The popup holds a bare pointer to the connection, so it has to let go before Delete. After
    // Delete the local pointer must not be used either, which is why the log line stands above.
    if (m_popup && m_popup->Connection() == connection)
        m_popup->Cancel();
    m_connections.Delete(index);
    // Applies to each known helper that leaves, even when others stay connected. A disconnect from
    // an unknown window has returned before this and locks nothing.
    if (Setting(siLockOnDisconnect)) {
        if (TKeychain* vault = GetVault(true)) {
            if (m_services.lockVault)
                m_services.lockVault(*vault);
            else
                vault->Lock(kLockReasonDisconnect);
        }
    }
    return 1;
}

LRESULT TLmAgentIE::HandleShowPopup(HWND sender, const TAgentRequest& request)
{
    const QString url = request.nArgs > 0 ? GetAgentArgText(request.Args[0]) : QString();
    if (url.isEmpty()) {
        InvalidData(sender);
        return 0;
    }
    TCopyDataConnection* connection = ConnectionOf(sender);
    if (!connection) {
        NotConnected(sender);
        return 0;
    }
    ShowPopupFor(connection, 0, url, QPoint(0, 0), false);
    return 1;
}

LRESULT TLmAgentIE::HandleActiveURL(HWND sender, const TAgentRequest& request)
{
    if (request.nArgs <= 0) {
        InvalidData(sender);
        return 0;
    }
    // This is where the answer to RequestActiveURL lands. ShowPopupNow and LoginClickTick read the
    // member later, so a road that asks for the URL needs its timer to give the answer time to
    // arrive.
    m_currentUrl = GetAgentArgText(request.Args[0]);
    return 1;
}

bool TLmAgentIE::SendRequest(HWND helperWindow, const TAgentRequest& request)
{
    // A reply of 0 from the helper counts as a failure, the same as a send that did not get
    // through.
    return m_services.sendRecord(helperWindow, request.ToBytes()) != 0;
}

bool TLmAgentIE::RequestActiveURL(TCopyDataConnection* connection)
{
    if (!connection || !connection->HelperWindow)
        return false;
    return SendRequest(connection->HelperWindow, MakeAgentRequest(kAgentActiveURL, 0));
}

// Only notifies the helpers and removes nothing from the list. An entry goes when the helper's own
// disconnect reaches HandleDisconnect.
void TLmAgentIE::DisconnectAll()
{
    for (int i = 0; i < m_connections.Count(); ++i)
        if (const TCopyDataConnection* connection = m_connections.At(i); connection->HelperWindow)
            SendRequest(connection->HelperWindow, MakeAgentRequest(kAgentDisconnect, 0));
}

// Returns matches from the end of the list to its start. The pointers still belong to
// m_connections and hold only until their entry is deleted.
std::vector<TCopyDataConnection*> TLmAgentIE::ConnectionsForWindow(TXWindow frameWindow, TXWindow tabWindow)
{
    std::vector<TCopyDataConnection*> found;
    for (int i = m_connections.Count() - 1; i >= 0; --i) {
        TCopyDataConnection* connection = m_connections.At(i);
        if (connection->FrameWindow == frameWindow && connection->TabWindow == tabWindow)
            found.push_back(connection);
    }
    return found;
}

// The popup.

ILmPopup4* TLmAgentIE::Popup()
{
    // Built on first use and kept. Without a factory the result is nullptr, which ShowPopupNow
    // accepts. onReport is left unset, in step with ShowPopupNow, which tells the popup that
    // reporting is not available.
    if (!m_popup && m_services.common.popupFactory) {
        TPopup4Events events;
        events.onUnlock = [this](ILmConnection* c, QPoint point) { return PopupUnlock(c, point); };
        events.onFill = [this](quint8 source, const QString& url, const QByteArray& uuid, int openIn,
                               int kind, ILmConnection* c,
                               QPoint point) { FillItem(source, url, uuid, openIn, kind, c, point); };
        events.onSaveLogin = [this](ILmConnection* c, QPoint point) { PopupSaveLogin(c, point); };
        events.beforeDialog = [this] { BeforeDialog(); };
        events.afterDialog = [this] { AfterDialog(); };
        m_popup = m_services.common.popupFactory(std::move(events));
    }
    return m_popup.get();
}

QTimer& TLmAgentIE::PopupTimer()
{
    return LazyTimer(
        m_popupTimer, this, kAgentIEPopupMs, [this] { ShowPopupNow(); }, true);
}

TIEAutoTypeTimer& TLmAgentIE::AutoTypeTimer()
{
    return LazyTimer(m_autoTypeTimer, this, kAgentIETimerMs, [this] { AutoTypeTick(); });
}

TIELoginClickTimer& TLmAgentIE::LoginClickTimer()
{
    return LazyTimer(m_loginClickTimer, this, kAgentIETimerMs, [this] { LoginClickTick(); });
}

bool TLmAgentIE::ShowPopupFor(TCopyDataConnection* connection, quint8 source, const QString& url,
                              QPoint point, bool useTimer)
{
    // Stored before the request goes out, because the answer writes the same member. Stored
    // afterwards, the empty URL could overwrite an answer that came during the send.
    m_currentUrl = url;
    if (url.isEmpty() && !RequestActiveURL(connection))
        return false;
    // Parked in members because ShowPopupNow takes no arguments and may run from the timer. A
    // second call before the timer fires replaces these values and restarts the wait.
    m_source = source;
    m_connectionIndex = m_connections.IndexOf(connection);
    // A null point, which is how HandleShowPopup calls this, stands for the position of the mouse
    // cursor.
    m_point = point.isNull() ? m_services.common.desktop->CursorPos() : point;
    if (useTimer)
        PopupTimer().start();
    else
        ShowPopupNow();
    return true;
}

void TLmAgentIE::ShowPopupNow()
{
    // A direct call while the timer is pending would otherwise be followed by a second popup when
    // it fires.
    if (m_popupTimer)
        m_popupTimer->stop();
    TCopyDataConnection* connection = m_connections.At(m_connectionIndex);
    if (!connection)
        return;
    TKeychain* vault = GetVault(false);
    if (!vault)
        return;
    // The windows below are the helper's: they end when it disconnects. Another's window on
    // screen, the popup shows once that one has gone.
    const TConnectionRef ref(connection);
    TAgentWindowGate* gate = m_services.common.windowGate.get();
    // Source and point are captured by value, since other requests may change the members while
    // this one waits. When the gate does not take the request into its queue, the code goes on to
    // ask for the window directly.
    if (gate && gate->MustWaitFor(connection) &&
        gate->Wait(connection, this, [this, ref, source = m_source, point = m_point] {
            auto* waiting = dynamic_cast<TCopyDataConnection*>(ref.Get());
            if (!waiting)
                return;
            m_source = source;
            m_point = point;
            // Looked up again because deletions during the wait may have shifted the list.
            m_connectionIndex = m_connections.IndexOf(waiting);
            ShowPopupNow();
        })) {
        TLmLog::Info(
            this,
            QStringLiteral("A window is open: the popup for %1 waits for it.").arg(connection->FrameWindow));
        return;
    }
    // Lives until the function returns, so the vault check, the unlock and the popup all run under
    // one hold of the gate.
    const TGateWindow road(gate, connection);
    if (!road.Open()) {
        TLmLog::Warn(this,
                     QStringLiteral("Another window is open: no popup for %1.").arg(connection->FrameWindow));
        return;
    }
    IAgent4Desktop& desktop = *m_services.common.desktop;
    bool usable = true;
    if (m_services.common.checkAgentVault) {
        const TIEDialogScope dialog(m_beforeDialog, m_afterDialog);
        usable = m_services.common.checkAgentVault(*vault);
    }
    // The check may show a dialog, and the helper can disconnect while it is up. The reference is
    // therefore tested before the connection is passed on, and once more below, after the unlock,
    // before its window is used.
    const bool unlocked = usable && ref.Get() && EnsureUnlocked(connection, m_point);
    if (!ref.Get())
        return;
    if (!unlocked) {
        if (connection->FrameWindow)
            desktop.ForceForeground(connection->FrameWindow);
        return;
    }
    if (connection->FrameWindow && desktop.ForegroundWindow() != connection->FrameWindow)
        desktop.ForceForeground(connection->FrameWindow);
    ILmPopup4* popup = Popup();
    if (!popup)
        return;
    // Source 2 asks for the login of the page: a match is filled at once without a menu. A blank
    // page or a page without a match falls through to the ordinary popup.
    if (m_source == 2 && !IsBlankPageURL(m_currentUrl)) {
        const QByteArray uuid = m_services.common.findLoginForPage(*vault, m_currentUrl);
        if (!uuid.isEmpty()) {
            popup->FillItem(connection, uuid);
            return;
        }
    }
    popup->Popup(*vault, connection, false, 0, m_currentUrl, m_source, m_point, connection->FrameWindow);
}

bool TLmAgentIE::EnsureUnlocked(TCopyDataConnection* connection, QPoint point)
{
    TKeychain* vault = GetVault(true);
    if (!vault)
        return false;
    if (vault->IsLocked()) {
        const TIEDialogScope dialog(m_beforeDialog, m_afterDialog);
        vault->EnsureUnlocked(quintptr(connection ? connection->FrameWindow : 0), point);
    }
    // The answer is the state of the vault after the dialog, so cancelling counts as still locked
    // whatever the dialog itself reported.
    return !vault->IsLocked();
}

void TLmAgentIE::BringBrowserToFront(TCopyDataConnection* connection)
{
    IAgent4Desktop& desktop = *m_services.common.desktop;
    const TXWindow frame = connection ? connection->FrameWindow : 0;
    // A hidden frame is left alone, and one already in front is not raised again. A null
    // connection gives frame 0 and does nothing.
    if (frame != 0 && desktop.IsVisible(frame) && desktop.ForegroundWindow() != frame)
        desktop.ForceForeground(frame);
}

bool TLmAgentIE::PopupUnlock(ILmConnection* sender, QPoint point)
{
    TCopyDataConnection* connection = AsConnection(sender);
    return connection && EnsureUnlocked(connection, point);
}

void TLmAgentIE::PopupSaveLogin(ILmConnection* sender, QPoint point)
{
    TCopyDataConnection* connection = AsConnection(sender);
    if (!connection)
        return;
    // The form is not known here. The helper is asked with the manual-save request, and its own
    // request of that kind comes back to HandleSaveLogin with mode 1.
    if (!EnsureUnlocked(connection, point))
        BringBrowserToFront(connection);
    else if (connection->HelperWindow)
        SendRequest(connection->HelperWindow, MakeAgentRequest(kAgentManualSave, 0));
}

// Filling.

bool TLmAgentIE::AutoSubmitOf(TKeychainFormat& format, const QByteArray& uuid)
{
    return ItemAutoSubmits(format, uuid, m_services.readSetting);
}

bool TLmAgentIE::CopyPassword(TKeychainFormat& format, const QByteArray& uuid,
                              TCopyDataConnection& connection)
{
    const std::unique_ptr<TJSONObject> details = format.ParseDetails(uuid);
    const ISecureStringW password = ItemPassword(details.get());
    // False sends FillItem on to auto-type or the helper, so an item without a password is not a
    // dead end.
    if (IsSecureStringEmpty(password))
        return false;
    const TIEDialogScope dialog(m_beforeDialog, m_afterDialog);
    if (m_services.common.setClipboardText)
        m_services.common.setClipboardText(password->View());
    if (m_services.common.showCopiedNotice)
        m_services.common.showCopiedNotice(connection.FrameWindow);
    BringBrowserToFront(&connection);
    return true;
}

void TLmAgentIE::AutoTypeTick()
{
    TIEAutoTypeTimer& timer = AutoTypeTimer();
    // The timer keeps polling until Ctrl is up, since characters typed with it held would arrive
    // as shortcuts.
    if (m_services.common.desktop->CtrlDown())
        return;
    timer.stop();
    TKeychain* vault = GetVault(true);
    // The vault may have been locked during the wait. The pending item is then dropped without an
    // unlock dialog.
    if (vault && !vault->IsLocked() && !timer.uuid.isEmpty())
        AutoTypeVaultItem(m_services.common, *vault, timer.uuid, timer.window, m_services.readSetting,
                          TUnparsedDetails::TypeNothing);
    timer.uuid.clear();
}

void TLmAgentIE::FillItem(quint8 source, const QString& pageUrl, const QByteArray& uuid, int openMode,
                          int kind, ILmConnection* sender, QPoint point)
{
    TCopyDataConnection* connection = AsConnection(sender);
    if (!connection)
        return;
    // Read before the unlock, because the user will have let go of Ctrl by the time a dialog has
    // been answered.
    const bool ctrl = m_services.common.desktop->CtrlDown();
    if (!EnsureUnlocked(connection, point)) {
        BringBrowserToFront(connection);
        return;
    }
    TKeychain* vault = GetVault(true);
    TKeychainFormat* format = vault ? vault->GetFormat() : nullptr;
    if (!format)
        return;
    // Kind 5 is copied, and so is another pick made with Ctrl, unless it comes from source 2. For
    // instance, Ctrl with source 0 copies the password, while Ctrl with source 2 goes on to fill.
    if ((kind == 5 || (ctrl && source != 2)) && CopyPassword(*format, uuid, *connection))
        return;
    if (openMode == 0 && format->ItemAutoType(uuid)) {
        // Source 5 is set by HandleBookmarkFill. Such a click leaves no username field in focus to
        // type into, so the user is told how to continue and nothing is typed.
        if (source == 5) {
            {
                const TIEDialogScope dialog(m_beforeDialog, m_afterDialog);
                if (m_services.common.showAgentError)
                    m_services.common.showAgentError(
                        connection->FrameWindow,
                        FormatTwo(Translate("Click in the username field. Then press %s (or click on the %s "
                                            "button)."),
                                  m_services.shortcutText(), QStringLiteral("Lockmere")));
            }
            BringBrowserToFront(connection);
            return;
        }
        // Reached with Ctrl held for source 2, or when no password could be copied. Typing is put
        // off to AutoTypeTick, which waits for the key to be released.
        if (ctrl) {
            TIEAutoTypeTimer& timer = AutoTypeTimer();
            timer.uuid = uuid;
            timer.window = connection->FrameWindow;
            timer.start();
            return;
        }
        // When typing does not succeed, the item goes to the helper like an ordinary one.
        if (AutoTypeVaultItem(m_services.common, *vault, uuid, connection->FrameWindow,
                              m_services.readSetting, TUnparsedDetails::TypeNothing))
            return;
    }
    if (!connection->HelperWindow)
        return;
    const QStringList urls = format->ItemUrls(uuid, true).split(u'\n', Qt::SkipEmptyParts);
    // Opening a login needs an address. Splitting has removed empty lines only, so a first line
    // made of blanks still has to be caught by the trim.
    if (openMode != 0 && kind == 1 && (urls.isEmpty() || urls.first().trimmed().isEmpty())) {
        {
            const TIEDialogScope dialog(m_beforeDialog, m_afterDialog);
            if (m_services.common.showAgentError)
                m_services.common.showAgentError(connection->FrameWindow,
                                                 Translate("This login item does not have a URL."));
        }
        BringBrowserToFront(connection);
        return;
    }
    BringBrowserToFront(connection);
    // The one-time code is copied only when a fill was really sent, so a refused fill leaves the
    // clipboard alone.
    if (SendFill(*connection, *format, uuid, pageUrl, openMode))
        CopyOneTimeCode(*format, uuid);
}

bool TLmAgentIE::SendFill(TCopyDataConnection& connection, TKeychainFormat& format, const QByteArray& uuid,
                          const QString& pageUrl, int openMode)
{
    if (!connection.HasSessionKey()) {
        TLmLog::Warn(
            this,
            QStringLiteral("Fill refused for %1: no session key.").arg(connection.HelperWindow.Value()));
        return false;
    }
    // Slot 0 is the overview, slot 1 the sealed details and slot 2 the options. Only slot 1 is
    // encrypted, so nothing secret may be added to the other two.
    TAgentRequest request = MakeAgentRequest(kAgentFill, 3);
    const QString overview =
        QString::fromUtf8(format.OverviewJsonText(uuid, pageUrl.toUtf8(), kOverviewLimit));
    const QString fillData = BuildFillData(format, uuid, connection);
    if (fillData.isEmpty()) {
        TLmLog::Warn(
            this, QStringLiteral("Fill refused for %1: no fill data.").arg(connection.HelperWindow.Value()));
        return false;
    }
    // The three mappings are named locals so that they last until SendRequest has returned. As
    // temporaries they would end before the helper reads the texts.
    const TAgentArgMapping overviewMapping = SetAgentArgText(request.Args[0], overview);
    const TAgentArgMapping dataMapping = SetAgentArgText(request.Args[1], fillData);
    const TAgentArgMapping optionsMapping =
        SetAgentArgText(request.Args[2], BuildFillOptionsText(AutoSubmitOf(format, uuid), openMode));
    SendRequest(connection.HelperWindow, request);
    // True means that the data was sealed and sent. The helper's reply is not part of the result.
    return true;
}

void TLmAgentIE::CopyOneTimeCode(TKeychainFormat& format, const QByteArray& uuid)
{
    TKeychain* vault = GetVault(true);
    const ISecureStringA details = vault ? vault->GetItemContents(uuid) : nullptr;
    const QString otp = details ? GetItemOTPField(format, details, 1) : QString();
    // An item without a code field is the ordinary case and ends here quietly; the fill itself has
    // already gone out.
    if (otp.isEmpty() || !m_services.common.oneTimeCode)
        return;
    const QByteArray code = m_services.common.oneTimeCode(otp.toUtf8());
    if (code.isEmpty())
        return;
    if (m_services.common.copyOneTimeCode)
        m_services.common.copyOneTimeCode(QString::fromLatin1(code));
    else if (TCopyTOTP* copy = CopyTOTPInstance())
        copy->Copy(QString::fromLatin1(code));
}

// Saving.

LRESULT TLmAgentIE::HandleSaveLogin(HWND sender, const TAgentRequest& request, int mode)
{
    // The reply is 1 on every path, so it tells the helper nothing about whether a save was
    // offered.
    QStringList texts;
    for (int i = 0; i < request.nArgs; ++i)
        texts << GetAgentArgText(request.Args[size_t(i)]);
    TCopyDataConnection* connection = ConnectionOf(sender);
    if (!connection) {
        NotConnected(sender);
        return 1;
    }
    if (request.nArgs <= 2) {
        InvalidData(sender);
        return 1;
    }
    TIESaveOffer offer;
    offer.mode = mode;
    offer.frameWindow = connection->FrameWindow;
    offer.url = texts[0];
    offer.fields = ParseFields(texts[1], texts[2]);
    // The values now live in the parsed fields, so the raw text is cleared at once.
    WipeText(texts[1]);
    // Clears the parsed values on the early returns below.
    struct TWipe
    {
        TLmFormFields& fields;
        ~TWipe() { WipeFields(fields); }
    } wipe{offer.fields};

    TKeychain* vault = GetVault(false);
    if (!vault || !m_services.vaultWritable(*vault))
        return 1;
    const QString domain = GetDomainOfURL(offer.url);
    // Mode 1 is the user's own wish, so it skips the auto-save rules and the test for a real
    // password.
    if (mode != 1 && !AutoSaveAllowed(*vault, domain))
        return 1;
    const int pw = FindFormPasswordField(offer.fields);
    // After this only mode 1 can go on with pw negative, which is why the mode 0 branch may index
    // the fields with it unchecked.
    if (mode != 1 && (pw < 0 || !IsRealPassword(offer.fields[size_t(pw)].Value)))
        return 1;
    const QStringList domains = GetEquivalentDomains(*vault, domain);
    if (mode == 0) {
        bool known = false;
        // Passwords cannot be compared while the vault is locked, so the user name decides whether
        // the login is known. An open vault is searched by password, so a known user with a new
        // password still gets an offer.
        if (vault->IsLocked()) {
            const int user = FindFormUsernameField(offer.fields);
            known = user >= 0 && FindLoginByUsername(*vault, offer.fields[size_t(user)].Value, &domains);
        } else {
            known = FindLoginByPassword(*vault, NewSecureStringW(QStringView(offer.fields[size_t(pw)].Value)),
                                        &domains);
        }
        if (known)
            return 1;
    }
    if (request.nArgs > 3)
        offer.form = ParseFormInfo(texts[3]);
    offer.title = StripWwwPrefix(ExtractHost(offer.url));
    OfferSave(*vault, std::move(offer), pw >= 0 ? std::optional<int>(pw) : std::nullopt, domains);
    return 1;
}

// True means that the save may go on, not that the vault is open. A negative answer returns true
// with the vault still locked, and OfferSave then uses its ordinary locked dialog. Answer 0 gives
// up, and a positive one tries the password, asking before each further round.
bool TLmAgentIE::SecureDesktopUnlock(TKeychain& vault, TXWindow owner)
{
    if (!m_services.save.secureDesktopLogin)
        return true;
    for (;;) {
        ISecureStringW password = NewSecureStringW(QStringView());
        int answer = 0;
        {
            const TIEDialogScope dialog(m_beforeDialog, m_afterDialog);
            answer = m_services.save.secureDesktopLogin(owner, password);
        }
        if (answer < 0)
            return true;
        if (answer == 0)
            return false;
        if (password && vault.Unlock(password))
            return true;
        // The password failed, but the vault may have been opened by another road while the dialog
        // was up.
        if (!vault.IsLocked())
            return true;
        const TIEDialogScope dialog(m_beforeDialog, m_afterDialog);
        if (!m_services.save.askRetryUnlock || !m_services.save.askRetryUnlock(owner))
            return false;
    }
}

void TLmAgentIE::OfferSave(TKeychain& vault, TIESaveOffer offer, const std::optional<int>& passwordField,
                           const QStringList& domains)
{
    if (vault.IsLocked() && Setting(siSecureDesktop) && !SecureDesktopUnlock(vault, offer.frameWindow))
        return;
    if (vault.IsLocked()) {
        std::optional<QPoint> position;
        if (m_services.save.showSave1) {
            const TIEDialogScope dialog(m_beforeDialog, m_afterDialog);
            position = m_services.save.showSave1(offer);
        }
        // No position means that the dialog was dismissed or that none is available, and the offer
        // ends. Otherwise the position is kept for the dialog that follows.
        if (!position)
            return;
        offer.position = position;
    }
    // The first real password is taken as the old one and the last as the new. Values "old1",
    // "new2", "new2" update a login that has "old1" to "new2". When the old password is known, the
    // road ends here even if nothing changed; when it is unknown, the form is offered as a new
    // login below.
    if (offer.mode == 2) {
        QString old = FirstRealPasswordValue(offer.fields);
        const TWipeText wipeOld{old};
        if (!old.isEmpty() && FindLoginByPassword(vault, NewSecureStringW(QStringView(old)), &domains)) {
            QString next = LastRealPasswordValue(offer.fields);
            const TWipeText wipeNext{next};
            // Exactly: a change of letter case only is a change too.
            if (!next.isEmpty() && next != old && m_services.save.showSave3) {
                offer.oldPassword = NewSecureStringW(QStringView(old));
                offer.newPassword = NewSecureStringW(QStringView(next));
                m_services.save.showSave3(offer);
            }
            return;
        }
    }
    if (passwordField)
        offer.password = NewSecureStringW(QStringView(offer.fields[size_t(*passwordField)].Value));
    // The last real password can sit in another field than the one passed in, as on a form that
    // repeats it, so its name and value are carried separately.
    const int last = FindLastRealPasswordField(offer.fields);
    if (last >= 0) {
        offer.lastPassword.Name = offer.fields[size_t(last)].Name;
        offer.lastPassword.Value = NewSecureStringW(QStringView(offer.fields[size_t(last)].Value));
    }
    if (m_services.save.showSave2)
        m_services.save.showSave2(offer);
}

// Requests 8 to 11.

LRESULT TLmAgentIE::HandleShowMessage(HWND sender, const TAgentRequest& request)
{
    if (request.nArgs <= 0) {
        InvalidData(sender);
        return 1;
    }
    const QString text = GetAgentArgText(request.Args[0]);
    if (m_services.common.postToAgentWindow && Setting(siTrayIcon)) {
        // UTF-8, so that no character is lost on the way to the balloon.
        const QByteArray utf8 = text.toUtf8();
        const ATOM atom = StringToGlobalAtom(utf8);
        // The length is that of the UTF-8 bytes, so a single "é" counts as 2. After a successful
        // post the atom is the receiver's to fetch; when the post fails nobody will, so it is
        // taken back here.
        if (atom != 0 &&
            !m_services.common.postToAgentWindow(LM_ERROR_BALLOON, WPARAM(utf8.size()), LPARAM(atom)))
            GlobalAtomToString(atom, 0);
        return 1;
    }
    // Without the tray, the low byte of the second argument decides: 1 shows the dialog, 0 and
    // 0x100 keep it silent, and a missing argument shows it.
    if (request.nArgs < 2 || GetAgentArgNumber(request.Args[1]) & 0xFF) {
        TCopyDataConnection* connection = ConnectionOf(sender);
        const TIEDialogScope dialog(m_beforeDialog, m_afterDialog);
        if (!connection) {
            if (m_services.showErrorMessage)
                m_services.showErrorMessage(text);
        } else {
            if (m_services.common.showErrorDialog)
                m_services.common.showErrorDialog(connection->FrameWindow, text);
            BringBrowserToFront(connection);
        }
    }
    return 1;
}

LRESULT TLmAgentIE::HandlePressEnter()
{
    IAgent4Desktop& desktop = *m_services.common.desktop;
    // Enter sent with Ctrl still held would reach the page as Ctrl+Enter, so the release has to
    // come first.
    if (desktop.CtrlDown())
        desktop.ReleaseCtrl();
    desktop.PressEnter();
    return 1;
}

LRESULT TLmAgentIE::HandleMayAutoSave(HWND sender, const TAgentRequest& request)
{
    if (request.nArgs <= 0) {
        InvalidData(sender);
        return 1;
    }
    const QString url = GetAgentArgText(request.Args[0]);
    if (url.isEmpty())
        return 1;
    TKeychain* vault = GetVault(true);
    // Here the reply is the answer itself: 1 allows the automatic save and 0 forbids it. Without a
    // vault it is 0, while a missing or empty URL has already been answered with 1.
    return vault && AutoSaveAllowed(*vault, GetDomainOfURL(url)) ? 1 : 0;
}

LRESULT TLmAgentIE::HandleBookmarkFill(HWND sender, const TAgentRequest& request)
{
    const QString identifier = request.nArgs > 0 ? GetAgentArgText(request.Args[0]) : QString();
    const QString url = request.nArgs > 1 ? GetAgentArgText(request.Args[1]) : QString();
    TCopyDataConnection* connection = ConnectionOf(sender);
    if (!connection) {
        NotConnected(sender);
        return 1;
    }
    // Identifiers of 1 to 255 characters are accepted; one of 256 is refused.
    if (request.nArgs <= 1 || identifier.isEmpty() || identifier.size() > kMaxBookmarkId) {
        InvalidData(sender);
        return 1;
    }
    m_currentUrl = url;
    if (url.isEmpty() && !RequestActiveURL(connection))
        return 1;
    m_source = 5;
    TIELoginClickTimer& timer = LoginClickTimer();
    // A second click before the timer fires replaces the first, so only the latest login is
    // filled.
    timer.connectionIndex = m_connections.IndexOf(connection);
    timer.uuid = identifier.toUtf8();
    timer.start();
    return 1;
}

void TLmAgentIE::LoginClickTick()
{
    TIELoginClickTimer& timer = LoginClickTimer();
    timer.stop();
    // Taken out and cleared before the fill, because FillItem may show dialogs during which a new
    // click can load the timer again. Clearing afterwards would lose that click.
    const QByteArray uuid = timer.uuid;
    timer.uuid.clear();
    TCopyDataConnection* connection = m_connections.At(timer.connectionIndex);
    if (!connection || uuid.isEmpty())
        return;
    TKeychain* vault = GetVault(false);
    // A login that does not fit the page is not filled.
    if (vault && m_services.common.itemMatchesPage(*vault, uuid, m_currentUrl))
        FillItem(m_source, {}, uuid, 0, 1, connection, QPoint(0, 0));
}

} // namespace lm
