#include "vault/uVaultListing.h"

#include "foundation/uBroker.h"
#include "foundation/uFileProcs.h"

#include <QDateTime>

namespace lm {

namespace {

// Longer than the coarsest stamp step of the file systems a vault lives on (FAT's two
// seconds): a change within it might leave the folder's stamp as it was.
constexpr qint64 kSettledNs = 2'100'000'000;

qint64 NowNs()
{
    return QDateTime::currentMSecsSinceEpoch() * 1'000'000;
}

} // namespace

TLmVaultListing::TLmVaultListing(const QString& folder, const QString& extension)
    : m_folder(folder), m_extension(extension)
{
    // Stamped before the search: a change during it makes the next look read again.
    m_stamp = GetFileStamp(folder);
    m_settled = m_stamp.Exists && m_stamp.ModifiedNs < NowNs() - kSettledNs;
    TSearchRec rec;
    if (BrokerFindFirst(folder + u'*' + extension, faAnyFile, rec) != 0)
        return;
    const HWND broker = GetBrokerWindow();
    do {
        TEntry& entry = m_entries.emplace_back();
        entry.Rec.Time = rec.Time;
        entry.Rec.Size = rec.Size;
        entry.Rec.Attr = rec.Attr;
        entry.Rec.Name = rec.Name;
        entry.Path = folder + rec.Name;
    } while (BrokerFindNext(broker, rec) == 0);
    BrokerFindClose(rec);
}

bool TLmVaultListing::IsCurrent() const
{
    return m_settled && GetFileStamp(m_folder).SameContent(m_stamp);
}

const QByteArray& TLmVaultListing::TextOf(TEntry& entry)
{
    if (!entry.Text)
        entry.Text = ReadFoundFileCached(entry.Path, entry.Rec);
    return *entry.Text;
}

void TLmVaultListing::ForgetAnswers()
{
    m_listed.clear();
    m_counted.clear();
}

} // namespace lm
