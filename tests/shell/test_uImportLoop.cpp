// The import loop over a real vault: the question policy, the replace question, skipped kinds,
// folder paths made once, attachments taken only from inside the import file's folder, records
// written in batches, and icon downloads held back while a run imports.
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uIntegrationServices.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "shell/uImportLoop.h"
#include "shell/uNewVault.h"
#include "tests/support/TestSupport.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uLoginFields.h"
#include "vault/uPasswordStrength.h"
#include "vault/uVaultFolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace lm {
namespace {

using test::WriteAll;

QByteArray Login(const QByteArray& uuid, const QByteArray& title, const QByteArray& folder = {},
                 const QByteArray& members = {})
{
    QByteArray line = "{\"uuid\":\"" + uuid + "\",\"typeName\":\"webforms.WebForm\",\"title\":\"" + title +
                      "\",\"location\":\"https://" + title.toLower() + ".example/\"" + members;
    // Without a folder the member is left out altogether rather than written empty.
    if (!folder.isEmpty())
        line += ",\"folderUuid\":\"" + folder + "\"";
    return line + ",\"secureContents\":{\"fields\":[{\"designation\":\"username\",\"name\":\"u\",\"value\":"
                  "\"me\"}]}}";
}

// A folder record, nested by naming its parent's identifier. Tests put the parent's line before
// the child's.
QByteArray Folder(const QByteArray& uuid, const QByteArray& title, const QByteArray& parent = {})
{
    QByteArray line =
        "{\"uuid\":\"" + uuid + "\",\"typeName\":\"system.folder.Regular\",\"title\":\"" + title + "\"";
    if (!parent.isEmpty())
        line += ",\"folderUuid\":\"" + parent + "\"";
    return line + ",\"secureContents\":{}}";
}

// An unlocked vault of the format's kind in `dir`, with the templates' folder set for it.
void OpenTestVault(TKeychain& vault, const QTemporaryDir& dir, int kind)
{
    // path() drops the last part, so the root becomes the directory that holds the template
    // folder. It is global state, which is why the fixtures' TearDown empties it again.
    SetVaultTemplateRoot(QFileInfo(TKeychainFormat3::TemplateFolder()).path());
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    const QString folder =
        CreateVaultFolder(vault, FormatClassOfKind(kind), dir.filePath(QStringLiteral("v")),
                          NewSecureStringW(QStringLiteral("pw")));
    vault.Open(folder);
    // A failed ASSERT returns from this helper alone, not from its caller, so both fixtures test
    // HasFatalFailure after the call before going on.
    ASSERT_TRUE(vault.Unlock(NewSecureStringW(QStringLiteral("pw"))));
}

// Pads the number with zeros on the left to the 32 characters of an identifier: 12 becomes thirty
// zeros followed by "12". Different numbers thus give different identifiers that stay readable in
// a failure.
QByteArray Uuid(int n)
{
    return QByteArray::number(n).rightJustified(32, '0');
}

class ImportLoop : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        OpenTestVault(m_vault, m_dir, 0);
        if (HasFatalFailure())
            return;
        // The export sits one level down, in "in", so that files put directly into m_dir lie
        // outside the import file's folder. The file itself stays empty: records are passed as
        // text, and the path serves to find the attachments beside it.
        m_file = m_dir.filePath(QStringLiteral("in/export.lmif"));
        WriteAll(m_file, "");
    }
    void TearDown() override { SetVaultTemplateRoot({}); }

    // The callback holds its own copy of the answers and uses them up in order. Once they run out
    // it says iaNo, and since each question is recorded in m_questions, one question too many
    // shows up in the count.
    TImportRun Run(QList<TImportAnswer> answers)
    {
        return TImportRun(m_vault, [this, answers](const QString& question) mutable {
            m_questions << question;
            return answers.isEmpty() ? iaNo : answers.takeFirst();
        });
    }
    int Logins()
    {
        TLmOverviews overviews;
        m_vault.GetOverviewsByTypes(KindBit(1), true, overviews);
        return int(overviews.size());
    }

    // The directory is declared before the vault so that it is removed after the vault is
    // destroyed.
    QTemporaryDir m_dir;
    TKeychain m_vault;
    QString m_file;
    QStringList m_questions;
};

TEST_F(ImportLoop, YesToAllStillAsksTheReplaceQuestion)
{
    {
        // A run of its own, ended by the block, puts "Existing" into the vault so that the next
        // run meets an item with the same identifier.
        TImportRun first = Run({iaYes});
        first.ImportInterchange(Login(Uuid(1), "Existing"), m_file);
        ASSERT_EQ(first.Imported(), 1);
    }
    // Runs made by the fixture append to the same list, so the first run's question has to go
    // before the second is counted.
    m_questions.clear();
    const QByteArray text =
        Login(Uuid(2), "Alpha") + "\n" + Login(Uuid(1), "Existing") + "\n" + Login(Uuid(3), "Beta");
    // iaYesToAll answers for Alpha and silently covers Beta, but the replace question for
    // "Existing" is still put and takes iaNo. Three records therefore raise two questions.
    TImportRun run = Run({iaYesToAll, iaNo});
    int progress = -1;
    run.OnProgress = [&](int imported) { progress = imported; };
    run.ImportInterchange(text, m_file);
    // The record answered with No counts as imported too, because that No turns down the
    // replacement and not the import. The login total goes from 1 to 4.
    EXPECT_EQ(run.Imported(), 3);
    EXPECT_EQ(progress, 3);
    ASSERT_EQ(m_questions.size(), 2);
    EXPECT_EQ(m_questions[0], QStringLiteral("Would you like to import an item named \"Alpha\"?"));
    EXPECT_TRUE(m_questions[1].startsWith(QStringLiteral("An item named \"Existing\" already exist.")));
    // No replaced it as a new item beside the existing one.
    EXPECT_EQ(Logins(), 4);
}

TEST_F(ImportLoop, NoToAllEndsAndSkippedKindsAreNotAsked)
{
    // An empty object, a folder and a tombstone come before the logins. Had one of them raised a
    // question, it would have used up iaNo and moved the answers along, and the question count
    // would not be 2.
    const QByteArray text = "{}\n" + Folder(Uuid(9), "Top") + "\n" + "{\"uuid\":\"" + Uuid(8) +
                            "\",\"typeName\":\"system.Tombstone\",\"title\":\"Gone\"}\n" +
                            Login(Uuid(2), "Alpha") + "\n" + Login(Uuid(3), "Beta");
    TImportRun run = Run({iaNo, iaNoToAll});
    run.ImportInterchange(text, m_file);
    EXPECT_EQ(run.Imported(), 0);
    EXPECT_EQ(m_questions.size(), 2);
    EXPECT_EQ(Logins(), 0);
}

TEST_F(ImportLoop, FolderPathsAreMadeOnceIgnoringCase)
{
    // Two spellings of one path, Top/Sub and TOP/sub, under four different identifiers. Each login
    // names the sub-folder of its own spelling.
    const QByteArray text = Folder(Uuid(10), "Top") + "\n" + Folder(Uuid(11), "Sub", Uuid(10)) + "\n" +
                            Folder(Uuid(12), "TOP") + "\n" + Folder(Uuid(13), "sub", Uuid(12)) + "\n" +
                            Login(Uuid(2), "Alpha", Uuid(11)) + "\n" + Login(Uuid(3), "Beta", Uuid(13));
    TImportRun run = Run({iaYesToAll});
    run.ImportInterchange(text, m_file);
    // Folder records are not counted as imported: six records, two logins.
    EXPECT_EQ(run.Imported(), 2);
    TLmOverviews top;
    m_vault.GetFolderOverviews(9, true, top, lmLive, {});
    ASSERT_EQ(top.size(), 1u);
    TLmOverviews sub;
    // The last argument selects the parent: empty above for the top level, the one top folder
    // here.
    m_vault.GetFolderOverviews(9, true, sub, lmLive, top[0].Uuid);
    ASSERT_EQ(sub.size(), 1u);
    TLmOverview alpha, beta;
    ASSERT_TRUE(m_vault.FindOverviewByTitle(u"Alpha", alpha));
    ASSERT_TRUE(m_vault.FindOverviewByTitle(u"Beta", beta));
    // The records named folders 11 and 13, yet both logins end up in the same one: the run maps a
    // record's folder to its path and looks that up without regard to case. FolderOf below takes
    // the path with the innermost folder first.
    EXPECT_EQ(alpha.FolderUuid, sub[0].Uuid);
    EXPECT_EQ(beta.FolderUuid, sub[0].Uuid);
    // The same path in a later run meets the folders made before.
    EXPECT_EQ(run.FolderOf({QStringLiteral("SUB"), QStringLiteral("top")}), sub[0].Uuid);
}

TEST_F(ImportLoop, InterchangeAttachmentsStayInsideTheirFolder)
{
    // Attachments are looked for beside the import file, in attachments/ followed by the record's
    // identifier.
    const QString base = QFileInfo(m_file).path() + QStringLiteral("/attachments/");
    const QString id = QString::fromLatin1(Uuid(4));
    WriteAll(base + id + QStringLiteral("/a.txt"), "a");
    WriteAll(base + id + QStringLiteral("/._a.txt"), "resource fork");
    WriteAll(m_dir.filePath(QStringLiteral("secret.txt")), "s");
    // The link lies inside the folder but leads to secret.txt outside it, so it shows that the
    // target counts and not where the link is.
    QFile::link(m_dir.filePath(QStringLiteral("secret.txt")), base + id + QStringLiteral("/link.txt"));
    const QStringList files = InterchangeAttachments(m_file, id);
    // Of the three entries a.txt alone remains; the "._" companion file and the link are dropped.
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].endsWith(QStringLiteral("/a.txt")));
    EXPECT_TRUE(InterchangeAttachments(m_file, u"../../x").isEmpty());
    // Here ".." would lead to the import file's own folder, which does hold export.lmif, so the
    // empty result comes from turning the identifier down and not from an empty directory.
    EXPECT_TRUE(InterchangeAttachments(m_file, u"..").isEmpty());

    // The same folder through a whole run: the item ends up with one attachment, so the run
    // applies the same limits as the direct call.
    TImportRun run = Run({iaYes});
    run.ImportInterchange(Login(Uuid(4), "Files"), m_file);
    ASSERT_EQ(run.Imported(), 1);
    TLmOverview made;
    ASSERT_TRUE(m_vault.FindOverviewByTitle(u"Files", made));
    TLmAttachments attachments;
    m_vault.GetFormat()->GetAttachments(made.Uuid, lmLive, attachments);
    EXPECT_EQ(attachments.size(), 1u);
}

// Hands out its records from the front and uses them up, so Records must be filled again before
// another run. At the end it returns false and leaves the caller's record as it was. Skipped() has
// one fixed entry, which lets a test tell the source's entries from the run's own.
class TFakeSource : public ILmImportSource
{
  public:
    bool IsInterchange() const override { return false; }
    QString FileName() const override { return File; }
    bool ReadRecord(TLmImportLogin& record) override
    {
        if (Records.isEmpty())
            return false;
        record = Records.takeFirst();
        return true;
    }
    QStringList Skipped() const override { return {QStringLiteral("A card")}; }
    QString File;
    QList<TLmImportLogin> Records;
};

// The tabbed rows of a question line up as a table's, whatever their captions' widths; their
// texts stay text.
TEST(ImportQuestion, TabbedRowsBecomeATablesRows)
{
    struct Case
    {
        QString question, html;
    };
    const QString table = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\">");
    const QString row = QStringLiteral("<tr><td style=\"padding-right:12px\">%1</td><td>%2</td></tr>");
    // One or two tabs make the same cell border. A line without a tab ends in <br>, so the
    // question and the blank line after it give two; a table is closed as soon as such a line
    // follows. Markup in the text is escaped, and an existing &amp; becomes &amp;amp;, so it is
    // displayed as typed.
    const std::vector<Case> cases = {
        {QStringLiteral("Would you like to import this login?\r\n\r\nTitle:\t\tMail\r\nUsername:\tsam"),
         QStringLiteral("Would you like to import this login?<br><br>") + table + row.arg("Title:", "Mail") +
             row.arg("Username:", "sam") + QStringLiteral("</table>")},
        {QStringLiteral("Title:\t\t<b>&amp;\r\nafter"),
         table + row.arg("Title:", "&lt;b&gt;&amp;amp;") + QStringLiteral("</table>after<br>")},
        {QStringLiteral("Plain <i>"), QStringLiteral("Plain &lt;i&gt;<br>")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuestionAsRichText(c.question), c.html) << c.question.toStdString();
}

TEST_F(ImportLoop, LoginRecordsAskByTitleAndAttachOnlyTheirOwnFiles)
{
    TFakeSource source;
    source.File = m_file;
    WriteAll(QFileInfo(m_file).path() + QStringLiteral("/inside.txt"), "in");
    WriteAll(m_dir.filePath(QStringLiteral("outside.txt")), "out");
    // Nothing but a title, so its question must consist of the title row alone; the exact
    // comparison below would catch an empty user name or location row.
    TLmImportLogin bare;
    bare.Title = QStringLiteral("Bare");
    TLmImportLogin full;
    full.Title = QStringLiteral("Full");
    full.URL = QStringLiteral("https://www.bank.example/login");
    // The third value tells the run what a field is: 1 marks the user name, 2 the password. The
    // names "u" and "p" play no part in the question's "Username:" row.
    full.Fields = {{QStringLiteral("u"), QStringLiteral("me"), 1},
                   {QStringLiteral("p"), QStringLiteral("pw"), 2}};
    full.Folders = {QStringLiteral("Banks")};
    // The second path begins with the import folder's own path and climbs out with "..", so
    // comparing the beginnings of the paths as written would not be enough to keep it out.
    full.Attachments = {QFileInfo(m_file).path() + QStringLiteral("/inside.txt"),
                        QFileInfo(m_file).path() + QStringLiteral("/../outside.txt")};
    source.Records = {bare, full};
    TImportRun run = Run({iaYes, iaYes});
    run.ImportLogins(source);
    EXPECT_EQ(run.Imported(), 2);
    ASSERT_EQ(m_questions.size(), 2);
    EXPECT_EQ(m_questions[0], QStringLiteral("Would you like to import this login?\r\n\r\nTitle:\t\tBare"));
    EXPECT_TRUE(m_questions[1].contains(QStringLiteral("\r\nUsername:\tme")));
    EXPECT_TRUE(m_questions[1].contains(QStringLiteral("\r\nLocation:\t")));
    // The source's own entry comes first, then the refused file. Refusing an attachment does not
    // cost the record: both logins are still counted.
    ASSERT_EQ(run.Skipped().size(), 2);
    EXPECT_EQ(run.Skipped()[0], QStringLiteral("A card"));
    EXPECT_TRUE(run.Skipped()[1].contains(QStringLiteral("outside.txt")));
    TLmOverview made;
    ASSERT_TRUE(m_vault.FindOverviewByTitle(u"Full", made));
    TLmAttachments attachments;
    m_vault.GetFormat()->GetAttachments(made.Uuid, lmLive, attachments);
    EXPECT_EQ(attachments.size(), 1u);
    EXPECT_FALSE(made.FolderUuid.isEmpty());
}

} // namespace
} // namespace lm

namespace lm {
namespace {

TEST_F(ImportLoop, DemoItemsFillANewVault)
{
    // The returned count covers more than logins: six items against four login overviews.
    EXPECT_EQ(ImportDemoItems(m_vault), 6);
    EXPECT_EQ(Logins(), 4);
    TLmOverviews folders;
    m_vault.GetFolderOverviews(9, true, folders, lmLive, {});
    EXPECT_EQ(folders.size(), 2u);
}

} // namespace
} // namespace lm

namespace lm {
namespace {

// An item imported anew has an identifier of its own: it is found by its title.
int PolicyOf(TKeychain& vault, const QByteArray& title)
{
    // Returns -1 for a missing item, which cannot be mistaken for a policy, since the cases below
    // expect 0, 1 and 2.
    TLmOverview item;
    if (!vault.FindOverviewByTitle(QString::fromLatin1(title), item))
        return -1;
    return ParseAutoSubmit(QString::fromUtf8(vault.GetFormat()->ItemAutosubmit(item.Uuid)));
}

TEST_F(ImportLoop, AReplacedLoginTakesTheRecordsAutoSubmitPolicy)
{
    struct Case
    {
        // `before` and `record` are member texts for Login(); `policy` is the number expected
        // after the replacement: 0 for no autosubmit member, 1 for "always", 2 for "never".
        const char* name;
        QByteArray before;
        QByteArray record;
        int policy;
    };
    const QByteArray always = R"(,"openContents":{"autosubmit":"always"})";
    const QByteArray never = R"(,"openContents":{"autosubmit":"never"})";
    // The second case matters most: a record that says nothing about the policy must take the item
    // back to 0 and not leave the old "always" in place.
    const Case cases[] = {
        {"another policy", always, never, 2},
        {"none is the default", always, {}, 0},
        {"from the default", {}, always, 1},
    };
    int n = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one vault, so each takes a fresh number, 21 to 23, for its identifier
        // and title and cannot meet another case's login.
        const QByteArray uuid = Uuid(++n);
        const QByteArray title = "Site" + QByteArray::number(n);
        TImportRun first = Run({iaYes});
        first.ImportInterchange(Login(uuid, title, {}, c.before), m_file);
        // The first import's policy is checked on its own, so that a failure there is not taken
        // for one of the replacement. The non-empty `before` texts are both "always", hence 1.
        ASSERT_EQ(PolicyOf(m_vault, title), c.before.isEmpty() ? 0 : 1);
        const int logins = Logins();
        // Two answers, enough for an import question and a replace question. The unchanged login
        // count shows that Yes wrote over the item instead of adding one beside it.
        TImportRun second = Run({iaYes, iaYes});
        second.ImportInterchange(Login(uuid, title, {}, c.record), m_file);
        EXPECT_EQ(second.Imported(), 1);
        EXPECT_EQ(Logins(), logins);
        EXPECT_EQ(PolicyOf(m_vault, title), c.policy);
    }
}

// Another program writing the vault's index holds its lock.
class THeldIndex
{
  public:
    // A flock lock belongs to the open file description, so this separate open() conflicts with
    // the vault's own even within one process. Without O_CREAT the index has to exist already.
    explicit THeldIndex(const QString& path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
        // The limit is cut to 20 so that a blocked write gives up quickly. It is a global setting,
        // and the destructor puts it back to 5000 before it releases the lock.
        SetFileLockWaitLimit(20);
    }
    ~THeldIndex()
    {
        SetFileLockWaitLimit(5000);
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
    // A copy would unlock and close the same descriptor a second time.
    THeldIndex(const THeldIndex&) = delete;
    THeldIndex& operator=(const THeldIndex&) = delete;

  private:
    int m_fd;
};

QString IndexFile(TKeychain& vault)
{
    // The parts are joined as they are, without adding separators between them.
    return vault.GetFormat()->VaultPath() + vault.GetFormat()->DataFolder() + QStringLiteral("contents.js");
}

TEST_F(ImportLoop, ALargeImportReachesTheIndexWholeWithItsAttachments)
{
    constexpr int kRecords = 300;
    // Number 1200 is the 200th of the 300 records, so its attachment belongs to a login well
    // inside the run and not to its first or last record.
    const QByteArray late = Uuid(1200);
    WriteAll(QFileInfo(m_file).path() + QStringLiteral("/attachments/") + QString::fromLatin1(late) +
                 QStringLiteral("/a.txt"),
             "a");
    QByteArray text;
    for (int i = 1001; i <= 1000 + kRecords; ++i)
        text += Login(Uuid(i), "Site" + QByteArray::number(i)) + '\n';
    TImportRun run = Run({iaYesToAll});
    run.ImportInterchange(text, m_file);
    EXPECT_EQ(run.Imported(), kRecords);
    EXPECT_TRUE(run.Skipped().isEmpty());
    EXPECT_EQ(Logins(), kRecords);
    // The index is read from the disk and not through the vault, whose lists could be right even
    // if a batch had not reached the file. One row is expected for each login.
    const std::unique_ptr<TJSONArray> rows = ParseJSONArray(test::ReadAll(IndexFile(m_vault)));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->Count(), kRecords);
    TLmOverview made;
    ASSERT_TRUE(m_vault.FindOverviewByTitle(u"Site1200", made));
    TLmAttachments attachments;
    m_vault.GetFormat()->GetAttachments(made.Uuid, lmLive, attachments);
    EXPECT_EQ(attachments.size(), 1u);
}

TEST_F(ImportLoop, RecordsWhoseBatchCannotBeWrittenAreLeftOutAndListed)
{
    const QByteArray text =
        Login(Uuid(2), "Alpha") + "\n" + Folder(Uuid(10), "Top") + "\n" + Login(Uuid(3), "Beta", Uuid(10));
    {
        // The lock is held for this block alone. The run inside it does not throw; it reports the
        // failure through Imported() and Skipped().
        const THeldIndex held(IndexFile(m_vault));
        TImportRun run = Run({iaYesToAll});
        run.ImportInterchange(text, m_file);
        EXPECT_EQ(run.Imported(), 0);
        // Both logins are listed by title and in the order of the text. The folder record, though
        // lost with them, has no entry.
        EXPECT_EQ(run.Skipped(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    }
    EXPECT_EQ(Logins(), 0);
    TLmOverviews folders;
    m_vault.GetFolderOverviews(9, true, folders, lmLive, {});
    // The folder made for Beta goes with the failed batch, so no empty "Top" is left behind.
    EXPECT_TRUE(folders.empty());
    // Same vault object, same text: the failed run must leave nothing in memory that makes the
    // records look present or the folder look made.
    TImportRun again = Run({iaYesToAll});
    again.ImportInterchange(text, m_file);
    EXPECT_EQ(again.Imported(), 2);
    EXPECT_EQ(Logins(), 2);
}

class TThumbCountingServices : public TNullShellIntegration
{
  public:
    void SuspendThumbDownloads() override { ++Suspended; }
    void ResumeThumbDownloads() override { ++Resumed; }
    // Suspensions still open: 1 while a run holds the downloads back, 0 once each suspend has had
    // its resume.
    int Held() const { return Suspended - Resumed; }
    int Suspended = 0;
    int Resumed = 0;
};

class TScriptedSource : public ILmImportSource
{
  public:
    bool IsInterchange() const override { return false; }
    QString FileName() const override { return File; }
    // Passes each read to Next, which lets a test look at the state in the middle of a run or
    // throw from it. Next must be set before the run, since calling an empty std::function throws.
    bool ReadRecord(TLmImportLogin& record) override { return Next(record); }
    QStringList Skipped() const override { return {}; }
    QString File;
    std::function<bool(TLmImportLogin&)> Next;
};

TEST_F(ImportLoop, IconDownloadsAreHeldBackWhileARunImportsHoweverItEnds)
{
    enum TEnd { Ends, NoToAll, Throws };
    for (const TEnd end : {Ends, NoToAll, Throws}) {
        SCOPED_TRACE(int(end));
        auto owned = std::make_unique<TThumbCountingServices>();
        // Ownership moves to SetShellIntegration on the next line. The reference stays good until
        // the nullptr call at the end of the round, so the counters are read before that.
        TThumbCountingServices& services = *owned;
        SetShellIntegration(std::move(owned));
        TScriptedSource source;
        source.File = m_file;
        int reads = 0;
        int heldWhileReading = 0;
        // For Ends, two reads deliver a login and the third returns false. For Throws, the first
        // delivers and the second throws, as reads is then 1. For NoToAll the first record's
        // question ends the run. The count of holds is taken on entry, so even the throwing read
        // notes it.
        source.Next = [&](TLmImportLogin& record) {
            heldWhileReading = services.Held();
            if (end == Throws && reads == 1)
                throw ELockmere(QStringLiteral("The disk went away."));
            record.Title = QStringLiteral("Login %1").arg(++reads);
            return reads <= 2;
        };
        TImportRun run = Run({end == NoToAll ? iaNoToAll : iaYesToAll});
        if (end == Throws)
            EXPECT_THROW(run.ImportLogins(source), ELockmere);
        else
            run.ImportLogins(source);
        EXPECT_EQ(heldWhileReading, 1);
        // One suspend for the run and not one for each record, and one matching resume even when
        // the exception leaves ImportLogins.
        EXPECT_EQ(services.Suspended, 1);
        EXPECT_EQ(services.Resumed, 1);
        SetShellIntegration(nullptr);
    }
}

} // namespace
} // namespace lm

namespace lm {
namespace {

// Each write of an item's record, by identifier: a new record, or a save over one.
QHash<QByteArray, int> g_recordWrites;

// Wraps either format class and passes each write on to it, so the vault behaves as usual while
// the writes are counted. The count goes up before the call and therefore includes a write that
// fails.
template <typename Format> class TWriteCountingFormat : public Format
{
  public:
    using Format::Format;
    bool CreateItem(const TLmNewItem& item) override
    {
        ++g_recordWrites[item.Uuid];
        return Format::CreateItem(item);
    }
    bool SaveItem(int kind, const QByteArray& uuid, qint64 updated, bool trashed, QStringView location,
                  QStringView title, const QByteArray& folderUuid) override
    {
        ++g_recordWrites[uuid];
        return Format::SaveItem(kind, uuid, updated, trashed, location, title, folderUuid);
    }
};

class TWriteCountingKeychain : public TKeychain
{
  protected:
    // The hook through which the keychain gets its format class. Overriding it puts the counting
    // format under both kinds, format 4 for lmvault and format 3 otherwise, without a change to
    // the import code.
    TKeychainFormatClass FormatClassFor(bool lmvault) const override
    {
        if (lmvault)
            return [](TKeychain* vault) -> std::unique_ptr<TCloudKeychainFormat> {
                return std::make_unique<TWriteCountingFormat<TKeychainFormat4>>(vault);
            };
        return [](TKeychain* vault) -> std::unique_ptr<TCloudKeychainFormat> {
            return std::make_unique<TWriteCountingFormat<TKeychainFormat3>>(vault);
        };
    }
};

class TIconRecordingServices : public TNullIntegrationServices
{
  public:
    struct TRequest
    {
        QString IconFile;
        qint64 Age;
    };
    explicit TIconRecordingServices(QList<QByteArray>& requests, QList<TRequest>* details = nullptr)
        : m_requests(requests), m_details(details)
    {
    }
    // Notes the request and starts nothing; the completion callback is dropped and null is
    // returned in place of a download.
    std::shared_ptr<IThumbDownload> StartThumbDownload(const QByteArray& url, const QString& iconFile,
                                                       TThumbDownloadDone, qint64 age) override
    {
        m_requests << url;
        if (m_details)
            *m_details << TRequest{iconFile, age};
        return nullptr;
    }

  private:
    // The lists belong to the test, which can still read them after it has given the services
    // object away.
    QList<QByteArray>& m_requests;
    QList<TRequest>* m_details;
};

// The parameter: the vault format's kind.
class ImportLoginsOnce : public ::testing::TestWithParam<int>
{
  protected:
    void SetUp() override
    {
        OpenTestVault(m_vault, m_dir, GetParam());
        if (HasFatalFailure())
            return;
        m_source.File = m_dir.filePath(QStringLiteral("logins.csv"));
        // The counter is global and outlives a test. Clearing it after the vault is open also
        // keeps writes made while setting up out of the count.
        g_recordWrites.clear();
    }
    void TearDown() override
    {
        // The setting, the integration services and the template root are all global, so each is
        // put back for the tests that follow.
        ResetSetting(siDownloadThumbs);
        SetIntegrationServices(nullptr);
        SetVaultTemplateRoot({});
    }
    static TLmImportLogin Record(const QString& title, const QString& url, const QString& user,
                                 const QString& password, const QString& notes)
    {
        TLmImportLogin record;
        record.Title = title;
        record.URL = url;
        // Both fields are present even when their values are empty. The "Bare" login relies on
        // this: it is stored with no fields, so the run leaves empty ones out.
        record.Fields = {{QStringLiteral("username"), user, 1}, {QStringLiteral("password"), password, 2}};
        record.Notes = notes;
        return record;
    }
    int ImportAll(QList<TLmImportLogin> records)
    {
        m_source.Records = std::move(records);
        // Each call makes a run of its own, which is what lets the icon test change the setting
        // between two calls.
        TImportRun run(m_vault, [](const QString&) { return iaYesToAll; });
        run.ImportLogins(m_source);
        return run.Imported();
    }

    QTemporaryDir m_dir;
    TWriteCountingKeychain m_vault;
    TFakeSource m_source;
};

TEST_P(ImportLoginsOnce, EachLoginIsWrittenOnceWithItsFieldsAndListFacts)
{
    const QString url = QStringLiteral("https://www.bank.example/login");
    TLmImportLogin trashed = Record(QStringLiteral("Old"), {}, QStringLiteral("old"), {}, {});
    trashed.Trashed = true;
    ASSERT_EQ(ImportAll({Record(QStringLiteral("Bank"), url, QStringLiteral("me"),
                                QStringLiteral("Tr0ub4dor&3x"), QStringLiteral("two\nlines")),
                         Record(QStringLiteral("Bare"), {}, {}, {}, {}), trashed}),
              3);
    TLmOverviews overviews;
    // lmAll, because the trashed "Old" has to be among the three.
    m_vault.GetOverviews(lmAll, overviews);
    ASSERT_EQ(overviews.size(), 3u);
    for (const TLmOverview& overview : overviews) {
        SCOPED_TRACE(overview.Title.toStdString());
        // Exactly one write covers fields, notes and the trashed state; creating a record and then
        // saving over it would give 2. An identifier that was not written reads as 0, so a missed
        // write fails as well.
        EXPECT_EQ(g_recordWrites.value(overview.Uuid), 1);
        EXPECT_EQ(overview.Trashed, overview.Title == u"Old");
    }
    TLmOverview made;
    ASSERT_TRUE(m_vault.FindOverviewByTitle(u"Bank", made));
    const std::unique_ptr<TLmItem> item = CreateItemFromOverview(&m_vault, made, false);
    // Casting to a reference throws std::bad_cast if the item is not a login, which fails the test
    // at this point.
    auto& login = dynamic_cast<TLmLogin&>(*item);
    EXPECT_EQ(login.GetUserName(), QStringLiteral("me"));
    EXPECT_EQ(login.GetPassword()->View(), QStringLiteral("Tr0ub4dor&3x"));
    EXPECT_EQ(login.GetNotes(), QStringLiteral("two\nlines"));
    EXPECT_EQ(login.GetLocation(), url);
    login.GetFields().Load();
    EXPECT_EQ(login.GetFields().Count(), 2);
    EXPECT_EQ(m_vault.GetFormat()->ItemUsername(made.Uuid), QStringLiteral("me"));
    // What lists show without opening the details: the lmvault strength and the tervakeychain
    // user-name hash.
    if (auto* lmvault = dynamic_cast<TKeychainFormat4*>(m_vault.GetFormat())) {
        EXPECT_EQ(lmvault->ItemStrength(made.Uuid, {}), GetPasswordStrength("Tr0ub4dor&3x"));
    }
    // Where the record holds none, the list works it out from the password the import wrote.
    EXPECT_EQ(login.GetPasswordStrength(), GetPasswordStrength("Tr0ub4dor&3x"));
    // A format without this interface skips the check. The hash is made from the item's location
    // key and the user name, so it changes with either.
    if (auto* hashes = dynamic_cast<IUsernameHashFormat*>(m_vault.GetFormat())) {
        EXPECT_EQ(hashes->GetUsernameHash(made.Uuid), Sha256HexLower(made.GetLocationKey(), u"me"));
    }
    TLmOverview bare;
    ASSERT_TRUE(m_vault.FindOverviewByTitle(u"Bare", bare));
    const std::unique_ptr<TLmItem> empty = CreateItemFromOverview(&m_vault, bare, false);
    dynamic_cast<TLmLogin&>(*empty).GetFields().Load();
    EXPECT_EQ(dynamic_cast<TLmLogin&>(*empty).GetFields().Count(), 0);
    EXPECT_TRUE(empty->GetNotes().isEmpty());
}

// The icon setting is read once a run, and still asked of each run: a change between runs holds.
TEST_P(ImportLoginsOnce, EachRunAsksIconsAsTheSettingThenSays)
{
    QList<QByteArray> requests;
    QList<TIconRecordingServices::TRequest> details;
    SetIntegrationServices(std::make_unique<TIconRecordingServices>(requests, &details));
    const QString a = QStringLiteral("https://a.example/x"), b = QStringLiteral("https://b.example/y");
    WriteSettingBool(siDownloadThumbs, true);
    ASSERT_EQ(
        ImportAll({Record(QStringLiteral("A"), a, {}, {}, {}), Record(QStringLiteral("None"), {}, {}, {}, {}),
                   Record(QStringLiteral("B"), b, {}, {}, {})}),
        3);
    EXPECT_EQ(requests, (QList<QByteArray>{"https://a.example/", "https://b.example/"}));
    // Each icon goes where the vault looks for it, stamped with the age its record has once
    // written (an lmvault record's own time; a tervakeychain file's is its write).
    ASSERT_EQ(details.size(), 2);
    for (const auto& [title, request] : {std::pair{u"A", details[0]}, std::pair{u"B", details[1]}}) {
        TLmOverview made;
        ASSERT_TRUE(m_vault.FindOverviewByTitle(title, made));
        EXPECT_EQ(request.IconFile, m_vault.GetFormat()->ItemIconFile(made.Uuid, false));
        if (GetParam() == LmVaultFormatKind) {
            // The item's record can be read back by now, and its age must equal the one sent with
            // the request made during the run.
            EXPECT_EQ(request.Age, m_vault.GetFormat()->ItemFileAge(made.Uuid));
        } else {
            EXPECT_EQ(request.Age, 0) << "the file is written when the run's batch ends";
        }
    }
    requests.clear();
    // C uses the same address as A, which did lead to a request, so the empty list is due to the
    // setting and not to the address.
    WriteSettingBool(siDownloadThumbs, false);
    ASSERT_EQ(ImportAll({Record(QStringLiteral("C"), a, {}, {}, {})}), 1);
    EXPECT_TRUE(requests.isEmpty());
}

// The function gives the two instances readable names in the test output instead of index numbers.
INSTANTIATE_TEST_SUITE_P(BothFormats, ImportLoginsOnce, ::testing::Values(LmVaultFormatKind, 0),
                         [](const auto& info) { return info.param == 0 ? "tervakeychain" : "lmvault"; });

} // namespace
} // namespace lm
