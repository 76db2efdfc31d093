/*
 * Builds the https address of an icon from a host, an expiry text, a signature and the path; host
 * and key come from the settings or the caller.
 */
#include "integration/uCacheFly.h"

#include "foundation/uSettings.h"
#include "platform/components/Crypt2.h"

#include <QDateTime>

namespace lm {

TCacheFly::TCacheFly()
    : m_host(ReadBuiltInSetting(IconServerHostSetting)), m_key(ReadBuiltInSetting(IconSigningKeySetting))
{
}

QString TCacheFly::SignedUrl(const QString& path, qint64 nowUtc) const
{
    // For nowUtc 1000 this is "expiretime=1060". The same text is signed and put in the address,
    // so the two must stay identical.
    const QString expiry = QStringLiteral("expiretime=%1").arg(nowUtc + 60);
    Crypt2 crypt;
    const QByteArray key = m_key.toUtf8();
    crypt.SetHmacKey(key);
    QString signature;
    if (crypt.SetEncoding(u"hex") && crypt.SetHashAlgorithm(u"sha256"))
        signature = crypt.HmacBytesEncoded((expiry + path).toUtf8()).toLower();
    // The server's format puts the path, with its own "/", after one of ours.
    return QStringLiteral("https://%1/Protected/%2/%3/%4").arg(m_host, expiry, signature, path);
}

QString TCacheFly::SignedUrl(const QString& path) const
{
    return SignedUrl(path, QDateTime::currentSecsSinceEpoch());
}

} // namespace lm
