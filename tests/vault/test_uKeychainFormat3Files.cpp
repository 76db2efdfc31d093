// Tervakeychain attachments, item icons, export, templates and the repair run.
#include "Format3Vault.h"

#include "foundation/uBase64.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "tests/support/TestSupport.h"
#include "vault/uKeychainContents.h"

#include <QDateTime>
#include <QDirIterator>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace lm {
namespace {

using test::TFormat3Folder;
using test::WidePassword;

using test::ReadAll;
using test::WriteAll;

// Every file below the folder with its bytes.
std::map<QString, QByteArray> Snapshot(const QString& folder)
{
    // The map is sorted by path, so two snapshots compare equal whatever order the folder is
    // listed in. Hidden files count too, but a folder without files leaves no trace.
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cutting the folder prefix leaves keys relative to the vault.
        files[path.mid(folder.size())] = ReadAll(path);
    }
    return files;
}

// Gives each test a fresh, unlocked vault with the password "files" and its own data home. The
// format is declared after the vault folder, so it is destroyed first, while its files still
// exist.
class Format3Files : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_appData.isValid());
        // Icon caches are kept below the data home, so it points to a temporary folder before the
        // format is made. TearDown puts the old value back; a variable that was not set returns as
        // an empty one, which the XDG rules treat alike.
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_appData.path().toLocal8Bit());
        m_format = m_vault.NewFormat();
        m_format->CreateVault(m_vault.Folder(), WidePassword(u"files"));
        WriteSettingBool(siVerifyKeyID, true);
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_oldDataHome); }

    // Creates and commits an item with fixed dates, title and address; the export test compares
    // the overview text built from these word for word. Failures are reported without stopping, so
    // the uuid comes back even then.
    QByteArray NewItem(int kind, QByteArrayView details, QByteArrayView icon = {})
    {
        const QByteArray uuid = NewUUID().toLatin1();
        EXPECT_TRUE(m_format->CreateItem(TLmNewItem{.Kind = kind,
                                                    .Uuid = uuid,
                                                    .Created = 100,
                                                    .Updated = 200,
                                                    .Title = QStringLiteral("Title"),
                                                    .Urls = QStringLiteral("https://a.example"),
                                                    .Icon = icon.toByteArray(),
                                                    .Details = NewSecureStringA(details)}));
        EXPECT_TRUE(m_format->CommitItem(uuid));
        return uuid;
    }
    QString Data(const QString& name) const { return m_vault.DataFile(name); }
    QString ItemPath(const QByteArray& uuid) const { return m_format->ItemFilePath(uuid); }
    QString Thumb(const char* size, const QString& name) const
    {
        return m_vault.Path(QStringLiteral("/a/default/thumb/") + QLatin1StringView(size) + u'/' + name);
    }

    QTemporaryDir m_appData;
    QByteArray m_oldDataHome;
    TFormat3Folder m_vault;
    std::unique_ptr<test::TOwnedFormat3> m_format;
};

TEST_F(Format3Files, AttachmentsAreAddedAndDeleted)
{
    const QByteArray item = NewItem(3, "{}");
    // Empty contents are refused, and the refusal must leave nothing behind: the attachment folder
    // may exist afterwards, but only without entries.
    EXPECT_FALSE(m_format->AddAttachment(item, {}, QStringLiteral("empty.txt"), 0, 0, {}));
    EXPECT_FALSE(QFileInfo::exists(m_format->AttachmentFolder(item)) &&
                 !QDir(m_format->AttachmentFolder(item)).isEmpty());
    // The item uuid becomes part of a path, so one that climbs out of the folder is turned down.
    EXPECT_FALSE(m_format->AddAttachment("../../escape", {}, QStringLiteral("x"), 0, 0, "data"));

    // The quote has to be escaped in the .def file. Parsing that file as strict JSON below shows
    // that it was.
    const QString odd = QStringLiteral("quote\"d \u00e9.txt");
    ASSERT_TRUE(m_format->AddAttachment(item, {}, odd, 0, 0, "contents"));
    TLmAttachments attachments;
    ASSERT_EQ(m_format->GetAttachments(item, lmLive, attachments), 1);
    const TLmAttachment attachment = attachments.front();
    EXPECT_EQ(attachment.FileName, odd);
    EXPECT_EQ(attachment.KeyId, m_format->ItemKeyId());
    const std::unique_ptr<TJSONObject> def = ParseJSONObject(ReadAll(attachment.Path + ".def"));
    ASSERT_TRUE(def);
    EXPECT_EQ(ReadJSONWideString(def.get(), "filename"), odd);

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // Deleting removes the contents and the definition and leaves a .tombstone file in their
    // place. The attachment therefore drops out of the live list but is still found in the trashed
    // one.
    const qint64 deleted = m_format->DeleteAttachment(attachment);
    // One second of slack allows for rounding between the two clock readings.
    EXPECT_GE(deleted, before - 1);
    EXPECT_FALSE(QFileInfo::exists(attachment.Path));
    EXPECT_FALSE(QFileInfo::exists(attachment.Path + ".def"));
    EXPECT_TRUE(QFileInfo::exists(attachment.Path + ".tombstone"));
    EXPECT_EQ(m_format->GetAttachments(item, lmLive, attachments), 0);
    ASSERT_EQ(m_format->GetAttachments(item, lmTrashed, attachments), 1);
    EXPECT_TRUE(m_format->IsAttachmentDeleted(attachments.front()));
}

TEST_F(Format3Files, StoredNamesNeverNameFolders)
{
    const QByteArray item = NewItem(3, "{}");
    const QString folder = m_format->AttachmentFolder(item);
    const QByteArray id = NewUUID().toLatin1();
    // The definition is written by hand, because the point is a name that came from elsewhere.
    // Only the last path component survives, so "../../.profile" is listed as ".profile" and can't
    // lead a later save into another folder.
    WriteAll(folder + u'/' + QString::fromLatin1(id) + ".def",
             R"({"filename":"../../.profile","encryptionKey":"x","encrypted":true})");
    WriteAll(folder + u'/' + QString::fromLatin1(id), "x");
    TLmAttachments attachments;
    ASSERT_EQ(m_format->GetAttachments(item, lmLive, attachments), 1);
    EXPECT_EQ(attachments.front().FileName, QStringLiteral(".profile"));
}

TEST_F(Format3Files, DefinitionNamesReadAsTheirWritersMeantThem)
{
    struct Case
    {
        QByteArray def; // empty: the name goes through AddAttachment
        QString name;
    };
    // Names must survive three kinds of definition: those AddAttachment writes, valid JSON from
    // other writers, and texts that only look like JSON. In the last kind a quote may belong to
    // the name, so the search can't stop at the first one: say "hi".txt has to come back whole. A
    // backslash there is kept as a plain character, while a folder part before a slash is still
    // cut, which turns sub/dir\x".txt into dir\x".txt.
    const Case cases[] = {
        {{}, QStringLiteral("back\\slash.txt")},
        {{}, QStringLiteral("quote\"d \\ both.txt")},
        {R"({"filename":"back\\slash.txt","encryptionKey":"x","encrypted":true})",
         QStringLiteral("back\\slash.txt")},
        // Valid JSON with the blanks another writer leaves around it.
        {"\xEF\xBB\xBF"
         R"( {"filename":"quote\"d.txt","encryptionKey":"x"})"
         "\r\n",
         QStringLiteral("quote\"d.txt")},
        // The pattern filled in without escapes: read by plain search.
        {R"({"filename":"say "hi".txt","encryptionKey":"x","contentsHash":"0","encrypted":true})",
         QStringLiteral("say \"hi\".txt")},
        {R"({"filename":"back\slash.txt","encryptionKey":"x","contentsHash":"0","encrypted":true})",
         QStringLiteral("back\\slash.txt")},
        {R"({"filename":"C:\Users\a "b".doc","encryptionKey":"x"})",
         QStringLiteral("C:\\Users\\a \"b\".doc")},
        {R"({"filename":"no end)", QString()},
        {R"({"filename":"sub/dir\x".txt","encryptionKey":"x"})", QStringLiteral("dir\\x\".txt")},
    };
    for (const Case& c : cases) {
        const QByteArray item = NewItem(3, "{}");
        if (c.def.isEmpty()) {
            ASSERT_TRUE(m_format->AddAttachment(item, {}, c.name, 0, 0, "contents"));
        } else {
            const QString base = m_format->AttachmentFolder(item) + u'/' + NewUUID();
            WriteAll(base + ".def", c.def);
            WriteAll(base, "x");
        }
        TLmAttachments attachments;
        // A definition without a readable name still counts as an attachment; it is listed with an
        // empty name instead of vanishing.
        ASSERT_EQ(m_format->GetAttachments(item, lmLive, attachments), 1) << c.def.constData();
        EXPECT_EQ(attachments.front().FileName, c.name) << c.def.constData();
    }
}

TEST_F(Format3Files, IconsAreCachedFromTheCustomIconOrTheThumbnail)
{
    const QByteArray png = "\x89PNG custom icon";
    const QByteArray custom = NewItem(3, R"({"notesPlain":"n"})", Base64Encode(png));
    EXPECT_EQ(m_format->ItemIconData(custom), Base64Encode(png));
    const QString cache = m_format->ItemIconFile(custom, true);
    EXPECT_TRUE(cache.startsWith(m_appData.path()));
    EXPECT_EQ(ReadAll(cache), png);
    // The cached file takes the date of the item file, and this match is what marks the cache as
    // current.
    EXPECT_EQ(GetFileAge(cache), GetFileAge(ItemPath(custom)));
    // An icon already dated like its item is not written again.
    const TFileStamp stamp = GetFileStamp(cache);
    // Without the pause a second write could fall into the same clock tick as the first and go
    // unnoticed.
    QThread::msleep(20);
    m_format->ItemIconFile(custom, true);
    EXPECT_EQ(GetFileStamp(cache).ModifiedNs, stamp.ModifiedNs);

    const QByteArray plain = NewItem(3, "{}");
    WriteAll(Thumb("s", QString::fromLatin1(plain)), "thumbnail");
    // An empty cache file is put in the way on purpose. It must not pass for an icon, so the
    // thumbnail is read and returned instead.
    WriteAll(m_format->ItemIconCachePath(plain), {});
    EXPECT_EQ(ReadAll(m_format->ItemIconFile(plain, true)), QByteArray("thumbnail"));

    // Thumbnails lie in one folder per size, so deleting an icon has to visit all three as well as
    // the cache.
    for (const char* size : {"s", "m", "l"})
        for (const QString& suffix : {QString(), QStringLiteral(".def")})
            WriteAll(Thumb(size, QString::fromLatin1(plain) + suffix), "t");
    m_format->DeleteItemIcon(plain);
    for (const char* size : {"s", "m", "l"})
        EXPECT_FALSE(QFileInfo::exists(Thumb(size, QString::fromLatin1(plain))));
    EXPECT_FALSE(QFileInfo::exists(m_format->ItemIconCachePath(plain)));

    // The icon is changed between BeginSave and SaveItem, so that the save writes it along with
    // the item. Empty data removes the custom icon.
    m_format->BeginSave(custom);
    m_format->SetItemIcon(custom, {});
    ASSERT_TRUE(m_format->SaveItem(3, custom, 0, false, {}, u"Title", {}));
    m_format->EndSave(custom);
    EXPECT_TRUE(m_format->ItemIconData(custom).isEmpty());
}

TEST_F(Format3Files, ExportedItemsCarryTheirDetails)
{
    const QByteArray uuid = NewItem(1, R"({"password":"pw"})");
    // In an export the encrypted member gives way to a readable details object.
    const std::unique_ptr<TJSONObject> exported = m_format->ItemExportJson(uuid);
    ASSERT_TRUE(exported);
    EXPECT_FALSE(exported->FindPair("encrypted"));
    EXPECT_EQ(ReadJSONString(ReadJSONObject(static_cast<const TJSONObject*>(exported.get()), "details"),
                             "password"),
              QByteArray("pw"));
    EXPECT_EQ(JSONToText(ReadJSONObject(static_cast<const TJSONObject*>(exported.get()), "overview")),
              QByteArray(R"({"title":"Title","url":"https://a.example"})"));

    const std::unique_ptr<TJSONObject> file = ParseJSONObject(ReadAll(ItemPath(uuid)));
    // With the encrypted text emptied there is nothing to decrypt. The export still succeeds, but
    // keeps the encrypted member and has no details, so a reader can tell the two results apart.
    SetJSONString(file.get(), "encrypted", "", false);
    WriteAll(ItemPath(uuid), JSONToText(file.get()));
    const std::unique_ptr<TJSONObject> bare = m_format->ItemExportJson(uuid);
    EXPECT_FALSE(bare->FindPair("details"));
    EXPECT_TRUE(bare->FindPair("encrypted"));
    EXPECT_EQ(m_format->ItemExportJson(NewUUID().toLatin1()), nullptr);

    QList<QByteArray> uuids;
    // Starts at a value no export can give, so the check below proves that the count was written.
    int count = -1;
    const QByteArray other = NewItem(3, R"({"notesPlain":"x"})");
    // A null filter lets every item through. The uuid of the exported item is added to the list,
    // and its details appear as secureContents in place of the encrypted member.
    const ISecureStringA text = m_format->ExportText(ReadAll(ItemPath(other)), nullptr, uuids, count);
    ASSERT_TRUE(text);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(uuids, QList<QByteArray>{other});
    EXPECT_TRUE(text->Text().view().toByteArray().contains(R"("secureContents":{"notesPlain":"x",)"));
    EXPECT_FALSE(text->Text().view().toByteArray().contains(R"("encrypted")"));
    // The filter names another item, so nothing is left to export: the result is null rather than
    // an empty text, and the count goes back to 0.
    const QList<QByteArray> filter{uuid};
    EXPECT_FALSE(m_format->ExportText(ReadAll(ItemPath(other)), &filter, uuids, count));
    EXPECT_EQ(count, 0);
}

TEST_F(Format3Files, TemplatesByKind)
{
    for (int kind = 0; kind <= 27; ++kind) {
        // Kinds 1 and 3 have a template but no sections; 0, 5, 9 and 27 have neither.
        const bool sections =
            kind == 2 || kind == 4 || (kind >= 6 && kind <= 8) || (kind >= 10 && kind <= 26);
        EXPECT_EQ(m_format->KindHasSections(kind), sections) << kind;
        const bool hasTemplate = sections || kind == 1 || kind == 3;
        EXPECT_EQ(m_format->CreateTemplate(kind) != nullptr, hasTemplate) << kind;
    }
}

// ---- repair ----

TEST_F(Format3Files, RepairLeavesACleanVaultAlone)
{
    // The vault gets one sound example of what the repair steps look at: items, a trashed folder,
    // an attachment and a thumbnail that belongs to an item. The folder is dated now, far too
    // young to be emptied.
    const QByteArray note = NewItem(3, R"({"notesPlain":"n"})");
    NewItem(1, R"({"fields":[{"designation":"username","value":"u"}]})");
    const QByteArray folder = NewUUID().toLatin1();
    ASSERT_TRUE(
        m_format->CreateFolder(folder, {}, true, QDateTime::currentSecsSinceEpoch(), 1, u"Recent trash"));
    ASSERT_TRUE(m_format->CommitFolder(folder));
    ASSERT_TRUE(m_format->AddAttachment(note, {}, QStringLiteral("a.txt"), 0, 0, "a"));
    WriteAll(Thumb("s", QString::fromLatin1(note)), "t");
    const auto before = Snapshot(m_vault.Folder());
    // Both the result and the bytes count: a repair that rewrote files with equal meaning would
    // still fail the comparison.
    EXPECT_FALSE(m_format->RepairVault());
    EXPECT_EQ(Snapshot(m_vault.Folder()), before);
}

TEST_F(Format3Files, RepairRenamesMisnamedItemFiles)
{
    const QByteArray uuid = NewItem(3, "{}");
    const QByteArray text = ReadAll(ItemPath(uuid));
    // The uuid inside the text decides the right file name, so this copy has to move back to the
    // path it came from.
    ASSERT_TRUE(QFile::rename(ItemPath(uuid), Data("copy777")));
    const QByteArray taken = NewItem(3, "{}");
    // Here the proper name is already in use by the item itself. Renaming would overwrite it, so
    // the stray copy stays where it is.
    WriteAll(Data("other777"), ReadAll(ItemPath(taken)));
    // Once parsed, the escaped slashes turn the uuid into ../../../outside. Used as a file name it
    // would lead out of the data folder, so the file keeps its old name.
    WriteAll(Data("escape777"), R"({"uuid":"..\/..\/..\/outside","title":"x"})");
    ASSERT_TRUE(m_format->RepairVault());
    EXPECT_EQ(ReadAll(ItemPath(uuid)), text);
    EXPECT_FALSE(QFileInfo::exists(Data("copy777")));
    EXPECT_TRUE(QFileInfo::exists(Data("other777")));
    EXPECT_TRUE(QFileInfo::exists(Data("escape777")));
    EXPECT_FALSE(QFileInfo::exists(m_vault.Base() + QStringLiteral("/outside.lockmere")));
}

TEST_F(Format3Files, RepairEncryptsItemsWithoutEncryptedDetailsOnlyWhileUnlocked)
{
    const QByteArray uuid = NewItem(3, "{}");
    const std::unique_ptr<TJSONObject> file = ParseJSONObject(ReadAll(ItemPath(uuid)));
    // Builds an item as an import might leave it, with readable secureContents and no encrypted
    // member.
    RemoveJSONMember(file.get(), "encrypted");
    SetJSONString(file.get(), "secureContents", R"({"notesPlain":"imported secret"})", false,
                  TJSONTextKind::Object);
    const QByteArray plain = JSONToText(file.get());
    WriteAll(ItemPath(uuid), plain);

    // Without keys the details can't be encrypted, and dropping them would lose the only copy. The
    // locked run must therefore leave the file byte for byte as it was.
    m_format->ForgetKeys();
    m_format->RepairVault();
    EXPECT_EQ(ReadAll(ItemPath(uuid)), plain);
    ASSERT_TRUE(m_format->Unlock(WidePassword(u"files")));
    ASSERT_TRUE(m_format->RepairVault());
    const QByteArray repaired = ReadAll(ItemPath(uuid));
    EXPECT_FALSE(repaired.contains("imported secret"));
    EXPECT_FALSE(repaired.contains("secureContents"));
    // The caches may still hold the item from before. Clearing them makes the next read decrypt
    // the repaired file, which proves that the text was moved and not just removed.
    m_format->ClearCaches();
    EXPECT_EQ(m_format->GetItemString(uuid, "notesPlain"), QByteArray("imported secret"));
}

TEST_F(Format3Files, RepairDeletesOrphanedThumbnails)
{
    const QByteArray uuid = NewItem(3, "{}");
    // No item has this uuid, so its images and definitions must go in all sizes, while those of
    // the existing item stay.
    const QString orphan = NewUUID();
    for (const char* size : {"s", "m", "l"}) {
        WriteAll(Thumb(size, orphan), "o");
        WriteAll(Thumb(size, orphan + ".def"), "o");
        WriteAll(Thumb(size, QString::fromLatin1(uuid)), "k");
    }
    ASSERT_TRUE(m_format->RepairVault());
    for (const char* size : {"s", "m", "l"}) {
        EXPECT_FALSE(QFileInfo::exists(Thumb(size, orphan)));
        EXPECT_FALSE(QFileInfo::exists(Thumb(size, orphan + ".def")));
        EXPECT_TRUE(QFileInfo::exists(Thumb(size, QString::fromLatin1(uuid))));
    }
}

TEST_F(Format3Files, RepairCutsTheObsoleteStrengthMember)
{
    struct Case
    {
        const char* where;
        std::function<void(TJSONObject*)> add;
    };
    // The member is cut from the middle, from the end and from a nested object where it stands
    // alone. Its values hold commas, a brace and quotes inside strings, so a cut up to the next
    // comma or brace would break the text. At the end, the comma before the member has to go too.
    const Case cases[] = {
        {"middle",
         [](TJSONObject* o) {
             SetJSONString(o, "passwordStrength", R"({"a":1,"b":"x,}"})", false, TJSONTextKind::Object);
             SetJSONInt64(o, "zzz", 1);
         }},
        {"last", [](TJSONObject* o) { SetJSONString(o, "passwordStrength", "weak, very", false); }},
        {"open contents",
         [](TJSONObject* o) {
             SetJSONValue(o, "openContents", ParseJSONObject(R"({"passwordStrength":5})"), false);
         }},
    };
    for (const Case& c : cases) {
        const QByteArray uuid = NewItem(3, "{}");
        const std::unique_ptr<TJSONObject> file = ParseJSONObject(ReadAll(ItemPath(uuid)));
        c.add(file.get());
        WriteAll(ItemPath(uuid), JSONToText(file.get()));
        ASSERT_TRUE(m_format->RepairVault()) << c.where;
        const QByteArray repaired = ReadAll(ItemPath(uuid));
        EXPECT_FALSE(repaired.contains("passwordStrength")) << c.where;
        QByteArray err;
        // A second, strict JSON parser reads the result, so a leftover comma can't slip by because
        // our own parser is lenient.
        EXPECT_EQ(test::RunPython({"-c", "import json,sys;json.load(open(sys.argv[1]))", ItemPath(uuid)}, {},
                                  nullptr, &err),
                  0)
            << c.where << err.constData();
    }
    // An item text that holds only the member is a text of no item at all.
    const QString only = Data(NewUUID() + ".lockmere");
    WriteAll(only, R"({"passwordStrength":3})");
    m_format->RepairVault();
    EXPECT_EQ(ReadAll(only), QByteArray("{}"));
}

TEST_F(Format3Files, RepairEmptiesOnlyOldTombstonesAndTrashedFolders)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The extra 100 seconds put each age clearly past the full day, so the seconds the test takes
    // don't change the outcome.
    const auto daysAgo = [now](int days) { return now - days * 86400 - 100; };
    struct Case
    {
        const char* type;
        bool trashed;
        qint64 updated; // 0: no member
        bool emptied;
    };
    // The limit lies between the 60 and 61 day cases: 5184100 seconds are kept and 5270500 are
    // emptied. Tombstones and sync points go by age alone, whereas a folder must also be trashed.
    // An entry without a date is kept, since its age is unknown, and so is an ordinary trashed
    // item, however old.
    const Case cases[] = {
        {"system.Tombstone", false, daysAgo(61), true},
        {"system.Tombstone", false, daysAgo(60), false},
        {"system.Tombstone", false, daysAgo(59), false},
        {"system.Tombstone", false, 0, false},
        {"system.sync.Point", false, daysAgo(90), true},
        {"system.folder.Regular", true, daysAgo(61), true},
        {"system.folder.Regular", true, daysAgo(3), false},
        {"system.folder.Regular", false, daysAgo(400), false},
        {"securenotes.SecureNote", true, daysAgo(400), false},
    };
    std::vector<QString> paths;
    for (const Case& c : cases) {
        const QString uuid = NewUUID();
        // The texts are put together by hand to control which members exist; a missing updatedAt
        // is a case of its own.
        QByteArray text = R"({"uuid":")" + uuid.toLatin1() + R"(","typeName":")" + c.type + "\"";
        if (c.trashed)
            text += ",\"trashed\":true";
        if (c.updated)
            text += ",\"updatedAt\":" + QByteArray::number(c.updated);
        text += "}";
        paths.push_back(Data(uuid + ".lockmere"));
        WriteAll(paths.back(), text);
    }
    m_format->RepairVault();
    // Paths and cases share their index. An emptied entry keeps its file, with {} as the whole
    // text.
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(ReadAll(paths[i]) == "{}", cases[i].emptied) << cases[i].type << " " << cases[i].updated;
}

TEST_F(Format3Files, RepairRebuildsAMissingPropertyList)
{
    const QByteArray plist = ReadAll(Data("lockmere.keys"));
    QFile::remove(Data("lockmere.keys"));
    ASSERT_TRUE(m_format->RepairVault());
    const QByteArray rebuilt = ReadAll(Data("lockmere.keys"));
    // The rebuilt list has to match the first one byte for byte, so nothing in it may depend on
    // the time or on chance.
    EXPECT_EQ(rebuilt, plist);
    QByteArray out, err;
    // An independent plist reader confirms the format and that the SL5 entry names the key used
    // for items.
    ASSERT_EQ(
        test::RunPython({"-c", "import plistlib,sys;d=plistlib.load(open(sys.argv[1],'rb'));print(d['SL5'])",
                         Data("lockmere.keys")},
                        {}, &out, &err),
        0)
        << err.constData();
    EXPECT_EQ(out.trimmed(), m_format->ItemKeyId());
    // Only a missing list is rebuilt. One that exists is left alone even when its text is no
    // property list, and the repair reports no change.
    WriteAll(Data("lockmere.keys"), "kept as it is");
    EXPECT_FALSE(m_format->RepairVault());
    EXPECT_EQ(ReadAll(Data("lockmere.keys")), QByteArray("kept as it is"));
}

TEST_F(Format3Files, RepairMendsTheIndex)
{
    const QByteArray uuid = NewItem(3, "{}");
    // The index is well formed but lists nothing, so the repair has to notice the item file that
    // has no entry and add it.
    WriteAll(Data("contents.js"), "[]");
    ASSERT_TRUE(m_format->RepairVault());
    EXPECT_TRUE(ReadAll(Data("contents.js")).contains(uuid));
}

} // namespace
} // namespace lm
