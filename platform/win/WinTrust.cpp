/*
 * Checks a file against a detached CMS signature, reports the signer's display name, and finds the
 * anchors that check relies on. The shorter overloads fill in the anchors or the signature's path
 * and end in the VerifyFileSignature that takes all three paths. That one loads the anchors,
 * parses the signature, verifies the content and only then looks at the signer's certificate; a
 * failure at any step returns a default result with no name. The anchors override is shared
 * between threads under a mutex.
 */
#include "platform/win/WinTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace lm {

namespace {

// A signature is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxSignatureSize = 1 << 20;

// Makes a stateless unique_ptr deleter of an OpenSSL free function, so the early returns below
// release what they hold.
template <auto Free> struct TFree
{
    template <typename T> void operator()(T* p) const { Free(p); }
};
using TStore = std::unique_ptr<X509_STORE, TFree<X509_STORE_free>>;
using TBio = std::unique_ptr<BIO, TFree<BIO_free>>;
using TCms = std::unique_ptr<CMS_ContentInfo, TFree<CMS_ContentInfo_free>>;

// Frees the stack alone: the certificates in it still belong to the CMS structure, which must
// therefore outlive it.
struct TSignersFree
{
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using TSigners = std::unique_ptr<STACK_OF(X509), TSignersFree>;

// Leaves no OpenSSL error behind for unrelated code on this thread.
struct TErrorScope
{
    ~TErrorScope() { ERR_clear_error(); }
};

// A null store stands for no usable anchors, and the caller then does not even read the signature.
TStore LoadAnchors(const QString& anchors)
{
    if (anchors.isEmpty())
        return nullptr;
    TStore store(X509_STORE_new());
    if (!store)
        return nullptr;
    const QByteArray path = QFile::encodeName(anchors);
    // A folder is searched by hashed name when a certificate is needed, while a file is read in
    // full here.
    const bool loaded = QFileInfo(anchors).isDir() ? X509_STORE_load_path(store.get(), path.constData())
                                                   : X509_STORE_load_file(store.get(), path.constData());
    // Code signing is checked on the signer below; the chain itself serves any purpose. An
    // installed signing certificate is an anchor of its own, CA or not.
    if (!loaded || !X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY) ||
        !X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN))
        return nullptr;
    return store;
}

TCms ReadSignature(const QString& signatureFile)
{
    // The size is tested before parsing, which bounds what the decoder is given.
    const QFileInfo info(signatureFile);
    if (!info.isFile() || info.size() > kMaxSignatureSize)
        return nullptr;
    TBio bio(BIO_new_file(QFile::encodeName(signatureFile).constData(), "rb"));
    if (!bio)
        return nullptr;
    TCms cms(d2i_CMS_bio(bio.get(), nullptr));
    // Only signed data without embedded content passes, so the bytes verified are those of the
    // separate content file.
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1)
        return nullptr;
    const STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    // With exactly one signer there is no doubt whose name the result carries.
    if (!infos || sk_CMS_SignerInfo_num(infos) != 1)
        return nullptr;
    return cms;
}

bool IsCodeSigningCertificate(X509* cert)
{
    X509_check_purpose(cert, -1, 0); // computes the extension flags
    // OpenSSL reports all usage bits set when an extension is absent. The flag test therefore
    // makes the extended usage mandatory, while a certificate with no key usage extension passes
    // the digital signature test.
    const bool hasExtendedUsage = (X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) != 0;
    return hasExtendedUsage && (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN) &&
           (X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE);
}

QString NameEntry(const X509_NAME* name, int nid)
{
    // The search starts before the first entry, so a subject with several entries of this kind
    // gives its first.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    unsigned char* utf8 = nullptr;
    // OpenSSL allocates the UTF-8 buffer, which has to be released with OPENSSL_free; a negative
    // size means there is none.
    const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (size < 0)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), size);
    OPENSSL_free(utf8);
    return text;
}

QString SimpleDisplayName(X509* cert)
{
    const X509_NAME* subject = X509_get_subject_name(cert);
    // The first entry with text wins: an empty common name with the unit "Tools" gives "Tools".
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
        const QString text = NameEntry(subject, nid);
        if (!text.isEmpty())
            return text;
    }
    return {};
}

// A regular file of root's or ours that only its owner may change.
bool IsOwnedFile(const QString& path)
{
    struct stat info
    {
    };
    // lstat does not follow links, so a symbolic link fails the regular file test. Mode 0644
    // passes and 0664 does not.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (info.st_uid == 0 || info.st_uid == ::geteuid());
}

QMutex g_anchorsLock;
// Callers hold g_anchorsLock for as long as they use the reference.
QString& AnchorsOverride()
{
    static QString anchors;
    return anchors;
}

} // namespace

QString TrustAnchorsPathFor(const QString& programFolder)
{
    // QDir takes an empty path for the current directory, which must not become a place to look
    // for anchors.
    if (programFolder.isEmpty())
        return {};
    const QDir folder(programFolder);
    const QString name = QString::fromLatin1(kTrustAnchorsName);
    // For "/opt/x/bin" this tries "/opt/x/bin/trust-anchors.pem", then
    // "/opt/x/share/lockmere/trust-anchors.pem". A file that fails the ownership test is passed
    // over like a missing one.
    for (const QString& candidate :
         {folder.filePath(name), folder.absoluteFilePath(QStringLiteral("../share/lockmere/") + name)}) {
        const QString path = QDir::cleanPath(candidate);
        if (IsOwnedFile(path))
            return path;
    }
    return {};
}

void SetTrustAnchorsPath(const QString& anchors)
{
    const QMutexLocker guard(&g_anchorsLock);
    AnchorsOverride() = anchors;
}

QString SignatureFilePath(const QString& file)
{
    return file + QStringLiteral(".sig");
}

QString TrustAnchorsPath()
{
    {
        // The return value is copied while the lock is held; the file search below runs without
        // it.
        const QMutexLocker guard(&g_anchorsLock);
        if (!AnchorsOverride().isEmpty())
            return AnchorsOverride();
    }
    // The running program's own folder, read from its image.
    return TrustAnchorsPathFor(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
}

TFileTrust VerifyFileSignature(const QString& file)
{
    return VerifyFileSignature(file, TrustAnchorsPath());
}

TFileTrust VerifyFileSignature(const QString& file, const QString& anchors)
{
    return VerifyFileSignature(file, SignatureFilePath(file), anchors);
}

TFileTrust VerifyFileSignature(const QString& contentFile, const QString& signatureFile,
                               const QString& anchors)
{
    // Declared first and so destroyed last, after the OpenSSL objects below have been freed.
    const TErrorScope errors;
    const TStore store = LoadAnchors(anchors);
    const TCms cms = store ? ReadSignature(signatureFile) : nullptr;
    if (!cms)
        return {};
    const TBio content(BIO_new_file(QFile::encodeName(contentFile).constData(), "rb"));
    // CMS_BINARY keeps line endings from being translated before hashing. No extra certificates
    // are passed, so the signer's own must be inside the signature.
    if (!content || CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1)
        return {};
    // The signers are known only after CMS_verify has succeeded, so this cannot move above it.
    const TSigners signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1)
        return {};
    X509* cert = sk_X509_value(signers.get(), 0);
    if (!IsCodeSigningCertificate(cert))
        return {};
    const QString name = SimpleDisplayName(cert);
    if (name.isEmpty())
        return {};
    return {true, name};
}

TFileTrust VerifyProcessSignature(qint64 pid)
{
    return VerifyProcessSignature(pid, TrustAnchorsPath());
}

TFileTrust VerifyProcessSignature(qint64 pid, const QString& anchors)
{
    if (pid <= 0)
        return {};
    const QString image = QStringLiteral("/proc/%1/exe").arg(pid);
    // Linux appends " (deleted)" to the link's target once the file is unlinked, so the isFile
    // test then fails. The target also gives the signature's place: for pid 42 running "/opt/a",
    // the content is "/proc/42/exe" and the signature "/opt/a.sig".
    const QString program = QFileInfo(image).symLinkTarget();
    if (program.isEmpty() || !QFileInfo(program).isFile())
        return {};
    // The image is read through the process's own link, so it is the file that runs.
    return VerifyFileSignature(image, SignatureFilePath(program), anchors);
}

} // namespace lm
