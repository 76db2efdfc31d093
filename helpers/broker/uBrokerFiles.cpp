/*
 * Carries out the file commands in two steps: Reach judges the path by the broker's rules and then
 * opens the folder that holds it, below one of the allowed folders. The work goes through the
 * resulting TFileAt, a folder handle and a name, and not through the path again, so a link changed
 * after the check does not redirect it. The folder list is fixed when the object is made.
 */
#include "helpers/broker/uBrokerFiles.h"

#include "foundation/VqFile.h"
#include "foundation/uBroker.h"
#include "helpers/broker/uBrokerRules.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace lm {

TBrokerFiles::TBrokerFiles(QStringList folders) : m_folders(std::move(folders)) {}

bool TBrokerFiles::IsAllowed(const QString& path) const
{
    return IsBrokerPathAllowed(path, m_folders);
}

bool TBrokerFiles::Reach(const QString& path, bool makeFolders, TFileAt& at) const
{
    return IsAllowed(path) && OpenFileBeneath(path, m_folders, makeFolders, at);
}

bool TBrokerFiles::DeleteFile(const QString& path) const
{
    TFileAt at;
    return Reach(path, false, at) && DeleteFileAt(at);
}

bool TBrokerFiles::WriteText(const QString& path, QByteArrayView text) const
{
    TFileAt at;
    return Reach(path, false, at) && WriteTextFileAt(at, text);
}

bool TBrokerFiles::WriteBytes(const QString& path, QByteArrayView bytes) const
{
    TFileAt at;
    return Reach(path, false, at) && WriteFileReplacingAt(at, bytes, 0600);
}

bool TBrokerFiles::CopyFile(const QString& source, const QString& target) const
{
    // Resolving both catches one file under two spellings, such as "/a/x" and "/l/x" with "/l" a
    // link to "/a"; a copy onto itself is refused.
    if (!IsAllowed(source) || !IsAllowed(target) || ResolveBrokerPath(source) == ResolveBrokerPath(target))
        return false;
    TFileAt from;
    if (!Reach(source, false, from))
        return false;
    // Not blocking on a pipe planted as the source.
    const TFileDescriptor input(
        ::openat(from.Folder.Get(), from.Name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    TFileAt to;
    // The source must be open before Reach may create the target's folders, so a missing source
    // leaves no new folders behind.
    return input.IsValid() && Reach(target, true, to) && CopyFileReplacingAt(input.Get(), to);
}

bool TBrokerFiles::MakeFolders(const QString& path) const
{
    return IsAllowed(path) && OpenFolderBeneath(path, m_folders, true).IsValid();
}

bool TBrokerFiles::TestOpen(const QString& path, DWORD disposition) const
{
    TFileAt at;
    if (!Reach(path, false, at))
        return false;
    struct stat st
    {
    };
    const bool exists = ::fstatat(at.Folder.Get(), at.Name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if ((disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && exists)
        return false;
    // CREATE_NEW makes the test fail, and not empty the file, if one appears after the look above.
    return TestOpenFileAt(at, disposition == CREATE_ALWAYS ? CREATE_NEW : disposition);
}

} // namespace lm
