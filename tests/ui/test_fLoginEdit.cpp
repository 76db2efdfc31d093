/*
 * Drives the login editor through its widgets and reads the outcome back from those widgets or
 * from an item opened anew from the vault. TEditFixture adds an item, loads it into a
 * TFrmLoginEdit and replaces the field dialog by a queue of scripted answers, while TPrompts does
 * the same for the URL prompt. Answers have to be queued before the click that needs them, because
 * the form asks during the click. The fake prompts and icon downloader are installed through free
 * functions rather than handed to the form, so they are taken out again with nullptr. The typed
 * test at the end carries one item through the new-login form, the editor and the detail frame.
 */
#include "DiskVaults.h"

#include "foundation/uIntegrationServices.h"
#include "foundation/uSettings.h"
#include "ui/fLoginDetail.h"
#include "ui/fLoginEdit.h"
#include "ui/fLoginField.h"
#include "ui/fLoginNew.h"
#include "ui/fProgressDlg.h"
#include "ui/uControlBuilder.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "ui/uHLink.h"
#include "ui/uMemo.h"
#include "ui/uRandomPassword.h"
#include "vault/uItems.h"
#include "vault/uLoginFields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <deque>

namespace lm {
namespace {

using test::InMemoryLmVault;
using test::TItemVault;

// Answers the form's prompts from a queue and records what was asked. A prompt is recorded even
// when no answer is left, so cancelled prompts count in Questions and Given too.
class TFakePrompts : public IEditorPrompts
{
  public:
    // Taken from the front. An empty queue means Cancel, whereas a queued empty string means OK
    // with nothing typed.
    std::deque<QString> Answers;
    QStringList Questions;
    // The text each prompt was opened with, not the text it returned.
    QStringList Given;
    int Beeps = 0;
    bool InputQuery(QWidget*, const QString& caption, const QString&, QString& value) override
    {
        // value carries the initial text in and the answer out, so it has to be recorded before it
        // is overwritten.
        Questions << caption;
        Given << value;
        if (Answers.empty())
            return false;
        value = Answers.front();
        Answers.pop_front();
        return true;
    }
    // An empty list stands for a file dialog in which nothing was picked.
    QStringList OpenFiles(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    void Beep() override { ++Beeps; }
};

// Keeps the fake prompts installed for as long as it lives. SetEditorPrompts takes the ownership,
// so fake is a borrowed pointer for filling the queue and reading the records.
struct TPrompts
{
    TPrompts()
    {
        auto owned = std::make_unique<TFakePrompts>();
        // Must be read before the move, which leaves owned empty.
        fake = owned.get();
        SetEditorPrompts(std::move(owned));
    }
    ~TPrompts() { SetEditorPrompts(nullptr); }
    TFakePrompts* fake;
};

// Joins the parts into a JSON object without escaping, so the arguments must hold no quotes or
// backslashes. Field("pin", "1111", "P") gives {"name":"pin","value":"1111","type":"P"}.
QByteArray Field(const char* name, const char* value, const char* type, const char* designation = "")
{
    QByteArray field =
        QByteArray(R"({"name":")") + name + R"(","value":")" + value + R"(","type":")" + type + '"';
    // An empty designation leaves the key out altogether instead of writing an empty value. The
    // test reads the first character, so the pointer must not be null.
    if (*designation)
        field += QByteArray(R"(,"designation":")") + designation + '"';
    return field + '}';
}
// Wraps finished field objects as item details; an empty list gives {"fields":[]}.
QByteArray Fields(const QList<QByteArray>& fields)
{
    return R"({"fields":[)" + QByteArrayList(fields).join(',') + "]}";
}

// The dialog's answer: what a user types into the field dialog before pressing OK.
struct TFieldAnswer
{
    QString Name, Value;
    int Type = ftText, Designation = dNone;
    bool Ok = true;
};

// One item in a vault, opened in an editor whose dialogs answer from queues. Harness picks the
// kind of vault, in memory unless a test names another.
template <typename Harness = InMemoryLmVault> struct TEditFixture
{
    explicit TEditFixture(const QByteArray& details = Fields({}), const QString& urls = {})
    {
        uuid = vault.AddItem(1, details);
        // The URLs, one to a line, go into the item before Load, so the form meets them on its
        // first load.
        if (!urls.isEmpty())
            vault.Open(uuid)->SetURLs(true, urls);
        Load();
        // Called by the form in place of showing the dialog: it fills in the widgets and returns
        // whether OK was pressed. It captures this, so the fixture must stay where it was built.
        form.FieldDialog = [this](TFrmLoginField& dialog) {
            if (answers.empty())
                return false;
            // Copied, because pop_front destroys the element it came from.
            const TFieldAnswer answer = answers.front();
            answers.pop_front();
            dialog.edtName->WriteText(answer.Name);
            dialog.edtValue->WriteText(answer.Value);
            // The entries are chosen by their data, not by position or caption, so reordering a
            // combo box does not disturb the tests.
            dialog.cboType->setCurrentIndex(dialog.cboType->findData(answer.Type));
            dialog.cboDesignation->setCurrentIndex(dialog.cboDesignation->findData(answer.Designation));
            // With Ok false the widgets have been filled in all the same, so a cancelled dialog
            // returns with changed contents that the form has to ignore.
            return answer.Ok;
        };
    }
    // Opens the item afresh from the vault, so after SaveItem the form shows what was stored and
    // not what it still had in its widgets.
    void Load()
    {
        // This destroys the item opened before, so the form is given the new one at once.
        item = vault.Open(uuid);
        form.LoadItem(item.get());
    }
    QStringList Lines() const
    {
        QStringList lines;
        for (int i = 0; i < form.LB->count(); ++i)
            lines << form.LB->item(i)->text();
        return lines;
    }
    // Texts of one column from top to bottom: 0 is the name, 1 the value as displayed (bullets
    // when masked), 2 the type and 3 the designation.
    QStringList Column(int column) const
    {
        QStringList cells;
        for (int i = 0; i < form.lvFields->topLevelItemCount(); ++i)
            cells << form.lvFields->topLevelItem(i)->text(column);
        return cells;
    }
    // The order of these members matters. The prompts are built first and destroyed last, so the
    // fake is installed during the whole life of the form.
    TPrompts prompts;
    TItemVault<Harness> vault;
    QByteArray uuid;
    std::unique_ptr<TLmItem> item;
    std::deque<TFieldAnswer> answers;
    // Last, because its initializer takes the address of the vault, and so that it is destroyed
    // before the item and the vault it works on.
    TFrmLoginEdit form{nullptr, &vault.Vault()};
};

// Moving an entry takes the selection along, and deleting one selects the entry that slides into
// its row, or the new last entry when the last was deleted.
TEST(LoginEdit, TheURLListDeletesMovesAndDisablesItsButtons)
{
    TEditFixture f(Fields({}), QStringLiteral("https://a.example\nhttps://b.example\nAppClass"));
    ASSERT_EQ(f.Lines(), (QStringList{"https://a.example", "https://b.example", "AppClass"}));
    EXPECT_EQ(f.form.LB->currentRow(), 0);
    EXPECT_FALSE(f.form.btnUp->isEnabled());
    EXPECT_TRUE(f.form.btnDown->isEnabled());

    f.form.btnDown->click();
    EXPECT_EQ(f.Lines(), (QStringList{"https://b.example", "https://a.example", "AppClass"}));
    EXPECT_EQ(f.form.LB->currentRow(), 1);
    f.form.btnUp->click();
    EXPECT_EQ(f.Lines(), (QStringList{"https://a.example", "https://b.example", "AppClass"}));

    // Row 2 is the last of three, so Down has nowhere to go. Deleting it leaves rows 0 and 1, and
    // the selection falls back to 1.
    f.form.LB->setCurrentRow(2);
    EXPECT_FALSE(f.form.btnDown->isEnabled());
    f.form.btnDelURL->click();
    EXPECT_EQ(f.Lines(), (QStringList{"https://a.example", "https://b.example"}));
    EXPECT_EQ(f.form.LB->currentRow(), 1);
    // Deleting row 0 of two moves the other entry up into row 0, which stays selected; deleting
    // that one too leaves no selection, reported as -1.
    f.form.LB->setCurrentRow(0);
    f.form.btnDelURL->click();
    EXPECT_EQ(f.form.LB->currentRow(), 0);
    f.form.btnDelURL->click();
    EXPECT_EQ(f.form.LB->count(), 0);
    EXPECT_EQ(f.form.LB->currentRow(), -1);
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{f.form.btnDelURL, f.form.btnEdtURL,
                                                                           f.form.btnUp, f.form.btnDown})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    // The icon is downloaded for a URL of the item, so an empty list turns this button off as
    // well.
    EXPECT_FALSE(f.form.btnDownloadThumb->isEnabled());
}

TEST(LoginEdit, AURLLongerThanThirtyTwoThousandCharactersSurvivesAddEditAndSave)
{
    TEditFixture f;
    // 24 characters of address and 40000 of filler make 40024, well past a limit of 32767.
    const QString longURL = QStringLiteral("https://long.example/?q=") + QString(40000, u'x');
    // The first answer serves Add and the second serves Edit.
    f.prompts.fake->Answers = {longURL, longURL + QStringLiteral("y")};
    f.form.btnAddURL->click();
    ASSERT_EQ(f.Lines(), QStringList{longURL});
    EXPECT_EQ(f.prompts.fake->Questions, QStringList{QStringLiteral("URL")});
    f.form.btnEdtURL->click();
    // The edit prompt has to open with the whole URL, or accepting it unchanged would cut the
    // stored one. Given starts with the text of the Add prompt, hence last().
    EXPECT_EQ(f.prompts.fake->Given.last(), longURL);
    EXPECT_EQ(f.Lines(), QStringList{longURL + QStringLiteral("y")});
    // A cancelled or empty answer changes nothing.
    f.prompts.fake->Answers = {QString()};
    // One answer is queued for two clicks: the first click gets an empty text with OK, the second
    // finds the queue empty and gets Cancel.
    f.form.btnEdtURL->click();
    f.form.btnEdtURL->click();
    EXPECT_EQ(f.Lines(), QStringList{longURL + QStringLiteral("y")});
    f.form.SaveItem();
    f.Load();
    EXPECT_EQ(f.Lines(), QStringList{longURL + QStringLiteral("y")});
    EXPECT_TRUE(f.form.btnDownloadThumb->isEnabled());
}

// Holding Ctrl turns Add URL into Add App, which offers the open windows and adds the chosen one's
// class to the URL list.
TEST(LoginEdit, AddAppListsTheTitledWindowsBehindWhileCtrlIsHeld)
{
    TEditFixture f;
    bool ctrl = true;
    // Stands in for the real key state. Changing ctrl does nothing by itself; UpdateOkButton has
    // to run before the caption follows.
    f.form.CtrlHeld = [&] { return ctrl; };
    // The second window has no title and is left out of the menu, so action 1 is the Editor
    // although it is the third window.
    f.form.AppWindows = [] {
        return std::vector<TTopWindow>{{11, QStringLiteral("Terminal"), QStringLiteral("XTerm"), true},
                                       {12, QString(), QStringLiteral("Untitled"), true},
                                       {13, QStringLiteral("Editor"), QStringLiteral("gedit"), true}};
    };
    f.form.UpdateOkButton();
    EXPECT_EQ(f.form.btnAddURL->text(), u"Add App");
    QMenu* menu = f.form.AppPopup();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[1]->text(), u"Editor");
    menu->actions()[1]->trigger();
    // The list receives "gedit", not the title "Editor" shown in the menu.
    EXPECT_EQ(f.Lines(), QStringList{QStringLiteral("gedit")});
    EXPECT_EQ(f.form.LB->currentRow(), 0);
    ctrl = false;
    f.form.UpdateOkButton();
    EXPECT_EQ(f.form.btnAddURL->text(), u"Add URL");
    // The caption follows the key itself.
    f.form.CtrlHeld = nullptr;
    // With the hook cleared and no call to UpdateOkButton, the key events sent to the form have to
    // change the caption on their own.
    QTest::keyPress(&f.form, Qt::Key_Control);
    EXPECT_EQ(f.form.btnAddURL->text(), u"Add App");
    QTest::keyRelease(&f.form, Qt::Key_Control);
    EXPECT_EQ(f.form.btnAddURL->text(), u"Add URL");
}

// A designation belongs to one row at a time: giving it to a row, by whichever route, sets the
// former holder to none. The three routes tried are a direct change, a new field and an edited
// field.
TEST(LoginEdit, DesignationsAreExclusive)
{
    TEditFixture f(Fields({Field("user", "jane", "T", "username"), Field("mail", "j@example.org", "T"),
                           Field("pass", "one", "P", "password")}));
    // The user name moves from row 0 to row 1, and the password in row 2 is left alone.
    f.form.SetRowDesignation(1, dUserName);
    EXPECT_EQ(f.Column(3), (QStringList{"none", "username", "password"}));
    // The new field brings the password designation with it, so "pass" must lose it as "pin" is
    // added.
    f.answers = {{QStringLiteral("pin"), QStringLiteral("1234"), ftPassword, dPassword}};
    f.form.btnAddField->click();
    EXPECT_EQ(f.Column(0), (QStringList{"user", "mail", "pass", "pin"}));
    EXPECT_EQ(f.Column(3), (QStringList{"none", "username", "none", "password"}));
    EXPECT_EQ(f.form.lvFields->currentItem()->text(0), u"pin");
    f.answers = {{QStringLiteral("user"), QStringLiteral("jane"), ftText, dUserName}};
    f.form.EditField(0);
    EXPECT_EQ(f.Column(3), (QStringList{"username", "none", "none", "password"}));
    f.form.SaveItem();
    auto login = f.vault.OpenAs<TLmLogin>(f.uuid);
    webform::TLmFields& fields = login->GetFields();
    // The fields are loaded before they are counted or searched.
    fields.Load();
    ASSERT_EQ(fields.Count(), 4);
    EXPECT_EQ(fields.GetUserName(), u"jane");
    EXPECT_EQ(fields.GetPassword()->Text(), u"1234");
}

// A replaced password is noted when the field was the designated password both before and after
// the edit and its value changed. The entries stay pending in the form until SaveItem writes them
// to the item's history.
TEST(LoginEdit, ThePendingHistoryHoldsEachReplacedPasswordOnce)
{
    const QByteArray details = Fields({Field("user", "jane", "T", "username"),
                                       Field("pass", "first", "P", "password"), Field("pin", "1111", "P")});
    TEditFixture f(details);
    struct Case
    {
        int row;
        TFieldAnswer answer;
        // The total after the step, not the number it adds.
        int expected;
    };
    // The steps build on one another, each editing what the one before left behind, so their order
    // must be kept. Step four replaces "second", which was not designated at that moment, and adds
    // nothing; step five replaces the designated "third" and adds one.
    const Case cases[] = {
        {1, {"pass", "first", ftPassword, dPassword}, 0},        // unchanged value
        {2, {"pin", "2222", ftPassword, dNone}, 0},              // a password by type only
        {1, {"pass", "second", ftPassword, dNone}, 0},           // designation taken away
        {1, {"pass", "third", ftPassword, dPassword}, 0},        // designation given back
        {1, {"pass", "fourth", ftPassword, dPassword}, 1},       // designated before and after
        {1, {"pass", "fifth", ftPassword, dPassword, false}, 1}, // Cancel
    };
    for (const Case& c : cases) {
        f.answers = {c.answer};
        f.form.EditField(c.row);
        EXPECT_EQ(f.form.PendingHistory().Count(), c.expected) << c.answer.Value.toStdString();
    }
    // "first" and "second" are absent, since the designation was missing on one side of each of
    // those edits.
    EXPECT_EQ(QByteArrayView(f.form.PendingHistory().Entry(0).Utf8Password->Text()), "third");

    // Cancel, then load again: nothing is left.
    f.form.ReleaseTemplate();
    // The item is read from the vault again, so none of the edits above remain.
    f.Load();
    EXPECT_EQ(f.form.PendingHistory().Count(), 0);
    // Saving with nothing pending must not add to the stored history.
    f.form.SaveItem();
    auto reread = f.vault.OpenAs<TLmLogin>(f.uuid);
    reread->GetHistory().Load();
    EXPECT_EQ(reread->GetHistory().Count(), 0);

    // Saved, the old password goes to the history.
    f.answers = {{"pass", "new one", ftPassword, dPassword}};
    // The stored password is still "first", because the steps above were dropped before any save.
    // That is why "first" is the value expected in the history.
    f.form.EditField(1);
    f.form.SaveItem();
    reread = f.vault.OpenAs<TLmLogin>(f.uuid);
    reread->GetHistory().Load();
    ASSERT_EQ(reread->GetHistory().Count(), 1);
    EXPECT_EQ(reread->GetHistory().GetEntry(0).Value->Text(), u"first");
}

TEST(LoginEdit, TheFieldListMasksPasswordValuesUntilRevealed)
{
    // A value is masked when either its type or its designation says password: "code" is plain
    // text designated as the password, "pin" has the password type and no designation. The mask
    // has one bullet per character, three for "abc" and four for "1111".
    TEditFixture f(Fields({Field("user", "jane", "T", "username"), Field("code", "abc", "T", "password"),
                           Field("pin", "1111", "P")}));
    const QString bullets3 = QString(3, QChar(0x2022));
    EXPECT_EQ(f.Column(1), (QStringList{"jane", bullets3, QString(4, QChar(0x2022))}));
    f.form.btnRevealFields->click();
    EXPECT_EQ(f.Column(1), (QStringList{"jane", "abc", "1111"}));
    f.form.btnRevealFields->click();
    EXPECT_EQ(f.Column(1)[1], bullets3);
    // The list is masked again at this point, so the plain values below come from the setting and
    // not from the button. The list is filled anew after the setting has changed.
    f.form.SetConcealPasswords(false);
    f.form.FillFields(nullptr);
    EXPECT_EQ(f.Column(1), (QStringList{"jane", "abc", "1111"}));
    // The type column still says text for "code"; masking by designation does not alter the type.
    EXPECT_EQ(f.Column(2), (QStringList{"text", "text", "password"}));
}

TEST(LoginEdit, DraggingTheNotesEdgeGrowsTheFormAndMovesWhatLiesBelow)
{
    TEditFixture f;
    QWidget* grip = f.form.findChild<QWidget*>(QStringLiteral("grpNoteSize"));
    ASSERT_NE(grip, nullptr);
    // Taken before the drag, since the checks compare against these starting values and not fixed
    // pixel positions.
    const int note = f.form.edtNote->height(), fields = f.form.lvFields->y(), form = f.form.height(),
              base = f.form.BaseClientHeight(), check = f.form.chkDisplay->y();
    // Local and global y change by the same amount, so the dragged distance comes out the same
    // from either. On release the set of held buttons is empty, as Qt reports it.
    auto send = [&](QEvent::Type type, int y) {
        QMouseEvent event(type, QPointF(5, y), QPointF(5, y), QPointF(100, 300 + y), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grip, &event);
    };
    send(QEvent::MouseButtonPress, 0);
    send(QEvent::MouseMove, 30);
    send(QEvent::MouseButtonRelease, 30);
    EXPECT_EQ(f.form.edtNote->height(), note + 30);
    EXPECT_EQ(f.form.chkDisplay->y(), check + 30);
    EXPECT_EQ(f.form.lvFields->y(), fields + 30);
    // The form grows by the same 30 pixels, so what lies below the notes is moved down and not
    // squeezed.
    EXPECT_EQ(f.form.height(), form + 30);
    EXPECT_EQ(f.form.BaseClientHeight(), base + 30);
    // Never below its least height.
    send(QEvent::MouseButtonPress, 0);
    send(QEvent::MouseMove, -500);
    send(QEvent::MouseButtonRelease, -500);
    // The drag of 500 upwards stops at the least height, here the starting one, so only the 30
    // pixels gained before are given back.
    EXPECT_EQ(f.form.edtNote->height(), note);
    EXPECT_EQ(f.form.height(), form);
}

// AllowedSize takes the present and the wanted size and returns what the form accepts. Without
// sections it may grow both ways but not shrink; with a section its height is fixed and the width
// may still grow.
TEST(LoginEdit, TheFormGrowsOnlyWithoutSections)
{
    TEditFixture f;
    const QSize start = f.form.size();
    EXPECT_EQ(f.form.AllowedSize(start, start + QSize(40, 60)), start + QSize(40, 60));
    EXPECT_EQ(f.form.AllowedSize(start, start - QSize(40, 60)), start);
    ASSERT_TRUE(f.form.AddOneTimePasswordSection());
    // Runs the events the form may have posted on adding the section, so that the sizes are read
    // after its layout.
    QCoreApplication::processEvents();
    ASSERT_EQ(f.form.SectionBoxes().size(), 1);
    const QSize laidOut = f.form.size();
    EXPECT_GT(laidOut.height(), start.height());
    // Of the wanted 40 by 60 only the 40 in width is granted.
    EXPECT_EQ(f.form.AllowedSize(laidOut, laidOut + QSize(40, 60)), laidOut + QSize(40, 0));
    const QGroupBox* box = f.form.SectionBoxes()[0];
    // The field list starts 8 pixels below the section box. mapTo turns the box's bottom edge into
    // form coordinates, the ones lvFields->y() is compared in.
    EXPECT_EQ(f.form.lvFields->y(), box->mapTo(&f.form, QPoint(0, box->height())).y() + 8);
}

// An icon downloader that starts when told to and ends when the test says so.
class TFakeThumbs : public TNullIntegrationServices
{
  public:
    // The handle given to the form. It refers to the Stopped flag of the fake, so it must not
    // outlive it.
    struct TDownload : IThumbDownload
    {
        explicit TDownload(bool& stopped) : Stopped(stopped) {}
        // Only notes the request. The download ends when the test calls Done, so the time between
        // cancelling and ending can be observed.
        void RequestStop() override { Stopped = true; }
        bool& Stopped;
    };
    std::shared_ptr<IThumbDownload> StartThumbDownload(const QByteArray& url, const QString& file,
                                                       TThumbDownloadDone done, qint64) override
    {
        Url = url;
        File = file;
        // A download that does not start reports its end before the call returns, and the caller
        // gets no handle.
        if (!Starts) {
            done();
            return nullptr;
        }
        Done = std::move(done);
        return std::make_shared<TDownload>(Stopped);
    }
    bool Starts = true;
    bool Stopped = false;
    QByteArray Url;
    QString File;
    TThumbDownloadDone Done;
};

TEST(LoginEdit, TheIconDownloadShowsItsProgressUntilItEndsAndCanBeCancelled)
{
    test::TPrivateDataHome data;
    auto owned = std::make_unique<TFakeThumbs>();
    // Bound before the ownership moves away; it is used until the services are reset at the end of
    // the test.
    TFakeThumbs& thumbs = *owned;
    SetIntegrationServices(std::move(owned));
    TEditFixture<test::LmVaultOnDisk> f(Fields({}), QStringLiteral("https://site.example/login"));
    ASSERT_TRUE(f.form.btnDownloadThumb->isEnabled());
    EXPECT_FALSE(f.form.btnDeleteThumb->isEnabled());

    // Nothing started: no progress window, the icon is looked at once more.
    thumbs.Starts = false;
    f.form.btnDownloadThumb->click();
    EXPECT_EQ(thumbs.Url, "https://site.example/login");
    EXPECT_FALSE(thumbs.File.isEmpty());
    EXPECT_EQ(FindProgressDlg(), nullptr);

    thumbs.Starts = true;
    QStringList messages;
    // Queued before the click, because the click returns only after the download has ended. The
    // callback runs while the form is waiting, and its call to Done lets the click finish.
    QTimer::singleShot(0, [&] {
        TFrmProgressDlg* progress = FindProgressDlg();
        ASSERT_NE(progress, nullptr);
        messages << progress->lblMsg1->text();
        // Called directly in place of pressing the button. It changes the message and asks for a
        // stop, but the window is still there until Done.
        progress->OnCancel(progress);
        messages << progress->lblMsg1->text();
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(Qt::darkCyan);
        // The file must exist before Done, since the form looks for the icon when the download
        // ends.
        ASSERT_TRUE(icon.save(thumbs.File, "PNG"));
        thumbs.Done();
    });
    f.form.btnDownloadThumb->click();
    EXPECT_EQ(messages, (QStringList{"Downloading icon. Please wait...", "Cancelling... Please wait..."}));
    EXPECT_TRUE(thumbs.Stopped);
    // Cancelling came too late to prevent the file, so the form shows the icon it finds.
    EXPECT_TRUE(f.form.btnDeleteThumb->isEnabled());
    EXPECT_EQ(f.form.btnDownloadThumb->text(), u"Update Icon");
    EXPECT_FALSE(f.form.imgThumb->pixmap().isNull());

    // Deleting removes the file itself and puts both buttons back to their state without an icon.
    f.form.btnDeleteThumb->click();
    EXPECT_FALSE(QFileInfo::exists(thumbs.File));
    EXPECT_FALSE(f.form.btnDeleteThumb->isEnabled());
    EXPECT_EQ(f.form.btnDownloadThumb->text(), u"Download Icon");
    f.form.SaveItem();
    SetIntegrationServices(nullptr);
}

// A login made in the new-login form, edited in the editor and shown in the detail frame.
template <typename Harness> class LoginFlow : public ::testing::Test
{
};
using Formats = ::testing::Types<test::LmVaultOnDisk, test::TervakeychainOnDisk>;
// Each TYPED_TEST of this suite is compiled and run once for each of the two on-disk formats.
TYPED_TEST_SUITE(LoginFlow, Formats);

TYPED_TEST(LoginFlow, ANewLoginIsEditedSavedAndShownWithTheSameValues)
{
    test::TPrivateDataHome data;
    TPrompts prompts;
    // TFrmLoginNew is given no options here, so they go through the settings: 24 characters with 5
    // digits and 3 symbols leave 16 others.
    WriteSettingInteger(siGenerateLength, 24);
    WriteSettingInteger(siGenerateDigits, 5);
    WriteSettingInteger(siGenerateSymbols, 3);
    WriteSettingBool(siAvoidAmbiguous, true);
    WriteSettingBool(siAllowRepeats, true);
    TItemVault<TypeParam> vault;
    // The field "old" is there to be replaced when the new-login form saves.
    const QByteArray uuid = vault.AddItem(1, R"({"fields":[{"name":"old","value":"x","type":"T"}]})");

    QString password;
    {
        auto item = vault.Open(uuid);
        TFrmLoginNew form(nullptr, &vault.Vault());
        form.LoadItem(item.get());
        // Kept for comparison with the detail frame after two saves.
        password = form.edtPassword->ReadText();
        EXPECT_EQ(password.size(), 24);
        int digits = 0, symbols = 0;
        for (QChar c : password) {
            // contains gives a bool, which adds 0 or 1 to the count.
            digits += QByteArrayView(kDigits).contains(char(c.unicode()));
            symbols += QByteArrayView(kSymbols).contains(char(c.unicode()));
            EXPECT_FALSE(QByteArrayView(kAmbiguous).contains(char(c.unicode()))) << password.toStdString();
        }
        EXPECT_EQ(digits, 5);
        EXPECT_EQ(symbols, 3);
        EXPECT_TRUE(form.edtPassword->Concealed());

        form.edtTitle->WriteText(QStringLiteral("Bank"));
        form.edtUserName->WriteText(QStringLiteral("jane doe"));
        form.edtLocation->WriteText(QStringLiteral("https://bank.example/login"));
        form.edtNotes->setPlainText(QStringLiteral("branch 12\n\n"));
        form.SaveItem();
    }
    {
        auto item = vault.Open(uuid);
        TFrmLoginEdit form(nullptr, &vault.Vault());
        form.LoadItem(item.get());
        EXPECT_EQ(form.edtTitle->ReadText(), u"Bank");
        ASSERT_EQ(form.LB->count(), 1);
        EXPECT_EQ(form.LB->item(0)->text(), u"https://bank.example/login");
        // The user name and the password; a third row would mean that "old" had survived.
        ASSERT_EQ(form.lvFields->topLevelItemCount(), 2);
        // The two line breaks typed at the end of the notes were trimmed on the way.
        EXPECT_EQ(form.edtNote->toPlainText(), u"branch 12");
        prompts.fake->Answers = {QStringLiteral("https://m.bank.example")};
        form.btnAddURL->click();
        form.FieldDialog = [](TFrmLoginField& dialog) {
            dialog.edtName->WriteText(QStringLiteral("remember"));
            dialog.edtValue->WriteText(QStringLiteral("on"));
            dialog.cboType->setCurrentIndex(dialog.cboType->findData(int(ftCheckBox)));
            return true;
        };
        form.btnAddField->click();
        ASSERT_TRUE(form.AddOneTimePasswordSection());
        QCoreApplication::processEvents();
        // The cast gives null for a missing control as well as for one of another class, so one
        // check covers both.
        auto* otp = qobject_cast<TTntEdit*>(form.FindValueControl(0, 0));
        ASSERT_NE(otp, nullptr);
        otp->WriteText(QStringLiteral("JBFHX9CSUMMI2IFV"));
        form.chkCtrlA->setChecked(true);
        form.SaveItem();
    }
    auto item = vault.Open(uuid);
    TFrmLoginDetail frame;
    frame.resize(600, frame.height());
    frame.ShowItem(item.get());
    EXPECT_EQ(frame.edtUserName->ReadText(), u"jane doe");
    EXPECT_EQ(frame.edtPassword->ReadText(), password);
    // The first URL is shown as the location, and those after it become extra links.
    EXPECT_EQ(frame.lblLocationValue->Link(), u"https://bank.example/login");
    const auto links = frame.findChildren<TLabel*>(QStringLiteral("lblExtraURL"));
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0]->Link(), u"https://m.bank.example");
    EXPECT_EQ(frame.edtNote->toPlainText(), u"branch 12");
    const auto boxes = frame.findChildren<QCheckBox*>(QStringLiteral("chkWebField"));
    ASSERT_EQ(boxes.size(), 1);
    // The stored value "on" shows as a ticked box.
    EXPECT_TRUE(boxes[0]->isChecked());
    const auto codes = frame.findChildren<TTOTPEdit*>();
    ASSERT_EQ(codes.size(), 1);
    // The secret typed as plain text in the editor comes back in a one-time password control.
    EXPECT_EQ(codes[0]->Secret(), u"JBFHX9CSUMMI2IFV");
    EXPECT_TRUE(dynamic_cast<TLmLogin*>(item.get())->GetCtrlA());
    EXPECT_GT(frame.ExtraSectionHeight(), 0);
}

} // namespace
} // namespace lm
