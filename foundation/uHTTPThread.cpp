/*
 * Runs one download at a time on its own std::thread and hands the result back through the
 * object's event loop. Start claims m_running and gives the worker a fresh cancel token; the
 * worker queues Deliver, which joins it, clears the flag and then emits Finished, so a slot may
 * call Start again at once.
 */
#include "foundation/uHTTPThread.h"

#include <QMetaObject>

namespace lm {

TLmHTTPThread::TLmHTTPThread(QObject* parent) : QObject(parent) {}

TLmHTTPThread::~TLmHTTPThread()
{
    // Cancelling first keeps the join from waiting out the whole timeout.
    Cancel();
    if (m_worker.joinable())
        m_worker.join();
}

bool TLmHTTPThread::Start(const QString& url, const QString& query, int timeoutMs,
                          const QByteArray& userAgent)
{
    if (m_running.exchange(true))
        return false;
    // Assigning to a std::thread that is still joinable would end the program.
    if (m_worker.joinable())
        m_worker.join();
    const TLmCancel token = std::make_shared<TLmCancelToken>();
    {
        std::lock_guard guard(m_cancelLock);
        m_cancel = token;
    }
    m_worker = std::thread([this, url, query, timeoutMs, userAgent, cancel = token] {
        TLmHTTPResult result;
        result.URL = url;
        try {
            TLmHTTP http;
            http.SetCancelToken(cancel);
            http.SetUserAgent(userAgent);
            result.Success = http.Get(result.URL, query, timeoutMs);
            result.ResultCode = http.ResultCode();
            result.Document = http.Document();
        } catch (const ELockmere& error) {
            result.Error = error.Message();
        } catch (const std::exception&) {
            result.Success = false;
        }
        // Dropped unread when the object is gone by then.
        QMetaObject::invokeMethod(
            this, [this, result] { Deliver(result); }, Qt::QueuedConnection);
    });
    return true;
}

void TLmHTTPThread::Cancel()
{
    std::lock_guard guard(m_cancelLock);
    if (m_cancel)
        m_cancel->Cancel();
}

void TLmHTTPThread::Deliver(const TLmHTTPResult& result)
{
    if (m_worker.joinable())
        m_worker.join();
    m_running = false;
    emit Finished(result);
}

} // namespace lm
