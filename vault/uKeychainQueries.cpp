// The vault-wide questions of TKeychain: each walks the item files of the data folder and hands
// each file's text to one collector of the format.
#include "vault/uKeychain.h"

#include "foundation/VqFile.h"
#include "foundation/uBroker.h"
#include "foundation/uFileProcs.h"
#include "vault/uKeychainFormat.h"

#include <QSet>

#include <algorithm>

namespace lm {

void TKeychain::ForEachItemFile(const TFileTest& fileTest, const TTextTest& textTest, const TFileVisit& visit)
{
    if (m_path.isEmpty())
        return;
    TCloudKeychainFormat& format = *GetFormat();
    const QString folder = m_path + format.DataFolder();
    TSearchRec rec;
    if (BrokerFindFirst(folder + u'*' + format.ItemFileExtension(), faAnyFile, rec) != 0)
        return;
    const HWND broker = GetBrokerWindow();
    do {
        const TLmSearchRec file{rec.Name, (rec.Attr & faDirectory) != 0, rec.Size};
        if (!fileTest(format, file))
            continue;
        const QString path = folder + rec.Name;
        const QByteArray text = ReadFoundFileCached(path, rec);
        if (textTest(format, text, rec.Name))
            visit(format, path, text);
    } while (BrokerFindNext(broker, rec) == 0);
    BrokerFindClose(rec);
}

void TKeychain::ForEachItemText(bool itemText, const TFileVisit& visit)
{
    ForEachItemFile(
        [](TCloudKeychainFormat& format, const TLmSearchRec& file) { return format.IsItemFile(file, false, false); },
        [itemText](TCloudKeychainFormat& format, QByteArrayView text, const QString& name) {
            return itemText ? format.IsItemText(text, false) : format.IsItemFileText(text, name, false);
        },
        visit);
}

QStringList TKeychain::GetAllTags()
{
    QStringList tags;
    ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
        format.CollectTags(text, tags);
    });
    return tags;
}

int TKeychain::CountCategoryItems(int kind, bool exact)
{
    int count = 0;
    ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
        count += format.CountKindInText(kind, exact, text);
    });
    return count;
}

void TKeychain::GetOverviewsByTypes(TLmKindSet kinds, bool exact, TLmOverviews& overviews)
{
    overviews.clear();
    ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
        format.CollectOverviewsOfKinds(kinds, exact, overviews, text);
    });
}

int TKeychain::CountItems(bool trashed)
{
    int count = 0;
    ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
        count += format.CountItemsInText(text, trashed);
    });
    return count;
}

int TKeychain::CountFavourites()
{
    int count = 0;
    ForEachItemText(true, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
        count += format.CountFavouritesInText(text);
    });
    return count;
}

qint64 TKeychain::MaxFaveIndex()
{
    qint64 result = 0;
    ForEachItemText(true, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
        result = std::max(result, format.MaxFaveIndexInText(text));
    });
    return result;
}

qint64 TKeychain::OldestCreatedAt()
{
    qint64 oldest = 0;
    ForEachItemText(true, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
        const qint64 created = format.OldestCreatedAtInText(text);
        if (created != 0 && (oldest == 0 || created < oldest))
            oldest = created;
    });
    return oldest;
}

void TKeychain::GetOverviews(int mode, TLmOverviews& overviews)
{
    overviews.clear();
    const bool all = mode == 2;
    // The lmvault folders file is read in every mode.
    ForEachItemFile(
        [all](TCloudKeychainFormat& format, const TLmSearchRec& file) { return format.IsItemFile(file, all, true); },
        [all](TCloudKeychainFormat& format, QByteArrayView text, const QString& name) {
            return format.IsItemFileText(text, name, all);
        },
        [&](TCloudKeychainFormat& format, const QString& path, QByteArrayView text) {
            format.CollectOverviews(path, text, overviews, mode);
        });
}

void TKeychain::GetFolderItems(const QByteArray& folderUuid, TLmOverviews& overviews)
{
    overviews.clear();
    ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
        format.CollectFolderItems(text, folderUuid, overviews);
    });
}

void TKeychain::GetFolderOverviews(int kind, bool exact, TLmOverviews& overviews, int mode,
                                   const QByteArray& folderUuid)
{
    overviews.clear();
    QList<QByteArray> parents;
    ForEachItemFile(
        [kind](TCloudKeychainFormat& format, const TLmSearchRec& file) {
            return format.IsItemFileOfKind(kind, file, false);
        },
        [](TCloudKeychainFormat& format, QByteArrayView text, const QString& name) {
            return format.IsItemFileText(text, name, false);
        },
        [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
            format.CollectFolderOverviews(kind, exact, overviews, parents, mode, folderUuid, text);
        });
    if (parents.isEmpty())
        return;
    const QSet<QByteArray> parentSet(parents.cbegin(), parents.cend());
    for (TLmOverview& overview : overviews)
        overview.HasChildren = parentSet.contains(overview.Uuid);
}

bool TKeychain::FindOverviewByUuid(const QByteArray& uuid, TLmOverview& overview, int mode)
{
    if (uuid.isEmpty())
        return false;
    TLmOverviews overviews;
    GetOverviews(mode, overviews);
    const auto found = std::find_if(overviews.begin(), overviews.end(), [&](const TLmOverview& candidate) {
        return candidate.Uuid.compare(uuid, Qt::CaseInsensitive) == 0;
    });
    if (found == overviews.end())
        return false;
    overview = std::move(*found);
    return true;
}

bool TKeychain::FindOverviewByTitle(QStringView title, TLmOverview& overview)
{
    if (title.isEmpty())
        return false;
    TLmOverviews overviews;
    GetOverviews(0, overviews);
    const QString wanted = LocaleUpper(title);
    const auto found = std::find_if(overviews.begin(), overviews.end(), [&](const TLmOverview& candidate) {
        const int kind = candidate.Kind & 127;
        return kind != 0 && kind != 9 && LocaleUpper(candidate.Title) == wanted;
    });
    if (found == overviews.end())
        return false;
    overview = std::move(*found);
    return true;
}

bool TKeychain::ItemExists(const QByteArray& uuid)
{
    TLmOverview overview;
    return FindOverviewByUuid(uuid, overview, 0);
}

bool TKeychain::TitleExists(QStringView title)
{
    TLmOverview overview;
    return FindOverviewByTitle(title, overview);
}

} // namespace lm
