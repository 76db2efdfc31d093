#include "integration/uBackupFiles.h"

#include "foundation/VqFile.h"
#include "foundation/uBroker.h"
#include "foundation/uFileProcs.h"
#include "vault/uVaultFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fnmatch.h>
#include <sys/stat.h>

namespace lm {

namespace {

const QString kBackupSuffixes[] = {QStringLiteral(".lmvault_zip"), QStringLiteral(".tervakeychain_zip"),
                                   QStringLiteral(".tervakeychain_backup")};

qint64 ModifiedNs(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The folder of the vault's item files and the pattern of their names.
struct TItemFiles
{
    int Kind = 0;
    QString Folder;
    QString Pattern;
};

TItemFiles ItemFilesOf(const QString& vaultPath)
{
    if (BackupExtension(vaultPath) == kBackupSuffixes[0])
        return {LmVaultFormatKind, QStringLiteral("default"), QStringLiteral("band_*.js")};
    return {0, QStringLiteral("data/default"), QStringLiteral("*.lockmere")};
}

// A file of the item folder, listed with hidden ones left out, that may hold items.
bool IsCountedFile(int kind, const QString& name, qint64 size)
{
    if (!IsItemFileCandidate(kind, TLmSearchRec{name, false, size}, false, false))
        return false;
    if (kind == LmVaultFormatKind && !name.endsWith(u".js", Qt::CaseInsensitive))
        return false;
    return kind == LmVaultFormatKind || size > 2;
}

int CountItemsOfText(int kind, const QString& name, QByteArrayView text)
{
    return IsItemFileOf(kind, text, name, false) ? CountLiveItems(kind, text) : 0;
}

int CountItemsIn(const TItemFiles& files, const QString& folder)
{
    const int kind = files.Kind;
    std::vector<TSearchRec> found;
    TSearchRec rec;
    if (BrokerFindFirst(JoinPath(folder, files.Pattern), faAnyFile & ~faDirectory, rec) != 0)
        return 0;
    const HWND broker = GetBrokerWindow();
    do {
        if ((rec.Attr & faDirectory) == 0 && IsCountedFile(kind, rec.Name, rec.Size))
            found.push_back(rec);
    } while (BrokerFindNext(broker, rec) == 0);
    BrokerFindClose(rec);
    // Each file is read and parsed on its own, so the files are shared among a few threads.
    std::atomic<size_t> next{0};
    std::atomic<int> count{0};
    std::mutex failedLock;
    std::exception_ptr failed;
    const auto work = [&] {
        try {
            for (size_t i = next++; i < found.size(); i = next++)
                count += CountItemsOfText(kind, found[i].Name,
                                          ReadFoundFileCached(JoinPath(folder, found[i].Name), found[i]));
        } catch (...) {
            const std::lock_guard lock(failedLock);
            failed = std::current_exception();
            next = found.size();
        }
    };
    std::vector<std::thread> helpers;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (unsigned i = 1; i < threads && i < found.size(); ++i)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (failed)
        std::rethrow_exception(failed);
    return count;
}

} // namespace

QString VaultBaseName(const QString& vaultPath)
{
    QString name = QFileInfo(QDir::cleanPath(vaultPath)).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0)
        name.truncate(dot);
    return name;
}

QString BackupExtension(const QString& vaultPath)
{
    return IsExistingFile(JoinPath(vaultPath, QStringLiteral("default/profile.js"))) ? kBackupSuffixes[0]
                                                                                     : kBackupSuffixes[1];
}

QString BackupFileName(const QString& vaultPath, const QDateTime& localTime, int itemCount,
                       const QString& extension)
{
    return QStringLiteral("%1 %2 (%3 items)%4")
        .arg(VaultBaseName(vaultPath), localTime.toString(QStringLiteral("yyyy-MM-dd HHmmss")),
             QString::number(itemCount), extension);
}

int CountBackupItems(const QString& vaultPath)
{
    if (CheckVaultFolder(vaultPath, false) == vcsMissing)
        return 0;
    const TItemFiles files = ItemFilesOf(vaultPath);
    return CountItemsIn(files, JoinPath(vaultPath, files.Folder));
}

TBackupItemTally::TBackupItemTally(const QString& vaultPath)
    : m_counts(CheckVaultFolder(vaultPath, false) != vcsMissing)
{
    const TItemFiles files = ItemFilesOf(vaultPath);
    m_kind = files.Kind;
    m_prefix = files.Folder + u'/';
    m_pattern = QFile::encodeName(files.Pattern);
}

int TBackupItemTally::operator()(const QString& member, QByteArrayView bytes) const
{
    // Only what a listing of the item folder finds: its own files, hidden ones too, no deeper ones.
    if (!m_counts || !member.startsWith(m_prefix))
        return 0;
    const QString name = member.mid(m_prefix.size());
    if (name.isEmpty() || name.contains(u'/') ||
        ::fnmatch(m_pattern.constData(), QFile::encodeName(name).constData(), FNM_CASEFOLD) != 0 ||
        !IsCountedFile(m_kind, name, bytes.size()))
        return 0;
    return CountItemsOfText(m_kind, name, bytes);
}

bool IsBackupNameOf(const QString& vaultPath, const QString& fileName)
{
    const QString base = VaultBaseName(vaultPath);
    if (base.isEmpty() || fileName.size() <= base.size() ||
        fileName.left(base.size()).compare(base, Qt::CaseInsensitive) != 0)
        return false;
    static const QRegularExpression rest(
        QStringLiteral("^ \\d{4}-\\d{2}-\\d{2} \\d{6} \\(\\d+ items\\)\\.(lmvault_zip|tervakeychain_zip|"
                       "tervakeychain_backup)$"),
        QRegularExpression::CaseInsensitiveOption);
    return rest.match(QStringView(fileName).mid(base.size())).hasMatch();
}

QStringList ListVaultBackups(const QString& backupFolder, const QString& vaultPath)
{
    std::vector<std::pair<qint64, QString>> found;
    const QFileInfoList entries =
        QDir(backupFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink() && IsBackupNameOf(vaultPath, entry.fileName()))
            found.emplace_back(ModifiedNs(entry.filePath()), entry.filePath());
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList paths;
    for (const auto& item : found)
        paths.append(item.second);
    return paths;
}

QStringList PruneBackups(const QStringList& backups, int keep, const QString& newest)
{
    QStringList deleted;
    if (keep <= 0)
        return deleted;
    qsizetype left = backups.size();
    for (const QString& path : backups) {
        if (left <= keep)
            break;
        if (path == newest)
            continue;
        if (DeleteFileRetrying(path))
            deleted.append(path);
        --left;
    }
    return deleted;
}

} // namespace lm
