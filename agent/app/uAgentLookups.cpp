/*
 * Answers questions about vault items: which login fits a site, a user name or a password, whether
 * a new login may be saved by itself, and where the main program is. The login searches first
 * filter by domain through LoginMatchesDomains and only then read an item's hash or contents,
 * which costs more. Overviews are often passed as changeable references because a check may load
 * an item's full URL list into them. What can be read depends on the vault's format, so several
 * functions branch on IsCloudKeychain.
 */
#include "agent/app/uAgentLookups.h"

#include "foundation/uDomain.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uProgramFolder.h"
#include "foundation/uSettings.h"
#include "vault/uCustomTemplate.h"
#include "vault/uItemTemplate.h"
#include "vault/uKeychain.h"

#include <QDateTime>
#include <QFileInfo>

namespace lm {
namespace {

constexpr TLmKindSet LoginKinds = KindBit(1);
constexpr TLmKindSet GeneratedPasswordKinds = KindBit(5);

bool SameText(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The URL list holds more than the location alone.
QStringList ListedUrls(TLmOverview& overview)
{
    // Empty lines do not count, so a single address followed by a line break still gives an empty
    // result.
    const QStringList urls = overview.GetUrl().split(u'\n', Qt::SkipEmptyParts);
    return urls.size() > 1 ? urls : QStringList();
}

bool IsNullOrUndefined(QStringView text)
{
    return SameText(text, u"null") || SameText(text, u"undefined");
}

// Drops the format's cached copies of the item however the change ends.
class TForgetItemGuard
{
  public:
    TForgetItemGuard(TKeychainFormat& format, const QByteArray& uuid) : m_format(format), m_uuid(uuid) {}
    ~TForgetItemGuard() { m_format.ForgetItem(m_uuid); }
    TForgetItemGuard(const TForgetItemGuard&) = delete;
    TForgetItemGuard& operator=(const TForgetItemGuard&) = delete;

  private:
    TKeychainFormat& m_format;
    // The identifier is held by value, but the format is only referenced and must outlive the
    // guard.
    QByteArray m_uuid;
};

// Letter case counts in the password but not in the designation. A field that differs does not end
// the search, as a later one may also be designated as the password.
bool PasswordFieldEquals(const TJSONObject* details, QStringView password)
{
    const TJSONArray* fields = nullptr;
    if (!GetJSONArray(details, "fields", fields))
        return false;
    for (qsizetype i = 0; i < JSONArrayCount(fields); ++i) {
        const TJSONObject* field = nullptr;
        if (!GetJSONArrayObject(fields, i, field))
            continue;
        if (!SameText(ReadJSONWideString(field, "designation"), u"password"))
            continue;
        // The reader gives "null" and "undefined" as empty.
        QString value = ReadJSONWideString(field, "value");
        // The result is kept apart so that the text can be overwritten before either outcome is
        // acted on.
        const bool equal = !value.isEmpty() && value == password;
        value.fill(QChar(0));
        if (equal)
            return true;
    }
    return false;
}

} // namespace

// Both settings count as off when they are not stored. A locked vault needs the second one as well
// as the first.
bool AutoSaveAllowed(TKeychain& vault, QStringView domain)
{
    if (!ReadSettingBoolEx(siAutoSave, false))
        return false;
    if (vault.IsLocked() && !ReadSettingBoolEx(siAutoSaveLocked, false))
        return false;
    const QStringList ignored = LoadIgnoreList();
    for (const QString& entry : ignored) {
        if (SameText(entry, domain))
            return false;
        // A closing star makes the entry a prefix: "exam*" blocks "example.com". A star alone
        // leaves an empty prefix and so blocks each non-empty domain.
        if (entry.endsWith(u'*') && domain.startsWith(QStringView(entry).chopped(1), Qt::CaseInsensitive))
            return false;
    }
    return true;
}

// Looks for a login with the same location and byte for byte the same contents. With a locked
// vault or an empty location the answer is false, which then means that nothing could be compared.
bool SameLoginExists(TKeychain& vault, QStringView location, QByteArrayView contents)
{
    if (location.isEmpty() || vault.IsLocked())
        return false;
    TLmOverviews logins;
    vault.GetOverviewsByTypes(LoginKinds, false, logins);
    for (const TLmOverview& login : logins) {
        if (!SameText(login.Location, location))
            continue;
        // Contents are read only for logins at this location; null contents count as different.
        const ISecureStringA stored = vault.GetItemContents(login.Uuid);
        // Exact: a changed letter case is a changed login.
        if (stored && stored->Text().view() == contents)
            return true;
    }
    return false;
}

// The first match wins and is copied to found, which may be null and stays untouched when nothing
// matches. A null domain list matches no login, so it gives false rather than a search of the
// whole vault.
bool FindLoginByUsername(TKeychain& vault, QStringView username, const QStringList* domains,
                         TLmOverview* found)
{
    TLmOverviews logins;
    vault.GetOverviewsByTypes(LoginKinds, false, logins);
    if (logins.empty())
        return false;
    TCloudKeychainFormat* format = vault.GetFormat();
    if (!format)
        return false;
    const bool loadUrls = ReadSettingBoolEx(siMultipleURLs, false);
    const bool lmvault = format->IsCloudKeychain();
    // Null when the format keeps no user name hashes; outside the cloud format such a vault then
    // yields no match.
    auto* hashes = dynamic_cast<IUsernameHashFormat*>(format);
    for (TLmOverview& login : logins) {
        if (!LoginMatchesDomains(vault, login, domains, loadUrls))
            continue;
        bool match = false;
        if (lmvault) {
            const std::unique_ptr<TJSONObject> overview =
                ParseJSONObject(format->OverviewJsonText(login.Uuid, {}, 0));
            // In this format the user name is compared as text from the overview, ignoring case,
            // so the item's contents are not needed.
            match = SameText(ReadJSONWideString(overview.get(), "ainfo"), username);
        } else if (hashes) {
            // An item may have no hash, or the word "null" or "undefined" in its place; neither
            // can stand for a user name.
            const QByteArray stored = hashes->GetUsernameHash(login.Uuid);
            // Each stored hash was made from its own login's location key.
            match =
                !stored.isEmpty() && !IsNullOrUndefined(QString::fromLatin1(stored)) &&
                stored.compare(Sha256HexLower(login.GetLocationKey(), username), Qt::CaseInsensitive) == 0;
        }
        if (match) {
            if (found)
                *found = login;
            return true;
        }
    }
    return false;
}

// The password exists only in the encrypted contents, so unlike the search by user name this one
// gives up at once on a locked vault. An empty password is refused before any item is read.
bool FindLoginByPassword(TKeychain& vault, const ISecureStringW& password, const QStringList* domains,
                         TLmOverview* found)
{
    if (vault.IsLocked() || !password || password->Length() == 0)
        return false;
    TLmOverviews logins;
    vault.GetOverviewsByTypes(LoginKinds, false, logins);
    const bool loadUrls = ReadSettingBoolEx(siMultipleURLs, false);
    for (TLmOverview& login : logins) {
        if (!LoginMatchesDomains(vault, login, domains, loadUrls))
            continue;
        // Reached only for logins of the wanted domains, which keeps the number of items read
        // small.
        const ISecureStringA contents = vault.GetItemContents(login.Uuid);
        if (!contents)
            continue;
        const std::unique_ptr<TJSONObject> details = ParseJSONObjectSecure(contents);
        if (details && PasswordFieldEquals(details.get(), password->View())) {
            if (found)
                *found = login;
            return true;
        }
    }
    return false;
}

// Trashes the generated passwords of the domain that equal the given one exactly. It goes on after
// a match, so duplicates are trashed too.
void TrashGeneratedPasswords(TKeychain& vault, QStringView domain, const ISecureStringW& password)
{
    if (domain.isEmpty() || !password || password->Length() == 0)
        return;
    TCloudKeychainFormat* format = vault.GetFormat();
    if (!format)
        return;
    TLmOverviews generated;
    vault.GetOverviewsByTypes(GeneratedPasswordKinds, false, generated);
    for (TLmOverview& item : generated) {
        if (!MatchesDomain(item, domain))
            continue;
        // Made anew for each item, so the cached copies are dropped at the end of its round, also
        // when the password differs.
        const TForgetItemGuard forget(*format, item.Uuid);
        QString stored = format->GetItemWideString(item.Uuid, "password");
        const bool equal = stored == password->View();
        stored.fill(QChar(0));
        if (!equal)
            continue;
        // The trashed mark is set between BeginSave and EndSave and written by SaveItem. Kind,
        // location, title and folder are passed back unchanged; only the time is new.
        format->BeginSave(item.Uuid);
        format->SetItemTrashed(item.Uuid, true);
        const bool saved = format->SaveItem(item.Kind, item.Uuid, QDateTime::currentSecsSinceEpoch(), true,
                                            item.Location, item.Title, item.FolderUuid);
        format->EndSave(item.Uuid);
        Q_UNUSED(saved);
    }
}

// Tries the overview's own location key first and takes the domain of each listed URL only if that
// fails.
bool MatchesDomain(TLmOverview& overview, QStringView domain)
{
    if (SameText(overview.GetLocationKey(), domain))
        return true;
    for (const QString& url : ListedUrls(overview))
        if (SameText(GetDomainOfURL(url, false), domain))
            return true;
    return false;
}

// Works like MatchesDomain but compares hosts, so the subdomain is part of the comparison.
bool MatchesHost(TLmOverview& overview, QStringView host)
{
    if (SameText(ExtractHost(overview.Location), host))
        return true;
    for (const QString& url : ListedUrls(overview))
        if (SameText(ExtractHost(url), host))
            return true;
    return false;
}

bool AllURLsHttps(const TLmOverview& overview)
{
    if (!overview.Location.startsWith(u"https://", Qt::CaseInsensitive))
        return false;
    const QStringList urls = overview.Url.split(u'\n', Qt::SkipEmptyParts);
    if (urls.size() > 1)
        for (const QString& url : urls)
            if (!url.startsWith(u"https://", Qt::CaseInsensitive))
                return false;
    return true;
}

// Only "Never", in any letter case, rules a login out; an empty scope does not.
bool IsOfferable(const TLmOverview& overview)
{
    return overview.Scope.compare("Never", Qt::CaseInsensitive) != 0;
}

// A null list and an empty one both match nothing.
bool OverviewMatchesDomains(TLmOverview& overview, const QStringList* domains)
{
    if (!domains)
        return false;
    for (const QString& domain : *domains)
        if (MatchesDomain(overview, domain))
            return true;
    return false;
}

namespace {

// Reads the item's URL list into the overview when it holds the location alone; whether the list
// changed from the location.
bool LoadUrlsOnce(TKeychain& vault, TLmOverview& overview)
{
    // The cloud format is not asked for a separate list, so its overviews stay as they are.
    TCloudKeychainFormat* format = vault.GetFormat();
    if (!format || format->IsCloudKeychain())
        return false;
    // A list that differs from the location has been loaded before. False then tells the caller
    // that its earlier check already covered it.
    if (!overview.Url.isEmpty() && overview.Url != overview.Location)
        return false;
    // Written into the caller's overview, so later checks on the same object see the full list.
    overview.Url = format->ItemUrls(overview.Uuid, true);
    return overview.Url != overview.Location;
}

} // namespace

// Tries the overview as it is, and loads the URL list only when that fails and loading is allowed.
// The order of the conditions matters: the second match runs only after the list has really
// changed.
bool LoginMatchesDomains(TKeychain& vault, TLmOverview& overview, const QStringList* domains, bool loadUrls)
{
    if (OverviewMatchesDomains(overview, domains))
        return true;
    return loadUrls && domains && LoadUrlsOnce(vault, overview) && OverviewMatchesDomains(overview, domains);
}

bool IsHttpsOnlyItem(TKeychain& vault, TLmOverview& overview, bool loadUrls)
{
    if (!AllURLsHttps(overview))
        return false;
    // Loading comes only after the overview has passed, since more URLs cannot mend a failed check
    // but can turn a pass into a failure.
    if (loadUrls && LoadUrlsOnce(vault, overview))
        return AllURLsHttps(overview);
    return true;
}

bool IsHttpsOnlyItem(TKeychain& vault, const QByteArray& uuid, bool loadUrls)
{
    TLmOverview overview;
    // An unknown item is not https-only.
    if (!vault.FindOverviewByUuid(uuid, overview, lmLive))
        return false;
    return IsHttpsOnlyItem(vault, overview, loadUrls);
}

bool IsHttpsURL(QStringView url)
{
    const qsizetype end = url.indexOf(u"://");
    return end >= 0 && SameText(url.left(end + 3), u"https://");
}

QString StripWwwPrefix(QStringView host)
{
    return (host.startsWith(u"www.") ? host.mid(4) : host).toString();
}

// The domain itself comes first in each non-empty result, so callers can use the list without
// adding it. The cloud format and a document without groups give just that one entry.
QStringList GetEquivalentDomains(TKeychain& vault, QStringView domain)
{
    QStringList result;
    if (domain.isEmpty())
        return result;
    result.append(domain.toString());
    TCloudKeychainFormat* format = vault.GetFormat();
    if (!format || format->IsCloudKeychain())
        return result;
    int version = 0;
    const std::unique_ptr<TJSONObject> document = LoadDomainEquivalences(vault.Path(), version);
    const TJSONArray* groups = nullptr;
    if (!GetJSONArray(document.get(), "values", groups))
        return result;
    for (qsizetype i = 0; i < JSONArrayCount(groups); ++i) {
        const TJSONArray* group = nullptr;
        if (!GetJSONArrayArray(groups, i, group) || JSONArrayIndexOf(group, domain) < 0)
            continue;
        for (qsizetype j = 0; j < JSONArrayCount(group); ++j) {
            const QString member = JSONArrayWideStringAt(group, j);
            // The group contains the domain itself, which is already in the result, so duplicates
            // are skipped whatever their case. Asking for "a.example" in a group with "b.example"
            // gives these two, in that order.
            if (!member.isEmpty() && !result.contains(member, Qt::CaseInsensitive))
                result.append(member);
        }
        // The first group that holds the domain decides; later groups are not merged in.
        break;
    }
    return result;
}

// Takes the names and kinds of the fields from the item's template and their values from the
// parsed details, matched by section and field name. The first field of kind fkTOTP with a value
// is returned; the result is empty when there is none or the details cannot be parsed.
QString GetItemOTPField(TKeychainFormat& format, const ISecureStringA& details, int kind)
{
    if (!details)
        return {};
    const std::unique_ptr<TJSONObject> parsed = ParseJSONObjectSecure(details);
    if (!parsed)
        return {};
    TLmItemTemplate itemTemplate(&format, details, kind);
    TLmCustomSections* sections = itemTemplate.Sections();
    // Sections and fields may be null; the loop condition covers both cases.
    for (qsizetype s = 0; sections && s < sections->Count(); ++s) {
        TLmCustomSection* section = sections->GetSection(s);
        TLmCustomFields* fields = section->Fields();
        for (qsizetype f = 0; fields && f < fields->Count(); ++f) {
            const TLmCustomField* field = fields->GetField(f);
            if (field->Kind() != fkTOTP)
                continue;
            const QByteArray value =
                TKeychainFormat::GetSectionFieldText(parsed.get(), section->Name(), field->Name());
            if (!value.isEmpty())
                return QString::fromUtf8(value);
        }
    }
    return {};
}

// Adds the slash only when it is missing. The second name is returned without looking whether it
// exists, so a result is no proof that the program is there.
QString MainProgramExePathIn(const QString& folder)
{
    QString base = folder;
    if (!base.endsWith(u'/'))
        base += u'/';
    const QString first = base + QStringLiteral("Lockmere");
    return QFileInfo::exists(first) ? first : base + QStringLiteral("TervaLockmere");
}

QString MainProgramExePath()
{
    return MainProgramExePathIn(FindProgramFolder());
}

// Moves the rectangle only left and up, each direction by itself. At x 900 with width 300 and a
// right limit of 1000, the edge at 1200 is too far, so x becomes 700.
QPoint KeepInsideWorkArea(const QRect& form, int right, int bottom)
{
    QPoint topLeft = form.topLeft();
    // QRect's right() is one short of the right edge.
    if (right > 0 && topLeft.x() + form.width() > right)
        topLeft.setX(right - form.width());
    if (bottom > 0 && topLeft.y() + form.height() > bottom)
        topLeft.setY(bottom - form.height());
    return topLeft;
}

// Turns the work area into the two limits. On a second monitor starting at x 1920 with width 1280
// the right limit is 3200, in screen coordinates like the point.
QPoint PlaceAtPoint(const QRect& form, QPoint point, const QRect& workArea)
{
    const QRect placed(point, form.size());
    return KeepInsideWorkArea(placed, workArea.x() + workArea.width(), workArea.y() + workArea.height());
}

} // namespace lm
