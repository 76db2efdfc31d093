// The vaults of a Dropbox folder in a stand-in home: which one is offered, what the pointer
// file may change, how it is written, and the counts the browse dialog shows.
#include "integration/uDropbox.h"

#include "foundation/uDropbox.h"
#include "foundation/uIntegrationServices.h"
#include "integration/uAgentProcs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

// QFile does not create missing parent folders, so they are made first. Truncating keeps the tail
// of a longer earlier text out of a rewritten file. A failed open ends only this helper; the test
// carries on with the failure recorded.
void WriteFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text);
}

// A file that is missing and one that is empty both come back as an empty array.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// HOME is a fresh folder with the Dropbox client installed and its folder at ~/Box.
class DropboxVaults : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // The real HOME must be read before the next line replaces it, because TearDown restores
        // it from this copy for the tests that follow.
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_home.path()));
        WriteFile(Home() + QStringLiteral("/.dropbox-dist/dropboxd"), "#!/bin/sh\n");
        QDir().mkpath(Box());
        WriteInfo(Box());
    }
    void TearDown() override { qputenv("HOME", m_oldHome); }

    QString Home() const { return m_home.path(); }
    QString Box() const { return Home() + QStringLiteral("/Box"); }
    QString Pointer() const { return Box() + u'/' + QLatin1String(kDropboxPointerFile); }
    // The folder goes into the JSON as it is, without escaping, so it must hold no quotation mark
    // or backslash.
    void WriteInfo(const QString& folder)
    {
        WriteFile(Home() + QStringLiteral("/.dropbox/info.json"),
                  R"({"personal": {"path": ")" + folder.toUtf8() + R"("}})");
    }
    // An lmvault folder whose band file holds `live` live items and one trashed one.
    QString MakeVault(const QString& relative, int live = 1)
    {
        // The path is joined as plain text, so a relative name such as ../Outside.lmvault makes a
        // vault beside the Dropbox folder rather than in it.
        const QString vault = Box() + u'/' + relative;
        WriteFile(vault + QStringLiteral("/default/profile.js"), "var profile={\"uuid\":\"P\"};");
        // The trashed item comes first so that each live one can be added with a leading comma.
        // With live = 2 the band holds T0, L0 and L1, and with 0 it is still a well-formed object.
        QByteArray band = "ld({\"T0\":{\"uuid\":\"T0\",\"category\":\"001\",\"trashed\":true}";
        for (int i = 0; i < live; ++i)
            band += ",\"L" + QByteArray::number(i) + "\":{\"uuid\":\"L" + QByteArray::number(i) +
                    "\",\"category\":\"001\"}";
        WriteFile(vault + QStringLiteral("/default/band_0.js"), band + "});");
        return vault;
    }

  private:
    QTemporaryDir m_home;
    QByteArray m_oldHome;
};

// a/b/x.lmvault lies below two folders and is the only one listed; a/b/c/x.lmvault lies below
// three and is left out.
TEST_F(DropboxVaults, FoundAtMostTwoFoldersDownAndNeverInsideAVault)
{
    const QString found = MakeVault(QStringLiteral("a/b/x.lmvault"));
    MakeVault(QStringLiteral("a/b/c/x.lmvault"));
    MakeVault(QStringLiteral("a/b/x.lmvault/inner.lmvault"));
    EXPECT_EQ(OrderedDropboxVaults(Box() + u'/'), QStringList{found});
    EXPECT_EQ(FindDropboxVault(false).toStdString(), found.toStdString());
    EXPECT_TRUE(IsDropboxVault(found));
    // This path differs from the vault found above only in the case of the x, so the check must
    // not fold case.
    EXPECT_FALSE(IsDropboxVault(Box() + QStringLiteral("/a/b/X.lmvault")));
}

TEST_F(DropboxVaults, FolderFromTheHostFileElseTheInfoFile)
{
    const QString hosted = Home() + QStringLiteral("/Hosted Box");
    QDir().mkpath(hosted);
    const QByteArray encoded = hosted.toUtf8().toBase64();
    // The folder is the base64 text on the second line, with LF or CRLF endings. A host file that
    // gives no existing absolute folder there is passed over, and the answer comes from info.json,
    // which SetUp pointed at Box. The expected folders end in a slash.
    const struct
    {
        const char* name;
        const char* file;
        QByteArray text;
        QString folder;
    } cases[] = {
        {"two lines", "host.db", "c2VjcmV0\n" + encoded + "\n", hosted + u'/'},
        {"the newer file", "host.dbx", "x\r\n" + encoded + "\r\n", hosted + u'/'},
        {"one line falls through", "host.db", encoded + "\n", Box() + u'/'},
        {"not base64", "host.db", "x\n%%%\n", Box() + u'/'},
        {"a missing folder", "host.db", "x\n" + QByteArray("/nowhere/at/all").toBase64(), Box() + u'/'},
        {"a relative folder", "host.db", "x\n" + QByteArray("Box").toBase64(), Box() + u'/'},
    };
    for (const auto& c : cases) {
        // Both names are removed before each case, or a host.dbx left by one case could answer for
        // the next.
        QFile::remove(Home() + QStringLiteral("/.dropbox/host.db"));
        QFile::remove(Home() + QStringLiteral("/.dropbox/host.dbx"));
        WriteFile(Home() + QStringLiteral("/.dropbox/") + QLatin1String(c.file), c.text);
        EXPECT_EQ(GetDropboxFolder(), c.folder) << c.name;
    }
}

TEST_F(DropboxVaults, ThePointerOnlyReordersTheVaultsFound)
{
    const QString alpha = MakeVault(QStringLiteral("Alpha.lmvault"));
    const QString beta = MakeVault(QStringLiteral("Team/Beta.lmvault"));
    // This vault really exists, so the pointer ../Outside.lmvault must be refused for where it
    // leads and not because nothing is there.
    MakeVault(QStringLiteral("../Outside.lmvault"));
    // Taken while there is no pointer file yet, so it is the plain search order. The cases below
    // fall back to it, and the test need not know which of the two vaults comes first.
    const QString firstFound = OrderedDropboxVaults(Box() + u'/').value(0);
    const struct
    {
        // Surrounding blanks, a line ending and a leading ./ are tolerated. A path with .. in it
        // is not followed, even when it leads back to a listed vault as Team/../Team/Beta.lmvault
        // does. A name in the wrong case or of a missing vault also leaves the search order alone.
        const char* pointer;
        QString expected;
    } cases[] = {
        {"Team/Beta.lmvault", beta},
        {"Alpha.lmvault", alpha},
        {"  Team/Beta.lmvault\r\n", beta},
        {"./Team/Beta.lmvault", beta},
        {"Team/../Team/Beta.lmvault", firstFound},
        {"../Outside.lmvault", firstFound},
        {"../x", firstFound},
        {"/etc", firstFound},
        {"Gone.lmvault", firstFound},
        {"team/beta.LMVAULT", firstFound},
        {"", firstFound},
    };
    for (const auto& c : cases) {
        WriteFile(Pointer(), c.pointer);
        // Two vaults whatever the pointer says: it neither adds the one outside nor drops one that
        // it fails to name.
        EXPECT_EQ(OrderedDropboxVaults(Box() + u'/').size(), 2) << c.pointer;
        EXPECT_EQ(FindDropboxVault(false).toStdString(), c.expected.toStdString()) << c.pointer;
    }
}

TEST_F(DropboxVaults, WritingThePointer)
{
    const QString outside = Home() + QStringLiteral("/Elsewhere/Mine.lmvault");
    WriteFile(outside + QStringLiteral("/default/profile.js"), "var profile={};");
    WriteDropboxVaultPointer(outside);
    EXPECT_FALSE(QFileInfo::exists(Pointer()));

    const QString foreign = MakeVault(QStringLiteral("Ünïcødé/Tresor.lmvault"));
    // The vault is passed with a trailing slash, which must not end up in the pointer file.
    WriteDropboxVaultPointer(foreign + u'/');
    QProcess python;
    // Python reads the file as strict UTF-8 and prints it escaped to ASCII, so the output does not
    // depend on the console's encoding. Ü shows as \xdc, and a byte order mark or a line break
    // would show up as an escape too.
    python.start(QStringLiteral(LM_PYTHON),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys; sys.stdout.buffer.write(open(sys.argv[1], "
                                 "encoding='utf-8').read().encode('unicode_escape'))"),
                  Pointer()});
    ASSERT_TRUE(python.waitForFinished(10000));
    EXPECT_EQ(python.readAllStandardOutput(), QByteArray("\\xdcn\\xefc\\xf8d\\xe9/Tresor.lmvault"));
    EXPECT_EQ(ReadDropboxVaultPointer(Box() + u'/'), foreign);

    // Naming the same vault again leaves the file as it is.
    const QByteArray padded = QStringLiteral("  Ünïcødé/Tresor.lmvault\n").toUtf8();
    // The padding still names the same vault, but a fresh write would drop it, so the unchanged
    // bytes show that the file was left alone. The modification time also covers a rewrite with
    // equal bytes.
    WriteFile(Pointer(), padded);
    const QDateTime written = QFileInfo(Pointer()).lastModified();
    WriteDropboxVaultPointer(foreign);
    EXPECT_EQ(ReadFile(Pointer()), padded);
    EXPECT_EQ(QFileInfo(Pointer()).lastModified(), written);

    // Without the client nothing is written.
    const QString other = MakeVault(QStringLiteral("Other.lmvault"));
    QFile::remove(Home() + QStringLiteral("/.dropbox-dist/dropboxd"));
    // Removing the client from this HOME need not be enough on every machine, so the check runs
    // only where IsDropboxInstalled now says no. The pointer must then still name the earlier
    // vault.
    if (!IsDropboxInstalled()) {
        WriteDropboxVaultPointer(other);
        EXPECT_EQ(ReadDropboxVaultPointer(Box() + u'/'), foreign);
    }
}

TEST_F(DropboxVaults, ItemCountsAndUsableVaults)
{
    EXPECT_FALSE(DropboxHasUsableVault());
    // A folder with the right name and an empty default folder is not a usable vault, and counting
    // it gives 0.
    const QString broken = Box() + QStringLiteral("/Broken.lmvault");
    QDir().mkpath(broken + QStringLiteral("/default"));
    EXPECT_FALSE(DropboxHasUsableVault());
    EXPECT_EQ(CountVaultItems(broken), 0);

    const QString vault = MakeVault(QStringLiteral("Good.lmvault"), 3);
    // Of all the bands only the three live items of band_0 count. The trashed T0, the item of
    // category 099, the damaged band and the band whose file name has a copy suffix add nothing,
    // and the damaged one does not stop the count.
    WriteFile(vault + QStringLiteral("/default/band_1.js"),
              "ld({\"S\":{\"uuid\":\"S\",\"category\":\"099\"}});");
    WriteFile(vault + QStringLiteral("/default/band_2.js"), "damaged {");
    WriteFile(vault + QStringLiteral("/default/band_3 (copy).js"), "ld({\"C\":{\"category\":\"001\"}});");
    EXPECT_EQ(CountVaultItems(vault), 3);
    // One good vault is enough, although Broken.lmvault is still there beside it.
    EXPECT_TRUE(DropboxHasUsableVault());
    EXPECT_EQ(CountVaultItems(Box() + QStringLiteral("/Gone.lmvault")), 0);
}

} // namespace
} // namespace lm
