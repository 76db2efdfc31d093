// HTTP and HTTPS downloads over libcurl: a client that verifies every server against the
// program's TLS trust and tries again when the server ends TLS with alert 20 or 70, one that
// follows redirects, and one that takes its proxy from the program's proxy settings.
//
// An object is used by one thread at a time and blocks that thread while it fetches: run it
// on a worker (TLmHTTPThread does), never on the main thread. Cancel works from any thread.
#pragma once

#include "foundation/VqProxy.h"
#include "foundation/uExceptions.h"
#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QWidget;

namespace lm {

// A fatal TLS alert sent by the server, with its code.
class ELmTlsAlert : public ELockmere
{
  public:
    explicit ELmTlsAlert(int alert);
    int Alert() const noexcept { return m_alert; }

  private:
    int m_alert;
};

// Shared by a download and the downloads made on its behalf (its proxy script), so that one
// Cancel stops them all; a transfer that waits for the network is woken at once.
class TLmCancelToken
{
  public:
    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(); }

    // A waiting transfer's multi handle, for the time it waits.
    void Attach(void* multi);
    void Detach(void* multi);

  private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_lock;
    std::vector<void*> m_waiting;
};
using TLmCancel = std::shared_ptr<TLmCancelToken>;

class TLmStreamSecHTTP
{
  public:
    static constexpr int kDefaultTimeoutMs = 60000;
    static constexpr int kTlsTries = 3;
    static constexpr qint64 kDefaultMaxDocumentSize = 64 * 1024 * 1024;

    TLmStreamSecHTTP();
    virtual ~TLmStreamSecHTTP();
    TLmStreamSecHTTP(const TLmStreamSecHTTP&) = delete;
    TLmStreamSecHTTP& operator=(const TLmStreamSecHTTP&) = delete;

    // One request ("GET", "HEAD", ...), on a fresh connection again, at most three tries in
    // all, while the server ends TLS with alert 20 (bad record MAC) or 70 (protocol version).
    // True when an answer came (whatever its result code); false for a transport failure,
    // an untrusted server, a cancel or the time-out. Any other fatal alert from the server,
    // or 20 and 70 on the last try, raise ELmTlsAlert.
    bool RequestWithRetry(QByteArrayView method, const QString& url);

    // Forgets the last answer's document, headers and result code.
    void Clear();
    const QByteArray& Document() const { return m_document; }
    int ResultCode() const { return m_resultCode; }
    // The header lines of the last answer, without line ends.
    const QList<QByteArray>& Headers() const { return m_headers; }
    // The trimmed value of the last answer's header of that name (letter case ignored).
    QByteArray HeaderValue(QByteArrayView name) const;

    int Timeout() const { return m_timeoutMs; }
    void SetTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    void SetUserAgent(const QByteArray& agent) { m_userAgent = agent; }
    // A longer document fails the request; it keeps a hostile server from filling memory.
    void SetMaxDocumentSize(qint64 bytes) { m_maxDocumentSize = bytes; }

    // Called on the fetching thread as the body arrives (received and expected bytes, the
    // latter 0 when unknown); an empty function turns it off.
    using TProgress = std::function<void(qint64 received, qint64 total)>;
    void SetProgress(TProgress progress) { m_progress = std::move(progress); }

    // An empty host means no proxy (the environment's proxy variables are never used here).
    void SetProxy(const QString& host, const QString& port);
    void SetProxyCredentials(const QString& user, const ISecureStringW& password);
    const QString& ProxyHost() const { return m_proxyHost; }
    const QString& ProxyPort() const { return m_proxyPort; }
    const QString& ProxyUser() const { return m_proxyUser; }

    // Stops the running request and every later one; any thread may call it.
    void Cancel() { m_cancel->Cancel(); }
    bool IsCancelled() const { return m_cancel->IsCancelled(); }
    const TLmCancel& CancelToken() const { return m_cancel; }
    void SetCancelToken(TLmCancel token) { m_cancel = std::move(token); }

  private:
    struct TCurl;

    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    // The transfer's result: 0 for an answer, a libcurl code otherwise.
    int Perform(QByteArrayView method, const QString& url, bool freshConnection);
    void ApplyProxy();

    std::unique_ptr<TCurl> m_curl;
    TLmCancel m_cancel;
    QByteArray m_document;
    QList<QByteArray> m_headers;
    int m_resultCode = 0;
    int m_timeoutMs = kDefaultTimeoutMs;
    qint64 m_maxDocumentSize = kDefaultMaxDocumentSize;
    QByteArray m_userAgent;
    TProgress m_progress;
    QString m_proxyHost;
    QString m_proxyPort;
    QString m_proxyUser;
    ISecureStringW m_proxyPassword;
};

class TLmRedirectHTTP : public TLmStreamSecHTTP
{
  public:
    static constexpr int kMaxRedirects = 20;

    virtual void PrepareRequest(const QString& url);
    // GET of the URL, with "?" and the query when one is given, following redirects (301,
    // 302, 303, 307, 308) with relative locations resolved; never from https to http, never
    // back to a URL already fetched, at most 20 in a row. True for a final 200 answer with a
    // document. The time-out bounds the whole fetch. `url` ends as the last URL fetched.
    virtual bool Get(QString& url, const QString& query, int timeoutMs);

    bool GetURL(QString& url) { return Get(url, {}, kDefaultTimeoutMs); }
    bool GetWithTimeout(QString& url, int timeoutMs) { return Get(url, {}, timeoutMs); }
    bool GetQuery(QString& url, const QString& query) { return Get(url, query, kDefaultTimeoutMs); }

    // Result code 200, or a redirect.
    bool IsSuccess() const;
    bool IsRedirect() const;
};

// A redirect's location resolved against the URL that answered it (RFC 3986); empty when
// either is not a URL.
QString ResolveLocation(const QString& base, const QString& location);

class TLmHTTP : public TLmRedirectHTTP
{
  public:
    // Takes the proxy and its credentials from the proxy settings; with an owner window (on
    // the main thread only) the user may be asked for the proxy's user name.
    explicit TLmHTTP(QWidget* owner = nullptr);

    // The proxy for this URL (a proxy script may choose per URL), found once per URL.
    void PrepareRequest(const QString& url) override;

    // Begins with "cmd://", letter case counting.
    static bool IsCommandURL(QStringView text);
    // Contains "://" and begins with "ftp" or "sftp", letter case ignored.
    static bool IsFileTransferURL(QStringView text);
    // Begins with "www.", or contains "://" and begins with "http", letter case ignored.
    static bool IsWebURL(QStringView text);
    // The text up to and including the first "://"; empty when there is none.
    static QString ExtractScheme(QStringView text);

  private:
    QHash<QString, TProxyAddress> m_proxyByURL;
};

} // namespace lm
