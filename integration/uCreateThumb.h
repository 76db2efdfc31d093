// The icon downloader: a worker that fetches a login's picture (the maker's rich icon, else the
// site's favicon) and stores it as a 16 by 16 PNG, and the gate that starts such workers.
#pragma once

#include "foundation/VqFile.h"
#include "foundation/uHTTP.h"
#include "foundation/uIntegrationServices.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace lm {

// A worker thread's base: the success flag (false until the work succeeds) and the stop request.
class TLmThread
{
  public:
    virtual ~TLmThread() = default;
    bool Success() const { return m_success.load(); }
    virtual void RequestStop() { m_stop.store(true); }
    bool StopRequested() const { return m_stop.load(); }

  protected:
    virtual void Execute() = 0;
    void SetSuccess(bool on) { m_success.store(on); }

  private:
    std::atomic<bool> m_success{false};
    std::atomic<bool> m_stop{false};
};

class TLmCreateThumb;
using TThumbDone = std::function<void(TLmCreateThumb* sender)>;

class TLmCreateThumb : public TLmThread,
                       public IThumbDownload,
                       public std::enable_shared_from_this<TLmCreateThumb>
{
  public:
    static constexpr int kTimeoutMs = 30000;
    static constexpr qint64 kMaxIconBytes = 1024 * 1024;
    static constexpr qint64 kMaxPageBytes = 4 * 1024 * 1024;
    static constexpr int kMaxRedirects = 10;
    static constexpr int kThumbSize = 16;

    TLmCreateThumb(QByteArray urlUtf8, QString target, TFileAge fileAge);

    // Runs the work on a pool thread; the handler, when given, runs on the main thread after.
    void Start(TThumbDone done);
    // The work itself, on the calling thread.
    void Run() { Execute(); }
    void RequestStop() override;

    const QString& Target() const { return m_target; }
    // The icon server's address, for the tests' own icon server; the built-in setting otherwise.
    void SetIconServer(const QString& host, const QString& key);

  protected:
    void Execute() override;

  private:
    // GET with our redirect rules; true for a 200 answer with a body.
    bool Fetch(const QString& url, qint64 maxBytes, const QString& pageUrl, QByteArray& body);
    bool TryRichIcon(const QString& url);
    bool TryFavicon(const QString& url);
    bool StoreFile(const QByteArray& png);
    bool StorePicture(const QByteArray& body);

    QByteArray m_urlUtf8;
    QString m_target;
    TFileAge m_fileAge;
    QString m_iconHost;
    QString m_iconKey;
    TLmCancel m_cancel;
};

// The icon server's placeholder picture (the resource "ImageServer"), which is never stored.
const QByteArray& IconServerPlaceholder();

// Starts the download when no one holds downloads back, the URL is a web URL and the target is
// not locked; otherwise calls `done` at once with no sender and returns nullptr.
std::shared_ptr<TLmCreateThumb> StartThumbDownload(const QByteArray& urlUtf8, const QString& target,
                                                   TThumbDone done, TFileAge fileAge);
// The same in the form the integration services answer it (IIntegrationServices).
std::shared_ptr<IThumbDownload> StartThumbDownloadService(const QByteArray& urlUtf8, const QString& iconFile,
                                                          TThumbDownloadDone done, qint64 recordAge);
void SuspendThumbDownloads();
// Never below 0.
void ResumeThumbDownloads();
bool AreThumbDownloadsSuspended();

} // namespace lm
