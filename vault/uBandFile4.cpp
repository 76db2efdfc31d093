#include "vault/uBandFile4.h"

#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "platform/win/WinRuntimeDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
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

QByteArrayView SplitScriptText(QByteArrayView text, QByteArrayView& leading, QByteArrayView& trailing)
{
    const qsizetype open = text.indexOf('{');
    const qsizetype close = text.lastIndexOf('}');
    if (open < 0 || close < open) {
        leading = text;
        trailing = {};
        return {};
    }
    leading = text.first(open);
    trailing = text.sliced(close + 1);
    return text.sliced(open, close - open + 1);
}

QByteArrayView TrimToBraces(QByteArrayView text)
{
    QByteArrayView leading;
    QByteArrayView trailing;
    return SplitScriptText(text, leading, trailing);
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

namespace {

// A file's next text, read and changed under its lock.
struct TPlannedText
{
    QString Path;
    bool Existed = false;
    QByteArray OldText;
    QByteArray NewText;
};

TVaultFileResult PlanChange(const QString& path, QByteArrayView newText,
                            const std::function<bool(TJSONObject&)>& change, TPlannedText& plan)
{
    plan.Path = path;
    plan.Existed = QFileInfo::exists(path);
    if (plan.Existed)
        plan.OldText = ReadFileText(path);
    else if (newText.isEmpty())
        return TVaultFileResult::Missing;
    TScriptFile file = ParseScriptFile(plan.Existed ? QByteArrayView(plan.OldText) : newText);
    if (!file.Object)
        return TVaultFileResult::Damaged;
    if (!change(*file.Object))
        return TVaultFileResult::Unchanged;
    SortJSONObject(file.Object.get());
    plan.NewText = file.Text();
    return TVaultFileResult::Written;
}

bool WritePlanned(const TPlannedText& plan)
{
    QDir().mkpath(QFileInfo(plan.Path).absolutePath());
    return WriteTextFileSafely(plan.Path, plan.NewText, true);
}

// Back to the text read before the change, or no file when there was none.
void PutBack(const TPlannedText& plan)
{
    if (plan.Existed)
        WriteTextFileSafely(plan.Path, plan.OldText, true);
    else
        DeleteWatchedFile(plan.Path);
}

} // namespace

TVaultFileResult ChangeVaultFile(const QString& path, QByteArrayView newText,
                                 const std::function<bool(TJSONObject&)>& change)
{
    const TVaultFileLock lock(path);
    if (!lock.IsHeld())
        return TVaultFileResult::Locked;
    TPlannedText plan;
    const TVaultFileResult planned = PlanChange(path, newText, change, plan);
    if (planned != TVaultFileResult::Written)
        return planned;
    return WritePlanned(plan) ? TVaultFileResult::Written : TVaultFileResult::WriteFailed;
}

TVaultFileResult ChangeVaultFiles(std::vector<TVaultFileEdit> edits, QString& failedPath)
{
    failedPath.clear();
    std::sort(edits.begin(), edits.end(),
              [](const TVaultFileEdit& a, const TVaultFileEdit& b) { return a.Path < b.Path; });
    std::vector<std::unique_ptr<TVaultFileLock>> locks;
    for (const TVaultFileEdit& edit : edits) {
        locks.push_back(std::make_unique<TVaultFileLock>(edit.Path));
        if (!locks.back()->IsHeld()) {
            failedPath = edit.Path;
            return TVaultFileResult::Locked;
        }
    }
    std::vector<TPlannedText> plans;
    for (const TVaultFileEdit& edit : edits) {
        TPlannedText plan;
        const TVaultFileResult planned = PlanChange(edit.Path, edit.NewText, edit.Change, plan);
        if (planned == TVaultFileResult::Unchanged)
            continue;
        if (planned != TVaultFileResult::Written) {
            failedPath = edit.Path;
            return planned;
        }
        plans.push_back(std::move(plan));
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (WritePlanned(plans[i]))
            continue;
        for (std::size_t j = 0; j < i; ++j)
            PutBack(plans[j]);
        failedPath = plans[i].Path;
        return TVaultFileResult::WriteFailed;
    }
    return plans.empty() ? TVaultFileResult::Unchanged : TVaultFileResult::Written;
}

} // namespace lm
