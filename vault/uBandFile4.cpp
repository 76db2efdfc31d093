#include "vault/uBandFile4.h"

#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "platform/win/WinRuntimeDir.h"
#include "vault/uKeychainFormat4.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace lm {

namespace {

constexpr int kLockWaitMs = 5000;
constexpr int kLockPollMs = 5;

// One lock file per vault file in the user's private runtime folder, so nothing is added to a
// synchronised vault folder; named after the file's real path so every process finds the same.
QString LockFilePath(const QString& path)
{
    const QFileInfo info(path);
    QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        folder = info.absolutePath();
    const QByteArray key = QFile::encodeName(folder + u'/' + info.fileName());
    const QString locks = PrivateRuntimeFolder(QStringLiteral("vaultlocks"));
    if (locks.isEmpty())
        return {};
    return locks + u'/' +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex()) +
           QStringLiteral(".lock");
}

} // namespace

TVaultFileLock::TVaultFileLock(const QString& path)
{
    const QString lockPath = LockFilePath(path);
    if (lockPath.isEmpty())
        return;
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    for (int waited = 0;; waited += kLockPollMs) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kLockWaitMs)
            break;
        QThread::msleep(kLockPollMs);
    }
    ::close(fd);
}

TVaultFileLock::~TVaultFileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

QByteArray TScriptFile::Text() const
{
    QByteArray text = Leading;
    text.append(JSONToText(Object.get()));
    text.append(Trailing);
    return text;
}

TScriptFile ParseScriptFile(QByteArrayView text)
{
    TScriptFile file;
    QByteArrayView leading;
    QByteArrayView trailing;
    const QByteArrayView json = SplitScriptText(text, leading, trailing);
    file.Leading = leading.toByteArray();
    file.Trailing = trailing.toByteArray();
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    auto object = json.isEmpty() ? nullptr : ParseJSONObject(json, &status);
    if (object && status == TJSONParseStatus::Parsed)
        file.Object = std::move(object);
    return file;
}

qsizetype MemberIndexIgnoringCase(const TJSONObject* object, QByteArrayView name)
{
    if (!object)
        return -1;
    if (const TJSONPair* exact = object->FindPair(name)) {
        for (qsizetype i = 0; i < object->Count(); ++i)
            if (object->PairAt(i) == exact)
                return i;
    }
    for (qsizetype i = 0; i < object->Count(); ++i)
        if (JSONValueToUTF8(object->PairAt(i)->NameNode()).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void SetMemberIgnoringCase(TJSONObject* object, QByteArrayView name, std::unique_ptr<TJSONValue> value)
{
    const qsizetype index = MemberIndexIgnoringCase(object, name);
    if (index < 0)
        object->AddPair(TJSONPair::CreateNamed(name, false, std::move(value)));
    else
        object->PairAt(index)->AddChild(std::move(value));
}

bool RemoveMemberIgnoringCase(TJSONObject* object, QByteArrayView name)
{
    const qsizetype index = MemberIndexIgnoringCase(object, name);
    if (index < 0)
        return false;
    RemoveJSONMember(object, JSONValueToUTF8(object->PairAt(index)->NameNode()));
    return true;
}

TVaultFileResult ChangeVaultFile(const QString& path, QByteArrayView newText,
                                 const std::function<bool(TJSONObject&)>& change)
{
    const TVaultFileLock lock(path);
    if (!lock.IsHeld())
        return TVaultFileResult::Locked;
    QByteArray text;
    if (QFileInfo::exists(path))
        text = ReadFileText(path);
    else if (newText.isEmpty())
        return TVaultFileResult::Missing;
    else
        text = newText.toByteArray();
    TScriptFile file = ParseScriptFile(text);
    if (!file.Object)
        return TVaultFileResult::Damaged;
    if (!change(*file.Object))
        return TVaultFileResult::Unchanged;
    SortJSONObject(file.Object.get());
    QDir().mkpath(QFileInfo(path).absolutePath());
    return WriteTextFileSafely(path, file.Text(), true) ? TVaultFileResult::Written
                                                        : TVaultFileResult::WriteFailed;
}

} // namespace lm
