// The tray's and the global shortcut's rules apart from any window: class matching, the key
// encoding, the activity throttle, the shortcut's rule order over fake links, the Internet
// Explorer link's choice of helper, and the menu's decisions.
#include "agent/program/uAppLogins.h"
#include "agent/program/uBrowserLinks.h"
#include "agent/program/uShortcut.h"
#include "agent/program/uTrayIcon.h"
#include "agent/program/uTrayMenu.h"
#include "agent/server/uLmAgentIE.h"
#include "foundation/uAgentRequest.h"
#include "platform/win/WinKeyboardLayout.h"

#include <QTest>

#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Where both names have their first underscore at the same place, and not in front, only the part
// up to it is compared, without regard to case. So "Chrome_WidgetWin_1" and "chrome_WidgetWin_0"
// both come down to "chrome_". In "Abcd_1" and "Abc_1" it stands at 4 and 3, so the whole names
// count and differ. An empty name matches nothing, not even another empty one.
TEST(MatchWindowClass, WholeNamesOrThePartsUpToASharedUnderscore)
{
    struct Case
    {
        const char16_t* stored;
        const char16_t* className;
        bool match;
    } cases[] = {
        {u"Abc_1", u"Abc_2", true},
        {u"abc_X", u"ABC_y", true},
        {u"Chrome_WidgetWin_1", u"chrome_WidgetWin_0", true},
        {u"Abc_", u"Abc_anything", true},
        {u"Abc1", u"Abc2", false},
        {u"Abcd_1", u"Abc_1", false}, // the first "_" at another place: whole names
        {u"Ab_c1", u"Ab_c1", true},
        {u"_Abc", u"_Abd", false}, // an underscore in front counts the whole name
        {u"_Abc", u"_Abc", true},
        {u"Abc", u"abc", true},
        {u"Abc", u"Abc_2", false},
        {u"Abc*", u"Abc_2", false}, // no wildcard
        {u"", u"Abc", false},
        {u"", u"", false},
        {u"Abc", u"", false},
        {u"Abc\u0007", u"Abc", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchWindowClass(c.stored, c.className), c.match)
            << QString::fromUtf16(c.stored).toStdString() << " / "
            << QString::fromUtf16(c.className).toStdString();
}

// Each line is tried on its own and has to match in full, so "Geditor" fails. A carriage return at
// the line end does not count, and blank lines match nothing.
TEST(MatchWindowClass, LinesMatchWhenOneDoes)
{
    struct Case
    {
        const char16_t* stored;
        bool match;
    } cases[] = {
        {u"https://example.com\nGedit", true},
        {u"https://example.com\r\ngedit\r\n", true},
        {u"Ged*\nother", false},
        {u"https://example.com\nGeditor", false},
        {u"", false},
        {u"\n\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchWindowClassLines(c.stored, u"Gedit"), c.match)
            << QString::fromUtf16(c.stored).toStdString();
}

// The limit of 10 counts UTF-16 code units and includes the ellipsis, so at most 9 units of text
// remain. A cut that would fall inside a character moves back to its start: with 7 letters before
// a four-unit flag, unit 9 lies in the flag and only the 7 letters stay; with 5 letters the flag
// ends exactly at 9 and is kept. Blanks left at the end by the cut are dropped.
TEST(TrayBalloon, ALongTextIsCutBetweenCharactersWithAnEllipsis)
{
    const QString flag = QString::fromUtf8("\U0001F1E9\U0001F1EA"); // one character of four code units
    const QString accent = QString::fromUtf8("e\u0301");            // one character of two
    struct Case
    {
        const char* name;
        QString text;
        QString shown;
    } cases[] = {
        {"short", "Kein Login", "Kein Login"},
        {"exactly the limit", QString(10, 'a'), QString(10, 'a')},
        {"one more", QString(11, 'a'), QString(9, 'a') + QChar(0x2026)},
        {"a flag across the cut", QString(7, 'a') + flag + "bb", QString(7, 'a') + QChar(0x2026)},
        {"a flag before the cut", QString(5, 'a') + flag + "bbb", QString(5, 'a') + flag + QChar(0x2026)},
        {"an accent across the cut", QString(8, 'a') + accent + "b", QString(8, 'a') + QChar(0x2026)},
        {"blanks before the cut", "aaaa      bbbb", "aaaa" + QString(QChar(0x2026))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CutBalloonText(c.text, 10), c.shown) << c.name;
}

TEST(ShortcutKey, EncodingWithTheAltFlag)
{
    constexpr int kCtrlBackslash = kShortcutCtrl | 0xDC;
    struct Case
    {
        TShortcutPress press;
        int key;
        bool shortcut;
        // 2 for the plain shortcut, 3 when Alt is held as well. It is worked out from the
        // modifiers alone, even for a press that is no shortcut.
        quint8 source;
    } cases[] = {
        {{.VirtualKey = 0xDC, .Ctrl = true}, kCtrlBackslash, true, 2},
        {{.VirtualKey = 0xDC, .Ctrl = true, .Alt = true}, kCtrlBackslash + kShortcutAlt, true, 3},
        {{.VirtualKey = 0xDC, .Shift = true, .Ctrl = true}, kCtrlBackslash + kShortcutShift, false, 2},
        {{.VirtualKey = 0xDC}, 0xDC, false, 2},
        {{.VirtualKey = 0, .Ctrl = true}, 0, false, 2},
        // AltGr counts as Alt for the key; its source is settled by the layout below.
        {{.VirtualKey = 0xDC, .Ctrl = true, .AltGr = true}, kCtrlBackslash + kShortcutAlt, true, 3},
    };
    for (const Case& c : cases) {
        const int key = EncodeShortcutKey(c.press);
        EXPECT_EQ(key, c.key);
        // An Alt on top of the set shortcut is still accepted and shows only in the source; an
        // added Shift makes it another key.
        EXPECT_EQ(IsShortcut(key, kCtrlBackslash), c.shortcut) << key;
        EXPECT_EQ(ShortcutSource(c.press, false), c.source) << key;
    }
    // A setting of 0 means there is no shortcut, so nothing may match it, not even key 0.
    EXPECT_FALSE(IsShortcut(0, 0));
    EXPECT_FALSE(IsShortcut(0xDC, 0));
}

TEST(ShortcutKey, AltGrOnAGermanLayoutIsThePlainShortcut)
{
    const TShortcutPress altGr{.VirtualKey = 0xBF, .Ctrl = true, .AltGr = true};
    const TShortcutPress leftAlt{.VirtualKey = 0xBF, .Ctrl = true, .Alt = true};
    // The second argument says that the layout is German. There Ctrl with AltGr counts as the
    // shortcut without Alt, source 2, while the left Alt key still gives 3.
    EXPECT_EQ(ShortcutSource(altGr, true), 2);
    EXPECT_EQ(ShortcutSource(altGr, false), 3);
    EXPECT_EQ(ShortcutSource(leftAlt, true), 3);
    EXPECT_TRUE(IsGermanLayout("de"));
    // Only the first layout of the list decides, its variant in brackets is ignored, and the name
    // has to be "de" in full.
    EXPECT_TRUE(IsGermanLayout("de(nodeadkeys),us"));
    EXPECT_FALSE(IsGermanLayout("us,de"));
    EXPECT_FALSE(IsGermanLayout("dk"));
    EXPECT_FALSE(IsGermanLayout(""));
}

// What the X server's keymap says its first layout is, from the symbols it was built of.
TEST(KeyboardLayout, TheFirstLayoutOfAKeymapsSymbols)
{
    // The parts are joined by +, with "pc" in front of the layouts. The part after it is the
    // answer, variant included, and one marked :2 belongs to a second layout. If that part has no
    // name, as in "pc+(evdev)+inet(evdev)", the result is empty and no later part is taken.
    const struct
    {
        const char* symbols;
        const char* layout;
    } cases[] = {
        {"pc+de+inet(evdev)", "de"},
        {"pc+de(nodeadkeys)+us:2+inet(evdev)", "de(nodeadkeys)"},
        {"pc+us+de:2+inet(evdev)+group(alt_shift_toggle)", "us"},
        {"us", "us"},
        {"pc", ""},
        {"", ""},
        {"pc+(evdev)+inet(evdev)", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirstLayoutOfSymbols(QString::fromLatin1(c.symbols)), QString::fromLatin1(c.layout))
            << c.symbols;
}

TEST(ShortcutKey, TableOfKeysTheSettingCanHold)
{
    EXPECT_EQ(KeySymOfVirtualKey(0xDC), quint32(XK_backslash));
    EXPECT_EQ(KeySymOfVirtualKey('A'), quint32(XK_a));
    EXPECT_EQ(KeySymOfVirtualKey('7'), quint32(XK_7));
    EXPECT_EQ(KeySymOfVirtualKey(0x70), quint32(XK_F1));
    EXPECT_EQ(KeySymOfVirtualKey(0x87), quint32(XK_F24));
    EXPECT_EQ(KeySymOfVirtualKey(0xBF), quint32(XK_slash));
    EXPECT_EQ(KeySymOfVirtualKey(0x10), 0u); // Shift alone is no shortcut key
    EXPECT_EQ(KeySymOfVirtualKey(0xFF), 0u);
    // A German layout gives the punctuation codes its own keys; the others stay.
    EXPECT_EQ(KeySymOfVirtualKey(0xBF, true), quint32(XK_numbersign));
    EXPECT_EQ(KeySymOfVirtualKey(0xDC, true), quint32(XK_dead_circumflex));
    EXPECT_EQ(KeySymOfVirtualKey(0xBC, true), quint32(XK_comma));
    EXPECT_EQ(KeySymOfVirtualKey('A', true), quint32(XK_a));
}

TEST(ActivityThrottle, OncePerSecondAcrossTheWrapAround)
{
    struct Case
    {
        quint32 tick;
        bool pass;
    } cases[] = {
        {0xFFFFFC00u, true},  {0xFFFFFF00u, false}, // 768 ms
        {0x00000010u, true},                        // 1040 ms, across the wrap-around
        {0x00000100u, false}, {0x00000400u, true},
    };
    // One throttle takes all rows in order. Ticks are subtracted as unsigned 32-bit numbers, so
    // 0x10 - 0xFFFFFC00 gives 0x410 = 1040 and passes. The refused tick 0xFFFFFF00 must not
    // restart the second: counted from there, only 272 ms would have gone by. 0x400 - 0x10 = 1008
    // passes in the same way.
    TActivityThrottle throttle;
    for (const Case& c : cases)
        EXPECT_EQ(throttle.Pass(c.tick), c.pass) << std::hex << c.tick;
    TActivityThrottle fresh;
    EXPECT_TRUE(fresh.Pass(0));
    EXPECT_FALSE(fresh.Pass(5));
}

// Links that answer as told and record who was asked.
class TFakeLinks final : public IBrowserLinks
{
  public:
    bool ShowIEPopup(TXWindow, quint8 source, QPoint, bool newestFirst) override
    {
        return Ask(newestFirst ? "ie-newest" : "ie", source);
    }
    bool ShowPipePopup(TXWindow, quint8 source, QPoint) override { return Ask("pipe", source); }
    bool ShowWebSocketPopup(TXWindow, quint8 source, QPoint) override { return Ask("ws", source); }
    bool ShowPipePopupOfKind(quint8, TXWindow, quint8 source, QPoint) override
    {
        return Ask("pipe-kind", source);
    }
    bool ShowWebSocketPopupOfKind(quint8, TXWindow, quint8 source, QPoint) override
    {
        return Ask("ws-kind", source);
    }
    bool ReportItem(const QByteArray&) override { return false; }

    bool Ask(const QString& who, quint8 source)
    {
        asked << who;
        lastSource = source;
        return accepts.contains(who);
    }
    QStringList accepts;
    QStringList asked;
    quint8 lastSource = 0;
};

// An Internet Explorer frame, known by its class in any case of letters, has its own link asked
// first. Then come the pipe and WebSocket links, then those for the window's browser kind, or the
// newest helper for an IE frame. When no link accepts, source 2 tries the app logins and passes on
// their result, while 3 and 4 open the tray menu. A window without a class name gets no app
// logins.
TEST(HandleShortcut, RuleOrderOverFakeLinks)
{
    struct Case
    {
        QString className;
        quint8 kind;
        QStringList accepts;
        quint8 source;
        bool appLogins;
        bool handled;
        QStringList asked;
        QString action;
    } cases[] = {
        {"IEFrame", 0, {"ie"}, 2, false, true, {"ie"}, ""},
        {"iEfRaMe", 0, {"ie-newest"}, 3, false, true, {"ie", "pipe", "ws", "ie-newest"}, ""},
        {"Navigator", 2, {"pipe"}, 2, false, true, {"pipe"}, ""},
        {"Navigator", 2, {"ws"}, 3, false, true, {"pipe", "ws"}, ""},
        {"Navigator", 3, {"ws-kind"}, 2, false, true, {"pipe", "ws", "pipe-kind", "ws-kind"}, ""},
        {"Navigator", 3, {}, 2, true, true, {"pipe", "ws", "pipe-kind", "ws-kind"}, "apps"},
        {"Gedit", 0, {}, 2, true, true, {"pipe", "ws"}, "apps"},
        {"Gedit", 0, {}, 2, false, false, {"pipe", "ws"}, "apps"},
        {"Gedit", 0, {}, 3, true, true, {"pipe", "ws"}, "menu"},
        {"Gedit", 0, {}, 4, true, true, {"pipe", "ws"}, "menu"},
        {"", 0, {}, 2, true, false, {"pipe", "ws"}, ""},
    };
    for (const Case& c : cases) {
        TFakeLinks links;
        links.accepts = c.accepts;
        const TShortcutWindows windows{.className = [&](TXWindow) { return c.className; },
                                       .isVisible = [](TXWindow) { return true; },
                                       .browserKind = [&](TXWindow) { return c.kind; }};
        QString action;
        const TShortcutActions actions{.appLogins =
                                           [&](TXWindow, const QString&) {
                                               action = "apps";
                                               return c.appLogins;
                                           },
                                       .trayMenu = [&](quint8, QPoint) { action = "menu"; }};
        EXPECT_EQ(HandleShortcut(links, windows, actions, 77, c.source, {}), c.handled)
            << c.className.toStdString();
        EXPECT_EQ(links.asked, c.asked) << c.className.toStdString() << int(c.source);
        EXPECT_EQ(action, c.action) << c.className.toStdString() << int(c.source);
        if (!c.accepts.isEmpty()) {
            EXPECT_EQ(links.lastSource, c.source);
        }
    }
}

TEST(HandleShortcut, NoWindowGoesStraightToTheMenu)
{
    TFakeLinks links;
    bool menu = false;
    const TShortcutActions actions{.appLogins = {}, .trayMenu = [&](quint8, QPoint) { menu = true; }};
    // With window 0 the window queries and appLogins can be left empty, because neither is
    // reached. Source 4 still gets the menu; source 2 has nothing left to do and is not handled.
    EXPECT_TRUE(HandleShortcut(links, {}, actions, 0, 4, {}));
    EXPECT_TRUE(links.asked.isEmpty());
    EXPECT_TRUE(menu);
    EXPECT_FALSE(HandleShortcut(links, {}, actions, 0, 2, {}));
}

// The helper link's rule over a real link whose helpers are fakes: the connections of the frame
// and its current tab, newest first, each asked for its page until one answers; the popup
// waits for the link's timer unless the tray asked.
TEST(IEShortcutLink, AsksTheCurrentTabsHelpersNewestFirst)
{
    // Both frames have a tab 200, so a match on the tab alone would ask helper 14 first.
    constexpr TXWindow kFrame = 100, kOtherFrame = 101;
    struct Case
    {
        TXWindow frame;
        TXWindow tab;
        QList<quint32> silent;
        quint8 source;
        QList<quint32> asked;
        bool shown;
    } cases[] = {
        {kFrame, 200, {}, 2, {13}, true},
        {kFrame, 200, {13}, 4, {13, 11}, true},
        {kFrame, 200, {13, 11}, 3, {13, 11}, false},
        {kFrame, 201, {}, 3, {12}, true},
        {kOtherFrame, 200, {}, 2, {14}, true},
        {kFrame, 0, {}, 2, {}, false},
    };
    for (const Case& c : cases) {
        QList<quint32> asked;
        int popups = 0;
        TAgentIEServices services;
        // A return of 0 means no answer, which sends the link on to the next helper.
        services.sendRecord = [&](HWND helper, const QByteArray& record) -> LRESULT {
            EXPECT_EQ(TAgentRequest::FromBytes(record).value_or(TAgentRequest{}).ID, kAgentActiveURL);
            asked << helper.Value();
            return c.silent.contains(helper.Value()) ? 0 : 1;
        };
        // The popup's first step asks for the vault; none ends it there.
        TLmAgentIE agent(
            [&](bool) -> TKeychain* {
                ++popups;
                return nullptr;
            },
            HWND(1), std::move(services));
        const struct
        {
            quint32 helper;
            TXWindow frame, tab;
        } helpers[] = {{11, kFrame, 200}, {12, kFrame, 201}, {13, kFrame, 200}, {14, kOtherFrame, 200}};
        for (const auto& h : helpers) {
            // Add returns the index under which At finds the new connection. The order of adding
            // makes the age: of tab 200's helpers in kFrame, 11 is older than 13.
            TCopyDataConnection* connection = agent.Connections().At(agent.Connections().Add(HWND(h.helper)));
            connection->FrameWindow = h.frame;
            connection->TabWindow = h.tab;
        }
        TAgentBrowserLinks links({});
        // The link gets a way to reach the agent, not the agent itself, which therefore has to
        // outlive it; here the agent is declared first and so destroyed last.
        links.SetAgentIE([&] { return &agent; },
                         [&](TXWindow frame) { return frame == c.frame ? c.tab : 0; });
        EXPECT_EQ(links.ShowIEPopup(c.frame, c.source, QPoint(5, 5), false), c.shown) << c.tab;
        EXPECT_EQ(asked, c.asked) << c.tab;
        // Only a tray request opens the popup inside the call. Other sources leave it to the
        // timer, so the count is still 0 here.
        const bool atOnce = c.shown && c.source == kSourceTray;
        EXPECT_EQ(popups, atOnce ? 1 : 0) << c.tab;
        // A loaded machine may fire the timer late: wait for the popup that must come, and give
        // the one that must not its full time.
        if (c.shown) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return popups > 0; }, 10000)) << c.tab;
        }
        // Waits past the timer once more, so that a second popup or an unwanted one would show in
        // the count.
        QTest::qWait(kAgentIEPopupMs + 50);
        EXPECT_EQ(popups, c.shown ? 1 : 0) << c.tab;
    }
}

// The enable entry is offered while the agent is not active; once it is, the entry comes back only
// with Main5Running and under another caption. For the lock, the caption names what a click will
// do and the image shows the present state, so a locked vault has "Unlock" beside "Locked".
TEST(TrayMenu, PopupStateBySettingAndOtherProgram)
{
    struct Case
    {
        bool active, main5, locked;
        bool enableVisible;
        const char* enableCaption;
        const char* enableImage;
        const char* lockCaption;
        const char* lockImage;
    } cases[] = {
        {false, false, true, true, "Enable browser extensions", "JSE16", "Unlock", "Locked"},
        {false, true, false, true, "Enable browser extensions", "JSE16", "Lock", "Unlocked"},
        {true, false, true, false, "", "", "Unlock", "Locked"},
        {true, true, false, true, "Enable Lockmere for Cohorts", "Cohorts16", "Lock", "Unlocked"},
    };
    for (const Case& c : cases) {
        const TTrayMenuState state = PopupMenuState(
            {.AgentActive = c.active, .Main5Running = c.main5, .HasVault = true, .Locked = c.locked});
        EXPECT_EQ(state.EnableVisible, c.enableVisible);
        EXPECT_EQ(state.EnableCaption, c.enableCaption);
        EXPECT_EQ(state.EnableImage, c.enableImage);
        EXPECT_EQ(state.LockCaption, c.lockCaption);
        EXPECT_EQ(state.LockImage, c.lockImage);
    }
    const TTrayMenuState none = PopupMenuState({.AgentActive = false, .HasVault = false});
    EXPECT_TRUE(none.EnableVisible);
    EXPECT_TRUE(none.LockCaption.isEmpty());
    EXPECT_TRUE(PopupMenuState({.HasVault = true, .OtherRecentVaults = true}).RecentVaultsVisible);
}

TEST(TrayMenu, UnlockVaultsFourCases)
{
    // Both conditions are needed to ask for the password here; with just one the main program is
    // opened, with none nothing happens.
    EXPECT_EQ(UnlockVaultAction(true, true), TUnlockAction::AskPassword);
    EXPECT_EQ(UnlockVaultAction(true, false), TUnlockAction::OpenMainProgram);
    EXPECT_EQ(UnlockVaultAction(false, true), TUnlockAction::OpenMainProgram);
    EXPECT_EQ(UnlockVaultAction(false, false), TUnlockAction::Nothing);
}

TEST(TrayMenu, OnlyTheReportPromptReports)
{
    EXPECT_TRUE(IsReportBalloon("Nothing was filled. " + ReportPrompt()));
    // The text has to end with the prompt exactly: one blank after it is enough to fail.
    EXPECT_FALSE(IsReportBalloon(ReportPrompt() + " "));
    EXPECT_FALSE(IsReportBalloon("Nothing was filled."));
    EXPECT_FALSE(IsReportBalloon(""));
}

TEST(TrayMenu, LastGeneratedIsTheNewestFirstOfEquals)
{
    TLmOverviews overviews(4);
    // Entries 1 and 2 share the newest time, so only a strictly newer entry may replace the one
    // found, or "2" would win.
    const qint64 times[] = {100, 300, 300, 200};
    for (int i = 0; i < 4; ++i) {
        overviews[i].Updated = times[i];
        overviews[i].Uuid = QByteArray::number(i);
    }
    EXPECT_EQ(LastGeneratedOverview(overviews)->Uuid, "1");
    EXPECT_EQ(LastGeneratedOverview({}), nullptr);
}

TEST(TrayMenu, EnableWaitEndsAtItsTimeOut)
{
    int polls = 0;
    // Counts the pauses instead of sleeping, so the 10 seconds pass at once: 10'000 / 100 = 100
    // pauses before it gives up.
    const auto sleep = [&](std::chrono::milliseconds) { ++polls; };
    EXPECT_FALSE(WaitUntil([] { return false; }, std::chrono::milliseconds(10'000),
                           std::chrono::milliseconds(100), sleep));
    EXPECT_EQ(polls, 100);
    polls = 0;
    int checks = 0;
    EXPECT_TRUE(WaitUntil([&] { return ++checks == 3; }, std::chrono::milliseconds(10'000),
                          std::chrono::milliseconds(100), sleep));
    // The condition is tested before each pause: false, pause, false, pause, true.
    EXPECT_EQ(polls, 2);
}

TEST(TrayPoint, IconCornerUnlessTheWindowIsOnAnotherMonitor)
{
    // Two monitors side by side, split at x = 1000 and decided by the middle of a rectangle.
    const auto screenOf = [](const QRect& rect) { return rect.center().x() >= 1000 ? 1 : 0; };
    const QPoint cursor(50, 60);
    EXPECT_EQ(TrayPopupPoint({}, cursor, {}, screenOf), cursor);
    // The icon's corner is used if there is no window or the window is on the icon's monitor. The
    // window at 1100 has its middle past 1000 while the icon's is near 910, so there the cursor
    // wins, as it does without an icon rectangle.
    EXPECT_EQ(TrayPopupPoint({900, 0, 22, 22}, cursor, {}, screenOf), QPoint(900, 0));
    EXPECT_EQ(TrayPopupPoint({900, 0, 22, 22}, cursor, {100, 100, 300, 300}, screenOf), QPoint(900, 0));
    EXPECT_EQ(TrayPopupPoint({900, 0, 22, 22}, cursor, {1100, 100, 300, 300}, screenOf), cursor);
}

} // namespace
} // namespace lm
