// The Dropbox client and folder found from the client's own files in a stand-in home folder,
// and the vault folders found in the Dropbox folder.
#include "foundation/uDropbox.h"

#include "foundation/uIntegrationServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Creates missing parent folders. A file that cannot be opened ends this helper with a failure,
// but not the test that called it.
void WriteFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text);
}

// HOME points at a fresh folder while the fixture lives.
class DropboxHome : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // The environment belongs to the whole process, so the old value is kept for TearDown to
        // put back.
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(Home()));
    }
    void TearDown() override { qputenv("HOME", m_oldHome); }

    QString Home() const { return m_home.path(); }
    void WriteInfo(const QByteArray& json)
    {
        WriteFile(Home() + QStringLiteral("/.dropbox/info.json"), json);
    }
    // The folder goes into the JSON as it is, without escaping, so it must not contain a double
    // quote or a backslash. An apostrophe is fine.
    static QByteArray InfoFor(const QString& folder)
    {
        return R"({"personal": {"path": ")" + folder.toUtf8() + R"(", "host": 123, "is_team": false}})";
    }

  private:
    QTemporaryDir m_home;
    QByteArray m_oldHome;
};

TEST_F(DropboxHome, FolderFromTheClientsInfoFile)
{
    const QString standard = Home() + QStringLiteral("/Dropbox/");
    const QString elsewhere = Home() + QStringLiteral("/sync/Ann's Dropbox");
    // Only this folder is created. The standard one never is, yet it is the expected answer
    // whenever the info file names no usable folder.
    QDir().mkpath(elsewhere);
    const struct
    {
        const char* name;
        QByteArray info; // empty: no info file
        QString folder;
    } cases[] = {
        {"no info file", {}, standard},
        {"personal folder", InfoFor(elsewhere), elsewhere + u'/'},
        {"personal folder with trailing slash", InfoFor(elsewhere + u'/'), elsewhere + u'/'},
        {"personal folder missing", InfoFor(Home() + QStringLiteral("/gone")), standard},
        {"relative folder", InfoFor(QStringLiteral("sync/Ann's Dropbox")), standard},
        {"business account only", R"({"business": {"path": "/srv"}})", standard},
        {"not JSON", "personal path", standard},
        {"damaged JSON", R"({"personal": {"path": ")", standard},
        {"script, not data", "eval('{\"personal\":{\"path\":\"/\"}}')", standard},
    };
    for (const auto& c : cases) {
        // Removes the file of the row before, so that a row without info really has none.
        QFile::remove(Home() + QStringLiteral("/.dropbox/info.json"));
        if (!c.info.isEmpty())
            WriteInfo(c.info);
        EXPECT_EQ(GetDropboxFolder(), c.folder) << c.name;
    }
}

TEST_F(DropboxHome, InstalledWhenTheClientIsFound)
{
    // The machine running the test may have a launcher of its own, so the expected result depends
    // on it.
    const bool systemLauncher = QFileInfo::exists(QStringLiteral("/usr/bin/dropbox"));
    EXPECT_EQ(GetDropboxClientPath().isEmpty(), !systemLauncher);
    const QString client = Home() + QStringLiteral("/.dropbox-dist/dropboxd");
    WriteFile(client, "#!/bin/sh\n");
    // The client in the home folder must be returned even where the system launcher exists as
    // well.
    EXPECT_EQ(GetDropboxClientPath(), client);
    EXPECT_TRUE(IsDropboxInstalled());
}

TEST_F(DropboxHome, VaultsAtMostTwoFoldersDown)
{
    const QString dropbox = Home() + QStringLiteral("/Box");
    WriteInfo(InfoFor(dropbox));
    // The vaults in a/b lie two folders down and are found; a/b/c is one too many. Endings match
    // in any letter case. Not found are a vault inside another vault, a plain file with the right
    // ending and a folder with another ending.
    const QStringList made{"Top.lmvault",        "a/One.tervakeychain",       "a/b/Two.LMVAULT",
                           "a/b/c/Deep.lmvault", "Top.lmvault/Inner.lmvault", "a/b/file.lmvault",
                           "a/Other.vault"};
    for (const QString& path : made) {
        if (path.startsWith(u"a/b/file"))
            WriteFile(dropbox + u'/' + path, "not a folder");
        else
            QDir().mkpath(dropbox + u'/' + path);
    }
    QStringList found = FindDropboxVaults();
    // Sorted, so that the test does not depend on the order of the search. Capitals come before
    // small letters, which puts Top first.
    found.sort();
    EXPECT_EQ(found, (QStringList{dropbox + QStringLiteral("/Top.lmvault"),
                                  dropbox + QStringLiteral("/a/One.tervakeychain"),
                                  dropbox + QStringLiteral("/a/b/Two.LMVAULT")}));

    EXPECT_TRUE(IsDropboxVault(dropbox + QStringLiteral("/a/One.tervakeychain")));
    // Compared as the file system does: another letter case is another folder.
    EXPECT_FALSE(IsDropboxVault(dropbox + QStringLiteral("/a/one.TERVAKEYCHAIN")));
    // A slash at the end does not matter. The paths refused below exist, but the search does not
    // reach them.
    EXPECT_TRUE(IsDropboxVault(dropbox + QStringLiteral("/Top.lmvault/")));
    EXPECT_FALSE(IsDropboxVault(dropbox + QStringLiteral("/a/b/c/Deep.lmvault")));
    EXPECT_FALSE(IsDropboxVault(dropbox + QStringLiteral("/Top.lmvault/Inner.lmvault")));
    EXPECT_FALSE(IsDropboxVault(QString()));
}

} // namespace
} // namespace lm
