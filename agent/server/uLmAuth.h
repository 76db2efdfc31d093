// The pairing methods of the extension protocol: the registry of methods, the base "none"
// method, and "auth-sma-hmac256" with its key schedule and the "aead-cbchmac-256" envelope.
// Keys are recomputed from the stored secret and the connection's challenges for every
// message; nothing else is kept.
#pragma once

#include "agent/server/uLmConnection.h"
#include "foundation/uJSON.h"
#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace lm {

// authFail reasons.
enum class TAuthFailReason : int {
    UserRefused = 0,
    BadMac = 1,
    BadParameter = 2,
    NoMethod = 3,
    NoAlg = 4,
    Internal = 5,
    Unknown = 6,
};
// "user-refused" ... "unknown".
QByteArray AuthFailName(TAuthFailReason reason);
// The line logged for it.
QString AuthFailText(TAuthFailReason reason);
// A name not in the table counts as Unknown.
TAuthFailReason AuthFailReasonOf(QByteArrayView name);

class TLmCustomAuth
{
  public:
    virtual ~TLmCustomAuth() = default;
    virtual QByteArray AlgName() const { return "none"; }
    virtual QByteArray MethodName() const { return "none"; }
    // {"alg":...,"data":<base64url>} for the base.
    virtual QByteArray Seal(ILmConnection& connection, QByteArrayView plain) const;
    virtual bool CanOpen(ILmConnection& connection, const TJSONObject* envelope) const;
    // nullopt when the envelope cannot be opened.
    virtual std::optional<QByteArray> Open(ILmConnection& connection, const TJSONObject* envelope) const;
    // The source name of its log lines.
    virtual QString ClassName() const { return QStringLiteral("TLmCustomAuth"); }
};

class TAuth_SMA_HMAC256 final : public TLmCustomAuth
{
  public:
    QByteArray AlgName() const override { return "aead-cbchmac-256"; }
    QByteArray MethodName() const override { return "auth-sma-hmac256"; }
    QByteArray Seal(ILmConnection& connection, QByteArrayView plain) const override;
    bool CanOpen(ILmConnection& connection, const TJSONObject* envelope) const override;
    std::optional<QByteArray> Open(ILmConnection& connection, const TJSONObject* envelope) const override;
    QString ClassName() const override { return QStringLiteral("TAuth_SMA_HMAC256"); }

    // The primitives over base64url texts; nullopt when an input does not decode.
    static std::optional<QByteArray> Proof(QByteArrayView k, QByteArrayView a, QByteArrayView b);
    static std::optional<QByteArray> Answer(QByteArrayView k, QByteArrayView a);
    static std::optional<QByteArray> EncKey(QByteArrayView k, QByteArrayView a, QByteArrayView b);
    static std::optional<QByteArray> MacKey(QByteArrayView k, QByteArrayView a, QByteArrayView b);
    static std::optional<QByteArray> Encrypt(QByteArrayView k, QByteArrayView iv, QByteArrayView plain);
    static std::optional<QByteArray> Decrypt(QByteArrayView k, QByteArrayView iv, QByteArrayView cipher);
    static std::optional<QByteArray> Tag(QByteArrayView k, QByteArrayView x, QByteArrayView y,
                                         QByteArrayView z);

    // The session's keys for secret S and the challenges cc and cs.
    struct TKeys
    {
        QByteArray m3;
        QByteArray m4;
        QByteArray encKey;
        QByteArray macKey;
        ~TKeys();
    };
    static std::optional<TKeys> KeysFor(QByteArrayView s, QByteArrayView cc, QByteArrayView cs);
    // The same for the connection: its extension's stored secret and its challenges.
    static std::optional<TKeys> KeysOf(ILmConnection& connection);

    // Seal and open with given keys.
    static QByteArray SealWith(const TKeys& keys, QByteArrayView plain);
    static bool CheckWith(const TKeys& keys, const TJSONObject* envelope);
    static std::optional<QByteArray> OpenWith(const TKeys& keys, const TJSONObject* envelope);
};

// Strict base64url (no padding needed); nullopt when the text does not decode.
std::optional<QByteArray> Base64UrlDecode(QByteArrayView text);
// Equal in length and bytes, in time that does not depend on where they differ.
bool ConstantTimeEquals(QByteArrayView a, QByteArrayView b);

class TAuthClassList
{
  public:
    // The methods the agent knows, "auth-sma-hmac256" registered first.
    static TAuthClassList& Instance();

    void RegisterAuthClass(const TLmCustomAuth* method);
    void UnregisterAuthClass(const TLmCustomAuth* method);
    // From the last registered down; nullptr when none.
    const TLmCustomAuth* ByMethodName(QByteArrayView name) const;
    const TLmCustomAuth* ByAlgName(QByteArrayView name) const;
    // From the capability list's end: the first that is a method name; and an algorithm name.
    const TLmCustomAuth* MethodOfCapabilities(const QStringList& capabilities) const;
    const TLmCustomAuth* AlgOfCapabilities(const QStringList& capabilities) const;
    // The base method, whose names are "none".
    static const TLmCustomAuth& Base();

  private:
    std::vector<const TLmCustomAuth*> m_classes;
};

} // namespace lm
