// Trust in a browser's program file on a Debian system, where browsers carry no signature: the
// file counts as signed by a package when the dpkg database lists it among that package's
// files with the digest of its bytes, and it is root's and writable by nobody else. Verdicts
// are kept per device, inode, size and modification time, so that a check repeated for every
// message stays cheap while a replaced or altered file is judged again.
#pragma once

#include <QString>
#include <QStringList>

namespace lm {

struct TPackageTrust
{
    bool trusted = false;
    // The package that holds the file; empty unless trusted.
    QString package;
};

// Where dpkg keeps each installed package's "<name>.md5sums" (or "<name>:<arch>.md5sums").
QString DpkgInfoFolder();

// Trusted when the file, its links resolved, is a regular file owned by root, writable by
// neither group nor others, and one of `packages` lists it with the MD5 digest of its bytes.
TPackageTrust VerifyPackageFile(const QString& path, const QStringList& packages);
TPackageTrust VerifyPackageFile(const QString& path, const QStringList& packages, const QString& infoFolder);

// Forgets the kept verdicts.
void ClearPackageTrustCache();

} // namespace lm
