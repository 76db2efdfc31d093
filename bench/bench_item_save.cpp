// One save and one read of a single item in vaults of a hundredth, a tenth and the whole of the
// item count (default 100,000) of each format, all three open at once and taken in turn round by
// round (the order reversed every other round), once a first save went into every group of item
// files (shown apart): an edit of an existing login through the item's save bracket, a new
// login created and committed, and the details of another item of the same file group the edit
// just wrote (for lmvault, the same band) read by a fresh item object. Each save is timed in an
// alternating pair with a bare safe write of the one file it rewrites whole (the item's lmvault
// band, the tervakeychain index), over a copy of that file kept beside the vaults, so that it
// replaces a file of that size as the save does. Prints the medians, their growth per tenfold,
// and the median of the pairs' ratios save / bare write, and fails when that ratio at the
// largest vault exceeds `kBareLimit` (`kFirstLimit` for the first saves, which also check the
// text they patch, and whose bare write writes that file's text as held since the listing): the
// bare write itself grows with the vault, as each
// format keeps one file per group of items, so a save's growth is shown, not judged. The vaults
// are made in one batch into the bench cache folder (BenchVault.h) and reused; the logins a run
// creates are removed at its end.
//
// Usage: bench_item_save [items [rounds [tervakeychain|lmvault]]]   (run with LM_BENCH_CACHE=/dev/shm/... to
// leave the disk's flush times out of the figures)
#include "foundation/uFileProcs.h"
#include "foundation/uSettings.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include "bench/BenchTiming.h"
#include "bench/BenchVault.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double kBareLimit = 1.5;
// A first save also scans and checks the text it patches, which the bare write does not.
constexpr double kFirstLimit = 2.0;
constexpr int kSizes = 3;

using lm::bench::Ms;

// The template folders lie beside the programs in bin/; the formats look beside the running
// program, which is bench/.
void ProvideTemplates()
{
    const QString programs = QCoreApplication::applicationDirPath();
    for (const char* name : {"LM3TKF", "LM4CKF"}) {
        const QString here = programs + u'/' + QLatin1String(name);
        if (QFileInfo(here).isDir())
            continue;
        const QString from = programs + QStringLiteral("/../bin/") + QLatin1String(name);
        QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString target = here + file.mid(from.size());
            QDir().mkpath(QFileInfo(target).path());
            QFile::copy(file, target);
        }
    }
    lm::TKeychainFormat4::SetTemplateFolder(programs + QStringLiteral("/LM4CKF"));
}

using lm::bench::Median;

// One open vault of the run, with the items it listed and what the rounds took; each save's
// figure has its pair's bare write at the same index.
struct TSized
{
    int Items = 0;
    std::unique_ptr<lm::TKeychain> Vault;
    lm::TLmOverviews Listed;
    std::vector<QByteArray> Created;
    QString BareCopy;
    // Each shared file's text as read right after the listing, for the first saves' bare writes.
    QHash<QString, QByteArray> Held;
    std::vector<double> First, FirstBare, FirstFresh, Edit, EditBare, Create, CreateBare, Read;
};

void OpenVault(TSized& sized, bool lmvault)
{
    const QString folder =
        lm::bench::CachedVault(QStringLiteral("itemsave"), sized.Items, lmvault, [&](const QString& at) {
            lm::bench::MakeBatchVault(at, lmvault, [&](lm::TCloudKeychainFormat& format) {
                for (int i = 0; i < sized.Items; ++i)
                    lm::bench::CreateOrThrow(format, lm::bench::SiteLogin(i, 0));
            });
        });
    sized.Vault = std::make_unique<lm::TKeychain>();
    sized.Vault->SetLockSound(nullptr);
    sized.Vault->SetAgentLink(nullptr);
    sized.Vault->Open(folder);
    if (!sized.Vault->Unlock(lm::bench::Password()))
        throw std::runtime_error("the vault does not unlock");
    // As the main window does after an unlock.
    sized.Vault->GetOverviews(lm::lmLive, sized.Listed);
    if (int(sized.Listed.size()) < sized.Items)
        throw std::runtime_error("the vault lists fewer items than it was made with");
}

// Another listed item whose uuid starts as `uuid` does: in lmvault, one of the same band.
const lm::TLmOverview& Neighbour(const TSized& sized, const QByteArray& uuid, size_t from)
{
    const size_t n = sized.Listed.size();
    for (size_t step = 1; step < n; ++step) {
        const lm::TLmOverview& other = sized.Listed[(from + step) % n];
        if (other.Uuid != uuid && !other.Uuid.isEmpty() && other.Uuid.front() == uuid.front())
            return other;
    }
    return sized.Listed[(from + 1) % n];
}

// The one file that a save of the item rewrites whole: its lmvault band, or the tervakeychain
// index.
QString SharedFile(TSized& sized, const QByteArray& uuid, bool lmvault)
{
    lm::TCloudKeychainFormat& format = *sized.Vault->GetFormat();
    if (lmvault)
        return dynamic_cast<lm::TKeychainFormat4&>(format).BandFilePath(uuid);
    return format.VaultPath() + format.DataFolder() + QStringLiteral("contents.js");
}

std::function<void()> BareWriteOf(TSized& sized, const QByteArray& text)
{
    return [&sized, text] {
        if (!lm::WriteTextFileSafely(sized.BareCopy, text, true))
            throw std::runtime_error("the bare copy could not be written");
    };
}

// The bare safe write of that file's present bytes, just read, over the copy the rounds keep.
std::function<void()> BareWrite(TSized& sized, const QByteArray& uuid, bool lmvault)
{
    return BareWriteOf(sized, lm::ReadFileText(SharedFile(sized, uuid, lmvault), true));
}

// The group's first listed item, one per group of item files, as the first saves take them.
template <typename TVisit> void ForEachGroup(const TSized& sized, TVisit visit)
{
    std::vector<bool> done(128, false);
    for (const lm::TLmOverview& overview : sized.Listed) {
        const auto group = size_t(uchar(QChar::fromLatin1(overview.Uuid.front()).toUpper().toLatin1()));
        if (overview.Uuid.isEmpty() || group >= done.size() || done[group])
            continue;
        done[group] = true;
        visit(overview);
    }
}

// The texts the first saves' bare writes write, read as the listing read the vault's, so that
// they are held as long as the vault holds its own: memory left untouched for seconds costs
// more to touch again on a loaded machine, which a text read just before the write would hide.
void HoldSharedTexts(TSized& sized, bool lmvault)
{
    ForEachGroup(sized, [&](const lm::TLmOverview& overview) {
        const QString path = SharedFile(sized, overview.Uuid, lmvault);
        if (!sized.Held.contains(path))
            sized.Held.insert(path, lm::ReadFileText(path, true));
    });
}

// A save and the bare write of its file one right after the other, the bare one first in every
// other round.
void TimePair(int round, const std::function<void()>& save, const std::function<void()>& bare,
              std::vector<double>& saves, std::vector<double>& bares)
{
    if (round % 2 == 0) {
        saves.push_back(Ms(save));
        bares.push_back(Ms(bare));
    } else {
        bares.push_back(Ms(bare));
        saves.push_back(Ms(save));
    }
}

void EditItem(TSized& sized, const lm::TLmOverview& edited, int round)
{
    std::unique_ptr<lm::TLmItem> item = lm::CreateItemFromOverview(sized.Vault.get(), edited, false);
    item->BeginModify();
    item->SetTitle(edited.Title + QStringLiteral(" (edited %1)").arg(round));
    item->SetNotes(QStringLiteral("notes of round %1").arg(round));
    item->EndModify();
}

// The first save into each group of item files after the open: an lmvault band (or the
// tervakeychain index) that was read from the disk, not written here.
// Each is paired with a bare write of the text held since the listing, and followed by one of
// the text read just then (shown beside, not judged).
void FirstSaves(TSized& sized, bool lmvault)
{
    ForEachGroup(sized, [&](const lm::TLmOverview& overview) {
        TimePair(
            int(sized.First.size()), [&] { EditItem(sized, overview, -1); },
            BareWriteOf(sized, sized.Held.value(SharedFile(sized, overview.Uuid, lmvault))), sized.First,
            sized.FirstBare);
        sized.FirstFresh.push_back(Ms(BareWrite(sized, overview.Uuid, lmvault)));
    });
    sized.Held.clear();
}

void RunRound(TSized& sized, int round, bool lmvault)
{
    lm::TCloudKeychainFormat& format = *sized.Vault->GetFormat();
    const size_t n = sized.Listed.size();
    const size_t pick = (size_t(round) * 7919 + 17) % n;
    const lm::TLmOverview& edited = sized.Listed[pick];
    TimePair(
        round, [&] { EditItem(sized, edited, round); }, BareWrite(sized, edited.Uuid, lmvault), sized.Edit,
        sized.EditBare);
    lm::TLmNewItem fresh = lm::bench::SiteLogin(sized.Items + round, 0);
    TimePair(
        round, [&] { lm::bench::CreateOrThrow(format, fresh); }, BareWrite(sized, fresh.Uuid, lmvault),
        sized.Create, sized.CreateBare);
    sized.Created.push_back(fresh.Uuid);
    const lm::TLmOverview& read = Neighbour(sized, edited.Uuid, pick);
    QString notes;
    sized.Read.push_back(Ms([&] {
        std::unique_ptr<lm::TLmItem> item = lm::CreateItemFromOverview(sized.Vault.get(), read, false);
        notes = item->GetNotes();
    }));
    (void)notes;
}

// The logins the rounds created go again, in one batch.
void RemoveCreated(TSized& sized)
{
    lm::TCloudKeychainFormat& format = *sized.Vault->GetFormat();
    lm::TKeychainBatch batch(format);
    for (const QByteArray& uuid : sized.Created)
        format.CancelItem(uuid);
    if (!batch.Commit())
        std::printf("  the created logins could not be removed\n");
}

void PrintMedians(const char* what, const std::array<TSized, kSizes>& sizes,
                  std::vector<double> TSized::*times)
{
    std::array<double, kSizes> ms{};
    for (int s = 0; s < kSizes; ++s)
        ms[size_t(s)] = Median(sizes[size_t(s)].*times);
    std::printf("  %-7s", what);
    for (int s = 0; s < kSizes; ++s)
        std::printf(" %8.3f ms at %6d", ms[size_t(s)], sizes[size_t(s)].Items);
    std::printf(";  growth per tenfold %.2f, %.2f;  largest / smallest %.2f\n", ms[0] > 0 ? ms[1] / ms[0] : 0,
                ms[1] > 0 ? ms[2] / ms[1] : 0, ms[0] > 0 ? ms[2] / ms[0] : 0);
}

// The session's very first save, which alone reads what the format holds across the vault (the
// tervakeychain index), with its bare write: one pair, so shown, not judged.
void PrintSessionFirst(const std::array<TSized, kSizes>& sizes)
{
    std::printf("  session's first save:");
    std::array<double, kSizes> ms{};
    for (int s = 0; s < kSizes; ++s) {
        const TSized& sized = sizes[size_t(s)];
        ms[size_t(s)] = sized.First.empty() ? 0 : sized.First.front();
        std::printf(" %.3f ms (bare %.3f) at %d", ms[size_t(s)],
                    sized.FirstBare.empty() ? 0 : sized.FirstBare.front(), sized.Items);
    }
    std::printf(";  growth per tenfold %.2f, %.2f  (shown, not judged)\n", ms[0] > 0 ? ms[1] / ms[0] : 0,
                ms[1] > 0 ? ms[2] / ms[1] : 0);
}

// The save and its bare writes, and the median ratio of their pairs; false when the ratio at the
// largest vault exceeds the limit.
bool ReportPairs(const char* what, const std::array<TSized, kSizes>& sizes,
                 std::vector<double> TSized::*saves, std::vector<double> TSized::*bares, double limit)
{
    PrintMedians(what, sizes, saves);
    PrintMedians("  bare", sizes, bares);
    std::printf("    save / bare write of the same file, median of pairs:");
    double largest = 0;
    for (int s = 0; s < kSizes; ++s) {
        largest = lm::bench::PairRatioOf(sizes[size_t(s)].*saves, sizes[size_t(s)].*bares).Ratio;
        std::printf(" %.2f at %d", largest, sizes[size_t(s)].Items);
    }
    std::printf("  (limit %.1f at the largest)\n", limit);
    return largest <= limit;
}

bool RunFormat(int items, int rounds, bool lmvault)
{
    const char* name = lmvault ? "lmvault" : "tervakeychain";
    std::array<TSized, kSizes> sizes;
    for (int s = 0; s < kSizes; ++s) {
        TSized& sized = sizes[size_t(s)];
        sized.Items = std::max(1, items / (s == 0 ? 100 : s == 1 ? 10 : 1));
        sized.BareCopy = lm::bench::CacheFolder() +
                         QStringLiteral("/itemsave-bare-%1-%2.js").arg(sized.Items).arg(QLatin1String(name));
        OpenVault(sized, lmvault);
        HoldSharedTexts(sized, lmvault);
    }
    for (int i = 0; i < kSizes; ++i)
        FirstSaves(sizes[size_t(i)], lmvault);
    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < kSizes; ++i)
            RunRound(sizes[size_t(round % 2 == 0 ? i : kSizes - 1 - i)], round, lmvault);
    for (TSized& sized : sizes) {
        RemoveCreated(sized);
        QFile::remove(sized.BareCopy);
    }

    std::printf("%s, medians of %d rounds:\n", name, rounds);
    bool ok = ReportPairs("first", sizes, &TSized::First, &TSized::FirstBare, kFirstLimit);
    std::printf("  (first: the first save into each file group after the open, paired with a bare write of "
                "the file's text held since the listing)\n");
    PrintMedians("  bare of a text just read", sizes, &TSized::FirstFresh);
    std::printf("    first save / bare write of a text just read, median of pairs:");
    for (const TSized& sized : sizes)
        std::printf(" %.2f at %d", lm::bench::PairRatioOf(sized.First, sized.FirstFresh).Ratio, sized.Items);
    std::printf("  (shown, not judged)\n");
    PrintSessionFirst(sizes);
    ok = ReportPairs("edit", sizes, &TSized::Edit, &TSized::EditBare, kBareLimit) && ok;
    ok = ReportPairs("create", sizes, &TSized::Create, &TSized::CreateBare, kBareLimit) && ok;
    PrintMedians("read", sizes, &TSized::Read);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    lm::WriteSettingBool(lm::siSounds, false);
    ProvideTemplates();
    const int items = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    const std::string only = argc > 3 ? argv[3] : "";
    bool ok = true;
    for (bool lmvault : {false, true}) {
        if (!only.empty() && only != (lmvault ? "lmvault" : "tervakeychain"))
            continue;
        try {
            ok = RunFormat(items, rounds, lmvault) && ok;
        } catch (const std::exception& e) {
            std::printf("%s: %s\n", lmvault ? "lmvault" : "tervakeychain", e.what());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
