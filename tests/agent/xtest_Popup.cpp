// The popup and the search window on a real X server, driven by xdotool as a user would: the
// menu opens at the point, a lazy submenu fills when the pointer moves into it, typing searches,
// Enter picks the single identified item, Escape gives the focus back to the browser's window.
#include "agent/app/fSearch.h"
#include "agent/app/uPopup4.h"
#include "foundation/uSettings.h"
#include "tests/agent/PopupTestVault.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

// ASSERT_EQ returns from this helper alone. The caller runs on after a failed xdotool call, so a
// step that depends on the key or the motion needs a check of its own.
void Xdotool(const QStringList& args)
{
    ASSERT_EQ(test::Execute(QStringLiteral("xdotool"), args), 0) << args.join(' ').toStdString();
}

// Looks at the menu's own actions, not inside its submenus; the first exact match wins, and
// nullptr means there is none.
QAction* ActionNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// m_browser plays the browser's window and the popup's fills are recorded instead of carried out,
// so a test reads what the user's keys led to from `fills`.
class PopupX11 : public PopupVault
{
  protected:
    void SetUp() override
    {
        // The skips come before the base SetUp, so no vault is made for a test that cannot run;
        // gtest then leaves out the test body.
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X server";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "needs xdotool";
        PopupVault::SetUp();
        WriteSettingBool(siTrayIcon, true);
        WriteSettingBool(siSearchBalloon, true);
        // The dialog test sets this to 1 to get the insecure-page question; the other tests run
        // with 0.
        WriteSettingInteger(siProtocolMatching, 0);
        m_browser.setObjectName(QStringLiteral("browser"));
        m_browser.setWindowTitle(QStringLiteral("browser"));
        m_browser.setGeometry(40, 40, 600, 400);
        m_browser.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_browser));
        m_popup.FillEvent = [this](TLmPopup4&, const TPopupFill& fill) { fills.push_back(fill); };
        // The Escape test sees this call through m_browser becoming the active window again.
        m_popup.Services.BringBrowserForward = [this] {
            m_browser.raise();
            m_browser.activateWindow();
        };
        m_popup.Services.PostAgentMessage = [](quint32, const QString&) { return true; };
    }
    // `whileOpen` runs on every show of the menu, with the show's number.
    void Open(const QString& url, const std::function<void(TLmPopupMenu&, int)>& whileOpen)
    {
        // The handler stays on the menu after this function returns, so the count is shared with
        // the lambda instead of living on the stack. Each Open counts from 1 again.
        auto shows = std::make_shared<int>(0);
        TLmPopupMenu& menu = m_popup.EnsureMenu();
        menu.OnShown = [&menu, whileOpen, shows] {
            const int number = ++*shows;
            // The delay lets the menu settle on the X server before xdotool acts on it. With the
            // menu as context, the call is dropped if the menu is destroyed first.
            QTimer::singleShot(200, &menu, [&menu, whileOpen, number] { whileOpen(menu, number); });
        };
        // Started before Popup, so that a step that fails or a key that gets lost cannot leave the
        // menu open: after 15 seconds the menus are cancelled.
        QTimer failsafe;
        failsafe.setSingleShot(true);
        QObject::connect(&failsafe, &QTimer::timeout, [] { TLmPopupList::Instance().CancelMode(); });
        failsafe.start(15000);
        m_popup.Popup(&Vault(), &m_connection, false, 3, url, 0, QPoint(100, 80), m_browser.geometry());
        // Popup may return with a typed search still pending. Up to 100 waits of 50 ms, five
        // seconds in all, let the result menu come up and be handled before the caller checks its
        // results.
        for (int i = 0; i < 100 && m_popup.SearchPending(); ++i)
            QTest::qWait(50);
        // A single-shot timer that has fired is inactive and reports -1, so a value above 0 proves
        // that the test closed the menu itself.
        EXPECT_GT(failsafe.remainingTime(), 0) << "the failsafe closed the menu";
    }

    QWidget m_browser;
    TLmPopup4 m_popup{false, {}};
    QObject m_connection;
    // Grows over every Open of a test, which is how the Escape step shows that it added nothing.
    std::vector<TPopupFill> fills;
};

TEST_P(PopupX11, OpensAtThePointAndALazySubmenuFillsWhenThePointerMovesIn)
{
    Add(2, QStringLiteral("Visa"));
    QString first;
    QPoint at;
    Open(QStringLiteral("about:blank"), [&](TLmPopupMenu& menu, int) {
        at = menu.geometry().topLeft();
        QAction* cards = ActionNamed(&menu, QStringLiteral("Credit Cards"));
        ASSERT_TRUE(cards);
        // actionGeometry is relative to the menu, while xdotool moves the pointer in screen
        // coordinates.
        const QPoint target = menu.mapToGlobal(menu.actionGeometry(cards).center());
        Xdotool({"mousemove", QString::number(target.x()), QString::number(target.y())});
        EXPECT_TRUE(QTest::qWaitFor([&] { return cards->menu()->isVisible(); }, 5000));
        // value(0) gives a null pointer for an empty list, so a submenu that stayed unfilled
        // leaves `first` empty and fails the comparison below instead of crashing in front().
        first = cards->menu()->actions().value(0) ? cards->menu()->actions().front()->text() : QString();
        m_popup.Cancel();
    });
    EXPECT_EQ(at, QPoint(100, 80));
    EXPECT_EQ(first, "Visa");
}

TEST_P(PopupX11, TypingShowsTheResultMenuAfterTheTimer)
{
    // Both items share a URL without "ban" in it, so it is the title that tells them apart.
    Add(1, QStringLiteral("Banana"), QStringLiteral("https://fruit.com/"));
    Add(1, QStringLiteral("Cherry"), QStringLiteral("https://fruit.com/"));
    QString heading;
    QStringList results;
    Open(QStringLiteral("about:blank"), [&](TLmPopupMenu& menu, int number) {
        // The first show is the ordinary menu, where the text is typed; the results arrive as a
        // second show, with number 2.
        if (number == 1) {
            Xdotool({"type", "--delay", "60", "ban"});
            return;
        }
        heading = menu.actions().front()->text();
        // The heading and the action below it are not results.
        for (QAction* action : menu.actions().mid(2))
            results.append(action->text());
        m_popup.Cancel();
    });
    EXPECT_EQ(heading, "Searching for ban...");
    EXPECT_EQ(results, QStringList{"Banana"});
}

TEST_P(PopupX11, EnterFillsTheSingleItemAndEscapeGivesTheBrowserBack)
{
    const QByteArray only = Add(1, QStringLiteral("Only"), QStringLiteral("https://only.com/"));
    Open(QStringLiteral("https://only.com/"), [&](TLmPopupMenu&, int) { Xdotool({"key", "Return"}); });
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].Uuid, only);
    EXPECT_EQ(fills[0].Kind, 1);

    // Another window takes the activation first; otherwise the browser could still be active from
    // before and the last check would pass without Escape doing anything.
    QWidget other;
    other.setGeometry(700, 40, 200, 200);
    other.show();
    other.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
    Open(QStringLiteral("https://only.com/"), [&](TLmPopupMenu&, int) { Xdotool({"key", "Escape"}); });
    EXPECT_EQ(fills.size(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_browser.isActiveWindow(); }, 5000));
}

TEST_P(PopupX11, SearchWindowByItsControls)
{
    // "ban" is found in both Banana and Bandana, which gives the two rows that Down and Up move
    // between.
    const QByteArray banana =
        Add(1, QStringLiteral("Banana"), QStringLiteral("https://fruit.com/"), 0, LoginJson("ann", "pw1"));
    Add(1, QStringLiteral("Bandana"), QStringLiteral("https://cloth.com/"), 0, LoginJson("bob", "pw2"));
    TFrmSearch form(m_popup, &Vault());
    // An ASSERT inside the timer's lambda leaves just the lambda, so this flag shows that the
    // steps were gone through to the end.
    bool steps = false;
    QTimer::singleShot(300, &form, [&] {
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        Xdotool({"type", "--delay", "60", "ban"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.lvSearch->count() == 2; }, 5000));
        EXPECT_EQ(form.lvSearch->currentRow(), 0);
        Xdotool({"key", "Down"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.lvSearch->currentRow() == 1; }, 3000));
        Xdotool({"keydown", "ctrl"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.btnOK->text() == "Copy Password"; }, 3000));
        Xdotool({"keyup", "ctrl"});
        // The doubled ampersand is Qt's way to write a plain "&" in a button's text. Ctrl has to
        // be up again before Return, or the key would arrive as Ctrl+Return.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.btnOK->text() == "Go && Fill"; }, 3000));
        // Back from row 1 to row 0, so that Return picks Banana, the item checked at the end.
        Xdotool({"key", "Up"});
        steps = true;
        Xdotool({"key", "Return"});
    });
    // ShowModal blocks, so a stalled step needs this to end the loop.
    QTimer::singleShot(14000, &form, [&] { form.close(); });
    EXPECT_EQ(form.ShowModal(TLoopSite::AgentPopupSearch), mrOk);
    EXPECT_TRUE(steps);
    EXPECT_EQ(form.SelectedUuid(), banana);
}

TEST_P(PopupX11, SearchWindowClosesWhenItLosesActivation)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty())
        GTEST_SKIP() << "needs xmessage to stand for another program";
    // The browser is another program: Qt's own windows stay blocked by the modal search window.
    QProcess other;
    other.start(QStringLiteral("xmessage"), {"-geometry", "+700+40", "-name", "lmbrowser", "browser"});
    ASSERT_TRUE(other.waitForStarted());
    TFrmSearch form(m_popup, &Vault());
    QTimer::singleShot(300, &form, [&] {
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        QProcess search;
        // --sync waits until the window exists; it is found by the name given to xmessage with
        // -name.
        search.start(QStringLiteral("xdotool"), {"search", "--sync", "--classname", "lmbrowser"});
        ASSERT_TRUE(search.waitForFinished(5000));
        const QString id =
            QString::fromLatin1(search.readAllStandardOutput()).split(u'\n').value(0).trimmed();
        ASSERT_FALSE(id.isEmpty());
        // windowfocus sets the X input focus directly, without asking a window manager to activate
        // the window.
        Xdotool({"windowfocus", id});
    });
    QTimer::singleShot(10000, &form, [&] { form.close(); });
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(form.ShowModal(TLoopSite::AgentPopupSearch), mrCancel);
    // The failsafe closes the window after about 10 seconds, and its result could be mrCancel too,
    // so the elapsed time tells the two apart.
    EXPECT_LT(timer.elapsed(), 9000) << "closed by the failsafe, not by losing activation";
    other.kill();
    other.waitForFinished();
}

// The About box and the insecure-page question belong to the browser's window, as the window
// manager reads it from WM_TRANSIENT_FOR, and show the popup's own captions.
TEST_P(PopupX11, ItsDialogsAreOwnedByTheBrowsersWindow)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        GTEST_SKIP() << "needs xmessage to stand for the browser, and xprop";
    QProcess other;
    other.start(QStringLiteral("xmessage"), {"-geometry", "+700+40", "-name", "lmowner", "browser"});
    ASSERT_TRUE(other.waitForStarted());
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--sync", "--classname", "lmowner"});
    ASSERT_TRUE(search.waitForFinished(5000));
    const qulonglong browser =
        QString::fromLatin1(search.readAllStandardOutput()).split(u'\n').value(0).trimmed().toULongLong();
    // An empty or unreadable answer from xdotool converts to 0.
    ASSERT_NE(browser, 0u);
    m_popup.SetBrowserWindowId(quintptr(browser));
    WriteSettingInteger(siProtocolMatching, 1);
    const struct
    {
        TPopupAction action;
        const char* dialog;
        const char* caption;
    } cases[] = {{paAbout, "dlgAbout", "About Lockmere"}, {paPageLogin, "dlgInsecurePage", "Warning"}};
    for (const auto& c : cases) {
        QString owner, caption;
        // Pick runs the dialog's modal loop and returns once the box is closed, so the reading has
        // to be scheduled before the call.
        QTimer::singleShot(300, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_TRUE(box);
            EXPECT_EQ(box->objectName(), c.dialog);
            const QString id = QString::number(box->winId());
            QProcess xprop;
            xprop.start(QStringLiteral("xprop"), {"-id", id, "WM_TRANSIENT_FOR"});
            xprop.waitForFinished(5000);
            owner = QString::fromLatin1(xprop.readAllStandardOutput()).trimmed();
            QProcess name;
            name.start(QStringLiteral("xdotool"), {"getwindowname", id});
            name.waitForFinished(5000);
            caption = QString::fromUtf8(name.readAllStandardOutput()).trimmed();
            // Closed last: the tools above need the window to exist while they read it.
            box->close();
        });
        TPopupEntry entry;
        entry.Action = c.action;
        entry.Image = PopupImage::VulnLogin;
        m_popup.Pick(entry);
        // xdotool gives the id in decimal and xprop in hexadecimal: 27262983 has to come back as
        // 0x1a00007.
        EXPECT_EQ(owner, QStringLiteral("WM_TRANSIENT_FOR(WINDOW): window id # 0x%1").arg(browser, 0, 16))
            << c.dialog;
        EXPECT_EQ(caption, c.caption) << c.dialog;
    }
    other.kill();
    other.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(X11, PopupX11, ::testing::Values(true), FormatName);

} // namespace
} // namespace lm::test
