#include "vault/uVaultListing.h"

#include "foundation/uBroker.h"
#include "foundation/uFileProcs.h"
#include "foundation/uParallel.h"

#include <QDateTime>
#include <QFile>

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace lm {

namespace {

// Longer than the coarsest stamp step of the file systems a vault lives on (FAT's two
// seconds): a change within it might leave the folder's stamp as it was.
constexpr qint64 kSettledNs = 2'100'000'000;

// Longer than the clock tick that a file system with nanosecond stamps advances them by.
constexpr qint64 kFileSettledNs = 50'000'000;

// Files are looked at again after this long, so that the questions of one refresh share one look.
constexpr qint64 kRecheckMs = 1000;

qint64 NowNs()
{
    return QDateTime::currentMSecsSinceEpoch() * 1'000'000;
}

qint64 StatusNs(const struct stat& status)
{
    return qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

bool IsAsciiText(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; });
}

// FNV-1a over the text with its ASCII letters in lower case.
quint64 LowerAsciiHash(QByteArrayView text)
{
    quint64 hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= uchar(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        hash *= 1099511628211ull;
    }
    return hash;
}

struct TDirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The files the folder's search met: their names as the file system holds them, and their
// statuses.
struct TMet
{
    std::vector<QByteArray> Names;
    std::vector<struct stat> Statuses;
    std::vector<char> Found;
};

// The names in the folder that match "*" + extension (case ignored), in the folder's order, each
// with its status; the names are read in turn and the statuses asked on a few threads, as they
// cost a look-up each. False when the folder does not open.
bool MetFiles(const QString& folder, const QString& extension, TMet& met)
{
    const std::unique_ptr<DIR, TDirCloser> dir(::opendir(QFile::encodeName(folder).constData()));
    if (!dir)
        return false;
    const QByteArray pattern = '*' + QFile::encodeName(extension);
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArrayView name(entry->d_name);
        if (name != "." && name != ".." && ::fnmatch(pattern.constData(), entry->d_name, FNM_CASEFOLD) == 0)
            met.Names.push_back(name.toByteArray());
    }
    const int fd = ::dirfd(dir.get());
    met.Statuses.resize(met.Names.size());
    met.Found.resize(met.Names.size());
    ParallelFor(met.Names.size(), [&](std::size_t i) {
        met.Found[i] = ::fstatat(fd, met.Names[i].constData(), &met.Statuses[i], 0) == 0 ? 1 : 0;
    });
    return true;
}

} // namespace

TLmVaultListing::TLmVaultListing(const QString& folder, const QString& extension)
    : m_folder(folder), m_extension(extension)
{
    // Stamped before the search: a change during it makes the next look read again.
    m_stamp = GetFileStamp(folder);
    m_settled = m_stamp.Exists && m_stamp.ModifiedNs < NowNs() - kSettledNs;
    if (!GetBrokerWindow()) {
        ReadFolder();
        m_generation = FilesHash();
        return;
    }
    TSearchRec rec;
    if (BrokerFindFirst(folder + u'*' + extension, faAnyFile, rec) != 0)
        return;
    const HWND broker = GetBrokerWindow();
    do
        AddEntry(rec.Name, rec.Time, rec.Size, rec.Attr);
    while (BrokerFindNext(broker, rec) == 0);
    BrokerFindClose(rec);
    m_generation = FilesHash();
}

quint64 TLmVaultListing::FilesHash() const
{
    // Summed, so that the folder's order does not count.
    quint64 sum = 0;
    for (const TEntry& entry : m_entries)
        sum += qHashMulti(qHash(m_folder), entry.Rec.Name, entry.ModifiedNs, entry.Rec.Size, entry.Rec.Time);
    return sum;
}

void TLmVaultListing::ReadFolder()
{
    TMet met;
    if (!MetFiles(m_folder, m_extension, met))
        return;
    m_entries.reserve(met.Names.size());
    for (std::size_t i = 0; i < met.Names.size(); ++i) {
        if (!met.Found[i])
            continue;
        const struct stat& status = met.Statuses[i];
        AddEntry(QFile::decodeName(met.Names[i]), UnixTimeToFileAge(status.st_mtim.tv_sec),
                 S_ISDIR(status.st_mode) ? 0 : qint64(status.st_size),
                 SearchAttributesOf(met.Names[i], status));
        m_entries.back().ModifiedNs = StatusNs(status);
        // A file changed too recently may change again under the same stamp: within a clock
        // tick where the file system keeps fine stamps, within the coarsest step where not.
        const qint64 settle = status.st_mtim.tv_nsec == 0 ? kSettledNs : kFileSettledNs;
        m_settled = m_settled && StatusNs(status) < NowNs() - settle;
    }
    m_checkedMs = QDateTime::currentMSecsSinceEpoch();
}

void TLmVaultListing::AddEntry(const QString& name, TFileAge time, qint64 size, int attr)
{
    TEntry& entry = m_entries.emplace_back();
    entry.Rec.Time = time;
    entry.Rec.Size = size;
    entry.Rec.Attr = attr;
    // Sized exactly: a string made by a decoder may keep room to grow, for every entry.
    entry.Rec.Name = QString(name.constData(), name.size());
}

bool TLmVaultListing::IsEntryOf(const TEntry& entry, QStringView path) const
{
    return path.size() == m_folder.size() + entry.Rec.Name.size() && path.startsWith(m_folder) &&
           path.sliced(m_folder.size()) == entry.Rec.Name;
}

bool TLmVaultListing::IsCurrent()
{
    if (!m_settled || !GetFileStamp(m_folder).SameContent(m_stamp))
        return false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_checkedMs != 0 && now - m_checkedMs < kRecheckMs)
        return true;
    if (!RecheckFiles())
        return false;
    m_checkedMs = now;
    return true;
}

bool TLmVaultListing::RecheckFiles() const
{
    std::vector<char> same(m_entries.size());
    ParallelFor(m_entries.size(), [&](std::size_t i) {
        const TEntry& entry = m_entries[i];
        struct stat status
        {
        };
        // The broker's entries are read by the broker; their files may not be ours to look at.
        same[i] = entry.ModifiedNs == 0 ||
                          (::stat(QFile::encodeName(PathOf(entry)).constData(), &status) == 0 &&
                           StatusNs(status) == entry.ModifiedNs &&
                           (S_ISDIR(status.st_mode) ? 0 : qint64(status.st_size)) == entry.Rec.Size)
                      ? 1
                      : 0;
    });
    return std::all_of(same.begin(), same.end(), [](char s) { return s != 0; });
}

const QByteArray& TLmVaultListing::TextOf(TEntry& entry) const
{
    // Read past the process-wide cache: the entry keeps the text, and a second index of every
    // item file by its path would only double what a listing keeps.
    if (!entry.Text)
        entry.Text = entry.Rec.Size > 0 ? ReadFileText(PathOf(entry)) : QByteArray();
    return *entry.Text;
}

void TLmVaultListing::Prepare(TKeychainFormat& format, const std::vector<TEntry*>& entries) const
{
    std::vector<TEntry*> unmemoed;
    for (TEntry* entry : entries)
        if (!entry->Memoed)
            unmemoed.push_back(entry);
    if (unmemoed.empty())
        return;
    TKeychainFormat::TTextMemos memos;
    if (format.MemosStandForTexts()) {
        // Each step reads its file into a buffer of its thread, used again by the next step: a
        // text whose memo stands for it is not kept, and leaves no gap between what is.
        format.MemoTexts(
            unmemoed.size(),
            [&](std::size_t i) {
                thread_local QByteArray read;
                read = QByteArray();
                if (unmemoed[i]->Rec.Size > 0)
                    read = ReadFileText(PathOf(*unmemoed[i]));
                return QByteArrayView(read);
            },
            memos);
        std::vector<TEntry*> kept;
        for (std::size_t i = 0; i < unmemoed.size(); ++i) {
            if (i < memos.size() && memos[i] && memos[i]->StandsForText()) {
                unmemoed[i]->Memo = std::move(memos[i]);
                unmemoed[i]->Memoed = true;
                unmemoed[i]->Text.reset();
            } else {
                kept.push_back(unmemoed[i]);
            }
        }
        // The few others are read again into their entries, their memos of the text kept.
        unmemoed = std::move(kept);
        if (unmemoed.empty())
            return;
    }
    // Each step reads one file into its own entry; the entries themselves stay where they are.
    format.MemoTexts(
        unmemoed.size(), [&](std::size_t i) { return QByteArrayView(TextOf(*unmemoed[i])); }, memos);
    for (std::size_t i = 0; i < unmemoed.size(); ++i) {
        unmemoed[i]->Memo = i < memos.size() ? std::move(memos[i]) : nullptr;
        unmemoed[i]->Memoed = true;
    }
}

QByteArrayView TLmVaultListing::VisitedText(const TEntry& entry)
{
    // Told from every real text by its address, so that the format's memo look-up takes no
    // other empty text for it.
    static const char released = 0;
    return entry.Text ? QByteArrayView(*entry.Text) : QByteArrayView(&released, 0);
}

const TLmOverviews* TLmVaultListing::Listed(const QByteArray& question) const
{
    const auto found = m_listed.constFind(question);
    return found == m_listed.constEnd() ? nullptr : &found->Overviews;
}

void TLmVaultListing::SetListed(const QByteArray& question, TLmOverviews overviews)
{
    // A new answer, a new index: the old one's places are of the old answer.
    m_listed.emplace(question, TAnswer{std::move(overviews), {}, false});
}

const TLmOverview* TLmVaultListing::FindListed(const QByteArray& question, QByteArrayView uuid)
{
    const auto found = m_listed.find(question);
    if (found == m_listed.end() || uuid.isEmpty())
        return nullptr;
    TAnswer& answer = *found;
    const auto same = [uuid](const TLmOverview& overview) {
        return overview.Uuid.compare(uuid, Qt::CaseInsensitive) == 0;
    };
    // The index folds the case of ASCII letters alone; any other uuid is looked for by a pass.
    if (!IsAsciiText(uuid)) {
        const auto it = std::find_if(answer.Overviews.cbegin(), answer.Overviews.cend(), same);
        return it == answer.Overviews.cend() ? nullptr : &*it;
    }
    if (!answer.Indexed) {
        answer.ByUuid.reserve(answer.Overviews.size());
        for (std::size_t i = 0; i < answer.Overviews.size(); ++i)
            answer.ByUuid.emplace_back(LowerAsciiHash(answer.Overviews[i].Uuid), quint32(i));
        std::sort(answer.ByUuid.begin(), answer.ByUuid.end());
        answer.Indexed = true;
    }
    const quint64 key = LowerAsciiHash(uuid);
    // Places of one hash come in their order: the first that matches is the answer's first.
    for (auto it = std::lower_bound(answer.ByUuid.cbegin(), answer.ByUuid.cend(), std::pair{key, quint32(0)});
         it != answer.ByUuid.cend() && it->first == key; ++it)
        if (same(answer.Overviews[it->second]))
            return &answer.Overviews[it->second];
    return nullptr;
}

void TLmVaultListing::ForgetAnswers()
{
    m_listed.clear();
    m_counted.clear();
    // What was forgotten for a lock is asked again over the files as they are then.
    m_checkedMs = 0;
}

} // namespace lm
