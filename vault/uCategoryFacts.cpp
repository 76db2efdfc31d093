#include "vault/uCategoryFacts.h"

#include "foundation/uFileProcs.h"
#include "vault/uKeychain.h"

#include <QDateTime>

namespace lm {

namespace {

// As the vault's listing judges its folder: longer than the coarsest stamp step of the file
// systems a vault lives on (FAT's two seconds), so that a change within it cannot leave the
// stamp as it was.
constexpr qint64 kSettledNs = 2'100'000'000;

} // namespace

void TLmCategoryFacts::Sync(TKeychain& keychain)
{
    TCloudKeychainFormat* format = keychain.GetFormat();
    if (keychain.Path().isEmpty() || !format || format->IsLocked()) {
        Clear();
        return;
    }
    const QString folder = keychain.Path() + format->DataFolder();
    const TFileStamp stamp = GetFileStamp(folder);
    // The listing tells a file rewritten in place, which leaves the folder's stamp as it was.
    const quint64 generation = keychain.ListingGeneration();
    if (m_settled && folder == m_folder && stamp.SameContent(m_stamp) && generation == m_generation)
        return;
    Clear();
    m_folder = folder;
    m_stamp = stamp;
    m_generation = generation;
    // A folder changed too recently may change again under the same stamp: its facts serve
    // the refresh at hand only.
    m_settled =
        stamp.Exists && stamp.ModifiedNs < QDateTime::currentMSecsSinceEpoch() * 1'000'000 - kSettledNs;
}

void TLmCategoryFacts::Clear()
{
    m_folder.clear();
    m_stamp = {};
    m_settled = false;
    m_generation = 0;
    m_logins.clear();
    m_duplicates.reset();
    m_favourites.reset();
    m_locationKeys.clear();
}

const QString& TLmCategoryFacts::LocationKey(TLmOverview& record)
{
    if (record.LocationKey.isEmpty() && !record.Location.isEmpty()) {
        auto found = m_locationKeys.find(record.Location);
        if (found == m_locationKeys.end())
            found = m_locationKeys.insert(record.Location, record.GetLocationKey());
        record.LocationKey = *found;
    }
    return record.LocationKey;
}

bool TLmCategoryFacts::StillListed(const TListedRecords& listed, const TLmOverviews& records)
{
    if (listed.Of != records.size())
        return false;
    for (const TListed& entry : listed.Records)
        if (entry.Position < 0 || std::size_t(entry.Position) >= records.size() ||
            records[std::size_t(entry.Position)].Uuid != entry.Uuid)
            return false;
    return true;
}

} // namespace lm
