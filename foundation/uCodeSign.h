// Code-signature checks on program files: whether a file's signature is trusted, who signed
// it, and whether two programs come from the same signer. Nothing passes without a signature.
#pragma once

#include <QString>

#include <functional>

namespace lm {

bool VerifyFileTrust(const QString& path);
// The signer of a file with a trusted signature; empty otherwise.
QString GetFileSignerName(const QString& path);
// The signer of the program a process runs (the peer behind a socket or window); empty when
// unsigned, untrusted or unreadable.
QString GetProcessSignerName(qint64 pid);
// True when the file's trusted signer is exactly `signerName` (case-sensitive).
bool IsFileSignedBy(const QString& path, QStringView signerName);
// Two signer names name one signer only when neither is empty: programs that both lack a
// signer are never signed by the same signer.
bool IsSameSigner(QStringView a, QStringView b);

// The trusted signer of the running program, read once; empty in a build that is not signed.
QString OwnSignerName();
// A build that is not signed trusts its own files by where they lie: a regular file in
// `folder` that belongs to root or this user and that no one else may change.
bool IsUnsignedOwnBuildFile(const QString& path, const QString& folder);
// A program file of our own build (`signer` is the file's trusted signer, as read by the caller
// for the file or for the running image): with a signer of our own, the same signer; in a build
// that is not signed, the file beside the running program, by the rule above.
bool IsOwnBuildProgram(const QString& path, QStringView signer);
bool IsOwnBuildProgram(const QString& path, QStringView signer, QStringView ownSigner,
                       const QString& ownFolder);
// The rule itself, where the caller judges the file of a build that is not signed.
bool IsOwnBuildProgram(QStringView signer, QStringView ownSigner,
                       const std::function<bool()>& isUnsignedOwnFile);
// A process of this user that runs a program of our own build; false for pid 0.
bool IsOwnBuildProcess(qint64 pid);

// The program a peer process runs and its trusted signer: the running image's where it can be
// read, else, for a process of this user that hides itself, the file it was started by.
struct TPeerProgram
{
    QString path;
    QString signer;
    bool hidden = false;
};
bool ReadPeerProgram(qint64 pid, TPeerProgram& program);

} // namespace lm
