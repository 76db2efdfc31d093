// The update check's HTTP client: requests over the program's HTTP client (TLS 1.2 and up, a
// fresh connection again on alerts 20 and 70, never a lower TLS version), progress through its
// transfer callback, and the update service's own redirect rules.
#pragma once

#include "foundation/uHTTP.h"

#include <QString>

#include <functional>

namespace lm {

class TVqStreamSecHTTP : public TLmStreamSecHTTP
{
  public:
    // Called after a connection was made anew; true to go on.
    virtual bool SocketRecreated() { return true; }
    // One request; true when an answer came. TLS alerts raise ELmTlsAlert.
    virtual bool HTTPMethod(QByteArrayView method, QString& url);
    // The transfer was broken off on our side (a cancel), which is no error to report.
    bool IsConnectionAborted() const { return IsCancelled(); }
    // The reason phrase of the last answer's status line ("Found").
    QString StatusText() const;
};

class TVqHTTP : public TVqStreamSecHTTP
{
  public:
    static constexpr int kMaxRedirects = 10;
    using TProgressHandler = std::function<void(qint64 received, qint64 total)>;

    void SetProgressHandler(TProgressHandler handler);
    // Follows 301 and 302: an empty location or the same URL ends with that answer; "/path"
    // goes to the current scheme and host (its port dropped); never from https to http and at
    // most ten times, both failing the request with `RedirectError`. `url` ends as the last
    // URL asked for.
    bool HTTPMethod(QByteArrayView method, QString& url) override;
    const QString& RedirectError() const { return m_redirectError; }

  private:
    QString m_redirectError;
};

// Where a 30x location leads from the current URL by the update service's rules.
QString UpdateRedirectTarget(const QString& current, const QString& location);

} // namespace lm
