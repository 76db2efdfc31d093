/*
 * Judges whether a program file or a running process belongs to the same build as this program.
 * Signature results come from the platform layer and are reduced here to a signer name, which is
 * compared with the program's own. Only when the program itself has no signer does the location
 * and ownership of the file decide. The process check first matches the user, then reads the
 * peer's program and applies the same rule.
 */
#include "foundation/uCodeSign.h"

#include "platform/win/WinProcess.h"
#include "platform/win/WinTrust.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace lm {

bool VerifyFileTrust(const QString& path)
{
    return VerifyFileSignature(path).trusted;
}

QString GetFileSignerName(const QString& path)
{
    return VerifyFileSignature(path).signerName;
}

QString GetProcessSignerName(qint64 pid)
{
    return VerifyProcessSignature(pid).signerName;
}

bool IsFileSignedBy(const QString& path, QStringView signerName)
{
    return IsSameSigner(GetFileSignerName(path), signerName);
}

bool IsSameSigner(QStringView a, QStringView b)
{
    return !a.isEmpty() && a == b;
}

QString OwnSignerName()
{
    static const QString signer = VerifyProcessSignature(qint64(::getpid())).signerName;
    return signer;
}

bool IsUnsignedOwnBuildFile(const QString& path, const QString& folder)
{
    // Canonical paths resolve symbolic links, so a link in the folder is judged by its target.
    // They are empty for a path that does not exist. Only direct children pass: a file in a
    // subfolder has a different parent.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString own = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || own.isEmpty() || QFileInfo(canonical).absolutePath() != own)
        return false;
    struct stat info
    {
    };
    // Mode 0755 passes, while 0775 fails on the group write bit.
    return ::stat(QFile::encodeName(canonical).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           !(info.st_mode & (S_IWGRP | S_IWOTH)) && (info.st_uid == 0 || info.st_uid == ::getuid());
}

bool IsOwnBuildProgram(const QString& path, QStringView signer)
{
    return IsOwnBuildProgram(path, signer, OwnSignerName(),
                             QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
}

bool IsOwnBuildProgram(const QString& path, QStringView signer, QStringView ownSigner,
                       const QString& ownFolder)
{
    // The file test is passed as a callback, so the disk is touched only when there is no signer
    // of our own.
    return IsOwnBuildProgram(signer, ownSigner, [&] { return IsUnsignedOwnBuildFile(path, ownFolder); });
}

bool IsOwnBuildProgram(QStringView signer, QStringView ownSigner,
                       const std::function<bool()>& isUnsignedOwnFile)
{
    // A signed build ends here: a file without a signer is refused even when it lies in the right
    // folder.
    if (!ownSigner.isEmpty())
        return IsSameSigner(signer, ownSigner);
    return isUnsignedOwnFile();
}

bool ReadPeerProgram(qint64 pid, TPeerProgram& program)
{
    // Cleared first so that a reused structure carries nothing over from an earlier process.
    program = {};
    if (pid <= 0 || !QueryPeerProgramName(DWORD(pid), program.path, program.hidden))
        return false;
    program.signer = program.hidden ? GetFileSignerName(program.path) : GetProcessSignerName(pid);
    return true;
}

bool IsOwnBuildProcess(qint64 pid)
{
    DWORD uid = 0;
    TPeerProgram program;
    if (pid <= 0 || !GetProcessUserId(DWORD(pid), &uid) || uid != DWORD(::getuid()) ||
        !ReadPeerProgram(pid, program))
        return false;
    return IsOwnBuildProgram(program.path, program.signer);
}

} // namespace lm
