// Items saved one at a time in both formats, with the index and band texts the writer keeps
// between saves: a fresh object and the independent readers see exactly what the writer wrote,
// also when another writer saved in between, the files stay what a whole write gives, and a
// write that fails leaves the old file whole.
#include "Format3Vault.h"
#include "HeldVaultFile.h"
#include "LmVaultUnlocked.h"

#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "vault/uBandFile4.h"
#include "vault/uKeychainContents.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lm {
namespace {

constexpr char kPassword[] = "correct horse";

ISecureStringW Password()
{
    return NewSecureStringW(QString::fromLatin1(kPassword));
}

using test::THeldFile;
using test::TShortLockWait;

// Counts the reads of a file (of the one it is now: a replace leaves the watch on the old one).
class TReadCount
{
  public:
    explicit TReadCount(const QString& path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_ACCESS), 0);
    }
    ~TReadCount() { ::close(m_fd); }
    TReadCount(const TReadCount&) = delete;
    TReadCount& operator=(const TReadCount&) = delete;

    int Reads()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return m_reads;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                m_reads += (event->mask & IN_ACCESS) ? 1 : 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int m_fd;
    int m_reads = 0;
};

class SingleSaves : public ::testing::TestWithParam<bool>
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
            ASSERT_TRUE(test::CopyTemplateInto(m_folder));
        }
        m_vault = std::make_unique<test::TTestKeychain>(m_folder);
        m_format = Opened();
        m_format->CreateVault(m_folder, Password());
        if (m_format->IsLocked()) {
            ASSERT_TRUE(m_format->Unlock(Password()));
        }
    }

    bool Lmvault() const { return GetParam(); }

    std::unique_ptr<TCloudKeychainFormat> Opened()
    {
        if (Lmvault())
            return std::make_unique<TKeychainFormat4>(m_vault.get());
        return std::make_unique<TKeychainFormat3>(m_vault.get());
    }

    // Another format object on the folder, as a second process opens it.
    std::unique_ptr<TCloudKeychainFormat> Reopened()
    {
        auto format = Opened();
        format->LoadKeysFile(m_folder + format->KeysFilePath());
        EXPECT_TRUE(format->Unlock(Password()));
        return format;
    }

    QByteArray Created(char first, int i)
    {
        const QByteArray uuid = test::UuidInBand(first);
        EXPECT_TRUE(m_format->CreateItem(
            TLmNewItem{.Kind = 3,
                       .Uuid = uuid,
                       .Created = 100,
                       .Updated = 200,
                       .Title = QStringLiteral("Item %1").arg(i),
                       .Details = NewSecureStringA(QByteArrayView(test::NoteDetails(i)))}));
        EXPECT_TRUE(m_format->CommitItem(uuid));
        return uuid;
    }

    // One save as the item's save bracket makes it: new details, a title and the trash flag.
    // `between` runs once the item was read and changed, before it is written.
    static bool Saved(TKeychainFormat& format, const QByteArray& uuid, int i, bool trashed = false,
                      const std::function<void()>& between = {})
    {
        const QString title = QStringLiteral("Saved %1").arg(i);
        format.BeginSave(uuid);
        format.SetDetailsJson(uuid, NewSecureStringA(QByteArrayView(test::NoteDetails(i))));
        format.SetItemTitle(uuid, title);
        format.SetItemTrashed(uuid, trashed);
        if (between)
            between();
        const bool saved = format.SaveItem(3, uuid, 300 + i, trashed, {}, title, {});
        format.EndSave(uuid);
        return saved;
    }

    static QByteArray Note(TKeychainFormat& format, const QByteArray& uuid)
    {
        return ReadJSONString(format.ParseDetails(uuid).get(), "notesPlain");
    }

    QString DataFolder() const { return m_folder + m_format->DataFolder(); }
    QString Band(char first) const
    {
        return DataFolder() + QStringLiteral("band_") + QChar::fromLatin1(first) + QStringLiteral(".js");
    }
    QString Index() const { return DataFolder() + QStringLiteral("contents.js"); }
    QString ItemFile(const QByteArray& uuid) const
    {
        return DataFolder() + QString::fromLatin1(uuid) + m_format->ItemFileExtension();
    }
    // The file the format writes for every save into that group of items.
    QString SharedFile(char first) const { return Lmvault() ? Band(first) : Index(); }

    // The independent readers' view: uuid -> the details' "notesPlain"; `rows` takes the
    // tervakeychain index rows by uuid.
    QMap<QByteArray, QByteArray> Oracle(QMap<QByteArray, QJsonArray>* rows = nullptr)
    {
        QJsonObject items;
        if (Lmvault()) {
            items =
                QJsonDocument::fromJson(test::RunLmVaultScript({QStringLiteral("dump"), m_folder}, kPassword))
                    .object()
                    .value("items")
                    .toObject();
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
            if (rows)
                for (const auto& row : all.value("index").toArray())
                    rows->insert(row.toArray().at(0).toString().toLatin1(), row.toArray());
        }
        QMap<QByteArray, QByteArray> notes;
        for (auto it = items.begin(); it != items.end(); ++it) {
            const QJsonObject item = it.value().toObject();
            if (Lmvault() && !item.value("hmac_ok").toBool())
                continue;
            notes.insert(it.key().toLatin1(),
                         item.value("details").toObject().value("notesPlain").toString().toUtf8());
        }
        return notes;
    }

    // The file is byte for byte what a whole write of its parsed contents gives.
    void ExpectWholeWriteBytes(const QString& path)
    {
        const QByteArray text = test::ReadAll(path);
        if (Lmvault()) {
            TScriptFile parsed = ParseScriptFile(text);
            ASSERT_TRUE(parsed.Object) << path.toStdString();
            SortJSONObject(parsed.Object.get());
            EXPECT_EQ(parsed.Text(), text) << path.toStdString();
        } else {
            const std::unique_ptr<TJSONArray> rows = ParseJSONArray(text);
            ASSERT_TRUE(rows) << path.toStdString();
            EXPECT_EQ(JSONToText(rows.get()), text);
        }
    }

    QTemporaryDir m_dir;
    QString m_folder;
    std::unique_ptr<test::TTestKeychain> m_vault;
    std::unique_ptr<TCloudKeychainFormat> m_format;
};

TEST_P(SingleSaves, AFreshObjectSeesExactlyWhatTheWriterSaved)
{
    // All in one band (lmvault) and one index, where the writer's kept text must follow.
    const QByteArray a = Created('7', 1);
    const QByteArray b = Created('7', 2);
    const QByteArray c = Created('7', 3);
    const QByteArray d = Created('7', 4);
    const QByteArray other = Created('2', 5);
    ASSERT_TRUE(Saved(*m_format, a, 10));
    ASSERT_TRUE(Saved(*m_format, a, 11));
    // Another writer saves in between, also while this writer's save is under way: the first
    // writer's next writes must keep its change.
    ASSERT_TRUE(Saved(*Reopened(), b, 19));
    ASSERT_TRUE(Saved(*m_format, c, 30, false, [&] { ASSERT_TRUE(Saved(*Reopened(), b, 20)); }));
    ASSERT_TRUE(Saved(*m_format, d, 40, true));
    const QByteArray late = Created('7', 6);
    ASSERT_TRUE(Saved(*m_format, late, 60));

    const QMap<QByteArray, QByteArray> expected{{a, "note 11"}, {b, "note 20"},    {c, "note 30"},
                                                {d, "note 40"}, {other, "note 5"}, {late, "note 60"}};
    const auto fresh = Reopened();
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        EXPECT_EQ(Note(*fresh, it.key()), it.value()) << it.key().constData();
        EXPECT_EQ(Note(*m_format, it.key()), it.value()) << it.key().constData();
    }

    QMap<QByteArray, QJsonArray> rows;
    EXPECT_EQ(Oracle(&rows), expected);
    ExpectWholeWriteBytes(SharedFile('7'));
    if (Lmvault())
        return;
    ASSERT_EQ(rows.keys(), expected.keys());
    struct Row
    {
        QByteArray uuid;
        const char* title;
        int date;
        const char* trashed;
    };
    for (const Row& row : {Row{a, "Saved 11", 311, "N"}, Row{b, "Saved 20", 320, "N"},
                           Row{d, "Saved 40", 340, "Y"}, Row{other, "Item 5", 100, "N"}}) {
        SCOPED_TRACE(row.title);
        const QJsonArray& indexed = rows[row.uuid];
        EXPECT_EQ(indexed.at(TKeychainContents::INDEX_NAME).toString(), QString::fromLatin1(row.title));
        EXPECT_EQ(indexed.at(TKeychainContents::INDEX_DATE).toInt(), row.date);
        EXPECT_EQ(indexed.at(TKeychainContents::INDEX_TRASHED).toString(), QString::fromLatin1(row.trashed));
    }

    // Erasing drops the row from the index the writer keeps, and a later save keeps it dropped.
    auto& format3 = dynamic_cast<TKeychainFormat3&>(*m_format);
    ASSERT_TRUE(format3.EraseItem(c));
    ASSERT_TRUE(Saved(*m_format, a, 12));
    const std::unique_ptr<TJSONArray> index = ParseJSONArray(test::ReadAll(Index()));
    ASSERT_TRUE(index);
    QSet<QString> indexed;
    for (qsizetype i = 0; i < index->Count(); ++i) {
        const TJSONArray* row = nullptr;
        ASSERT_TRUE(GetJSONArrayArray(index.get(), i, row));
        indexed.insert(JSONArrayWideStringAt(row, 0));
    }
    const QSet<QString> left{QString::fromLatin1(a), QString::fromLatin1(b), QString::fromLatin1(d),
                             QString::fromLatin1(other), QString::fromLatin1(late)};
    EXPECT_EQ(indexed, left);
    ExpectWholeWriteBytes(Index());
    EXPECT_EQ(Note(*Reopened(), a), "note 12");
}

TEST_P(SingleSaves, AFailedWriteLeavesTheOldFileWholeAndLosesNoLaterSave)
{
    const QByteArray a = Created('7', 1);
    const QByteArray b = Created('7', 2);
    // The writer now keeps the band or index text it wrote.
    ASSERT_TRUE(Saved(*m_format, a, 10));
    const QByteArray shared = test::ReadAll(SharedFile('7'));
    const QByteArray itemFile = Lmvault() ? QByteArray() : test::ReadAll(ItemFile(b));
    {
        const TShortLockWait wait;
        const THeldFile held(SharedFile('7'));
        const bool saved = Saved(*m_format, b, 20);
        // lmvault's one file of the save could not be written; tervakeychain wrote the item file
        // and leaves its index row for the next write.
        EXPECT_EQ(saved, !Lmvault());
    }
    EXPECT_EQ(test::ReadAll(SharedFile('7')), shared);
    if (!Lmvault()) {
        const TShortLockWait wait;
        const THeldFile held(ItemFile(a));
        EXPECT_FALSE(Saved(*m_format, a, 11));
        EXPECT_EQ(Note(*Reopened(), a), "note 10");
    }
    EXPECT_EQ(Note(*Reopened(), b), Lmvault() ? "note 2" : "note 20");

    ASSERT_TRUE(Saved(*m_format, a, 12));
    const auto fresh = Reopened();
    EXPECT_EQ(Note(*fresh, a), "note 12");
    EXPECT_EQ(Note(*fresh, b), Lmvault() ? "note 2" : "note 20");
    QMap<QByteArray, QJsonArray> rows;
    EXPECT_EQ(Oracle(&rows).value(a), "note 12");
    ExpectWholeWriteBytes(SharedFile('7'));
    if (!Lmvault()) {
        EXPECT_NE(test::ReadAll(ItemFile(b)), itemFile);
        EXPECT_EQ(rows[b].at(TKeychainContents::INDEX_NAME).toString(), QStringLiteral("Saved 20"));
        EXPECT_EQ(rows[a].at(TKeychainContents::INDEX_DATE).toInt(), 312);
    }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, SingleSaves, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "lmvault" : "tervakeychain";
                         });

// The saves of a format object that read its band from the disk, not having written it.
class BandFromDisk : public SingleSaves
{
  protected:
    // Saves as Saved does and counts the reads of the band that the write itself makes.
    static bool SavedCountingReads(TKeychainFormat& format, const QString& band, const QByteArray& uuid,
                                   int i, int& reads)
    {
        std::optional<TReadCount> count;
        const bool saved = Saved(format, uuid, i, false, [&] { count.emplace(band); });
        reads = count ? count->Reads() : -1;
        return saved;
    }

    // Another writer's text of the band: the same records, formatted by python's json.
    static void Reformatted(const QString& band, const char* how)
    {
        static const char script[] = R"(import json, sys
path, how = sys.argv[1], sys.argv[2]
text = open(path, encoding='utf-8').read()
start, end = text.index('{'), text.rindex('}') + 1
band = json.loads(text[start:end])
if how == 'unsorted':
    body = json.dumps(dict(reversed(list(band.items()))), separators=(',', ':'))
else:
    body = json.dumps(band)
open(path, 'w', encoding='utf-8').write(text[:start] + body + text[end:])
)";
        QByteArray err;
        ASSERT_EQ(test::RunPython(
                      {QStringLiteral("-c"), QString::fromLatin1(script), band, QString::fromLatin1(how)}, {},
                      nullptr, &err),
                  0)
            << err.constData();
    }

    // The band with the first `from` after the member `uuid` begins replaced by `to`.
    static void Edited(const QString& band, const QByteArray& uuid, QByteArrayView from, QByteArrayView to)
    {
        QByteArray text = test::ReadAll(band);
        const qsizetype member = text.indexOf('"' + uuid + "\":");
        const qsizetype at = member < 0 ? -1 : text.indexOf(from, member);
        ASSERT_GE(at, 0);
        text.replace(at, from.size(), to.toByteArray());
        test::WriteAll(band, text);
    }
};

// A band read from the disk is patched while it is what a whole write gives; one that another
// writer formatted otherwise is written whole once and patched from then on; one that does not
// parse is left as it is.
TEST_P(BandFromDisk, IsPatchedOnlyWhileItIsWhatAWholeWriteGives)
{
    struct Case
    {
        const char* name;
        char band;
        std::function<void(const QString& band, const QByteArray& other)> otherWriter;
        bool patched; // the first save of a fresh object reads nothing
        bool saved;
    };
    const std::vector<Case> cases = {
        {"written by another object of ours", '1', {}, true, true},
        {"blanks after every comma and colon", '2',
         [](const QString& band, const QByteArray&) { Reformatted(band, "spaced"); }, false, true},
        {"members out of order", '3',
         [](const QString& band, const QByteArray&) { Reformatted(band, "unsorted"); }, false, true},
        {"an escape the writer does not make", '4',
         [](const QString& band, const QByteArray& other) {
             Edited(band, other, "\"uuid\":", "\"\\u0075uid\":");
         },
         false, true},
        {"another record no JSON", '5',
         [](const QString& band, const QByteArray& other) { Edited(band, other, "\"tx\":", "\"tx\"::"); },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray saved = Created(c.band, 1);
        const QByteArray other = Created(c.band, 2);
        const QString band = Band(c.band);
        if (c.otherWriter)
            c.otherWriter(band, other);
        const QByteArray before = test::ReadAll(band);

        const auto fresh = Reopened();
        int reads = -1;
        ASSERT_EQ(SavedCountingReads(*fresh, band, saved, 10, reads), c.saved);
        if (!c.saved) {
            EXPECT_EQ(test::ReadAll(band), before);
            continue;
        }
        EXPECT_EQ(reads == 0, c.patched) << reads;
        ExpectWholeWriteBytes(band);
        // Written whole once, the band is patched from then on.
        ASSERT_TRUE(SavedCountingReads(*fresh, band, other, 20, reads));
        EXPECT_EQ(reads, 0);
        ExpectWholeWriteBytes(band);

        const auto reader = Reopened();
        EXPECT_EQ(Note(*reader, saved), "note 10");
        EXPECT_EQ(Note(*reader, other), "note 20");
        const QMap<QByteArray, QByteArray> oracle = Oracle();
        EXPECT_EQ(oracle.value(saved), "note 10");
        EXPECT_EQ(oracle.value(other), "note 20");
    }
}

INSTANTIATE_TEST_SUITE_P(Lmvault, BandFromDisk, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "lmvault"; });

} // namespace
} // namespace lm
