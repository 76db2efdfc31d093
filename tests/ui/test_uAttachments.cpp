/*
 * Checks attachments from the naming and safety rules up to the list widget and the detail frames.
 * A fake desktop answers the questions and records the boxes, and a fake opener in PATH records
 * what would have been opened. The typed tests run the same steps on two vault formats: add files
 * through the format, fill the list, select an entry, act on it, then compare the list with what
 * the vault holds. Adding through the format does not refresh the list, so it must be filled
 * before an entry can be selected. The last tests cover a deletion that throws and the wiring of
 * four detail frames.
 */
#include "DiskVaults.h"

#include "foundation/uExceptions.h"
#include "foundation/uSettings.h"
#include "foundation/uTemp.h"
#include "ui/fLoginDetail.h"
#include "ui/fNoteDetail.h"
#include "ui/fPasswordDetail.h"
#include "ui/fWalletItemDetail.h"
#include "ui/uAttachmentRules.h"
#include "ui/uAttachments.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace lm {
namespace {

// The user's answers and the boxes shown; opening files stays the desktop's own.
class TFakeDesktop : public TAttachmentDesktop
{
  public:
    // Each kind of box has its own list, so a test can check that a message came as an error and
    // not as information. Both Confirm and Ask add to Questions.
    QStringList Errors, Infos, Questions;
    // The default is yes, so a test that sets nothing goes through with the deletion it asks for.
    bool Answer = true;
    QString SaveAs;

    void ShowError(QWidget*, const QString& text) override { Errors << text; }
    void ShowInformation(QWidget*, const QString& text) override { Infos << text; }
    // What arrives while the question waits.
    std::function<void()> Meanwhile;
    bool Confirm(QWidget*, const QString& text) override
    {
        // The question is recorded before Meanwhile runs, and the answer is read after it, so the
        // callback can change the vault or even the answer while the caller is still waiting.
        Questions << text;
        if (Meanwhile)
            Meanwhile();
        return Answer;
    }
    bool Ask(QWidget*, const QString& text) override
    {
        Questions << text;
        return Answer;
    }
    QString SaveFileName(QWidget*, const QString&, const QString&) override { return SaveAs; }
};

// Installs the fake desktop for one test.
struct TDesktopFixture
{
    TDesktopFixture()
    {
        auto owned = std::make_unique<TFakeDesktop>();
        // The raw pointer is taken before the move, since owned is empty afterwards. It stays
        // valid until the destructor installs nullptr in place of this desktop.
        desktop = owned.get();
        SetAttachmentDesktop(std::move(owned));
    }
    ~TDesktopFixture() { SetAttachmentDesktop(nullptr); }
    TFakeDesktop* desktop;
};

// Uses the system's own tool so the digest does not depend on the code under test. The tool prints
// the digest, then spaces and the file name, so the first piece of the split is the digest.
QByteArray Sha256Sum(const QString& path)
{
    QProcess tool;
    tool.start(QStringLiteral("sha256sum"), {path});
    EXPECT_TRUE(tool.waitForFinished(30000));
    return tool.readAllStandardOutput().split(' ').value(0);
}

QByteArray Binary(qsizetype size)
{
    QByteArray bytes(size, '\0');
    // A xorshift generator with a fixed start gives the same bytes on each run. The start must not
    // be zero, because shifting and xoring zero gives zero forever.
    quint32 x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

// A fake "xdg-open" and "xdg-mime" first in PATH; the opener writes what it found to a log.
class TFakeOpener
{
  public:
    // The old PATH is saved before the body changes it. The fake folder goes in front, so the two
    // scripts win over installed programs of the same name while sh, stat and sha256sum are still
    // found behind it.
    TFakeOpener() : m_oldPath(qgetenv("PATH"))
    {
        Script("xdg-open",
               "#!/bin/sh\n"
               "f=\"$1\"\n"
               "{ stat -c %a \"$f\"; stat -c %a \"$(dirname \"$f\")\"; sha256sum < \"$f\" | cut -d' ' -f1;"
               " echo \"$f\"; } > \"$LM_FAKE_OPEN_LOG.part\" && mv \"$LM_FAKE_OPEN_LOG.part\" "
               "\"$LM_FAKE_OPEN_LOG\"\n");
        Script("xdg-mime", "#!/bin/sh\necho viewer.desktop\n");
        qputenv("PATH", m_dir.path().toLocal8Bit() + ':' + m_oldPath);
        qputenv("LM_FAKE_OPEN_LOG", Log().toLocal8Bit());
    }
    // Puts the environment back while the folder still exists, as m_dir is destroyed only after
    // this body.
    ~TFakeOpener()
    {
        qputenv("PATH", m_oldPath);
        qunsetenv("LM_FAKE_OPEN_LOG");
    }
    QString Log() const { return m_dir.filePath(QStringLiteral("opened.log")); }
    // The log's lines once the opener wrote them: file mode, folder mode, digest, path.
    QList<QByteArray> Wait(int ms = 10000) const
    {
        // Polls in steps of 50 ms, at most 200 times with the default limit. The script writes to
        // a .part file and renames it, so once the log exists it is complete. Waiting through
        // qWait keeps Qt's events running.
        for (int waited = 0; waited < ms && !QFile::exists(Log()); waited += 50)
            QTest::qWait(50);
        // Trimming drops the final newline, which would otherwise add an empty fifth line.
        return test::ReadAll(Log()).trimmed().split('\n');
    }

  private:
    void Script(const char* name, const QByteArray& text)
    {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        test::WriteAll(path, text);
        // The owner's execute permission is needed for the scripts to be started by name from
        // PATH.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

// Looks up a menu entry by the command number in its data. Separators are skipped because an
// action without data converts to 0 and could pass for a command of that number. Returns null when
// nothing matches, and most callers use the result directly.
QAction* MenuAction(TTntListView& list, int command)
{
    for (QAction* action : list.ContextMenu()->actions())
        if (!action->isSeparator() && action->data().toInt() == command)
            return action;
    return nullptr;
}

} // namespace

// ---- rules ----

TEST(AttachmentRules, EntriesAreSortedByNameWithCaseIgnoredAndKeepTheirIndex)
{
    TLmAttachments attachments(3);
    attachments[0].FileName = QStringLiteral("b.txt");
    attachments[1].FileName = QStringLiteral("A.pdf");
    attachments[2].FileName = QStringLiteral("c.doc");
    // The number in each entry is the position in the unsorted vector, not the row. A.pdf comes
    // first but keeps 1, its place in attachments.
    const std::vector<TAttachmentEntry> expected{{1, "A.pdf"}, {0, "b.txt"}, {2, "c.doc"}};
    EXPECT_EQ(SortedAttachmentEntries(attachments), expected);
}

TEST(AttachmentRules, ShortfallMessages)
{
    struct Case
    {
        int Given, Added;
        qint64 Limit;
        const char* Text;
        bool Error;
    };
    // Nothing added is an error that names the limit in KB: 5242880 / 1024 gives 5120, and 1536
    // bytes, which is 1.5 KB, shows as 2. Some added is only information: 3 given and 1 added
    // leaves 2 that failed. All added gives no text.
    const Case cases[] = {
        {1, 1, 5242880, "", false},
        {1, 0, 5242880,
         "Your attachment could not be encrypted.\n\nIt is probably empty (0 KB) or too large (larger than "
         "5120 KB).",
         true},
        {1, 0, 1536,
         "Your attachment could not be encrypted.\n\nIt is probably empty (0 KB) or too large "
         "(larger than 2 KB).",
         true},
        {3, 1, 5242880, "We have encrypted 1 attachments.\n\n2 attachments could not be encrypted.", false},
        {3, 3, 5242880, "", false},
    };
    for (const Case& c : cases) {
        const TShortfallMessage message = AttachmentShortfallMessage(c.Given, c.Added, c.Limit);
        EXPECT_EQ(message.Text, QString::fromUtf8(c.Text)) << c.Given << "/" << c.Added;
        // Without a text no box is shown, so the kind of box is not checked.
        if (!message.Text.isEmpty()) {
            EXPECT_EQ(message.IsError, c.Error) << c.Given << "/" << c.Added;
        }
    }
}

TEST(AttachmentRules, WhatRunsCodeIsJudgedByNameAndByContents)
{
    struct Case
    {
        const char* Name;
        QByteArray Contents;
        bool RunsCode;
    };
    // Either sign is enough: a telling extension in upper or lower case, or telling contents under
    // a harmless name, such as invoice.pdf starting with MZ. The desktop entry header counts even
    // after comments and blank lines. A script inside an HTML page does not count. The ELF literal
    // is split because the E would otherwise be read as another hex digit of the escape before it.
    const Case cases[] = {
        {"report.pdf", "%PDF-1.4\n", false},
        {"notes.txt", "shopping list\n", false},
        {"photo.JPG", "\xff\xd8\xff\xe0", false},
        {"setup.sh", "echo hi\n", true},
        {"notes.txt", "#!/bin/sh\nrm -rf ~\n", true},
        {"launcher.desktop", "[Desktop Entry]\nExec=evil\n", true},
        {"readme", "# comment\n\n[Desktop Entry]\nExec=evil\n", true},
        {"tool",
         "\x7f"
         "ELF\x02\x01\x01",
         true},
        {"invoice.pdf", "MZ\x90\x00", true},
        {"Run.EXE", "anything", true},
        {"page.hta", "<html>", true},
        {"script.PY", "print(1)", true},
        {"data.json", "{\"a\": 1}", false},
        {"page.html", "<html><script>x()</script></html>", false},
        {"archive.zip", "PK\x03\x04", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AttachmentRunsCode(QString::fromUtf8(c.Name), c.Contents), c.RunsCode) << c.Name;
}

TEST(AttachmentRules, TextIsUtf8WithoutZeroOrControlBytes)
{
    EXPECT_TRUE(AttachmentIsText("plain words\r\n\tindented \xc3\xa9"));
    // The explicit length keeps the zero byte inside the view; a plain C string would end in front
    // of it.
    EXPECT_FALSE(AttachmentIsText(QByteArrayView("a\0b", 3)));
    EXPECT_FALSE(AttachmentIsText("\xff\xd8\xff\xe0 jpeg"));
    EXPECT_FALSE(AttachmentIsText("bell\x07"));
    // The exception to the zero byte rule: four bytes that begin with the UTF-16 little-endian
    // mark, followed by the letter a as 61 00. The literal is split so that the a is not taken as
    // a hex digit.
    EXPECT_TRUE(AttachmentIsText(QByteArrayView("\xff\xfe"
                                                "a\0",
                                                4)));
}

TEST(AttachmentRules, AccessibleNames)
{
    // The first argument is the number of attachments, the second whether one is selected. An
    // empty list names the action it offers instead of its contents.
    EXPECT_EQ(AttachmentsAccessibleName(0, false), "drop an attachment here");
    EXPECT_EQ(AttachmentsAccessibleName(2, false), "Attachments");
    EXPECT_EQ(AttachmentsAccessibleName(2, true), "Attachment");
}

// ---- on both vault formats ----

template <typename Harness> class Attachments : public ::testing::Test
{
  protected:
    Attachments()
    {
        // The list asks this callback for its item whenever it needs it, so a test that replaces
        // v.item needs no new wiring.
        list.OnGetItem = [this](TTntListView*) { return v.item.get(); };
        list.resize(300, 200);
    }
    TKeychain& Vault() { return v.vault.Vault(); }
    TCloudKeychainFormat& Format() { return *Vault().GetFormat(); }
    // Writes a file and attaches it straight through the format, past the message boxes and the
    // size setting. With a limit of 0 even the twenty megabyte file is taken. Returns the path of
    // the source file, so its bytes can be compared later.
    QString Add(const QString& name, const QByteArray& contents, qint64 limit = 0)
    {
        const QString path = v.WriteFile(name, contents);
        EXPECT_EQ(Format().AddAttachmentFiles(v.uuid, {path}, limit), 1) << name.toStdString();
        return path;
    }
    void Select(const QString& name)
    {
        const QList<QListWidgetItem*> found = list.findItems(name, Qt::MatchExactly);
        // The name must be found exactly once. A failed ASSERT leaves only this helper, so the
        // calling test would go on without a selection.
        ASSERT_EQ(found.size(), 1) << name.toStdString();
        list.setCurrentItem(found.front());
        found.front()->setSelected(true);
    }

    // Members are destroyed in reverse order: the list goes first, then the fake desktop, and last
    // the vault and item that the list's callback points to.
    test::TNoteVault<Harness> v;
    TDesktopFixture d;
    TTntListView list;
};

using Formats = ::testing::Types<test::LmVaultOnDisk, test::TervakeychainOnDisk>;
// Runs each typed test once per format. The base class depends on the type parameter, so the tests
// must reach its members through this.
TYPED_TEST_SUITE(Attachments, Formats);

TYPED_TEST(Attachments, ShortfallsAreReported)
{
    // An empty file is refused, so nothing is added and the shortfall comes as an error box.
    const QString empty = this->v.WriteFile("empty.txt", "");
    EXPECT_EQ(AddItemAttachments({empty}, this->Vault(), *this->v.item), 0);
    ASSERT_EQ(this->d.desktop->Errors.size(), 1);
    EXPECT_TRUE(this->d.desktop->Errors.front().endsWith("(larger than 5120 KB)."));

    // With the limit at 10, the ten-byte file is just allowed and the eleven-byte one is a byte
    // too long. Together with the empty file that makes two failures out of three.
    WriteSettingInteger(siAttachmentMaxSize, 10);
    const QStringList three{this->v.WriteFile("ok.txt", "ten bytes!"),
                            this->v.WriteFile("big.txt", "eleven byte"), empty};
    EXPECT_EQ(AddItemAttachments(three, this->Vault(), *this->v.item), 1);
    WriteSettingInteger(siAttachmentMaxSize, 5242880);
    EXPECT_EQ(this->d.desktop->Infos,
              QStringList{"We have encrypted 1 attachments.\n\n2 attachments could not be encrypted."});
}

TYPED_TEST(Attachments, TheListIsSortedAndEachEntryPointsAtItsOwnAttachment)
{
    this->Add("b.txt", "bee");
    this->Add("A.pdf", "ay");
    FillAttachmentList(&this->list, *this->v.item);
    ASSERT_EQ(this->list.count(), 2);
    TLmAttachments attachments;
    this->Format().GetAttachments(this->v.uuid, lmLive, attachments);
    for (int row = 0; row < 2; ++row) {
        const QListWidgetItem* entry = this->list.item(row);
        // Entries are looked up by the index they carry, since the row number follows the sorted
        // order and need not match the vault's.
        EXPECT_EQ(attachments.at(TTntListView::EntryIndex(entry)).FileName, entry->text());
    }
    EXPECT_EQ(this->list.item(0)->text(), "A.pdf");
}

// The question's answer acts on the attachment it named, looked up again: one that another
// program removed meanwhile is told, and its neighbour, now at its place in the list, is kept.
TYPED_TEST(Attachments, DeletingActsOnlyOnWhatTheQuestionNamed)
{
    this->Add("a.txt", "ay");
    this->Add("b.txt", "bee");
    this->list.OnGetItem = [this](TTntListView*) -> TLmItem* { return this->v.item.get(); };
    FillAttachmentList(&this->list, *this->v.item);
    this->Select(QStringLiteral("a.txt"));
    // Runs inside the question, after the name was shown and before the yes comes back. It loops
    // over a copy of the attachments, so deleting from the vault does not disturb the loop.
    this->d.desktop->Meanwhile = [this] {
        TLmAttachments now;
        this->Format().GetAttachments(this->v.uuid, lmLive, now);
        for (const TLmAttachment& each : now)
            if (each.FileName == u"a.txt")
                this->Format().DeleteAttachment(each);
    };
    DeleteSelectedAttachment(&this->list, *this->v.item);
    TLmAttachments left;
    this->Format().GetAttachments(this->v.uuid, lmLive, left);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().FileName, u"b.txt");
    EXPECT_EQ(this->d.desktop->Errors,
              QStringList{QStringLiteral("a.txt changed or went meanwhile, so it was left as it is.")});
    // The list is filled again although nothing was deleted here, so the entry that went away is
    // no longer shown.
    ASSERT_EQ(this->list.count(), 1);
    EXPECT_EQ(this->list.item(0)->text(), u"b.txt");
}

TYPED_TEST(Attachments, OpeningHandsAPrivateCopyToTheDesktop)
{
    // Must exist before the attachment is opened, because the opener is found through PATH.
    TFakeOpener opener;
    const QByteArray contents = Binary(100000);
    const QString original = this->Add("report.pdf", contents);
    FillAttachmentList(&this->list, *this->v.item);
    this->Select("report.pdf");
    EXPECT_EQ(OpenOrExportAttachment(nullptr, &this->list, this->Vault(), true, *this->v.item),
              TOpenResult::Opened);
    const QList<QByteArray> log = opener.Wait();
    ASSERT_EQ(log.size(), 4) << test::ReadAll(opener.Log()).constData();
    // The copy can be read and written by its owner alone, and its folder entered by its owner
    // alone. Looser modes would let other users of the machine read the decrypted file.
    EXPECT_EQ(log[0], "600");
    EXPECT_EQ(log[1], "700");
    EXPECT_EQ(log[2], Sha256Sum(original));
    const QString opened = QString::fromLocal8Bit(log[3]);
    EXPECT_TRUE(opened.startsWith(TTemp::RunFolder())) << opened.toStdString();
    // The extension is kept so the desktop can choose a program by it, while the rest of the name
    // does not give away what the attachment is called.
    EXPECT_TRUE(opened.endsWith(".pdf"));
    EXPECT_FALSE(QFileInfo(opened).fileName().contains("report"));
}

TYPED_TEST(Attachments, AScriptIsNotOpenedButOfferedForExport)
{
    TFakeOpener opener;
    this->Add("cleanup.txt", "#!/bin/sh\necho gone\n");
    FillAttachmentList(&this->list, *this->v.item);
    this->Select("cleanup.txt");
    // The flag passed below asks for opening, but contents that start with a script line turn it
    // into a question. Answering no ends in Refused.
    this->d.desktop->Answer = false;
    EXPECT_EQ(OpenOrExportAttachment(nullptr, &this->list, this->Vault(), true, *this->v.item),
              TOpenResult::Refused);
    ASSERT_EQ(this->d.desktop->Questions.size(), 1);
    EXPECT_TRUE(this->d.desktop->Questions.front().startsWith("cleanup.txt could run a program"));
    // That nothing was started can only be seen after a delay, so an opener started by mistake
    // gets 300 ms to write its log.
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(opener.Log()));

    // The second round says yes and names a target, so the same call now ends in an export with
    // the contents unchanged.
    this->d.desktop->Answer = true;
    this->d.desktop->SaveAs = this->v.files.filePath("saved.txt");
    EXPECT_EQ(OpenOrExportAttachment(nullptr, &this->list, this->Vault(), true, *this->v.item),
              TOpenResult::Exported);
    EXPECT_EQ(test::ReadAll(this->d.desktop->SaveAs), "#!/bin/sh\necho gone\n");
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(this->d.desktop->SaveAs).constData(), &info), 0);
    // 0111 masks the execute bits of owner, group and others. A mode of 0600 gives 0 here, while
    // 0700 would give 0100 and fail: the saved script must not be ready to run.
    EXPECT_EQ(info.st_mode & 0111, 0u);
}

TYPED_TEST(Attachments, ExportingTwentyMegabytesKeepsEveryByte)
{
    // This is 20971520 bytes, four times the 5242880 used as the size setting elsewhere, and
    // passes because Add hands over a limit of 0.
    const QString original = this->Add("video.bin", Binary(20 * 1024 * 1024));
    FillAttachmentList(&this->list, *this->v.item);
    this->Select("video.bin");
    this->d.desktop->SaveAs = this->v.files.filePath("exported.bin");
    // False asks for an export right away, so no question about running code is expected here. The
    // digests are compared instead of the bytes themselves.
    EXPECT_EQ(OpenOrExportAttachment(nullptr, &this->list, this->Vault(), false, *this->v.item),
              TOpenResult::Exported);
    EXPECT_EQ(Sha256Sum(this->d.desktop->SaveAs), Sha256Sum(original));
}

TYPED_TEST(Attachments, DeletingAsksFirst)
{
    this->Add("a.txt", "aaa");
    this->Add("b.txt", "bbb");
    FillAttachmentList(&this->list, *this->v.item);
    this->Select("b.txt");
    this->d.desktop->Answer = false;
    DeleteSelectedAttachment(&this->list, *this->v.item);
    EXPECT_EQ(this->list.count(), 2);
    EXPECT_EQ(
        this->d.desktop->Questions.value(0).toStdString(),
        "Are you sure you want to delete \"b.txt\"?\n\n\"b.txt\" will be permanently destroyed. You cannot "
        "undo this action.");
    this->d.desktop->Answer = true;
    // From here the deletion goes the way of the user's command: deleteSelected calls this
    // handler, which asks the question again and now gets a yes.
    this->list.OnDeleteSelected = [this](TTntListView* sender) {
        DeleteSelectedAttachment(sender, *this->v.item);
    };
    // The refused deletion must leave the selection in place, or the next call would have nothing
    // to delete.
    ASSERT_TRUE(this->list.hasSelection());
    this->list.deleteSelected();
    ASSERT_EQ(this->list.count(), 1);
    EXPECT_EQ(this->list.item(0)->text(), "a.txt");
    EXPECT_FALSE(this->list.hasSelection());
}

TYPED_TEST(Attachments, ADroppedFileWithALongPathIsTheOneAttached)
{
    QString folder = this->v.files.path();
    // Adds 61 characters a round until the folder has at least 300, and the file name adds 17
    // more. Single names stay at 60 characters because file systems limit the length of one name
    // as well.
    while (folder.size() < 300)
        folder += QStringLiteral("/") + QString(60, u'd');
    const QString path = folder + QStringLiteral("/dropped-file.txt");
    test::WriteAll(path, "dropped contents");
    ASSERT_GT(path.size(), 300);
    QMimeData data;
    // The web address has no local file behind it, so just the first entry is kept. One such entry
    // does not spoil the whole drop.
    data.setUrls({QUrl::fromLocalFile(path), QUrl(QStringLiteral("https://example.com/x.txt"))});
    EXPECT_EQ(DroppedLocalFiles(&data), QStringList{path});
    EXPECT_TRUE(DragOverAttachments(&this->list, &data));
    // Through the list's own drop handling, as a file manager's drop arrives.
    const QPointF at(20, 20);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    // sendEvent returns after the event was handled, so the mime data on the stack outlives both
    // events. The source offers copy and move; the list must choose copy, so that the source does
    // not remove the dragged file.
    QApplication::sendEvent(this->list.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(this->list.viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Nobody calls FillAttachmentList here, so the entry shows that the drop itself refreshed the
    // list.
    ASSERT_EQ(this->list.count(), 1);
    EXPECT_EQ(this->list.item(0)->text(), "dropped-file.txt");
    TLmAttachments attachments;
    this->Format().GetAttachments(this->v.uuid, lmLive, attachments);
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(this->Format().AttachmentContents(attachments.front())->Text().view(), "dropped contents");
}

TYPED_TEST(Attachments, TheMenuFollowsTheSelectionAndRemembersTheView)
{
    this->Add("a.txt", "aaa");
    FillAttachmentList(&this->list, *this->v.item);
    // Visibility and the default entry are worked out in PrepareMenu, so it has to run again after
    // a change of selection or setting before the menu is looked at.
    this->list.PrepareMenu();
    for (int command : {AttachmentMenuOpen, AttachmentMenuExport, AttachmentMenuDelete})
        EXPECT_FALSE(MenuAction(this->list, command)->isVisible()) << command;
    EXPECT_EQ(this->list.ContextMenu()->defaultAction(), MenuAction(this->list, AttachmentMenuExport));

    this->Select("a.txt");
    // With 1 the default entry is Open; before, it was Export. The setting goes back to 0 below.
    WriteSettingInteger(siAttachmentAction, 1);
    this->list.PrepareMenu();
    for (int command : {AttachmentMenuOpen, AttachmentMenuExport, AttachmentMenuDelete})
        EXPECT_TRUE(MenuAction(this->list, command)->isVisible()) << command;
    EXPECT_EQ(this->list.ContextMenu()->defaultAction(), MenuAction(this->list, AttachmentMenuOpen));
    WriteSettingInteger(siAttachmentAction, 0);

    // Choosing a view changes this list at once and stores the choice. A second list made
    // afterwards takes it up when it is filled, and its menu ticks the stored view.
    MenuAction(this->list, vsList)->trigger();
    EXPECT_EQ(ReadSettingInteger(siViewStyle), vsList);
    EXPECT_EQ(this->list.viewMode(), QListView::ListMode);
    TTntListView other;
    other.OnGetItem = [this](TTntListView*) { return this->v.item.get(); };
    FillAttachmentList(&other, *this->v.item);
    EXPECT_EQ(other.ViewStyle(), vsList);
    other.PrepareMenu();
    EXPECT_TRUE(MenuAction(other, vsList)->isChecked());
    EXPECT_FALSE(MenuAction(other, vsLargeIcons)->isChecked());
    // Returns to large icons, so the list view does not stay behind in the settings.
    MenuAction(other, vsLargeIcons)->trigger();
    EXPECT_EQ(ReadSettingInteger(siViewStyle), vsLargeIcons);
}

TYPED_TEST(Attachments, ScreenReadersHearTheListsState)
{
    // Asks for the interface and its name anew on each call, so the name has to follow the list as
    // it is filled and selected.
    auto name = [this] {
        return QAccessible::queryAccessibleInterface(&this->list)->text(QAccessible::Name);
    };
    FillAttachmentList(&this->list, *this->v.item);
    EXPECT_EQ(name(), "drop an attachment here");
    this->Add("a.txt", "aaa");
    FillAttachmentList(&this->list, *this->v.item);
    EXPECT_EQ(name(), "Attachments");
    this->Select("a.txt");
    EXPECT_EQ(name(), "Attachment");
    // The name tells that an attachment is selected, and the description tells which one.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&this->list)->text(QAccessible::Description), "a.txt");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&this->list)->role(), QAccessible::List);
}

// ---- a deletion that raises ----

namespace {

// Behaves like the in-memory format except that deleting an attachment throws, so adding and
// listing still work and the failure comes exactly at the deletion.
class TRaisingDeleteFormat : public test::TInMemoryFormat
{
  public:
    using TInMemoryFormat::TInMemoryFormat;
    qint64 DeleteAttachment(const TLmAttachment&) override { throw ELockmere(QStringLiteral("disk gone")); }
};

// Supplies the three static functions this file gives TNoteVault for a harness: the folder, the
// format and the look-up of a stored item, which is passed on to the in-memory harness.
struct RaisingDeleteHarness
{
    static QString Folder(const QString& base) { return base; }
    static std::unique_ptr<TCloudKeychainFormat> NewFormat(TKeychain*)
    {
        return std::make_unique<TRaisingDeleteFormat>(true);
    }
    static std::optional<TLmOverview> Stored(TKeychain& vault, const QByteArray& uuid)
    {
        return test::InMemoryLmVault::Stored(vault, uuid);
    }
};

} // namespace

TEST(AttachmentsDelete, TheListIsFilledAgainEvenWhenTheDeletionRaises)
{
    test::TNoteVault<RaisingDeleteHarness> v;
    // Its default yes lets the deletion get past the question and reach the format that throws.
    TDesktopFixture d;
    TCloudKeychainFormat& format = *v.vault.Vault().GetFormat();
    ASSERT_EQ(format.AddAttachmentFiles(v.uuid, {v.WriteFile("a.txt", "aaa")}, 0), 1);
    TTntListView list;
    // As a detail frame wires it: the list names its item after the question.
    list.OnGetItem = [&](TTntListView*) -> TLmItem* { return v.item.get(); };
    FillAttachmentList(&list, *v.item);
    ASSERT_EQ(list.count(), 1);
    list.item(0)->setSelected(true);
    // Another attachment arrives meanwhile; the refill shows it.
    ASSERT_EQ(format.AddAttachmentFiles(v.uuid, {v.WriteFile("b.txt", "bbb")}, 0), 1);
    // The exception must reach the caller and not be swallowed by the refill.
    EXPECT_THROW(DeleteSelectedAttachment(&list, *v.item), ELockmere);
    // The list showed one entry before. Two now means it was read again from the vault: a.txt is
    // still there because its deletion failed, and b.txt was added in between.
    EXPECT_EQ(list.count(), 2);
}

// Each kind's detail frame, made as the main window's panes make it: a drop counts only on its
// attachment list, which attaches the files; Delete on a selected attachment deletes it.
TEST(AttachmentsOnDetailFrames, DropsCountOnlyOnTheListAndDeleteRemovesTheSelection)
{
    // Declared before the vault, so the private folder is in place when the vault is made and goes
    // away after it.
    test::TPrivateDataHome data;
    test::TItemVault<test::LmVaultOnDisk> vault;
    TDesktopFixture d;
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("receipt.txt"));
    test::WriteAll(path, "paid in full");
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(path)});
    struct Case
    {
        int kind;
        TDetailFrameClass frameClass;
    };
    const Case cases[] = {{1, DetailFrameClassOf<TFrmLoginDetail>()},
                          {3, DetailFrameClassOf<TFrmNoteDetail>()},
                          {5, DetailFrameClassOf<TFrmPasswordDetail>()},
                          {2, DetailFrameClassOf<TFrmWalletItemDetail>()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const QByteArray uuid = vault.AddItem(c.kind);
        auto item = vault.Open(uuid);
        QWidget pane;
        pane.resize(640, 480);
        // The pane is the frame's parent and would delete it as well. Declared after the pane, the
        // pointer frees the frame first, which also takes it out of the pane's children.
        std::unique_ptr<TFrmDetailBase> frame(c.frameClass.Create(&pane));
        frame->resize(640, frame->height());
        // The drop points below are worked out from the list's position, so pane and frame are
        // sized and shown before it is read.
        pane.show();
        frame->show();
        frame->ShowItem(item.get());
        TTntListView* list = frame->GetAttachmentList();
        ASSERT_NE(list, nullptr);
        // Counts in the vault and not in the list, so the checks see what was really stored or
        // removed.
        const auto attached = [&] {
            TLmAttachments attachments;
            vault.Vault().GetFormat()->GetAttachments(uuid, lmLive, attachments);
            return attachments.size();
        };
        // Over the header and over the notes: no copy, nothing attached.
        for (const QPoint outside : {QPoint(5, 5), QPoint(list->x() + 4, list->y() - 4)}) {
            // The hover and the drop must agree: a cursor that promises a copy where the drop does
            // nothing would mislead the user.
            EXPECT_EQ(frame->DragOver(&dropped, outside), Qt::IgnoreAction);
            EXPECT_EQ(frame->Drop(&dropped, outside), Qt::IgnoreAction);
        }
        EXPECT_EQ(attached(), 0u);
        const QPoint inside = list->geometry().center();
        EXPECT_EQ(frame->DragOver(&dropped, inside), Qt::CopyAction);
        EXPECT_EQ(frame->Drop(&dropped, inside), Qt::CopyAction);
        ASSERT_EQ(attached(), 1u);
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text(), "receipt.txt");

        list->setCurrentItem(list->item(0));
        list->item(0)->setSelected(true);
        ASSERT_TRUE(list->hasSelection());
        // No handler is set in this test, so the deletion runs through the one the frame has wired
        // itself.
        list->deleteSelected();
        EXPECT_EQ(attached(), 0u);
        EXPECT_EQ(list->count(), 0);
    }
    // One question for each of the four frames, each answered with the default yes, and no error
    // box on the way.
    EXPECT_EQ(d.desktop->Questions.size(), 4);
    EXPECT_TRUE(d.desktop->Errors.isEmpty());
}

} // namespace lm
