/*
 * Checks the rules by which vault folders, item files and item texts of the two formats are
 * recognised, then the script engine a vault object hands out. The table-driven cases pass a
 * format number with a name, a size or a text straight to free functions, so they need no vault.
 * Temporary folders come in where a rule looks at the disk: the profile that marks a folder, and
 * the directory entry a search record is built from. The last test builds a test vault object and
 * asks it for its engine.
 */
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include "TestKeychain.h"
#include "foundation/uEngine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

constexpr int LmVault = LmVaultFormatKind;
constexpr int Terva = 0;

TEST(VaultFolderFacts, PerFormatKind)
{
    EXPECT_EQ(VaultDataFolder(LmVault), QStringLiteral("/default/"));
    EXPECT_EQ(VaultDataFolder(Terva), QStringLiteral("/data/default/"));
    EXPECT_EQ(VaultFolderExtension(LmVault), QStringLiteral(".lmvault"));
    // The 7 is neither of the two constants: such a format number gets the tervakeychain extension
    // rather than an empty string.
    EXPECT_EQ(VaultFolderExtension(7), QStringLiteral(".tervakeychain"));
    EXPECT_EQ(VaultFormatId(LmVault), QStringLiteral("LM4CKF"));
    EXPECT_EQ(VaultFormatId(Terva), QStringLiteral("LM3TKF"));
    EXPECT_EQ(VaultExtraFiles(LmVault),
              std::make_pair(QStringLiteral("desktop.ini"), QStringLiteral("lmvault.ico")));
    EXPECT_EQ(VaultExtraFiles(Terva),
              std::make_pair(QStringLiteral("desktop.ini"), QStringLiteral("TervaKeychain.ico")));
    EXPECT_EQ(VaultItemFileExtension(LmVault), QStringLiteral(".js"));
    EXPECT_EQ(VaultItemFileExtension(Terva), QStringLiteral(".lockmere"));
    // Both paths begin with a slash and the data folder of their format, so they can be appended
    // to a vault folder that has no trailing slash.
    EXPECT_EQ(VaultKeysFilePath(LmVault), QStringLiteral("/default/profile.js"));
    EXPECT_EQ(VaultKeysFilePath(Terva), QStringLiteral("/data/default/encryptionKeys.js"));
}

TEST(VaultFolderFacts, LmVaultFolderIsKnownByItsProfile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(IsCloudKeychainFolder(dir.path()));
    QDir().mkpath(dir.filePath(QStringLiteral("default")));
    QFile profile(dir.filePath(QStringLiteral("default/profile.js")));
    // An empty file is enough: the check turns on the profile being there, not on what it holds.
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.close();
    EXPECT_TRUE(IsCloudKeychainFolder(dir.path()));
}

TEST(VaultFolderFacts, SecureContentsMarker)
{
    EXPECT_FALSE(LacksSecureContents(R"({"uuid":"A","secureContents":{}})"));
    // The same JSON as above but for a space before the colon, and the answer flips: the check
    // goes by the spelling of the text, not by its parsed value.
    EXPECT_TRUE(LacksSecureContents(R"({"uuid":"A","secureContents" : {}})"));
    EXPECT_TRUE(LacksSecureContents(R"({"uuid":"A"})"));
}

TEST(ItemFileTests, Candidates)
{
    struct Case
    {
        int format;
        const char* name;
        bool directory;
        qint64 size;
        bool anySize;
        bool foldersFile;
        bool expected;
    };
    // Letter case matters in the band_ prefix, while the folders file is found in capitals too,
    // provided foldersFile is set. "band_A - Copy.js" is refused, but "band_A-Copy.js", without
    // the spaces, passes. For tervakeychain 2 bytes, the length of "{}", is too small unless
    // anySize is set, and 3 bytes passes; an lmvault band passes even at 0. A directory is refused
    // even with anySize set.
    const Case cases[] = {
        {LmVault, "band_A.js", false, 100, false, false, true},
        {LmVault, "Band_A.js", false, 100, false, false, false},
        {LmVault, "band_A (conflicted copy).js", false, 100, false, false, false},
        {LmVault, "band_A - Copy.js", false, 100, false, false, false},
        {LmVault, "band_A-Copy.js", false, 100, false, false, true},
        {LmVault, "FOLDERS.JS", false, 100, false, true, true},
        {LmVault, "FOLDERS.JS", false, 100, false, false, false},
        {LmVault, "band_x", true, 0, true, true, false},
        {LmVault, "profile.js", false, 100, true, true, false},
        {LmVault, "band_0.js", false, 0, false, false, true},
        {Terva, "ABC.lockmere", false, 2, false, false, false},
        {Terva, "ABC.lockmere", false, 2, true, false, true},
        {Terva, "ABC.lockmere", false, 3, false, false, true},
        {Terva, "ABC (1).lockmere", false, 300, false, false, false},
        {Terva, "data", true, 0, true, false, false},
    };
    for (const Case& c : cases) {
        TLmSearchRec rec{QString::fromUtf8(c.name), c.directory, c.size};
        EXPECT_EQ(IsItemFileCandidate(c.format, rec, c.anySize, c.foldersFile), c.expected)
            << c.format << " " << c.name << " any size " << c.anySize << " folders " << c.foldersFile;
    }
}

TEST(ItemFileTests, FoldersLiveOnlyInTheFoldersFile)
{
    const TLmSearchRec folders{QStringLiteral("Folders.js"), false, 10};
    const TLmSearchRec band{QStringLiteral("band_A.js"), false, 10};
    EXPECT_TRUE(IsItemFileOfKind(LmVault, 9, folders, false));
    // The extra 128 bit leaves the answer for kind 9 as it was, so a kind may carry that bit.
    EXPECT_TRUE(IsItemFileOfKind(LmVault, 9 | 128, folders, false));
    EXPECT_FALSE(IsItemFileOfKind(LmVault, 9, band, false));
    EXPECT_TRUE(IsItemFileOfKind(LmVault, 1, band, false));
    EXPECT_FALSE(IsItemFileOfKind(LmVault, 1, folders, false));
    // For tervakeychain the name does not decide here: the band name that lmvault refuses for kind
    // 9 passes.
    EXPECT_TRUE(IsItemFileOfKind(Terva, 9, band, false));
}

TEST(ItemFileTests, ItemJsonTexts)
{
    struct Case
    {
        int format;
        const char* text;
        bool allowEmpty;
        bool expected;
    };
    // An lmvault text needs both the "ld({" opening and the "});" end, and allowEmpty does not
    // help an empty one. A tervakeychain text must start and end with its braces, so a leading
    // space or a trailing semicolon fails, and allowEmpty admits both "{}" and "".
    const Case cases[] = {
        {LmVault, "ld({});", false, true},
        {LmVault, "}{", false, false},
        {LmVault, "", true, false},
        {LmVault, "ld({", false, false},
        {LmVault, "ld(\"a\":1});", false, false},
        {Terva, "{}", false, false},
        {Terva, "{}", true, true},
        {Terva, "", true, true},
        {Terva, "", false, false},
        {Terva, "{\"uuid\":\"A\"}", false, true},
        {Terva, "{\"uuid\":\"A\"};", false, false},
        {Terva, " {\"uuid\":\"A\"}", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsItemJsonText(c.format, c.text, c.allowEmpty), c.expected)
            << c.format << " '" << c.text << "' " << c.allowEmpty;
}

TEST(ItemFileTests, TervaKeychainFilesAreNamedAfterTheirItem)
{
    const char* text = R"({"uuid":"abc","title":"x"})";
    // The uuid "abc" fits the name ABC, so letter case is ignored in the comparison.
    EXPECT_TRUE(IsItemFileOf(Terva, text, QStringLiteral("ABC.lockmere"), false));
    EXPECT_FALSE(IsItemFileOf(Terva, text, QStringLiteral("ABD.lockmere"), false));
    EXPECT_FALSE(IsItemFileOf(Terva, text, QStringLiteral("ABC.js"), false));
    // An empty file name switches the name check off.
    EXPECT_TRUE(IsItemFileOf(Terva, text, QString(), false));
    // A missing uuid is not taken as equal to the empty name before the extension.
    EXPECT_FALSE(IsItemFileOf(Terva, R"({"title":"x"})", QStringLiteral(".lockmere"), false));
    // The empty object has no uuid to compare, so with allowEmpty set the name is not held against
    // it.
    EXPECT_TRUE(IsItemFileOf(Terva, "{}", QStringLiteral("ABC.lockmere"), true));
    // lmvault band files hold many items; their names are not checked.
    EXPECT_TRUE(IsItemFileOf(LmVault, "ld({});", QStringLiteral("band_Z.js"), false));
}

TEST(ItemFileTests, SearchRecordFromADirectoryEntry)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QString::fromUtf8("band_\xC3\xA9.js")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ld({});");
    file.close();
    QDir().mkdir(dir.filePath(QStringLiteral("sub")));
    // Counted because a loop over no entries would pass unnoticed. The order of a directory
    // iterator is unspecified, so the body tells the two entries apart by IsDirectory.
    int seen = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(QFile::encodeName(dir.path()).toStdString())) {
        const TLmSearchRec rec = TLmSearchRec::FromEntry(entry);
        if (rec.IsDirectory) {
            EXPECT_EQ(rec.Name, QStringLiteral("sub"));
        } else {
            EXPECT_EQ(rec.Name, QString::fromUtf8("band_é.js"));
            EXPECT_EQ(rec.Size, 7);
        }
        ++seen;
    }
    EXPECT_EQ(seen, 2);
}

} // namespace
} // namespace lm

TEST(Keychain, MakesItsScriptEngineOnceWithTheVaultScripts)
{
    lm::test::TTestKeychain vault("/tmp/a.lmvault");
    lm::TLmEngine* engine = vault.GetEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(vault.GetEngine(), engine);
    // Starts false, so the last check needs the script to have run and stored its answer. In the
    // script, typeof gives "undefined" for a missing name instead of throwing, so a missing
    // library shows as false and not as a failed evaluation.
    bool defined = false;
    EXPECT_TRUE(engine->EvaluateBoolean(
        "typeof GibberishAES === 'object' || typeof GibberishAES === 'function'", defined, false));
    EXPECT_TRUE(defined);
}
