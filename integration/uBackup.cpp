#include "integration/uBackup.h"

#include "foundation/VqFile.h"
#include "foundation/uBroker.h"
#include "foundation/uDates.h"
#include "foundation/uFileProcs.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "integration/uBackupFiles.h"
#include "integration/uRestore.h"
#include "platform/components/Zip2.h"
#include "platform/win/WinRegistry.h"
#include "shell/fErrorDlg.h"
#include "ui/fProgressDlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <exception>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lm {

namespace {

std::atomic<int> g_running{0};

// Backups are written under ".lmbackup-<pid>-<name>.partial" (and libzip's own temporary name
// after it): hidden, never a backup name, and known as stale once that process is gone.
const QString kPartialPrefix = QStringLiteral(".lmbackup-");

QString PartialName(const QString& finalName)
{
    return QStringLiteral("%1%2-%3.partial").arg(kPartialPrefix).arg(::getpid()).arg(finalName);
}

// The last failure, with its time, beside the backup settings: the diagnostics report shows it.
const QString kLastFailureValue = QStringLiteral("LastBackupFailure");
// The failure a scheduled backup last told the user of.
const QString kToldFailureValue = QStringLiteral("BackupFailureTold");

// A reason without the names it quotes (they carry times and process numbers), so that the same
// failure is known again.
QString FailureKey(const QString& reason)
{
    static const QRegularExpression quoted(QStringLiteral("\"[^\"]*\""));
    return QString(reason).remove(quoted);
}

void RemoveStalePartials(const QString& folder)
{
    const QStringList names =
        QDir(folder).entryList({kPartialPrefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const qsizetype dash = name.indexOf(u'-', kPartialPrefix.size());
        bool ok = false;
        const qint64 pid = name.mid(kPartialPrefix.size(), dash - kPartialPrefix.size()).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            QFile::remove(JoinPath(folder, name));
    }
}

bool SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool IsBackupDue()
{
    if (!ReadSettingBool(siAutoBackup))
        return false;
    const TDateTime last = ReadSettingDateTime(siBackupLastCheck);
    const TDateTime now = QDateTimeToDateTime(QDateTime::currentDateTime());
    if (last == 0) {
        WriteSettingDateTime(siBackupLastCheck, now);
        return false;
    }
    return std::trunc(now - last) >= GetBackupIntervalDays();
}

int GetBackupIntervalDays()
{
    switch (ReadSettingInteger(siBackupInterval)) {
    case 1:
        return 7;
    case 2:
        return 30;
    default:
        return 1;
    }
}

bool IsBackupRunning()
{
    return g_running.load() > 0;
}

int CheckBackupTarget(const QString& vaultPath, const QString& fileExtension, int mode)
{
    Q_UNUSED(fileExtension);
    Q_UNUSED(mode);
    if (!IsExistingFolder(vaultPath))
        return btNoVault;
    const QString folder = ReadSettingString(siBackupPath, true);
    if (!IsExistingFolder(folder) && !CreateFolderTree(folder))
        return btNoFolder;
    if (!IsFolderWritable(folder))
        return btNotWritable;
    return btReady;
}

QString BackupFailureMessage(const QString& reason)
{
    const QString why = reason.isEmpty() ? Translate("The backup file could not be written.") : reason;
    return TranslateFormat("%s could not back up your %s.\r\n\r\n%s",
                           {QStringLiteral("Lockmere"), Translate("Lockmere Vault"), why});
}

namespace {

void WriteLastFailure(TRegistry& registry, const QString& reason)
{
    const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODate);
    registry.WriteString(kLastFailureValue,
                         stamp + QStringLiteral(" ") + (reason.isEmpty() ? QStringLiteral("-") : reason));
}

} // namespace

void KeepBackupFailure(const QString& reason)
{
    TRegistry registry(HKEY_CURRENT_USER);
    if (registry.OpenKey(GetSettingKeyPath(siBackupPath), true))
        WriteLastFailure(registry, reason);
}

QString LastBackupFailure()
{
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKeyReadOnly(GetSettingKeyPath(siBackupPath)))
        return {};
    return registry.ReadString(kLastFailureValue);
}

bool NoteBackupEnd(bool succeeded, const QString& reason, bool scheduled)
{
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKey(GetSettingKeyPath(siBackupPath), true))
        return !succeeded && !scheduled;
    if (succeeded) {
        // A later failure is news again, whatever its reason.
        registry.DeleteValue(kToldFailureValue);
        return false;
    }
    WriteLastFailure(registry, reason);
    if (!scheduled)
        return true;
    const QString key = FailureKey(reason);
    if (registry.ValueExists(kToldFailureValue) && registry.ReadString(kToldFailureValue) == key)
        return false;
    registry.WriteString(kToldFailureValue, key);
    return true;
}

void StartBackup(QWidget* owner, const QString& vaultPath, bool scheduled, int mode, TBackupDone done)
{
    auto* backup = new TLmBackup(owner, vaultPath, scheduled, mode, false);
    QObject::connect(backup, &TLmBackup::Finished, backup, [backup, done = std::move(done)](bool succeeded) {
        const QPointer<QWidget> owner = backup->Owner();
        if (NoteBackupEnd(succeeded, backup->ErrorText(), backup->IsScheduled()))
            ShowErrorDialog(backup->IsScheduled() ? nullptr : owner.data(),
                            BackupFailureMessage(backup->ErrorText()));
        if (done)
            done(succeeded);
        backup->deleteLater();
    });
    backup->Start(true);
}

bool RunBackupAndWait(const QString& vaultPath, int mode)
{
    TLmBackup backup(nullptr, vaultPath, false, mode, true);
    backup.Start(false);
    backup.Wait();
    return backup.Succeeded();
}

QString GetComServerPath(const QString& classId)
{
    const QString braced = classId.startsWith(u'{') ? classId : u'{' + classId + u'}';
    TRegistry registry(HKEY_LOCAL_MACHINE);
    if (!registry.OpenKeyReadOnly(QStringLiteral("Software\\Classes\\CLSID\\%1\\InprocServer32").arg(braced)))
        return {};
    try {
        return registry.ReadString(QString());
    } catch (const ERegistryException&) {
        return {};
    }
}

bool IsComServerPresent(const QString& classId)
{
    const QString path = GetComServerPath(classId);
    return !path.isEmpty() && IsExistingFile(path);
}

TLmBackup::TLmBackup(QWidget* owner, QString vaultPath, bool scheduled, int mode, bool silent)
    : m_owner(owner), m_vaultPath(std::move(vaultPath)), m_scheduled(scheduled), m_mode(mode),
      m_silent(silent)
{
}

TLmBackup::~TLmBackup()
{
    RequestStop();
    Wait();
}

void TLmBackup::Start(bool notify)
{
    m_notify = notify;
    ++g_running;
    m_thread = std::jthread([this](const std::stop_token& stop) { Execute(stop); });
}

void TLmBackup::RequestStop()
{
    m_thread.request_stop();
}

void TLmBackup::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

void TLmBackup::OnMainThread(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void TLmBackup::ShowProgress()
{
    if (!m_progress)
        m_progress = ShowProgressDlg(
            m_owner,
            TranslateFormat("Please wait while we back up your %s...", {Translate("Lockmere Vault")}), false);
}

void TLmBackup::CloseProgress()
{
    m_progress.reset();
}

void TLmBackup::Execute(const std::stop_token& stop)
{
    const bool showsProgress = m_notify && !m_scheduled && !m_silent;
    if (showsProgress)
        OnMainThread([this] { ShowProgress(); });
    if (m_scheduled && m_notify) {
        // Stored before the attempt, on the main thread, so that a failing backup is not tried
        // again before the next interval.
        const TDateTime now = QDateTimeToDateTime(QDateTime::currentDateTime());
        OnMainThread([now] { WriteSettingDateTime(siBackupLastCheck, now); });
    }
    bool succeeded = false;
    try {
        succeeded = !stop.stop_requested() && WriteBackup(stop);
    } catch (const std::exception& error) {
        m_errorText = QString::fromLocal8Bit(error.what());
    }
    m_succeeded = succeeded;
    int running = g_running.load();
    while (running > 0 && !g_running.compare_exchange_weak(running, running - 1)) {
    }
    if (!m_notify)
        return;
    OnMainThread([this, showsProgress] {
        if (showsProgress)
            CloseProgress();
        Wait();
        emit Finished(m_succeeded);
    });
}

bool TLmBackup::WriteBackup(const std::stop_token& stop)
{
    if (m_mode != kBackupModeZip) {
        m_errorText = QStringLiteral("Unknown backup mode %1.").arg(m_mode);
        return false;
    }
    const QString folder = ReadSettingString(siBackupPath, true);
    if (!IsExistingFolder(folder) && !BrokerForceFolders(folder)) {
        m_errorText = QStringLiteral("Cannot create the backup folder \"%1\": %2.")
                          .arg(folder, SysErrorMessage(FolderMakeError(folder)));
        return false;
    }
    RemoveStalePartials(folder);
    // A restore killed beside the vault left its staging copy there.
    RemoveStaleRestoreFolders(QFileInfo(m_vaultPath).path());
    const QString extension = BackupExtension(m_vaultPath);
    const QDateTime started = QDateTime::currentDateTime();
    const QString partial = JoinPath(folder, PartialName(BackupFileName(m_vaultPath, started, 0, extension)));

    TZip2 zip;
    zip.SetStopRequest([&stop] { return stop.stop_requested(); });
    // The items are counted for the name from the bytes the archive reads: each file once.
    const TBackupItemTally tally(m_vaultPath);
    zip.SetMemberTally(
        [&tally](const QString& member, QByteArrayView bytes) { return tally(member, bytes); });
    const bool written = zip.NewZip(partial) && zip.AppendFolder(m_vaultPath) && !stop.stop_requested() &&
                         zip.WriteZipAndClose() && !stop.stop_requested();
    const QString target =
        JoinPath(folder, BackupFileName(m_vaultPath, started, int(zip.Tally()), extension));
    // The copy of the vault is for this user's eyes alone, as the vault folder is.
    const bool renamed =
        written && ::chmod(QFile::encodeName(partial).constData(), 0600) == 0 &&
        ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) == 0;
    if (!renamed) {
        const int error = errno;
        m_errorText =
            written ? QStringLiteral("Cannot name the backup \"%1\": %2.").arg(target, SysErrorMessage(error))
                    : zip.LastErrorText();
        zip.CloseZip();
        QFile::remove(partial);
        return false;
    }
    SyncFolder(folder);
    m_backupFile = target;
    if (m_scheduled) {
        const int keep = ReadSettingInteger(siBackupGrowth);
        if (keep > 0)
            PruneBackups(ListVaultBackups(folder, m_vaultPath), keep, target);
    }
    return true;
}

} // namespace lm
