/*
 * Fetches documents over HTTP and HTTPS with libcurl, in three layers. The lowest runs a single
 * request on its own easy and multi handle, collects headers and body through callbacks, and
 * repeats it when the server ends TLS with certain alerts. The middle one follows redirects
 * itself, calling PrepareRequest before each hop, and the top one uses that hook to choose a proxy
 * per URL. A cancel token, which several transfers can share, sets a flag and wakes the handles
 * attached to it. Before each request the last answer is cleared, so document, headers and result
 * code must be read before the next one.
 */
#include "foundation/uHTTP.h"

#include "foundation/uProxySettings.h"
#include "foundation/uStreamSec2.h"
#include "foundation/uTranslate.h"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace lm {

namespace {

constexpr int kAlertBadRecordMac = 20;
constexpr int kAlertProtocolVersion = 70;

// libcurl keeps copies of the proxy password and of the header made from it: all it frees is
// zeroed first. These are libcurl's allocator, so they manage memory by hand.
// NOLINTBEGIN(cppcoreguidelines-owning-memory,cppcoreguidelines-no-malloc)
void CurlFree(void* block)
{
    if (!block)
        return;
    // The usable size can exceed what was asked for, so the whole block is covered. A plain memset
    // just before free could be dropped by the compiler; explicit_bzero is not.
    explicit_bzero(block, malloc_usable_size(block));
    std::free(block);
}

void* CurlRealloc(void* block, size_t size)
{
    if (!block)
        return std::malloc(size);
    if (size == 0) {
        CurlFree(block);
        return nullptr;
    }
    // The block is always moved, since std::realloc could free the old one without zeroing it.
    // When malloc fails the old block stays valid and still belongs to the caller, as realloc
    // promises.
    void* moved = std::malloc(size);
    if (!moved)
        return nullptr;
    std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
    CurlFree(block);
    return moved;
}

char* CurlStrdup(const char* text)
{
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}
// NOLINTEND(cppcoreguidelines-owning-memory,cppcoreguidelines-no-malloc)

void EnsureCurlLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The allocator functions must be in place before libcurl allocates anything, because a
        // block from another allocator must not reach CurlFree.
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, CurlFree, CurlRealloc, CurlStrdup,
                             std::calloc);
    });
}

// Where a connection's TLS context finds the transfer it belongs to.
int TransferIndex()
{
    // OpenSSL hands out the slot number once per process. Storing and reading must use the same
    // number, so it is kept in a static, whose initialisation is thread-safe.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool StartsWithNoCase(QStringView text, QStringView prefix)
{
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

bool IsHttps(QStringView url)
{
    return StartsWithNoCase(url, u"https:");
}

// The host as a proxy URL names it: an IPv6 address in brackets.
QString BracketedHost(const QString& host)
{
    if (host.contains(u':') && !host.startsWith(u'['))
        return u'[' + host + u']';
    return host;
}

struct TFreeUrl
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The URL as curl writes it (scheme and host in lower case, an empty path as "/"); empty when
// it is not a URL.
QString CurlURL(CURLU* handle)
{
    char* text = nullptr;
    if (curl_url_get(handle, CURLUPART_URL, &text, 0) != CURLUE_OK)
        return {};
    const QString result = QString::fromUtf8(text);
    // The text was allocated by libcurl, so it goes back through curl_free and thereby through
    // CurlFree.
    curl_free(text);
    return result;
}

QString NormalizedURL(const QString& url)
{
    std::unique_ptr<CURLU, TFreeUrl> handle(curl_url());
    // A URL that curl cannot parse, such as one without a scheme, comes back unchanged, so the
    // caller still has something to compare.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.toUtf8().constData(), 0) != CURLUE_OK)
        return url;
    const QString normal = CurlURL(handle.get());
    return normal.isEmpty() ? url : normal;
}

} // namespace

// ---------------------------------------------------------------------------------------

ELmTlsAlert::ELmTlsAlert(int alert)
    : ELockmere(Translate("The server ended the secure connection (TLS alert %1).").arg(alert)),
      m_alert(alert)
{
}

void TLmCancelToken::Cancel()
{
    // The flag is set before the wake-up, so a woken transfer finds it set. A transfer that
    // attaches later sees the flag before it first waits. Nothing here resets it: a cancelled
    // token stays cancelled.
    std::lock_guard guard(m_lock);
    m_cancelled = true;
    for (void* multi : m_waiting)
        curl_multi_wakeup(static_cast<CURLM*>(multi));
}

void TLmCancelToken::Attach(void* multi)
{
    std::lock_guard guard(m_lock);
    m_waiting.push_back(multi);
}

void TLmCancelToken::Detach(void* multi)
{
    // Cancel holds the same lock while it wakes the handles, so once Detach returns it can no
    // longer touch this one, and the handle may be destroyed.
    std::lock_guard guard(m_lock);
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), multi), m_waiting.end());
}

// ---------------------------------------------------------------------------------------
// One easy handle, driven through a multi handle of its own so that a wait for the network
// can be woken by Cancel.
struct TLmStreamSecHTTP::TCurl
{
    CURL* Easy = nullptr;
    CURLM* Multi = nullptr;
    // The last fatal alert the server sent on this transfer's connection, 0 for none.
    int Alert = 0;

    // Either handle may be null after this; the constructor of TLmStreamSecHTTP checks both and
    // throws, and the destructor copes with a missing one.
    TCurl()
    {
        EnsureCurlLibrary();
        Easy = curl_easy_init();
        Multi = curl_multi_init();
    }
    ~TCurl()
    {
        // The connections close first: their TLS contexts point here.
        if (Multi)
            curl_multi_cleanup(Multi);
        if (Easy)
            curl_easy_cleanup(Easy);
    }
    TCurl(const TCurl&) = delete;
    TCurl& operator=(const TCurl&) = delete;

    static int OnTransfer(void* self, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
    {
        auto* http = static_cast<TLmStreamSecHTTP*>(self);
        if (http->m_progress && received > 0)
            http->m_progress(qint64(received), qint64(total));
        // A nonzero return makes libcurl abort the transfer, so a cancel also takes effect while
        // data keeps arriving.
        return http->IsCancelled() ? 1 : 0;
    }

    static void OnTlsInfo(const SSL* ssl, int where, int ret)
    {
        // SSL_CB_READ_ALERT combines two bits, so both must be present; a plain nonzero test would
        // let alerts we send through. The level is in the high byte of ret and the code in the low
        // one: 0x0246 is level 2, fatal, with alert 70.
        if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (ret >> 8) != SSL3_AL_FATAL)
            return;
        if (auto* self = static_cast<TCurl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TransferIndex())))
            self->Alert = ret & 0xFF;
    }

    // Every connection trusts the system's store and the program's roots, and reports the
    // alerts the server sends.
    static CURLcode OnTlsContext(CURL*, void* context, void* self)
    {
        auto* ctx = static_cast<SSL_CTX*>(context);
        // OnTlsInfo receives only the SSL object, so the context carries the pointer back to the
        // TCurl whose Alert it sets.
        SSL_CTX_set_ex_data(ctx, TransferIndex(), self);
        SSL_CTX_set_info_callback(ctx, &TCurl::OnTlsInfo);
        SharedTLSContext().FillStore(SSL_CTX_get_cert_store(ctx));
        return CURLE_OK;
    }
};

TLmStreamSecHTTP::TLmStreamSecHTTP()
    : m_curl(std::make_unique<TCurl>()), m_cancel(std::make_shared<TLmCancelToken>())
{
    if (!m_curl->Easy || !m_curl->Multi)
        throw ELockmere(Translate("The HTTP client could not be started."));
    CURL* e = m_curl->Easy;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to TLmRedirectHTTP::Get, which must prepare each hop and refuse a step
    // from https to http. If libcurl followed them, neither would happen.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &TCurl::OnTlsContext);
    // libcurl keeps this raw pointer, and the `this` pointers below, for the life of the handle.
    // The TCurl lives on the heap and the object cannot be copied, so they stay valid.
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, m_curl.get());
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TLmStreamSecHTTP::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TLmStreamSecHTTP::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    // The proxy is ours alone to choose: an empty list keeps no_proxy out as well.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
}

// Defined here because unique_ptr needs the complete TCurl to delete it, and the header only
// declares it.
TLmStreamSecHTTP::~TLmStreamSecHTTP() = default;

size_t TLmStreamSecHTTP::OnBody(char* data, size_t size, size_t count, void* self)
{
    auto* http = static_cast<TLmStreamSecHTTP*>(self);
    const size_t bytes = size * count;
    // The sum is checked before appending, so the document never grows past the limit: with 60
    // bytes held and a limit of 100, a chunk of 40 fits and one of 41 fails.
    if (qint64(http->m_document.size()) + qint64(bytes) > http->m_maxDocumentSize)
        return 0; // fails the transfer
    http->m_document.append(data, qsizetype(bytes));
    return bytes;
}

size_t TLmStreamSecHTTP::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto* http = static_cast<TLmStreamSecHTTP*>(self);
    const size_t bytes = size * count;
    QByteArray line(data, qsizetype(bytes));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // A status line begins another answer's headers (a proxy's CONNECT answer, "100 Continue").
    if (line.startsWith("HTTP/"))
        http->m_headers.clear();
    if (!line.isEmpty())
        http->m_headers.append(std::move(line));
    return bytes;
}

void TLmStreamSecHTTP::Clear()
{
    m_document.clear();
    m_headers.clear();
    m_resultCode = 0;
}

QByteArray TLmStreamSecHTTP::HeaderValue(QByteArrayView name) const
{
    for (const QByteArray& line : m_headers) {
        const qsizetype colon = line.indexOf(':');
        // Comparing the colon's position with the name's length first rules out names that merely
        // share a beginning. A status line without a colon gives -1 and never matches. The first
        // matching header wins.
        if (colon == name.size() && QByteArrayView(line).first(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

void TLmStreamSecHTTP::SetProxy(const QString& host, const QString& port)
{
    m_proxyHost = host;
    m_proxyPort = port;
}

void TLmStreamSecHTTP::SetProxyCredentials(const QString& user, const ISecureStringW& password)
{
    m_proxyUser = user;
    m_proxyPassword = password;
}

void TLmStreamSecHTTP::ApplyProxy()
{
    CURL* e = m_curl->Easy;
    if (m_proxyHost.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_PROXY, ""); // none, whatever the environment says
        return;
    }
    QString proxy = QStringLiteral("http://") + BracketedHost(m_proxyHost);
    if (!m_proxyPort.isEmpty())
        proxy += u':' + m_proxyPort;
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.toUtf8().constData());
    curl_easy_setopt(e, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
    // The easy handle is reused, so credentials from an earlier request have to be removed
    // explicitly.
    if (m_proxyUser.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, nullptr);
        return;
    }
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, m_proxyUser.toUtf8().constData());
    // The password leaves wiped memory only for libcurl's own copy.
    const ISecureStringA password = SecureStringWToA(m_proxyPassword);
    const TSecureBytes bytes = password ? password->Text() : TSecureBytes();
    // libcurl expects a C string, so one extra byte holds the terminator. Without a password only
    // the terminator is passed.
    TWipedBuffer<char> terminated(bytes.size() + 1);
    std::copy_n(bytes.data(), bytes.size(), terminated.data());
    terminated.data()[bytes.size()] = '\0';
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, terminated.data());
}

int TLmStreamSecHTTP::Perform(QByteArrayView method, const QString& url, bool freshConnection)
{
    Clear();
    m_curl->Alert = 0;
    // libcurl reads a time-out of 0 as no limit at all, so a used-up time budget must stop here
    // instead of being passed on.
    if (IsCancelled() || m_timeoutMs <= 0)
        return CURLE_ABORTED_BY_CALLBACK;
    CURL* e = m_curl->Easy;
    CURLM* multi = m_curl->Multi;
    curl_easy_setopt(e, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(e, CURLOPT_NOBODY, long(method == "HEAD"));
    if (method == "GET")
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    const QByteArray custom = method == "GET" || method == "HEAD" ? QByteArray() : method.toByteArray();
    // Every option that varies between requests is set again, because the handle remembers the
    // last one. Here nullptr removes a method left by an earlier request.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, custom.isEmpty() ? nullptr : custom.constData());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(m_timeoutMs));
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, long(freshConnection));
    curl_easy_setopt(e, CURLOPT_USERAGENT, m_userAgent.isEmpty() ? nullptr : m_userAgent.constData());
    ApplyProxy();
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, long(!m_progress));
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, m_progress ? &TCurl::OnTransfer : nullptr);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);

    if (curl_multi_add_handle(multi, e) != CURLM_OK)
        return CURLE_FAILED_INIT;
    m_cancel->Attach(multi);
    int running = 1;
    while (!IsCancelled()) {
        if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0)
            break;
        // The wait ends on network activity, on a wake-up from Cancel, or after a second. A
        // wake-up sent just before the poll is not lost: it makes that poll return at once.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    m_cancel->Detach(multi);
    // Stays in force when the loop ends without a completion message, as after a cancel. The
    // messages must be read before the handle is removed, since removal discards them.
    int result = CURLE_ABORTED_BY_CALLBACK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == e)
            result = message->data.result;
    curl_multi_remove_handle(multi, e);
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    // A failed transfer reports 0 even if a status line had arrived, for instance when the body
    // exceeded the size limit. Document may then still hold the part received.
    m_resultCode = result == CURLE_OK ? int(code) : 0;
    return result;
}

bool TLmStreamSecHTTP::RequestWithRetry(QByteArrayView method, const QString& url)
{
    for (int attempt = 1;; ++attempt) {
        if (Perform(method, url, attempt > 1) == CURLE_OK)
            return true;
        // Perform resets the alert at its start, so this one belongs to the attempt just made.
        // Without an alert the failure is an ordinary one and is not repeated.
        const int alert = m_curl->Alert;
        if (alert == 0 || IsCancelled())
            return false;
        const bool retry = alert == kAlertBadRecordMac || alert == kAlertProtocolVersion;
        // With three tries, alert 70 twice and then an answer gives true; a third alert 70 throws.
        // An alert other than 20 or 70 throws on the first attempt.
        if (!retry || attempt >= kTlsTries)
            throw ELmTlsAlert(alert);
    }
}

// ---------------------------------------------------------------------------------------

void TLmRedirectHTTP::PrepareRequest(const QString&) {}

bool TLmRedirectHTTP::IsRedirect() const
{
    switch (ResultCode()) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return true;
    default:
        return false;
    }
}

bool TLmRedirectHTTP::IsSuccess() const
{
    // Redirects count as success so that the loop in Get goes on; its final check accepts 200
    // alone.
    return ResultCode() == 200 || IsRedirect();
}

QString ResolveLocation(const QString& base, const QString& location)
{
    // This function can be called before any client exists, so it cannot rely on a constructor
    // having set up libcurl.
    EnsureCurlLibrary();
    std::unique_ptr<CURLU, TFreeUrl> handle(curl_url());
    if (!handle || location.isEmpty() ||
        curl_url_set(handle.get(), CURLUPART_URL, base.toUtf8().constData(), 0) != CURLUE_OK)
        return {};
    // A location is resolved as a browser would: blanks and other bytes a URL may not hold
    // are percent-encoded.
    if (curl_url_set(handle.get(), CURLUPART_URL, location.toUtf8().constData(), CURLU_URLENCODE) !=
        CURLUE_OK)
        return {};
    return CurlURL(handle.get());
}

bool TLmRedirectHTTP::Get(QString& url, const QString& query, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // A fixed deadline is shared by all hops. With 60000 ms, if the first request takes 20000, the
    // second is given about 40000; once nothing is left, Perform refuses to start.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const auto request = [&](const QString& target) {
        Clear();
        PrepareRequest(target);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        SetTimeout(int(std::max<qint64>(left, 0)));
        return RequestWithRetry("GET", target);
    };

    QString current = query.isEmpty() ? url : url + u'?' + query;
    bool ok = request(current);
    QStringList visited;
    current = NormalizedURL(current);
    while (ok && IsRedirect()) {
        visited.append(current);
        const QString next = ResolveLocation(current, QString::fromUtf8(HeaderValue("Location")));
        // No usable location, a loop onto itself, or a step down from TLS ends the fetch.
        if (next.isEmpty() || next == current || (IsHttps(current) && !IsHttps(next)))
            return false;
        ok = request(next) && IsSuccess();
        current = next;
        // The caller's url changes only after a redirect was requested, even if that request then
        // failed. Without redirects it keeps its value, and the query is not added to it.
        url = next;
        if (ok && (visited.contains(next) || visited.size() > kMaxRedirects))
            ok = false;
    }
    return ok && ResultCode() == 200 && !Document().isEmpty();
}

// ---------------------------------------------------------------------------------------

TLmHTTP::TLmHTTP(QWidget* owner)
{
    // This lookup names no URL and serves to find the credentials. PrepareRequest later replaces
    // host and port for each URL, while the user and password set here stay.
    const TProxyAddress proxy = GetProxyForURL({}, CancelToken());
    SetProxy(proxy.Host, proxy.Port);
    const QString user = GetProxyUser(owner, proxy.Host, true);
    SetProxyCredentials(user, GetProxyPassword(owner, proxy.Host, false));
}

void TLmHTTP::PrepareRequest(const QString& url)
{
    TLmRedirectHTTP::PrepareRequest(url);
    // The key is the exact text of the URL, so two spellings of one address are looked up
    // separately. Entries last as long as the object.
    auto found = m_proxyByURL.constFind(url);
    if (found == m_proxyByURL.constEnd())
        found = m_proxyByURL.insert(url, GetProxyForURL(url, CancelToken()));
    SetProxy(found->Host, found->Port);
}

bool TLmHTTP::IsCommandURL(QStringView text)
{
    return text.startsWith(u"cmd://");
}

bool TLmHTTP::IsFileTransferURL(QStringView text)
{
    return text.contains(u"://") && (StartsWithNoCase(text, u"ftp") || StartsWithNoCase(text, u"sftp"));
}

bool TLmHTTP::IsWebURL(QStringView text)
{
    return StartsWithNoCase(text, u"www.") || (text.contains(u"://") && StartsWithNoCase(text, u"http"));
}

QString TLmHTTP::ExtractScheme(QStringView text)
{
    const qsizetype at = text.indexOf(u"://");
    return at < 0 ? QString() : text.first(at + 3).toString();
}

} // namespace lm
