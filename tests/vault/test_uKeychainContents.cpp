// The tervakeychain contents index after a writer was killed between an item file and its row:
// the vault object finds such a file when it first reads the folder after an open, or writes a
// batch, and gives it its row, as other readers (here python's json) list the vault by the index.
// The open itself leaves the folder unwalked: it costs the key file alone, at any item count.
#include "Format3Vault.h"

#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "tests/support/TestSupport.h"
#include "vault/uItemFactory.h"
#include "vault/uKeychainContents.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace lm {
namespace {

const QString kPassword = QStringLiteral("contents p\u00e4ss");

class KeychainContents : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        WriteSettingBool(siVerifyKeyID, true);
        m_vault = test::OpenUnlockedVault(m_folder.Folder(), kPassword, true);
    }
    QString Index() const { return m_folder.DataFile(QStringLiteral("contents.js")); }

    // The index as python's json reads it: each row's columns by its uuid.
    QMap<QString, QJsonArray> Rows() const
    {
        QByteArray out, err;
        const int code = test::RunPython(
            {QStringLiteral("-c"),
             QStringLiteral(
                 "import json, sys\nprint(json.dumps(json.load(open(sys.argv[1], encoding='utf-8'))))"),
             Index()},
            {}, &out, &err);
        EXPECT_EQ(code, 0) << err.constData();
        QMap<QString, QJsonArray> rows;
        for (const QJsonValue row : QJsonDocument::fromJson(out).array()) {
            const QString uuid = row.toArray().at(0).toString().toUpper();
            EXPECT_FALSE(rows.contains(uuid)) << "two rows for " << uuid.toStdString();
            rows.insert(uuid, row.toArray());
        }
        return rows;
    }

    // An item file as the independent writer leaves it: python's json.dump (blanks after the
    // colons), and no row.
    QByteArray WriteItemWithoutRow(const QString& title)
    {
        const QByteArray uuid = NewUUID().toLatin1();
        QByteArray err;
        EXPECT_EQ(test::RunPython({test::ScriptPath(QStringLiteral("tervakeychain.py")),
                                   QStringLiteral("write-item"), m_folder.Folder(),
                                   QString::fromLatin1(kPassword.toUtf8().toHex()), QString::fromLatin1(uuid),
                                   title, QStringLiteral("{\"notesPlain\": \"n\"}")},
                                  {}, nullptr, &err),
                  0)
            << err.constData();
        return uuid;
    }

    // A login of this program whose row a kill kept from the index: the file as written, the
    // index as it was before.
    QByteArray LoginWithoutRow(const QString& title)
    {
        const QByteArray before = test::ReadAll(Index());
        TLmLoginFactory factory(m_vault.get(), {}, QStringLiteral("https://killed.example/"), title);
        EXPECT_NE(factory.Item(), nullptr);
        const QByteArray uuid = factory.Uuid();
        EXPECT_TRUE(factory.Commit());
        test::WriteAll(Index(), before);
        return uuid.toUpper();
    }

    std::unique_ptr<TKeychain> Reopened() const
    {
        auto vault = std::make_unique<TKeychain>();
        vault->SetLockSound(nullptr);
        vault->SetAgentLink(nullptr);
        vault->Open(m_folder.Folder());
        return vault;
    }

    // Opened and listed, locked as the window lists a vault it shows before the unlock.
    std::unique_ptr<TKeychain> ReopenedAndListed() const
    {
        std::unique_ptr<TKeychain> vault = Reopened();
        TLmOverviews overviews;
        vault->GetOverviews(lmLive, overviews);
        return vault;
    }

    test::TFormat3Folder m_folder;
    std::unique_ptr<TKeychain> m_vault;
};

TEST_F(KeychainContents, AnItemFileWithoutItsRowGetsOneAtTheFirstListingAfterAnOpen)
{
    const QByteArray login = LoginWithoutRow(QStringLiteral("Killed login"));
    const QByteArray note = WriteItemWithoutRow(QStringLiteral("Python n\u00f6te"));
    // Files that are no item of this vault get no row: an empty record, and one under a key the
    // vault does not have.
    const QByteArray empty = NewUUID().toLatin1();
    test::WriteAll(m_folder.DataFile(QString::fromLatin1(empty) + QStringLiteral(".lockmere")), "{}");
    const QByteArray foreign = NewUUID().toLatin1();
    test::WriteAll(
        m_folder.DataFile(QString::fromLatin1(foreign) + QStringLiteral(".lockmere")),
        "{\"uuid\":\"" + foreign + "\",\"keyID\":\"" + NewUUID().toLatin1() +
            "\",\"typeName\":\"securenotes.SecureNote\",\"title\":\"Foreign\",\"encrypted\":\"x\"}");
    m_vault->Lock(lcVault);
    ASSERT_FALSE(Rows().contains(QString::fromLatin1(login)));

    const TFileStamp unopened = GetFileStamp(Index());
    const std::unique_ptr<TKeychain> opened = Reopened();
    ASSERT_TRUE(opened->Unlock(NewSecureStringW(kPassword)));
    EXPECT_TRUE(GetFileStamp(Index()).SameContent(unopened)) << "the open and unlock wrote the index";
    TLmOverviews overviews;
    opened->GetOverviews(lmLive, overviews);
    const auto listed = [&](const QByteArray& uuid) {
        return std::any_of(overviews.begin(), overviews.end(), [&](const TLmOverview& overview) {
            return overview.Uuid.toUpper() == uuid.toUpper();
        });
    };
    EXPECT_TRUE(listed(login));
    EXPECT_TRUE(listed(note));
    const QMap<QString, QJsonArray> rows = Rows();
    ASSERT_TRUE(rows.contains(QString::fromLatin1(login)));
    EXPECT_EQ(rows[QString::fromLatin1(login)].at(1).toString(), QStringLiteral("webforms.WebForm"));
    EXPECT_EQ(rows[QString::fromLatin1(login)].at(2).toString(), QStringLiteral("Killed login"));
    EXPECT_EQ(rows[QString::fromLatin1(login)].at(7).toString(), QStringLiteral("N"));
    ASSERT_TRUE(rows.contains(QString::fromLatin1(note)));
    EXPECT_EQ(rows[QString::fromLatin1(note)].at(1).toString(), QStringLiteral("securenotes.SecureNote"));
    EXPECT_EQ(rows[QString::fromLatin1(note)].at(2).toString(), QStringLiteral("Python n\u00f6te"));
    EXPECT_EQ(rows[QString::fromLatin1(note)].at(4).toInt(), 1700000000);
    EXPECT_FALSE(rows.contains(QString::fromLatin1(empty)));
    EXPECT_FALSE(rows.contains(QString::fromLatin1(foreign)));

    // A second open and listing finds nothing to add: the index is not written again.
    const TFileStamp stamp = GetFileStamp(Index());
    ReopenedAndListed();
    EXPECT_TRUE(GetFileStamp(Index()).SameContent(stamp));
}

// Old temporaries of a killed safe write: the vault folder's go with the open, the data folder's
// with the first listing after it, where the open would walk every item file to find them.
TEST_F(KeychainContents, OldTemporariesOfTheDataFolderGoAtTheFirstListing)
{
    m_vault->Lock(lcVault);
    const QString atRoot = m_folder.Folder() + QStringLiteral("/.keys.js.lmwabcd1234");
    const QString inData = m_folder.DataFile(QStringLiteral(".contents.js.lmw0000zzzz"));
    const QString fresh = m_folder.DataFile(QStringLiteral(".contents.js.lmwfresh123"));
    const time_t old = ::time(nullptr) - 3600;
    const struct timespec times[2] = {{old, 0}, {old, 0}};
    for (const QString& path : {atRoot, inData, fresh}) {
        test::WriteAll(path, "x");
        if (path != fresh) {
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        }
    }
    const std::unique_ptr<TKeychain> opened = Reopened();
    EXPECT_FALSE(QFileInfo::exists(atRoot));
    EXPECT_TRUE(QFileInfo::exists(inData)) << "the open walked the data folder";
    TLmOverviews overviews;
    opened->GetOverviews(lmLive, overviews);
    EXPECT_FALSE(QFileInfo::exists(inData));
    EXPECT_TRUE(QFileInfo::exists(fresh));
}

// An index another writer wrote with blanks after its commas and colons, its uuid in lower case,
// keeps its rows when the first listing adds the missing one, and gets no second row for the
// file it lists in another case.
TEST_F(KeychainContents, AnIndexWrittenWithBlanksKeepsItsRows)
{
    const QByteArray listed = WriteItemWithoutRow(QStringLiteral("Listed"));
    const QByteArray missing = WriteItemWithoutRow(QStringLiteral("Missing"));
    m_vault->Lock(lcVault);
    QByteArray err;
    ASSERT_EQ(test::RunPython(
                  {QStringLiteral("-c"),
                   QStringLiteral(
                       "import json, sys\n"
                       "json.dump([[sys.argv[2].lower(), 'securenotes.SecureNote', 'Listed', '', 1, '', 0, "
                       "'N']], open(sys.argv[1], 'w'))\n"),
                   Index(), QString::fromLatin1(listed)},
                  {}, nullptr, &err),
              0)
        << err.constData();
    ASSERT_TRUE(test::ReadAll(Index()).contains("\", \""));
    ReopenedAndListed();
    const QMap<QString, QJsonArray> rows = Rows();
    EXPECT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.value(QString::fromLatin1(listed)).at(4).toInt(), 1);
    EXPECT_EQ(rows.value(QString::fromLatin1(missing)).at(2).toString(), QStringLiteral("Missing"));
}

// The files a killed import left while this vault stayed open get their rows with the next
// batch this vault writes.
TEST_F(KeychainContents, TheNextBatchGivesRowsToFilesWithoutThem)
{
    const QByteArray orphan = WriteItemWithoutRow(QStringLiteral("Left by a killed import"));
    ASSERT_TRUE(m_vault->GetFormat()->BeginBatch());
    TLmLoginFactory factory(m_vault.get(), {}, QStringLiteral("https://batch.example/"),
                            QStringLiteral("In batch"));
    ASSERT_NE(factory.Item(), nullptr);
    const QByteArray added = factory.Uuid().toUpper();
    ASSERT_TRUE(factory.Commit());
    ASSERT_TRUE(m_vault->GetFormat()->CommitBatch());
    const QMap<QString, QJsonArray> rows = Rows();
    EXPECT_TRUE(rows.contains(QString::fromLatin1(orphan)));
    EXPECT_TRUE(rows.contains(QString::fromLatin1(added)));
}

// A writer still under way when another process opens and lists the vault: the opener adds the
// row the writer has not written yet, and the writer's own row then takes its place, never a second one.
TEST_F(KeychainContents, AWriterFinishingAfterAnotherOpenLeavesOneRow)
{
    TLmLoginFactory factory(m_vault.get(), {}, QStringLiteral("https://slow.example/"),
                            QStringLiteral("Slow"));
    ASSERT_NE(factory.Item(), nullptr);
    const QByteArray uuid = factory.Uuid().toUpper();
    // The item file is on disk before its commit writes the row.
    ASSERT_TRUE(
        QFileInfo::exists(m_folder.DataFile(QString::fromLatin1(uuid) + QStringLiteral(".lockmere"))));
    const std::unique_ptr<TKeychain> other = ReopenedAndListed();
    ASSERT_TRUE(Rows().contains(QString::fromLatin1(uuid)));
    ASSERT_TRUE(factory.Commit());
    const QMap<QString, QJsonArray> rows = Rows();
    ASSERT_TRUE(rows.contains(QString::fromLatin1(uuid)));
    EXPECT_EQ(rows[QString::fromLatin1(uuid)].at(2).toString(), QStringLiteral("Slow"));
}

// A row is found by its uuid as the index writes it, whether the index was held as read or parsed
// first, and the first of two rows of a uuid is the one edited and removed.
TEST_F(KeychainContents, RowsAreFoundByTheirUuidsInTheIndexText)
{
    const QByteArray a = NewUUID().toLatin1().toUpper(), b = NewUUID().toLatin1().toUpper(),
                     twice = NewUUID().toLatin1().toUpper();
    const auto row = [](const QByteArray& uuid, const char* title) {
        return "[\"" + uuid + "\",\"webforms.WebForm\",\"" + title + "\",\"\",1,\"\",0,\"N\"]";
    };
    const QByteArray rows =
        row(a, "A") + ',' + row(twice, "first") + ',' + row(b, "B") + ',' + row(twice, "second");
    // As this program writes the index, and as a writer that puts a blank after each comma does;
    // the second the index parses whole.
    for (const QByteArray& text : {'[' + rows + ']', '[' + QByteArray(rows).replace(",", ", ") + ']'}) {
        SCOPED_TRACE(text.constData());
        m_vault->Lock(lcVault);
        test::WriteAll(Index(), text);
        ASSERT_TRUE(m_vault->Unlock(test::WidePassword(kPassword)));
        TKeychainContents& contents = static_cast<TKeychainFormat3*>(m_vault->GetFormat())->Contents();
        contents.Reset();
        const struct
        {
            QByteArray Uuid;
            qsizetype Row;
        } cases[] = {{a, 0}, {twice, 1}, {b, 2}, {a.toLower(), -1}, {NewUUID().toLatin1(), -1}, {"", -1}};
        // The first look-up walks the rows, the later ones use their table.
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& c : cases)
                EXPECT_EQ(contents.RowIndex(c.Uuid), c.Row) << pass << " " << c.Uuid.constData();
        contents.SetTitle(twice, u"edited");
        ASSERT_TRUE(contents.SaveEdits());
        QByteArray out, err;
        ASSERT_EQ(test::RunPython({QStringLiteral("-c"),
                                   QStringLiteral("import json, sys\nprint(json.dumps([r[2] for r in "
                                                  "json.load(open(sys.argv[1], encoding='utf-8'))]))"),
                                   Index()},
                                  {}, &out, &err),
                  0)
            << err.constData();
        EXPECT_EQ(out.trimmed(), R"(["A", "edited", "B", "second"])");
        // Removed by its uuid in any case: the first row of it goes.
        ASSERT_TRUE(contents.RemoveRow(twice.toLower()));
        EXPECT_EQ(contents.RowIndex(twice), 2);
        EXPECT_EQ(contents.RowIndex(b), 1);
    }
}

} // namespace
} // namespace lm
