// The vault-wide questions of TKeychain: each walks the item files of the data folder and hands
// each file's text to one collector of the format. The folder is read once per change, and
// each answer is kept until the folder changes or the vault locks.
#include "vault/uKeychain.h"

#include "foundation/VqFile.h"
#include "foundation/uBroker.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "vault/uCategoryFacts.h"
#include "vault/uKeychainFormat.h"
#include "vault/uVaultFolder.h"
#include "vault/uVaultListing.h"

#include <QSet>

#include <malloc.h>

#include <algorithm>

namespace lm {

namespace {

// The memo of the text visited, for as long as the visit lasts.
class TTextMemoScope
{
  public:
    // The scope's end sets an empty text and no memo instead of restoring an earlier pair, so do
    // not open one scope inside another on the same format.
    TTextMemoScope(TKeychainFormat& format, QByteArrayView text, const TKeychainFormat::TTextMemo* memo)
        : m_format(format)
    {
        m_format.SetTextMemo(text, memo);
    }
    ~TTextMemoScope() { m_format.SetTextMemo({}, nullptr); }
    TTextMemoScope(const TTextMemoScope&) = delete;
    TTextMemoScope& operator=(const TTextMemoScope&) = delete;

  private:
    TKeychainFormat& m_format;
};

// A pass over the listing's texts, counted while it lasts: its visits hold them.
class TWalk
{
  public:
    // A counter and not a flag, so that a walk begun inside another walk's visit does not end the
    // outer one's hold. ReleaseListedText drops nothing while it is above zero.
    explicit TWalk(int& walks) : m_walks(walks) { ++m_walks; }
    ~TWalk() { --m_walks; }
    TWalk(const TWalk&) = delete;
    TWalk& operator=(const TWalk&) = delete;

  private:
    int& m_walks;
};

} // namespace

// Returns the listing when CurrentListing still vouches for it and reads the folder anew
// otherwise. The reference dies with the object once m_listing is replaced, so a longer user keeps
// a shared pointer of its own, as ForEachItemFile does.
TLmVaultListing& TKeychain::Listing()
{
    if (!CurrentListing()) {
        // Before the read, so that the files it writes are read as they are.
        FinishInterruptedWrites();
        // A new object, not a refresh of the old one: a pass that holds the former listing keeps
        // its entries, and CountedInSteps sees from the changed pointer that its walk must start
        // again.
        m_listing = std::make_shared<TLmVaultListing>(m_path + GetFormat()->DataFolder(),
                                                      GetFormat()->ItemFileExtension());
    }
    return *m_listing;
}

// m_listing itself stays in place; what goes is what was worked out from it.
void TKeychain::ForgetListing()
{
    if (m_listing)
        m_listing->ForgetAnswers();
    if (m_categoryFacts)
        m_categoryFacts->Clear();
    // The sum of an unfinished count lies outside the listing, so it has to be dropped separately,
    // or the next step would go on adding to it.
    m_countWalk.reset();
}

// Made on first use. ForgetListing clears the object without replacing it, so a reference taken
// here outlives that call.
TLmCategoryFacts& TKeychain::CategoryFacts()
{
    if (!m_categoryFacts)
        m_categoryFacts = std::make_unique<TLmCategoryFacts>();
    return *m_categoryFacts;
}

// 0 stands for no vault or no format. Otherwise the call may read the folder, since it goes
// through Listing.
quint64 TKeychain::ListingGeneration()
{
    return m_path.isEmpty() || !GetFormat() ? 0 : Listing().Generation();
}

// The listing if it belongs to the present data folder and is still current, else null. It starts
// no read, which lets callers ask whether an answer may be kept. The pointer is borrowed from
// m_listing.
TLmVaultListing* TKeychain::CurrentListing()
{
    if (!m_listing || m_listing->Folder() != m_path + GetFormat()->DataFolder() || !m_listing->IsCurrent())
        return nullptr;
    return m_listing.get();
}

// Spares the reader of a single file a read when the listing already holds its text. The stamp is
// the file's state as the caller found it; an empty result means that no kept text can be vouched
// for.
QByteArray TKeychain::ListedText(const QString& path, const TFileStamp& stamp)
{
    // Takes m_listing and not CurrentListing, because a listing gone stale through another file
    // can still hold the right text for this one.
    TLmVaultListing* listing = !stamp.Exists || stamp.IsFolder || !m_listing ? nullptr : m_listing.get();
    if (!listing || listing->Folder() != m_path + GetFormat()->DataFolder())
        return {};
    // A linear look: the readers of one record ask for band files, which are few.
    for (const TLmVaultListing::TEntry& entry : listing->Entries())
        if (entry.Text && listing->IsEntryOf(entry, path)) {
            // A different size proves a change, whatever the times say.
            if (entry.Rec.Size != stamp.Size)
                return {};
            // A fine stamp vouches for its own file's text, though a save of another file made
            // the folder's listing stale; an age alone, only while the whole listing holds.
            const bool same = entry.ModifiedNs != 0
                                  ? listing->IsSettled() && entry.ModifiedNs == stamp.ModifiedNs
                                  : entry.Rec.Time == FileAgeOfStamp(stamp) && CurrentListing() == listing;
            return same ? *entry.Text : QByteArray();
        }
    return {};
}

// Frees the text and memo of one file while its entry stays in the listing. During a walk it does
// nothing, because visits hold views into these texts that would be left dangling.
void TKeychain::ReleaseListedText(const QString& path)
{
    TLmVaultListing* listing = m_walks == 0 && m_listing ? m_listing.get() : nullptr;
    if (!listing)
        return;
    for (TLmVaultListing::TEntry& entry : listing->Entries())
        if (entry.Text && listing->IsEntryOf(entry, path)) {
            entry.Text.reset();
            entry.Memo.reset();
            // Without this, ForEachItemFileUntil would take the entry for prepared and skip
            // Prepare, though its text is gone.
            entry.Memoed = false;
            return;
        }
}

// Answers from the list kept under the question, or runs ask, which must fill overviews itself,
// and keeps the result. The question has to name everything the answer depends on, or two
// different queries would share one list.
void TKeychain::ListedOnce(const QByteArray& question, TLmOverviews& overviews,
                           const std::function<void()>& ask)
{
    // With no path or a locked vault the answer is neither looked up nor kept; ask runs each time.
    const bool keep = !m_path.isEmpty() && !GetFormat()->IsLocked();
    if (TLmVaultListing* listing = keep ? CurrentListing() : nullptr)
        if (const TLmOverviews* found = listing->Listed(question)) {
            overviews = *found;
            return;
        }
    ask();
    // Looked up again, because ask may have replaced the listing. If the folder changed meanwhile
    // this is null, and the answer goes to the caller without being kept.
    if (TLmVaultListing* listing = keep ? CurrentListing() : nullptr) {
        // Taken before SetListed, which adds an answer itself.
        const bool first = !listing->HasAnswers();
        listing->SetListed(question, overviews);
        // The first answer over the texts as read since the unlock leaves what reading, parsing
        // and opening them took and freed still resident: it goes back to the system, once.
        if (first)
            malloc_trim(0);
    }
}

// The counterpart of ListedOnce for numbers. CountedInSteps uses the same store, so a count
// finished in steps is found here under the same question, and the other way round.
qint64 TKeychain::CountedOnce(const QByteArray& question, const std::function<qint64()>& ask)
{
    const bool keep = !m_path.isEmpty() && !GetFormat()->IsLocked();
    if (TLmVaultListing* listing = keep ? CurrentListing() : nullptr)
        if (const auto found = listing->Counted().constFind(question); found != listing->Counted().constEnd())
            return *found;
    // The lookup above goes by iterator because a kept 0 is a full answer too and must not lead to
    // another walk.
    const qint64 count = ask();
    if (TLmVaultListing* listing = keep ? CurrentListing() : nullptr)
        listing->Counted().insert(question, count);
    return count;
}

// Works in three stages: fileTest picks entries by name, attributes and size, the picked ones are
// prepared together, then textTest decides on each text whether visit gets it. With no path
// nothing is visited, so callers keep their starting values. The text is a view into the listing;
// a visit that needs it later must copy it.
void TKeychain::ForEachItemFile(const TFileTest& fileTest, const TTextTest& textTest, const TFileVisit& visit)
{
    if (m_path.isEmpty())
        return;
    TCloudKeychainFormat& format = *GetFormat();
    TLmVaultListing& listing = Listing();
    // Held for the pass: a visit that reads the folder anew must not free what it is asked about.
    const std::shared_ptr<TLmVaultListing> held = m_listing;
    const TWalk walk(m_walks);
    std::vector<TLmVaultListing::TEntry*> chosen;
    for (TLmVaultListing::TEntry& entry : listing.Entries()) {
        const TLmSearchRec file{entry.Rec.Name, (entry.Rec.Attr & faDirectory) != 0, entry.Rec.Size};
        if (fileTest(format, file))
            chosen.push_back(&entry);
    }
    listing.Prepare(format, chosen);
    // One path for every visit, its file name changed in place (a visit that keeps it keeps a copy).
    QString path = listing.Folder();
    for (TLmVaultListing::TEntry* entry : chosen) {
        const QByteArrayView text = TLmVaultListing::VisitedText(*entry);
        // Set before textTest, so that the test and the visit both run with the memo of this text.
        TTextMemoScope scope(format, text, entry->Memo.get());
        if (textTest(format, text, entry->Rec.Name)) {
            // With the folder "d/" and the files "a.x" and "b.x", "d/a.x" is cut back to "d/" and
            // becomes "d/b.x".
            path.truncate(listing.Folder().size());
            path.append(entry->Rec.Name);
            visit(format, path, text);
        }
    }
}

// The resumable form of ForEachItemFile. It starts at entry first and returns the index to pass
// next time; the number of entries means that the walk is done. The index fits this listing alone,
// and the caller must keep the listing alive during the call.
std::size_t TKeychain::ForEachItemFileUntil(TLmVaultListing& listing, std::size_t first,
                                            const QDeadlineTimer& deadline, const TFileTest& fileTest,
                                            const TTextTest& textTest, const TTextPart& part,
                                            const TFileVisit& visit)
{
    const TWalk walk(m_walks);
    TCloudKeychainFormat& format = *GetFormat();
    std::vector<TLmVaultListing::TEntry*> one(1);
    std::size_t next = first;
    // The deadline counts only after one text has been worked on, so even a call with an expired
    // deadline gets further. With three entries, the first no item file, such a call from 0 skips
    // entry 0, handles entry 1 and returns 2; the next one returns 3, the end.
    bool worked = false;
    while (next < listing.Entries().size() && (!worked || !deadline.hasExpired())) {
        TLmVaultListing::TEntry& entry = listing.Entries()[next];
        const TLmSearchRec file{entry.Rec.Name, (entry.Rec.Attr & faDirectory) != 0, entry.Rec.Size};
        if (!fileTest(format, file)) {
            // A file turned down by fileTest costs little and does not count as work.
            ++next;
            continue;
        }
        // An entry may come back here already prepared, after part left it unfinished or from an
        // earlier pass.
        if (!entry.Memoed) {
            one.front() = &entry;
            listing.Prepare(format, one);
        }
        const QByteArrayView text = TLmVaultListing::VisitedText(entry);
        TTextMemoScope scope(format, text, entry.Memo.get());
        // Set before textTest, so a text that is turned down uses up the free turn as well.
        worked = true;
        if (!textTest(format, text, entry.Rec.Name)) {
            ++next;
            continue;
        }
        // False from part means that this text needs more work: next stays, and the same entry is
        // taken again, now or in a later call. The visit waits until part returns true, so an
        // unfinished text is not counted early. A part that never returned true would hold the
        // walk here for good.
        if (part && !part(format, text))
            continue;
        visit(format, listing.PathOf(entry), text);
        ++next;
    }
    return next;
}

// Shared by ForEachItemText and CountedInSteps: both must choose the same files, since they keep
// their counts under the same questions.
bool TKeychain::IsCountedFile(TCloudKeychainFormat& format, const TLmSearchRec& file)
{
    return format.IsItemFile(file, false, false);
}

// itemText chooses between a test of the text alone and one that also looks at the file name. A
// whole count and its stepwise form must pass the same value, or their sums could differ.
bool TKeychain::IsCountedText(bool itemText, TCloudKeychainFormat& format, QByteArrayView text,
                              const QString& name)
{
    return itemText ? format.IsItemText(text, false) : format.IsItemFileText(text, name, false);
}

// The usual walk of the queries below, with the file and text tests that the stepwise counts use.
void TKeychain::ForEachItemText(bool itemText, const TFileVisit& visit)
{
    ForEachItemFile(
        &TKeychain::IsCountedFile,
        [itemText](TCloudKeychainFormat& format, QByteArrayView text, const QString& name) {
            return IsCountedText(itemText, format, text, name);
        },
        visit);
}

// Does a bounded piece of a count per call. No value means unfinished: the caller asks again with
// the same question until a number comes. When steps are not possible, whole gives the full count
// at once, without regard to the deadline.
std::optional<qint64> TKeychain::CountedInSteps(const QByteArray& question, bool itemText,
                                                const TTextPart& part, const TTextCount& count,
                                                const QDeadlineTimer& deadline,
                                                const std::function<qint64()>& whole)
{
    // A locked vault or one without a path keeps no answers, so there is nothing to carry a walk
    // from call to call.
    if (m_path.isEmpty() || GetFormat()->IsLocked())
        return whole();
    TLmVaultListing* listing = CurrentListing();
    if (!listing) {
        Listing();
        // Even a listing just read may not pass as current. Then every step would start again and
        // never finish, hence the full count below.
        listing = CurrentListing();
    }
    if (!listing) {
        m_countWalk.reset();
        return whole();
    }
    if (const auto found = listing->Counted().constFind(question); found != listing->Counted().constEnd())
        return *found;
    // A walk of another question, or over a listing read before the folder changed, starts again.
    if (!m_countWalk || m_countWalk->Question != question || m_countWalk->Listing.lock() != m_listing) {
        // There is room for one walk. Two questions asked in turn before either is finished would
        // restart each other with each call.
        m_countWalk = std::make_unique<TCountWalk>();
        m_countWalk->Question = question;
        // Compared through lock above: if the old listing is gone, lock gives null, which cannot
        // equal the present m_listing.
        m_countWalk->Listing = m_listing;
    }
    TCountWalk& walk = *m_countWalk;
    // Keeps the walked listing alive should a visit cause the folder to be read anew and m_listing
    // to be replaced.
    const std::shared_ptr<TLmVaultListing> held = m_listing;
    walk.Next = ForEachItemFileUntil(
        *held, walk.Next, deadline, &TKeychain::IsCountedFile,
        [itemText](TCloudKeychainFormat& format, QByteArrayView text, const QString& name) {
            return IsCountedText(itemText, format, text, name);
        },
        part,
        [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
            walk.Sum += count(format, text);
        });
    // With 100 entries, a step that ends at Next 40 with Sum 7 returns no value; the next call
    // goes on from entry 40 and adds to the 7.
    if (walk.Next < held->Entries().size())
        return std::nullopt;
    // Copied first, because the reset destroys the object that walk refers to.
    const qint64 sum = walk.Sum;
    m_countWalk.reset();
    // Goes to the listing that was walked, which need not be m_listing any more.
    held->Counted().insert(question, sum);
    return sum;
}

// Gathers into one list over all files. The result is not kept among the listing's answers, so
// each call walks the texts again.
QStringList TKeychain::GetAllTags()
{
    QStringList tags;
    ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
        format.CollectTags(text, tags);
    });
    return tags;
}

QStringList TKeychain::GetTagsOfKinds(TLmKindSet kinds)
{
    QStringList tags;
    ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
        format.CollectTagsOfKinds(kinds, text, tags);
    });
    return tags;
}

void TKeychain::GetOverviewsByTag(TLmKindSet kinds, QStringView tag, TLmOverviews& overviews)
{
    // Cleared before the walk, so that a vault without a path gives an empty list and not the
    // caller's old contents.
    overviews.clear();
    ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
        format.CollectMatchingOverviews(kinds, text, overviews, tag);
    });
}

namespace {

// Records a step of a count in steps opens at most: a part of a band that takes a short while.
constexpr std::size_t kOverviewsOpenedAtOnce = 256;

// Kind 5 gives "kind 5", or "kind 5 exact". CountCategoryItems and its stepwise form both build
// their question here and so find each other's answers.
QByteArray KindQuestion(int kind, bool exact)
{
    return "kind " + QByteArray::number(kind) + (exact ? " exact" : "");
}

} // namespace

// Needs no part: a text is counted in one go, so the deadline is looked at between texts.
std::optional<int> TKeychain::CountCategoryItemsStep(int kind, bool exact, const QDeadlineTimer& deadline)
{
    const std::optional<qint64> count = CountedInSteps(
        KindQuestion(kind, exact), false, {},
        [kind, exact](TCloudKeychainFormat& format, QByteArrayView text) {
            return format.CountKindInText(kind, exact, text);
        },
        deadline, [&] { return qint64(CountCategoryItems(kind, exact)); });
    return count ? std::optional<int>(int(*count)) : std::nullopt;
}

// Uses the question and the text test of CountFavourites, so either one can answer from the
// other's kept count.
std::optional<int> TKeychain::CountFavouritesStep(const QDeadlineTimer& deadline)
{
    // A favourite's position may lie in its overview: the overviews a listing left unopened are
    // opened first, a part of a text at a time.
    const std::optional<qint64> count = CountedInSteps(
        "favourites", true,
        [](TCloudKeychainFormat& format, QByteArrayView text) {
            // A text with 600 unopened records takes several turns of at most 256, and its
            // favourites are counted after the last. The deadline can end the step between two
            // turns.
            return format.OpenOverviewsInText(text, kOverviewsOpenedAtOnce);
        },
        [](TCloudKeychainFormat& format, QByteArrayView text) { return format.CountFavouritesInText(text); },
        deadline, [&] { return qint64(CountFavourites()); });
    return count ? std::optional<int>(int(*count)) : std::nullopt;
}

int TKeychain::CountCategoryItems(int kind, bool exact)
{
    return int(CountedOnce(KindQuestion(kind, exact), [&] {
        int count = 0;
        ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
            count += format.CountKindInText(kind, exact, text);
        });
        return qint64(count);
    }));
}

// The question carries the set as a number: a set of value 6 gives "kinds 6", with " exact" behind
// it when asked for.
void TKeychain::GetOverviewsByTypes(TLmKindSet kinds, bool exact, TLmOverviews& overviews)
{
    ListedOnce("kinds " + QByteArray::number(kinds) + (exact ? " exact" : ""), overviews, [&] {
        overviews.clear();
        // Room for a file's worth at most, not a growing chain of blocks; a few kinds give it back.
        overviews.reserve(Listing().Entries().size());
        ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
            format.CollectOverviewsOfKinds(kinds, exact, overviews, text);
        });
        // With room for 1000 and 300 found, 1000 is more than 600 and the block shrinks; with 600
        // found it stays, as 1000 is not more than 1200.
        if (overviews.capacity() > 2 * overviews.size())
            overviews.shrink_to_fit();
    });
}

// Trashed and other items are counted under separate questions, so neither count can be returned
// for the other.
int TKeychain::CountItems(bool trashed)
{
    return int(CountedOnce(trashed ? "items trashed" : "items", [&] {
        int count = 0;
        ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
            count += format.CountItemsInText(text, trashed);
        });
        return qint64(count);
    }));
}

int TKeychain::CountFavourites()
{
    return int(CountedOnce("favourites", [&] {
        int count = 0;
        ForEachItemText(true, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
            count += format.CountFavouritesInText(text);
        });
        return qint64(count);
    }));
}

// False as soon as the format declines one text. Later texts are then passed over and positions
// may be half filled, so it must not be used. A vault with no files to visit gives true and an
// empty table.
bool TKeychain::GetFavePositions(QHash<QByteArray, qint64>& positions)
{
    positions.clear();
    bool offered = true;
    ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString& path, QByteArrayView text) {
        offered = offered && format.CollectFavePositions(path, text, positions);
    });
    return offered;
}

// Reads many items in one walk and visits each uuid asked for once. What the files' texts did not
// yield is then parsed singly, so the order of visits is not that of the set.
void TKeychain::ReadItems(const QSet<QByteArray>& uuids, const TItemReadVisit& visit)
{
    QSet<QByteArray> left = uuids;
    const TItemReadVisit once = [&](const QByteArray& uuid, TItemRead read) {
        // Taken off the list before the visit, so a second record with the same uuid, in this file
        // or a later one, is ignored.
        if (left.remove(uuid))
            visit(uuid, std::move(read));
    };
    ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString& path, QByteArrayView text) {
        // The walk cannot be broken off, so once nothing is left the remaining texts are merely
        // passed over.
        if (!left.isEmpty())
            format.CollectItemReads(path, text, left, once);
    });
    if (left.isEmpty())
        return;
    TCloudKeychainFormat& format = *GetFormat();
    // Loops over a copy, because once removes from left while the loop runs.
    for (const QByteArray& uuid : QSet<QByteArray>(left)) {
        TItemRead read;
        try {
            read.Details = format.ParseDetails(uuid);
        } catch (const ELockmere&) {
            // An item that cannot be parsed is still reported, with no details, and does not stop
            // the others. Exceptions of other types pass through to the caller.
            read.Details = nullptr;
        }
        once(uuid, std::move(read));
    }
}

// Starts from 0, so the result is 0 when there are no texts and is never negative.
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
        // 0 stands for no date and must not win as the smallest: texts giving 0, 500 and 300 lead
        // to 500, then 300. The result is 0 if no text has a date.
        if (created != 0 && (oldest == 0 || created < oldest))
            oldest = created;
    });
    return oldest;
}

// GetOverviews keeps its list under this question and FindOverviewByUuid looks there, so both have
// to build it the same way.
QByteArray TKeychain::ModeQuestion(TLmListMode mode)
{
    return "mode " + QByteArray::number(mode);
}

void TKeychain::GetOverviews(TLmListMode mode, TLmOverviews& overviews)
{
    ListedOnce(ModeQuestion(mode), overviews, [&] {
        overviews.clear();
        // lmAll widens the file test and the text test alike. The other modes share the narrower
        // tests and are told apart in CollectOverviews.
        const bool all = mode == lmAll;
        // Nearly every file is listed in these modes: one block, not a growing chain of them.
        if (mode == lmAll || mode == lmLive)
            overviews.reserve(Listing().Entries().size());
        // The lmvault folders file is read in every mode.
        ForEachItemFile([all](TCloudKeychainFormat& format,
                              const TLmSearchRec& file) { return format.IsItemFile(file, all, true); },
                        [all](TCloudKeychainFormat& format, QByteArrayView text, const QString& name) {
                            return format.IsItemFileText(text, name, all);
                        },
                        [&](TCloudKeychainFormat& format, const QString& path, QByteArrayView text) {
                            format.CollectOverviews(path, text, overviews, mode);
                        });
    });
}

// An empty uuid asks for the items in no folder. Each folder has its own question and its own
// walk.
void TKeychain::GetFolderItems(const QByteArray& folderUuid, TLmOverviews& overviews)
{
    ListedOnce("folder " + folderUuid, overviews, [&] {
        overviews.clear();
        // The items in no folder are most of a vault's, as a rule.
        if (folderUuid.isEmpty())
            overviews.reserve(Listing().Entries().size());
        ForEachItemText(false, [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
            format.CollectFolderItems(text, folderUuid, overviews);
        });
    });
}

// Tries one pass that sorts the overviews by folder and keeps a list for each. If the format does
// not offer that, it walks for the one folder asked about and keeps just that answer.
void TKeychain::GetFolderOverviews(int kind, bool exact, TLmOverviews& overviews, TLmListMode mode,
                                   const QByteArray& folderUuid)
{
    TCloudKeychainFormat& format = *GetFormat();
    const QByteArray question =
        "folders " + QByteArray::number(kind) + (exact ? " exact " : " ") + QByteArray::number(mode) + ' ';
    // One pass answers for every folder: the tree asks folder after folder.
    const QByteArray whole = question + "of all";
    // For kind 5, exact, and mode 0 the marker is "folders 5 exact 0 of all"; a folder's list is
    // kept under the same words followed by its key.
    const QByteArray key = whole + ' ' + format.FolderKey(folderUuid);
    const bool keep = !m_path.isEmpty() && !format.IsLocked();
    if (TLmVaultListing* listing = keep ? CurrentListing() : nullptr; listing && listing->Listed(whole)) {
        // The marker shows that the pass was done, so a missing list means a folder without
        // matches, not an unanswered question.
        const TLmOverviews* found = listing->Listed(key);
        overviews = found ? *found : TLmOverviews();
        return;
    }
    QHash<QByteArray, TLmOverviews> byFolder;
    if (FolderOverviewsOfAll(kind, exact, mode, byFolder)) {
        // Copied out before the loop below moves the lists away.
        overviews = byFolder.value(format.FolderKey(folderUuid));
        if (TLmVaultListing* listing = keep ? CurrentListing() : nullptr) {
            for (auto it = byFolder.begin(); it != byFolder.end(); ++it)
                listing->SetListed(whole + ' ' + it.key(), std::move(it.value()));
            // The marker's own list is empty; its presence alone is what counts. It is set after
            // the folders' lists, so they are in place by the time it vouches for them.
            listing->SetListed(whole, {});
        }
        return;
    }
    ListedOnce(question + folderUuid, overviews, [&] {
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
        // Must wait for the whole walk, since a child may lie in a later file than its parent.
        MarkParents(parents, overviews);
    });
}

// Fills byFolder in a single walk. On false the table may be partly filled and its parents are not
// marked, so the caller must drop it.
bool TKeychain::FolderOverviewsOfAll(int kind, bool exact, TLmListMode mode,
                                     QHash<QByteArray, TLmOverviews>& byFolder)
{
    QList<QByteArray> parents;
    bool offered = true;
    ForEachItemFile([kind](TCloudKeychainFormat& format,
                           const TLmSearchRec& file) { return format.IsItemFileOfKind(kind, file, false); },
                    [](TCloudKeychainFormat& format, QByteArrayView text, const QString& name) {
                        return format.IsItemFileText(text, name, false);
                    },
                    [&](TCloudKeychainFormat& format, const QString&, QByteArrayView text) {
                        offered = offered && format.CollectFolderOverviewsOfAll(kind, exact, byFolder,
                                                                                parents, mode, text);
                    });
    if (!offered)
        return false;
    // The parents come from all folders together, because a parent and its children can stand in
    // different lists.
    for (TLmOverviews& overviews : byFolder)
        MarkParents(parents, overviews);
    return true;
}

// With no parents the flags stay as they were collected; otherwise each one is set or cleared.
// Uuids are compared exactly here, with regard to case.
void TKeychain::MarkParents(const QList<QByteArray>& parents, TLmOverviews& overviews)
{
    if (parents.isEmpty())
        return;
    const QSet<QByteArray> parentSet(parents.cbegin(), parents.cend());
    for (TLmOverview& overview : overviews)
        overview.HasChildren = parentSet.contains(overview.Uuid);
}

// Looks in the kept list of the mode, and if there is none has GetOverviews make it and looks once
// more. overview is left untouched when the result is false.
bool TKeychain::FindOverviewByUuid(const QByteArray& uuid, TLmOverview& overview, TLmListMode mode)
{
    if (uuid.isEmpty())
        return false;
    // The kept answer is looked up where it lies, listed first when it is not kept yet.
    const QByteArray question = ModeQuestion(mode);
    TLmOverviews overviews;
    for (int pass = 0; pass < 2; ++pass) {
        TLmVaultListing* listing = m_path.isEmpty() || GetFormat()->IsLocked() ? nullptr : CurrentListing();
        if (listing && listing->Listed(question)) {
            const TLmOverview* found = listing->FindListed(question, uuid);
            if (found)
                overview = *found;
            // A kept list settles the matter either way: a uuid missing from it is not searched
            // for again.
            return found != nullptr;
        }
        if (pass == 0)
            GetOverviews(mode, overviews);
    }
    // Not kept (a locked vault, or a folder changed too recently): the answer just given.
    const auto found = std::find_if(overviews.begin(), overviews.end(), [&](const TLmOverview& candidate) {
        // Ignores case, so a uuid written in other letters is still found.
        return candidate.Uuid.compare(uuid, Qt::CaseInsensitive) == 0;
    });
    if (found == overviews.end())
        return false;
    overview = std::move(*found);
    return true;
}

// Compares whole titles without regard to case, among live items. If several share the title, the
// first in listing order wins.
bool TKeychain::FindOverviewByTitle(QStringView title, TLmOverview& overview)
{
    if (title.isEmpty())
        return false;
    TLmOverviews overviews;
    GetOverviews(lmLive, overviews);
    const QString wanted = LocaleUpper(title);
    const auto found = std::find_if(overviews.begin(), overviews.end(), [&](const TLmOverview& candidate) {
        // Drops the bits from 128 up before the test: 137 becomes 9 and is left out, 129 becomes 1
        // and is compared.
        const int kind = candidate.Kind & 127;
        return kind != 0 && kind != 9 && LocaleUpper(candidate.Title) == wanted;
    });
    if (found == overviews.end())
        return false;
    overview = std::move(*found);
    return true;
}

// Goes by the live listing, so an item that shows up only in another mode counts as absent.
bool TKeychain::ItemExists(const QByteArray& uuid)
{
    TLmOverview overview;
    return FindOverviewByUuid(uuid, overview, lmLive);
}

// Follows the rules of FindOverviewByTitle: an empty title is never found, and items of kind 0 or
// 9 do not count as taking one.
bool TKeychain::TitleExists(QStringView title)
{
    TLmOverview overview;
    return FindOverviewByTitle(title, overview);
}

} // namespace lm
