// The vault folder check: each folder state gives its status and message, the write test
// leaves its marker, and the live-item count of item file texts.
#include "vault/uVaultFolder.h"

#include "Format3Vault.h"

#include "foundation/uBase64.h"
#include "foundation/uIntegrationServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace lm {
namespace {

// These two constants are the kind argument of CountLiveItems and IsKeysText, so a table row reads
// as the format whose text it holds.
constexpr int LmVault = LmVaultFormatKind;
constexpr int Terva = 0;

// Makes the parent folders first, so a caller can name a file deep in a vault that does not exist
// yet. Text already in the file is replaced. A failed ASSERT_TRUE leaves this helper alone: the
// test is marked as failed, but its caller runs on.
void WriteFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text);
}

QByteArray TervaKeys(int sl5DataBytes, const QByteArray& listId = "5A5A")
{
    // The size counts bytes before the encoding. With the usual padding, 16 and 17 bytes both
    // encode to 24 characters, so the length of the text does not tell the refused size from the
    // accepted one.
    const QByteArray data = Base64Encode(QByteArray(sl5DataBytes, 'k'));
    return R"({"SL3":"3B3B","SL5":"5a5a","list":[{"identifier":"3B3B","data":")" +
           Base64Encode(QByteArray(48, 'j')) + R"(\u0000","iterations":1000},{"identifier":")" + listId +
           R"(","data":")" + data + R"(\u0000","validation":"x\u0000","iterations":10000}]})";
}

// Each case lays out a folder under the temporary folder and names the path to check.
struct FolderCase
{
    const char* name;
    // Gets the path of a fresh temporary folder and returns the path to check, which may be empty,
    // missing or a plain file.
    std::function<QString(const QString& root)> make;
    // The status expected without the write test. A usable folder must give the same status with
    // it.
    int status;
};

// The name may hold a slash, as in x.lmvault/inner, because WriteFile makes all the folders of the
// path. The returned path is the vault folder without a trailing slash; a case that wants one adds
// it.
QString LmVaultWithProfile(const QString& root, const QString& name, const QByteArray& profile)
{
    const QString folder = root + u'/' + name;
    WriteFile(folder + QStringLiteral("/default/profile.js"), profile);
    return folder;
}

// The extension is the caller's choice and need not fit the keys: one case puts these keys under
// A.lmvault and still expects a usable vault.
QString TervaVaultWithKeys(const QString& root, const QString& name, const QByteArray& keys)
{
    const QString folder = root + u'/' + name;
    WriteFile(folder + QStringLiteral("/data/default/encryptionKeys.js"), keys);
    return folder;
}

QString EmptyFolder(const QString& root, const QString& name)
{
    const QString folder = root + u'/' + name;
    QDir().mkpath(folder);
    return folder;
}

// The shortest profile these tests take as good. What counts is that it begins with var: the same
// kind of object without var in front gives vcsBadKeys.
const QByteArray kProfile = "var profile={\"uuid\":\"ABC\"};";

TEST(VaultFolderCheck, StatusOfEachFolderState)
{
    // The extension cases mark out the name rule: A.LMVAULT and A.lmvault2 pass, while A.lmvaul, a
    // bare lmvault and a dot in the parent folder alone do not. The profile that starts with a
    // zero byte gives its length, 7, because a QByteArray made from the bare literal would end at
    // that byte and repeat the empty profile case.
    const FolderCase cases[] = {
        {"empty path", [](const QString&) { return QString(); }, vcsMissing},
        {"missing folder", [](const QString& r) { return r + QStringLiteral("/gone.lmvault"); }, vcsMissing},
        {"missing folder, other extension", [](const QString& r) { return r + QStringLiteral("/gone.txt"); },
         vcsMissing},
        {"a file, not a folder",
         [](const QString& r) {
             // The path exists and has a vault's extension, yet the status is vcsMissing and not
             // vcsNotAVault, as it is no folder.
             WriteFile(r + QStringLiteral("/file.lmvault"), "x");
             return r + QStringLiteral("/file.lmvault");
         },
         vcsMissing},
        {"lmvault", [](const QString& r) { return LmVaultWithProfile(r, "A.lmvault", kProfile); }, vcsUsable},
        {"lmvault, extension in upper case",
         [](const QString& r) { return LmVaultWithProfile(r, "A.LMVAULT", kProfile); }, vcsUsable},
        {"lmvault, extension followed by a digit",
         [](const QString& r) { return LmVaultWithProfile(r, "A.lmvault2", kProfile); }, vcsUsable},
        {"lmvault, trailing slash",
         [](const QString& r) { return LmVaultWithProfile(r, "A.lmvault", kProfile) + u'/'; }, vcsUsable},
        {"other extension", [](const QString& r) { return LmVaultWithProfile(r, "A.vault", kProfile); },
         vcsNotAVault},
        {"no extension", [](const QString& r) { return LmVaultWithProfile(r, "lmvault", kProfile); },
         vcsNotAVault},
        {"dot only in a parent folder",
         [](const QString& r) { return LmVaultWithProfile(r, "x.lmvault/inner", kProfile); }, vcsNotAVault},
        {"shortened extension", [](const QString& r) { return LmVaultWithProfile(r, "A.lmvaul", kProfile); },
         vcsNotAVault},
        {"profile without var",
         [](const QString& r) { return LmVaultWithProfile(r, "A.lmvault", "{\"uuid\":1}"); }, vcsBadKeys},
        {"empty profile", [](const QString& r) { return LmVaultWithProfile(r, "A.lmvault", ""); },
         vcsBadKeys},
        {"profile of zero bytes first",
         [](const QString& r) { return LmVaultWithProfile(r, "A.lmvault", QByteArray("\0var {}", 7)); },
         vcsBadKeys},
        {"vault folder without keys", [](const QString& r) { return EmptyFolder(r, "A.lmvault"); },
         vcsBadKeys},
        {"old database vault",
         [](const QString& r) {
             // There is a database but no keys file, so the answer is vcsOldDatabase where the
             // same empty folder without the database would have bad keys.
             const QString folder = EmptyFolder(r, "A.tervakeychain");
             WriteFile(folder + QStringLiteral("/Lockmere.sqlite"), "SQLite format 3");
             return folder;
         },
         vcsOldDatabase},
        {"old database beside valid keys",
         [](const QString& r) {
             // Good keys outweigh the database file: this folder differs from the case before by
             // its keys file, and is usable.
             const QString folder = TervaVaultWithKeys(r, "A.tervakeychain", TervaKeys(17));
             WriteFile(folder + QStringLiteral("/Lockmere.sqlite"), "SQLite format 3");
             return folder;
         },
         vcsUsable},
        {"tervakeychain",
         [](const QString& r) { return TervaVaultWithKeys(r, "A.tervakeychain", TervaKeys(17)); }, vcsUsable},
        {"tervakeychain, SL5 data of 16 bytes",
         [](const QString& r) { return TervaVaultWithKeys(r, "A.tervakeychain", TervaKeys(16)); },
         vcsBadKeys},
        {"tervakeychain, SL5 entry missing",
         [](const QString& r) { return TervaVaultWithKeys(r, "A.tervakeychain", TervaKeys(64, "9999")); },
         vcsBadKeys},
        {"tervakeychain, keys not JSON",
         [](const QString& r) { return TervaVaultWithKeys(r, "A.tervakeychain", "{\"SL5\":"); }, vcsBadKeys},
        {"tervakeychain, keys text not starting with a brace",
         [](const QString& r) { return TervaVaultWithKeys(r, "A.tervakeychain", " " + TervaKeys(64)); },
         vcsBadKeys},
        {"lmvault extension holding tervakeychain keys",
         [](const QString& r) { return TervaVaultWithKeys(r, "A.lmvault", TervaKeys(64)); }, vcsUsable},
    };
    for (const FolderCase& c : cases) {
        // A new root for each case, as most of them use the same folder name and would otherwise
        // find the files of an earlier one.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString folder = c.make(root.path());
        EXPECT_EQ(CheckVaultFolder(folder, false), c.status) << c.name;
        // The check without the write test comes first, so its status cannot depend on a marker
        // that the second call leaves behind.
        if (c.status == vcsUsable) {
            EXPECT_EQ(CheckVaultFolder(folder, true), vcsUsable) << c.name;
        }
    }
}

TEST(VaultFolderCheck, WriteTestLeavesAnEmptyMarkerInTheDataFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString lmvault = LmVaultWithProfile(root.path(), "A.lmvault", kProfile);
    const QString terva = TervaVaultWithKeys(root.path(), "B.tervakeychain", TervaKeys(17));
    // The marker belongs beside the keys file, which is in default for an lmvault and in
    // data/default for a tervakeychain.
    const QString lmMarker = lmvault + QStringLiteral("/default/") + QLatin1String(kVaultWriteMarker);
    const QString tervaMarker = terva + QStringLiteral("/data/default/") + QLatin1String(kVaultWriteMarker);

    // This call has to precede those with the write test. Once one of them has made the marker,
    // its absence could no longer be shown.
    EXPECT_EQ(CheckVaultFolder(lmvault, false), vcsUsable);
    EXPECT_FALSE(QFileInfo::exists(lmMarker)) << "no marker without the write test";
    EXPECT_EQ(CheckVaultFolder(lmvault, true), vcsUsable);
    EXPECT_EQ(CheckVaultFolder(terva, true), vcsUsable);
    EXPECT_TRUE(QFileInfo(lmMarker).isFile());
    EXPECT_EQ(QFileInfo(lmMarker).size(), 0);
    EXPECT_TRUE(QFileInfo(tervaMarker).isFile());

    // An existing marker is opened, not emptied.
    WriteFile(lmMarker, "kept");
    EXPECT_EQ(CheckVaultFolder(lmvault, true), vcsUsable);
    EXPECT_EQ(QFileInfo(lmMarker).size(), 4);
}

TEST(VaultFolderCheck, WriteTestFailsWhereTheMarkerCannotBeWritten)
{
    const struct
    {
        const char* name;
        // Puts something at the marker's path, in an otherwise usable vault, that keeps the check
        // from opening it for writing.
        std::function<void(const QString& marker)> block;
    } cases[] = {
        {"marker is a folder", [](const QString& marker) { QDir().mkpath(marker); }},
        {"marker is read-only",
         [](const QString& marker) {
             // The file is made while it can still be written, and loses its write permission
             // afterwards.
             WriteFile(marker, "");
             QFile::setPermissions(marker, QFile::ReadOwner | QFile::ReadGroup);
         }},
        {"marker is a dangling link",
         [](const QString& marker) {
             // The marker is in A.lmvault/default, so two steps up lead to the temporary root and
             // the link points to elsewhere there. Nothing has that name yet: opening the link for
             // writing in the plain way would create it, which the last expectation of the loop
             // looks for.
             ASSERT_TRUE(QFile::link(QFileInfo(marker).path() + QStringLiteral("/../../elsewhere"), marker));
         }},
    };
    for (const auto& c : cases) {
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString vault = LmVaultWithProfile(root.path(), "A.lmvault", kProfile);
        const QString marker = vault + QStringLiteral("/default/") + QLatin1String(kVaultWriteMarker);
        c.block(marker);
        // Shows that the blocked marker leaves the vault itself in order, so the vcsReadOnly below
        // comes from the write test.
        EXPECT_EQ(CheckVaultFolder(vault, false), vcsUsable) << c.name;
        EXPECT_EQ(CheckVaultFolder(vault, true), vcsReadOnly) << c.name;
        EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/elsewhere")))
            << "the test wrote through a link";
    }
}

TEST(VaultFolderCheck, WriteTestFailsInAReadOnlyDataFolder)
{
    // Permission bits do not hold root back, so the marker would be written and the expected
    // status would not come.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString vault = LmVaultWithProfile(root.path(), "A.lmvault", kProfile);
    const QString data = vault + QStringLiteral("/default");
    // Here the marker does not exist and the folder refuses new entries, where the test before
    // blocked the marker itself.
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0555), 0);
    // An EXPECT and not an ASSERT, so that a failure still reaches the chmod below. Without the
    // write permission back, the temporary folder could not delete what this one holds.
    EXPECT_EQ(CheckVaultFolder(vault, true), vcsReadOnly);
    ::chmod(QFile::encodeName(data).constData(), 0755);
}

TEST(VaultFolderCheck, WithinVaultLooksAtTheFolderAndThoseAbove)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString vault = LmVaultWithProfile(root.path(), "A.lmvault", kProfile);
    WriteFile(vault + QStringLiteral("/default/band_0.js"), "ld({});");
    // Neither this folder nor plain above it is a vault, though a vault lies beside them under the
    // same root.
    const QString outside = EmptyFolder(root.path(), "plain/deeper");
    const struct
    {
        // The path need not exist. For default/missing/file.js the look-up has to pass two missing
        // names before it comes to the vault. The root folder and the empty path have nothing
        // above them and must end in false.
        QString path;
        bool within;
    } cases[] = {
        {vault, true},
        {vault + QStringLiteral("//"), true},
        {vault + QStringLiteral("/default/band_0.js"), true},
        {vault + QStringLiteral("/default/missing/file.js"), true},
        {outside, false},
        {QStringLiteral("/"), false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWithinVault(c.path), c.within) << c.path.toStdString();
}

// An installed service whose answers on Dropbox the test sets.
struct TDropboxAnswers final : TNullIntegrationServices
{
    bool installed = false;
    // Compared as a plain string, so it has to be spelled exactly as the folder given to
    // VaultStatusMessage. Left empty, it matches no folder these tests ask about.
    QString vault;
    bool IsDropboxInstalled() const override { return installed; }
    bool IsDropboxVault(const QString& folder) const override { return folder == vault; }
};

TEST(VaultFolderCheck, MessageOfEachStatus)
{
    // Nothing is created at this path. AMissingKeysFileIsNamed does make its folders, and there
    // the message names the keys file.
    const QString folder = QStringLiteral("/home/ann/Dropbox/Ann.lmvault");
    const QString notAVault = QStringLiteral("\"/home/ann/Dropbox/Ann.lmvault\" is not a Lockmere Vault.");
    const QString mac =
        QStringLiteral("Changing your master password in the Mac version might correct this problem.");
    // Expected for bad keys when Dropbox is installed and the folder is a Dropbox vault. The four
    // vcsBadKeys rows go through the combinations, and the other three get the Mac advice.
    const QString busy = QStringLiteral("Dropbox is probably busy syncing your Lockmere Vault. Please wait.");
    const struct
    {
        // Adding 128 does not change the message: 128 + vcsReadOnly reads as vcsReadOnly, and 128
        // alone, like vcsUsable, gives none.
        int status;
        bool installed;
        QString dropboxVault;
        // The word untouched stands for no message: it is what the text holds before the call, so
        // an emptied text would fail as well.
        QString message;
    } cases[] = {
        {vcsMissing, false, {}, QStringLiteral("\"/home/ann/Dropbox/Ann.lmvault\" does not exist.")},
        {vcsNotAVault, false, {}, notAVault},
        {vcsOldDatabase, false, {}, notAVault},
        {vcsBadKeys, false, {}, notAVault + QStringLiteral("\r\n\r\n") + mac},
        {vcsBadKeys, true, {}, notAVault + QStringLiteral("\r\n\r\n") + mac},
        {vcsBadKeys, false, folder, notAVault + QStringLiteral("\r\n\r\n") + mac},
        {vcsBadKeys, true, folder, notAVault + QStringLiteral("\r\n\r\n") + busy},
        {vcsReadOnly, false, {}, QStringLiteral("\"/home/ann/Dropbox/Ann.lmvault\" is read-only.")},
        {128 + vcsReadOnly, false, {}, QStringLiteral("\"/home/ann/Dropbox/Ann.lmvault\" is read-only.")},
        {vcsUsable, false, {}, QStringLiteral("untouched")},
        {128, false, {}, QStringLiteral("untouched")},
        {6, false, {}, QStringLiteral("untouched")},
    };
    for (const auto& c : cases) {
        // SetIntegrationServices takes ownership, so each case needs its own object, filled in
        // before the move leaves this pointer null.
        auto answers = std::make_unique<TDropboxAnswers>();
        answers->installed = c.installed;
        answers->vault = c.dropboxVault;
        SetIntegrationServices(std::move(answers));
        QString text = QStringLiteral("untouched");
        VaultStatusMessage(c.status, folder, text);
        EXPECT_EQ(text, c.message) << c.status << " installed " << c.installed;
    }
    // The answers of the last case must not stay in place for tests that run later in the same
    // process.
    SetIntegrationServices(nullptr);
}

// A vault folder whose keys file is gone is told with the file's name.
TEST(VaultFolderCheck, AMissingKeysFileIsNamed)
{
    QTemporaryDir dir;
    // An empty folder is named for the keys file of the format its name gives.
    const std::pair<const char*, const char*> cases[] = {
        {"A.lmvault", "/default/profile.js"}, {"B.tervakeychain", "/data/default/encryptionKeys.js"}};
    for (const auto& [name, keys] : cases) {
        const QString folder = dir.filePath(QLatin1String(name));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString keysFile = folder + QLatin1String(keys);
        QString text;
        // The status comes from the check itself, so this covers both steps as a caller would join
        // them: an empty vault folder gives a status whose message then names the missing file.
        VaultStatusMessage(CheckVaultFolder(folder, false), folder, text);
        EXPECT_TRUE(text.contains(u'"' + keysFile + QStringLiteral("\" does not exist.")))
            << text.toStdString();
    }
}

TEST(VaultFolderCheck, MessageKeepsAFolderWithPercentSigns)
{
    QString text;
    // Were the folder's name used as a printf format, its %s would be replaced and the lone
    // percent sign misread.
    VaultStatusMessage(vcsNotAVault, QStringLiteral("/tmp/%s 100%.lmvault"), text);
    EXPECT_EQ(text, QStringLiteral("\"/tmp/%s 100%.lmvault\" is not a Lockmere Vault."));
}

TEST(CountLiveItems, OfItemFileTexts)
{
    const struct
    {
        int kind;
        // For an lmvault, trashed has to be the JSON value true: the string "true" leaves the item
        // counted. With the name given twice, true and then false, the item is not counted. A text
        // whose outer brace never closes gives 0, even with a whole record in it.
        QByteArray text;
        // For a tervakeychain, TRUE in capitals and a name in single quotes still mark an item as
        // trashed. The letter case matters for system.folder.Regular, as system.FOLDER.Regular
        // counts as an item, but not for the tombstone and sync point types. Those are matched
        // whole, so system.sync.Points counts.
        int count;
    } cases[] = {
        {LmVault, "", 0},
        {LmVault, "{}", 0},
        {LmVault,
         R"(ld({"A":{"category":"001"},"B":{"category":"001","trashed":true},"C":{"category":"099"},)"
         R"("D":{"category":null},"E":{"category":"Undefined"},"F":{"category":""},"G":{},)"
         R"("H":{"category":"005","trashed":false},"I":"not a record"});)",
         3},
        {LmVault, R"(ld({"A":{"category":"001","trashed":"true"}});)", 1},
        {LmVault, "ld({\"A\":{\"category\":\"001\"}", 0},
        // Another writer's blanks, nested values and braces inside strings.
        {LmVault,
         "ld({\n \"A\" : {\"o\": \"}{\", \"x\": {\"trashed\": true}, \"category\" : \"001\"},\n"
         " \"B\": { \"trashed\" : true , \"category\":\"001\"},\"C\":[{\"category\":\"001\"}]\n});",
         1},
        // Names and categories that need decoding.
        {LmVault,
         R"(ld({"A":{"tr\u0061shed":true},"B":{"category":"\u0030\u00399"},"C":{"category":"0\"1"}});)", 1},
        // A damaged record is not counted; the others are.
        {LmVault, R"(ld({"A":{"category":"001"},"B":{"category":"001",}});)", 1},
        {LmVault, R"(ld({"A":{"category":"001"},"B":{"category":"001"]});)", 1},
        {LmVault, R"(ld({"A":{"category":"001","trashed":true,"trashed":false}});)", 0},
        {LmVault, "no braces", 0},
        {Terva, R"({"uuid":"A","typeName":"webforms.WebForm"})", 1},
        {Terva, R"({"uuid":"A","typeName":"webforms.WebForm","trashed":true})", 0},
        {Terva, R"({"uuid":"A","typeName":"webforms.WebForm","trashed": TRUE})", 0},
        {Terva, R"({'trashed':true,"typeName":"webforms.WebForm"})", 0},
        {Terva, R"({"title":"trashed","trashed":false,"typeName":"webforms.WebForm"})", 1},
        {Terva, R"({"typeName":"system.folder.Regular"})", 0},
        {Terva, R"({"typeName":"system.FOLDER.Regular"})", 1},
        {Terva, R"({"typeName":"system.tombstone"})", 0},
        {Terva, R"({"typeName":"SYSTEM.SYNC.POINT"})", 0},
        {Terva, R"({"typeName":"system.sync.Points"})", 1},
        {Terva, "{}", 0},
        // As python's json.dump writes them: blanks after the colons.
        {Terva, R"({"uuid": "A", "typeName": "webforms.WebForm"})", 1},
        {Terva, R"({"uuid": "A", "typeName": "system.folder.Regular"})", 0},
        {Terva, R"({"uuid": "A", "typeName": "system.Tombstone"})", 0},
        {Terva, R"({"typeName": "webforms.WebForm", "trashed": true})", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountLiveItems(c.kind, c.text), c.count) << c.text.toStdString();
}

TEST(VaultKeysText, PerKind)
{
    // The text has to begin with var in lower case and go on after it; the bare word is refused.
    EXPECT_TRUE(IsKeysText(LmVault, "var profile={};"));
    EXPECT_FALSE(IsKeysText(LmVault, "VAR profile={};"));
    EXPECT_FALSE(IsKeysText(LmVault, "var"));
    EXPECT_TRUE(IsKeysText(Terva, TervaKeys(17)));
    EXPECT_FALSE(IsKeysText(Terva, TervaKeys(16)));
    // An empty SL5 and an empty list are well-formed JSON, but they name no key.
    EXPECT_FALSE(IsKeysText(Terva, R"({"SL5":"","list":[]})"));
    EXPECT_FALSE(TryConvertKeys(LmVault, QStringLiteral("/nowhere")));
}

} // namespace
} // namespace lm

namespace lm {
namespace {

// A tervakeychain vault that kept only its property-list keys gets its keys file back.
TEST(VaultFolderCheck, PropertyListKeysAreConvertedByTheCheck)
{
    test::TFormat3Folder vault;
    // The new vault gets its keys in both forms, so removing the keys file below leaves the
    // property list as their one source.
    vault.NewFormat()->CreateVault(vault.Folder(), test::WidePassword(u"plist only"));
    ASSERT_TRUE(QFile::remove(vault.KeysFile()));
    // The conversion happens within the check, before the status is settled. Otherwise a folder
    // without its keys file would come out as vcsBadKeys.
    EXPECT_EQ(CheckVaultFolder(vault.Folder(), true), vcsUsable);
    EXPECT_TRUE(QFileInfo::exists(vault.KeysFile()));
    // A new format object has nothing left from CreateVault, so the unlock has to work from the
    // file the check wrote. That the old password opens it shows that the keys came through the
    // conversion intact.
    auto format = vault.NewFormat();
    format->LoadKeysFile(vault.KeysFile());
    EXPECT_TRUE(format->Unlock(test::WidePassword(u"plist only")));
}

} // namespace
} // namespace lm
