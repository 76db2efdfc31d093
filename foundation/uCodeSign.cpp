#include "foundation/uCodeSign.h"

#include "platform/win/WinTrust.h"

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

} // namespace lm
