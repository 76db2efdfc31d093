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

using test::THeldFile;
using test::TShortLockWait;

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

} // namespace
} // namespace lm
