// Batches of item writes in both formats: read back whole by a fresh object and by the independent
// readers, all or nothing when a file cannot be written, nothing left by a cancelled batch, and
// no write lost to another process saving at the same time.
#include "Format3Vault.h"
#include "HeldVaultFile.h"
#include "KilledBatch.h"
#include "LmVaultUnlocked.h"

#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "vault/uBandFile4.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lm {
namespace {

constexpr char kPassword[] = "correct horse";

ISecureStringW Password()
{
    return NewSecureStringW(QString::fromLatin1(kPassword));
}

// The format gets a bare pointer and does not own the vault through it; callers create the vault
// first and let it outlive the format.
std::unique_ptr<TCloudKeychainFormat> NewFormat(bool lmvault, TKeychain* vault)
{
    if (lmvault)
        return std::make_unique<TKeychainFormat4>(vault);
    return std::make_unique<TKeychainFormat3>(vault);
}

using test::THeldFile;
using test::TShortLockWait;

// A uuid whose first character is chosen: it picks the lmvault band and the order of writing.
QByteArray UuidStarting(char first)
{
    return test::UuidInBand(first);
}

// Fixture run once per format: the parameter is true for lmvault and false for tervakeychain. Each
// test gets a new vault in its own temporary folder, created and unlocked through m_format.
class KeychainBatch : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        if (Lmvault()) {
            m_folder = test::NewLmVaultFolder(m_dir.path());
        } else {
            m_folder = m_dir.filePath(QStringLiteral("Test.tervakeychain"));
            QDir().mkpath(m_folder);
            // The tervakeychain vault starts from template files that must be in place before
            // CreateVault; the lmvault folder comes ready from its helper.
            ASSERT_TRUE(test::CopyTemplateInto(m_folder));
        }
        m_vault = std::make_unique<test::TTestKeychain>(m_folder);
        m_format = NewFormat(Lmvault(), m_vault.get());
        m_format->CreateVault(m_folder, Password());
        // Whether the format is still locked after CreateVault is asked, not assumed, so the tests
        // start unlocked in either case.
        if (m_format->IsLocked()) {
            ASSERT_TRUE(m_format->Unlock(Password()));
        }
    }

    bool Lmvault() const { return GetParam(); }

    // A second format object that loads the keys file from disk and has no part in a batch open on
    // m_format, so it shows what has really been written.
    std::unique_ptr<TCloudKeychainFormat> Reopened()
    {
        auto format = NewFormat(Lmvault(), m_vault.get());
        format->LoadKeysFile(m_folder + format->KeysFilePath());
        EXPECT_TRUE(format->Unlock(Password()));
        return format;
    }

    // Makes the item without committing it. Outside a batch the caller has to follow with
    // CommitItem, as Committed does; inside one, CommitBatch also takes items that were not
    // committed singly.
    bool Create(TKeychainFormat& format, const QByteArray& uuid, int i)
    {
        return format.CreateItem(
            TLmNewItem{.Kind = 3,
                       .Uuid = uuid,
                       .Created = 100,
                       .Updated = 200,
                       .Title = QStringLiteral("Item %1").arg(i),
                       .Details = NewSecureStringA(QByteArrayView(test::NoteDetails(i)))});
    }

    QByteArray Committed(char first, int i)
    {
        // EXPECT and not ASSERT here, because a fatal gtest assertion can stand only in a function
        // returning void.
        const QByteArray uuid = UuidStarting(first);
        EXPECT_TRUE(Create(*m_format, uuid, i));
        EXPECT_TRUE(m_format->CommitItem(uuid));
        return uuid;
    }

    bool Change(TKeychainFormat& format, const QByteArray& uuid, int i)
    {
        format.BeginSave(uuid);
        format.SetDetailsJson(uuid, NewSecureStringA(QByteArrayView(test::NoteDetails(i))));
        // The result is kept rather than returned at once, so that EndSave closes the BeginSave
        // even when the save fails.
        const bool saved = format.SaveItem(3, uuid, 300, false, {}, QStringLiteral("Item %1").arg(i), {});
        format.EndSave(uuid);
        return saved;
    }

    static QByteArray Note(TKeychainFormat& format, const QByteArray& uuid)
    {
        return ReadJSONString(format.ParseDetails(uuid).get(), "notesPlain");
    }

    QString DataFolder() const { return m_folder + m_format->DataFolder(); }
    // DataFolder begins and ends with a slash, so the parts join without one: '8' in lmvault gives
    // the vault folder followed by /default/band_8.js.
    QString Band(char first) const
    {
        return DataFolder() + QStringLiteral("band_") + QChar::fromLatin1(first) + QStringLiteral(".js");
    }
    QString Index() const { return DataFolder() + QStringLiteral("contents.js"); }

    // Every file of the vault folder and its bytes.
    QMap<QString, QByteArray> Snapshot() const
    {
        QMap<QString, QByteArray> files;
        // Hidden files are listed as well, so a temporary or journal file left behind makes two
        // snapshots differ. Empty folders do not show.
        QDirIterator it(m_folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Keys are paths relative to the vault folder, which keeps them short in failure
            // messages.
            files.insert(path.mid(m_folder.size()), test::ReadAll(path));
        }
        return files;
    }

    // The independent reader's view: uuid -> the details' "notesPlain" of every item that opens
    // (and, in lmvault, whose MAC verifies); `indexed` takes the uuids of the tervakeychain index.
    QMap<QByteArray, QByteArray> Oracle(QSet<QByteArray>* indexed = nullptr)
    {
        QMap<QByteArray, QByteArray> notes;
        QJsonObject items;
        if (Lmvault()) {
            const QByteArray out = test::RunLmVaultScript({QStringLiteral("dump"), m_folder}, kPassword);
            items = QJsonDocument::fromJson(out).object().value("items").toObject();
        } else {
            QByteArray out;
            QByteArray err;
            EXPECT_EQ(test::RunPython({test::ScriptPath(QStringLiteral("tervakeychain.py")),
                                       QStringLiteral("read-all"), m_folder,
                                       QString::fromLatin1(QByteArray(kPassword).toHex())},
                                      {}, &out, &err),
                      0)
                << err.constData();
            const QJsonObject all = QJsonDocument::fromJson(out).object();
            items = all.value("items").toObject();
            // Filled for tervakeychain alone; in lmvault the set stays as the caller passed it,
            // which is why the tests check it behind !Lmvault(). The uuid is the first element of
            // an index row.
            if (indexed)
                for (const auto& row : all.value("index").toArray())
                    indexed->insert(row.toArray().at(0).toString().toLatin1());
        }
        for (auto it = items.begin(); it != items.end(); ++it) {
            const QJsonObject item = it.value().toObject();
            // An item whose MAC fails is left out instead of reported, so it shows up as a missing
            // key or a count that is too small.
            if (Lmvault() && !item.value("hmac_ok").toBool())
                continue;
            notes.insert(it.key().toLatin1(),
                         item.value("details").toObject().value("notesPlain").toString().toUtf8());
        }
        return notes;
    }

    QTemporaryDir m_dir;
    QString m_folder;
    // Declared before m_format, so it is destroyed after it: the format never outlives the vault
    // it was built with.
    std::unique_ptr<test::TTestKeychain> m_vault;
    std::unique_ptr<TCloudKeychainFormat> m_format;
};

TEST_P(KeychainBatch, ABatchIsWrittenAtItsCommitAndReadsBackWhole)
{
    const QByteArray existing = Committed('8', 0);
    const QMap<QString, QByteArray> before = Snapshot();
    constexpr int kItems = 300;
    std::vector<QByteArray> uuids;
    {
        TKeychainBatch batch(*m_format);
        ASSERT_TRUE(batch.IsOpen());
        EXPECT_TRUE(m_format->InBatch());
        // Batches do not nest: a second BeginBatch is refused, and the open batch carries on.
        EXPECT_FALSE(m_format->BeginBatch());
        for (int i = 1; i <= kItems; ++i) {
            uuids.push_back(NewUUID().toLatin1());
            ASSERT_TRUE(Create(*m_format, uuids.back(), i));
            ASSERT_TRUE(m_format->CommitItem(uuids.back()));
        }
        // Changes an item that was on disk before the batch, so the commit has to cover new and
        // changed items together.
        ASSERT_TRUE(Change(*m_format, existing, 1000));
        // Gathered, not written; this object's reads of one item see the batch.
        EXPECT_EQ(Snapshot(), before);
        // The loop counts from 1 while the vector starts at 0, so index 6 holds item 7.
        EXPECT_EQ(Note(*m_format, uuids[6]), "note 7");
        EXPECT_EQ(Note(*m_format, existing), "note 1000");
        // The fresh object reads the files, where the old note still stands until the commit.
        EXPECT_EQ(Note(*Reopened(), existing), "note 0");
        ASSERT_TRUE(batch.Commit());
        EXPECT_FALSE(batch.IsOpen());
        EXPECT_FALSE(m_format->InBatch());
    }
    const auto fresh = Reopened();
    for (int i = 1; i <= kItems; ++i)
        ASSERT_EQ(Note(*fresh, uuids[std::size_t(i - 1)]), "note " + QByteArray::number(i));
    EXPECT_EQ(Note(*fresh, existing), "note 1000");
    // The object that wrote the batch must still read its items after the commit, when they no
    // longer come from the gathered state.
    EXPECT_EQ(Note(*m_format, uuids[0]), "note 1");

    QSet<QByteArray> indexed;
    const QMap<QByteArray, QByteArray> notes = Oracle(&indexed);
    // The 300 new items and the one that was there before, 301 in all; a lost or doubled uuid
    // would change the count.
    EXPECT_EQ(notes.size(), kItems + 1);
    for (int i = 1; i <= kItems; ++i)
        EXPECT_EQ(notes.value(uuids[std::size_t(i - 1)]), "note " + QByteArray::number(i));
    EXPECT_EQ(notes.value(existing), "note 1000");
    if (!Lmvault()) {
        EXPECT_EQ(indexed.size(), kItems + 1);
    }
}

TEST_P(KeychainBatch, ACancelledBatchLeavesNothing)
{
    const QByteArray existing = Committed('8', 0);
    // Three ways for a batch to end without a commit: an explicit Cancel, the TKeychainBatch going
    // out of scope, and the keys being forgotten while it is open. In the last case the destructor
    // runs on a batch that the lock has already ended.
    enum class TEnd { Cancel, Destroy, Lock };
    for (const TEnd end : {TEnd::Cancel, TEnd::Destroy, TEnd::Lock}) {
        SCOPED_TRACE(int(end));
        const QMap<QString, QByteArray> before = Snapshot();
        std::vector<QByteArray> uuids;
        {
            TKeychainBatch batch(*m_format);
            ASSERT_TRUE(batch.IsOpen());
            for (int i = 1; i <= 20; ++i) {
                uuids.push_back(NewUUID().toLatin1());
                // Left without CommitItem on purpose: after the batch has ended, CommitItem is
                // tried on these uuids and must find nothing to write.
                ASSERT_TRUE(Create(*m_format, uuids.back(), i));
            }
            ASSERT_TRUE(Change(*m_format, existing, 1000));
            if (end == TEnd::Cancel)
                batch.Cancel();
            if (end == TEnd::Lock)
                m_format->ForgetKeys();
        }
        EXPECT_FALSE(m_format->InBatch());
        if (end == TEnd::Lock) {
            // ForgetKeys locked the format, and both the read below and the next round need the
            // keys again.
            ASSERT_TRUE(m_format->Unlock(Password()));
        }
        EXPECT_EQ(Snapshot(), before);
        for (const QByteArray& uuid : uuids)
            EXPECT_FALSE(m_format->CommitItem(uuid));
        // Not just the files but also this object's own view must fall back to the state before
        // the batch.
        EXPECT_EQ(Note(*m_format, existing), "note 0");
    }
    // Nothing of the cancelled batches reaches the files with a later write.
    const QByteArray later = Committed('9', 1);
    QSet<QByteArray> indexed;
    const QMap<QByteArray, QByteArray> notes = Oracle(&indexed);
    // QMap returns its keys sorted, and '8' sorts before '9', so the expected list has a fixed
    // order.
    EXPECT_EQ(notes.keys(), (QList<QByteArray>{existing, later}));
    if (!Lmvault()) {
        EXPECT_EQ(indexed, (QSet<QByteArray>{existing, later}));
    }
}

// The files are written in the order of their names (lmvault: band_0 ... band_F; tervakeychain:
// the item files by uuid, then the index), so the fault below strikes after earlier files were
// written, which must be put back.
TEST_P(KeychainBatch, ABatchThatCannotBeWrittenWholeChangesNoFile)
{
    struct Case
    {
        const char* fault;
        bool lmvault;
        char band; // where lmvault reports the fault
    };
    const Case cases[] = {
        {"a band another program holds", true, 'A'},
        {"a damaged band", true, '1'},
        {"an item file another program holds", false, 0},
        {"an index another program holds", false, 0},
    };
    // Band A holds the item that the batch changes and is the one held by another program; band 1
    // must exist so that it can be damaged later.
    const QByteArray existing = Committed('A', 0);
    Committed('1', 1);
    for (const Case& c : cases) {
        if (c.lmvault != Lmvault())
            continue;
        SCOPED_TRACE(c.fault);
        const QByteArray fault = c.fault;
        // Damaged before the snapshot is taken, so the damaged bytes are part of what must be
        // unchanged afterwards. The band stays damaged, so this has to remain the last lmvault
        // case.
        if (fault.contains("damaged"))
            test::WriteAll(Band(c.band), "ld({\"x\":});");
        const QMap<QString, QByteArray> before = Snapshot();
        std::vector<QByteArray> uuids;
        ASSERT_TRUE(m_format->BeginBatch());
        // Together with the change in A the lmvault batch touches bands 0, 1, 5, A and F. With A
        // held, 0, 1 and 5 come earlier and must be put back; with 1 damaged, just 0 does. In
        // tervakeychain the item files starting with 0, 1 and 5 precede the held one, and a held
        // index comes after the item files.
        for (const char first : {'0', '1', '5', 'F'}) {
            uuids.push_back(UuidStarting(first));
            ASSERT_TRUE(Create(*m_format, uuids.back(), int(uuids.size())));
        }
        ASSERT_TRUE(Change(*m_format, existing, 1000));
        bool committed = true;
        {
            const TShortLockWait wait;
            if (fault.contains("damaged")) {
                committed = m_format->CommitBatch();
            } else {
                // Picks the file to hold: the index, the band of the case, or the existing item's
                // own file. The hold ends with this block, before the snapshot below reads the
                // files.
                const THeldFile held(fault.contains("index") ? Index()
                                     : Lmvault()             ? Band(c.band)
                                                             : DataFolder() + QString::fromLatin1(existing) +
                                                       m_format->ItemFileExtension());
                committed = m_format->CommitBatch();
            }
        }
        EXPECT_FALSE(committed);
        EXPECT_FALSE(m_format->InBatch());
        EXPECT_EQ(Snapshot(), before);
        // The failed batch is dropped, not kept for another try: its items can no longer be
        // committed.
        for (const QByteArray& uuid : uuids)
            EXPECT_FALSE(m_format->CommitItem(uuid));
        if (Lmvault()) {
            // The message must name the band at fault, so a batch that failed for some other
            // reason does not pass. The reference cast throws if the format is not the lmvault
            // one.
            EXPECT_TRUE(dynamic_cast<TKeychainFormat4&>(*m_format).LastError().contains(
                QStringLiteral("band_") + QChar::fromLatin1(c.band)));
        } else {
            EXPECT_EQ(Note(*m_format, existing), "note 0");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, KeychainBatch, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives the runs readable names in place of /0 and /1; gtest allows
                             // just letters, digits and underscores here.
                             return info.param ? "lmvault" : "tervakeychain";
                         });

// ---- kills ----

class LmVaultBatchKills : public KeychainBatch
{
  protected:
    // The vault opened as the program opens it, up to its first list, which finishes or undoes
    // what a kill left.
    void OpenAsTheProgramDoes()
    {
        // A plain TKeychain instead of the test one, so the normal opening path runs. It is local,
        // so it is gone again before the independent reader looks at the files.
        TKeychain vault;
        vault.SetLockSound(nullptr);
        vault.SetAgentLink(nullptr);
        vault.Open(m_folder);
        ASSERT_TRUE(vault.Unlock(Password()));
        vault.CountItems(false);
    }

    // The hidden files of the data folder: the vault's own, and what a write left beside its files.
    QStringList Hidden() const
    {
        QStringList names = QDir(DataFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // QDir::Hidden adds hidden files to the ordinary ones instead of selecting them, so the
        // other names are removed here.
        names.removeIf([](const QString& name) { return !name.startsWith(u'.'); });
        return names;
    }
};

// An import of items into four bands with a change of an item in one of them, killed at each
// step of its commit in turn: after the next open the independent reader finds the whole batch or
// none of it, and nothing stays beside the bands.
TEST_P(LmVaultBatchKills, AKillAtAnyStepLeavesTheWholeBatchOrNoneOfItAfterTheNextOpen)
{
    const QByteArray existing = Committed('5', 0);
    // Taken after a normal commit, so hidden files that belong to a healthy vault do not count as
    // leftovers.
    const QStringList hidden = Hidden();
    int none = 0;
    int all = 0;
    // The number of steps is not known beforehand: the loop raises the kill step until a batch
    // runs to its end. The limit stops it if that never happens.
    for (int killAt = 1;; ++killAt) {
        ASSERT_LT(killAt, 400) << "the batch never ran through";
        // Read anew each round, because a batch that survived its kill stays in the vault and is
        // part of the next round's starting state.
        const QMap<QByteArray, QByteArray> before = Oracle();
        std::vector<QByteArray> uuids;
        for (const char band : {'0', '5', 'A', 'F'})
            for (int i = 0; i < 3; ++i)
                uuids.push_back(UuidStarting(band));
        // Differs in each round, for example "note 1005" for step 5, so a change left by an
        // earlier round cannot pass for this one.
        const QByteArray changedNote = "note " + QByteArray::number(1000 + killAt);
        const test::TKilledBatch ended = test::RunBatchKilledAt(killAt, [&] {
            bool ok = m_format->BeginBatch();
            for (std::size_t i = 0; ok && i < uuids.size(); ++i)
                ok = Create(*m_format, uuids[i], int(i) + 1) && m_format->CommitItem(uuids[i]);
            return ok && Change(*m_format, existing, 1000 + killAt) && m_format->CommitBatch();
        });
        // A batch that ran through means the step number lies past the last step, which ends the
        // test; an outcome other than that is a failure.
        if (ended != test::TKilledBatch::Killed) {
            EXPECT_EQ(ended, test::TKilledBatch::Ran) << "the batch failed without a kill";
            break;
        }
        OpenAsTheProgramDoes();
        const QMap<QByteArray, QByteArray> after = Oracle();
        const auto found = std::count_if(uuids.begin(), uuids.end(),
                                         [&after](const QByteArray& uuid) { return after.contains(uuid); });
        if (found == 0) {
            // Comparing the whole maps also proves that the changed item kept its former note, not
            // just that the new items are absent.
            EXPECT_EQ(after, before) << "killed at step " << killAt;
            ++none;
        } else {
            // With three items in each of four bands, a count from 1 to 11 would be a torn batch.
            // The note and the total are checked too, since the change belongs to the same batch
            // and no stray item may appear.
            EXPECT_EQ(found, qsizetype(uuids.size())) << "killed at step " << killAt;
            EXPECT_EQ(after.value(existing), changedNote) << "killed at step " << killAt;
            EXPECT_EQ(after.size(), before.size() + qsizetype(uuids.size())) << "killed at step " << killAt;
            ++all;
        }
        EXPECT_EQ(Hidden(), hidden) << "killed at step " << killAt;
    }
    // Kills fell both before the batch was made and after.
    EXPECT_GT(none, 3);
    // Guards the test itself: if the kills fell on one side of the point where the batch takes
    // effect, the other outcome would go untested.
    EXPECT_GT(all, 3);
}

// The derived fixture needs its own instantiation; the single value true makes Lmvault() hold for
// it.
INSTANTIATE_TEST_SUITE_P(LmVault, LmVaultBatchKills, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "lmvault"; });

// ---- two writers ----

constexpr int kWrites = 120;
// Must divide kWrites: the child writes whole groups, here 10 of 12. With 125 writes it would make
// 11 groups, 132 items, and the parent's count would no longer fit.
constexpr int kPerBatch = 12;

// Run as a child of AnotherProcessSavingMeanwhileLosesNothing: writes kWrites new items into the
// vault one by one or in batches, all in band A.
TEST(KeychainBatchWriter, Child)
{
    const QString folder = QString::fromUtf8(qgetenv("LM_TEST_BATCH_FOLDER"));
    // In an ordinary run of the test program the variable is not set, so the test skips itself
    // instead of failing.
    if (folder.isEmpty())
        GTEST_SKIP() << "only as a child of another test";
    const bool lmvault = qgetenv("LM_TEST_BATCH_FORMAT") == "lmvault";
    const bool batches = qgetenv("LM_TEST_BATCH_MODE") == "batch";
    test::TTestKeychain vault(folder);
    const auto format = NewFormat(lmvault, &vault);
    // Loads the keys of the vault the parent made; a CreateVault here would work against the other
    // writer.
    format->LoadKeysFile(folder + format->KeysFilePath());
    ASSERT_TRUE(format->Unlock(Password()));
    for (int i = 0; i < kWrites; i += kPerBatch) {
        if (batches) {
            ASSERT_TRUE(format->BeginBatch());
        }
        for (int j = i; j < i + kPerBatch; ++j) {
            // One band makes both lmvault writers rewrite the same file. In tervakeychain each
            // item has its own file, and the shared one is the index.
            const QByteArray uuid = UuidStarting('A');
            ASSERT_TRUE(format->CreateItem(
                TLmNewItem{.Kind = 3,
                           .Uuid = uuid,
                           .Created = 1,
                           .Updated = 1,
                           .Title = QStringLiteral("n"),
                           .Details = NewSecureStringA(QByteArrayView(test::NoteDetails(j)))}));
            // In single mode this writes the item at once, while inside a batch it is gathered
            // until CommitBatch, so the two modes differ in how often they write.
            ASSERT_TRUE(format->CommitItem(uuid));
        }
        if (batches) {
            ASSERT_TRUE(format->CommitBatch());
        }
    }
}

// Two processes of one user need not share a runtime folder (another session, a sandbox): their
// writes exclude each other all the same.
TEST_P(KeychainBatch, AnotherProcessSavingMeanwhileLosesNothing)
{
    struct Case
    {
        const char* writers;
        bool ownRuntimeFolders;
    };
    const Case cases[] = {{"sharing a runtime folder", false},
                          {"each with a runtime folder of its own", true}};
    // Runs on across the cases because they share one vault: 240 items after the first and 480
    // after the second.
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writers);
        // Declared before the processes and so destroyed after them: a runtime folder is not
        // removed while a writer may still use it.
        std::vector<std::unique_ptr<QTemporaryDir>> runtimeFolders;
        std::vector<std::unique_ptr<QProcess>> writers;
        // Both writers are started before either is waited for, so that their writes overlap.
        for (const char* mode : {"single", "batch"}) {
            auto process = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LM_TEST_BATCH_FOLDER"), m_folder);
            env.insert(QStringLiteral("LM_TEST_BATCH_FORMAT"), Lmvault() ? "lmvault" : "tervakeychain");
            env.insert(QStringLiteral("LM_TEST_BATCH_MODE"), QString::fromLatin1(mode));
            if (c.ownRuntimeFolders) {
                runtimeFolders.push_back(std::make_unique<QTemporaryDir>());
                env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolders.back()->path());
            }
            process->setProcessEnvironment(env);
            // The child is this same test program, with a filter that leaves just the writer test
            // to run.
            process->start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--gtest_filter=KeychainBatchWriter.Child")});
            writers.push_back(std::move(process));
        }
        for (auto& writer : writers) {
            ASSERT_TRUE(writer->waitForFinished(300000));
            // A failed assertion in the child gives a nonzero exit code; the last 2000 bytes of
            // its output are shown to tell which one.
            EXPECT_EQ(writer->exitCode(), 0) << writer->readAllStandardOutput().right(2000).constData();
        }
        expected += 2 * kWrites;
        QSet<QByteArray> indexed;
        // A write based on a stale copy of the shared file would drop the other writer's items,
        // and the count would fall short.
        EXPECT_EQ(Oracle(&indexed).size(), expected);
        if (!Lmvault()) {
            EXPECT_EQ(indexed.size(), expected);
        }
    }
}

} // namespace
} // namespace lm
