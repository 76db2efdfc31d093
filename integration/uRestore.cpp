/*
 * Recognises backup files and unpacks them into a new vault folder. UnpackBackup first clears
 * staging folders left by dead processes, then checks the file and the target, and unpacks zip or
 * gzipped tar into a hidden folder beside the target. Only the last step renames that folder to
 * the target, so the target's name appears when the unpacking has succeeded; on failure the
 * staging folder is removed with what it holds. Around this stand the choice of a backup file and
 * the making of a free folder name from the file's name.
 */
#include "integration/uRestore.h"

#include "foundation/VqFile.h"
#include "foundation/uFileProcs.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/components/Zip2.h"
#include "platform/vcl/VclModal.h"
#include "shell/fErrorDlg.h"
#include "vault/uVaultFolder.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lm {

namespace {

// Holds the one replacement for the file dialog. While it is empty, AskForBackupFile opens the
// real dialog.
TBackupFileDialog& BackupFileDialog()
{
    static TBackupFileDialog dialog;
    return dialog;
}

QString AskForBackupFile(QWidget* owner, const QString& title, const QString& folder, const QString& filter)
{
    if (BackupFileDialog())
        return BackupFileDialog()(owner, title, folder, filter);
    QFileDialog dialog(owner, title, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("tervakeychain_backup"));
    dialog.setSizeGripEnabled(true);
    if (ModalExec(TLoopSite::RestoreFile, dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// The system calls below take bytes in the file system's encoding, not QString.
QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

struct TArchiveFree
{
    void operator()(archive* handle) const { archive_read_free(handle); }
};
using TArchiveHandle = std::unique_ptr<archive, TArchiveFree>;

// Staging folders are named ".<target>.restore-<pid>-XXXXXX", so that one whose process is gone
// (killed while unpacking) is known as stale.
const QString kStagingMark = QStringLiteral(".restore-");

// A hidden sibling of the target that the unpacking fills; removed unless it took the
// target's name.
// Why a write failed, from errno; a write that took nothing and said nothing found no room.
QString WriteFailure(const QString& path, int error)
{
    return QStringLiteral("Cannot write \"%1\": %2.").arg(path, SysErrorMessage(error != 0 ? error : ENOSPC));
}

// Owns the folder while m_path is set. An empty path means that it could not be created or that
// Commit has given it away, and the destructor then does nothing. A copy would delete the same
// folder twice, so copying is barred.
class TStagingFolder
{
  public:
    explicit TStagingFolder(const QString& target)
    {
        // Placing it in the target's own folder keeps the final rename within one directory. For
        // the target "/docs/Work.x" and process 4711 the pattern is
        // "/docs/.Work.x.restore-4711-XXXXXX"; mkdtemp replaces the six X in place, and they have
        // to come last.
        const QFileInfo info(target);
        QByteArray pattern =
            Native(JoinPath(info.path(), u'.' + info.fileName() + kStagingMark + QString::number(::getpid()) +
                                             QStringLiteral("-XXXXXX")));
        if (::mkdtemp(pattern.data()))
            m_path = QFile::decodeName(pattern);
    }
    ~TStagingFolder()
    {
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }
    TStagingFolder(const TStagingFolder&) = delete;
    TStagingFolder& operator=(const TStagingFolder&) = delete;

    const QString& Path() const { return m_path; }
    // Gives the folder the target's name; never over an existing one.
    bool Commit(const QString& target)
    {
        const QByteArray from = Native(m_path);
        const QByteArray to = Native(target);
        // The flag makes the test for an existing target and the rename a single step, so a folder
        // that appears meanwhile is not replaced.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
            // File systems whose renames take no flags (FUSE, exFAT): a folder never replaces a
            // folder that holds anything, so only a missing or empty target is taken.
            struct stat info
            {
            };
            // The error is tested first, because lstat may overwrite errno. Anything but EINVAL,
            // such as an existing target, is final; a file or a link at the target is refused as
            // well.
            if (errno != EINVAL || (::lstat(to.constData(), &info) == 0 && !S_ISDIR(info.st_mode)) ||
                ::rename(from.constData(), to.constData()) != 0)
                return false;
        }
        // Gives up ownership, so the destructor leaves the restored folder alone.
        m_path.clear();
        return true;
    }

  private:
    QString m_path;
};

// Creates the folders from root down to path one at a time. The path has to begin with root, as
// its length is cut off the front. The paths already made are remembered; no step of the unpacking
// removes a folder, so they need no second look.
bool MakeFolders(const QString& root, const QString& path, QSet<QString>& made)
{
    if (made.contains(path))
        return true;
    QString current = root;
    for (const QString& step : path.mid(root.size()).split(u'/', Qt::SkipEmptyParts)) {
        current += u'/' + step;
        struct stat info
        {
        };
        // Looks at the name itself and does not follow a link, so only a real folder is passed
        // through.
        if (::lstat(Native(current).constData(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                continue;
            // Only a file an earlier entry of this archive wrote can be here.
            if (::unlink(Native(current).constData()) != 0)
                return false;
        }
        // Open to the user alone; the modes stored in the archive are not applied.
        if (::mkdir(Native(current).constData(), 0700) != 0)
            return false;
    }
    made.insert(path);
    return true;
}

// The entry's path below the vault folder, or empty when it belongs to no vault folder of the
// kind; old backups hold the vault folder itself, or a folder named after the product.
std::optional<QString> RerootedName(const QString& name, const QString& extension)
{
    // The search runs on a lower-case copy while the result is cut from the original, which keeps
    // its case. The extension itself has to be lower case to be found. With the extension ".x",
    // "Old/Work.X/data/A" gives "data/A".
    const QString lower = name.toLower();
    const qsizetype at = lower.indexOf(extension);
    QString rest;
    if (at >= 0)
        rest = name.mid(at + extension.size());
    else if (lower.startsWith(QStringLiteral("lockmere/")))
        rest = name.mid(8);
    else
        return std::nullopt;
    // The separator after the vault folder's name.
    if (rest.startsWith(u'/'))
        rest.remove(0, 1);
    return rest;
}

// Unpacks the files of the vault folder below root. True means that the archive was read to its
// end, even if no entry belonged to the vault; written counts the files alone, so the caller can
// tell. On false, why holds the reason and the files written so far stay behind for the owner of
// root to remove.
bool UnpackTar(const QString& file, const QString& extension, const QString& root,
               const TUnpackLimits& limits, int& written, QString& why)
{
    TArchiveHandle reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), Native(file).constData(), 1 << 16) != ARCHIVE_OK) {
        why = QString::fromLocal8Bit(archive_error_string(reader.get()));
        return false;
    }
    // One budget covers the whole archive, skipped entries included.
    TUnpackBudget budget(limits);
    QSet<QString> made;
    std::vector<char> buffer(1 << 16);
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return true;
        // A mere warning from the library ends the unpacking too.
        if (status != ARCHIVE_OK) {
            why = QString::fromLocal8Bit(archive_error_string(reader.get()));
            return false;
        }
        if (!budget.AddEntry()) {
            why = QStringLiteral("The archive holds too many entries.");
            return false;
        }
        // The UTF-8 form is null when the name cannot be converted; the raw bytes are then decoded
        // as a local file name.
        const char* utf8 = archive_entry_pathname_utf8(entry);
        const QString name =
            utf8 ? QString::fromUtf8(utf8) : QFile::decodeName(archive_entry_pathname(entry));
        // Done before the join, so that a backslash counts as a separator when the name is judged.
        const QString slashed = QString(name).replace(u'\\', u'/');
        // Leaves out tar's extended headers and the "._" companion files that macOS adds. Empty
        // parts are skipped, so "a/._b/" is judged by "._b".
        if (slashed.isEmpty() || slashed.contains(u"PaxHeader") ||
            slashed.section(u'/', -1, -1, QString::SectionSkipEmpty).startsWith(u"._"))
            continue;
        // Every name passes the join, the ones later skipped too: an archive that names a
        // place outside is refused whole.
        QString joined;
        if (!SafeJoin(root, slashed, joined)) {
            // A refused name made of dots and slashes alone, such as "./", names no file and is
            // passed over. "../a" has a part with another character and ends the unpacking.
            if (slashed.split(u'/', Qt::SkipEmptyParts)
                    .filter(QRegularExpression(QStringLiteral("[^.]")))
                    .isEmpty())
                continue;
            why = QStringLiteral("The entry \"%1\" would land outside the folder.").arg(name);
            return false;
        }
        const mode_t type = archive_entry_filetype(entry);
        // A link could lead a later entry to a place outside root. The test stands before the
        // choice of the vault folder, so a link anywhere in the archive refuses it whole.
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) {
            why = QStringLiteral("The entry \"%1\" is a link or a device.").arg(name);
            return false;
        }
        const std::optional<QString> inside = RerootedName(slashed, extension);
        if (!inside)
            continue;
        // A trailing slash makes an entry a folder even when its type says file.
        const bool isFolder = type == AE_IFDIR || inside->endsWith(u'/') || inside->isEmpty();
        // The vault folder's own entry.
        if (isFolder && inside->split(u'/', Qt::SkipEmptyParts).isEmpty())
            continue;
        QString path;
        // Cutting the front can change where a name leads: "a/Work.x/../b" stays inside, but the
        // remaining "../b" does not. So the shortened name is joined and tested again.
        if (!SafeJoin(root, *inside, path)) {
            why = QStringLiteral("The entry \"%1\" would land outside the folder.").arg(name);
            return false;
        }
        if (isFolder) {
            if (!MakeFolders(root, path, made)) {
                why = QStringLiteral("Cannot create \"%1\".").arg(path);
                return false;
            }
            continue;
        }
        // An archive need not list a folder before its files, or at all.
        if (!MakeFolders(root, QFileInfo(path).path(), made)) {
            why = QStringLiteral("Cannot create the folder of \"%1\".").arg(path);
            return false;
        }
        // A name that occurs twice is truncated and written again, so the later entry wins. A link
        // at this place makes the open fail instead of being followed.
        const int fd =
            ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            why = WriteFailure(path, errno);
            return false;
        }
        bool ok = true;
        for (;;) {
            const la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (got == 0)
                break;
            // The budget learns how much of the packed file has been read before the unpacked
            // bytes are added to it.
            budget.SetPacked(archive_filter_bytes(reader.get(), -1));
            if (got < 0 || !budget.AddBytes(got)) {
                why = got < 0 ? QString::fromLocal8Bit(archive_error_string(reader.get()))
                              : QStringLiteral("The archive unpacks to more than it may.");
                ok = false;
                break;
            }
            // A write may take only a part: if 40000 of 65536 bytes are taken, the next round
            // writes the other 25536. One interrupted by a signal is repeated.
            for (la_ssize_t done = 0; ok && done < got;) {
                // A write that returns 0 does not set errno, and an old value would give the wrong
                // reason.
                errno = 0;
                const ssize_t put = ::write(fd, buffer.data() + done, size_t(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0) {
                    why = WriteFailure(path, errno);
                    ok = false;
                }
                done += put;
            }
            if (!ok)
                break;
        }
        // Closing can report a write error that came late. It runs after a failure too, to release
        // the descriptor, but then the first reason is kept.
        if (::close(fd) != 0 && ok) {
            why = WriteFailure(path, errno);
            ok = false;
        }
        if (!ok)
            return false;
        ++written;
    }
}

} // namespace

// Goes by the first bytes, not by the extension, except that a zip named .lm4_zip is not taken. A
// file that cannot be opened has no kind.
int GetBackupFileKind(const QString& file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return bkNone;
    const QByteArray head = input.read(10);
    if (head.startsWith("PK\x03\x04") && !file.endsWith(u".lm4_zip"))
        return bkZip;
    // A gzip header has 10 bytes: two for identification, 8 for deflate, then the flags. The upper
    // three flag bits are reserved and have to be zero, hence the limit of 32.
    if (head.size() == 10 && head.startsWith("\x1F\x8B\x08") && quint8(head[3]) < 32)
        return bkGzip;
    return bkNone;
}

bool IsBackupFile(const QString& file)
{
    return GetBackupFileKind(file) != bkNone;
}

void SetBackupFileDialog(TBackupFileDialog dialog)
{
    BackupFileDialog() = std::move(dialog);
}

// Asks until a backup is chosen or the dialog is cancelled. The path is set only when true is
// returned.
bool SelectBackupFile(QWidget* owner, QString& path)
{
    QString folder = ReadSettingString(siBackupPath, true);
    // A remembered folder that is gone is created again; if that fails, the default folder takes
    // its place in the settings as well.
    if (!IsExistingFolder(folder) && !CreateFolderTree(folder)) {
        folder = GetBackupsFolder(true);
        WriteSettingString(siBackupPath, folder);
    }
    const QString product = Translate("Lockmere Vault");
    const QString title = TranslateFormat("Open %s Backup", {product});
    const QString filter = TranslateFormat("%s Backup", {product}) +
                           QStringLiteral(" (*.tervakeychain_backup *.tervakeychain_zip *.lmvault_zip);;") +
                           Translate("All Files") + QStringLiteral(" (*)");
    for (;;) {
        const QString chosen = AskForBackupFile(owner, title, folder, filter).trimmed();
        if (chosen.isEmpty())
            return false;
        if (!IsExistingFile(chosen))
            ShowErrorDialog(owner, TranslateFormat("%s does not exist.", {chosen}));
        else if (!IsBackupFile(chosen))
            ShowErrorDialog(owner, TranslateFormat("%s is not a %s backup.", {QFileInfo(chosen).fileName(),
                                                                              QStringLiteral("Lockmere")}));
        else {
            path = chosen;
            return true;
        }
    }
}

// True for a zip with the profile file under "default" at the top of the archive. Both separators
// are tried, because entry names are compared as they are stored.
bool IsLMVaultBackup(QWidget* owner, const QString& file)
{
    Q_UNUSED(owner);
    if (GetBackupFileKind(file) != bkZip)
        return false;
    TZip2 zip;
    if (!zip.OpenZip(file))
        return false;
    for (int index = 0, count = zip.NumEntries(); index < count; ++index) {
        const std::optional<TZipEntry> entry = zip.GetEntry(index);
        if (entry && !entry->IsFolder && !entry->IsSpecial &&
            (entry->Name.startsWith(u"default/profile.js") || entry->Name.startsWith(u"default\\profile.js")))
            return true;
    }
    return false;
}

// Strips the extension, a closing bracketed part, and then digits and separators from the end.
// "Work-2024_05 (1).zip" becomes "Work-2024_05 (1)", then "Work-2024_05 ", then "Work".
QString RestoreBaseName(const QString& file)
{
    QString name = QFileInfo(file).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.endsWith(u')')) {
        const qsizetype open = name.lastIndexOf(u'(');
        if (open >= 0)
            name.truncate(open);
    }
    while (!name.isEmpty()) {
        const QChar last = name.back();
        if (last != u' ' && last != u'-' && last != u'_' && !(last >= u'0' && last <= u'9'))
            break;
        name.chop(1);
    }
    // A name of digits alone would leave a hidden, nameless folder.
    return name.isEmpty() ? QStringLiteral("Lockmere") : name;
}

// Tries "Work", then "Work 2", "Work 3" and so on. Nothing is reserved: another program may still
// take the name before the restore commits, which then fails.
QString UniqueRestoreName(const QString& base, int vaultKind, const QString& documents)
{
    const QString extension = VaultFolderExtension(vaultKind);
    QString name = base;
    for (int number = 2; QFileInfo::exists(JoinPath(documents, name + extension)); ++number)
        name = QStringLiteral("%1 %2").arg(base).arg(number);
    return name;
}

QString GetRestoreVaultName(const QString& file, int vaultKind)
{
    QString documents;
    GetProductDocumentsFolder(false, documents);
    return UniqueRestoreName(RestoreBaseName(file), vaultKind, documents);
}

void RemoveStaleRestoreFolders(const QString& folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {u'.' + QStringLiteral("*") + kStagingMark + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // The last mark counts, because the target's own name may contain the same text.
        const qsizetype mark = name.lastIndexOf(kStagingMark);
        const QString tail = name.mid(mark + kStagingMark.size());
        bool ok = false;
        // The digits up to the hyphen: "4711-aB3xYz" gives 4711.
        const qint64 pid = tail.left(tail.indexOf(u'-')).toLongLong(&ok);
        // Folders of this process may be in use by a running restore, and those of other users are
        // not ours to delete.
        if (!ok || pid <= 0 || pid == ::getpid() || entry.isSymLink() || entry.ownerId() != ::geteuid())
            continue;
        // Signal 0 delivers nothing and only tests for the process. ESRCH alone proves that it is
        // gone; a process we may not signal gives another error and keeps its folder.
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            QDir(entry.filePath()).removeRecursively();
    }
}

// Restores into target, which must not exist yet. The error text is meaningful only when false is
// returned, since the zip branch fills it in before it starts.
bool UnpackBackup(const QString& file, int vaultKind, const QString& target, QString& error,
                  const TUnpackLimits& limits)
{
    RemoveStaleRestoreFolders(QFileInfo(target).path());
    const int kind = GetBackupFileKind(file);
    // Tested early to spare useless unpacking. The commit tests the target again, as it may appear
    // in the meantime.
    if (QFileInfo::exists(target) || kind == bkNone) {
        error = kind == bkNone ? TranslateFormat("%s is not a %s backup.",
                                                 {QFileInfo(file).fileName(), QStringLiteral("Lockmere")})
                               : TranslateFormat("\"%s\" already exists.", {target});
        return false;
    }
    TStagingFolder staging(target);
    if (staging.Path().isEmpty()) {
        error = TranslateFormat("Cannot create \"%s\": %s.", {target, SysErrorMessage(errno)});
        return false;
    }
    if (kind == bkZip) {
        error = TranslateFormat("Cannot unzip \"%s\".", {file});
        TZip2 zip;
        if (!zip.OpenZip(file) || zip.Unzip(staging.Path(), limits) < 0) {
            // The zip reader's own text is more exact and replaces the general one when there is
            // any.
            if (!zip.LastErrorText().isEmpty())
                error = zip.LastErrorText();
            return false;
        }
    } else {
        int written = 0;
        QString why;
        // An archive without a file for this kind of vault reads to its end without error, and
        // would otherwise leave an empty vault folder.
        if (!UnpackTar(file, VaultFolderExtension(vaultKind), staging.Path(), limits, written, why) ||
            written == 0) {
            error = TranslateFormat("Cannot decompress \"%s\" to \"%s\".", {file, target});
            if (!why.isEmpty())
                error += u' ' + why;
            return false;
        }
    }
    if (!staging.Commit(target)) {
        error = TranslateFormat("Cannot create \"%s\": %s.", {target, SysErrorMessage(errno)});
        return false;
    }
    return true;
}

// Restores under the given name in the documents folder. It shows the error itself, so the caller
// needs no dialog of its own on false.
bool RestoreBackup(QWidget* owner, const QString& file, int vaultKind, const QString& name)
{
    QString documents;
    GetProductDocumentsFolder(true, documents);
    QString error;
    if (UnpackBackup(file, vaultKind, JoinPath(documents, name + VaultFolderExtension(vaultKind)), error))
        return true;
    ShowErrorDialog(owner, error);
    return false;
}

} // namespace lm
