// Code-signature checks on program files: whether a file's signature is trusted, who signed
// it, and whether two programs come from the same signer. Nothing passes without a signature.
#pragma once

#include <QString>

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

} // namespace lm
