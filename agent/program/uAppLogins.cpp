/*
 * Finds the logins that name a desktop program's window class. CollectAppLogins asks the vault for
 * its login overviews, tests each with the two matching functions and leaves the hits sorted in a
 * TAppList. ListAppLogins makes the same vault query ahead of time and drops the result.
 */
#include "agent/program/uAppLogins.h"

#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"

#include <algorithm>

namespace lm {

namespace {
constexpr TLmKindSet kLoginKinds = KindBit(1);
} // namespace

bool MatchWindowClass(QStringView stored, QStringView className)
{
    if (stored.isEmpty())
        return false;
    // Programs that number their windows' classes ("Abc_1", "Abc_2") match by the part before
    // the number.
    const qsizetype underscore = className.indexOf(u'_');
    // "Abc_1" and "Abc_27" both have the underscore at 3, so only "Abc_" is compared and they
    // match. "Abc" against "Abc_1", or a name that starts with the underscore, falls through to
    // the whole comparison.
    if (underscore >= 1 && stored.indexOf(u'_') == underscore)
        return stored.left(underscore + 1).compare(className.left(underscore + 1), Qt::CaseInsensitive) == 0;
    return stored.compare(className, Qt::CaseInsensitive) == 0;
}

bool MatchWindowClassLines(QStringView stored, QStringView className)
{
    if (stored.isEmpty())
        return false;
    if (!stored.contains(u'\n') && !stored.contains(u'\r'))
        return MatchWindowClass(stored, className);
    for (QStringView line : stored.split(u'\n')) {
        // Splitting "Abc\r\nDef" leaves "Abc\r", which would not equal the class. Only the view is
        // shortened, not the stored text.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (MatchWindowClass(line, className))
            return true;
    }
    return false;
}

void TAppList::Clear()
{
    m_lines.clear();
    // CollectAppLogins clears the list first, so its caller must set Target after that call.
    Target = 0;
}

void TAppList::Add(const QString& label, const QByteArray& uuid)
{
    m_lines.push_back({label, uuid});
}

void TAppList::Sort()
{
    // Stable, so logins with equal labels, such as one user name used twice, keep the vault's
    // order.
    std::stable_sort(m_lines.begin(), m_lines.end(), [](const TLine& a, const TLine& b) {
        return QString::localeAwareCompare(a.Label, b.Label) < 0;
    });
}

bool CollectAppLogins(TKeychain& vault, QStringView className, bool multiple, bool withUserName,
                      TAppList& list)
{
    list.Clear();
    TKeychainFormat* format = vault.GetFormat();
    if (!format)
        return false;
    TLmOverviews overviews;
    vault.GetOverviewsByTypes(kLoginKinds, true, overviews);
    const bool urlLists = multiple && !format->IsCloudKeychain();
    for (TLmOverview& overview : overviews) {
        bool match = MatchWindowClass(overview.Location, className);
        if (!match && multiple) {
            // Reached only when the location did not match, so an item's URL list is fetched no
            // more often than needed. Cloud keychains go by the URL already in the overview.
            if (urlLists && overview.Url.isEmpty())
                overview.Url = format->ItemUrls(overview.Uuid, true);
            match = MatchWindowClassLines(overview.GetUrl(), className);
        }
        if (!match)
            continue;
        QString label = withUserName ? format->ItemUsername(overview.Uuid) : QString();
        if (label.isEmpty())
            label = overview.Title;
        list.Add(label, overview.Uuid);
    }
    list.Sort();
    return !list.IsEmpty();
}

void ListAppLogins(TKeychain& vault)
{
    if (vault.IsLocked())
        return;
    TLmOverviews overviews;
    vault.GetOverviewsByTypes(kLoginKinds, true, overviews);
}

} // namespace lm
