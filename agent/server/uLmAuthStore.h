// The registrations file LMX4.auth: a JSON array with one {extId, secret, method, origin}
// object per paired extension, readable by this user alone. Secrets are sealed under the
// machine key; a secret that does not unseal reads as empty, so that extension pairs again.
#pragma once

#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QString>

namespace lm {

class TAuthStore
{
  public:
    // "$XDG_DATA_HOME/Tervalon/LMX4.auth"; tests point it elsewhere.
    static QString Path();
    static void SetPath(const QString& path);

    // The member of the first entry whose "extId" equals `extId` exactly; empty when the file,
    // the entry or the member is missing, or the file does not parse.
    static QString ReadValue(const QString& extId, QByteArrayView member);
    // The secret unsealed; nullptr when missing or not sealed by this user on this machine.
    static ISecureStringA ReadSecret(const QString& extId);

    // Sets the member of the identifier's entry (appended when new) and writes the file whole.
    // A file that does not parse is kept aside as "LMX4.auth.damaged" first.
    static bool WriteValue(const QString& extId, QByteArrayView member, const QString& value);
    static bool WriteSecret(const QString& extId, QByteArrayView secret);

    // The text a stored secret begins with once sealed.
    static constexpr QByteArrayView kSealedPrefix = "sealed1:";
};

} // namespace lm
