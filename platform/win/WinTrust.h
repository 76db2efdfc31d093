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

// The trust anchors: a PEM file of certificates, or a folder of hashed certificate names, that
// the environment variable LM_TRUST_ANCHORS names; empty when unset, and then nothing is trusted.
QString TrustAnchorsPath();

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
