/*
 * Checks the pane that shows a login: its links, web form fields, old passwords, section rows and
 * the way it opens a link. Logins are written as JSON into an in-memory vault, opened and given to
 * ShowItem, and the tests then look for the controls by object name. Confirmation, link opening
 * and the Ctrl key are hooks on the frame, so a test can answer for the user and record what would
 * have been opened. One test lets a command link start a real probe program and reads back what it
 * received. The last three compare the place and look of section rows with the frame's own
 * controls.
 */
#include "DiskVaults.h"

#include "foundation/uContact.h"
#include "ui/fLoginDetail.h"
#include "ui/uAttachments.h"
#include "ui/uControlBuilder.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "ui/uHLink.h"
#include "vault/uItems.h"
#include "vault/uLoginFields.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::InMemoryLmVault;
using test::TItemVault;

// Nothing is escaped here: a value with quotes or backslashes has to arrive already escaped for
// JSON. An empty designation is left out altogether instead of being written as an empty text.
QByteArray Field(const char* name, const char* value, const char* type, const char* designation = "")
{
    QByteArray field =
        QByteArray(R"({"name":")") + name + R"(","value":")" + value + R"(","type":")" + type + '"';
    if (*designation)
        field += QByteArray(R"(,"designation":")") + designation + '"';
    return field + '}';
}
// The rest is put right behind the closing bracket of the array, so it has to start with a comma,
// as the password histories below do.
QByteArray Fields(const QList<QByteArray>& fields, const QByteArray& rest = {})
{
    return R"({"fields":[)" + QByteArrayList(fields).join(',') + ']' + rest + '}';
}
// A plain login with nothing but a user name and a password, the case in which no web form section
// appears.
const QList<QByteArray> kPair{Field("username", "jane", "T", "username"),
                              Field("password", "s3cret", "P", "password")};

// Keeps the order in which Qt finds the buttons; the tests count on the first one belonging to the
// newest password. A button of that name but of another class would turn up as a null entry.
QList<TFrmLoginDetail::TDeleteButton*> DeleteButtons(TFrmLoginDetail& frame)
{
    QList<TFrmLoginDetail::TDeleteButton*> buttons;
    for (auto* button : frame.findChildren<TSpeedButtonEx*>(QStringLiteral("btnDeleteOldPassword")))
        buttons << dynamic_cast<TFrmLoginDetail::TDeleteButton*>(button);
    return buttons;
}

// Holds one vault and one frame. The logins made by Login() belong to the test, and the frame is
// destroyed before the vault.
struct TDetailFixture
{
    // Widened before anything is shown, so the rows added by ShowItem have to follow a width set
    // earlier.
    TDetailFixture() { frame.resize(600, frame.height()); }
    // The links are given as one text with a line feed between them. They are set on the opened
    // item, and it is this object the frame has to show.
    std::unique_ptr<TLmItem> Login(const QByteArray& details, const QString& urls)
    {
        std::unique_ptr<TLmItem> item = vault.Open(vault.AddItem(1, details));
        item->SetURLs(true, urls);
        return item;
    }
    // Looks at direct children only, so an edit nested in another control is not counted as a row
    // of the frame.
    QList<TTntEdit*> Edits(const char* name)
    {
        return frame.findChildren<TTntEdit*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    }
    TItemVault<InMemoryLmVault> vault;
    TFrmLoginDetail frame;
};

TEST(LoginDetail, ExtraLinksMoveTheControlsBelowAndBack)
{
    TDetailFixture f;
    auto one = f.Login(Fields(kPair), QStringLiteral("HTTPS://Bank.example"));
    auto two = f.Login(Fields(kPair), QStringLiteral("https://bank.example\nhttps://app.bank.example"));
    // Taken before any item is shown. The later positions are compared with these, so a shift that
    // is not fully undone would be noticed.
    const int userTop = f.frame.edtUserName->y();
    const int noteTop = f.frame.edtNote->y();

    f.frame.ShowItem(one.get());
    EXPECT_TRUE(f.frame.findChildren<TLabel*>(QStringLiteral("lblExtraURL")).isEmpty());
    EXPECT_EQ(f.frame.edtUserName->y(), userTop);
    // The link keeps the capitals it was stored with.
    EXPECT_EQ(f.frame.lblLocationValue->Link(), u"HTTPS://Bank.example");

    // Now there is a second link. The first stays in its usual label, the second gets a label of
    // its own, and everything below moves down by that label's height plus 2.
    f.frame.ShowItem(two.get());
    const auto links = f.frame.findChildren<TLabel*>(QStringLiteral("lblExtraURL"));
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0]->Link(), u"https://app.bank.example");
    EXPECT_GT(f.frame.ExtraURLHeight(), 0);
    EXPECT_EQ(f.frame.ExtraURLHeight(), links[0]->height() + 2);
    EXPECT_EQ(f.frame.edtUserName->y(), userTop + f.frame.ExtraURLHeight());
    EXPECT_EQ(f.frame.edtNote->y(), noteTop + f.frame.ExtraURLHeight());

    // Going back has to remove the label and the shift. If the height were kept, each change of
    // item would push the controls further down.
    f.frame.ShowItem(one.get());
    EXPECT_TRUE(f.frame.findChildren<TLabel*>(QStringLiteral("lblExtraURL")).isEmpty());
    EXPECT_EQ(f.frame.ExtraURLHeight(), 0);
    EXPECT_EQ(f.frame.edtUserName->y(), userTop);
    EXPECT_EQ(f.frame.edtNote->y(), noteTop);
}

// The pane widens the frame before it is first shown: rows added meanwhile stretch with the rest.
TEST(LoginDetail, WebFormRowsSpanTheFrameFromTheFirstShow)
{
    TDetailFixture f;
    auto custom = f.Login(Fields({Field("login", "jane", "T", "username"),
                                  Field("pin", "4711", "P", "password"), Field("branch", "north", "S")}),
                          QStringLiteral("https://a.example"));
    // The item is shown before the window, so the rows are made while the layout has not yet run
    // on a visible frame.
    f.frame.ShowItem(custom.get());
    f.frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.frame));
    const QList<TTntEdit*> rows = f.Edits("edtWebField");
    ASSERT_EQ(rows.size(), 3);
    for (TTntEdit* row : rows) {
        EXPECT_EQ(row->x(), f.frame.edtUserName->x()) << row->ReadText().toStdString();
        EXPECT_EQ(row->width(), f.frame.edtUserName->width()) << row->ReadText().toStdString();
    }
    // Equal widths alone would also hold if nothing had stretched; this makes sure the user name
    // edit reaches past the middle of the 600.
    EXPECT_GT(f.frame.edtUserName->geometry().right(), 600 / 2);
    // And again after the user widens the pane.
    f.frame.resize(760, f.frame.height());
    for (TTntEdit* row : f.Edits("edtWebField"))
        EXPECT_EQ(row->geometry().right(), f.frame.edtUserName->geometry().right());
}

TEST(LoginDetail, WebFormDetailsShowOnlyCustomFieldsWithValues)
{
    TDetailFixture f;
    // The two standard fields fill the frame's own edits and must not be repeated in a section
    // below.
    auto standard = f.Login(Fields(kPair), QStringLiteral("https://a.example"));
    f.frame.ShowItem(standard.get());
    EXPECT_EQ(f.frame.edtUserName->ReadText(), u"jane");
    EXPECT_EQ(f.frame.edtPassword->ReadText(), u"s3cret");
    EXPECT_TRUE(f.frame.findChildren<QLabel*>(QStringLiteral("lblSectionCaption")).isEmpty());
    EXPECT_TRUE(f.Edits("edtWebField").isEmpty());

    // Eight fields, five of which appear. The empty company, the button go and the memo are left
    // out, while the empty newsletter stays because an unchecked box still says something.
    auto custom = f.Login(
        Fields({Field("login", "jane", "T", "username"), Field("pin", "4711", "P", "password"),
                Field("remember", "on", "C"), Field("newsletter", "", "C"), Field("company", "", "T"),
                Field("branch", "north", "S"), Field("go", "Sign in", "B"), Field("memo", "text", "A")}),
        QStringLiteral("https://a.example"));
    f.frame.ShowItem(custom.get());
    const auto captions = f.frame.findChildren<QLabel*>(QStringLiteral("lblSectionCaption"));
    ASSERT_EQ(captions.size(), 1);
    EXPECT_EQ(captions[0]->text(), u"web form details");
    QStringList values;
    // A star marks an edit with a password character, so one list checks the values, their order
    // and which of them is a password.
    for (TTntEdit* edit : f.Edits("edtWebField"))
        values << edit->ReadText() + (edit->PasswordChar().isNull() ? QString() : QStringLiteral("*"));
    EXPECT_EQ(values, (QStringList{"jane", "4711*", "north"}));
    // The value "on" gives a checked box and an empty one an unchecked box. The first is also
    // disabled, since the pane only shows the value.
    const auto boxes = f.frame.findChildren<QCheckBox*>(QStringLiteral("chkWebField"));
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_FALSE(boxes[1]->isChecked());
    EXPECT_FALSE(boxes[0]->isEnabled());
    // The password field is concealed and has its copy and reveal buttons.
    TTntEdit* pin = f.Edits("edtWebField")[1];
    EXPECT_TRUE(pin->Concealed());
    // Counts the buttons tied to this edit; the comparison adds 1 for each match.
    int linked = 0;
    for (auto* button : f.frame.findChildren<TSpeedButtonEx*>())
        linked += button->LinkedEdit() == pin;
    EXPECT_EQ(linked, 2);
}

TEST(LoginDetail, HistoryIsListedLastToFirstWithoutBlanksAndConcealmentFlipsEverything)
{
    TDetailFixture f;
    // The entry in the middle holds only spaces. It gets no row but still takes up index 1 in the
    // history.
    auto login =
        f.Login(Fields(kPair, R"(,"passwordHistory":[{"value":"oldest","time":1600000000},)"
                              R"({"value":"  ","time":1600000100},{"value":"newer","time":1650000000}])"),
                QStringLiteral("https://a.example"));
    f.frame.ShowItem(login.get());
    QStringList old;
    for (TTntEdit* edit : f.Edits("edtOldPassword"))
        old << edit->ReadText();
    EXPECT_EQ(old, (QStringList{"newer", "oldest"}));
    const auto deletes = DeleteButtons(f.frame);
    ASSERT_EQ(deletes.size(), 2);
    // The upper bits of the tag hold the index in the history, not the number of the row: the rows
    // 0 and 1 stand for the entries 2 and 0. Using the row number would delete the wrong password
    // as soon as a blank one is skipped.
    EXPECT_EQ(deletes[0]->Tag >> 16, 2);
    EXPECT_EQ(deletes[1]->Tag >> 16, 0);

    // A revealed edit may have its password character put away in SavedPasswordChar. Looking at
    // both finds the same three edits, the current password and two old ones, in either state.
    auto concealedEdits = [&] {
        QList<bool> states;
        for (auto* edit : f.frame.findChildren<TTntEdit*>())
            if (!edit->PasswordChar().isNull() || !edit->SavedPasswordChar().isNull())
                states << edit->Concealed();
        return states;
    };
    // Only the reveal buttons carry this property, so copy and delete buttons drop out of the
    // list.
    auto hints = [&] {
        QStringList result;
        for (auto* button : f.frame.findChildren<TSpeedButton*>())
            if (button->property("lmRevealHint").isValid())
                result << button->property("lmRevealHint").toString();
        return result;
    };
    EXPECT_EQ(concealedEdits(), QList<bool>(3, true));
    EXPECT_EQ(hints(), QStringList(3, QStringLiteral("Reveal")));
    // One call has to flip the edits and the hints of their buttons together, and the next has to
    // bring both back.
    f.frame.SetConcealPasswords(false);
    EXPECT_EQ(concealedEdits(), QList<bool>(3, false));
    EXPECT_EQ(hints(), QStringList(3, QStringLiteral("Conceal")));
    f.frame.SetConcealPasswords(true);
    EXPECT_EQ(concealedEdits(), QList<bool>(3, true));
    EXPECT_EQ(hints(), QStringList(3, QStringLiteral("Reveal")));
}

TEST(LoginDetail, DeletingAnOldPasswordAsksFirst)
{
    TDetailFixture f;
    auto login = f.Login(Fields(kPair, R"(,"passwordHistory":[{"value":"one","time":1600000000},)"
                                       R"({"value":"two","time":1650000000}])"),
                         QStringLiteral("https://a.example"));
    f.frame.ShowItem(login.get());
    QStringList asked;
    // Captured by reference, so changing it later changes what the same hook answers.
    bool answer = false;
    f.frame.ConfirmDelete = [&](const QString& question) {
        asked << question;
        return answer;
    };
    // The first click is answered with no: the question is asked once and both rows stay.
    DeleteButtons(f.frame)[0]->click();
    // Work the click has put in the event queue gets done before the rows are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, QStringList{QStringLiteral("Are you sure you want to delete this password?")});
    EXPECT_EQ(f.Edits("edtOldPassword").size(), 2);

    answer = true;
    DeleteButtons(f.frame)[0]->click(); // "two", the newest
    QCoreApplication::processEvents();
    const auto left = f.Edits("edtOldPassword");
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0]->ReadText(), u"one");
    // Opened afresh from the vault, so this shows that the deletion was stored and not just taken
    // off the pane. The history has to be loaded before it is counted.
    auto reread = f.vault.OpenAs<TLmLogin>(login->GetUUID());
    reread->GetHistory().Load();
    EXPECT_EQ(reread->GetHistory().Count(), 1);
    f.frame.DeleteOldPassword(7); // gone meanwhile: nothing
}

// The answer acts on the entry the question was asked for: one replaced meanwhile by another
// at its place is left alone.
TEST(LoginDetail, DeletingAnOldPasswordActsOnlyOnTheEntryItNamed)
{
    TDetailFixture f;
    auto login = f.Login(Fields(kPair, R"(,"passwordHistory":[{"value":"one","time":1600000000},)"
                                       R"({"value":"two","time":1650000000}])"),
                         QStringLiteral("https://a.example"));
    f.frame.ShowItem(login.get());
    // Changes the history while the question is open: "two" at index 1 goes and "three" takes its
    // place. The index is still valid when the answer comes, so checking the index alone would
    // delete "three".
    f.frame.ConfirmDelete = [&](const QString&) {
        TLmHistory& history = dynamic_cast<TLmLogin&>(*login).GetHistory();
        EXPECT_TRUE(history.Delete(1));
        history.Add("three", 1700000000);
        return true;
    };
    DeleteButtons(f.frame)[0]->click(); // "two", the newest
    QCoreApplication::processEvents();
    auto reread = f.vault.OpenAs<TLmLogin>(login->GetUUID());
    TLmHistory& history = reread->GetHistory();
    history.Load();
    // Both entries have to be there: the yes was meant for "two", which is already gone.
    ASSERT_EQ(history.Count(), 2);
    EXPECT_EQ(history.GetEntry(0).Value->View(), u"one");
    EXPECT_EQ(history.GetEntry(1).Value->View(), u"three");
}

TEST(LoginDetail, TheURLHookFillsWebAndCommandLinksUnlessCtrlIsHeld)
{
    TDetailFixture f;
    auto login = f.Login(Fields(kPair), QStringLiteral("https://a.example"));
    f.frame.ShowItem(login.get());
    struct TOpened
    {
        QString Url, UserName, Password;
    };
    std::vector<TOpened> opened;
    int browserStarts = 0;
    bool ctrl = false;
    // Stands in for the real opener, so nothing is started. The password is a pointer that can be
    // null, as for a web link, and its text is copied here while the call lasts.
    f.frame.LinkOpener = [&](const QString& url, const TCmdLinkValues& values) {
        opened.push_back({url, values.UserName, values.Password ? values.Password->Text() : QString()});
        return true;
    };
    f.frame.OnStartBrowser = [&] { ++browserStarts; };
    // Replaces the real keyboard state, which a test cannot rely on.
    f.frame.CtrlHeld = [&] { return ctrl; };
    const QString id = QString::fromLatin1(login->GetUUID());
    struct Case
    {
        QString url;
        bool ctrl;
        QString expected, user, password;
        int starts;
    };
    // A web link gets the login's id as a parameter, after ? or, when the address already has a
    // query, after &; an address without a scheme counts as web too. A command link keeps its
    // placeholders, and the values travel beside it. With Ctrl both kinds are opened as they are,
    // without values, and no browser start is counted.
    const Case cases[] = {
        {"https://a.example", false, "https://a.example?lockmrfill=" + id, "", "", 1},
        {"https://a.example/p?x=1", false, "https://a.example/p?x=1&lockmrfill=" + id, "", "", 1},
        {"www.a.example", false, "www.a.example?lockmrfill=" + id, "", "", 1},
        {"https://a.example", true, "https://a.example", "", "", 0},
        {"cmd://prog {USERNAME} {PASSWORD}", false, "cmd://prog {USERNAME} {PASSWORD}", "jane", "s3cret", 0},
        {"cmd://prog {USERNAME} {PASSWORD}", true, "cmd://prog {USERNAME} {PASSWORD}", "", "", 0},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty record, so the single entry checked below belongs to this
        // link.
        opened.clear();
        browserStarts = 0;
        ctrl = c.ctrl;
        f.frame.OpenLoginLink(c.url);
        ASSERT_EQ(opened.size(), 1u) << c.url.toStdString();
        EXPECT_EQ(opened[0].Url, c.expected);
        EXPECT_EQ(opened[0].UserName, c.user);
        EXPECT_EQ(opened[0].Password, c.password);
        EXPECT_EQ(browserStarts, c.starts) << c.url.toStdString();
    }
}

TEST(LoginDetail, TheRunQuestionNamesTheProgramItsArgumentsAndThePassword)
{
    // The first argument contains a space and is expected in curly quotes, so the reader can tell
    // one argument from two. The last member says that the program gets the password.
    const TCmdLaunch launch{
        QStringLiteral("/usr/bin/ssh"), {QStringLiteral("jane doe@host"), QStringLiteral("-p")}, true};
    const QString question = CmdLaunchQuestion(launch);
    EXPECT_TRUE(question.contains(u"/usr/bin/ssh"));
    EXPECT_TRUE(question.contains(QStringLiteral("\u201Cjane doe@host\u201D")));
    EXPECT_TRUE(question.contains(u"password"));
    // Without a password handed over, the question must not mention one.
    EXPECT_FALSE(CmdLaunchQuestion({QStringLiteral("/bin/true"), {}, false}).contains(u"password"));
}

// The real runner against a program that writes down what it got.
TEST(LoginDetail, ACommandLinkHandsOverUserNameAndPasswordWholeAndWithoutAShell)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("probe.out"));
    // A shell would run the touch commands inside the user name and the password and so create
    // this file; its absence is checked at the end.
    const QString marker = dir.filePath(QStringLiteral("shell-ran"));
    // Tells the probe where to write. It has to be set before the link is opened, since the
    // started program takes over the environment.
    qputenv("LM_PROBE_OUT", QFile::encodeName(out));
    const QByteArray user = "jane \"q\" $(touch " + QFile::encodeName(marker) + ")";
    // Spaces, both kinds of quotes, a semicolon and a pipe would each split or change the text if
    // it were parsed again on the way.
    const QByteArray password = "pa ss 'w\" $(touch " + QFile::encodeName(marker) + ") ;|";
    // Backslashes go first. In the other order the ones added before the quotes would be doubled,
    // and the JSON text would end too early.
    auto json = [](QByteArray text) { return text.replace('\\', "\\\\").replace('"', "\\\""); };
    TDetailFixture f;
    auto login = f.Login(Fields({Field("username", json(user).constData(), "T", "username"),
                                 Field("password", json(password).constData(), "P", "password")}),
                         QStringLiteral("cmd://\"%1\" --user {USERNAME} {PASSWORD} --pw={PASSWORD}")
                             .arg(QStringLiteral(LM_ARGV_PROBE)));
    f.frame.ShowItem(login.get());
    // Fixed to false, because with Ctrl the link would go out without its values.
    f.frame.CtrlHeld = [] { return false; };
    std::vector<TCmdLaunch> asked;
    // This hook is not part of the frame and outlives the test unless it is cleared. It refers to
    // the local list, so it is taken away right after the link has been opened.
    SetCmdConfirmation([&](const TCmdLaunch& launch) {
        asked.push_back(launch);
        return true;
    });
    EXPECT_TRUE(f.frame.OpenLoginLink(f.frame.lblLocationValue->Link()));
    SetCmdConfirmation(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].GetsPassword);
    QElapsedTimer clock;
    clock.start();
    // The program runs in a process of its own and may write after the call has returned, so the
    // file is awaited for up to ten seconds.
    while (!QFileInfo::exists(out) && clock.elapsed() < 10000)
        QThread::msleep(20);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> parts = file.readAll().split('\0');
    qunsetenv("LM_PROBE_OUT");
    // The probe separates its parts with zero bytes. The user name arrives as one argument, the
    // lone {PASSWORD} is gone and --pw= has nothing behind it; the password follows whole, after
    // its own heading and not among the arguments.
    ASSERT_GE(parts.size(), 6);
    EXPECT_EQ(parts[0], "--user");
    EXPECT_EQ(parts[1], user);
    EXPECT_EQ(parts[2], "--pw=");
    EXPECT_EQ(parts[3], "\n--password--");
    EXPECT_EQ(parts[4], password);
    EXPECT_EQ(parts[5], "unseen");
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// A login's section fields are captioned like the frame's own rows, not in a paler grey and a
// larger font; a caption still too wide keeps its full title as its hint.
TEST(LoginDetail, SectionCaptionsLookLikeTheFramesOwn)
{
    TItemVault<InMemoryLmVault> vault;
    auto item = vault.Open(vault.AddItem(
        1, R"({"sections":[{"name":"otp","title":"Codes","fields":[)"
           R"({"n":"TOTP_a","t":"One-time Password","k":"concealed","v":"JBSWY3DPEHPK3PXP"}]}]})"));
    QWidget pane;
    pane.resize(620, 500);
    // The frame has a parent and an owner. It is declared after the pane and so destroyed first,
    // which takes it off the pane's list of children; in the other order it would be deleted
    // twice.
    std::unique_ptr<TFrmDetailBase> frame(DetailFrameClassOf<TFrmLoginDetail>().Create(&pane));
    auto* login = static_cast<TFrmLoginDetail*>(frame.get());
    login->resize(pane.width(), login->height());
    pane.show();
    login->ShowItem(item.get());
    // This class is used for the caption of the section's field, not for the frame's own, so
    // exactly one is expected.
    const QList<TLmCtrlLabel*> captions = login->findChildren<TLmCtrlLabel*>();
    ASSERT_EQ(captions.size(), 1);
    const QLabel* own = login->findChild<QLabel*>(QStringLiteral("lblUserName"));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(captions.first()->font(), own->font());
    EXPECT_EQ(captions.first()->palette().color(QPalette::WindowText),
              own->palette().color(QPalette::WindowText));
    const QString text = captions.first()->text();
    // Which of the two holds depends on the font: either the caption fits whole with its colon, or
    // the hint has the title without it.
    EXPECT_TRUE(text == u"One-time Password:" || captions.first()->toolTip() == u"One-time Password")
        << text.toStdString();
}

// Whatever font stands in for the designed one, no caption of the frame is cut and every
// caption ends where the others do, left of the values.
TEST(LoginDetail, EveryCaptionFitsItsColumn)
{
    TItemVault<InMemoryLmVault> vault;
    auto item = vault.Open(
        vault.AddItem(1, R"({"sections":[{"name":"otp","title":"Codes","fields":[)"
                         R"({"n":"TOTP_a","t":"One-time Password","k":"concealed","v":"JBSWY3DPEHPK3PXP"},)"
                         R"({"n":"pin","t":"Password","k":"concealed","v":"4711"},)"
                         R"({"n":"site","t":"URL","k":"string","v":"https://example.org"}]}]})"));
    QWidget pane;
    pane.resize(620, 500);
    std::unique_ptr<TFrmDetailBase> frame(DetailFrameClassOf<TFrmLoginDetail>().Create(&pane));
    auto* login = static_cast<TFrmLoginDetail*>(frame.get());
    login->resize(pane.width(), login->height());
    pane.show();
    login->ShowItem(item.get());
    // Captions to be measured. Labels with other texts, such as the section's title, are only
    // checked for an ellipsis, and hidden ones are not measured.
    const QStringList whole{"URL:", "Username:", "Password:", "Notes:", "Attachments:", "One-time Password:"};
    int captions = 0;
    for (const QLabel* label : login->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QChar(0x2026))) << "cut: " << label->text().toStdString();
        if (!whole.contains(label->text()) || !label->isVisibleTo(login))
            continue;
        ++captions;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
            << label->text().toStdString();
        // Compares right edges, since captions of different length start at different places.
        EXPECT_EQ(label->geometry().right(), login->lblUserName->geometry().right())
            << label->text().toStdString();
        EXPECT_LT(label->geometry().right(), login->edtUserName->x()) << label->text().toStdString();
    }
    // Keeps the test from passing because the loop matched few labels or none.
    EXPECT_GE(captions, 5);
    EXPECT_EQ(login->edtNote->x(), login->edtUserName->x());
    EXPECT_EQ(login->lvAttachments->x(), login->edtUserName->x());
}

// A section's concealed rows keep their buttons in the column of the frame's own, before and after
// the user widens the pane.
TEST(LoginDetail, SectionButtonsStandInTheFramesButtonColumn)
{
    TItemVault<InMemoryLmVault> vault;
    auto item = vault.Open(
        vault.AddItem(1, R"({"sections":[{"name":"otp","title":"Codes","fields":[)"
                         R"({"n":"TOTP_a","t":"One-time Password","k":"concealed","v":"JBSWY3DPEHPK3PXP"},)"
                         R"({"n":"backup","t":"Backup code","k":"concealed","v":"7781-2290"}]}]})"));
    QWidget pane;
    pane.resize(600, 500);
    TFrmLoginDetail login(&pane);
    login.resize(pane.width(), login.height());
    login.ShowItem(item.get());
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // The frame itself is resized, so the second round checks that the buttons move along when the
    // column shifts to the right.
    for (const int width : {600, 820}) {
        login.resize(width, login.height());
        const QList<TClipboardButtons*> strips = login.findChildren<TClipboardButtons*>();
        ASSERT_EQ(strips.size(), 2);
        for (const TClipboardButtons* strip : strips) {
            // Compared with the frame's own copy button at the same width, so no position is
            // written down here.
            EXPECT_EQ(strip->x(), login.btnCopyPassword->x()) << width;
            EXPECT_LE(strip->geometry().right(), width) << width;
        }
    }
}

} // namespace
} // namespace lm
