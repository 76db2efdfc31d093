#include "vault/uVaultListing.h"

#include "foundation/uBroker.h"
#include "foundation/uFileProcs.h"
#include "foundation/uParallel.h"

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
        // Sized exactly: an appended string keeps room to grow, as much again for every entry.
        entry.Path.reserve(folder.size() + rec.Name.size());
        entry.Path.append(folder).append(rec.Name);
        // The path's buffer outlives every move of the entry and is never changed.
        entry.Rec.Name = QString::fromRawData(entry.Path.constData() + folder.size(), rec.Name.size());
    } while (BrokerFindNext(broker, rec) == 0);
    BrokerFindClose(rec);
}

bool TLmVaultListing::IsCurrent() const
{
    return m_settled && GetFileStamp(m_folder).SameContent(m_stamp);
}

const QByteArray& TLmVaultListing::TextOf(TEntry& entry)
{
    // Read past the process-wide cache: the entry keeps the text, and a second index of every
    // item file by its path would only double what a listing keeps.
    if (!entry.Text)
        entry.Text = entry.Rec.Size > 0 ? ReadFileText(entry.Path) : QByteArray();
    return *entry.Text;
}

void TLmVaultListing::Prepare(TKeychainFormat& format, const std::vector<TEntry*>& entries)
{
    std::vector<TEntry*> unread;
    for (TEntry* entry : entries)
        if (!entry->Text)
            unread.push_back(entry);
    // Each step reads one file into its own entry; the entries themselves stay where they are.
    ParallelFor(unread.size(), [&](std::size_t i) { TextOf(*unread[i]); });
    std::vector<TEntry*> unmemoed;
    std::vector<QByteArrayView> texts;
    for (TEntry* entry : entries)
        if (!entry->Memoed) {
            unmemoed.push_back(entry);
            texts.emplace_back(*entry->Text);
        }
    if (unmemoed.empty())
        return;
    TKeychainFormat::TTextMemos memos;
    format.MemoTexts(texts, memos);
    for (std::size_t i = 0; i < unmemoed.size(); ++i) {
        unmemoed[i]->Memo = i < memos.size() ? std::move(memos[i]) : nullptr;
        unmemoed[i]->Memoed = true;
    }
}

void TLmVaultListing::ForgetAnswers()
{
    m_listed.clear();
    m_counted.clear();
}

} // namespace lm
