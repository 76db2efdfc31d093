// What the main window's whole-vault commands do apart from their windows: the repair of a
// vault folder's own files, the restore of a backup over the open vault's folder, the rich-icon
// download run over the logins, and the Wi-Fi log file.
#pragma once

#include "foundation/uIntegrationServices.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace lm {

class TKeychain;

// Copies the format's missing folder files from the template folder of `kind`, then lets the
// format repair its own files; true when anything changed.
bool RepairVaultFolder(TKeychain& vault, int kind);
// "Your %s has been repaired." or "Your %s is healthy. ...".
QString RepairMessage(bool changed);
// Copies the folder files of `kind` that `folder` lacks from the template folder; whether any.
bool CopyMissingFolderFiles(const QString& folder, int kind);

// The file steps of a restore over the open vault; tests inject failing ones.
struct TFolderOps
{
    std::function<bool(const QString& source, const QString& target)> CopyTree;
    std::function<bool(const QString& from, const QString& to)> Rename;
    std::function<void(const QString& folder)> Remove;
    // Swaps two folders in one step; false where the file system cannot.
    std::function<bool(const QString& first, const QString& second)> Exchange;
};
// Plain filesystem steps.
TFolderOps DefaultFolderOps();
// Puts the restored folder in place of `vaultFolder`: the copy is made beside it first, then the
// two folders swap names in one step (or, where the file system cannot, the old folder steps
// aside and the copy takes its name, under a record beside the vault that FinishVaultReplace
// reads), and the old folder and the restored one are removed. After any failure the old vault
// is whole under its own name and no copy stays.
bool ReplaceVaultFolder(const QString& vaultFolder, const QString& restored, const TFolderOps& ops);
// Finishes a replacement that was stopped part way (the vault's name missing: the whole copy
// takes it, else the old folder goes back) and removes what it left; true when there was one.
bool FinishVaultReplace(const QString& vaultFolder);

// One login whose rich icon is fetched.
struct TIconTarget
{
    QByteArray Site;
    QString Location;
    QString IconFile;
    qint32 Age = 0;
};

// The icon download over a list of logins, one download at a time.
class TIconDownloadRun
{
  public:
    struct THooks
    {
        // Whether login `index` needs its icon, with its target filled.
        std::function<bool(size_t index, TIconTarget& target)> Needs;
        // The download's handle; its `done` is called on the main thread when it ended.
        std::function<std::shared_ptr<IThumbDownload>(const TIconTarget& target, TThumbDownloadDone done)>
            Start;
        std::function<bool(const TIconTarget& target)> Succeeded;
        // Position (1-based) among `total` and the location, whenever a download starts.
        std::function<void(int position, int total, const QString& location)> Progress;
        std::function<void(int downloaded, int failed)> Finished;
    };

    TIconDownloadRun(size_t total, THooks hooks);
    // Finds the first login to fetch; with none the run finishes at once.
    void Begin();
    void Cancel();
    bool Running() const { return m_running; }
    int Attempts() const { return m_attempts; }
    int Downloaded() const { return m_downloaded; }

  private:
    void StartNext();
    void Ended();
    void Finish();

    size_t m_total;
    THooks m_hooks;
    qsizetype m_position = -1;
    int m_attempts = 0;
    int m_downloaded = 0;
    bool m_cancelled = false;
    bool m_running = false;
    TIconTarget m_current;
    std::shared_ptr<IThumbDownload> m_download;
};

// "We have downloaded %d icons. ..." for the summary message.
QString IconSummaryText(int downloaded, int failed);
// What the icon service is told of a location: its scheme and host only; empty for no web
// address.
QByteArray IconSiteOfLocation(const QString& location);

// Writes the Wi-Fi log as a new file in this run's private folder (O_EXCL, O_NOFOLLOW, 0600);
// its path, or empty on failure.
QString WriteWiFiLog(const QStringList& lines, const QString& folder = {});

} // namespace lm
