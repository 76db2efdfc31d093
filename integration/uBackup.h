// The backup engine: a vault folder copied into one zip file in the backup folder on a worker
// thread, on a schedule or on demand, with the schedule's settings and the count of running
// backups.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace lm {

class TFrmProgressDlg;

// The only archive mode there is.
inline constexpr int kBackupModeZip = 2;

// CheckBackupTarget's answers.
enum : int {
    btReady = 0,
    btNoVault = 1,
    btNotWritable = 3,
    // The backup folder is missing and could not be made.
    btNoFolder = 4,
};

// Called on the main thread after a backup ended, with whether its file is whole.
using TBackupDone = std::function<void(bool succeeded)>;

// False when setting 51 is off. With no date in setting 53 the time is stored there and the
// answer is false, so the first backup falls due one interval after first use.
bool IsBackupDue();
// 7 for setting 52 = 1, 30 for 2, else 1.
int GetBackupIntervalDays();
bool IsBackupRunning();
// btNoVault when the vault path is no folder; the backup folder of setting 54 is made when it
// is missing (btNoFolder when it cannot be), btNotWritable when it cannot be written, else
// btReady.
int CheckBackupTarget(const QString& vaultPath, const QString& fileExtension, int mode);
// Starts a backup that frees itself when it ends; a manual one shows the progress window over
// `owner`, a scheduled one stores its time in setting 53 and prunes by setting 55 once its file
// is whole. A failure is kept (LastBackupFailure) and shown: over `owner` for a manual backup,
// for a scheduled one only when its reason is not the one last told. `done` may be empty.
void StartBackup(QWidget* owner, const QString& vaultPath, bool scheduled, int mode, TBackupDone done);
// The user's message for a backup that failed for `reason` (the engine's own text).
QString BackupFailureMessage(const QString& reason);
// Notes the end of a backup beside the backup settings: a failure with its time and reason, and
// for a scheduled backup the reason told; true when the user is to be told of this failure.
bool NoteBackupEnd(bool succeeded, const QString& reason, bool scheduled);
// The last failure noted, "<ISO time> <reason>"; empty when none.
QString LastBackupFailure();
// Notes a backup refused before it began (its target checked), as a failure's reason is noted.
void KeepBackupFailure(const QString& reason);
// A silent backup; blocks until it has ended and answers whether its file is whole.
bool RunBackupAndWait(const QString& vaultPath, int mode);

// The file registered for a class ("{...}" or without braces) in the machine hive's class keys;
// empty when none.
QString GetComServerPath(const QString& classId);
bool IsComServerPresent(const QString& classId);

class TLmBackup : public QObject
{
    Q_OBJECT
  public:
    TLmBackup(QWidget* owner, QString vaultPath, bool scheduled, int mode, bool silent);
    // Asks a running backup to stop and waits for it.
    ~TLmBackup() override;

    // With `notify`, Finished comes through the event loop of this object's thread.
    void Start(bool notify);
    void RequestStop();
    // Blocks until the worker has ended.
    void Wait();

    bool Succeeded() const { return m_succeeded; }
    // The finished backup file; empty when none was made.
    QString BackupFile() const { return m_backupFile; }
    QString ErrorText() const { return m_errorText; }
    bool IsScheduled() const { return m_scheduled; }
    QWidget* Owner() const { return m_owner; }

  signals:
    void Finished(bool succeeded);

  private:
    void Execute(const std::stop_token& stop);
    bool WriteBackup(const std::stop_token& stop);
    void OnMainThread(std::function<void()> call);
    void ShowProgress();
    void CloseProgress();

    QPointer<QWidget> m_owner;
    QString m_vaultPath;
    bool m_scheduled;
    int m_mode;
    bool m_silent;
    bool m_notify = false;
    std::atomic<bool> m_succeeded{false};
    QString m_backupFile;
    QString m_errorText;
    std::unique_ptr<TFrmProgressDlg> m_progress;
    std::jthread m_thread;
};

} // namespace lm
