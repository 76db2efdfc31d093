/*
 * Works on the vault as files on disk and reports each outcome as a bool, a text or a path. A
 * folder replacement first writes a record naming its two temporary folders; FinishVaultReplace
 * reads it to complete or undo a run that stopped part way. The icon run is driven by callbacks:
 * StartNext starts one download, its end reaches Ended, and Ended moves on until Finish reports
 * the counts.
 */
#include "shell/uVaultCommands.h"

#include "foundation/VqFile.h"
#include "foundation/uFileProcs.h"
#include "foundation/uHTTP.h"
#include "foundation/uRandom.h"
#include "foundation/uTemp.h"
#include "foundation/uTranslate.h"
#include "shell/uNewVault.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uVaultFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace lm {

namespace fs = std::filesystem;

bool CopyMissingFolderFiles(const QString& folder, int kind)
{
    const auto [first, second] = VaultExtraFiles(kind);
    const QString templateFolder = VaultTemplateFolder(kind);
    bool copied = false;
    for (const QString& name : {first, second}) {
        // An empty name is an unused slot, and a file already in the folder is left as it is,
        // whatever it holds.
        if (name.isEmpty() || QFileInfo::exists(folder + u'/' + name))
            continue;
        if (CopyFileReplacing(templateFolder + u'/' + name, folder + u'/' + name))
            copied = true;
    }
    return copied;
}

bool RepairVaultFolder(TKeychain& vault, int kind)
{
    // Marking the folder as a system folder has no Linux counterpart.
    const bool copied = CopyMissingFolderFiles(vault.Path(), kind);
    // Called on its own line, not inside the return: there || would skip the format's repair
    // whenever a file had been copied.
    const bool repaired = vault.GetFormat()->RepairVault();
    return copied || repaired;
}

QString RepairMessage(bool changed)
{
    const QString noun = Translate("Lockmere Vault");
    return changed
               ? TranslateFormat("Your %s has been repaired.", {noun})
               : TranslateFormat("Your %s is healthy.\r\n\r\nNo errors or problems have been found.", {noun});
}

TFolderOps DefaultFolderOps()
{
    TFolderOps ops;
    ops.CopyTree = [](const QString& source, const QString& target) {
        std::error_code error;
        // Symbolic links are copied as links, not followed. An error can leave part of the tree at
        // the target, so the caller has to remove it.
        fs::copy(source.toStdString(), target.toStdString(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        return !error;
    };
    ops.Rename = [](const QString& from, const QString& to) {
        std::error_code error;
        fs::rename(from.toStdString(), to.toStdString(), error);
        return !error;
    };
    ops.Remove = [](const QString& folder) {
        std::error_code error;
        fs::remove_all(folder.toStdString(), error);
    };
    ops.Exchange = [](const QString& first, const QString& second) {
        // Both names must exist. The swap happens as a whole or not at all, so after a false the
        // caller can go on to the two renames from an unchanged state.
        return ::renameat2(AT_FDCWD, QFile::encodeName(first).constData(), AT_FDCWD,
                           QFile::encodeName(second).constData(), RENAME_EXCHANGE) == 0;
    };
    return ops;
}

namespace {

// The record of a replacement under way, beside the vault folder: the copy's name and the old
// folder's name while it steps aside, so that the next start can finish or undo it.
QString ReplaceRecordPath(const QString& vaultFolder)
{
    const QFileInfo info(vaultFolder);
    // For a vault folder /data/Home the record is /data/.Home.replacing.
    return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".replacing");
}

bool WriteReplaceRecord(const QString& vaultFolder, const QString& incoming, const QString& aside)
{
    const QByteArray text = QFile::encodeName(incoming) + '\n' + QFile::encodeName(aside) + '\n';
    return WriteTextFileSafely(ReplaceRecordPath(vaultFolder), text, false);
}

// The record's own temporaries, which a kill between a write's link and its rename leaves beside
// the vault: only a replacement writes them, and none runs while this one does.
void RemoveReplaceRecordTemporaries(const QString& vaultFolder)
{
    const QFileInfo record(ReplaceRecordPath(vaultFolder));
    // A temporary is a dot, up to 64 bytes of the record's name, then ".lmw" and eight characters
    // from a-z and 0-9, which makes the suffix 12 bytes. For the record .Home.replacing, the file
    // ..Home.replacing.lmwab12cd34 matches. Names are compared as encoded bytes, so the cut at 64
    // counts bytes, not characters.
    const QByteArray base = QFile::encodeName(record.fileName()).left(64);
    QDir parent(record.path());
    const QStringList names = parent.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QByteArray native = QFile::encodeName(name);
        const QByteArray suffix = native.mid(1 + base.size());
        if (!native.startsWith('.') || native.mid(1, base.size()) != base || suffix.size() != 12 ||
            !suffix.startsWith(".lmw") || !std::all_of(suffix.begin() + 4, suffix.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            }))
            continue;
        QFile::remove(parent.filePath(name));
    }
}

} // namespace

bool ReplaceVaultFolder(const QString& vaultFolder, const QString& restored, const TFolderOps& ops)
{
    const QString parent = QFileInfo(vaultFolder).path();
    // Both names lie in the vault's own parent folder, so each rename stays within one directory.
    // The leading dot on the copy's name is also what FinishVaultReplace checks before it accepts
    // a record.
    const QString incoming = parent + QStringLiteral("/.") + NewUUID();
    const QString aside = parent + u'/' + NewUUID();
    const QString record = ReplaceRecordPath(vaultFolder);
    RemoveReplaceRecordTemporaries(vaultFolder);
    // The record comes first, so that a copy or a folder set aside by a run that was killed is
    // found and removed by FinishVaultReplace; it goes last, once they are.
    if (!WriteReplaceRecord(vaultFolder, incoming, aside))
        return false;
    if (!ops.CopyTree(restored, incoming)) {
        ops.Remove(incoming);
        QFile::remove(record);
        return false;
    }
    // One step where the file system can swap two folders: the vault's name never goes missing.
    if (ops.Exchange && ops.Exchange(incoming, vaultFolder)) {
        // After the swap this name holds the old vault, so this removes the old folder, not the
        // copy.
        ops.Remove(incoming);
        ops.Remove(restored);
        QFile::remove(record);
        return true;
    }
    if (!ops.Rename(vaultFolder, aside)) {
        ops.Remove(incoming);
        QFile::remove(record);
        return false;
    }
    if (!ops.Rename(incoming, vaultFolder)) {
        ops.Remove(incoming);
        // If the old folder cannot go back, the record stays: it is what lets FinishVaultReplace
        // find the folder under its aside name and rename it later.
        if (ops.Rename(aside, vaultFolder))
            QFile::remove(record);
        return false;
    }
    ops.Remove(restored);
    ops.Remove(aside);
    QFile::remove(record);
    return true;
}

bool FinishVaultReplace(const QString& vaultFolder)
{
    if (vaultFolder.isEmpty())
        return false;
    const QString record = ReplaceRecordPath(vaultFolder);
    RemoveReplaceRecordTemporaries(vaultFolder);
    const QList<QByteArray> lines = ReadFileRaw(record).split('\n');
    // Splitting empty content gives a single piece, so with no record text there is nothing to
    // finish.
    if (lines.size() < 2)
        return false;
    const QString incoming = QFile::decodeName(lines[0]);
    const QString aside = QFile::decodeName(lines[1]);
    const QString parent = QFileInfo(vaultFolder).path();
    // Only names beside the vault, as ReplaceVaultFolder makes them.
    if (QFileInfo(incoming).path() != parent || QFileInfo(aside).path() != parent ||
        !QFileInfo(incoming).fileName().startsWith(u'.'))
        return false;
    const TFolderOps ops = DefaultFolderOps();
    bool placed = QFileInfo(vaultFolder).isDir();
    // Killed between the renames: the whole copy takes the name, else the old folder goes back.
    if (!placed && QFileInfo(incoming).isDir())
        placed = ops.Rename(incoming, vaultFolder);
    if (!placed && QFileInfo(aside).isDir())
        placed = ops.Rename(aside, vaultFolder);
    // The record is kept here, so a later call can try again.
    if (!placed)
        return false;
    // With the vault in place, a folder still under this name is either an unfinished copy or,
    // after a swap, the old vault.
    if (QFileInfo(incoming).isDir())
        ops.Remove(incoming);
    if (QFileInfo(aside).isDir())
        ops.Remove(aside);
    QFile::remove(record);
    return true;
}

TIconDownloadRun::TIconDownloadRun(size_t total, THooks hooks) : m_total(total), m_hooks(std::move(hooks)) {}

void TIconDownloadRun::Begin()
{
    m_running = true;
    m_position = -1;
    m_attempts = 0;
    m_downloaded = 0;
    m_cancelled = false;
    StartNext();
}

void TIconDownloadRun::StartNext()
{
    // The position starts at -1 and is raised before the test, so the total is cast to a signed
    // type for the comparison. With three logins of which the second needs no icon, the run starts
    // index 0, returns, and on the next call skips 1 and starts 2, shown as 3 of 3.
    while (++m_position < qsizetype(m_total)) {
        TIconTarget target;
        if (!m_hooks.Needs(size_t(m_position), target))
            continue;
        m_current = target;
        ++m_attempts;
        if (m_hooks.Progress)
            m_hooks.Progress(int(m_position) + 1, int(m_total), target.Location);
        // The callback holds this object's address, so the run must outlive a download that can
        // still report its end.
        m_download = m_hooks.Start(target, [this] { Ended(); });
        if (m_download)
            return;
        // A download that could not start counts as not retrieved.
    }
    Finish();
}

void TIconDownloadRun::Ended()
{
    if (!m_running)
        return;
    // Asked even after a cancel, so an icon that arrived before the stop took effect is still
    // counted.
    if (m_hooks.Succeeded && m_hooks.Succeeded(m_current))
        ++m_downloaded;
    m_download.reset();
    if (m_cancelled)
        Finish();
    else
        StartNext();
}

void TIconDownloadRun::Cancel()
{
    if (!m_running)
        return;
    m_cancelled = true;
    // A stop is only requested here; the run finishes when the download's callback reaches Ended,
    // which sees the cancel flag and starts nothing more.
    if (m_download)
        m_download->RequestStop();
    else
        Finish();
}

void TIconDownloadRun::Finish()
{
    if (!m_running)
        return;
    // Cleared before the hook is called, so the hook sees a run that has ended and a second Finish
    // does nothing.
    m_running = false;
    m_download.reset();
    if (m_hooks.Finished)
        m_hooks.Finished(m_downloaded, m_attempts - m_downloaded);
}

QString IconSummaryText(int downloaded, int failed)
{
    return TranslateFormat("We have downloaded %d icons.\r\n\r\n%d icons could not be retrieved.",
                           {QString::number(downloaded), QString::number(failed)});
}

QByteArray IconSiteOfLocation(const QString& location)
{
    if (!TLmHTTP::IsWebURL(location))
        return {};
    const QUrl url(location);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    // Rebuilt from parts so that user name, path, query and fragment are left out. A port is added
    // only when the location spells one out, since port() is -1 otherwise.
    QString site = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
    if (url.port() >= 0)
        site += u':' + QString::number(url.port());
    return (site + u'/').toUtf8();
}

QString WriteWiFiLog(const QStringList& lines, const QString& folder)
{
    const QString dir = folder.isEmpty() ? TTemp::RunFolder() : folder;
    if (dir.isEmpty())
        return {};
    const QString path = dir + QStringLiteral("/Lockmere.WiFi.log.txt");
    const QByteArray name = QFile::encodeName(path);
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(name.constData(), flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // The previous save of this run: the entry itself goes, never what a link names.
        ::unlink(name.constData());
        // The second try keeps O_EXCL, so it fails if the name has been taken again in the
        // meantime.
        fd = ::open(name.constData(), flags, 0600);
    }
    if (fd < 0)
        return {};
    const QByteArray text = lines.join(QStringLiteral("\r\n")).toUtf8();
    qsizetype written = 0;
    // One write may take only part of the text, so the loop goes on from what was written. An
    // empty log skips it and still yields a file.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
    // A partly written log is removed, so a returned path stands for the full text.
    if (written != text.size()) {
        ::unlink(name.constData());
        return {};
    }
    return path;
}

} // namespace lm
