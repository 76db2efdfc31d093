// A download on a worker thread of its own, so that the thread that asks (the main thread)
// never waits for the network; the result comes back to the object's thread as a signal.
#pragma once

#include "foundation/uHTTP.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

namespace lm {

struct TLmHTTPResult
{
    // A final 200 answer with a document (TLmRedirectHTTP::Get).
    bool Success = false;
    int ResultCode = 0;
    // The last URL fetched.
    QString URL;
    QByteArray Document;
    // The message of an error raised on the way (a TLS alert), else empty.
    QString Error;
};

class TLmHTTPThread : public QObject
{
    Q_OBJECT

  public:
    explicit TLmHTTPThread(QObject* parent = nullptr);
    // Cancels a running download and waits for its worker.
    ~TLmHTTPThread() override;

    // Starts the download with TLmHTTP (no credentials prompt); false while one runs.
    bool Start(const QString& url, const QString& query = {},
               int timeoutMs = TLmStreamSecHTTP::kDefaultTimeoutMs, const QByteArray& userAgent = {});
    // Any thread may call it; Finished still comes, without success.
    void Cancel();
    bool IsRunning() const { return m_running.load(); }

  signals:
    void Finished(const lm::TLmHTTPResult& result);

  private:
    void Deliver(const TLmHTTPResult& result);

    std::thread m_worker;
    std::mutex m_cancelLock;
    TLmCancel m_cancel;
    std::atomic<bool> m_running{false};
};

} // namespace lm

Q_DECLARE_METATYPE(lm::TLmHTTPResult)
