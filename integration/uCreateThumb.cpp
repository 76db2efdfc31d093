/*
 * Downloads a small picture for a web address on a pool thread and stores it as a PNG at the
 * target path. StartThumbDownload decides on the calling thread whether to begin; the worker then
 * runs Execute, which tries the signed icon server first and the site's own icon after it. Both
 * ways download through Fetch and end in StoreFile. The completion handler is posted back to the
 * main thread, where the suspend count also belongs, as it has no lock.
 */
#include "integration/uCreateThumb.h"

#include "foundation/uBroker.h"
#include "foundation/uDomain.h"
#include "foundation/uFileProcs.h"
#include "foundation/uPngImage.h"
#include "integration/uCacheFly.h"
#include "integration/uThumbRules.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QImageReader>
#include <QThreadPool>
#include <QTimeZone>

namespace lm {

namespace {

// Touched on the main thread only.
int g_blockCount = 0;

constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 7.0)";

// Sites name pictures of a few hundred pixels for their icons; nothing needs more.
const TImageLimits kDownloadLimits{1024, 32};

bool IsHttps(const QString& url)
{
    return url.startsWith(u"https:", Qt::CaseInsensitive);
}

// Unpacks a DOS date and time: 7 bits of year from 1980, 4 of month and 5 of day in the high word;
// 5 of hour, 6 of minute and 5 of two-second steps in the low one. High word 0x586F gives year
// 1980 + 44, month 3, day 15; low word 0x53CA gives 10:30:20.
QDateTime DosAgeToDateTime(TFileAge age)
{
    const quint32 value = quint32(age);
    const int date = int(value >> 16);
    const int time = int(value & 0xFFFF);
    const QDate day(1980 + (date >> 9), (date >> 5) & 15, date & 31);
    const QTime clock((time >> 11) & 31, (time >> 5) & 63, (time & 31) * 2);
    return QDateTime(day, clock);
}

void StampFile(const QString& path, TFileAge age)
{
    if (age <= 0)
        return;
    const QDateTime when = DosAgeToDateTime(age);
    // Bits that form no real date, such as month 0, leave the file with the time of its writing.
    if (!when.isValid())
        return;
    QFile file(path);
    // QFile can set a time only on an open file. A failure is ignored, as the picture itself is
    // already stored.
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(when, QFileDevice::FileModificationTime);
}

QImage Stretched(const QImage& image)
{
    return image.scaled(TLmCreateThumb::kThumbSize, TLmCreateThumb::kThumbSize, Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

// An icon file's 16 by 16 frame, else its smallest one brought to 16 by 16.
QImage IconFrame(const QByteArray& body)
{
    QByteArray data = body;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, "ico");
    reader.setAllocationLimit(kDownloadLimits.AllocationMB);
    QImage best;
    // The count comes from downloaded data, so at most 64 frames are tried; a count of 0 still
    // gets one attempt at reading.
    const int count = std::min(reader.imageCount(), 64);
    for (int i = 0; i < std::max(count, 1); ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        const QImage frame = reader.read();
        if (frame.isNull() || frame.width() > 256 || frame.height() > 256)
            continue;
        if (frame.width() == TLmCreateThumb::kThumbSize && frame.height() == TLmCreateThumb::kThumbSize)
            return frame;
        // Without an exact match the smallest area wins: of 32 by 32 and 48 by 48, the first is
        // kept (1024 against 2304) and then scaled.
        if (best.isNull() || frame.width() * frame.height() < best.width() * best.height())
            best = frame;
    }
    return best.isNull() ? best : Stretched(best);
}

} // namespace

const QByteArray& IconServerPlaceholder()
{
    // If the resource cannot be read the array is empty and matches no download, because Fetch
    // refuses empty bodies.
    static const QByteArray placeholder = [] {
        QFile file(QStringLiteral(":/icons/ImageServer.png"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return placeholder;
}

TLmCreateThumb::TLmCreateThumb(QByteArray urlUtf8, QString target, TFileAge fileAge)
    : m_urlUtf8(std::move(urlUtf8)), m_target(std::move(target)), m_fileAge(fileAge),
      m_cancel(std::make_shared<TLmCancelToken>())
{
    (void)IconServerPlaceholder(); // read on the starting thread, before any worker needs it
}

// Call this before Start: the worker reads both members without a lock.
void TLmCreateThumb::SetIconServer(const QString& host, const QString& key)
{
    m_iconHost = host;
    m_iconKey = key;
}

void TLmCreateThumb::RequestStop()
{
    // The flag ends the work between steps, while the token is the one Fetch gave to its HTTP
    // object.
    TLmThread::RequestStop();
    m_cancel->Cancel();
}

void TLmCreateThumb::Start(TThumbDone done)
{
    // The object must already be owned by a shared_ptr, or shared_from_this throws. The copy in
    // the task keeps it alive even when the caller drops its own.
    std::shared_ptr<TLmCreateThumb> self = shared_from_this();
    QThreadPool::globalInstance()->start([self, done = std::move(done)]() mutable {
        self->Execute();
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application object there is no main thread loop to post to, and the handler
        // is not called.
        if (!app)
            return;
        // The handler holds the worker until it has run on the main thread.
        QMetaObject::invokeMethod(
            app,
            [self, done = std::move(done)] {
                if (done)
                    done(self.get());
            },
            Qt::QueuedConnection);
    });
}

// Follows redirects by hand so that each new address is checked before it is requested. False
// leaves the body empty, whether the cause was a stop, a refusal, a status other than 200 or an
// exception.
bool TLmCreateThumb::Fetch(const QString& url, qint64 maxBytes, const QString& pageUrl, QByteArray& body)
{
    body.clear();
    if (StopRequested())
        return false;
    try {
        TLmHTTP http;
        http.SetCancelToken(m_cancel);
        http.SetUserAgent(kUserAgent);
        http.SetMaxDocumentSize(maxBytes);
        http.SetTimeout(kTimeoutMs);
        QString current = url;
        for (int hop = 0;; ++hop) {
            http.PrepareRequest(current);
            if (!http.RequestWithRetry("GET", current))
                return false;
            if (!http.IsRedirect())
                break;
            const QString next = ResolveLocation(current, QString::fromUtf8(http.HeaderValue("Location")));
            // Following ends at the limit, at a missing or repeated address, and at a step from
            // https down to another scheme. Each hop is judged against the original page, not the
            // hop before it, so a chain cannot drift away step by step.
            if (hop >= kMaxRedirects || next.isEmpty() || next == current ||
                (IsHttps(current) && !IsHttps(next)) || !IsAllowedLinkTarget(pageUrl, next))
                return false;
            current = next;
        }
        if (http.ResultCode() != 200 || http.Document().isEmpty())
            return false;
        body = http.Document();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TLmCreateThumb::StoreFile(const QByteArray& png)
{
    if (IsExistingFile(m_target))
        BrokerDeleteFile(m_target);
    const QString folder = GetParentFolder(m_target);
    if (!folder.isEmpty())
        BrokerForceFolders(folder);
    // The mode gives only the file's owner read and write access. The time is stamped afterwards,
    // since writing sets a new one.
    if (!WriteFileReplacing(m_target, png, 0600))
        return false;
    StampFile(m_target, m_fileAge);
    return true;
}

bool TLmCreateThumb::TryRichIcon(const QString& url)
{
    const QString host = ExtractHost(url);
    // An address given as numbers, or in brackets as IPv6, has no domain name to look up.
    if (host.isEmpty() || IsIPAddress(host) || host.startsWith(u'['))
        return false;
    const QString domain = GetBaseDomain(host);
    if (domain.isEmpty())
        return false;
    // The built-in settings serve unless SetIconServer gave a host.
    const TCacheFly fly = m_iconHost.isEmpty() ? TCacheFly() : TCacheFly(m_iconHost, m_iconKey);
    const QString iconUrl = fly.SignedUrl(QStringLiteral("/richicons/images/login/16/%1.png").arg(domain));
    QByteArray body;
    // The icon address is passed as its own page, so redirects are judged against the icon server
    // and not the site.
    if (!Fetch(iconUrl, kMaxIconBytes, iconUrl, body))
        return false;
    const std::optional<QSize> size = PngHeaderSize(body);
    // Another size or the server's placeholder counts as no icon, which sends Execute on to the
    // favicon.
    if (!size || *size != QSize(kThumbSize, kThumbSize) || body == IconServerPlaceholder())
        return false;
    // The header may lie: only a picture that decodes is kept.
    if (DecodePng(body, kDownloadLimits) == std::nullopt)
        return false;
    return StoreFile(body);
}

// Whatever format arrives, the target file gets a PNG: a small PNG is stored byte for byte, other
// pictures are decoded and encoded again.
bool TLmCreateThumb::StorePicture(const QByteArray& body)
{
    QImage image;
    switch (SniffPictureKind(body)) {
    case TPictureKind::Png: {
        const std::optional<QSize> size = PngHeaderSize(body);
        if (!size || size->isEmpty())
            return false;
        const std::optional<TPngPicture> png = DecodePng(body, kDownloadLimits);
        if (!png)
            return false;
        // Both sides must fit: with a thumb size of 16, a 16 by 16 picture is kept as it came and
        // a 16 by 20 one is scaled. Decoding came first, so a broken file is not stored.
        if (size->width() <= kThumbSize && size->height() <= kThumbSize)
            return StoreFile(body);
        const std::optional<TPngPicture> scaled = ScalePng(*png, kThumbSize, kThumbSize);
        image = scaled ? ToQImage(scaled->Pixels) : Stretched(ToQImage(png->Pixels));
        break;
    }
    case TPictureKind::Gif:
    case TPictureKind::Bitmap: {
        // A GIF's reader gives its first frame.
        const QImage picture = ReadImageLimited(body, kDownloadLimits);
        if (picture.isNull())
            return false;
        // Small pictures are not enlarged here, whereas IconFrame brings smaller icon frames up to
        // the full size.
        image =
            picture.width() <= kThumbSize && picture.height() <= kThumbSize ? picture : Stretched(picture);
        break;
    }
    case TPictureKind::Icon:
        image = IconFrame(body);
        break;
    default:
        return false; // JPEG and JPEG 2000 answers are not kept
    }
    if (image.isNull())
        return false;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return false;
    return StoreFile(png);
}

bool TLmCreateThumb::TryFavicon(const QString& url)
{
    const QString origin = UrlOrigin(url);
    const QString fallback = origin + QStringLiteral("/favicon.ico");
    QString address;
    QByteArray body;
    bool fetched = false;
    // The query is cut off first, so "/a.PNG?v=2" counts as a picture and is fetched directly,
    // with no page to search.
    if (url.section(u'?', 0, 0).endsWith(u".png", Qt::CaseInsensitive)) {
        fetched = Fetch(url, kMaxIconBytes, url, body);
    } else {
        QByteArray page;
        if (Fetch(url, kMaxPageBytes, url, page)) {
            const QByteArray link = FindFaviconLink(page);
            address = link.isEmpty() ? fallback : ResolveFaviconLink(url, QString::fromUtf8(link));
        } else {
            // A page that cannot be loaded may still have an icon at the usual place.
            address = fallback;
        }
        // The link comes from the page's own text, so it must pass the same rule as a redirect
        // before it is requested.
        if (!IsAllowedLinkTarget(url, address))
            address = fallback;
        if (StopRequested())
            return false;
        fetched = Fetch(address, kMaxIconBytes, url, body);
        // The second try follows a failed download only, not a picture that StorePicture turns
        // down.
        if (!fetched && address != fallback)
            fetched = Fetch(fallback, kMaxIconBytes, url, body);
    }
    if (!fetched || StopRequested())
        return false;
    return StorePicture(body);
}

void TLmCreateThumb::Execute()
{
    QString url = QString::fromUtf8(m_urlUtf8);
    // "www.example.com" is a web URL too; it is fetched as http.
    if (!url.contains(u"://"))
        url.prepend(u"http://");
    // An exception must not leave a pool thread, where it would end the program.
    try {
        if (TryRichIcon(url)) {
            SetSuccess(true);
            return;
        }
        if (!StopRequested() && TryFavicon(url))
            SetSuccess(true);
    } catch (const std::exception&) {
        // Downloads fail silently: the list keeps its default picture.
    }
}

std::shared_ptr<TLmCreateThumb> StartThumbDownload(const QByteArray& urlUtf8, const QString& target,
                                                   TThumbDone done, TFileAge fileAge)
{
    const QString url = QString::fromUtf8(urlUtf8);
    if (g_blockCount > 0 || url.isEmpty() || !TLmHTTP::IsWebURL(url) || IsFileLocked(target)) {
        // On refusal the handler runs at once with null, before this function returns, so callers
        // must be ready for it inside the call.
        if (done)
            done(nullptr);
        return nullptr;
    }
    auto thread = std::make_shared<TLmCreateThumb>(urlUtf8, target, fileAge);
    thread->Start(std::move(done));
    return thread;
}

std::shared_ptr<IThumbDownload> StartThumbDownloadService(const QByteArray& urlUtf8, const QString& iconFile,
                                                          TThumbDownloadDone done, qint64 recordAge)
{
    TThumbDone handler;
    // An empty handler stays empty: wrapped in the lambda it would look set, and calling it would
    // throw.
    if (done)
        handler = [done = std::move(done)](TLmCreateThumb*) { done(); };
    return StartThumbDownload(urlUtf8, iconFile, std::move(handler), TFileAge(recordAge));
}

void SuspendThumbDownloads()
{
    // Suspensions are counted, so nested ones need as many resumes. Only new starts are held back;
    // running downloads go on.
    ++g_blockCount;
}

void ResumeThumbDownloads()
{
    // A surplus resume is ignored, so the count cannot go below zero and cancel a later
    // suspension.
    if (g_blockCount > 0)
        --g_blockCount;
}

bool AreThumbDownloadsSuspended()
{
    return g_blockCount > 0;
}

} // namespace lm
