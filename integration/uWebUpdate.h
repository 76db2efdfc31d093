// The update check: the question to the maker's update service, the answer's rules, the
// installer's download, its signature check and its start.
#pragma once

#include "foundation/uConstants.h"
#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace lm {

inline constexpr TBuiltInStringSetting UpdateServiceHostSetting{"UpdateServiceHost", "update.tervalon.com"};
inline constexpr char InstallerArgument[] = "/StartAgent=Y";

struct TWebUpdateOutput
{
    QString ErrorText;
    bool Cancelled = false;
    bool InstallerStarted = false;
};

struct TUpdateOffer
{
    QString Version;
    // Distinct, in the reply's order.
    QStringList Sources;
    QString ReleaseNotesUrl;
};

using TDownloadProgress = std::function<void(qint64 received, qint64 total)>;

// The subject name the installer's signing certificate must carry (a build setting).
QString MakerSignerName();

// 1 when forced or daily (0), 30 for monthly (2), else 7.
int GetUpdateIntervalDays(bool forced, int interval);
// "https://<host>/check/1/<kernel release>/LMW4/<language>/<build>/<Y or empty>".
QString BuildUpdateCheckURL(bool allowBetas);
// The offer of a reply; nothing for a reply that offers no usable update or is no JSON.
std::optional<TUpdateOffer> ParseUpdateReply(const QByteArray& body);

// The Cancelled flag of the topmost progress window; false when there is none.
bool IsUpdateCancelled();

// True when an update is offered. The request runs on a worker while the caller's thread keeps
// its events going, and the progress window's Cancel stops it.
bool QueryUpdate(QWidget* owner, const QString& url, QString& errorText, QStringList& sources,
                 QString& releaseNotesUrl, QString& version);

struct TReleaseNotes;
// The release notes page, fetched over https only on a worker while this thread keeps its events
// going; HTML when the answer says it is.
TReleaseNotes FetchReleaseNotes(const QString& url);

// Downloads the installer (and its ".sig") under a fixed name in the private temporary folder;
// on success `fileOrError` is the installer's path, else the error text. `url` follows redirects.
bool DownloadFile(QString& url, const QString& productName, const QString& proxyHost, QString& fileOrError,
                  const TDownloadProgress& progress, const ISecureStringW& proxyPassword,
                  const QString& proxyUser, const QString& proxyPort);

// Opens the installer once, checks that file's signature and signer, and starts it from the
// opened file with the installer's argument; false when any of it fails.
bool StartVerifiedInstaller(const QString& installer);

// The whole check; true when an update was offered.
bool CheckForUpdate(QWidget* owner, bool allowBetas, TWebUpdateOutput& output, bool withProgress,
                    const std::function<void()>& finished = {}, const std::function<void()>& cancel = {},
                    const TDownloadProgress& progress = {});

void ShowLatestVersionMessage(QWidget* owner);

// The check as the shell runs it (ILmUpdates::CheckForUpdate): a started installer ends the
// program; a manual check shows a failure or, with `latestMessage`, when nothing is offered and
// it was not cancelled, the latest-version message; the automatic one shows nothing else.
bool RunUpdateCheck(QWidget* owner, bool allowBetas, bool manual, bool latestMessage = true);

// What the check shows, replaceable by tests; an empty member keeps the window or message box.
struct TWebUpdateUi
{
    // The offer window's result: 1 Yes, 0 No or Remind Me Later.
    std::function<int(QWidget* owner, const QString& releaseNotesUrl, const QString& version)> AskToInstall;
    std::function<void(QWidget* owner, const QString& text)> ShowError;
    std::function<void(QWidget* owner, const QString& text)> ShowInformation;
};
void SetWebUpdateUi(TWebUpdateUi ui);

} // namespace lm
