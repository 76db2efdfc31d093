// The tervakeychain keys files: reading, unlocking with every password form, writing new keys,
// and the property-list keys file, checked against an independent reader and writer.
#include "Format3Vault.h"

#include "foundation/uBase64.h"
#include "foundation/uCodePage.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::TFormat3Folder;
using test::WidePassword;

using test::ReadAll;
using test::WriteAll;

// Runs the independent tool; its JSON answer.
QJsonObject Tool(const QStringList& args)
{
    QByteArray out, err;
    const int code = test::RunPython(QStringList{test::ScriptPath(QStringLiteral("tervakeychain.py"))} + args,
                                     {}, &out, &err);
    // EXPECT is used because ASSERT cannot leave a function that returns a value. After a failed
    // run the test goes on, and output that is not JSON gives an empty object whose members read
    // as empty strings.
    EXPECT_EQ(code, 0) << err.constData();
    return QJsonDocument::fromJson(out).object();
}

// Passwords go to the script as hex, so any byte sequence survives the command line, even one that
// is not valid UTF-8: "pw" is passed as 7077. Keys come back in the same form and are compared as
// text.
QString Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex());
}

// The open key's bytes.
QByteArray KeyBytes(const TEncKeyData& key)
{
    // A key that is not open has a null Key and gives an empty array. Two closed keys therefore
    // compare equal, so a comparison means something only after CreateVault or Unlock has
    // succeeded.
    if (!key.Key)
        return {};
    return Base64Decode(key.Key->Text().view());
}

// Each test gets a fresh fixture and with it its own vault folder. Tests that loop over cases
// mostly make a further folder per case, so that files of one case cannot affect the next.
class Format3Keys : public ::testing::Test
{
  protected:
    TFormat3Folder m_vault;
};

// The key bytes are taken from the format that created the vault and compared with those a second
// format opens from disk, so the match can only come through the keys file.
TEST_F(Format3Keys, NewVaultUnlocksAfterReloadAndRefusesWrongPasswords)
{
    auto format = m_vault.NewFormat();
    format->CreateVault(m_vault.Folder(), WidePassword(u"correct horse"));
    EXPECT_FALSE(format->IsLocked());
    const QByteArray sl5 = KeyBytes(format->Sl5Key());
    EXPECT_EQ(sl5.size(), TKeychainFormat3::NewKeyLength);

    auto reloaded = m_vault.NewFormat();
    reloaded->LoadKeysFile(m_vault.KeysFile());
    EXPECT_TRUE(reloaded->IsLocked());
    EXPECT_EQ(reloaded->Sl5Key().Iterations, TKeychainFormat3::NewKeyIterations);
    // The wrong passwords differ in the case of one letter, in being empty and in one trailing
    // space, so Unlock may neither fold case nor trim. The same object is then given the right
    // password: failed attempts must leave nothing behind that hinders a later one.
    for (const char16_t* wrong : {u"correct horsE", u"", u"correct horse "}) {
        EXPECT_FALSE(reloaded->Unlock(WidePassword(wrong)));
        EXPECT_TRUE(reloaded->IsLocked());
    }
    ASSERT_TRUE(reloaded->Unlock(WidePassword(u"correct horse")));
    EXPECT_EQ(KeyBytes(reloaded->Sl5Key()), sl5);
    EXPECT_EQ(KeyBytes(reloaded->Sl3Key()), KeyBytes(format->Sl3Key()));
    // The vault's id is the identifier of its SL5 key, in Latin-1 bytes.
    EXPECT_EQ(reloaded->VaultId(), format->Sl5Key().Identifier.toLatin1());

    // Forgetting drops the opened keys but keeps the encrypted records that were loaded, hence the
    // check that Data is still filled.
    reloaded->ForgetKeys();
    EXPECT_TRUE(reloaded->IsLocked());
    EXPECT_FALSE(reloaded->Sl3Key().Key);
    EXPECT_FALSE(reloaded->Sl5Key().Data.isEmpty());
}

// A mistake that the format's own writer and reader share would cancel out in a round trip;
// reading with the script shows it.
TEST_F(Format3Keys, NewKeysAreReadByAnIndependentReader)
{
    auto format = m_vault.NewFormat();
    // The password holds 11 characters but 15 UTF-8 bytes, two for each umlaut and three for the
    // euro sign. The script is given exactly those bytes, so the test fails if a new vault is
    // keyed with another encoding.
    format->CreateVault(m_vault.Folder(), WidePassword(u"p\u00e4ss w\u00f6rd \u20ac"));
    const QJsonObject keys =
        Tool({"read-keys", m_vault.Folder(), Hex(QStringLiteral(u"p\u00e4ss w\u00f6rd \u20ac").toUtf8())});
    EXPECT_EQ(keys.value("SL5").toString(), Hex(KeyBytes(format->Sl5Key())));
    EXPECT_EQ(keys.value("SL3").toString(), Hex(KeyBytes(format->Sl3Key())));
    // Identifiers and the keys' characters come from the cryptographic generator.
    EXPECT_NE(format->Sl3Key().Identifier, format->Sl5Key().Identifier);
    EXPECT_TRUE(IsUUID(format->Sl5Key().Identifier));
    EXPECT_NE(KeyBytes(format->Sl3Key()), KeyBytes(format->Sl5Key()));
}

// The stored data is Base64 of what openssl enc writes, with the salt in its header, so the stock
// command line can open it given the same cipher, digest and iteration count. The count 10000 is
// spelled out in the arguments and must follow NewKeyIterations if that changes.
TEST_F(Format3Keys, OpenSslDecryptsTheKeyData)
{
    auto format = m_vault.NewFormat();
    format->CreateVault(m_vault.Folder(), WidePassword(u"openssl check"));
    const QByteArray data = format->Sl5Key().Data;
    const QString input = m_vault.Base() + QStringLiteral("/data.b64");
    WriteAll(input, data + '\n');
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"enc", "-d", "-aes-128-cbc", "-pbkdf2", "-iter", "10000", "-md", "sha1", "-a", "-A", "-in",
                   input, "-pass", "pass:openssl check"});
    // This also returns false when the program could not be started, so a machine without openssl
    // on its path fails here and not at the comparison below.
    ASSERT_TRUE(openssl.waitForFinished(30000));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
    EXPECT_EQ(openssl.readAllStandardOutput(), KeyBytes(format->Sl5Key()));
}

// Unlock tries more than one byte form of the typed password, since other writers may have keyed
// the vault differently. The forms covered are UTF-8, the ANSI code page, and the text with its
// accents taken off.
TEST_F(Format3Keys, UnlocksWithEveryPasswordForm)
{
    struct Case
    {
        const char16_t* typed;
        QByteArray keyedWith; // the password bytes the vault was keyed with
    };
    const Case cases[] = {
        {u"p\u00e4ssword", QStringLiteral(u"p\u00e4ssword").toUtf8()},
        {u"p\u00e4ssword", WideToAnsi(u"p\u00e4ssword")},
        {u"caf\u00e9", "cafe"},
        {u"\u0178es", "Yes"},
        {u"\u00c0\u00ff\u00f1", "Ayn"},
    };
    for (const Case& c : cases) {
        TFormat3Folder vault;
        const QJsonObject keys = Tool({"write-keys", vault.Folder(), Hex(c.keyedWith), "1000"});
        auto format = vault.NewFormat();
        format->LoadKeysFile(vault.KeysFile());
        EXPECT_EQ(format->Sl5Key().Iterations, 1000);
        ASSERT_TRUE(format->Unlock(WidePassword(c.typed))) << c.keyedWith.constData();
        EXPECT_EQ(Hex(KeyBytes(format->Sl5Key())), keys.value("SL5").toString());
        EXPECT_EQ(Hex(KeyBytes(format->Sl3Key())), keys.value("SL3").toString());
    }
    // A plain password is not folded into an accented one.
    TFormat3Folder vault;
    Tool({"write-keys", vault.Folder(), Hex("caf\xC3\xA9"), "1000"});
    auto format = vault.NewFormat();
    format->LoadKeysFile(vault.KeysFile());
    EXPECT_FALSE(format->Unlock(WidePassword(u"cafe")));
}

// Opening SL5 is enough for Unlock to return true and for the vault to count as unlocked. Code
// that runs after an unlock must not take it as proof that the SL3 key opened too.
TEST_F(Format3Keys, AnSl3KeyThatFailsStillUnlocks)
{
    Tool({"write-keys", m_vault.Folder(), Hex("right"), "1000", Hex("other")});
    auto format = m_vault.NewFormat();
    format->LoadKeysFile(m_vault.KeysFile());
    ASSERT_TRUE(format->Unlock(WidePassword(u"right")));
    EXPECT_FALSE(format->IsLocked());
}

// Damage to either member of the SL5 record has to stop the unlock, so the decrypted data is not
// accepted without a matching validation value. Two members and three offsets make six cases, each
// with a single flipped bit.
TEST_F(Format3Keys, ADamagedKeyRecordNeverUnlocks)
{
    // Offsets into the decoded data: the salt, the first and the last cipher block.
    for (const char* member : {"data", "validation"})
        for (int offset : {9, 20, -1}) {
            TFormat3Folder vault;
            Tool({"write-keys", vault.Folder(), Hex("pw"), "1000"});
            const std::unique_ptr<TJSONObject> keys = ParseJSONObject(ReadAll(vault.KeysFile()));
            // list and sl5 point into the tree that keys owns. A change made through sl5 is
            // therefore what JSONToText writes out, and keys must outlive both pointers.
            TJSONArray* list = nullptr;
            ASSERT_TRUE(GetJSONArray(keys.get(), "list", list));
            TJSONObject* sl5 = nullptr;
            ASSERT_TRUE(GetJSONArrayObject(list, 1, sl5));
            // The values in the file end in a NUL character, which is cut off before decoding. The
            // changed value is written back without it.
            QByteArray bytes = Base64Decode(ReadJSONString(sl5, member).chopped(1));
            // A negative offset counts from the end, so -1 is the last byte. The salt takes bytes
            // 8 to 15 and the cipher text starts at 16, which puts 9 in the salt and 20 in the
            // first block.
            bytes[offset < 0 ? bytes.size() + offset : offset] ^= 0x01;
            SetJSONString(sl5, member, Base64Encode(bytes), false);
            WriteAll(vault.KeysFile(), JSONToText(keys.get()));
            auto format = vault.NewFormat();
            format->LoadKeysFile(vault.KeysFile());
            EXPECT_FALSE(format->Unlock(WidePassword(u"pw"))) << member << " " << offset;
            EXPECT_TRUE(format->IsLocked());
        }
}

// The loader is lenient: it fills gaps with defaults and does not ask for keys that could ever be
// opened, as the one-letter data shows.
TEST_F(Format3Keys, LoadingTakesWhatTheFileHolds)
{
    struct Case
    {
        const char* text;
        int sl3Iterations, sl5Iterations;
        const char* sl5Data;
    };
    const Case cases[] = {
        {R"({"SL3":"A","SL5":"B","list":[{"identifier":"a","data":"x"},{"identifier":"B","data":"y\u0000"}]})",
         1000, 1000, "y"},
        {R"({"SL3":"A","SL5":"B","list":[{"identifier":"A","iterations":0},{"identifier":"b","iterations":20000,"data":"z\u0000"}]})",
         1000, 20000, "z"},
        {R"({"SL5":"B","list":[{"identifier":"B","iterations":-5,"validation":"v"}]})", 1000, 1000, ""},
        // A key listed twice: its first entry, as the validity check and the converter read it.
        {R"({"SL3":"A","SL5":"B","list":[{"identifier":"B","iterations":3000,"data":"first"},{"identifier":"b","iterations":9000,"data":"second"}]})",
         1000, 3000, "first"},
    };
    for (const Case& c : cases) {
        auto format = m_vault.NewFormat();
        WriteAll(m_vault.KeysFile(), c.text);
        format->LoadKeysFile(m_vault.KeysFile());
        EXPECT_EQ(format->Sl3Key().Iterations, c.sl3Iterations) << c.text;
        EXPECT_EQ(format->Sl5Key().Iterations, c.sl5Iterations) << c.text;
        EXPECT_EQ(format->Sl5Key().Data, QByteArray(c.sl5Data)) << c.text;
        // The identifier keeps the spelling of the top-level SL5 member, even where the matching
        // list entry says b.
        EXPECT_EQ(format->Sl5Key().Identifier, QStringLiteral("B"));
    }
    // A damaged file changes nothing.
    auto format = m_vault.NewFormat();
    WriteAll(m_vault.KeysFile(), R"({"SL3":"A","SL5":"B","list":[]})");
    format->LoadKeysFile(m_vault.KeysFile());
    // This text breaks off after its SL3 value. A loader that stored values while still parsing
    // would now hold C; the old A shows that nothing is taken over until the whole text has
    // parsed.
    WriteAll(m_vault.KeysFile(), R"({"SL3":"C","SL5":)");
    format->LoadKeysFile(m_vault.KeysFile());
    EXPECT_EQ(format->Sl3Key().Identifier, QStringLiteral("A"));
}

// A password change encrypts the same key bytes again under the new password. The bytes themselves
// must not change, or whatever was encrypted with them could no longer be read.
TEST_F(Format3Keys, WritingKeysUnderANewPassword)
{
    Tool({"write-keys", m_vault.Folder(), Hex("old"), "1000"});
    WriteAll(m_vault.DataFile(".password.hint"), "hint");
    auto format = m_vault.NewFormat();
    format->LoadKeysFile(m_vault.KeysFile());
    // The format is still locked here and has no open key to encrypt, so the write must throw
    // instead of storing empty records.
    EXPECT_THROW(format->WriteKeysFile(m_vault.Folder(), {}, WidePassword(u"new")), ELockmere);
    ASSERT_TRUE(format->Unlock(WidePassword(u"old")));
    const QByteArray sl5 = KeyBytes(format->Sl5Key());
    format->WriteKeysFile(m_vault.Folder(), WidePassword(u"old"), WidePassword(u"new"));

    const QByteArray json = ReadAll(m_vault.KeysFile());
    const QByteArray plist = ReadAll(m_vault.DataFile("lockmere.keys"));
    // Both files are filled in from templates; text starting with %SL would be a placeholder left
    // unfilled.
    EXPECT_FALSE(json.contains("%SL"));
    EXPECT_FALSE(plist.contains("%SL"));
    // In the JSON file the data value ends in an escaped NUL, directly followed by the validation
    // member. The property list holds the same values without that ending.
    EXPECT_TRUE(json.contains("\\u0000\",\"validation\""));
    EXPECT_FALSE(plist.contains("\\u0000"));
    EXPECT_EQ(ReadAll(m_vault.DataFile(".lockmere.keys")), plist);
    // The hint belonged to the old password, so it has to go along with it.
    EXPECT_FALSE(QFileInfo::exists(m_vault.DataFile(".password.hint")));
    EXPECT_FALSE(QFileInfo::exists(m_vault.DataFile(".ws.terva.Lockmere.write")));
    EXPECT_TRUE(TKeychainFormat3::IsValidKeysText(json));

    QByteArray out, err;
    ASSERT_EQ(test::RunPython({"-c",
                               "import plistlib,sys,json;d=plistlib.load(open(sys.argv[1],'rb'));"
                               "print(json.dumps([d['SL5'],[e['iterations'] for e in d['list']]]))",
                               m_vault.DataFile("lockmere.keys")},
                              {}, &out, &err),
              0)
        << err.constData();
    // Both records carry 10000 although the vault was made with 1000: a rewrite moves old keys to
    // the current count. The expected text follows the spacing of Python's json.dumps.
    EXPECT_EQ(out.trimmed(), "[\"" + format->Sl5Key().Identifier.toLatin1() + "\", [10000, 10000]]");

    auto reloaded = m_vault.NewFormat();
    reloaded->LoadKeysFile(m_vault.KeysFile());
    EXPECT_EQ(reloaded->Sl5Key().Iterations, 10000);
    EXPECT_FALSE(reloaded->Unlock(WidePassword(u"old")));
    ASSERT_TRUE(reloaded->Unlock(WidePassword(u"new")));
    EXPECT_EQ(KeyBytes(reloaded->Sl5Key()), sl5);
    EXPECT_EQ(Tool({"read-keys", m_vault.Folder(), Hex("new")}).value("SL5").toString(), Hex(sl5));
}

TEST_F(Format3Keys, WritingKeysFailsClearly)
{
    auto format = m_vault.NewFormat();
    format->CreateVault(m_vault.Folder(), WidePassword(u"pw"));
    const QByteArray before = ReadAll(m_vault.KeysFile());
    // Returns the message of the error, or an empty string when the write succeeds. Any other
    // exception type passes through and fails the test.
    const auto message = [&](const QString& folder) {
        try {
            format->WriteKeysFile(folder, {}, WidePassword(u"other"));
        } catch (const ELockmere& e) {
            return e.Message();
        }
        return QString();
    };
    const QString missing = m_vault.Base() + QStringLiteral("/none.tervakeychain");
    EXPECT_EQ(message(missing), missing + QStringLiteral(" does not exist."));
    const QString wrongKind = m_vault.Base() + QStringLiteral("/plain");
    // The folder exists but holds no vault, which has to be told apart from a folder that is
    // missing.
    QDir().mkpath(wrongKind);
    EXPECT_EQ(message(wrongKind), u'"' + wrongKind + QStringLiteral("\" is not a Lockmere Vault."));
    QFile::remove(m_vault.KeysFile());
    QFile::remove(m_vault.DataFile("lockmere.keys"));
    // Only the start of this message is checked; what follows the blank line is left open.
    EXPECT_TRUE(
        message(m_vault.Folder())
            .startsWith(u'"' + m_vault.Folder() + QStringLiteral("\" is not a Lockmere Vault.\r\n\r\n")));
    // Putting back the JSON keys file alone is enough for the write to succeed, though
    // lockmere.keys is still gone at this point.
    WriteAll(m_vault.KeysFile(), before);
    EXPECT_TRUE(message(m_vault.Folder()).isEmpty());
    // New keys never replace those of a vault.
    const QByteArray keys = ReadAll(m_vault.KeysFile());
    try {
        m_vault.NewFormat()->CreateVault(m_vault.Folder(), WidePassword(u"again"));
        ADD_FAILURE() << "a vault's keys were replaced";
    } catch (const ELockmere& e) {
        EXPECT_EQ(e.Message(),
                  m_vault.Folder() + QStringLiteral(" exists. Please select a non-existing Lockmere Vault."));
    }
    EXPECT_EQ(ReadAll(m_vault.KeysFile()), keys);
}

// A password change touches several files, and a failure after the first must not leave them under
// different passwords. The test blocks a later step, checks that the old password still rules,
// then clears the way and repeats the change.
TEST_F(Format3Keys, AKeysChangeThatCannotFinishLeavesBothOldFiles)
{
    // Each case makes one step after the keys file's own write fail.
    struct Case
    {
        const char* what;
        const char* blocked; // a folder with a file in it takes this name in the data folder
    };
    const Case cases[] = {
        {"the property list cannot be replaced", "lockmere.keys"},
        {"the new property list cannot be written beside the old", ".lockmere.keys.new"},
    };
    for (const Case& c : cases) {
        TFormat3Folder vault;
        Tool({"write-keys", vault.Folder(), Hex("old"), "1000"});
        auto format = vault.NewFormat();
        format->LoadKeysFile(vault.KeysFile());
        ASSERT_TRUE(format->Unlock(WidePassword(u"old")));
        const QByteArray json = ReadAll(vault.KeysFile());
        const QString blocked = vault.DataFile(QString::fromLatin1(c.blocked));
        // A file of this name must go before a folder can take its place. Where there is none, the
        // failed removal does no harm.
        QFile::remove(blocked);
        ASSERT_TRUE(QDir().mkpath(blocked));
        // An empty folder could be removed by a simple rmdir. With a file inside, the folder
        // withstands that as well as a file being renamed onto it.
        WriteAll(blocked + QStringLiteral("/inside"), "x");

        EXPECT_THROW(format->WriteKeysFile(vault.Folder(), {}, WidePassword(u"new")), ELockmere) << c.what;
        EXPECT_EQ(ReadAll(vault.KeysFile()), json) << c.what;
        // QDir::Files leaves out the blocking folder, which in the second case itself has .new in
        // its name and would be counted below. QDir::Hidden is needed because the working copies
        // start with a dot.
        const QStringList left = QDir(vault.DataFile({})).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(left.filter(QStringLiteral(".new")).size() + left.filter(QStringLiteral(".old")).size(), 0)
            << c.what << " " << left.join(u' ').toStdString();
        auto reloaded = vault.NewFormat();
        reloaded->LoadKeysFile(vault.KeysFile());
        EXPECT_FALSE(reloaded->Unlock(WidePassword(u"new"))) << c.what;
        EXPECT_TRUE(reloaded->Unlock(WidePassword(u"old"))) << c.what;

        // Once the way is clear the same change goes through whole.
        QDir(blocked).removeRecursively();
        // The failed write left the keys open in format, so the change can be repeated without
        // another Unlock.
        format->WriteKeysFile(vault.Folder(), {}, WidePassword(u"new"));
        auto changed = vault.NewFormat();
        changed->LoadKeysFile(vault.KeysFile());
        EXPECT_TRUE(changed->Unlock(WidePassword(u"new"))) << c.what;
        EXPECT_EQ(ReadAll(vault.DataFile(".lockmere.keys")), ReadAll(vault.DataFile("lockmere.keys")));
        EXPECT_EQ(Tool({"read-keys", vault.Folder(), Hex("new")}).value("SL5").toString(),
                  Hex(KeyBytes(format->Sl5Key())));
    }
}

// A change killed between its steps is undone or finished by the next load: both key files end
// under one password, and no copy of the keys under the old password stays.
TEST_F(Format3Keys, AKeysChangeKilledPartWayIsSettledAtTheNextLoad)
{
    // The keys file decides the direction. While it is still the old one the change is undone;
    // once it has been replaced the change is finished, because the new property list is already
    // waiting beside the old.
    const struct
    {
        const char* what;
        bool keysReplaced;
        const char16_t* opens;
        const char16_t* refused;
    } cases[] = {
        {"killed before the keys file was replaced", false, u"old", u"new"},
        {"killed between the two renames", true, u"new", u"old"},
    };
    for (const auto& c : cases) {
        TFormat3Folder vault;
        Tool({"write-keys", vault.Folder(), Hex("old"), "1000"});
        const QString plistFile = vault.DataFile("lockmere.keys");
        const QByteArray oldJson = ReadAll(vault.KeysFile());
        const QByteArray oldPlist = ReadAll(plistFile);
        auto format = vault.NewFormat();
        format->LoadKeysFile(vault.KeysFile());
        ASSERT_TRUE(format->Unlock(WidePassword(u"old")));
        // A complete change is run first, only to obtain matching new contents for both files. The
        // state in the middle of the change is then rebuilt by hand from the saved old and new
        // bytes.
        format->WriteKeysFile(vault.Folder(), {}, WidePassword(u"new"));
        const QByteArray newJson = ReadAll(vault.KeysFile());
        const QByteArray newPlist = ReadAll(plistFile);
        // What the folder held when the change was killed.
        const QString keysName = QFileInfo(vault.KeysFile()).fileName();
        WriteAll(vault.DataFile(u'.' + keysName + QStringLiteral(".old")), oldJson);
        WriteAll(vault.DataFile(".lockmere.keys.new"), newPlist);
        WriteAll(plistFile, oldPlist);
        // The keys file's own .new copy exists only until it is renamed into place, so it is
        // written just for the case in which that rename has not happened.
        if (!c.keysReplaced) {
            WriteAll(vault.DataFile(u'.' + keysName + QStringLiteral(".new")), newJson);
            WriteAll(vault.KeysFile(), oldJson);
        }

        auto reloaded = vault.NewFormat();
        // Loading does the settling, so it may rename and delete files in the vault folder and is
        // not a pure read.
        reloaded->LoadKeysFile(vault.KeysFile());
        EXPECT_FALSE(reloaded->Unlock(WidePassword(c.refused))) << c.what;
        EXPECT_TRUE(reloaded->Unlock(WidePassword(c.opens))) << c.what;
        EXPECT_EQ(ReadAll(plistFile), c.keysReplaced ? newPlist : oldPlist) << c.what;
        const QStringList left = QDir(vault.DataFile({})).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(left.filter(QStringLiteral(".new")).size() + left.filter(QStringLiteral(".old")).size(), 0)
            << c.what << " " << left.join(u' ').toStdString();
    }
}

// The iteration count comes from the file, so a huge value could keep Unlock busy almost without
// end. It must raise an error that names the count.
TEST_F(Format3Keys, UnboundedKeyDerivationIsRefused)
{
    struct Case
    {
        int level; // the list entry whose count is raised: 0 SL3, 1 SL5
        qint64 iterations;
    };
    // The second row is the smallest refused count, one above the limit; 1LL makes the sum 64 bits
    // wide. The last row raises only the SL3 count: an SL3 key that merely fails to open is
    // tolerated, but one with an excessive count is not.
    const Case cases[] = {{1, 2147483647}, {1, kMaxKeyIterations + 1LL}, {0, 2147483647}};
    for (const Case& c : cases) {
        TFormat3Folder vault;
        Tool({"write-keys", vault.Folder(), Hex("pw"), "1000"});
        const std::unique_ptr<TJSONObject> keys = ParseJSONObject(ReadAll(vault.KeysFile()));
        TJSONArray* list = nullptr;
        ASSERT_TRUE(GetJSONArray(keys.get(), "list", list));
        TJSONObject* entry = nullptr;
        ASSERT_TRUE(GetJSONArrayObject(list, c.level, entry));
        SetJSONInt64(entry, "iterations", c.iterations);
        WriteAll(vault.KeysFile(), JSONToText(keys.get()));
        auto format = vault.NewFormat();
        // Loading accepts the count; it is Unlock that refuses it. An exception here would fail
        // the test, as the call stands outside the try block.
        format->LoadKeysFile(vault.KeysFile());
        QElapsedTimer timer;
        timer.start();
        try {
            // Refused before any result: the count raises.
            (void)format->Unlock(WidePassword(u"pw"));
            ADD_FAILURE() << "unlocked with " << c.iterations;
        } catch (const ELockmere& e) {
            EXPECT_TRUE(e.Message().contains(QString::number(c.iterations))) << e.Message().toStdString();
        }
        // Two seconds is far too little for two thousand million rounds, so staying below it shows
        // that the count is checked before the derivation starts.
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_TRUE(format->IsLocked());
    }
}

TEST(Format3KeysText, ValidTextsCarryAnSl5KeyOfMoreThan16Bytes)
{
    // Both sizes encode to 24 Base64 characters, since 16 and 17 bytes each need six groups of
    // four. The length of the text cannot tell them apart, so the check has to measure the decoded
    // bytes.
    const QByteArray b16 = Base64Encode(QByteArray(16, 'k'));
    const QByteArray b17 = Base64Encode(QByteArray(17, 'k'));
    struct Case
    {
        QByteArray text;
        bool valid;
    };
    // The valid row shows that identifiers match without case and that a trailing NUL is allowed.
    // The others fail in turn through 16 bytes of data, a space before the brace, an empty
    // identifier even though an entry matches it, no entry for SL5, data that does not decode, and
    // a list that is never closed.
    const Case cases[] = {
        {R"({"SL5":"ab","list":[{"identifier":"AB","data":")" + b17 + R"(\u0000"}]})", true},
        {R"({"SL5":"ab","list":[{"identifier":"ab","data":")" + b16 + R"("}]})", false},
        {R"( {"SL5":"ab","list":[{"identifier":"ab","data":")" + b17 + R"("}]})", false},
        {R"({"SL5":"","list":[{"identifier":"","data":")" + b17 + R"("}]})", false},
        {R"({"SL5":"ab","list":[{"identifier":"cd","data":")" + b17 + R"("}]})", false},
        {R"({"SL5":"ab","list":[{"identifier":"ab","data":"not base64!"}]})", false},
        {R"({"SL5":"ab","list":[{"identifier":"ab","data":")" + b17 + R"("})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TKeychainFormat3::IsValidKeysText(c.text), c.valid) << c.text.constData();
}

TEST_F(Format3Keys, PropertyListKeysAreConverted)
{
    const QJsonObject keys = Tool({"write-keys", m_vault.Folder(), Hex("plist pw"), "1000"});
    // The property list another client keeps, written by Python's own writer.
    const QString script =
        QStringLiteral("import json,plistlib,sys\n"
                       "k=json.load(open(sys.argv[1]))\n"
                       "for e in k['list']:\n"
                       "  e['data']=e['data'].rstrip('\\0'); e['validation']=e['validation'].rstrip('\\0')\n"
                       "plistlib.dump(k, open(sys.argv[2],'wb'))\n");
    QByteArray err;
    // The script strips the NUL that ends each value, because XML cannot hold that character and
    // plistlib refuses to write it.
    ASSERT_EQ(test::RunPython({"-c", script, m_vault.KeysFile(), m_vault.DataFile("lockmere.keys")}, {},
                              nullptr, &err),
              0)
        << err.constData();
    // While a keys file exists nothing is converted and the result is false. The conversion is
    // only for a vault that has the property list alone, hence the removal that follows.
    EXPECT_FALSE(TKeychainFormat3::ConvertKeysPlist(m_vault.Folder()));
    QFile::remove(m_vault.KeysFile());
    ASSERT_TRUE(TKeychainFormat3::ConvertKeysPlist(m_vault.Folder()));
    EXPECT_TRUE(TKeychainFormat3::IsValidKeysText(ReadAll(m_vault.KeysFile())));
    auto format = m_vault.NewFormat();
    format->LoadKeysFile(m_vault.KeysFile());
    ASSERT_TRUE(format->Unlock(WidePassword(u"plist pw")));
    EXPECT_EQ(Hex(KeyBytes(format->Sl5Key())), keys.value("SL5").toString());

    // A record that is missing gives no keys file.
    QFile::remove(m_vault.KeysFile());
    QByteArray plist = ReadAll(m_vault.DataFile("lockmere.keys"));
    // Renaming the SL3 member leaves the list entries intact but no longer says which of them is
    // SL3.
    plist.replace("<key>SL3</key>", "<key>SL4</key>");
    WriteAll(m_vault.DataFile("lockmere.keys"), plist);
    EXPECT_FALSE(TKeychainFormat3::ConvertKeysPlist(m_vault.Folder()));
    EXPECT_FALSE(QFileInfo::exists(m_vault.KeysFile()));
}

// The loader gives a key named by both levels to SL3 alone, so such keys are not carried over.
TEST_F(Format3Keys, KeysWhoseTwoLevelsNameOneKeyAreNotConverted)
{
    const QByteArray plistTemplate =
        ReadAll(TKeychainFormat3::TemplateFolder() + "/data/default/lockmere.keys");
    ASSERT_FALSE(plistTemplate.isEmpty());
    const QByteArray data = Base64Encode(QByteArray(32, 'k'));
    const QByteArray keys = R"({"SL3":"A1B2","SL5":"C3D4","list":[{"identifier":"A1B2","data":")" + data +
                            R"(","validation":")" + data +
                            R"(","iterations":1000},{"identifier":"C3D4","data":")" + data +
                            R"(","validation":")" + data + R"(","iterations":25000}]})";
    // With two different identifiers the list is filled in. This shows that the empty results
    // below come from the shared identifier and not from some other fault in the text.
    const QByteArray plist = TKeychainFormat3::FillPlistFromKeysText(keys, plistTemplate);
    ASSERT_FALSE(plist.isEmpty());
    // The second spelling differs only in case, which still names the same key because identifiers
    // match without case.
    for (const char* one : {R"("SL3":"C3D4")", R"("SL3":"c3d4")"}) {
        QByteArray same = keys;
        same.replace(R"("SL3":"A1B2")", one);
        EXPECT_TRUE(TKeychainFormat3::FillPlistFromKeysText(same, plistTemplate).isEmpty()) << one;
    }
    QFile::remove(m_vault.KeysFile());
    // FillPlistFromKeysText will not produce such a list, so a good one is edited. The captured
    // group keeps all that stands before the identifier, and only the value of the top-level SL3
    // member changes.
    const QByteArray samePlist =
        QString::fromLatin1(plist)
            .replace(QRegularExpression(QStringLiteral("(<key>SL3</key>\\s*<string>)A1B2")),
                     QStringLiteral("\\1C3D4"))
            .toLatin1();
    ASSERT_NE(samePlist, plist);
    WriteAll(m_vault.DataFile("lockmere.keys"), samePlist);
    EXPECT_FALSE(TKeychainFormat3::ConvertKeysPlist(m_vault.Folder()));
    EXPECT_FALSE(QFileInfo::exists(m_vault.KeysFile()));
    // The unedited list converts, which ties the refusal above to the one changed value.
    WriteAll(m_vault.DataFile("lockmere.keys"), plist);
    EXPECT_TRUE(TKeychainFormat3::ConvertKeysPlist(m_vault.Folder()));
}

// Values travel through the property list escaped and are read back whole; a value with a line
// break inside, which its line-based reading would cut, is not written.
TEST_F(Format3Keys, PropertyListValuesReadBackWholeOrAreNotWritten)
{
    const QByteArray plistTemplate =
        ReadAll(TKeychainFormat3::TemplateFolder() + "/data/default/lockmere.keys");
    ASSERT_FALSE(plistTemplate.isEmpty());
    struct TCase
    {
        QByteArray id;   // JSON text of the SL3 key's identifier
        QByteArray data; // JSON text of its data
        bool written;
    };
    // The strings are pasted into JSON as they stand. \\\\n in C++ is \\n in JSON, a backslash and
    // the letter n, and is written; \\n in C++ is \n in JSON, a real line break, and is refused.
    // The literal &amp; in the first row must come back as those five characters, so its ampersand
    // has to be escaped again.
    const TCase cases[] = {
        {"A<B&2", "U2Fs<dGVk>&amp;", true},
        {"A1B2", "U2Fs\\\\nGVk", true},
        {"A1B2", "U2Fs\\ndGVk", false},
        {"A1\\r\\nB2", "U2FsdGVk", false},
    };
    for (const TCase& c : cases) {
        const QByteArray keys = R"({"SL3":")" + c.id + R"(","SL5":"C3D4","list":[{"identifier":")" + c.id +
                                R"(","data":")" + c.data +
                                R"(","validation":"dmFsaWQ=","iterations":1000},)" +
                                R"({"identifier":"C3D4","data":"ZGF0YQ==","validation":"dmFsaWQ="}]})";
        const QByteArray plist = TKeychainFormat3::FillPlistFromKeysText(keys, plistTemplate);
        EXPECT_EQ(!plist.isEmpty(), c.written) << c.data.constData();
        if (plist.isEmpty())
            continue;
        // An earlier case may have left a keys file, and ConvertKeysPlist does nothing while one
        // exists.
        QFile::remove(m_vault.KeysFile());
        WriteAll(m_vault.DataFile("lockmere.keys"), plist);
        ASSERT_TRUE(TKeychainFormat3::ConvertKeysPlist(m_vault.Folder())) << c.data.constData();
        const auto back = ParseJSONObject(ReadAll(m_vault.KeysFile()));
        ASSERT_TRUE(back);
        // The source text is parsed as well, so JSON escapes are resolved on both sides before the
        // values are compared.
        const auto original = ParseJSONObject(keys);
        EXPECT_EQ(ReadJSONString(back.get(), "SL3"), ReadJSONString(original.get(), "SL3"));
        const TJSONArray* list = nullptr;
        ASSERT_TRUE(GetJSONArray(back.get(), "list", list));
        const TJSONObject* first = nullptr;
        ASSERT_TRUE(GetJSONArrayObject(list, 0, first));
        const TJSONArray* originalList = nullptr;
        ASSERT_TRUE(GetJSONArray(original.get(), "list", originalList));
        const TJSONObject* originalFirst = nullptr;
        ASSERT_TRUE(GetJSONArrayObject(originalList, 0, originalFirst));
        // The conversion puts back the closing NUL that the JSON file uses, which the source text
        // here never had.
        EXPECT_EQ(ReadJSONString(first, "data"), ReadJSONString(originalFirst, "data") + QByteArray(1, '\0'));
    }
}

TEST_F(Format3Keys, KeyIdentifiersMatchWithoutCase)
{
    WriteAll(m_vault.KeysFile(), R"({"SL3":"AAAA","SL5":"BBBB","list":[]})");
    auto format = m_vault.NewFormat();
    format->LoadKeysFile(m_vault.KeysFile());
    struct Case
    {
        const char* id;
        bool known; // with default false
        bool isSl3;
    };
    // An empty id and the words null and undefined, whatever their case, name no key and get the
    // default passed in. For ids that are not SL3's, KeyDataById must return some other key's
    // record, which the comparison of addresses checks.
    const Case cases[] = {
        {"", false, false},   {"null", false, false}, {"UNDEFINED", false, false}, {"AAAA", true, true},
        {"aaaa", true, true}, {"bbbb", true, false},  {"CCCC", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format->IsKnownKeyId(c.id, false), c.known) << c.id;
        EXPECT_EQ(&format->KeyDataById(c.id) == &format->Sl3Key(), c.isSl3) << c.id;
    }
    // The same id gave false above, so the answer is the default and not a lookup.
    EXPECT_TRUE(format->IsKnownKeyId("null", true));
    // The setting lives outside the format object and is read at each call, as the same object
    // gives both answers. It is left false when the test ends.
    WriteSettingBool(siVerifyKeyID, true);
    EXPECT_TRUE(format->VerifyKeyIds());
    WriteSettingBool(siVerifyKeyID, false);
    EXPECT_FALSE(format->VerifyKeyIds());
}

} // namespace
} // namespace lm
