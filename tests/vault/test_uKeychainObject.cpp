// The vault object: opening a folder in its format, unlocking and locking with their events and
// sounds, the agent's keys-file reload, and moving the vault folder.
#include "FolderFormat.h"
#include "foundation/uExceptions.h"
#include "foundation/uIntegrationServices.h"
#include "foundation/uSettings.h"
#include "tests/platform/PrivateRuntime.h"
#include "vault/uKeychain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lm::test {
namespace {

// A test installs this through SetIntegrationServices to make the vault take its own process for
// the agent's, on which both the choice of who plays the lock sounds and the reload of a changed
// keys file depend.
class TAgentServices final : public TNullIntegrationServices
{
  public:
    bool IsAgentProcess() const override { return true; }
};

// Counts and keeps what the vault reports through its callbacks, so that a test can check how
// often each one came and in what order the lock events arrived.
struct TEvents
{
    struct TLockEvent
    {
        QString Password; // "<nil>" for none
        quint8 Flags;
    };
    std::vector<TLockEvent> Locks;
    int Changes = 0;
    int BeforeChanges = 0;

    // The callbacks hold a pointer to this object, so it must stay where it is for as long as the
    // vault may call them.
    void Attach(TKeychain& vault)
    {
        // A null password comes with a lock and a set one with an unlock; the "<nil>" text keeps a
        // missing password apart from an empty one.
        vault.SetOnLockChange([this](TKeychain&, const ISecureStringW& password, quint8 flags) {
            Locks.push_back({password ? password->Text() : QStringLiteral("<nil>"), flags});
        });
        vault.SetOnChange([this](TKeychain&) { ++Changes; });
        vault.SetOnBeforeChange([this](TKeychain&) { ++BeforeChanges; });
    }
};

class KeychainObject : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Settings outlast a single test and some tests change these two, so each test starts from
        // the same pair: sounds on and global unlock off, with which the main program plays the
        // sounds itself.
        WriteSettingBool(siSounds, true);
        WriteSettingBool(siGlobalUnlock, false);
        m_events.Attach(m_vault);
    }
    // The services are global; left in place, an agent's would make the next test's vault behave
    // as the agent.
    void TearDown() override { SetIntegrationServices(nullptr); }

    QString Folder(const QString& name) const { return m_dir.filePath(name); }
    QString MakeVault(const QString& name, bool lmvault, QByteArrayView password = "secret")
    {
        const QString folder = Folder(name);
        MakeTestVault(folder, lmvault, password);
        return folder;
    }
    static ISecureStringW Password(QStringView text) { return NewSecureStringW(text); }

    QTemporaryDir m_dir;
    TFolderKeychain m_vault;
    TEvents m_events;
};

TEST_F(KeychainObject, OpensAFolderInTheFormatItHolds)
{
    const QString terva = MakeVault("a.tervakeychain", false);
    m_vault.Open(terva);
    EXPECT_EQ(m_vault.Path(), terva);
    EXPECT_FALSE(m_vault.GetFormat()->IsCloudKeychain());
    EXPECT_TRUE(m_vault.IsLocked());
    EXPECT_EQ(m_vault.Format()->Loads, 1);
    EXPECT_EQ(m_events.BeforeChanges, 1);
    EXPECT_EQ(m_events.Changes, 1);
    // The new vault is locked from the start, so opening it is no change of lock and raises no
    // lock event.
    EXPECT_TRUE(m_events.Locks.empty());
    EXPECT_NE(m_vault.KeysFileAge(), 0);
}

TEST_F(KeychainObject, TheSamePathOpensNothingButAnotherSpellingOpensAgain)
{
    const QString lower = MakeVault("v.lmvault", true);
    const QString upper = MakeVault("V.lmvault", true);
    m_vault.Open(lower);
    m_vault.Open(lower);
    // A slash at the end still names the open folder, so three calls to Open make one change.
    m_vault.Open(lower + u'/');
    EXPECT_EQ(m_events.BeforeChanges, 1);
    EXPECT_EQ(m_events.Changes, 1);
    // The two names differ in case alone but are two folders. A comparison that ignored case would
    // keep "v.lmvault" open and leave Changes at 1.
    m_vault.Open(upper);
    EXPECT_EQ(m_vault.Path(), upper);
    EXPECT_EQ(m_events.Changes, 2);
}

TEST_F(KeychainObject, OpeningAnotherKindLocksTheUnlockedVaultAndSwapsTheFormat)
{
    m_vault.Open(MakeVault("a.tervakeychain", false));
    ASSERT_TRUE(m_vault.Unlock(Password(u"secret")));
    // Drops the unlock event, so that the one event counted below is the lock that Open causes.
    m_events.Locks.clear();
    const QString lmvault = MakeVault("b.lmvault", true, "other");
    m_vault.Open(lmvault);
    ASSERT_EQ(m_events.Locks.size(), 1u);
    EXPECT_EQ(m_events.Locks[0].Flags, lcVault);
    EXPECT_EQ(m_events.Locks[0].Password, QStringLiteral("<nil>"));
    EXPECT_TRUE(m_vault.GetFormat()->IsCloudKeychain());
    EXPECT_EQ(m_vault.Path(), lmvault);
    EXPECT_EQ(m_events.Changes, 2);
    EXPECT_TRUE(m_vault.IsLocked());
}

TEST_F(KeychainObject, AnotherFolderOfTheSameKindNeverKeepsTheOldKeys)
{
    m_vault.Open(MakeVault("a.lmvault", true, "first"));
    TCloudKeychainFormat* first = m_vault.GetFormat();
    // A keys file this format cannot read leaves its keys as they were; the vault must not
    // carry them over to the new folder.
    const QString damaged = MakeVault("b.lmvault", true, "");
    m_vault.Open(damaged);
    // Both folders are of the same kind, yet the format object must be a new one: with the old one
    // kept, its keys would still be there and "first" would unlock the wrong vault.
    EXPECT_NE(m_vault.GetFormat(), first);
    EXPECT_FALSE(m_vault.Unlock(Password(u"first")));
}

TEST_F(KeychainObject, AFolderWithoutKeysFileRaisesAndLeavesTheVaultAsItWas)
{
    const QString terva = MakeVault("a.tervakeychain", false);
    m_vault.Open(terva);
    ASSERT_TRUE(m_vault.Unlock(Password(u"secret")));
    TCloudKeychainFormat* before = m_vault.GetFormat();
    // The message names the keys file of the folder's own kind, by its name or else its layout.
    struct Case
    {
        const char* folder;
        const char* inside;
        const char* missing;
    };
    // The name decides first, its ending matched in either case, as "c.LMVAULT" shows. "e" and "f"
    // have no telling ending, so the folders inside decide, and "g", which has neither, falls back
    // to the data/default layout.
    const Case cases[] = {
        {"b.lmvault", "default", "/default/profile.js"},
        {"c.LMVAULT", "", "/default/profile.js"},
        {"d.tervakeychain", "data/default", "/data/default/encryptionKeys.js"},
        {"e", "default", "/default/profile.js"},
        {"f", "data/default", "/data/default/encryptionKeys.js"},
        {"g", "", "/data/default/encryptionKeys.js"},
    };
    for (const Case& c : cases) {
        const QString empty = Folder(c.folder);
        // Makes the folders but no keys file, so the missing file is the only reason for Open to
        // fail.
        QDir().mkpath(empty + u'/' + QString::fromLatin1(c.inside));
        try {
            m_vault.Open(empty);
            // Reached only when Open did not throw; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "no exception for " << c.folder;
        } catch (const ELockmere& e) {
            EXPECT_EQ(e.Message().toStdString(),
                      (empty + QString::fromLatin1(c.missing) + " does not exist.").toStdString());
        }
        EXPECT_EQ(m_vault.Path(), terva);
        // The same pointer shows that the format was not replaced, not even by another one of the
        // same kind.
        EXPECT_EQ(m_vault.GetFormat(), before);
        EXPECT_FALSE(m_vault.GetFormat()->IsCloudKeychain());
    }
    // The vault was unlocked before the loop, so a failed Open keeps the folder and the format but
    // does lock. The old keys are still loaded, as the password unlocks it again.
    EXPECT_TRUE(m_vault.IsLocked());
    EXPECT_TRUE(m_vault.Unlock(Password(u"secret")));
}

TEST_F(KeychainObject, UnlockAndLockNotifyWithSoundsOnlyOnChange)
{
    m_vault.Open(MakeVault("a.lmvault", true));
    EXPECT_FALSE(m_vault.Unlock(Password(u"wrong")));
    EXPECT_TRUE(m_events.Locks.empty());
    EXPECT_TRUE(m_vault.Spy->Played.isEmpty());
    // A wrong password also goes through the busy state; one beginning with a depth of 0
    // afterwards shows that the failed attempt ended it again.
    EXPECT_EQ(m_vault.Spy->BusyBegins, 1);
    EXPECT_EQ(m_vault.Spy->BusyDepth, 0);

    ASSERT_TRUE(m_vault.Unlock(Password(u"secret")));
    ASSERT_EQ(m_events.Locks.size(), 1u);
    EXPECT_EQ(m_events.Locks[0].Password, QStringLiteral("secret"));
    EXPECT_EQ(m_events.Locks[0].Flags, lcVault);

    m_vault.Lock(3);
    // The vault is already locked here, so this call must add neither an event nor a sound: two
    // events in all, one for the unlock and one for the first lock.
    m_vault.Lock(3);
    ASSERT_EQ(m_events.Locks.size(), 2u);
    // The flags given to Lock reach the event unchanged.
    EXPECT_EQ(m_events.Locks[1].Flags, 3);
    EXPECT_EQ(m_events.Locks[1].Password, QStringLiteral("<nil>"));
    EXPECT_EQ(m_vault.Spy->Played, QStringList({"lockOpening", "lockClosing"}));
}

TEST_F(KeychainObject, WhoPlaysTheLockSound)
{
    struct Case
    {
        bool agent, sounds, globalUnlock, plays;
    };
    // With sounds on, the global unlock setting picks the player: when it is off the main program
    // plays, when it is on the agent does and the main program stays silent. With sounds off
    // neither plays.
    const Case cases[] = {
        {false, true, false, true},  {false, true, true, false},   {true, true, true, true},
        {true, false, false, false}, {false, false, false, false},
    };
    const QString folder = MakeVault("a.lmvault", true);
    for (const Case& c : cases) {
        SetIntegrationServices(c.agent ? std::make_unique<TAgentServices>() : nullptr);
        WriteSettingBool(siSounds, c.sounds);
        WriteSettingBool(siGlobalUnlock, c.globalUnlock);
        // A new vault for each case starts with an empty list of played sounds, so the unlock
        // alone accounts for the 0 or 1 expected.
        TFolderKeychain vault;
        vault.Open(folder);
        ASSERT_TRUE(vault.Unlock(Password(u"secret")));
        EXPECT_EQ(vault.Spy->Played.size(), c.plays ? 1 : 0)
            << "agent " << c.agent << " sounds " << c.sounds << " global " << c.globalUnlock;
    }
}

TEST_F(KeychainObject, TheAgentReloadsAChangedKeysFileBeforeUnlocking)
{
    const QString folder = MakeVault("a.lmvault", true, "old");
    m_vault.Open(folder);
    // Installed after Open, so the agent's behaviour shows in Unlock alone. The first unlock finds
    // the keys file unchanged and Loads stays at 1.
    SetIntegrationServices(std::make_unique<TAgentServices>());
    EXPECT_TRUE(m_vault.Unlock(Password(u"old")));
    EXPECT_EQ(m_vault.Format()->Loads, 1);
    m_vault.Lock(lcVault);

    // The main program changed the master password.
    MakeTestVault(folder, true, "new");
    // The reload has to come before the password is tried, since the keys loaded earlier would
    // refuse "new".
    EXPECT_TRUE(m_vault.Unlock(Password(u"new")));
    EXPECT_EQ(m_vault.Format()->Loads, 2);
    m_vault.Lock(lcVault);
    EXPECT_TRUE(m_vault.Unlock(Password(u"new")));
    // The reload also noted the file's new state, so a further unlock does not load it again.
    EXPECT_EQ(m_vault.Format()->Loads, 2);
}

TEST_F(KeychainObject, TheMainProgramNeverReloadsOnUnlock)
{
    const QString folder = MakeVault("a.lmvault", true, "old");
    m_vault.Open(folder);
    MakeTestVault(folder, true, "new");
    // Without the agent's services the vault keeps the keys it loaded on opening, so the new
    // password fails although the file on disk would accept it.
    EXPECT_FALSE(m_vault.Unlock(Password(u"new")));
    EXPECT_EQ(m_vault.Format()->Loads, 1);
}

// Starts each test with an open lmvault folder that holds a band file and an attachment. That
// opening has already raised Changes and BeforeChanges to 1, the base for the counts in the tests.
class KeychainMove : public KeychainObject
{
  protected:
    void SetUp() override
    {
        KeychainObject::SetUp();
        m_source = MakeVault("home/a.lmvault", true);
        WriteTestFile(m_source + "/default/band_0.js", "ld({\"items\":[]});");
        // Large enough that a copy cut short would show in the size, which SourceIntact and the
        // move test compare.
        WriteTestFile(m_source + "/default/1.attachment", QByteArray(100000, 'x'));
        m_vault.Open(m_source);
    }
    bool SourceIntact() const
    {
        return QFile::exists(m_source + "/default/profile.js") &&
               QFileInfo(m_source + "/default/1.attachment").size() == 100000;
    }
    QString m_source;
};

TEST_F(KeychainMove, RefusesTheVaultItselfAndFoldersInsideOrAroundIt)
{
    // The first four spell the vault's own path in different ways, so the paths must be normalised
    // before they are compared. The next two lie inside the vault, and the last is its parent
    // folder.
    const QString refused[] = {
        m_source,
        m_source + "/",
        m_source + "/.",
        Folder("home/../home/a.lmvault"),
        m_source + "/default/nested.lmvault",
        m_source + "/sub/deeper.lmvault",
        Folder("home"),
    };
    for (const QString& target : refused) {
        EXPECT_FALSE(m_vault.MoveTo(target)) << target.toStdString();
        EXPECT_EQ(m_vault.Path(), m_source);
        EXPECT_TRUE(SourceIntact()) << target.toStdString();
    }
    // A refusal must come before any folder is made, or the vault would be left with a stray
    // folder inside it.
    EXPECT_FALSE(QFileInfo::exists(m_source + "/default/nested.lmvault"));
    EXPECT_EQ(m_vault.Spy->AgentPosts, 0);
    // The one change is the opening in SetUp; a refused move reports nothing.
    EXPECT_EQ(m_events.Changes, 1);
}

TEST_F(KeychainMove, RefusesALinkToTheVault)
{
    // The link's path has nothing in common with the vault's, so comparing names is not enough:
    // the link must be followed. The second target below would put the copy inside the vault
    // itself.
    const QString link = Folder("link.lmvault");
    ASSERT_TRUE(QFile::link(m_source, link));
    EXPECT_FALSE(m_vault.MoveTo(link));
    EXPECT_FALSE(m_vault.MoveTo(link + "/inner"));
    EXPECT_TRUE(SourceIntact());
}

TEST_F(KeychainMove, MovesToANewFolderAndRemovesTheOldOne)
{
    // Neither "elsewhere" nor "deep" exists yet, so the move has to make the parent folders too.
    const QString target = Folder("elsewhere/deep/b.lmvault");
    ASSERT_TRUE(m_vault.MoveTo(target));
    EXPECT_EQ(m_vault.Path(), target);
    EXPECT_EQ(m_events.Changes, 2);
    // Still the 1 from SetUp: a move reports the change afterwards but does not announce it
    // beforehand, unlike Open.
    EXPECT_EQ(m_events.BeforeChanges, 1);
    EXPECT_EQ(m_vault.Spy->AgentPosts, 1);
    EXPECT_FALSE(QFileInfo::exists(m_source));
    EXPECT_EQ(ReadFileText(target + "/default/band_0.js"), QByteArray("ld({\"items\":[]});"));
    EXPECT_EQ(QFileInfo(target + "/default/1.attachment").size(), 100000);
    // Hidden entries are listed as well, so that a working folder left beside the target would be
    // noticed.
    EXPECT_EQ(
        QDir(Folder("elsewhere/deep")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"b.lmvault"});
    EXPECT_TRUE(m_vault.Unlock(Password(u"secret")));
}

TEST_F(KeychainMove, MovesWithoutARunningAgent)
{
    // With no agent to tell, the move must still go through.
    m_vault.Spy->AgentRuns = false;
    EXPECT_TRUE(m_vault.MoveTo(Folder("b.lmvault")));
    EXPECT_EQ(m_vault.Path(), Folder("b.lmvault"));
}

TEST_F(KeychainMove, AFailedCopyChangesNothing)
{
    // A file where a parent folder should be: the copy cannot even begin.
    WriteTestFile(Folder("plain"), "x");
    EXPECT_FALSE(m_vault.MoveTo(Folder("plain/b.lmvault")));
    // An occupied destination is never merged into.
    WriteTestFile(Folder("full.lmvault/keep.txt"), "mine");
    EXPECT_FALSE(m_vault.MoveTo(Folder("full.lmvault")));
    EXPECT_EQ(ReadFileText(Folder("full.lmvault/keep.txt")), QByteArray("mine"));
    EXPECT_EQ(m_vault.Path(), m_source);
    EXPECT_TRUE(SourceIntact());
}

TEST_F(KeychainMove, AnUnreadableSourceFileStopsTheMoveWithTheSourceKept)
{
    // File permissions do not stop root from reading, so the copy would succeed and the test would
    // prove nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const QString secret = m_source + "/default/1.attachment";
    ASSERT_EQ(chmod(QFile::encodeName(secret).constData(), 0), 0);
    EXPECT_FALSE(m_vault.MoveTo(Folder("b.lmvault")));
    // Gives the file its rights back straight after the move, before the checks can end the test.
    chmod(QFile::encodeName(secret).constData(), 0600);
    EXPECT_EQ(m_vault.Path(), m_source);
    EXPECT_TRUE(SourceIntact());
    // The part copied before the unreadable file must not stay behind as a half vault.
    EXPECT_FALSE(QFileInfo::exists(Folder("b.lmvault")));
}

} // namespace
} // namespace lm::test

namespace lm::test {
namespace {

TEST(KeychainHost, NoAgentWindowNoMessage)
{
    // A user's own agent, or another test's, would answer in the shared runtime folder.
    const TPrivateRuntime runtime;
    // With no agent in the private folder, the link reports false instead of raising an error.
    EXPECT_FALSE(NewAgentLink()->PostLock());
}

} // namespace
} // namespace lm::test
