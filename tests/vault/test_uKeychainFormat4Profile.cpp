/*
 * Exercises the life of a vault profile: creating it, reading it back, unlocking it, changing its
 * password and refusing bad input. The fixture prepares a fresh folder, and most tests write the
 * profile with one TKeychainFormat4 and read it with another, so that what they check has gone
 * through the file. Python scripts act as a second implementation in both directions, for the file
 * layout and for the key derivation. The last tests need no vault and check the text functions
 * that cut JSON out of a script and find one member in it.
 */
#include "vault/uKeychainFormat4.h"

#include "LmVaultFixture.h"
#include "TestKeychain.h"
#include "foundation/uBase64.h"
#include "foundation/uExceptions.h"
#include "vault/uBandFile4.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

ISecureStringW Password(QStringView text = u"correct horse")
{
    return NewSecureStringW(text);
}

// Each test gets its own temporary folder. The helpers leave the format locked, so a test that
// needs keys has to call Unlock itself.
class LmVaultProfile : public ::testing::Test
{
  public:
    // FailuresRaiseAndWriteNothing also calls this by hand for each of its cases, so it must stay
    // repeatable within one test.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = test::NewLmVaultFolder(m_dir.path());
        m_profilePath = m_folder + QStringLiteral("/default/profile.js");
    }
    // The template folder is static and outlives the fixture. Without this reset, a test that
    // points it at a missing folder would make CreateVault fail in the tests after it.
    void TearDown() override { TKeychainFormat4::SetTemplateFolder({}); }

    // Reads the profile from disk into a new object, which knows nothing of the keys or the state
    // of earlier ones.
    std::unique_ptr<TKeychainFormat4> Loaded()
    {
        auto format = std::make_unique<TKeychainFormat4>(&m_vault);
        format->LoadKeysFile(m_profilePath);
        return format;
    }

    // Callers that need only the files drop the result; the vault stays on disk for Loaded() to
    // read.
    std::unique_ptr<TKeychainFormat4> Created()
    {
        auto format = std::make_unique<TKeychainFormat4>(&m_vault);
        format->CreateVault(m_folder, Password());
        return format;
    }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_profilePath;
    // Must stay declared after m_folder: members are built in declaration order and this
    // initialiser reads it. The path is still empty then, as SetUp runs later.
    test::TTestKeychain m_vault{m_folder};
};

TEST_F(LmVaultProfile, NewVaultUnlocksOnlyWithItsPassword)
{
    const auto created = Created();
    EXPECT_TRUE(created->IsLocked());
    const auto format = Loaded();
    EXPECT_EQ(format->VaultId(), created->VaultId());
    EXPECT_EQ(format->VaultId().size(), 32);
    EXPECT_TRUE(format->IsLocked());
    // Near misses: empty, one letter short, another case and a trailing blank. They show that the
    // password is neither trimmed nor folded.
    for (QStringView wrong : {u"", u"correct hors", u"Correct horse", u"correct horse "})
        EXPECT_FALSE(format->Unlock(Password(wrong))) << wrong.toString().toStdString();
    // A null password counts as a wrong one: it returns false and does not raise.
    EXPECT_FALSE(format->Unlock(nullptr));
    EXPECT_TRUE(format->IsLocked());
    ASSERT_TRUE(format->Unlock(Password()));
    EXPECT_FALSE(format->IsLocked());
    format->ForgetKeys();
    EXPECT_TRUE(format->IsLocked());
}

TEST_F(LmVaultProfile, ProfileKeepsTheTemplateAroundItsMembers)
{
    Created();
    const QByteArray text = test::ReadAll(m_profilePath);
    EXPECT_TRUE(text.startsWith("var profile={")) << text.constData();
    EXPECT_TRUE(text.endsWith("};\n"));
    // The file is a script, not plain JSON, so the text around the braces has to go before it can
    // be parsed.
    const auto object = ParseJSONObject(TrimToBraces(text));
    ASSERT_TRUE(object);
    EXPECT_EQ(ReadJSONString(object.get(), "profileName"), "default");
    EXPECT_EQ(ReadJSONInteger(object.get(), "iterations", 0), 40000);
    EXPECT_EQ(Base64Decode(ReadJSONString(object.get(), "salt")).size(), 16);
    // The bound only has to tell a real clock value from a member left at zero.
    EXPECT_GT(ReadJSONInt64(object.get(), "createdAt", 0), 1700000000);
    EXPECT_GT(ReadJSONInt64(object.get(), "updatedAt", 0), 1700000000);
}

TEST_F(LmVaultProfile, PythonReaderOpensWhatWeWrite)
{
    const auto created = Created();
    auto dump = test::DumpLmVault(m_folder, "correct horse");
    bool unlocked = false;
    // The EXPECT on the return value proves that the member exists; the flag alone could be a
    // leftover.
    EXPECT_TRUE(GetJSONBoolean(dump.get(), "unlocked", unlocked));
    EXPECT_TRUE(unlocked);
    EXPECT_EQ(ReadJSONString(dump.get(), "uuid"), created->VaultId());
    dump = test::DumpLmVault(m_folder, "wrong");
    // The flag is still true from the first dump, so the false expected below can only come from
    // the script.
    EXPECT_TRUE(GetJSONBoolean(dump.get(), "unlocked", unlocked));
    EXPECT_FALSE(unlocked);
}

TEST_F(LmVaultProfile, VaultWrittenByPythonUnlocksHere)
{
    // SetUp has already put a folder at this path; it is removed so that everything read below was
    // written by the script.
    QDir(m_folder).removeRecursively();
    // The script gets the password as UTF-8 bytes, C3 A4 for the umlaut, while Unlock below gets
    // UTF-16. Both must lead to the same key.
    test::RunLmVaultScript({QStringLiteral("make"), m_folder, QStringLiteral("1000")}, "p\xC3\xA4sswort");
    const auto format = Loaded();
    EXPECT_EQ(format->Profile().Iterations, 1000);
    EXPECT_FALSE(format->Unlock(Password(u"passwort")));
    EXPECT_TRUE(format->Unlock(Password(u"p\u00e4sswort")));
}

TEST_F(LmVaultProfile, KeyDerivationMatchesPython)
{
    // Our function takes the salt as Base64 text, whereas hashlib gets the same 16 bytes raw.
    const QByteArray salt = Base64Encode("0123456789abcdef");
    for (int iterations : {2, 1000}) {
        QByteArray expected;
        ASSERT_EQ(test::RunPython(
                      {QStringLiteral("-c"),
                       QStringLiteral("import hashlib,sys;print(hashlib.pbkdf2_hmac('sha512',"
                                      "'p\u00e4ssw\u00f6rd\u20ac'.encode(),b'0123456789abcdef',%1).hex())")
                           .arg(iterations)},
                      {}, &expected),
                  0);
        // Two umlauts of two UTF-8 bytes each and a euro sign of three: a derivation that used
        // another encoding would give a different key.
        const ISecureStringA key = DeriveKeyPbkdf2(Password(u"p\u00e4ssw\u00f6rd\u20ac"), iterations, salt);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->Text().view().toByteArray().toHex(), expected.trimmed());
    }
    // Out of range on either side, or a salt that does not decode, yields null instead of a key.
    EXPECT_FALSE(DeriveKeyPbkdf2(Password(), 0, salt));
    EXPECT_FALSE(DeriveKeyPbkdf2(Password(), kMaxKeyIterations + 1, salt));
    EXPECT_FALSE(DeriveKeyPbkdf2(Password(), 1, "not base64!"));
}

TEST_F(LmVaultProfile, UnboundedKeyDerivationIsRefused)
{
    Created();
    const QByteArray text = test::ReadAll(m_profilePath);
    // The largest signed 32-bit value and the first count past the limit. Each round edits the
    // untouched text, since the replacement looks for the original 40000.
    for (qint64 iterations : {qint64(2147483647), qint64(kMaxKeyIterations) + 1}) {
        QByteArray changed = text;
        changed.replace("\"iterations\":40000", "\"iterations\":" + QByteArray::number(iterations));
        // If new vaults ever start with another count, the replacement finds nothing; this stops
        // the test instead of letting it unlock normally.
        ASSERT_NE(changed, text);
        test::WriteAll(m_profilePath, changed);
        // Loading accepts the excessive count; it is Unlock that raises.
        const auto format = Loaded();
        QElapsedTimer timer;
        timer.start();
        try {
            // Refused before any result: the count raises.
            (void)format->Unlock(Password());
            ADD_FAILURE() << "unlocked with " << iterations;
        } catch (const ELockmere& e) {
            EXPECT_TRUE(e.Message().contains(QString::number(iterations))) << e.Message().toStdString();
        }
        // Deriving with such a count would take far longer, so the time limit shows that the work
        // was never started.
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_TRUE(format->IsLocked());
    }
}

// The count in the file is carried over as it is: 10000 stays 10000, although a new vault gets
// 40000.
TEST_F(LmVaultProfile, PasswordChangeKeepsKeysAndNeverLowersIterations)
{
    struct Case
    {
        int fileIterations;
        int written;
    };
    for (const Case& c : {Case{100000, 100000}, Case{10000, 10000}}) {
        QDir(m_folder).removeRecursively();
        test::RunLmVaultScript({QStringLiteral("make"), m_folder, QString::number(c.fileIterations)}, "old");
        const QByteArray before = JSONToText(test::DumpLmVault(m_folder, "old").get());
        auto format = Loaded();
        ASSERT_TRUE(format->Unlock(Password(u"old")));
        // A copy, because WriteKeysFile may change the profile held by the format.
        const TProfile old = format->Profile();
        format->WriteKeysFile(m_folder, Password(u"old"), Password(u"new"));
        EXPECT_FALSE(format->IsLocked());

        format = Loaded();
        EXPECT_EQ(format->Profile().Iterations, c.written);
        EXPECT_EQ(format->Profile().Uuid, old.Uuid);
        EXPECT_EQ(format->Profile().Salt, old.Salt);
        EXPECT_EQ(format->Profile().CreatedAt, old.CreatedAt);
        EXPECT_FALSE(format->Unlock(Password(u"old")));
        EXPECT_TRUE(format->Unlock(Password(u"new")));
        // The same keys, and so the python note written before still opens.
        const auto after = test::DumpLmVault(m_folder, "new");
        // Equal ids before and after mean that the password change wrapped the existing keys anew
        // and did not make others, which would leave the stored items unreadable.
        EXPECT_EQ(ReadJSONString(after.get(), "keys_id"),
                  ReadJSONString(ParseJSONObject(before).get(), "keys_id"));
    }
}

TEST_F(LmVaultProfile, WrongOldPasswordChangesNothing)
{
    auto format = Created();
    const QByteArray before = test::ReadAll(m_profilePath);
    try {
        // The format is still locked here, so the old password has to be checked by WriteKeysFile
        // itself.
        format->WriteKeysFile(m_folder, Password(u"wrong"), Password(u"new"));
        ADD_FAILURE() << "no error";
    } catch (const ELockmere& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to unlock Lockmere Vault."));
    }
    EXPECT_EQ(test::ReadAll(m_profilePath), before);
    EXPECT_TRUE(Loaded()->Unlock(Password()));
}

TEST_F(LmVaultProfile, DamagedMasterKeyStaysLocked)
{
    Created();
    QByteArray text = test::ReadAll(m_profilePath);
    // The searched text is 13 characters long, so adding 20 lands on the eighth character of the
    // value.
    const qsizetype at = text.indexOf("\"masterKey\":\"") + 20;
    // Swaps one Base64 letter for another, so the text still decodes to the same length and only
    // the check of the key can notice.
    text[at] = text[at] == 'A' ? 'B' : 'A';
    test::WriteAll(m_profilePath, text);
    const auto format = Loaded();
    EXPECT_FALSE(format->Unlock(Password()));
    EXPECT_TRUE(format->IsLocked());
}

TEST_F(LmVaultProfile, FailuresRaiseAndWriteNothing)
{
    struct Case
    {
        const char* what;
        std::function<void(LmVaultProfile&)> prepare;
        QString message;
    };
    const QString missingFolder = m_dir.filePath(QStringLiteral("none.lmvault"));
    // The expected texts are built once, from the path of the first SetUp, so the SetUp calls in
    // the loop must give the same path again.
    const Case cases[] = {
        {"missing folder", [](LmVaultProfile&) {}, missingFolder + QStringLiteral(" does not exist.")},
        {"missing profile", [](LmVaultProfile& t) { QFile::remove(t.m_profilePath); },
         u'"' + m_folder + QStringLiteral("\" is not a Lockmere Vault.\r\n\r\n\"") + m_folder +
             QStringLiteral("/default/profile.js\" does not exist.\r\n\r\nChanging your master password in "
                            "the Mac version might correct this problem.")},
        {"missing template",
         [](LmVaultProfile&) { TKeychainFormat4::SetTemplateFolder(QStringLiteral("/no/such")); },
         QStringLiteral("/no/such/default/profile.js does not exist.")},
    };
    for (const Case& c : cases) {
        SetUp();
        c.prepare(*this);
        // Read after prepare, so that it holds the state CreateVault meets.
        const QByteArray before = test::ReadAll(m_profilePath);
        TKeychainFormat4 format(&m_vault);
        const QString folder = QByteArrayView(c.what) == "missing folder" ? missingFolder : m_folder;
        try {
            format.CreateVault(folder, Password());
            ADD_FAILURE() << c.what;
        } catch (const ELockmere& e) {
            EXPECT_EQ(e.Message(), c.message) << c.what;
        }
        EXPECT_EQ(test::ReadAll(m_profilePath), before) << c.what;
        // Undoes the template folder of the last case before anything else can use it.
        TearDown();
    }
    EXPECT_FALSE(QFileInfo::exists(missingFolder));
}

TEST_F(LmVaultProfile, UnreadableProfileForgetsThePreviousVault)
{
    const auto format = Created();
    ASSERT_FALSE(format->VaultId().isEmpty());
    // Cut off in the middle of the object. Loading does not raise, but it must drop the old id and
    // keys rather than keep those of the vault read before.
    test::WriteAll(m_profilePath, "var profile={\"uuid\":");
    format->LoadKeysFile(m_profilePath);
    EXPECT_TRUE(format->VaultId().isEmpty());
    EXPECT_FALSE(format->Unlock(Password()));

    TProfile profile;
    // The variable name does not matter, and missing members take defaults: 40000 iterations and a
    // creation time of 0.
    ASSERT_TRUE(ReadProfileText("var x={\"uuid\":\"U\"};", profile));
    EXPECT_EQ(profile.Iterations, 40000);
    EXPECT_EQ(profile.CreatedAt, 0);
}

TEST(LmVaultScriptText, SplitsAroundTheOutermostBraces)
{
    QByteArrayView leading;
    QByteArrayView trailing;
    // The cut runs from the first opening brace to the last closing one, so the inner pair stays
    // inside the result.
    EXPECT_EQ(SplitScriptText("ld({\"a\":{}});\n", leading, trailing), "{\"a\":{}}");
    EXPECT_EQ(leading, "ld(");
    EXPECT_EQ(trailing, ");\n");
    EXPECT_EQ(SplitScriptText("no object", leading, trailing), "");
    // Both braces are there but in the wrong order, which counts as no object.
    EXPECT_EQ(TrimToBraces("}{"), "");
}

// One record is found by its name alone; where a search cannot tell it for sure, nothing is found
// and the reader scans the band.
TEST(LmVaultScriptText, FindsAMemberByItsNameAlone)
{
    struct Case
    {
        const char* name;
        QByteArrayView object;
        QByteArrayView expected;
    };
    // The search is for "cd" and ignores case. Two candidates, as in the last rows but two, give
    // an empty result rather than a guess, while a single nested one is returned: {"n":1} comes
    // from inside AB, so the caller must check what it gets.
    const Case cases[] = {
        {"compact", R"({"AB":{"x":1},"CD":{"y":2}})", R"({"y":2})"},
        {"written in lower case", R"({"ab":{"x":1},"cd":{"y":2}})", R"({"y":2})"},
        {"blanks around the colon and comma", "{ \"AB\" : {\"x\":1} ,\n \"CD\" :\t[1] }", "[1]"},
        {"the name inside a string value", R"({"AB":"\"CD\":1","CD":{"z":3}})", R"({"z":3})"},
        {"the name as a string value", R"({"AB":{"uuid":"CD"},"CD":{"k":1}})", R"({"k":1})"},
        {"a nested member only, for the caller to check", R"({"AB":{"CD":{"n":1}}})", R"({"n":1})"},
        {"in both cases", R"({"cd":{},"CD":{}})", ""},
        {"nested and at the top", R"({"AB":{"CD":1},"CD":{}})", ""},
        {"missing", R"({"AB":{}})", ""},
        {"its value cut short", R"({"CD":{"x":1)", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindMemberValue(c.object, "cd"), c.expected) << c.name;
}

} // namespace
} // namespace lm
