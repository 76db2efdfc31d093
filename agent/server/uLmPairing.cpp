/*
 * Takes a browser extension from its hello to an authorised connection. A hello binds the
 * identifier and picks the auth method; an extension already registered is told to begin the
 * proof, another is sent a code and must register its secret, which is stored once the user or the
 * host agrees. The proof then runs in two steps: authBegin swaps random values and answers with
 * M3, authVerify checks M4 and welcomes the peer. The steps share what the connection keeps:
 * identifier, code, AuthInfo and state. Windows run their own event loop, so other messages can
 * arrive while one shows.
 */
#include "agent/server/uLmPairing.h"

#include "agent/app/uLog.h"
#include "agent/server/uLmAuthStore.h"
#include "agent/server/uLmMessage.h"
#include "foundation/uBase64URL.h"

#include <openssl/rand.h>

namespace lm {

namespace {

// A string member of at most kMaxMember characters; nullopt when missing, mistyped or too long.
std::optional<QByteArray> Member(const TJSONObject* payload, QByteArrayView name)
{
    const TJSONPair* pair = payload ? payload->FindPair(name) : nullptr;
    const auto* string = pair ? dynamic_cast<const TJSONString*>(pair->ValueNode()) : nullptr;
    // Numbers and nulls are refused even where they pass the cast to a string node. The length is
    // taken before the conversion to UTF-8, so the result may hold more bytes than kMaxMember.
    if (!string || dynamic_cast<const TJSONNumber*>(string) || string->IsNull() ||
        string->Text().size() > TLmPairing::kMaxMember)
        return std::nullopt;
    return string->Text().toUtf8();
}

} // namespace

TLmPairing::TLmPairing(TPairingHost host) : m_host(std::move(host))
{
    // The rest of the class uses m_host.windows without a null check and relies on this.
    if (!m_host.windows)
        m_host.windows = std::make_shared<TPairingWindows>();
}

bool TLmPairing::IsAuthAction(QByteArrayView action)
{
    // The list also names the answers this side sends, such as authNew and authContinue; for those
    // Handle returns false.
    static const QByteArrayView kActions[] = {"hello",     "authNew",  "authRegister", "authRegistered",
                                              "authBegin", "authFail", "authVerify",   "authContinue"};
    for (const QByteArrayView known : kActions)
        if (action == known)
            return true;
    return false;
}

bool TLmPairing::Handle(ILmConnection& connection, QByteArrayView action, const TJSONObject* payload)
{
    if (action == "hello")
        OnHello(connection, payload);
    else if (action == "authRegister")
        OnAuthRegister(connection, payload);
    else if (action == "authBegin")
        OnAuthBegin(connection, payload);
    else if (action == "authVerify")
        OnAuthVerify(connection, payload);
    else if (action == "authFail")
        OnAuthFail(connection, payload);
    else
        return false;
    return true;
}

const TLmCustomAuth* TLmPairing::MethodOf(const TJSONObject* payload) const
{
    // Null both for a missing method name and for an unknown one; the handlers answer either with
    // NoMethod.
    const std::optional<QByteArray> name = Member(payload, "method");
    return name ? TAuthClassList::Instance().ByMethodName(*name) : nullptr;
}

QString TLmPairing::NewPairingCode()
{
    QString code;
    while (code.size() < 6) {
        unsigned char byte = 0;
        // An empty code tells the caller that the generator failed; OnHello then refuses instead
        // of pairing with a weak code.
        if (RAND_bytes(&byte, 1) != 1)
            return {};
        // 250 is the largest multiple of 10 a byte holds: the digits come out evenly.
        if (byte < 250)
            code.append(QChar(u'0' + byte % 10));
    }
    return code;
}

void TLmPairing::Send(ILmConnection& connection, const QString& action, const TLmCustomAuth& method,
                      const QList<QPair<QByteArray, QByteArray>>& members)
{
    // Without an agent nothing is sent, yet the callers go on and still change the connection's
    // state.
    if (!m_host.agent)
        return;
    TLmMessage message = m_host.agent->NewMessage();
    message.SetPathString({"payload", "alg"}, 1, method.AlgName());
    message.SetPathString({"payload", "method"}, 1, method.MethodName());
    for (const auto& [name, value] : members)
        message.SetPathString({"payload", name}, 1, value);
    m_host.agent->SendMessageObject(connection, action, message);
}

void TLmPairing::SendFail(ILmConnection& connection, const TLmCustomAuth& method, TAuthFailReason reason)
{
    TLmLog::ErrorNamed(method.ClassName(), AuthFailText(reason));
    Send(connection, QStringLiteral("authFail"), method, {{"reason", AuthFailName(reason)}});
}

void TLmPairing::Refuse(ILmConnection& connection, const TLmCustomAuth& method, TAuthFailReason reason)
{
    // The answer goes out first, because nothing more can be sent once the connection is dropped.
    // Callers return right after a refusal.
    SendFail(connection, method, reason);
    connection.Drop();
}

void TLmPairing::OnHello(ILmConnection& connection, const TJSONObject* payload)
{
    const TJSONArray* capabilities = nullptr;
    QStringList announced;
    // At most the first 256 entries are looked at, and empty or overlong ones are left out.
    // Without an array the list ends up empty, which also clears what an earlier hello announced.
    if (GetJSONArray(payload, "capabilities", capabilities))
        for (qsizetype i = 0; i < capabilities->Count() && i < 256; ++i) {
            const QString text = JSONArrayWideStringAt(capabilities, i);
            if (!text.isEmpty() && text.size() <= kMaxMember)
                announced.append(text);
        }
    connection.Capabilities().SetItems(announced);
    const TLmCustomAuth* method = TAuthClassList::Instance().MethodOfCapabilities(announced);
    if (!method) {
        // The name is taken while the connection is whole; the notice comes after the drop.
        const QString browser = m_host.browserName ? m_host.browserName(connection) : QString();
        const QRect over = BrowserRect(connection);
        Refuse(connection, TAuthClassList::Base(), TAuthFailReason::NoMethod);
        ShowOutOfDate(connection, browser, over);
        return;
    }
    const std::optional<QByteArray> extId = Member(payload, "extId");
    // The identifier is bound only once it is known to be present and not empty; authRegister and
    // authVerify are later held to it.
    if (!extId || extId->isEmpty()) {
        Refuse(connection, *method, TAuthFailReason::BadParameter);
        return;
    }
    connection.SetExtId(QString::fromUtf8(*extId));
    const QString id = connection.ExtId();
    // All three must agree: a stored secret, the method chosen now and the origin of the
    // handshake. An extension that comes back with another method or from another origin has to
    // pair again.
    const bool registered = TAuthStore::ReadSecret(id) != nullptr &&
                            TAuthStore::ReadValue(id, "method") == QString::fromUtf8(method->MethodName()) &&
                            TAuthStore::ReadValue(id, "origin") == connection.Origin();
    if (registered) {
        Send(connection, QStringLiteral("authBegin"), *method);
        return;
    }
    // The empty code marks a pairing without comparison. The extension still has to send
    // authRegister, where silentPairing is asked once more.
    if (m_host.silentPairing && m_host.silentPairing(connection)) {
        connection.SetCode({});
        Send(connection, QStringLiteral("authNew"), *method, {{"code", QByteArray()}});
        return;
    }
    const QString code = NewPairingCode();
    if (code.isEmpty()) {
        Refuse(connection, *method, TAuthFailReason::Internal);
        return;
    }
    // Kept for two later uses: the window shows it to the user, and authRegister is refused
    // without it unless the pairing is silent.
    connection.SetCode(code);
    Send(connection, QStringLiteral("authNew"), *method, {{"code", code.toLatin1()}});
}

void TLmPairing::OnAuthRegister(ILmConnection& connection, const TJSONObject* payload)
{
    const TLmCustomAuth* method = MethodOf(payload);
    if (!method) {
        Refuse(connection, TAuthClassList::Base(), TAuthFailReason::NoMethod);
        return;
    }
    const std::optional<QByteArray> extId = Member(payload, "extId");
    std::optional<QByteArray> secret = Member(payload, "secret");
    // Decoded only to check that it is valid and not empty; the secret is passed on and stored in
    // its encoded form.
    const std::optional<QByteArray> decoded = secret ? Base64UrlDecode(*secret) : std::nullopt;
    // The secret is kept for the identifier this connection said hello with, and only that.
    const bool silent = m_host.silentPairing && m_host.silentPairing(connection);
    if (!extId || connection.ExtId().isEmpty() || QString::fromUtf8(*extId) != connection.ExtId() ||
        !decoded || decoded->isEmpty() || (connection.Code().isEmpty() && !silent)) {
        Refuse(connection, *method, TAuthFailReason::BadParameter);
        return;
    }
    // The connection is held through a reference that turns null, since it may go before the user
    // has answered.
    TWaitingRegistration waiting{TConnectionRef(&connection), *secret, method};
    // With no user interface there is nobody to ask, so a pairing that is not silent is refused by
    // Register as UserRefused.
    if (silent || !m_host.ui) {
        Register(waiting, silent);
        return;
    }
    // A set m_shown means this call came in from the event loop of a window that AskToPair has
    // open further up the stack.
    if (m_shown) {
        // The same extension asking again joins the window on screen; any other waits its turn.
        if (JoinsShownWindow(connection)) {
            m_shown->joined.push_back(std::move(waiting));
            return;
        }
        TLmLog::WarnNamed(
            u"TLmPairing",
            QStringLiteral("A pairing window is open: refusing pairing from %1.").arg(connection.Origin()));
        Refuse(connection, *method, TAuthFailReason::UserRefused);
        return;
    }
    // The gate is asked before TryOpen, so a request turned away because of another window is not
    // put to TryOpen at all.
    const TGateWindow gate(m_host.gate.get(), &connection);
    if (!gate.Open()) {
        TLmLog::WarnNamed(
            u"TLmPairing",
            QStringLiteral("Another window is open: refusing pairing from %1.").arg(connection.Origin()));
        Refuse(connection, *method, TAuthFailReason::UserRefused);
        return;
    }
    if (!m_host.windows->TryOpen(connection)) {
        TLmLog::WarnNamed(u"TLmPairing",
                          QStringLiteral("Too many pairing requests from %1.").arg(connection.Origin()));
        Refuse(connection, *method, TAuthFailReason::UserRefused);
        return;
    }
    // Lives on this stack frame, and m_shown points to it only while the window runs.
    // Registrations that join meanwhile collect here and are answered below.
    TShownPairing shown{connection.ExtId(), connection.Origin(), {}};
    bool authorized = false;
    BringBrowserForward(&connection);
    {
        TOpenPairingWindow open(*m_host.windows);
        m_shown = &shown;
        authorized = AskToPair(connection);
        m_shown = nullptr;
        // Set inside the block, so that the answer is in place when `open` is destroyed.
        open.granted = authorized;
    }
    // From here on the connection is reached only through waiting.connection: the reference passed
    // in may be dead after the window, and Get() then gives null, which BringBrowserForward
    // ignores.
    if (authorized)
        BringBrowserForward(waiting.connection.Get());
    Register(waiting, authorized);
    // One answer of the user settles every registration that joined; each is still checked for a
    // connection that has gone.
    for (const TWaitingRegistration& joined : shown.joined)
        Register(joined, authorized);
}

bool TLmPairing::JoinsShownWindow(const ILmConnection& connection) const
{
    // The identifier is the extension's own claim, the origin comes from the handshake; both must
    // match. False when no window shows.
    return m_shown && m_shown->extId == connection.ExtId() && m_shown->origin == connection.Origin();
}

void TLmPairing::BringBrowserForward(ILmConnection* connection) const
{
    if (connection && m_host.bringBrowserForward)
        m_host.bringBrowserForward(*connection);
}

bool TLmPairing::AskToPair(ILmConnection& connection)
{
    // Declared before the name is looked up, so the host's modal bracket covers the whole call and
    // closes on return.
    const TModalSection modal(m_host.beginModal, m_host.endModal);
    const QString browser = m_host.browserName ? m_host.browserName(connection) : QString();
    return m_host.ui->AuthorizePairing(browser, connection.Code(), BrowserRect(connection));
}

void TLmPairing::Register(const TWaitingRegistration& waiting, bool authorized)
{
    // A peer that went while the window showed has nothing stored and nothing sent.
    ILmConnection* connection = waiting.connection.Get();
    if (!connection) {
        TLmLog::Write(u"TLmPairing", QStringLiteral("The pairing's connection has gone; nothing is stored."),
                      true, TLmLogLevel::Info);
        return;
    }
    const TLmCustomAuth& method = *waiting.method;
    if (!authorized) {
        Refuse(*connection, method, TAuthFailReason::UserRefused);
        return;
    }
    const QString id = connection->ExtId();
    // These are the three values OnHello compares to recognise the extension. The first write that
    // fails skips the rest and ends in a refusal.
    if (!TAuthStore::WriteSecret(id, waiting.secret) ||
        !TAuthStore::WriteValue(id, "method", QString::fromUtf8(method.MethodName())) ||
        !TAuthStore::WriteValue(id, "origin", connection->Origin())) {
        Refuse(*connection, method, TAuthFailReason::Internal);
        return;
    }
    // A code serves one registration: another authRegister on this connection is refused as
    // BadParameter until a new hello sets a code, unless pairing is silent.
    connection->SetCode({});
    // Registered is not yet authorised: the extension must still go through authBegin and
    // authVerify.
    connection->SetAuthState(asRegistered);
    Send(*connection, QStringLiteral("authRegistered"), method);
}

QRect TLmPairing::BrowserRect(ILmConnection& connection) const
{
    return m_host.browserRect ? m_host.browserRect(connection) : QRect();
}

QObject* TLmPairing::WaitContext() const
{
    // ILmAgent is no QObject itself, so the cast asks the concrete agent; null when it is none or
    // when there is no agent.
    return dynamic_cast<QObject*>(m_host.agent);
}

void TLmPairing::ShowOutOfDate(ILmConnection& connection, const QString& browserName, const QRect& over)
{
    // The user's to read once the window on screen has gone: its connection is dropped already,
    // and must not end it.
    if (!m_host.ui)
        return;
    // Copied now, because the notice may run later and must not touch the connection; the object
    // is held by a pointer that turns null with it.
    const QString origin = connection.Origin();
    const auto show = [this, browserName, over, origin,
                       object = QPointer<QObject>(connection.ConnectionObject())] {
        const TGateWindow gate(m_host.gate.get(), nullptr);
        if (!gate.Open() || !m_host.windows->TryOpenFor(origin, object))
            return;
        const TOpenPairingWindow open(*m_host.windows);
        const TModalSection modal(m_host.beginModal, m_host.endModal);
        m_host.ui->ShowExtensionOutOfDate(browserName, over);
    };
    // When the gate does not take the notice to wait, it is tried at once, and the checks inside
    // decide whether it shows.
    if (m_host.gate && m_host.gate->MustWait() && m_host.gate->Wait(nullptr, WaitContext(), show))
        return;
    show();
}

void TLmPairing::ShowInvalidSignature(ILmConnection& connection, const QRect& browserWindow, quintptr owner)
{
    // Once the window on screen has gone; one notice waits for a connection, however many of its
    // messages are refused meanwhile.
    if (m_host.gate && m_host.gate->MustWait()) {
        // Calls this method again when its turn comes, and does nothing if the connection has gone
        // by then.
        const auto later = [this, ref = TConnectionRef(&connection), browserWindow, owner] {
            if (ILmConnection* waiting = ref.Get())
                ShowInvalidSignature(*waiting, browserWindow, owner);
        };
        // A notice already waiting for this connection ends the call here. If the gate takes no
        // new one, the code below tries to show it now.
        if (m_host.gate->Waits(&connection) || m_host.gate->Wait(&connection, WaitContext(), later))
            return;
    }
    const TGateWindow gate(m_host.gate.get(), &connection);
    // TryOpen comes last, so it is asked only when there is an interface and the gate is open.
    if (!m_host.ui || !gate.Open() || !m_host.windows->TryOpen(connection))
        return;
    const QString browser = m_host.browserName ? m_host.browserName(connection) : QString();
    const TOpenPairingWindow open(*m_host.windows);
    const TModalSection modal(m_host.beginModal, m_host.endModal);
    m_host.ui->ShowInvalidSignature(browser, browserWindow, owner);
}

void TLmPairing::OnAuthBegin(ILmConnection& connection, const TJSONObject* payload)
{
    const TLmCustomAuth* method = MethodOf(payload);
    if (!method) {
        Refuse(connection, TAuthClassList::Base(), TAuthFailReason::NoMethod);
        return;
    }
    // A missing or overlong cc becomes empty and is refused below.
    const QByteArray cc = Member(payload, "cc").value_or(QByteArray());
    connection.AuthInfo().SetValue(QStringLiteral("cc"), QString::fromLatin1(cc));
    const std::optional<QByteArray> ccBytes = Base64UrlDecode(cc);
    if (cc.isEmpty() || !ccBytes || ccBytes->isEmpty()) {
        Refuse(connection, *method, TAuthFailReason::BadParameter);
        return;
    }
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        Refuse(connection, *method, TAuthFailReason::Internal);
        return;
    }
    const QByteArray cs = Base64UrlEncode(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
    // KeysOf is given nothing but the connection, so cc and the fresh cs are both put in its
    // AuthInfo before the call.
    connection.AuthInfo().SetValue(QStringLiteral("cs"), QString::fromLatin1(cs));
    const std::optional<TAuth_SMA_HMAC256::TKeys> keys = TAuth_SMA_HMAC256::KeysOf(connection);
    if (!keys) {
        // Nothing registered for this identifier: there is no secret to prove.
        Refuse(connection, *method, TAuthFailReason::BadMac);
        return;
    }
    Send(connection, QStringLiteral("authContinue"), *method, {{"cs", cs}, {"M3", keys->m3}});
}

void TLmPairing::OnAuthVerify(ILmConnection& connection, const TJSONObject* payload)
{
    const TLmCustomAuth* method = MethodOf(payload);
    if (!method) {
        Refuse(connection, TAuthClassList::Base(), TAuthFailReason::NoMethod);
        return;
    }
    const std::optional<QByteArray> extId = Member(payload, "extId");
    const std::optional<QByteArray> m4 = Member(payload, "M4");
    // The proof is checked against the secret of the identifier bound at hello.
    const std::optional<TAuth_SMA_HMAC256::TKeys> keys =
        extId && !extId->isEmpty() && QString::fromUtf8(*extId) == connection.ExtId()
            ? TAuth_SMA_HMAC256::KeysOf(connection)
            : std::nullopt;
    // A wrong identifier, missing keys, a missing M4 and a wrong M4 all get the same BadMac
    // answer. The comparison takes constant time, so its duration does not tell how much of a
    // guess matched.
    if (!keys || !m4 || !ConstantTimeEquals(*m4, keys->m4)) {
        Refuse(connection, *method, TAuthFailReason::BadMac);
        return;
    }
    // The state is raised before the welcome goes out, so a host callback already sees an
    // authorised connection.
    connection.SetAuthState(asAuthorised);
    if (m_host.sendWelcome) {
        m_host.sendWelcome(connection);
    } else if (m_host.agent) {
        TLmMessage welcome = m_host.agent->NewMessage();
        // An empty array, so the extension finds the member even though nothing is offered.
        welcome.SetPathNew({"payload", "capabilities"}, 1, TLmMessage::kArray);
        m_host.agent->SendMessageObject(connection, QStringLiteral("welcome"), welcome);
    }
}

void TLmPairing::OnAuthFail(ILmConnection&, const TJSONObject* payload)
{
    // Only logged: the connection is neither answered nor dropped. The peer's text is first mapped
    // to a known reason, and the log gets that reason's wording, not the text itself.
    const QByteArray name = Member(payload, "reason").value_or(QByteArray());
    TLmLog::ErrorNamed(u"TLmPairing", AuthFailText(AuthFailReasonOf(name)));
}

} // namespace lm
