// The signed, time-limited request of the maker's icon server. The signing key ships in every
// copy of the program, so the signature authenticates nothing: it is the server's protocol.
#pragma once

#include "foundation/uConstants.h"

#include <QString>

namespace lm {

inline constexpr TBuiltInStringSetting IconServerHostSetting{"IconServerHost", "richicons.tervalon.com"};
inline constexpr TBuiltInStringSetting IconSigningKeySetting{"IconSigningKey", "Lm4rIcOn"};

class TCacheFly
{
  public:
    // The host and key from their built-in settings.
    TCacheFly();
    TCacheFly(QString host, QString key) : m_host(std::move(host)), m_key(std::move(key)) {}

    // "https://<host>/Protected/expiretime=<now+60>/<hex HMAC-SHA256(key, expiry + path)>/<path>";
    // `nowUtc` in Unix seconds.
    QString SignedUrl(const QString& path, qint64 nowUtc) const;
    QString SignedUrl(const QString& path) const;

  private:
    QString m_host;
    QString m_key;
};

} // namespace lm
