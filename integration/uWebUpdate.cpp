/*
 * Asks the update service for an offer and, once the user agrees, downloads, verifies and starts
 * the installer. RunUpdateCheck calls CheckForUpdate, which lets QueryUpdate fetch and parse the
 * reply, asks the user, tries the sources through DownloadFile and hands the stored file to
 * StartVerifiedInstaller. Requests run on a worker thread through RunBeside while the calling
 * thread keeps handling events, so windows stay usable but other handlers can run in the middle of
 * a check. The installer is started only after its signature and its signer's name have been
 * checked. The windows and messages shown can be replaced through the process-wide set in Ui().
 */
#include "integration/uWebUpdate.h"

#include "foundation/uCursors.h"
#include "foundation/uFileVersion.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uLocale.h"
#include "foundation/uProxySettings.h"
#include "foundation/uSettings.h"
#include "foundation/uTemp.h"
#include "foundation/uTranslate.h"
#include "integration/VqWebUpdate.h"
#include "integration/fUpdateAvailable.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinTrust.h"
#include "platform/win/WinTypes.h"
#include "ui/fProgressDlg.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QNetworkInformation>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <thread>

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the installer
// gets this program's environment.
extern char** environ;

namespace lm {

namespace {

constexpr int kQueryTimeoutMs = 5000;
constexpr int kDownloadTimeoutMs = 15 * 60 * 1000;
// Bodies are held whole in memory, so each request sets one of these caps before it is sent.
constexpr qint64 kMaxReplyBytes = 256 * 1024;
constexpr qint64 kMaxNotesBytes = 1024 * 1024;
constexpr qint64 kMaxInstallerBytes = 512LL * 1024 * 1024;
constexpr qint64 kMaxSignatureBytes = 64 * 1024;
constexpr char kInstallerName[] = "LockmereInstaller";

// One set for the whole process, created with empty members on first use. Callers must test a
// member first, since calling an empty std::function throws.
TWebUpdateUi& Ui()
{
    static TWebUpdateUi ui;
    return ui;
}

QString UnavailableText(const QString& url)
{
    return TranslateFormat(
        "\"%s\" is currently unavailable.\r\n\r\nThe web site might be experiencing technical "
        "difficulties, or you may need to adjust your internet connection settings.",
        {url});
}

// The answer's failure as the user reads it: the status text, else the body, else the fallback.
QString FailureText(const TVqHTTP& http, const QString& url)
{
    if (!http.RedirectError().isEmpty())
        return http.RedirectError();
    const QString status = http.ResultCode() != 0 ? http.StatusText() : QString();
    if (!status.isEmpty())
        return status;
    const QString body = QString::fromUtf8(http.Document().left(2048)).trimmed();
    return body.isEmpty() ? UnavailableText(url) : body;
}

// Runs the work on a worker while this thread keeps its events going; the progress window's
// Cancel cancels the token.
void RunBeside(const std::function<void()>& work, const TLmCancel& token)
{
    // `work` must not throw: an exception that leaves a std::thread ends the process, so the
    // callers catch inside it. What it wrote can be read without a lock after the return, because
    // join() orders the two threads.
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        // The flag is set before the quit is posted: work that ends before the loop starts makes
        // the check below skip the loop, and the timer tests the flag as well.
        done.store(true);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (IsUpdateCancelled())
            token->Cancel();
        if (done.load())
            loop.quit();
    });
    poll.start(100);
    if (!done.load())
        ModalLoop(TLoopSite::WebUpdateWait, loop);
    // Joined before `loop` and `done` go out of scope, because the worker holds references to
    // both.
    worker.join();
}

bool IsConnected()
{
    // Only a definite Disconnected counts as offline. Without a backend, or with an unknown state,
    // the request goes ahead and reports its own failure.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return true;
    const QNetworkInformation* info = QNetworkInformation::instance();
    return !info || info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

void ApplyProxy(TVqHTTP& http, const QString& host, const QString& port, const QString& user,
                const ISecureStringW& password)
{
    http.SetProxy(host, port);
    if (!host.isEmpty())
        http.SetProxyCredentials(user, password);
}

// The private folder the installer is downloaded into, made anew for each download.
QString InstallerFolder()
{
    const QString run = TTemp::RunFolder();
    if (run.isEmpty())
        return {};
    const QString folder = run + QStringLiteral("/update");
    // What an earlier download left is deleted first. If anything still bears the name, mkdir
    // fails, so an existing folder is not reused; 0700 keeps the new one to this user.
    QDir(folder).removeRecursively();
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0)
        return {};
    return folder;
}

bool WriteExecutable(const QString& path, const QByteArray& bytes, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL and O_NOFOLLOW make this create a new file or fail; it neither overwrites one nor
    // follows a link. `mode` also serves the signature, which is written with 0600.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return false;
    qsizetype at = 0;
    while (at < bytes.size()) {
        // write() may take only part of the bytes, so the loop goes on from `at`. After a failure
        // the partial file stays until InstallerFolder next clears the folder.
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        at += n;
    }
    // The descriptor is closed even when fsync fails, and an error from either makes the result
    // false, since a disk may report a failed write only here.
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

} // namespace

QString MakerSignerName()
{
    return QStringLiteral(LM_MAKER_SIGNER_NAME);
}

int GetUpdateIntervalDays(bool forced, int interval)
{
    if (forced || interval == 0)
        return 1;
    return interval == 2 ? 30 : 7;
}

QString BuildUpdateCheckURL(bool allowBetas)
{
    // Missing parts stay 0, as do all three when uname fails: "6.8-rc1" gives 6.8.0.
    int numbers[3] = {0, 0, 0};
    utsname name{};
    if (::uname(&name) == 0) {
        // "6.1.0-13-amd64": the leading numbers of the release.
        const QString release = QString::fromLatin1(name.release);
        const QStringList parts = release.section(u'-', 0, 0).split(u'.');
        for (int i = 0; i < 3 && i < parts.size(); ++i) {
            // Digits are taken up to the first other character, so "15+" gives 15, where toInt()
            // on the whole part would give 0.
            QString digits;
            for (const QChar c : parts[i]) {
                if (!c.isDigit())
                    break;
                digits += c;
            }
            numbers[i] = digits.toInt();
        }
    }
    const QString path = QString::asprintf("/check/1/%d.%d.%d/LMW4/%s/%d/%s", numbers[0], numbers[1],
                                           numbers[2], GetLanguageCode().toUtf8().constData(),
                                           GetProgramBuildNumber(), allowBetas ? "Y" : "");
    return QStringLiteral("https://") + ReadBuiltInSetting(UpdateServiceHostSetting) + path;
}

std::optional<TUpdateOffer> ParseUpdateReply(const QByteArray& body)
{
    const std::unique_ptr<TJSONObject> reply = ParseJSONObject(body);
    if (!reply)
        return std::nullopt;
    bool available = false;
    QByteArray version;
    const TJSONArray* sources = nullptr;
    // All three fields are required. A reply that lacks one is treated like one that says
    // available = false.
    if (!GetJSONBoolean(reply.get(), "available", available) || !available ||
        !GetJSONString(reply.get(), "version", version) || version.isEmpty() ||
        !GetJSONArray(reply.get(), "sources", sources) || sources->Count() == 0)
        return std::nullopt;
    TUpdateOffer offer;
    for (qsizetype i = 0; i < sources->Count(); ++i) {
        const TJSONObject* source = nullptr;
        QByteArray url;
        // An entry that is no object, has no url or repeats an earlier one is skipped without
        // spoiling the offer. The order matters, as CheckForUpdate tries the sources from the
        // first.
        if (GetJSONArrayObject(sources, i, source) && GetJSONString(source, "url", url) && !url.isEmpty() &&
            !offer.Sources.contains(QString::fromUtf8(url)))
            offer.Sources.append(QString::fromUtf8(url));
    }
    if (offer.Sources.isEmpty())
        return std::nullopt;
    QByteArray notes;
    if (GetJSONString(reply.get(), "relnotes", notes))
        offer.ReleaseNotesUrl = QString::fromUtf8(notes);
    offer.Version = QString::fromUtf8(version);
    return offer;
}

bool IsUpdateCancelled()
{
    // Waiting events are handled first, so that a click on Cancel reaches the window before its
    // flag is read. Other handlers can therefore run inside this call, and it belongs on the
    // thread that owns the windows.
    ModalProcessEvents(TLoopSite::WebUpdateCancelPoll);
    const TFrmProgressDlg* dialog = FindProgressDlg();
    return dialog && dialog->Cancelled;
}

// False with an empty `errorText` covers a missing connection, a cancel, an aborted request and a
// reply without an offer; a text marks a failed request. `sources`, `releaseNotesUrl` and
// `version` are written only on success.
bool QueryUpdate(QWidget* owner, const QString& url, QString& errorText, QStringList& sources,
                 QString& releaseNotesUrl, QString& version)
{
    errorText.clear();
    if (!IsConnected() || IsUpdateCancelled())
        return false;
    // The proxy and its credentials are looked up before the worker starts, because the lookups
    // take the parent window, which belongs to this thread.
    const TProxyAddress proxy = GetProxyForURL(url);
    const QString user = GetProxyUser(owner, proxy.Host, true);
    const ISecureStringW password = GetProxyPassword(owner, proxy.Host, false);

    auto http = std::make_unique<TVqHTTP>();
    http->SetTimeout(kQueryTimeoutMs);
    http->SetMaxDocumentSize(kMaxReplyBytes);
    http->SetUserAgent("Mozilla/4.0 (compatible; Lockmere)");
    ApplyProxy(*http, proxy.Host, proxy.Port, user, password);
    bool answered = false;
    QString error;
    // HTTPMethod gets a copy, as it may change the address on a redirect; the failure text then
    // still names the address that was asked for.
    QString current = url;
    RunBeside(
        [&] {
            try {
                answered = http->HTTPMethod("GET", current);
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
        },
        http->CancelToken());
    if (!error.isEmpty()) {
        errorText = error;
        return false;
    }
    if (answered && http->ResultCode() == 200 && !http->Document().isEmpty()) {
        if (IsUpdateCancelled())
            return false;
        const std::optional<TUpdateOffer> offer = ParseUpdateReply(http->Document());
        if (!offer)
            return false;
        sources = offer->Sources;
        releaseNotesUrl = offer->ReleaseNotesUrl;
        version = offer->Version;
        return true;
    }
    if (http->IsConnectionAborted())
        return false;
    errorText = FailureText(*http, url);
    return false;
}

TReleaseNotes FetchReleaseNotes(const QString& url)
{
    TReleaseNotes notes;
    const QString unavailable = Translate("The release notes could not be loaded.");
    // Each failure, from a bad address to an empty page, gives the same text. An address that is
    // not https is refused before a request is made.
    if (!QUrl(url).isValid() || QUrl(url).scheme() != u"https") {
        notes.Error = unavailable;
        return notes;
    }
    const TProxyAddress proxy = GetProxyForURL(url);
    auto http = std::make_unique<TVqHTTP>();
    http->SetTimeout(kQueryTimeoutMs);
    http->SetMaxDocumentSize(kMaxNotesBytes);
    http->SetUserAgent("Mozilla/4.0 (compatible; Lockmere)");
    ApplyProxy(*http, proxy.Host, proxy.Port, GetProxyUser(nullptr, proxy.Host, false),
               GetProxyPassword(nullptr, proxy.Host, false));
    bool answered = false;
    QString current = url;
    RunBeside(
        [&] {
            try {
                answered = http->HTTPMethod("GET", current);
            } catch (const std::exception&) {
                answered = false;
            }
        },
        http->CancelToken());
    if (!answered || http->ResultCode() != 200 || http->Document().isEmpty()) {
        notes.Error = unavailable;
        return notes;
    }
    notes.Text = QString::fromUtf8(http->Document());
    // A page that names no type is taken as HTML when it starts as markup.
    const QByteArray type = http->HeaderValue("Content-Type").toLower();
    // "text/html; charset=utf-8" counts as HTML. A named type without "html", such as text/plain,
    // does not, even if the text starts with '<'.
    notes.Html = type.isEmpty() ? notes.Text.trimmed().startsWith(u'<') : type.contains("html");
    return notes;
}

// Blocks until both files are on disk, so CheckForUpdate runs it on the worker. A std::exception
// is turned into the error text and does not leave the thread.
bool DownloadFile(QString& url, const QString& productName, const QString& proxyHost, QString& fileOrError,
                  const TDownloadProgress& progress, const ISecureStringW& proxyPassword,
                  const QString& proxyUser, const QString& proxyPort)
{
    fileOrError.clear();
    try {
        TVqHTTP http;
        http.SetTimeout(kDownloadTimeoutMs);
        http.SetUserAgent(QStringLiteral("Mozilla/4.0 (compatible; %1)").arg(productName).toUtf8());
        ApplyProxy(http, proxyHost, proxyPort, proxyUser, proxyPassword);
        // `address` is a reference, so that the place a redirect led to comes back in `url`; the
        // signature's address is built from that.
        const auto fetch = [&](QString& address, qint64 limit, QByteArray& body) {
            http.SetMaxDocumentSize(limit);
            if (!http.HTTPMethod("GET", address) || http.ResultCode() != 200) {
                fileOrError = FailureText(http, address);
                return false;
            }
            body = http.Document();
            return true;
        };
        QByteArray installer;
        QByteArray signature;
        http.SetProgressHandler(progress);
        if (!fetch(url, kMaxInstallerBytes, installer))
            return false;
        // Progress covers the installer alone; with the handler left on, the signature's request
        // would report as well.
        http.SetProgressHandler({});
        // The signature comes from the same source as the installer.
        QString signatureUrl = url + QStringLiteral(".sig");
        if (!fetch(signatureUrl, kMaxSignatureBytes, signature))
            return false;
        const QString folder = InstallerFolder();
        const QString path = folder + u'/' + QLatin1String(kInstallerName);
        // The empty folder is tested first, so that `path`, which would then be
        // "/LockmereInstaller", is not used. The file name is fixed, so nothing from the address
        // gets into the path.
        if (folder.isEmpty() || !WriteExecutable(path, installer, 0700) ||
            !WriteExecutable(SignatureFilePath(path), signature, 0600)) {
            fileOrError = Translate("The update could not be saved.");
            return false;
        }
        fileOrError = path;
        return true;
    } catch (const std::exception& e) {
        fileOrError = QString::fromUtf8(e.what());
        return false;
    }
}

bool StartVerifiedInstaller(const QString& installer)
{
    const QByteArray name = QFile::encodeName(installer);
    // Checked and started through one open file, so it cannot be swapped in between.
    const TFileDescriptor fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW));
    if (fd.Get() < 0)
        return false;
    // The open leaves out O_CLOEXEC so that the child inherits the descriptor under the same
    // number: "/proc/self/fd/7" in the child is its own descriptor 7. It is also read-only,
    // because Linux refuses to run a file that is open for writing.
    const QString opened = QStringLiteral("/proc/self/fd/%1").arg(fd.Get());
    const TFileTrust trust = VerifyFileSignature(opened, SignatureFilePath(installer), TrustAnchorsPath());
    // A valid signature is not enough: a file properly signed under another name is refused too.
    if (!trust.trusted || trust.signerName != MakerSignerName())
        return false;
    // The child runs the file it inherits through the descriptor.
    const QByteArray program = opened.toLatin1();
    char* const argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(InstallerArgument),
                          nullptr};
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return false;
    // The installer leads a session of its own, detached from this program's terminal, as the
    // program quits soon after the start.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn returns the error number itself. Zero means that the child was started, not that
    // the installation succeeded.
    const int result = posix_spawn(&pid, program.constData(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return result == 0;
}

bool CheckForUpdate(QWidget* owner, bool allowBetas, TWebUpdateOutput& output, bool withProgress,
                    const std::function<void()>& finished, const std::function<void()>& cancel,
                    const TDownloadProgress& progress)
{
    output = {};
    const QString url = BuildUpdateCheckURL(allowBetas);
    QStringList sources;
    QString releaseNotes;
    QString version;
    bool offered = false;
    {
        // This block closes the progress window before the offer is shown, so its Cancelled flag
        // is copied out at the end. QueryUpdate is not given the window; it finds it through
        // IsUpdateCancelled.
        std::unique_ptr<TFrmProgressDlg> dialog;
        if (withProgress) {
            dialog =
                ShowProgressDlg(owner, Translate("Please wait while we check for a new version..."), true);
            if (cancel)
                dialog->OnCancel = [cancel](TFrmProgressDlg*) { cancel(); };
        }
        offered = QueryUpdate(owner, url, output.ErrorText, sources, releaseNotes, version);
        output.Cancelled = dialog && dialog->Cancelled;
    }
    // A check that was cancelled or failed with a text leaves the stored time alone, so it does
    // not count as done.
    if (!output.Cancelled && (offered || output.ErrorText.trimmed().isEmpty()))
        WriteSettingDateTime(siWebUpdateLastCheck, QDateTimeToDateTime(QDateTime::currentDateTime()));
    if (!offered)
        return false;

    const int answer = Ui().AskToInstall ? Ui().AskToInstall(owner, releaseNotes, version)
                                         : ShowUpdateAvailable(owner, releaseNotes, version);
    // Declining still returns true: the result tells that an update was offered, and
    // InstallerStarted tells whether the installer runs.
    if (answer != 1)
        return true;

    BeginBusyCursor();
    QString installer;
    // The loop variable is a copy because DownloadFile rewrites the address on a redirect. The
    // proxy is looked up for each source, as it depends on the address. The first source that
    // delivers both files ends the loop.
    for (QString source : sources) {
        const TProxyAddress proxy = GetProxyForURL(source);
        const QString user = GetProxyUser(owner, proxy.Host, true);
        const ISecureStringW password = GetProxyPassword(owner, proxy.Host, false);
        QString fileOrError;
        bool downloaded = false;
        const auto token = std::make_shared<TLmCancelToken>();
        RunBeside(
            [&] {
                downloaded = DownloadFile(source, QStringLiteral("Lockmere"), proxy.Host, fileOrError,
                                          progress, password, user, proxy.Port);
            },
            token);
        if (downloaded) {
            installer = fileOrError;
            break;
        }
    }
    // A failed download and a failed verification end in the same message, with InstallerStarted
    // left false.
    if (!installer.isEmpty() && StartVerifiedInstaller(installer))
        output.InstallerStarted = true;
    else {
        const QString text = Translate("Error: this update won't go through the normal process.");
        if (Ui().ShowError)
            Ui().ShowError(owner, text);
        else
            ModalMessage(TLoopSite::WebUpdateError, owner, QMessageBox::Critical, QStringLiteral("Lockmere"),
                         text);
    }
    // Reached only after the user accepted, whether or not the installer started.
    if (finished)
        finished();
    EndBusyCursor();
    return true;
}

void ShowLatestVersionMessage(QWidget* owner)
{
    const QString text =
        TranslateFormat("You are running the latest version of %s.", {QStringLiteral("Lockmere")}) +
        QStringLiteral("\r\n\r\n") + Translate("Thank you for staying up-to-date!");
    if (Ui().ShowInformation)
        Ui().ShowInformation(owner, text);
    else
        ModalMessage(TLoopSite::WebUpdateLatest, owner, QMessageBox::Information, QStringLiteral("Lockmere"),
                     text);
}

bool RunUpdateCheck(QWidget* owner, bool allowBetas, bool manual, bool latestMessage)
{
    TWebUpdateOutput output;
    const bool offered = CheckForUpdate(owner, allowBetas, output, true);
    if (output.InstallerStarted) {
        // The installer replaces the program: it ends once the call has returned.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
        return offered;
    }
    // An accepted update that failed has already shown its message in CheckForUpdate, so `offered`
    // ends the matter here. An automatic check without an offer stays silent.
    if (!manual || offered)
        return offered;
    if (!output.ErrorText.isEmpty()) {
        if (Ui().ShowError)
            Ui().ShowError(owner, output.ErrorText);
        else
            ModalMessage(TLoopSite::WebUpdateCheckError, owner, QMessageBox::Critical,
                         QStringLiteral("Lockmere"), output.ErrorText);
    } else if (!output.Cancelled && latestMessage) {
        ShowLatestVersionMessage(owner);
    }
    return offered;
}

void SetWebUpdateUi(TWebUpdateUi ui)
{
    // The whole set is replaced, so a member left empty in `ui` brings back the built-in window.
    Ui() = std::move(ui);
}

} // namespace lm
