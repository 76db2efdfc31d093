// Trust in program files: each program carries a detached CMS signature beside it
// ("<file>.sig", DER), checked with OpenSSL against the configured trust anchors alone.
#pragma once

#include <QString>

namespace lm {

// The outcome for one file. A signer name is given only for a trusted signature: an unsigned,
// altered or untrusted file has no signer.
struct TFileTrust
{
    bool trusted = false;
    QString signerName;
};

QString SignatureFilePath(const QString& file);

// The name of the trust anchors' file: a PEM file of the certificates our programs are signed
// under, installed beside the programs or under the install prefix.
inline constexpr char kTrustAnchorsName[] = "trust-anchors.pem";

// The trust anchors of this install: the file beside the running program, else the one in
// "share/lockmere/" under the install prefix (the folder above the program's), taken only
// when it belongs to root or this user and no one else may change it. Empty when there is
// none, and then nothing is trusted. What the environment says never counts.
QString TrustAnchorsPath();
// The same search for the programs of `programFolder`.
QString TrustAnchorsPathFor(const QString& programFolder);
// Tests point this process at anchors of their own (a PEM file, or a folder of hashed
// certificate names); empty returns to the install's.
void SetTrustAnchorsPath(const QString& anchors);

// Trusted when the signature file holds one detached signature by one signer, over exactly the
// file's bytes, whose certificate is valid now for code signing and chains to an anchor. The
// signer name is the certificate's common name (else its unit, else its organisation).
TFileTrust VerifyFileSignature(const QString& file);
TFileTrust VerifyFileSignature(const QString& file, const QString& anchors);
TFileTrust VerifyFileSignature(const QString& contentFile, const QString& signatureFile,
                               const QString& anchors);

// The running image of a process, checked against the signature beside the file it was
// started from; a program file deleted or replaced since has no signer.
TFileTrust VerifyProcessSignature(qint64 pid);
TFileTrust VerifyProcessSignature(qint64 pid, const QString& anchors);

} // namespace lm
