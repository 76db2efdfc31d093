// The agent window's desktop seams reach their units (clipboard, copied notice, one-time code,
// auto-type), and the secure-desktop login reaches its launcher on the window's monitor.
#include "agent/app/fLogin.h"
#include "agent/app/uAgentForms.h"
#include "agent/app/uCopyTOTP.h"
#include "agent/program/fMain.h"
#include "agent/program/uAgentDesktop.h"
#include "agent/program/uAgentPopup.h"
#include "foundation/uSettings.h"
#include "integration/uAutoLock.h"
#include "tests/agent/NullAgentDesktop.h"
#include "tests/platform/PrivateRuntime.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "ui/fAgainMessageDlg.h"
#include "ui/uAutoType.h"
#include "ui/uClipboard.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace lm {
namespace {

using test::TPrivateRuntime;

// Keeps the last text written and whether it was flagged secret, so a test can tell a password
// copy from an ordinary one. Clear empties the text but leaves the flag as it was, and
// HoldsOwnText answers true even when the text is empty.
class TFakeBackend final : public IClipboardBackend
{
  public:
    bool SetText(QStringView value, bool isSecret) override
    {
        text = value.toString();
        secret = isSecret;
        return true;
    }
    QString Text() const override { return text; }
    bool HoldsOwnText() const override { return true; }
    bool Clear() override
    {
        text.clear();
        return true;
    }
    bool HasFormat(const QString&) const override { return false; }
    QString text;
    bool secret = false;
};

// Writes through a reference to the test's own string, because the object itself is handed over to
// TCopyTOTP and can't be inspected afterwards. That string has to outlive the copier. Both setters
// store the same way, so this fake can't show whether a code was written as secret.
class TFakeTotpClipboard final : public ITotpClipboard
{
  public:
    explicit TFakeTotpClipboard(QString& secret) : m_secret(secret) {}
    QString Text() override { return m_secret; }
    void SetSecretText(const QString& text) override { m_secret = text; }
    void SetText(const QString& text) override { m_secret = text; }

  private:
    QString& m_secret;
};

// Records the keys that would reach the target window.
class TFakeInput final : public IAutoTypeInput
{
  public:
    bool IsCapsLockOn() override { return false; }
    void SetCapsLock(bool) override {}
    // A control chord is logged as a caret and its letter, so Ctrl+A reads "^A" and can't be
    // mistaken for a typed "A".
    void SendCtrlKey(char32_t ch) override { log += QStringLiteral("^") + QString::fromUcs4(&ch, 1); }
    // Only VK_TAB is told apart; a press of another key is logged as [enter].
    void PressKey(TVirtualKey key) override
    {
        log += key == VK_TAB ? QStringLiteral("[tab]") : QStringLiteral("[enter]");
    }
    // Answers true for each character, as if the keyboard layout had them all. The text therefore
    // arrives in the log directly, while the spare-key methods below record nothing.
    bool TypeLayoutChar(char32_t ch) override
    {
        log += QString::fromUcs4(&ch, 1);
        return true;
    }
    bool MapSpareKey(char32_t) override { return false; }
    void PressSpareKey() override {}
    void RestoreSpareKey() override {}
    TXWindow ActiveWindow() override { return active; }
    // Activation succeeds at once and is remembered, so the next ActiveWindow call reports the
    // requested window as being in front.
    bool Activate(TXWindow window) override
    {
        active = window;
        return true;
    }
    bool IsVisible(TXWindow window) override { return window != 0; }
    TXWindow active = 0;
    QString log;
};

// A desktop on which only kBrowser has a frame. Any other handle, 0 included, gets a null
// rectangle, which lets the tests cover both a placed and an unplaced window.
struct TFrameDesktop final : test::TNullAgentDesktop
{
    bool IsVisible(TXWindow) override { return true; }
    QRect WindowRect(TXWindow window) override { return window == kBrowser ? kFrame : QRect(); }
    static constexpr TXWindow kBrowser = 7;
    static inline const QRect kFrame{100, 80, 500, 400};
};

// Runs one typing job and returns what it logged. The spy is attached before start, so a Finished
// emitted during start is counted; wait would only see a later signal and is skipped in that case.
// A start that returns false gives "(not typed)" without waiting, and a job that doesn't finish
// within ten seconds gives the same text.
QString Typed(TAutoTyper& typer, TFakeInput& input, const std::function<bool()>& start)
{
    input.log.clear();
    QSignalSpy finished(&typer, &TAutoTyper::Finished);
    if (!start() || !(finished.count() > 0 || finished.wait(10000)))
        return QStringLiteral("(not typed)");
    return input.log;
}

TEST(AgentDesktopSeams, EachReachesItsUnit)
{
    auto backend = std::make_unique<TFakeBackend>();
    // Taken before the move: the unique_ptr changes hands but the object stays at its address, so
    // the reference still reads what the clipboard writes.
    TFakeBackend& clipboardText = *backend;
    TLmClipboard clipboard(std::move(backend));
    QString totpText;
    TCopyTOTP copy(std::make_unique<TFakeTotpClipboard>(totpText), {});
    TFakeInput input;
    TFakeBackend typerClipboard;
    TAutoTyper typer(input, typerClipboard);
    QList<QRect> notices;
    int modal = 0;
    // Starts at -1, a value the counter doesn't reach in a balanced run, so a notice that is never
    // called can't pass for one shown at depth 0.
    int modalAtNotice = -1;

    TAgentDesktopUnits units;
    // The spelled-out return type matters: without it the lambda would return by value instead of
    // handing out the clipboard above.
    units.clipboard = [&]() -> TLmClipboard& { return clipboard; };
    units.copyTOTP = [&] { return &copy; };
    units.typer = [&]() -> TAutoTyper& { return typer; };
    units.input = [&]() -> IAutoTypeInput& { return input; };
    QList<TXWindow> owners;
    // Copies the modal depth at the moment the notice runs, which is what proves that beginModal
    // came first.
    units.copiedNotice = [&](const QRect& frame, TXWindow owner) {
        notices << frame;
        owners << owner;
        modalAtNotice = modal;
    };
    units.beginModal = [&] { ++modal; };
    units.endModal = [&] { --modal; };
    TAgent4Services services;
    services.desktop = std::make_shared<TFrameDesktop>();
    AddDesktopServices(services, units);

    services.setClipboardText(QStringLiteral("s3cret"));
    EXPECT_EQ(clipboardText.text, "s3cret");
    EXPECT_TRUE(clipboardText.secret);

    services.showCopiedNotice(TFrameDesktop::kBrowser);
    // Window 0 has no frame, yet the notice must still appear: it receives a null rectangle and
    // owner 0.
    services.showCopiedNotice(0);
    EXPECT_EQ(notices, (QList<QRect>{TFrameDesktop::kFrame, QRect()}));
    EXPECT_EQ(owners, (QList<TXWindow>{TFrameDesktop::kBrowser, 0}));
    // Depth 1 inside the notice and 0 after both calls means each notice was bracketed by one
    // beginModal and one endModal.
    EXPECT_EQ(modalAtNotice, 1);
    EXPECT_EQ(modal, 0);

    services.copyOneTimeCode(QStringLiteral("123456"));
    EXPECT_EQ(totpText, "123456");
    EXPECT_TRUE(copy.Counting());

    // The credentials go out as user name, Tab, password, Enter. The single text below is instead
    // preceded by Ctrl+A, which selects what the field holds, and is followed by no Enter.
    EXPECT_EQ(Typed(typer, input,
                    [&] {
                        return services.autoTypeCredentials(TFrameDesktop::kBrowser, u"ann", u"pw", true,
                                                            false);
                    }),
              "ann[tab]pw[enter]");
    EXPECT_EQ(Typed(typer, input,
                    [&] { return services.autoTypeText(TFrameDesktop::kBrowser, u"bob", true, false); }),
              "^Abob");

    // A seam the caller set is kept.
    TAgent4Services preset;
    int own = 0;
    // Set before AddDesktopServices runs, which may fill only empty seams. If it replaced this
    // one, own would stay 0 and the shared clipboard would hold "x" instead of "s3cret".
    preset.setClipboardText = [&](QStringView) { ++own; };
    AddDesktopServices(preset, units);
    preset.setClipboardText(QStringLiteral("x"));
    EXPECT_EQ(own, 1);
    EXPECT_EQ(clipboardText.text, "s3cret");
}

TEST(AgentDesktopSeams, TheServerResumesWhenTheCopiedNoticeThrows)
{
    int modal = 0;
    TAgentDesktopUnits units;
    // The exception leaves between beginModal and endModal. The depth must still return from 1 to
    // 0, and the exception must still reach the caller rather than being swallowed.
    units.copiedNotice = [](const QRect&, TXWindow) { throw std::runtime_error("no screen"); };
    units.beginModal = [&] { ++modal; };
    units.endModal = [&] { --modal; };
    TAgent4Services services;
    services.desktop = std::make_shared<TFrameDesktop>();
    AddDesktopServices(services, units);
    EXPECT_THROW(services.showCopiedNotice(TFrameDesktop::kBrowser), std::runtime_error);
    EXPECT_EQ(modal, 0);
}

TEST(AgentDesktopSeams, OneTimeCodesFollowTheAddressAndNeverThrow)
{
    struct Case
    {
        QByteArray uri;
        // The expected length of the code; 0 means an empty result, which is how an address that
        // can't give a time-based code is answered.
        int digits;
    } cases[] = {
        {"otpauth://totp/Shop:ann?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Shop", 6},
        {"otpauth://totp/Shop:ann?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8&algorithm=SHA256", 8},
        {"GEZDGNBVGY3TQOJQ", 6},
        {"otpauth://hotp/Shop:ann?secret=GEZDGNBVGY3TQOJQ", 0},
        {"otpauth://totp/Shop:ann?secret=GEZDGNBVGY3TQOJQ&digits=99", 0},
        {"!!!", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        // Only length and digits are checked, since the code itself changes with the clock. A bare
        // secret counts as a six-digit address, while a counter-based (hotp) address, 99 digits,
        // text that isn't Base32 and an empty address all give an empty result.
        const QByteArray code = OneTimeCodeOf(c.uri);
        EXPECT_EQ(code.size(), c.digits) << c.uri.constData();
        for (char ch : code)
            EXPECT_TRUE(ch >= '0' && ch <= '9') << c.uri.constData();
    }
}

TEST(AgentDesktopSeams, CopiedNoticeIsCentredOnTheBrowserFrame)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Placed off the screen's centre on purpose. On a 1920 by 1080 area at the origin the frame is
    // 960 by 540 at (40, 30), with its centre at (519, 299) against (959, 539) for the screen, far
    // beyond the tolerance of 4 pixels.
    const QRect frame(screen.x() + 40, screen.y() + 30, screen.width() / 2, screen.height() / 2);
    QRect shown;
    // Queued before the notice is shown, so that it fires inside the dialog's own event loop. The
    // geometry is read first and only then is the dialog closed, which lets the call below return.
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<TFrmAgainMessageDlg*>(widget); dialog && dialog->isVisible()) {
                shown = dialog->frameGeometry();
                dialog->SetModalResult(mrOk);
            }
    });
    ShowCopiedNoticeOnFrame(frame, QString());
    // Still empty if the timer found no visible dialog; stopping here keeps the centre checks from
    // comparing a null rectangle.
    ASSERT_FALSE(shown.isEmpty());
    // Centred on the frame, not on the screen, within the dialog's last layout pixels.
    EXPECT_LE(std::abs(shown.center().x() - frame.center().x()), 4);
    EXPECT_LE(std::abs(shown.center().y() - frame.center().y()), 4);
}

class AgentDesktopVault : public test::LmVaultUnlocked
{
  protected:
    void SetUp() override
    {
        // The base fixture goes first because it provides the folder opened on the next line.
        test::LmVaultUnlocked::SetUp();
        m_keychain.Open(m_folder);
    }
    TKeychain m_keychain;
};

TEST_F(AgentDesktopVault, LauncherAnswersReachTheUnlockRequest)
{
    // -1: the login program cannot be used, the window opens; 0: cancelled, nothing opens; a
    // password: unlocked without the window.
    struct Case
    {
        int answer;
        TXWindow window;
        // The monitor the launcher should be given: 1 for kBrowser, whose frame is known, and 0
        // for window 0, which has no rectangle.
        int monitor;
        bool windowOpened;
        bool unlocked;
    } cases[] = {{-1, TFrameDesktop::kBrowser, 1, true, false},
                 {0, 0, 0, false, false},
                 {1, TFrameDesktop::kBrowser, 1, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Puts the vault back into the locked state before each case, so an earlier unlock can't
        // decide a later one.
        m_keychain.Lock(0);
        QList<std::pair<int, QString>> launched;
        const auto desktop = std::make_shared<TFrameDesktop>();
        agent::TAgentUnlockSide side;
        side.secureDesktopWanted = [] { return true; };
        side.secureDesktopLogin =
            AgentSecureDesktopLogin([desktop](TXWindow window) { return desktop->WindowRect(window); },
                                    [&](int monitor, const QString& label, ISecureStringW& password) {
                                        launched.append({monitor, label});
                                        // The password is filled in only for a positive answer, so
                                        // the other two cases leave the request nothing to unlock
                                        // with.
                                        if (c.answer > 0)
                                            password = test::VaultPassword();
                                        return c.answer;
                                    });
        bool windowOpened = false;
        // Records that the window was opened but reports no unlock, which is why the -1 case
        // expects an opened window and a vault that is still locked.
        side.runWindow = [&](TKeychain&, QPoint) {
            windowOpened = true;
            return false;
        };
        EXPECT_EQ(agent::AgentUnlockRequest(m_keychain, c.window, {}, side), c.unlocked);
        // Comparing the whole list also proves that the launcher ran exactly once, whatever it
        // answered.
        EXPECT_EQ(launched, (QList<std::pair<int, QString>>{{c.monitor, "Your Test Vault is Locked"}}));
        EXPECT_EQ(windowOpened, c.windowOpened);
        EXPECT_EQ(m_keychain.IsLocked(), !c.unlocked);
    }
}

TEST(AgentSecureDesktopSave, SaveWindowsAskWithTheirLabel)
{
    QString label;
    const auto login = SaveSecureDesktopLogin([&](quintptr, const QString& text, ISecureStringW& password) {
        label = text;
        password = NewSecureStringW(QStringView(u"typed"));
        return 1;
    });
    ISecureStringW password;
    EXPECT_EQ(login(TFrameDesktop::kBrowser, password), 1);
    EXPECT_EQ(label, "Unlock to save this Login");
    ASSERT_TRUE(password);
    EXPECT_EQ(password->View(), u"typed");
    // Without a launcher the result is an empty function, so a caller can test it before offering
    // the secure desktop.
    EXPECT_FALSE(SaveSecureDesktopLogin({}));
}

// Counts suspensions instead of keeping a flag, so two Suspend calls need two Resume calls before
// IsSuspended turns false. The handler is stored and handed back but not called here, and locking
// does nothing.
class TCountingAutoLock final : public ILmAutoLock
{
  public:
    qint64 GetThresholdSeconds() const override { return 0; }
    void SetThresholdSeconds(qint64) override {}
    qint64 GetThresholdMinutes() const override { return 0; }
    void SetThresholdMinutes(qint64) override {}
    TLockHandler GetLockHandler() const override { return m_handler; }
    void SetLockHandler(TLockHandler handler) override { m_handler = std::move(handler); }
    quint8 GetTriggerFlags() const override { return 0; }
    void SetTriggerFlags(quint8) override {}
    void Lock() override {}
    void Suspend() override { ++suspended; }
    void Resume() override { --suspended; }
    void ResetIdle() override {}
    bool IsSuspended() const override { return suspended > 0; }
    int suspended = 0;

  private:
    TLockHandler m_handler;
};

TEST_F(AgentDesktopVault, SearchPopupReachesTheAutoLockAndTheVaultSwitch)
{
    const TPrivateRuntime runtime;
    // The settings are written before the form is constructed, so that it starts with the
    // fixture's folder as its vault and with these options switched off.
    WriteSettingString(siLocation, m_folder);
    WriteSettingBool(siAgentActive, false);
    WriteSettingBool(siAutoUpdate, false);
    WriteSettingBool(siAutoBackup, false);
    const auto autoLock = std::make_shared<TCountingAutoLock>();
    TAgentMainSide side;
    side.isOwnProgram = [](DWORD) { return false; };
    side.findMainWindow = [] { return HWND{}; };
    side.isBackupDue = [] { return false; };
    side.autoLock = autoLock;
    side.watchLogind = false;
    side.globalShortcut = false;
    side.environment.cmdLine = TLmCmdLine({"TervaLmAgent"});
    TFrmLmAgent form(side);
    ASSERT_TRUE(form.Agent4());
    auto* popup = dynamic_cast<TLmAgentPopup4*>(form.Agent4()->Popup());
    ASSERT_TRUE(popup);
    // The same services the popup itself uses, so the calls below take the path a user's action
    // would take.
    const TPopupServices& services = popup->Inner().Services;

    ASSERT_TRUE(services.SuspendAutoLock && services.ResumeAutoLock && services.ShowCopiedNotice);
    services.SuspendAutoLock();
    EXPECT_TRUE(autoLock->IsSuspended());
    services.ResumeAutoLock();
    EXPECT_FALSE(autoLock->IsSuspended());

    // The open vault chosen again: 1 while it is locked, 0 once unlocked (2 would be a refusal).
    ASSERT_TRUE(services.SwitchToRecentVault);
    // This is the form's own keychain, not the fixture's m_keychain; unlocking the fixture's would
    // leave the answer at 1.
    TKeychain& vault = *form.GetVault(false);
    EXPECT_EQ(services.SwitchToRecentVault(m_folder), 1);
    ASSERT_TRUE(vault.Unlock(test::VaultPassword()));
    EXPECT_EQ(services.SwitchToRecentVault(m_folder), 0);
}

} // namespace
} // namespace lm
