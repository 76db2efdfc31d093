/*
 * Tests the timed clearing of copied secrets with a fake clipboard and a clock that the tests set
 * by hand, so 90 seconds pass at once. The fixture shares one board between the backend given to
 * TLmClipboard and the test, which can thereby write to it like another program. Further tests
 * cover minimising on copy and the stored settings. The last two use the real Qt clipboard to
 * check ownership, the secret mark and share links.
 */
#include "ui/uClipboard.h"

#include "foundation/uConstants.h"
#include "foundation/uSettings.h"
#include "platform/win/WinRegistry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

#include <memory>

using namespace lm;

namespace {

// A clipboard another program can write to, and that can refuse to be emptied.
struct TFakeClipboard
{
    QString Text;
    bool Ours = false;
    bool Secret = false;
    int FailClears = 0;
    int Clears = 0;
};

// Holds a reference to the board, not a copy, so the test can inspect and change the content after
// the backend has been handed over to TLmClipboard.
class TFakeBackend final : public IClipboardBackend
{
  public:
    explicit TFakeBackend(TFakeClipboard& board) : m_board(board) {}
    bool SetText(QStringView text, bool secret) override
    {
        // The two counters are carried over because the whole struct is replaced; otherwise a copy
        // would wipe the failures a test has set up beforehand.
        m_board = {text.toString(), true, secret, m_board.FailClears, m_board.Clears};
        return true;
    }
    QString Text() const override { return m_board.Text; }
    bool HoldsOwnText() const override { return m_board.Ours; }
    bool Clear() override
    {
        // Counted before the failure check, so refused attempts are included.
        ++m_board.Clears;
        if (m_board.FailClears > 0) {
            --m_board.FailClears;
            return false;
        }
        m_board.Text.clear();
        m_board.Ours = false;
        return true;
    }
    bool HasFormat(const QString&) const override { return m_board.Secret; }

  private:
    TFakeClipboard& m_board;
};

class Clipboard : public ::testing::Test
{
  protected:
    Clipboard() : m_clipboard(std::make_unique<TFakeBackend>(m_board), [this] { return m_now; }) {}

    // Ticks once a second, from `first` ms on, until `until` ms.
    void RunTicks(qint64 first, qint64 until)
    {
        // Steps the clock even while the timer is off, but ticks only when it is on. The loop
        // leaves m_now beyond the limit, so a test sets it again before a copy whose time matters.
        for (m_now = first; m_now <= until; m_now += 1000)
            if (m_clipboard.TimerActive())
                m_clipboard.Tick();
    }
    void ForeignCopy(const QString& text)
    {
        m_board = {text, false, false, m_board.FailClears, m_board.Clears};
    }

    // Declared before m_clipboard, whose backend and clock refer to the board and to m_now;
    // members are destroyed in reverse order, so both outlive it.
    TFakeClipboard m_board;
    qint64 m_now = 0;
    TLmClipboard m_clipboard;
};

} // namespace

// Ticks come once a second at an arbitrary offset from the copy, so clearing may be up to a second
// late but never early. At phase 999 the tick at 89999 must leave the text and the one at 90999
// clears it; at phase 0 it happens at 90000 exactly.
TEST_F(Clipboard, ClearsBetweenNinetyAndNinetyOneSeconds)
{
    // clang-format off
    struct { qint64 tickPhase; } const cases[] = { {0}, {1}, {500}, {999} };
    // clang-format on
    for (const auto& c : cases) {
        m_now = 0;
        m_clipboard.SetText(u"s3cret");
        EXPECT_TRUE(m_board.Secret);
        RunTicks(c.tickPhase, 89999);
        EXPECT_EQ(m_board.Text, QStringLiteral("s3cret")) << c.tickPhase;
        RunTicks(c.tickPhase + 90000, 91000);
        EXPECT_TRUE(m_board.Text.isEmpty()) << c.tickPhase;
        EXPECT_FALSE(m_clipboard.OwnText());
        EXPECT_FALSE(m_clipboard.TimerActive());
    }
}

// The first copy would be due at 90000. The second, made at 60000, moves that to 150000, so the
// text must survive the tick at 149000, 89 seconds after it was copied.
TEST_F(Clipboard, SecondCopyRestartsTheCount)
{
    m_clipboard.SetText(u"first");
    RunTicks(1000, 59000);
    m_now = 60000;
    m_clipboard.SetText(u"second");
    RunTicks(61000, 149000);
    EXPECT_EQ(m_board.Text, QStringLiteral("second"));
    RunTicks(150000, 150000);
    EXPECT_TRUE(m_board.Text.isEmpty());
}

// The ticks run past the 90 second mark. Zero clear attempts shows that the foreign text was
// recognised and not merely spared by a failed clear, and the timer stops as nothing is left to
// watch.
TEST_F(Clipboard, ForeignCopyIsLeftAlone)
{
    m_clipboard.SetText(u"s3cret");
    RunTicks(1000, 30000);
    ForeignCopy(QStringLiteral("the user's own text"));
    RunTicks(31000, 95000);
    EXPECT_EQ(m_board.Text, QStringLiteral("the user's own text"));
    EXPECT_EQ(m_board.Clears, 0);
    EXPECT_FALSE(m_clipboard.OwnText());
    EXPECT_FALSE(m_clipboard.TimerActive());
}

// The ticks at 90000 and 91000 are refused and the one at 92000 succeeds, which makes three
// attempts. Until then the own-text flag and the timer have to stay on, or there would be no
// retry.
TEST_F(Clipboard, FailedClearKeepsTheFlagAndIsRetried)
{
    m_board.FailClears = 2;
    m_clipboard.SetText(u"s3cret");
    RunTicks(1000, 91000);
    EXPECT_EQ(m_board.Text, QStringLiteral("s3cret"));
    EXPECT_TRUE(m_clipboard.OwnText());
    EXPECT_TRUE(m_clipboard.TimerActive());
    RunTicks(92000, 92000);
    EXPECT_TRUE(m_board.Text.isEmpty());
    EXPECT_EQ(m_board.Clears, 3);
    EXPECT_FALSE(m_clipboard.TimerActive());
}

// Turning timed clearing off does not make the clipboard forget whose text it holds: ClearOwnText
// still empties it after our copy and leaves "mine" alone. The own-text flag ends up false in both
// cases.
TEST_F(Clipboard, DisabledClearingRunsNoTimerButExitAndMinimiseClearOnlyOurText)
{
    // clang-format off
    struct { bool foreign; bool clearedAfter; } const cases[] = {
        {false, true},
        {true,  false},
    };
    // clang-format on
    for (const auto& c : cases) {
        m_clipboard.ClearingEnabled = false;
        m_clipboard.SetText(u"s3cret");
        EXPECT_FALSE(m_clipboard.TimerActive());
        if (c.foreign)
            ForeignCopy(QStringLiteral("mine"));
        m_clipboard.ClearOwnText(); // what exit and minimise do when their settings are on
        EXPECT_EQ(m_board.Text.isEmpty(), c.clearedAfter) << c.foreign;
        EXPECT_FALSE(m_clipboard.OwnText());
    }
}

// Hiding takes effect only together with minimising, so the last row leaves the form visible and
// unminimised.
TEST_F(Clipboard, CopyMinimisesAndHidesOnlyWhenAsked)
{
    // clang-format off
    struct { bool minimize; bool hide; bool minimized; bool visible; } const cases[] = {
        {false, false, false, true},
        {true,  false, true,  true},
        {true,  true,  true,  false},
        {false, true,  false, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        QWidget form;
        form.show();
        m_clipboard.SetMainForm(&form);
        m_clipboard.MinimizeOnCopy = c.minimize;
        m_clipboard.HideOnCopy = c.hide;
        m_clipboard.SetText(u"x");
        EXPECT_EQ(form.isMinimized(), c.minimized) << c.minimize << c.hide;
        EXPECT_EQ(form.isVisible(), c.visible) << c.minimize << c.hide;
    }
}

TEST_F(Clipboard, SettingsConfigureTimingMinimiseHideAndTheExitAndMinimiseClears)
{
    TRegistry(HKEY_CURRENT_USER).DeleteKey(QStringLiteral("Software\\Tervalon"));
    // Emptied after the key is deleted, so that the checks below see the defaults and not values
    // cached earlier.
    ClearSettingsCache();
    ApplyClipboardSettings(m_clipboard);
    EXPECT_TRUE(m_clipboard.ClearingEnabled);
    EXPECT_EQ(m_clipboard.ClearAfterMs(), 90000);
    EXPECT_FALSE(m_clipboard.MinimizeOnCopy);
    EXPECT_TRUE(m_clipboard.HideOnCopy);

    WriteSettingBool(siClearClipboard, false);
    WriteSettingInteger(siClearClipboardTime, 30);
    WriteSettingBool(siMinimizeOnCopy, true);
    WriteSettingBool(siTrayIcon, false);
    ApplyClipboardSettings(m_clipboard);
    EXPECT_FALSE(m_clipboard.ClearingEnabled);
    // The setting is in seconds and the clipboard counts in milliseconds: 30 becomes 30000.
    EXPECT_EQ(m_clipboard.ClearAfterMs(), 30000);
    EXPECT_TRUE(m_clipboard.MinimizeOnCopy);
    EXPECT_FALSE(m_clipboard.HideOnCopy);

    // By default exit clears and minimising does not.
    m_clipboard.SetText(u"s3cret");
    ClearClipboardOnMinimize(m_clipboard);
    EXPECT_EQ(m_board.Text, QStringLiteral("s3cret"));
    ClearClipboardOnExit(m_clipboard);
    EXPECT_TRUE(m_board.Text.isEmpty());
    // ApplyClipboardSettings is not called again, so ClearClipboardOnMinimize has to notice the
    // changed setting by itself.
    WriteSettingBool(siClearClipbrdIconize, true);
    m_clipboard.SetText(u"s3cret");
    ClearClipboardOnMinimize(m_clipboard);
    EXPECT_TRUE(m_board.Text.isEmpty());
}

// The share link the menus look for: ours is seen where it lies, whether marked secret or not.
TEST(QtClipboardBackend, AShareLinkIsToldWithoutCopyingASecret)
{
    TQtClipboardBackend backend;
    const QString link = QString::fromLatin1(ShareLinkPrefix) + QStringLiteral("abc");
    const struct
    {
        const char* name;
        // The lambdas capture backend and link by reference and run only in the loop below, so
        // both have to be declared before the table and outlive it.
        std::function<void()> place;
        bool link;
    } cases[] = {
        {"our secret link", [&] { backend.SetText(link, true); }, true},
        {"our secret password", [&] { backend.SetText(u"s3cret", true); }, false},
        {"our plain link", [&] { backend.SetText(link, false); }, true},
        {"the user's own link", [&] { QGuiApplication::clipboard()->setText(link); }, true},
        {"the user's own text", [] { QGuiApplication::clipboard()->setText(QStringLiteral("own")); }, false},
        {"nothing", [&] { backend.Clear(); }, false},
    };
    for (const auto& c : cases) {
        c.place();
        EXPECT_EQ(ClipboardHoldsShareLink(), c.link) << c.name;
    }
}

TEST(QtClipboardBackend, KnowsItsOwnTextAndMarksSecrets)
{
    TQtClipboardBackend backend;
    const QString hint = QString::fromLatin1(kPasswordManagerHintType);
    ASSERT_TRUE(backend.SetText(u"s3cret", true));
    EXPECT_EQ(backend.Text(), QStringLiteral("s3cret"));
    EXPECT_TRUE(backend.HoldsOwnText());
    EXPECT_TRUE(backend.HasFormat(hint));

    // A copy made past the backend replaces the whole clipboard content, so both the ownership and
    // the secret mark must go with it.
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own"));
    EXPECT_FALSE(backend.HoldsOwnText());
    EXPECT_FALSE(backend.HasFormat(hint));

    ASSERT_TRUE(backend.SetText(u"plain", false));
    EXPECT_FALSE(backend.HasFormat(hint));
    EXPECT_TRUE(backend.Clear());
    EXPECT_TRUE(backend.Text().isEmpty());
    EXPECT_FALSE(backend.HoldsOwnText());
}
