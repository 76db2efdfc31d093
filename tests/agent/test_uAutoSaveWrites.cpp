// What the save windows write into vaults of both formats, read back through the vault.
#include "agent/app/uAutoSaveWrites.h"

#include "foundation/uJSONParser.h"
#include "tests/agent/PopupTestVault.h"
#include "tests/support/ReadOnlyFolder.h"
#include "vault/uItems.h"
#include "vault/uLoginFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

#include <unistd.h>

namespace lm::test {
namespace {

// Runs the create, replace and change-password saves against real vaults and checks what they
// leave behind. AutoSaveWrites runs each of its tests once per vault format, chosen by GetParam().
// A test adds items, calls a save with Notices(), then compares m_notices with the item as the
// vault returns it and, in several tests, with the python dump from ReadBack(). AutoSaveFullDisk
// builds its own vault on a small mount, fills it, and expects refused saves to work once room is
// made. AutoSaveTexts needs no vault and checks how the JSON texts and tags for a save are chosen.
class AutoSaveWrites : public PopupVault
{
  protected:
    // The callbacks capture this, so they must not outlive the fixture. Notices pile up in
    // m_notices, so a test that checks them after more than one save clears the list in between.
    TSaveNotices Notices()
    {
        return {[this] { m_notices << "writing"; },
                [this](const QByteArray& uuid) { m_notices << "written " + uuid; }};
    }

    // Null when the vault returns no contents for the uuid, so a caller asserts the pointer before
    // reading from it.
    std::unique_ptr<TJSONObject> Details(const QByteArray& uuid)
    {
        const ISecureStringA text = Vault().GetItemContents(uuid);
        return text ? ParseJSONObjectSecure(text) : nullptr;
    }

    // The item's details as the independent python reader of the format sees them.
    QJsonObject ReadBack(const QByteArray& uuid)
    {
        const QByteArray password = VaultPassword()->Text().toUtf8();
        QByteArray out;
        QByteArray err;
        // The parameter picks the format, and each format has its own script and its own way of
        // taking the password. Both print JSON with the item under "items", then its uuid, then
        // "details".
        if (GetParam()) {
            out = RunLmVaultScript({QStringLiteral("dump"), m_folder}, password);
        } else {
            // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in
            // a function that returns one. After a failed script the output does not parse and the
            // caller gets an empty object.
            EXPECT_EQ(RunPython({ScriptPath(QStringLiteral("tervakeychain.py")), QStringLiteral("read-all"),
                                 m_folder, QString::fromLatin1(password.toHex())},
                                {}, &out, &err),
                      0)
                << err.constData();
        }
        // Each toObject() turns a missing or mistyped value into an empty object, so an unknown
        // uuid shows up as zero fields in the caller's size check.
        const QJsonObject items = QJsonDocument::fromJson(out).object().value("items").toObject();
        return items.value(QString::fromLatin1(uuid)).toObject().value("details").toObject();
    }

    bool Trashed(const QByteArray& uuid)
    {
        // Looks with lmAll because the lmLive lookups used elsewhere are for items outside the
        // trash. False also when no item has the uuid.
        TLmOverview overview;
        return Vault().FindOverviewByUuid(uuid, overview, lmAll) && overview.Trashed;
    }

    QByteArrayList m_notices;
};

// The tests rely on this order: username at index 0, password at 1, an unrelated field at 2. The
// third field and notesPlain are there to show that a save keeps what it was not asked to change.
const QByteArray kStored = R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
                           R"({"designation":"password","name":"p","type":"P","value":"Old-1"},)"
                           R"({"name":"remember","type":"C","value":"on"}],"notesPlain":"keep"})";

TEST_P(AutoSaveWrites, ReplacePasswordOnlyChangesOnlyThePasswordItsNameAndHistory)
{
    const QByteArray uuid = Add(1, "Shop", "https://shop.example.com/", 0, kStored, 200, {}, "old");
    // An item of another kind that holds the password about to be saved, for the same site. Once
    // the login has that password, this copy is expected in the trash.
    const QByteArray generated =
        Add(5, "Generated", "https://shop.example.com/", 0, R"({"password":"New-2"})");
    TSaveLoginData data;
    data.title = "Ignored title";
    data.urls = "https://shop.example.com/login";
    data.tags = "ignored";
    // With passwordOnly set, the title and tags above must be ignored: the checks below still find
    // "Shop" and "old".
    data.passwordOnly = true;
    // A field name with its value. The stored password field is called "p", so the save has to
    // rename it to "newpass" as well as change its value.
    data.lastPassword = {"newpass", NewSecureStringW(u"New-2")};
    // An empty field list must not wipe the stored fields; three are still expected afterwards.
    data.fieldsText = NewSecureStringA(QByteArrayView("[]"));
    EXPECT_EQ(ReplaceSavedLogin(Vault(), uuid, data, Notices()), uuid);
    // The order matters: "writing" comes before the write, and the uuid follows when it is done.
    EXPECT_EQ(m_notices, (QByteArrayList{"writing", "written " + uuid}));
    const auto details = Details(uuid);
    ASSERT_TRUE(details);
    TLmLogin login(&Vault(), uuid);
    TLmOverview overview;
    ASSERT_TRUE(Vault().FindOverviewByUuid(uuid, overview, lmLive));
    login.SetOverview(overview, false);
    webform::TLmFields& fields = login.GetFields();
    fields.Load();
    ASSERT_EQ(fields.Count(), 3);
    EXPECT_EQ(fields.GetUserName(), "ann");
    EXPECT_EQ(fields.GetPassword()->Text(), "New-2");
    EXPECT_EQ(fields.GetField(fields.IndexOfPassword())->Name(), "newpass");
    EXPECT_EQ(fields.GetField(2)->Name(), "remember");
    EXPECT_EQ(ReadJSONWideString(details.get(), "notesPlain"), "keep");
    TLmHistory& history = login.GetHistory();
    history.Load();
    // One change makes exactly one history entry, holding the value that was replaced.
    ASSERT_EQ(history.Count(), 1);
    EXPECT_EQ(history.GetEntry(0).Value->Text(), "Old-1");
    EXPECT_EQ(overview.Title, "Shop");
    EXPECT_EQ(overview.Tags, "old");
    EXPECT_TRUE(Trashed(generated));
    const QJsonObject read = ReadBack(uuid);
    const QJsonArray readFields = read.value("fields").toArray();
    ASSERT_EQ(readFields.size(), 3);
    EXPECT_EQ(readFields[0].toObject().value("value").toString(), "ann");
    EXPECT_EQ(readFields[1].toObject().value("value").toString(), "New-2");
    EXPECT_EQ(readFields[1].toObject().value("name").toString(), "newpass");
    EXPECT_EQ(readFields[2].toObject().value("name").toString(), "remember");
    EXPECT_EQ(read.value("notesPlain").toString(), "keep");
    const QJsonArray readHistory = read.value("passwordHistory").toArray();
    ASSERT_EQ(readHistory.size(), 1);
    EXPECT_EQ(readHistory[0].toObject().value("value").toString(), "Old-1");
    EXPECT_GT(readHistory[0].toObject().value("time").toDouble(), 0);
}

TEST_P(AutoSaveWrites, CreateNewHasFieldsStrengthTagsAndUrls)
{
    // Three generated passwords for the same site: one equal to the saved password, one that
    // differs only in case, and one unrelated. Only the exact match may go to the trash, so the
    // comparison has to be case-sensitive.
    const QByteArray same =
        Add(5, "Generated", "https://shop.example.com/", 0, R"({"password":"Typed-Pa55!x"})");
    const QByteArray otherCase =
        Add(5, "Generated 2", "https://shop.example.com/", 0, R"({"password":"typed-pa55!x"})");
    const QByteArray other = Add(5, "Generated 3", "https://shop.example.com/", 0, R"({"password":"Else"})");
    const QByteArray folder = AddFolder("Work");
    TSaveLoginData data;
    data.title = "Shop";
    // Addresses are separated by line breaks. The first becomes the overview's Location, while
    // GetURLs() returns both.
    data.urls = "https://shop.example.com/login\nhttps://id.example.com/";
    // The double space and the trailing space must not produce empty tags: "web  shop " is stored
    // as "web\nshop".
    data.tags = "web  shop ";
    data.folderUuid = folder;
    // The password is given twice, here inside the details and again in data.password, and the two
    // agree.
    data.detailsText = NewSecureStringA(
        QByteArrayView(R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
                       R"({"designation":"password","name":"p","type":"P","value":"Typed-Pa55!x"}]})"));
    data.password = NewSecureStringW(u"Typed-Pa55!x");
    const QByteArray uuid = CreateSavedLogin(Vault(), data, Notices());
    ASSERT_EQ(uuid.size(), 32);
    EXPECT_EQ(m_notices, (QByteArrayList{"writing", "written " + uuid}));
    TLmOverview overview;
    ASSERT_TRUE(Vault().FindOverviewByUuid(uuid, overview, lmLive));
    EXPECT_EQ(overview.Title, "Shop");
    EXPECT_EQ(overview.Tags, "web\nshop");
    EXPECT_EQ(overview.Location, "https://shop.example.com/login");
    EXPECT_EQ(overview.FolderUuid, folder);
    TLmLogin login(&Vault(), uuid);
    login.SetOverview(overview, false);
    EXPECT_EQ(login.GetURLs(), "https://shop.example.com/login\nhttps://id.example.com/");
    EXPECT_EQ(login.GetPassword()->Text(), "Typed-Pa55!x");
    EXPECT_EQ(login.GetUserName(), "ann");
    EXPECT_GT(login.GetPasswordStrength(), 0);
    EXPECT_TRUE(Trashed(same));
    EXPECT_FALSE(Trashed(otherCase));
    EXPECT_FALSE(Trashed(other));
    const QJsonArray readFields = ReadBack(uuid).value("fields").toArray();
    ASSERT_EQ(readFields.size(), 2);
    EXPECT_EQ(readFields[0].toObject().value("value").toString(), "ann");
    EXPECT_EQ(readFields[1].toObject().value("value").toString(), "Typed-Pa55!x");
}

TEST_P(AutoSaveWrites, ChangePasswordKeepsHistoryAndMissingLoginWritesNothing)
{
    const QByteArray uuid = Add(1, "Shop", "https://shop.example.com/", 0, kStored);
    // "OLD-1" differs from the stored "Old-1" only in case and must still count as a change: the
    // new spelling is stored and the old one goes to the history. The username "bob" replaces
    // "ann" in the same call.
    EXPECT_TRUE(
        ChangeSavedPassword(Vault(), uuid, NewSecureStringW(u"OLD-1"), "bob", "example.com", Notices()));
    TLmOverview overview;
    ASSERT_TRUE(Vault().FindOverviewByUuid(uuid, overview, lmLive));
    TLmLogin login(&Vault(), uuid);
    login.SetOverview(overview, false);
    EXPECT_EQ(login.GetPassword()->Text(), "OLD-1");
    EXPECT_EQ(login.GetUserName(), "bob");
    TLmHistory& history = login.GetHistory();
    history.Load();
    ASSERT_EQ(history.Count(), 1);
    EXPECT_EQ(history.GetEntry(0).Value->Text(), "Old-1");
    // Drops the notices of the successful change, so the last check covers only the two calls for
    // a missing login.
    m_notices.clear();
    // A uuid of the right length that no item has. Such a call ends before any notice, unlike a
    // refused write, which sends both "writing" and an empty "written ".
    EXPECT_FALSE(ChangeSavedPassword(Vault(), "0123456789ABCDEF0123456789ABCDEF", NewSecureStringW(u"x"), {},
                                     "example.com", Notices()));
    TSaveLoginData data;
    EXPECT_TRUE(ReplaceSavedLogin(Vault(), "0123456789ABCDEF0123456789ABCDEF", data, Notices()).isEmpty());
    EXPECT_TRUE(m_notices.isEmpty());
}

// A write into a vault that cannot be written says why, changes nothing, tells the main program
// that nothing was written, and the same call saves once the folder is writable again.
TEST_P(AutoSaveWrites, AFolderThatCannotBeWrittenIsToldAndTheSameCallSavesOnceItCan)
{
    // Root is not held back by permission bits, so the write would succeed and the test would
    // fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QByteArray stored = Add(1, "Shop", "https://shop.example.com/", 0, kStored);
    TSaveLoginData created;
    created.title = "New shop login";
    created.urls = "https://shop.example.com/login";
    created.detailsText = NewSecureStringA(QByteArrayView(
        R"({"fields":[{"designation":"password","name":"p","type":"P","value":"New-Pw-9"}]})"));
    created.password = NewSecureStringW(u"New-Pw-9");
    TSaveLoginData replaced;
    replaced.urls = "https://shop.example.com/login";
    replaced.passwordOnly = true;
    replaced.lastPassword = {"p", NewSecureStringW(u"New-Pw-9")};
    replaced.fieldsText = NewSecureStringA(QByteArrayView("[]"));
    // Wraps the three saves so that true means saved, whatever each returns. The lambdas capture
    // by reference and share one vault, so state carries over: the replace stores "New-Pw-9", and
    // the change after it runs on a login that already has that password and must still report the
    // refusal.
    const struct
    {
        const char* name;
        std::function<bool(QString& failure)> write;
    } cases[] = {
        {"create",
         [&](QString& failure) {
             return !CreateSavedLogin(Vault(), created, Notices(), &failure).isEmpty();
         }},
        {"replace",
         [&](QString& failure) {
             return !ReplaceSavedLogin(Vault(), stored, replaced, Notices(), &failure).isEmpty();
         }},
        {"change password",
         [&](QString& failure) {
             return ChangeSavedPassword(Vault(), stored, NewSecureStringW(u"New-Pw-9"), {}, "example.com",
                                        Notices(), &failure);
         }},
    };
    // Counts the logins of kind 1: one before the create case has saved, two from then on.
    const auto logins = [&] {
        TLmOverviews overviews;
        Vault().GetOverviewsByTypes(KindBit(1), true, overviews);
        return overviews.size();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_notices.clear();
        // Builds a new TLmLogin on each call, so the comparison sees what the vault holds now and
        // not values kept from before the write.
        const auto storedPassword = [&] {
            TLmOverview overview;
            EXPECT_TRUE(Vault().FindOverviewByUuid(stored, overview, lmLive));
            TLmLogin login(&Vault(), stored);
            login.SetOverview(overview, false);
            return login.GetPassword()->Text();
        };
        const QString before = storedPassword();
        const size_t count = logins();
        QString failure;
        {
            // The inner braces end the read-only state before the checks and the second attempt,
            // which needs a writable folder.
            TReadOnlyFolder readOnly(m_folder);
            EXPECT_FALSE(c.write(failure));
        }
        // The message starts with the path inside the vault folder and ends with the system's
        // reason, so a user can tell which place was refused.
        EXPECT_TRUE(failure.contains(": Permission denied.")) << failure.toStdString();
        EXPECT_TRUE(failure.startsWith(m_folder)) << "no path in " << failure.toStdString();
        // "written " with nothing after it is the empty uuid: the notice still closes the
        // "writing" before it, but names no item.
        EXPECT_EQ(m_notices, (QByteArrayList{"writing", "written "}));
        EXPECT_EQ(storedPassword(), before) << "the vault changed";
        EXPECT_EQ(logins(), count) << "a login was stored";

        // Cleared so that the check after the retry shows a successful save leaves the text empty.
        failure.clear();
        EXPECT_TRUE(c.write(failure)) << failure.toStdString();
        EXPECT_TRUE(failure.isEmpty());
    }
    TLmOverview overview;
    ASSERT_TRUE(Vault().FindOverviewByUuid(stored, overview, lmLive));
    TLmLogin login(&Vault(), stored);
    login.SetOverview(overview, false);
    EXPECT_EQ(login.GetPassword()->Text(), "New-Pw-9");
    // Index 1 is where kStored has its password, so this also shows that the fields kept their
    // order.
    EXPECT_EQ(ReadBack(stored).value("fields").toArray().at(1).toObject().value("value").toString(),
              "New-Pw-9");
    // The stored "Shop" and one created login make 2. A refused create that had left something
    // behind would make 3.
    EXPECT_EQ(logins(), 2u) << "the retried create stored more than once";
}

// A vault on a small file system of its own (a tmpfs mount, which needs root), for the writes a
// full disk refuses.
class AutoSaveFullDisk : public ::testing::Test
{
  protected:
    // A skip or failed assertion here keeps the test body from running, but TearDown still runs.
    // m_mounted is therefore set only after the mount succeeded, so nothing is unmounted that was
    // not mounted.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root mounts the small file system";
        ASSERT_TRUE(m_mount.isValid());
        // execute() returns the exit code, or a negative value when mount cannot start or crashes;
        // each of these skips the test. Two megabytes hold a vault and still fill up quickly.
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=2m,mode=0700", "tmpfs", m_mount.path()}) !=
            0)
            GTEST_SKIP() << "no tmpfs can be mounted here";
        m_mounted = true;
    }
    // True makes the vault with TKeychainFormat4, false copies a template folder and sets it up
    // with TKeychainFormat3. The format object only prepares the files; m_vault then opens the
    // same folder. A failed ASSERT leaves just this method, so callers must check for it.
    void MakeVault(bool lmvault)
    {
        if (lmvault) {
            m_folder = NewLmVaultFolder(m_mount.path());
            m_host = std::make_unique<TTestKeychain>(m_folder);
            TKeychainFormat4 format(m_host.get());
            format.CreateVault(m_folder, VaultPassword());
            ASSERT_TRUE(format.Unlock(VaultPassword()));
        } else {
            m_folder = m_mount.filePath("Test.tervakeychain");
            ASSERT_TRUE(CopyTemplateInto(m_folder));
            m_host = std::make_unique<TTestKeychain>(m_folder);
            TKeychainFormat3 format(m_host.get());
            format.CreateVault(m_folder, VaultPassword());
        }
        m_vault.Open(m_folder);
        ASSERT_TRUE(m_vault.Unlock(VaultPassword()));
    }
    void TellsAndSavesOnceThereIsRoom();
    void TearDown() override
    {
        // The vault is locked before its file system goes away. The -l detaches the mount even if
        // a file on it is still open.
        m_vault.Lock(0);
        if (m_mounted)
            QProcess::execute("umount", {"-l", m_mount.path()});
    }
    // Fills the file system but for less than a vault file needs.
    void Fill()
    {
        QFile filler(m_mount.filePath("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // QFile buffers its writes, so a full disk may only show when flushing; the loop ends at
        // the first short write or failed flush. The file stays and keeps the space taken until
        // MakeRoom() deletes it.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    void MakeRoom() { QFile::remove(m_mount.filePath("filler")); }
    QString StoredPassword(const QByteArray& uuid)
    {
        TLmOverview overview;
        EXPECT_TRUE(m_vault.FindOverviewByUuid(uuid, overview, lmLive));
        TLmLogin login(&m_vault, uuid);
        login.SetOverview(overview, false);
        return login.GetPassword()->Text();
    }

    // Members are destroyed in reverse order, so the vault and its host go before the temporary
    // folder they lie in.
    QTemporaryDir m_mount;
    bool m_mounted = false;
    QString m_folder;
    std::unique_ptr<TTestKeychain> m_host;
    TKeychain m_vault;
};

// Shared by the tests of both formats. It expects MakeVault() to have left m_vault open and
// unlocked.
void AutoSaveFullDisk::TellsAndSavesOnceThereIsRoom()
{
    // Callbacks that do nothing: here the failure texts and the stored passwords are what is
    // judged.
    const TSaveNotices quiet{[] {}, [](const QByteArray&) {}};
    TSaveLoginData data;
    data.title = "Shop";
    data.urls = "https://shop.example.com/login";
    data.detailsText = NewSecureStringA(QByteArrayView(
        R"({"fields":[{"designation":"password","name":"p","type":"P","value":"secret-1"}]})"));
    data.password = NewSecureStringW(u"secret-1");
    QString failure;
    // Saved while there is room, so that the change on the full disk has a login to work on.
    const QByteArray uuid = CreateSavedLogin(m_vault, data, quiet, &failure);
    ASSERT_FALSE(uuid.isEmpty()) << failure.toStdString();

    Fill();
    failure.clear();
    EXPECT_TRUE(CreateSavedLogin(m_vault, data, quiet, &failure).isEmpty());
    EXPECT_TRUE(failure.contains("No space left on device")) << failure.toStdString();
    failure.clear();
    EXPECT_FALSE(ChangeSavedPassword(m_vault, uuid, NewSecureStringW(u"New-Pw-9"), {}, "example.com", quiet,
                                     &failure));
    EXPECT_TRUE(failure.contains("No space left on device")) << failure.toStdString();
    // The refused change must leave the earlier password readable, not a half-written item.
    EXPECT_EQ(StoredPassword(uuid), "secret-1");

    MakeRoom();
    failure.clear();
    EXPECT_TRUE(
        ChangeSavedPassword(m_vault, uuid, NewSecureStringW(u"New-Pw-9"), {}, "example.com", quiet, &failure))
        << failure.toStdString();
    EXPECT_EQ(StoredPassword(uuid), "New-Pw-9");
    // The data is that of the first login, so this also shows that a second login with the same
    // content is accepted.
    EXPECT_FALSE(CreateSavedLogin(m_vault, data, quiet, &failure).isEmpty()) << failure.toStdString();
}

TEST_F(AutoSaveFullDisk, ANewLoginAndAChangedPasswordAreToldAndSavedOnceThereIsRoom)
{
    // Without this wrapper a failed assertion inside MakeVault() would be recorded but the test
    // would carry on with a vault that is not open.
    ASSERT_NO_FATAL_FAILURE(MakeVault(true));
    TellsAndSavesOnceThereIsRoom();
}

TEST_F(AutoSaveFullDisk, ANewLoginAndAChangedPasswordInAFolderOfFilesAreToldAndSavedOnceThereIsRoom)
{
    ASSERT_NO_FATAL_FAILURE(MakeVault(false));
    TellsAndSavesOnceThereIsRoom();
}

// The first argument is the fallback and the second is the library's answer. The answer counts
// only if "details" is an object and, for the fields, if "fields" is an array: bad has a string
// for details, badFields an object for fields.
TEST(AutoSaveTexts, LibraryAnswerUsedOnlyWhenItHasTheRightShape)
{
    const auto secure = ParseJSONObject(R"({"fields":[{"name":"p","value":"x"}]})");
    const auto good = ParseJSONObject(R"({"details":{"fields":[{"name":"q"}],"notesPlain":"n"}})");
    const auto bad = ParseJSONObject(R"({"details":"none"})");
    const auto badFields = ParseJSONObject(R"({"details":{"fields":{}}})");
    EXPECT_EQ(SaveDetailsText(secure.get(), good.get())->Text().view(),
              R"({"fields":[{"name":"q"}],"notesPlain":"n"})");
    EXPECT_EQ(SaveFieldsText(secure.get(), good.get())->Text().view(), R"([{"name":"q"}])");
    EXPECT_EQ(SaveDetailsText(secure.get(), bad.get())->Text().view(),
              R"({"fields":[{"name":"p","value":"x"}]})");
    EXPECT_EQ(SaveFieldsText(secure.get(), badFields.get())->Text().view(), R"([{"name":"p","value":"x"}])");
    // With neither source the texts are still valid JSON, an empty object and an empty array.
    EXPECT_EQ(SaveDetailsText(nullptr, nullptr)->Text().view(), "{}");
    EXPECT_EQ(SaveFieldsText(nullptr, nullptr)->Text().view(), "[]");
    EXPECT_EQ(SplitTags("a  b c "), "a\nb\nc");
}

// Bool() yields false and true, so each TEST_P above runs once for each vault format, and
// FormatName labels the runs. The full-disk tests are not part of this and choose their format
// themselves.
INSTANTIATE_TEST_SUITE_P(Formats, AutoSaveWrites, ::testing::Bool(), FormatName);

} // namespace
} // namespace lm::test
