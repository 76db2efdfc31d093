#include "platform/win/WinPackageTrust.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mutex>

#include <sys/stat.h>

namespace lm {

namespace {

struct TFileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const TFileStamp&) const = default;
};

// A kept verdict's key: the file's stamp and what it was judged against. Asked on every message
// the agent checks, so it is compared as numbers, not made into text.
struct TVerdictKey
{
    TFileStamp stamp;
    QString infoFolder;
    QStringList packages;
    bool operator==(const TVerdictKey&) const = default;
};

size_t qHash(const TVerdictKey& key, size_t seed = 0)
{
    return qHashMulti(seed, quint64(key.stamp.device), quint64(key.stamp.inode), qint64(key.stamp.size),
                      key.stamp.modifiedNs, key.stamp.changedNs, key.infoFolder, key.packages);
}

bool StampOf(const QString& path, TFileStamp& stamp, struct stat& st)
{
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // A change of owner or mode keeps the modification time; the change time does not.
    stamp.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

TVerdictKey CacheKey(const TFileStamp& s, const QStringList& packages, const QString& infoFolder)
{
    return {s, infoFolder, packages};
}

std::mutex g_lock;
QHash<TVerdictKey, TPackageTrust>& Cache()
{
    static QHash<TVerdictKey, TPackageTrust> cache;
    return cache;
}

QByteArray Md5OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// The digest a package's md5sums record gives for the file (its path without the leading
// "/"), empty when the package does not list it.
QByteArray ListedDigest(const QString& infoFolder, const QString& package, const QByteArray& relative)
{
    QStringList files{package + QStringLiteral(".md5sums")};
    for (const QString& name :
         QDir(infoFolder).entryList({package + QStringLiteral(":*.md5sums")}, QDir::Files, QDir::Name))
        files.append(name);
    for (const QString& name : files) {
        QFile file(infoFolder + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            // "<32 hex digits>  <path>"
            if (line.size() > 34 && line.mid(34) == relative && line.mid(32, 2) == "  ")
                return line.left(32).toLower();
        }
    }
    return {};
}

TPackageTrust Judge(const QString& canonical, const struct stat& st, const QStringList& packages,
                    const QString& infoFolder)
{
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    const QByteArray relative = QFile::encodeName(canonical).mid(1);
    QByteArray digest;
    for (const QString& package : packages) {
        if (package.isEmpty() || package.contains(u'/'))
            continue;
        const QByteArray listed = ListedDigest(infoFolder, package, relative);
        if (listed.isEmpty())
            continue;
        if (digest.isEmpty())
            digest = Md5OfFile(canonical);
        if (!digest.isEmpty() && digest == listed)
            return {true, package};
    }
    return {};
}

} // namespace

QString DpkgInfoFolder()
{
    return QStringLiteral("/var/lib/dpkg/info");
}

TPackageTrust VerifyPackageFile(const QString& path, const QStringList& packages)
{
    return VerifyPackageFile(path, packages, DpkgInfoFolder());
}

TPackageTrust VerifyPackageFile(const QString& path, const QStringList& packages, const QString& infoFolder)
{
    if (path.isEmpty() || packages.isEmpty())
        return {};
    TFileStamp before;
    struct stat st
    {
    };
    // A kept verdict is the file's, whatever path names it: it is found by the stamp of the
    // file the path leads to, before the path is made canonical for a judgment.
    if (!StampOf(path, before, st))
        return {};
    const TVerdictKey key = CacheKey(before, packages, infoFolder);
    {
        std::lock_guard guard(g_lock);
        const auto found = Cache().constFind(key);
        if (found != Cache().constEnd())
            return *found;
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !StampOf(canonical, before, st) ||
        CacheKey(before, packages, infoFolder) != key)
        return {};
    TPackageTrust verdict = Judge(canonical, st, packages, infoFolder);
    // A file that changed while it was read is judged again next time.
    TFileStamp after;
    struct stat again
    {
    };
    if (!StampOf(canonical, after, again) || CacheKey(after, packages, infoFolder) != key)
        return {};
    std::lock_guard guard(g_lock);
    Cache().insert(key, verdict);
    return verdict;
}

void ClearPackageTrustCache()
{
    std::lock_guard guard(g_lock);
    Cache().clear();
}

} // namespace lm
