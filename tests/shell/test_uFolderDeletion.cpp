// Deleting a user folder, and the share text, on fixture vaults of both formats.
#include "MainTestVault.h"
#include "foundation/uConstants.h"
#include "foundation/uJSON.h"
#include "shell/uFolderDeletion.h"
#include "shell/uShareText.h"
#include "vault/uCategories.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

// MakeTestVault and Unlock in SetUp must be given the same text, or the unlock assertion fails
// before a test body runs.
const QString kPassword = QStringLiteral("correct horse");

// The parameter is a vault format's kind. VaultFolderExtension turns it into the ending of the
// fixture folder's name, so the same tests run once for LmVaultFormatKind and once for 0.
class PaneVault : public ::testing::TestWithParam<int>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString folder = m_dir.filePath(QStringLiteral("Test") + VaultFolderExtension(GetParam()));
        ASSERT_TRUE(test::MakeTestVault(folder, kPassword));
        m_vault.SetLockSound(nullptr);
        m_vault.SetAgentLink(nullptr);
        m_vault.Open(folder);
        ASSERT_TRUE(m_vault.Unlock(NewSecureStringW(kPassword)));
        // Built after the unlock and holding a pointer to m_vault, so it must not outlive the
        // vault.
        m_categories = std::make_unique<TLmCategories>(&m_vault);
    }

    // An empty parent makes a top-level folder, the kind TopFolder can find. The identifier is
    // handed out after the commit, so callers can use it at once as a parent or an item's folder.
    QByteArray Folder(const QByteArray& parent, const QString& title)
    {
        TLmFolderFactory factory(&m_vault, parent, title);
        EXPECT_TRUE(factory.Commit());
        return factory.Uuid();
    }

    QByteArray Login(const QByteArray& folder, const QString& title, bool trashed = false)
    {
        // The inner block ends the factory's life before the item is looked up again and trashed.
        // The password value decodes to pw & "q", so the share test also carries an ampersand and
        // escaped quotes through the JSON and the link.
        QByteArray uuid;
        {
            TLmLoginFactory factory(&m_vault, folder, QStringLiteral("https://a.example/"), title);
            EXPECT_NE(factory.Item(), nullptr);
            factory.Item()->SetDetailsJSON(NewSecureStringA(
                QByteArrayView(R"({"fields":[{"designation":"password","value":"pw & \"q\""}]})")));
            factory.Item()->Save();
            EXPECT_TRUE(factory.Commit());
            uuid = factory.Uuid();
        }
        if (trashed) {
            // Trashing goes through a second item object, built from the stored overview, and is
            // then checked by a fresh lookup.
            CreateItemFromOverview(&m_vault, Find(uuid), false)->SetTrashed(true);
            EXPECT_TRUE(Find(uuid).Trashed);
        }
        return uuid;
    }

    TLmOverview Find(const QByteArray& uuid)
    {
        TLmOverview overview;
        // lmAll is needed because trashed items are looked up here too. A miss marks the test as
        // failed but does not stop it: the caller then gets a default overview.
        EXPECT_TRUE(m_vault.FindOverviewByUuid(uuid, overview, lmAll)) << uuid.constData();
        return overview;
    }

    TLmUserFolder* TopFolder(const QString& title)
    {
        TLmUserFolders* folders = m_categories->GetUserFolders();
        // Loaded again on each call, so a folder deleted a moment ago is gone from the result. The
        // title must match exactly; null means no such top-level folder.
        folders->Load();
        for (int i = 0; i < folders->Count(); ++i)
            if (folders->GetFolder(i)->Title() == title)
                return folders->GetFolder(i);
        return nullptr;
    }

    // Members are destroyed in reverse order: the categories first, then the vault they point to,
    // then the directory the vault's files are in.
    QTemporaryDir m_dir;
    TKeychain m_vault;
    std::unique_ptr<TLmCategories> m_categories;
};

TEST_P(PaneVault, DeleteFolderClearsLiveAndTrashedItemsOfItAndItsSubFolders)
{
    // The answer decides the outcome: 0 cancels, 1 deletes the folders and moves their items to
    // the trash, 2 deletes the folders and keeps live items live, now in no folder.
    for (int answer : {0, 1, 2}) {
        SCOPED_TRACE(answer);
        // The three rounds share one vault, and "Top 0" survives its round, so the answer is made
        // part of the title to keep TopFolder's match unambiguous.
        const QString title = QStringLiteral("Top %1").arg(answer);
        const QByteArray top = Folder({}, title);
        const QByteArray sub = Folder(top, QStringLiteral("Sub"));
        const QByteArray other = Folder({}, QStringLiteral("Other %1").arg(answer));
        const QByteArray inTop = Login(top, "in top");
        const QByteArray inSub = Login(sub, "in sub");
        const QByteArray trashedInSub = Login(sub, "trashed in sub", true);
        const QByteArray elsewhere = Login(other, "elsewhere");

        TLmUserFolder* folder = TopFolder(title);
        ASSERT_NE(folder, nullptr);
        // Two, for "in top" and "in sub": the count goes down into sub-folders but leaves out the
        // trashed login, though the deletion below moves that one as well.
        EXPECT_EQ(CountFolderItems(*folder), 2);
        QString asked;
        const bool deleted = DeleteUserFolder(*folder, [&](const QString& t) {
            asked = t;
            return answer;
        });
        EXPECT_EQ(asked, title);
        EXPECT_EQ(deleted, answer != 0);
        if (answer == 0) {
            // Identifiers are compared in upper case, so a difference in letter case between
            // factory and overview does not matter.
            EXPECT_EQ(Find(inSub).FolderUuid.toUpper(), sub.toUpper());
            EXPECT_NE(TopFolder(title), nullptr);
            continue;
        }
        EXPECT_EQ(TopFolder(title), nullptr);
        for (const QByteArray& uuid : {inTop, inSub, trashedInSub})
            EXPECT_TRUE(Find(uuid).FolderUuid.isEmpty()) << uuid.constData();
        // True for answer 1, false for answer 2. The login trashed beforehand stays in the trash
        // for both, so keeping items does not restore it.
        EXPECT_EQ(Find(inTop).Trashed, answer == 1);
        EXPECT_EQ(Find(inSub).Trashed, answer == 1);
        EXPECT_TRUE(Find(trashedInSub).Trashed);
        EXPECT_EQ(Find(elsewhere).FolderUuid.toUpper(), other.toUpper());
        EXPECT_FALSE(Find(elsewhere).Trashed);
    }
}

TEST_P(PaneVault, EmptyFolderGoesWithoutAQuestion)
{
    Folder({}, QStringLiteral("Empty"));
    TLmUserFolder* folder = TopFolder(QStringLiteral("Empty"));
    ASSERT_NE(folder, nullptr);
    bool asked = false;
    // The callback would answer 0, which cancels, so a deletion that had asked would also fail the
    // EXPECT_TRUE.
    EXPECT_TRUE(DeleteUserFolder(*folder, [&](const QString&) {
        asked = true;
        return 0;
    }));
    EXPECT_FALSE(asked);
    EXPECT_EQ(TopFolder(QStringLiteral("Empty")), nullptr);
}

// The link is opened by other programs than ours: python for the URL and base64 decoding and
// the key derivation, openssl for the decryption, gzip for the unpacking.
TEST_P(PaneVault, ShareLinkOpensWithOpensslAndGzip)
{
    const QByteArray uuid = Login({}, "Bank & Co");
    std::unique_ptr<TLmItem> item = CreateItemFromOverview(&m_vault, Find(uuid), false);
    ASSERT_NE(item, nullptr);
    const QString plain = BuildShareText(*item, false);
    ASSERT_FALSE(plain.isEmpty());
    const QString link = BuildShareText(*item, true);
    ASSERT_TRUE(link.startsWith(QString::fromLatin1(ShareLinkPrefix)));

    // The data is the 8 bytes "Salted__", 8 bytes of salt and the encrypted body. Each MD5 round
    // hashes the previous digest, the password and the salt and adds 16 bytes, so three rounds
    // give the 48 needed: 32 for the key, 16 for the IV. The password arrives as byte values
    // separated by commas.
    const char* script = R"PY(
import base64, hashlib, subprocess, sys, urllib.parse
link, key = sys.argv[1], sys.argv[2]
data = base64.b64decode(urllib.parse.unquote(link.split("?d=", 1)[1]))
assert data[:8] == b"Salted__", data[:8]
salt, body = data[8:16], data[16:]
password = bytes(int(x) for x in key.split(","))
d, prev = b"", b""
while len(d) < 48:
    prev = hashlib.md5(prev + password + salt).digest()
    d += prev
packed = subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", d[:32].hex(), "-iv", d[32:48].hex()],
                        input=body, capture_output=True, check=True).stdout
sys.stdout.buffer.write(subprocess.run(["gzip", "-d", "-c"], input=packed, capture_output=True, check=True).stdout)
)PY";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), link,
                                             QString::fromLatin1(GetShareLinkPassword()->Text().view())});
    // False when python3 cannot be started as well as when it runs past 20 seconds.
    ASSERT_TRUE(python.waitForFinished(20000));
    // The script's asserts and check=True turn a failure in any step into a non-zero exit, with
    // the traceback on standard error.
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    const QByteArray opened = python.readAllStandardOutput();
    EXPECT_EQ(QString::fromUtf8(opened), plain);

    // The expected text is put together here from the item's export plus the category pair. JSON
    // texts are compared as strings, so the pair has to come last in both.
    std::unique_ptr<TJSONObject> expected = item->Format().ItemExportJson(uuid);
    ASSERT_NE(expected, nullptr);
    expected->AddPair(std::make_unique<TJSONPair>("categoryUUID", false, QStringLiteral("001")));
    EXPECT_EQ(plain, expected->JsonText());
    EXPECT_TRUE(plain.contains(QStringLiteral("\"categoryUUID\":\"001\"")));
}

INSTANTIATE_TEST_SUITE_P(Formats, PaneVault, ::testing::Values(LmVaultFormatKind, 0));

} // namespace
} // namespace lm
