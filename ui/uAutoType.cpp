/*
 * Types a login or a text into another program's window through X11 key events, following a plan
 * of small steps. AutoTypeLogin finds a window behind the main form, has the user confirm it and
 * starts a TAutoTyper with the plan. The typer runs on one single-shot timer and keeps the next
 * piece of work in m_then, so the event loop runs between steps. The target must still be the
 * active window before a character, Tab, Enter or Ctrl key is sent. A run ends in Finish, which
 * puts back the spare key, the clipboard and Caps Lock, wipes the plan and emits Finished.
 */
#include "ui/uAutoType.h"

#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "ui/fAutoType.h"

#include <QWidget>

#include <algorithm>

namespace lm {

// --- the X11 keyboard ---

bool TX11AutoTypeInput::IsCapsLockOn()
{
    return GetCapsLockState();
}

void TX11AutoTypeInput::SetCapsLock(bool on)
{
    SetCapsLockState(on);
}

namespace {

// The flag of keybd_event tells a release from a press, so this is one full stroke.
void Tap(std::uint8_t keyCode)
{
    keybd_event(keyCode, false);
    keybd_event(keyCode, true);
}

} // namespace

void TX11AutoTypeInput::SendCtrlKey(char32_t ch)
{
    const std::int16_t scan = VkKeyScanW(ch);
    if (scan == -1)
        return;
    const std::uint8_t ctrl = MapVirtualKey(VK_CONTROL);
    keybd_event(ctrl, false);
    // Only the key code in the low byte is used. A capital letter also asks for Shift in the high
    // byte, and sending that would turn Ctrl+V into Ctrl+Shift+V.
    Tap(std::uint8_t(scan & 0xFF));
    keybd_event(ctrl, true);
}

void TX11AutoTypeInput::PressKey(TVirtualKey key)
{
    Tap(MapVirtualKey(key));
}

bool TX11AutoTypeInput::TypeLayoutChar(char32_t ch)
{
    const std::int16_t scan = VkKeyScanW(ch);
    // No key of the layout gives this character. TAutoTyper::TypeChar takes the false as its cue
    // to borrow a spare key.
    if (scan == -1)
        return false;
    // The high byte holds the modifiers and the low byte the key code: 0x0226 splits into 0x02 and
    // 0x26.
    const auto shifts = std::uint8_t(scan >> 8);
    // Ctrl with Alt is the layout's AltGr level.
    std::vector<std::uint8_t> modifiers;
    if (shifts & kScanShift)
        modifiers.push_back(MapVirtualKey(VK_SHIFT));
    if ((shifts & (kScanCtrl | kScanAlt)) == (kScanCtrl | kScanAlt)) {
        modifiers.push_back(MapVirtualKey(VK_RMENU));
    } else {
        if (shifts & kScanCtrl)
            modifiers.push_back(MapVirtualKey(VK_CONTROL));
        if (shifts & kScanAlt)
            modifiers.push_back(MapVirtualKey(VK_MENU));
    }
    // The modifiers go down before the key and are released after it, so none stays held for the
    // next character.
    for (std::uint8_t modifier : modifiers)
        keybd_event(modifier, false);
    Tap(std::uint8_t(scan & 0xFF));
    for (std::uint8_t modifier : modifiers)
        keybd_event(modifier, true);
    return true;
}

bool TX11AutoTypeInput::MapSpareKey(char32_t ch)
{
    // The lm:: is needed: without it the method would call itself. A result of 0 means that no key
    // could be mapped.
    m_spare = lm::MapSpareKey(ch);
    return m_spare != 0;
}

void TX11AutoTypeInput::PressSpareKey()
{
    Tap(m_spare);
}

void TX11AutoTypeInput::RestoreSpareKey()
{
    lm::RestoreSpareKey();
    m_spare = 0;
}

TXWindow TX11AutoTypeInput::ActiveWindow()
{
    return GetForegroundWindow();
}

bool TX11AutoTypeInput::Activate(TXWindow window)
{
    return SetForegroundWindow(window);
}

bool TX11AutoTypeInput::IsVisible(TXWindow window)
{
    return IsWindowVisible(window);
}

// --- the typer ---

TAutoTyper::TAutoTyper(IAutoTypeInput& input, IClipboardBackend& clipboard, QObject* parent)
    : QObject(parent), m_input(input), m_clipboard(clipboard)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Taken out of m_then before the call, because the step usually stores its successor
        // there. Clearing m_then afterwards would lose that successor, and overwriting it in place
        // would destroy the function while it runs.
        auto then = std::exchange(m_then, nullptr);
        if (then)
            then();
    });
}

TAutoTyper::~TAutoTyper()
{
    // Ends a run that is still going, so the input and clipboard objects must outlive the typer.
    if (m_running)
        Finish(false);
}

bool TAutoTyper::Start(TXWindow target, TAutoTypePlan plan)
{
    // A run in progress is tested first, so a second call does not move the focus away from it.
    if (m_running || !m_input.IsVisible(target) || !m_input.Activate(target))
        return false;
    m_plan = std::move(plan);
    m_index = 0;
    m_target = target;
    m_waitedMs = 0;
    m_running = true;
    WaitForTarget();
    // Says only that the run has begun; its outcome comes with Finished.
    return true;
}

void TAutoTyper::Stop()
{
    if (m_running)
        Finish(false);
}

void TAutoTyper::Next(int delayMs)
{
    // Even the shortest step goes through the timer, so a long plan does not nest its calls.
    m_then = [this] { RunStep(); };
    m_timer.start(delayMs);
}

// The window manager may take a moment to hand over the focus.
void TAutoTyper::WaitForTarget()
{
    if (m_input.ActiveWindow() == m_target) {
        Next();
        return;
    }
    if (m_waitedMs >= kActivateTimeoutMs) {
        Finish(false);
        return;
    }
    m_waitedMs += kPollMs;
    m_then = [this] { WaitForTarget(); };
    m_timer.start(kPollMs);
}

bool TAutoTyper::TargetActive()
{
    if (m_input.ActiveWindow() == m_target)
        return true;
    // Going on would type the secret into whatever window has the focus now. After a false the
    // plan is already wiped, so the caller has to return at once.
    Finish(false);
    return false;
}

void TAutoTyper::RunStep()
{
    if (m_index >= m_plan.size()) {
        Finish(true);
        return;
    }
    // A copy, because the step may end in Finish, which wipes the plan's memory while the step is
    // still in use.
    const TAutoTypeStep step = m_plan[m_index++];
    using K = TAutoTypeStepKind;
    switch (step.Kind) {
    case K::Delay:
        Next(step.DelayMs);
        // Returns instead of leaving the switch: the Next() at the end would restart the timer
        // with its own delay. TypeChar and PasteChar return for the same reason.
        return;
    case K::CapsLockOff:
        m_input.SetCapsLock(false);
        // Remembered so that Finish can switch Caps Lock on again when the run stops before the
        // restoring step.
        m_capsLockOff = true;
        break;
    case K::CapsLockRestore:
        m_input.SetCapsLock(true);
        m_capsLockOff = false;
        break;
    case K::CtrlKey:
        if (!TargetActive())
            return;
        m_input.SendCtrlKey(step.Char);
        break;
    case K::Tab:
    case K::Enter:
        if (!TargetActive())
            return;
        m_input.PressKey(step.Kind == K::Tab ? VK_TAB : VK_RETURN);
        break;
    case K::TypeChar:
        if (!TargetActive())
            return;
        TypeChar(step.Char);
        return;
    case K::PasteChar:
        if (!TargetActive())
            return;
        PasteChar(step.Char);
        return;
    }
    Next();
}

void TAutoTyper::TypeChar(char32_t ch)
{
    if (m_input.TypeLayoutChar(ch)) {
        Next();
        return;
    }
    if (!m_input.MapSpareKey(ch)) {
        Finish(false);
        return;
    }
    // The target reads the new mapping before the key and must still have it when the key
    // arrives; the mapping goes back only after that.
    m_spareMapped = true;
    // Two waits of kRemapSettleMs: one between mapping and key press, one between key press and
    // restoring. If the run stops in either, Finish sees m_spareMapped and restores the key.
    m_then = [this] {
        if (!TargetActive())
            return;
        m_input.PressSpareKey();
        m_then = [this] {
            m_input.RestoreSpareKey();
            m_spareMapped = false;
            Next();
        };
        m_timer.start(kRemapSettleMs);
    };
    m_timer.start(kRemapSettleMs);
}

void TAutoTyper::PasteChar(char32_t ch)
{
    // Saved only while nothing is held, so a pasted character can't take the place of the user's
    // own text. RestoreClipboard clears the flag after a paste, and the next paste saves again.
    if (!m_clipboardSaved) {
        m_savedClipboard = m_clipboard.Text();
        // Whether the user's text carried the password mark, so that it goes back with the same
        // mark.
        m_savedSecret = m_clipboard.HasFormat(QString::fromLatin1(kPasswordManagerHintType));
        m_clipboardSaved = true;
    }
    const char32_t one[1] = {ch};
    // A character above U+FFFF becomes two UTF-16 units, U+1F600 for example, and is still pasted
    // in one go.
    QString text = QString::fromUcs4(one, 1);
    const bool placed = m_clipboard.SetText(text, true);
    text.fill(QChar(0));
    if (!placed) {
        Finish(false);
        return;
    }
    m_waitedMs = 0;
    WaitForPaste(ch);
}

// Another program may change the clipboard meanwhile, so the wait is bounded.
void TAutoTyper::WaitForPaste(char32_t ch)
{
    const char32_t one[1] = {ch};
    QString expected = QString::fromUcs4(one, 1);
    QString now = m_clipboard.Text();
    // Ctrl+V is sent only once the clipboard reads back this very character; earlier, the target
    // could paste the old contents.
    const bool ready = now == expected;
    expected.fill(QChar(0));
    now.fill(QChar(0));
    if (ready) {
        if (!TargetActive())
            return;
        m_input.SendCtrlKey(U'V');
        // The target fetches the text after the key event arrives, so the clipboard keeps the
        // character for kAutoTypeDelayMs before the old text returns.
        m_then = [this] {
            RestoreClipboard();
            Next();
        };
        m_timer.start(kAutoTypeDelayMs);
        return;
    }
    if (m_waitedMs >= kPasteTimeoutMs) {
        Finish(false);
        return;
    }
    m_waitedMs += kClipboardPollMs;
    m_then = [this, ch] { WaitForPaste(ch); };
    m_timer.start(kClipboardPollMs);
}

void TAutoTyper::RestoreClipboard()
{
    // Finish calls this on any ending, also when nothing was pasted.
    if (!m_clipboardSaved)
        return;
    // Without earlier text the clipboard is emptied, so the pasted character does not stay behind.
    if (m_savedClipboard.isEmpty())
        m_clipboard.Clear();
    else
        m_clipboard.SetText(m_savedClipboard, m_savedSecret);
    m_savedClipboard.fill(QChar(0));
    m_savedClipboard.clear();
    m_clipboardSaved = false;
}

void TAutoTyper::Finish(bool completed)
{
    // The timer and the pending step go first, so nothing of this run is carried out after the
    // cleanup.
    m_timer.stop();
    m_then = nullptr;
    if (m_spareMapped) {
        m_input.RestoreSpareKey();
        m_spareMapped = false;
    }
    RestoreClipboard();
    if (m_capsLockOff) {
        m_input.SetCapsLock(true);
        m_capsLockOff = false;
    }
    WipePlan();
    // Cleared before the signal, so a slot connected to Finished can start the next run.
    m_running = false;
    emit Finished(completed);
}

void TAutoTyper::WipePlan()
{
    if (!m_plan.empty())
        SecureZero(m_plan.data(), m_plan.size() * sizeof(TAutoTypeStep));
    m_plan.clear();
    m_index = 0;
}

namespace {

TX11AutoTypeInput& AutoTypeInput()
{
    static TX11AutoTypeInput input;
    return input;
}

} // namespace

IAutoTypeInput& GetAutoTypeInput()
{
    return AutoTypeInput();
}

TAutoTyper& GetAutoTyper()
{
    // The order matters at exit: statics are destroyed in reverse, so the typer goes before the
    // clipboard and the input it refers to.
    static TQtClipboardBackend clipboard;
    static TAutoTyper typer(AutoTypeInput(), clipboard);
    return typer;
}

// The returned text is a reason to show when keyboard input is not available. A started run, a
// cancelled question and an empty password all return an empty string.
QString AutoTypeLogin(QWidget* mainForm, QStringView userName, const ISecureStringW& password, bool selectAll,
                      int autoSubmitPolicy)
{
    QString reason;
    if (!KeyboardInputAvailable(&reason))
        return reason;
    if (IsSecureStringEmpty(password) || !mainForm || GetAutoTyper().Running())
        return {};
    TXWindow target = FindAutoTypeTarget(TXWindow(mainForm->window()->winId()));
    if (ConfirmAutoType(mainForm, Translate("username and password"), target) != mrOk || target == 0)
        return {};
    const bool enter = ResolveAutoSubmit(autoSubmitPolicy);
    // Without a user name the password is typed alone. The two calls take enter and selectAll in
    // opposite order, and as both are bool the compiler would not notice a swap.
    if (userName.isEmpty())
        AutoTypeText(GetAutoTyper(), AutoTypeInput(), target, password->View(), selectAll, enter);
    else
        AutoTypeCredentials(GetAutoTyper(), AutoTypeInput(), target, userName, password->View(), enter,
                            selectAll);
    return {};
}

// --- targets ---

std::vector<TTopWindow> WindowsBehind(TXWindow mainWindow)
{
    const std::vector<TTopWindow> windows = GetTopWindows();
    std::vector<TTopWindow> behind;
    // The list is walked from its end, and what follows the main window in that direction counts
    // as behind it: A, B, Main, C gives B, then A. Hidden windows and those with a blank title are
    // left out.
    auto main = std::find_if(windows.rbegin(), windows.rend(),
                             [&](const TTopWindow& window) { return window.Id == mainWindow; });
    if (main == windows.rend())
        return behind;
    for (auto it = std::next(main); it != windows.rend(); ++it)
        if (it->Visible && !it->Text.trimmed().isEmpty())
            behind.push_back(*it);
    return behind;
}

TXWindow FindAutoTypeTarget(TXWindow mainWindow)
{
    const std::vector<TTopWindow> behind = WindowsBehind(mainWindow);
    // The nearest window behind the main one, or 0 when there is none.
    return behind.empty() ? 0 : behind.front().Id;
}

std::vector<TPasteModeRule>& AutoTypePasteModeRules()
{
    // One list for the whole program, returned by reference, so a change made by a caller applies
    // to later classifications.
    static std::vector<TPasteModeRule> rules = DefaultPasteModeRules();
    return rules;
}

TAutoTypeWindowKind ClassifyAutoTypeTarget(TXWindow window)
{
    return ClassifyAutoTypeWindow(
        AutoTypePasteModeRules(), GetClassName(window), GetWindowText(window),
        [window](const std::vector<QString>& classes) { return HasChildOfClass(window, classes); });
}

bool AutoTypeText(TAutoTyper& typer, IAutoTypeInput& input, TXWindow window, QStringView text, bool selectAll,
                  bool pressEnter)
{
    if (text.isEmpty() || window == 0)
        return false;
    const bool paste = ClassifyAutoTypeTarget(window).PasteText;
    // The Caps Lock state is read while the plan is made, not while it runs.
    return typer.Start(window, PlanAutoTypeText(text, selectAll, pressEnter, input.IsCapsLockOn(), paste));
}

bool AutoTypeCredentials(TAutoTyper& typer, IAutoTypeInput& input, TXWindow window, QStringView userName,
                         QStringView password, bool pressEnter, bool selectAll)
{
    if (window == 0)
        return false;
    TAutoTypePlan plan = PlanAutoTypeCredentials(userName, password, pressEnter, selectAll,
                                                 input.IsCapsLockOn(), ClassifyAutoTypeTarget(window));
    // An empty plan would still activate the window and report a completed run, so it is refused
    // here.
    return !plan.empty() && typer.Start(window, std::move(plan));
}

} // namespace lm
