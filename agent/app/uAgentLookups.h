// The vault lookups only the agent needs: whether saving may be offered for a site, the logins
// of a site and its equivalent domains, and the path of the main program. The unlock request is
// the vault's own event.
#pragma once

#include "foundation/uSecureString.h"
#include "vault/uKeychainFormat.h"

#include <QByteArrayView>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace lm {

class TKeychain;

// Settings AutoSave (and AutoSaveLocked while locked) read fresh, then the ignore list, whose
// entries ending in "*" stand for every domain beginning with the stem.
bool AutoSaveAllowed(TKeychain& vault, QStringView domain);
// Whether a login for the location already stores exactly these contents.
bool SameLoginExists(TKeychain& vault, QStringView location, QByteArrayView contents);
// Answers while locked too, from the user-name summaries or hashes the format keeps in clear.
bool FindLoginByUsername(TKeychain& vault, QStringView username, const QStringList* domains,
                         TLmOverview* found = nullptr);
bool FindLoginByPassword(TKeychain& vault, const ISecureStringW& password, const QStringList* domains,
                         TLmOverview* found = nullptr);
// Moves the site's generated-password entries holding this password into the trash.
void TrashGeneratedPasswords(TKeychain& vault, QStringView domain, const ISecureStringW& password);

bool MatchesDomain(TLmOverview& overview, QStringView domain);
bool MatchesHost(TLmOverview& overview, QStringView host);
bool AllURLsHttps(const TLmOverview& overview);
bool IsOfferable(const TLmOverview& overview);
bool OverviewMatchesDomains(TLmOverview& overview, const QStringList* domains);
// With `loadUrls`, a tervakeychain login whose list holds only its location gets its URL list
// from the vault once and is matched again.
bool LoginMatchesDomains(TKeychain& vault, TLmOverview& overview, const QStringList* domains, bool loadUrls);
bool IsHttpsOnlyItem(TKeychain& vault, TLmOverview& overview, bool loadUrls);
bool IsHttpsOnlyItem(TKeychain& vault, const QByteArray& uuid, bool loadUrls);
bool IsHttpsURL(QStringView url);
QString StripWwwPrefix(QStringView host);
// The domain and the other members of the first equivalence group holding it.
QStringList GetEquivalentDomains(TKeychain& vault, QStringView domain);

// The value of the item's first filled one-time-password field; empty when the details do not
// parse or none has a value.
QString GetItemOTPField(TKeychainFormat& format, const ISecureStringA& details, int kind);

// The main program beside the agent: "Lockmere", else "TervaLockmere".
QString MainProgramExePath();
QString MainProgramExePathIn(const QString& folder);

// The form's top-left corner after moving it left and up inside the limits; a limit of 0 or less
// is ignored.
QPoint KeepInsideWorkArea(const QRect& form, int right, int bottom);
// The form put at the point, then kept inside the work area.
QPoint PlaceAtPoint(const QRect& form, QPoint point, const QRect& workArea);

} // namespace lm
