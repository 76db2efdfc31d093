// The popup over a real QMenu: where it opens, lazy submenus, typing into it, Enter and Escape,
// details by Tab, the hint, cancelling, the picks and the search window by its controls.
#include "agent/app/uPopup4.h"

#include "agent/app/fSearch.h"
#include "foundation/uSettings.h"
#include "tests/agent/PopupTestVault.h"
#include "tests/support/HeapScan.h"
#include "ui/fGeneratePassword.h"
#include "ui/uClipboard.h"
#include "vault/uItems.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

// Runs `step` once the next top-level widget of the class shows up.
template <typename Form> void WhenShown(std::function<void(Form&)> step)
{
    // The timer is set going before the call that opens the window, so the step runs from whatever
    // event loop is turning while that call is still waiting. Polling every 20 ms also covers
    // windows that come up later, as the search window may after typing.
    auto* poll = new QTimer();
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, step] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<Form*>(widget); form && form->isVisible()) {
                // The timer stops before the step runs, because the step may click a button or
                // turn an event loop, and another tick would run it twice. deleteLater rather than
                // delete, since the lambda being executed belongs to this timer's connection.
                poll->stop();
                poll->deleteLater();
                step(*form);
                return;
            }
    });
    poll->start();
}

// Looks for an exact match among the menu's own actions, not inside submenus, and gives null when
// there is none, so callers check the result first. The pointer goes stale when the popup replaces
// an action, as the Tab test shows.
QAction* ActionNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Drives a TLmPopup4 with its outward calls replaced by recorders. Fills, posts, copied texts and
// notices land in lists and the paired calls in counters, so a test can act while the menu is open
// and check afterwards.
class Popup4 : public PopupVault
{
  protected:
    void SetUp() override
    {
        PopupVault::SetUp();
        // The settings the tests depend on are written before each test, so a value changed inside
        // one test does not decide the outcome of the next.
        WriteSettingBool(siTrayIcon, true);
        WriteSettingBool(siSearchBalloon, true);
        WriteSettingBool(siShowNoteHint, true);
        WriteSettingBool(siConcealPasswords, true);
        WriteSettingInteger(siProtocolMatching, 0);
        WriteSettingInteger(siOpenLoginIn, 0);
        m_popup.FillEvent = [this](TLmPopup4&, const TPopupFill& fill) { fills.push_back(fill); };
        m_popup.BeginModal = [this](QObject*) { ++begins; };
        m_popup.EndModal = [this](QObject*) { ++ends; };
        m_popup.Services.BringBrowserForward = [this] { ++forward; };
        m_popup.Services.PostAgentMessage = [this](quint32 message, const QString& text) {
            // The message number is kept in hex, followed by a space and the text. Message 0x801a
            // with a search text gives "801a Searching for ban...", while an empty text still
            // leaves the space, as in "801c ".
            posts.append(QStringLiteral("%1 %2").arg(message, 0, 16).arg(text));
            return true;
        };
        m_popup.Services.CopyText = [this](const QString& text) { copied.append(text); };
        m_popup.Services.ShowCopiedNotice = [this](const QRect&, const QString& field, quintptr) {
            notices.append(field);
        };
        // One counter goes up on suspend and down on resume. It reads 1 while the search window is
        // open and must be back at 0 afterwards; any other end value means the two calls were not
        // paired.
        m_popup.Services.SuspendAutoLock = [this] { ++suspended; };
        m_popup.Services.ResumeAutoLock = [this] { --suspended; };
    }
    // Shows the popup; `whileOpen` runs on every show of the menu, with the show's number.
    void Open(const QString& url, const std::function<void(TLmPopupMenu&, int)>& whileOpen, quint8 source = 0,
              quint8 browser = 3)
    {
        // The count is shared because the hook stays in m_hook after this function returns. It
        // starts afresh with each Open and runs on across the shows of one call: 1 for the first
        // menu, 2 for the search results.
        auto shows = std::make_shared<int>(0);
        m_hook = [whileOpen, shows](TLmPopupMenu& menu) {
            const int number = ++*shows;
            // The step waits for the next turn of the event loop, so it does not run inside the
            // menu's own show handling. With the menu as context object the call is dropped if the
            // menu is destroyed first.
            QTimer::singleShot(0, &menu, [&menu, whileOpen, number] { whileOpen(menu, number); });
        };
        // A failsafe: no test may leave a menu open for ever.
        QTimer failsafe;
        failsafe.setSingleShot(true);
        QObject::connect(&failsafe, &QTimer::timeout, [] { TLmPopupList::Instance().CancelMode(); });
        // Ten seconds leaves room for the wait below, which takes at most about 100 times 50 ms,
        // or five seconds.
        failsafe.start(10000);
        // EnsureMenu comes before Popup so the hook is already in place at the first show. Popup
        // then turns the event loop until the menu closes, which is why tests can check results
        // straight after Open.
        m_popup.EnsureMenu().OnShown = [this] { m_hook(*m_popup.Menu()); };
        m_popup.Popup(&Vault(), &m_connection, false, browser, url, source, QPoint(120, 90),
                      QRect(0, 0, 800, 600));
        // The search's second menu comes from its timer.
        for (int i = 0; i < 100 && m_popup.SearchPending(); ++i)
            QTest::qWait(50);
        // A single-shot timer that has fired is inactive and reports -1, and one that is overdue
        // reports 0, so either value means the menu did not close by itself in time.
        EXPECT_FALSE(failsafe.remainingTime() <= 0) << "the failsafe closed the menu";
    }

    // The popup holds the vault and page once its menu has shown and closed.
    void Prime(const QString& url)
    {
        Open(url, [this](TLmPopupMenu&, int) { m_popup.Cancel(); });
    }

    // The first argument is false for the ordinary popup; the test of the picks builds a second
    // one with true for Internet Explorer.
    TLmPopup4 m_popup{false, {}};
    // A plain object whose address is what counts: it goes in through Popup and must come back
    // unchanged as the Connection of a fill.
    QObject m_connection;
    std::function<void(TLmPopupMenu&)> m_hook;
    std::vector<TPopupFill> fills;
    int begins = 0;
    int ends = 0;
    int forward = 0;
    int suspended = 0;
    QStringList posts;
    QStringList copied;
    QStringList notices;
};

TEST_P(Popup4, OpensAtThePointAndFillsALazySubmenuWhenItOpens)
{
    Add(2, QStringLiteral("Visa"));
    // An ASSERT inside the lambda leaves the lambda and not the test, so this flag, set near its
    // end, shows that the steps ran through.
    bool checked = false;
    Open(QStringLiteral("about:blank"), [&](TLmPopupMenu& menu, int) {
        EXPECT_TRUE(menu.isVisible());
        EXPECT_EQ(menu.pos(), QPoint(120, 90));
        EXPECT_EQ(begins, 1);
        QAction* cards = ActionNamed(&menu, QStringLiteral("Credit Cards"));
        ASSERT_TRUE(cards && cards->menu());
        // The vault already holds a card, yet the placeholder still stands here: the list is not
        // read while the submenu is closed.
        EXPECT_EQ(cards->menu()->actions().front()->text(), "There are no Credit Cards in this Vault.");
        // popup() emits aboutToShow before it returns and does not block as exec() would, so the
        // submenu is filled by the next line.
        cards->menu()->popup(QPoint(300, 200));
        EXPECT_EQ(cards->menu()->actions().front()->text(), "Visa");
        checked = true;
        m_popup.Cancel();
    });
    EXPECT_TRUE(checked);
    // Every BeginModal needs its EndModal: begins was 1 while the menu stood open, and ends
    // reaches 1 once it has closed, here by Cancel.
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(m_popup.LastPopupTime().isValid());
}

TEST_P(Popup4, TypingShowsTheResultMenuAfterTheTimer)
{
    Add(1, QStringLiteral("Banana"), QStringLiteral("https://fruit.com/"));
    Add(1, QStringLiteral("Cherry"), QStringLiteral("https://fruit.com/"));
    QStringList second;
    Open(QStringLiteral("about:blank"), [&](TLmPopupMenu& menu, int number) {
        // The first show only types. Nothing here closes that menu, so it has to give way to the
        // search by itself; otherwise the failsafe would end it and Open would report a failure.
        if (number == 1) {
            QTest::keyClicks(&menu, QStringLiteral("ban"));
            EXPECT_EQ(m_popup.SearchText(), "ban");
            EXPECT_TRUE(m_popup.SearchPending());
            return;
        }
        for (QAction* action : menu.actions())
            second.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        m_popup.Cancel();
    });
    EXPECT_EQ(posts, QStringList{"801a Searching for ban..."});
    // The result menu opens with the search text and a separator, then the matches. Cherry has the
    // same site as Banana but is missing, because "ban" does not occur in its title.
    EXPECT_EQ(second, QStringList({"Searching for ban...", "-", "Banana"}));
}

TEST_P(Popup4, NothingFoundPostsInsteadOfAMenu)
{
    Open(QStringLiteral("about:blank"), [&](TLmPopupMenu& menu, int number) {
        // A second show would mean that an empty result had opened a menu. The outcome is told by
        // two posts instead, first the search and then the failure to find anything.
        ASSERT_EQ(number, 1);
        QTest::keyClicks(&menu, QStringLiteral("zz"));
    });
    EXPECT_EQ(posts, QStringList({"801a Searching for zz...", "8019 No items found for zz..."}));
}

TEST_P(Popup4, TypingAndRubbingOutEndsTheSearchWithoutAMenu)
{
    int shows = 0;
    Open(QStringLiteral("about:blank"), [&](TLmPopupMenu& menu, int number) {
        shows = number;
        QTest::keyClick(&menu, Qt::Key_A);
        // Rubbing out the single letter leaves an empty search text, so no result menu follows and
        // shows stays at 1. The one post is 801c with empty text; no "Searching for" message goes
        // out.
        QTest::keyClick(&menu, Qt::Key_Backspace);
        EXPECT_TRUE(m_popup.SearchText().isEmpty());
    });
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(posts, QStringList{"801c "});
}

TEST_P(Popup4, EnterPicksTheSingleIdentifiedItem)
{
    const QByteArray login = Add(1, QStringLiteral("Only"), QStringLiteral("https://only.com/"));
    Open(QStringLiteral("https://only.com/"),
         [&](TLmPopupMenu& menu, int) { QTest::keyClick(&menu, Qt::Key_Return); });
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].Uuid, login);
    EXPECT_EQ(fills[0].Kind, 1);
    // A login picked for the page already open takes 0 whatever the setting says. The setting
    // value 0 would have become 1 through OpenInOfSetting, as it does for picks that open a page.
    EXPECT_EQ(fills[0].OpenIn, 0);
    EXPECT_EQ(fills[0].Connection, &m_connection);
    EXPECT_EQ(fills[0].Point, QPoint(120, 90));
}

TEST_P(Popup4, EnterWithTwoItemsPicksNothingAndEscapeGivesTheBrowserBack)
{
    Add(1, QStringLiteral("One"), QStringLiteral("https://two.com/"));
    Add(1, QStringLiteral("Two"), QStringLiteral("https://two.com/"));
    Open(QStringLiteral("https://two.com/"),
         [&](TLmPopupMenu& menu, int) { QTest::keyClick(&menu, Qt::Key_Return); });
    EXPECT_TRUE(fills.empty());
    EXPECT_EQ(forward, 0);
    Open(QStringLiteral("https://two.com/"),
         [&](TLmPopupMenu& menu, int) { QTest::keyClick(&menu, Qt::Key_Escape); });
    EXPECT_TRUE(fills.empty());
    EXPECT_EQ(forward, 1);
}

TEST_P(Popup4, TabOpensTheDetailsAndALineCopiesTheRealPassword)
{
    // The spaces around the password are deliberate: the value taken from a detail line is
    // trimmed, so only a copy read from the item itself can keep them.
    Add(1, QStringLiteral("Mail"), QStringLiteral("https://mail.org/"), 0, LoginJson("ann", " pass word "));
    QStringList details;
    Open(QStringLiteral("https://mail.org/"), [&](TLmPopupMenu& menu, int) {
        QAction* login = ActionNamed(&menu, QStringLiteral("Mail"));
        ASSERT_TRUE(login);
        // Tab works on the active action, so the login has to be made active before the key is
        // sent.
        menu.setActiveAction(login);
        QTest::keyClick(&menu, Qt::Key_Tab);
        // Tab puts a new action with a submenu in the place of the old one, so it must be looked
        // up again; the earlier pointer is not used past this point.
        QAction* replaced = ActionNamed(&menu, QStringLiteral("Mail"));
        ASSERT_TRUE(replaced && replaced->menu());
        for (QAction* action : replaced->menu()->actions())
            details.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        m_popup.Cancel();
    });
    EXPECT_EQ(details.value(0), "Username: ann");
    EXPECT_TRUE(details.value(1).startsWith("Password: " + QString(QChar(0x2022))));
    // The menu closed by Cancel picks nothing; the line is copied through the pick.
    TPopupEntry line;
    line.Action = paDetailLine;
    line.Argument = details.value(1);
    line.Tag = 1;
    // The caption of the password line holds only bullets, so the entry needs the item's Uuid for
    // the real text to be read. The login is the first child of the root, as the page has no
    // other.
    line.Uuid = m_popup.Model().Root().Children.front()->Uuid;
    m_popup.Pick(line);
    // The user name line is picked without a Uuid, since its value stands in the caption:
    // "Username: ann" gives "ann".
    TPopupEntry user;
    user.Action = paDetailLine;
    user.Argument = details.value(0);
    m_popup.Pick(user);
    EXPECT_EQ(copied, QStringList({" pass word ", "ann"}));
    // The notice for the password arrives with an empty field name, that for the user name with
    // "Username".
    EXPECT_EQ(notices, QStringList({"", "Username"}));
}

TEST_P(Popup4, TheNotesHintWaitsASecondExceptForFirefoxOrWithTheSettingOff)
{
    Add(1, QStringLiteral("Noted"), QStringLiteral("https://n.com/"), 0,
        LoginJson("u", "p", "<b>remember</b>"));
    const struct
    {
        quint8 browser;
        bool setting;
        bool hint;
    } cases[] = {{3, true, true}, {2, true, false}, {3, false, false}};
    // Only the first case, browser 3 with the setting on, leaves a hint waiting. Browser 2 or the
    // setting switched off leaves none pending, though the menu holds the hint's text in all
    // three.
    for (const auto& c : cases) {
        WriteSettingBool(siShowNoteHint, c.setting);
        bool pending = false;
        QString hint;
        Open(
            QStringLiteral("https://n.com/"),
            [&](TLmPopupMenu& menu, int) {
                QAction* noted = ActionNamed(&menu, QStringLiteral("Noted"));
                ASSERT_TRUE(noted);
                // Emitting the signal directly stands in for the mouse. The state is read at once,
                // before a waiting hint has had time to appear.
                emit menu.hovered(noted);
                pending = menu.HintPending();
                hint = menu.HintText();
                m_popup.Cancel();
            },
            0, c.browser);
        EXPECT_EQ(pending, c.hint) << int(c.browser) << c.setting;
        EXPECT_EQ(hint, "<b>remember</b>");
    }
}
TEST_P(Popup4, AnHttpsOnlyPickFillsAtOnceOnlyWhenProtocolMatchingIsTwo)
{
    const QByteArray secure = Add(1, QStringLiteral("Secure"), QStringLiteral("https://s.com/"));
    TPopupEntry entry;
    entry.Action = paPageLogin;
    entry.Uuid = secure;
    // The mark is set by hand because no menu is built here. The model gives this image to an
    // https-only login listed on an http page, and Pick consults the setting because of it.
    entry.Image = PopupImage::VulnLogin;
    WriteSettingInteger(siProtocolMatching, 0);
    m_popup.Pick(entry);
    EXPECT_TRUE(fills.empty());
    WriteSettingInteger(siProtocolMatching, 2);
    m_popup.Pick(entry);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].Uuid, secure);
    WriteSettingInteger(siProtocolMatching, 1);
    // Setting 1 asks first, so the answer has to be arranged before Pick, which waits in the
    // message box. Cancel leaves the number of fills at the 1 made under setting 2.
    WhenShown<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), "Warning");
        box.button(QMessageBox::Cancel)->click();
    });
    m_popup.Pick(entry);
    EXPECT_EQ(fills.size(), 1u);
    // The modal calls must balance over the three picks, including the one that ended in a
    // cancelled question.
    EXPECT_EQ(begins, ends);
}

TEST_P(Popup4, GeneratingWritesNothingWhenTheUnlockIsRefused)
{
    Prime(QStringLiteral("https://www.new-site.co.uk/join"));
    TPopupEntry generate;
    generate.Action = paGenerate;
    // The refusal comes first, while the vault has no generated password, so the empty listing
    // proves that nothing was saved. The second pass then expects exactly one item and one fill.
    for (const bool unlock : {false, true}) {
        m_popup.UnlockEvent = [unlock](QObject*, QPoint, bool& ok) { ok = unlock; };
        QString generated;
        WhenShown<TFrmGeneratePassword>([&generated](TFrmGeneratePassword& form) {
            EXPECT_TRUE(form.CloseOnDeactivate);
            generated = form.Password();
            form.btnOK->click();
        });
        m_popup.Pick(generate);
        TLmOverviews passwords;
        // A second keychain opened on the same folder sees what was really written, not what the
        // popup's vault holds in memory.
        TKeychain reread;
        reread.Open(m_folder);
        ASSERT_TRUE(reread.Unlock(VaultPassword()));
        reread.GetOverviewsByTypes(KindBit(5), false, passwords);
        if (!unlock) {
            EXPECT_TRUE(passwords.empty());
            EXPECT_TRUE(fills.empty());
            EXPECT_EQ(forward, 1);
            continue;
        }
        ASSERT_EQ(passwords.size(), 1u);
        EXPECT_EQ(passwords[0].Title, "new-site.co.uk");
        EXPECT_EQ(passwords[0].Location, "https://www.new-site.co.uk/join");
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].Kind, 5);
        // The two ids are compared in upper case, so a difference in letter case alone does not
        // count as a mismatch.
        EXPECT_EQ(fills[0].Uuid.toUpper(), passwords[0].Uuid.toUpper());
        TLmPassword item(&reread, passwords[0].Uuid);
        EXPECT_EQ(item.GetPassword()->Text(), generated);
    }
}

// A password copied from the generator stands in locked memory once its window is gone: the
// edit's text, the strength score, the clipboard (and the digest it keeps to know its own text)
// and the item written keep no copy in freed heap, before or after the vault locks.
TEST_P(Popup4, ACopiedGeneratedPasswordLeavesNoCopyInUnlockedMemory)
{
    if (!test::kHeapScanUsable)
        GTEST_SKIP() << "the heap scan does not run under AddressSanitizer";
    Prime(QStringLiteral("https://www.new-site.co.uk/join"));
    TPopupEntry generate;
    generate.Action = paGenerate;
    m_popup.UnlockEvent = [](QObject*, QPoint, bool& ok) { ok = true; };
    // The window is closed once by Cancel and once by OK. The copied password must leave no trace
    // either way, though OK also writes an item.
    for (const bool keep : {false, true}) {
        QByteArray utf16;
        QByteArray utf8;
        int whileShown = 0;
        WhenShown<TFrmGeneratePassword>([&](TFrmGeneratePassword& form) {
            form.findChild<QPushButton*>(QStringLiteral("btnCopy"))->click();
            // Read from locked memory into the needles, which the scan leaves out.
            const ISecureStringW shown = form.SecurePassword();
            // Two bytes for each UTF-16 unit, so a password of 20 units makes a needle of 40
            // bytes. The constructor copies them, so the needle outlives the form.
            utf16 = QByteArray(reinterpret_cast<const char*>(shown->View().utf16()), shown->Length() * 2);
            utf8 = shown->View().toUtf8();
            whileShown = test::CopiesInUnlockedMemory(utf16);
            (keep ? form.btnOK : form.btnCancel)->click();
        });
        m_popup.Pick(generate);
        // An empty needle would mean the step never reached the form, and the counts below would
        // prove nothing.
        ASSERT_FALSE(utf16.isEmpty());
        const int afterCopy = test::CopiesInUnlockedMemory(utf16);
        const int afterCopyUtf8 = test::CopiesInUnlockedMemory(utf8);
        m_vault.Lock(0);
        const int afterLock = test::CopiesInUnlockedMemory(utf16) + test::CopiesInUnlockedMemory(utf8);
        std::printf("%s: UTF-16 copies outside locked memory: %d while shown, %d after the window, "
                    "%d of UTF-8, %d of both after lock\n",
                    keep ? "kept" : "cancelled", whileShown, afterCopy, afterCopyUtf8, afterLock);
        EXPECT_EQ(afterCopy, 0) << keep;
        // As the count after the window must be 0, this demands at least one copy while it was
        // shown. That proves the scan can find this password, so the zero is not just a blind
        // spot.
        EXPECT_LT(afterCopy, whileShown) << keep;
        EXPECT_EQ(afterCopyUtf8, 0) << keep;
        EXPECT_LE(afterLock, afterCopy) << keep;
        // Read last: a reader gets a copy of its own.
        EXPECT_EQ(GetLmClipboard().GetText().toUtf8(), utf8);
        // The next pass needs an empty clipboard and, after the Lock above, an unlocked vault.
        GetLmClipboard().Clear();
        ASSERT_TRUE(m_vault.Unlock(VaultPassword()));
    }
}

TEST_P(Popup4, TypingWithoutTheTrayIconOpensTheSearchWindow)
{
    WriteSettingBool(siTrayIcon, false);
    Add(1, QStringLiteral("Banana"), QStringLiteral("https://fruit.com/"));
    QString shownText;
    int suspendedWhileOpen = 0;
    WhenShown<TFrmSearch>([&](TFrmSearch& form) {
        shownText = form.edtSearch->text();
        suspendedWhileOpen = suspended;
        form.btnCancel->click();
    });
    Open(QStringLiteral("about:blank"), [&](TLmPopupMenu& menu, int) { QTest::keyClick(&menu, Qt::Key_B); });
    // The search window may come up after the menu has closed and Open has returned, so the event
    // loop is turned for up to about two seconds until the step has run.
    for (int i = 0; i < 100 && shownText.isEmpty(); ++i)
        QTest::qWait(20);
    EXPECT_EQ(shownText, "b");
    EXPECT_EQ(suspendedWhileOpen, 1);
    EXPECT_EQ(suspended, 0);
    EXPECT_TRUE(fills.empty());
}

TEST_P(Popup4, SearchWindowByItsControls)
{
    Add(1, QStringLiteral("Banana split"), QStringLiteral("https://fruit.com/"), 0, LoginJson("ann", "pw1"));
    Add(1, QStringLiteral("banana bread"), QStringLiteral("https://bread.com/"), 0, LoginJson("bob", "pw2"));
    Add(2, QStringLiteral("banana card"));
    // The form is built directly and not shown, and its timer handlers are called by hand, so the
    // test does not depend on how long the timers wait.
    TFrmSearch form(m_popup, &Vault());
    EXPECT_EQ(form.windowTitle(), "Search Lockmere");
    const int shortHeight = form.height();
    // At first the form ends where the OK button begins, which keeps the buttons below its lower
    // edge until there are results.
    EXPECT_EQ(shortHeight, form.btnOK->y());
    QTest::keyClicks(form.edtSearch, QStringLiteral("banana"));
    EXPECT_TRUE(form.tmrSearch->isActive());
    form.tmrSearchTimer();
    // Logins only, in caption order, the first selected.
    ASSERT_EQ(form.lvSearch->count(), 2);
    // The order ignores case: comparing plain character codes would put "Banana split" first,
    // since "B" sorts before "b". The card matches the text too but is left out.
    EXPECT_EQ(form.lvSearch->item(0)->text(), "banana bread");
    EXPECT_EQ(form.lvSearch->currentRow(), 0);
    EXPECT_TRUE(form.btnOK->isEnabled());
    EXPECT_TRUE(form.Grown());
    // bottom() is the last row inside the button, hence the 1 to get past it, and then a margin of
    // 8 pixels.
    EXPECT_EQ(form.height(), form.btnCancel->geometry().bottom() + 1 + 8);
    // The key goes to the edit, yet the list's selection moves, so the user can keep typing while
    // choosing. Row 1 is "Banana split", whose user name is "ann".
    QTest::keyClick(form.edtSearch, Qt::Key_Down);
    EXPECT_EQ(form.lvSearch->currentRow(), 1);
    form.tmrDetailsTimer();
    EXPECT_EQ(form.edtUserName->text(), "ann");
    EXPECT_EQ(form.edtPassword->text(), "pw1");
    EXPECT_EQ(form.edtPassword->echoMode(), QLineEdit::Password);
    // Holding Control changes what the button offers, and releasing it restores the first caption.
    // The doubled "&&" is how a button shows a single ampersand.
    QTest::keyPress(form.edtSearch, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(form.btnOK->text(), "Copy Password");
    QTest::keyRelease(form.edtSearch, Qt::Key_Control);
    EXPECT_EQ(form.btnOK->text(), "Go && Fill");
    form.btnPassword->click();
    EXPECT_EQ(copied, QStringList{"pw1"});
    // An empty search empties the list.
    form.edtSearch->clear();
    form.tmrSearchTimer();
    EXPECT_EQ(form.lvSearch->count(), 0);
    EXPECT_FALSE(form.btnOK->isEnabled());
}

TEST_P(Popup4, SearchWindowEnterPicksTheSelectedLogin)
{
    const QByteArray banana = Add(1, QStringLiteral("Banana"), QStringLiteral("https://fruit.com/"));
    WhenShown<TFrmSearch>([](TFrmSearch& form) {
        // Calling the handler fills and selects the list at once, so Return has a login to pick.
        form.tmrSearchTimer();
        QTest::keyClick(form.edtSearch, Qt::Key_Return);
    });
    Prime(QStringLiteral("about:blank"));
    WriteSettingInteger(siOpenLoginIn, 1);
    m_popup.OpenSearch(QStringLiteral("ban"));
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].Uuid, banana);
    // The setting 1 reaches the fill as 2 through OpenInOfSetting; the pick opens the login's page
    // and so follows the setting.
    EXPECT_EQ(fills[0].OpenIn, 2);
    EXPECT_EQ(fills[0].Kind, 1);
    EXPECT_EQ(suspended, 0);
}

TEST_P(Popup4, PicksOfCardsSettingsAndCommands)
{
    const QByteArray card = Add(2, QStringLiteral("Visa"));
    QStringList started;
    m_popup.Services.StartProgram = [&](const QString&, const QStringList& args) {
        started.append(args.join(u' '));
    };
    TPopupEntry pick;
    pick.Action = paCreditCard;
    pick.Uuid = card;
    m_popup.Pick(pick);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].Kind, 2);
    EXPECT_EQ(fills[0].OpenIn, 0);
    // Internet Explorer's popup opens cards and identities in the main program.
    TLmPopup4 ie(true, {});
    ie.Services.StartProgram = m_popup.Services.StartProgram;
    ie.FillEvent = m_popup.FillEvent;
    ie.Pick(pick);
    // The count stays at the 1 from the ordinary popup: here the card's Uuid went to StartProgram
    // as an argument instead.
    EXPECT_EQ(fills.size(), 1u);
    EXPECT_EQ(started, QStringList{QString::fromLatin1(card)});

    WriteSettingInteger(siOpenLoginIn, 0);
    TPopupEntry currentTab;
    currentTab.Action = paOpenIn;
    // The entry "Current Tab" carries -2, and picking it stores 2.
    currentTab.Tag = -2;
    m_popup.Pick(currentTab);
    EXPECT_EQ(ReadSettingIntegerEx(siOpenLoginIn, false), 2);
    TPopupEntry go;
    go.Action = paGoAndFill;
    go.Uuid = card;
    go.Argument = QStringLiteral("https://m.example.com/in");
    m_popup.Pick(go);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[1].Url, "https://m.example.com/in");
    // The setting is 2 since the pick above, so the fill gets 3. This check relies on that order,
    // and the Url comes from the entry's Argument rather than from the item.
    EXPECT_EQ(fills[1].OpenIn, 3);

    WriteSettingBool(siAutoSave, false);
    TPopupEntry toggle;
    toggle.Action = paAutoSave;
    m_popup.Pick(toggle);
    EXPECT_TRUE(ReadSettingBoolEx(siAutoSave, false));
    EXPECT_GE(forward, 2);
}

// The popup runs with one vault format only; the model's tests run with both.
INSTANTIATE_TEST_SUITE_P(Menu, Popup4, ::testing::Values(true), FormatName);

TEST(PopupAbout, OsVersionNamesTheSystemAndTheKernel)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("os-release"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n");
    file.close();
    const QString text = OsVersionText(file.fileName());
    // Only the start is compared, since what follows the bracket depends on the machine. The
    // quotes around the two values in the file are dropped.
    EXPECT_TRUE(text.startsWith("Debian GNU/Linux 12 (bookworm) (")) << text.toStdString();
    EXPECT_TRUE(OsVersionText(dir.filePath("missing")).size() > 0) << "the kernel alone";
}

} // namespace
} // namespace lm::test
