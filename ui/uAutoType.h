// Auto-type: finding the window behind the program, and typing a plan into it step by step
// on the event loop, stopping as soon as that window is no longer the active one.
#pragma once

#include "foundation/uSecureString.h"
#include "platform/win/WinInput.h"
#include "ui/uAutoTypePlan.h"
#include "ui/uClipboardBackend.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace lm {

// The keyboard and windows auto-type drives: X11 in the program, a fake in tests.
class IAutoTypeInput
{
  public:
    virtual ~IAutoTypeInput() = default;
    virtual bool IsCapsLockOn() = 0;
    virtual void SetCapsLock(bool on) = 0;
    virtual void SendCtrlKey(char32_t ch) = 0;
    virtual void PressKey(TVirtualKey key) = 0;
    // False when the layout has no key for the character.
    virtual bool TypeLayoutChar(char32_t ch) = 0;
    // A spare key mapped to the character until RestoreSpareKey; false when none is free.
    virtual bool MapSpareKey(char32_t ch) = 0;
    virtual void PressSpareKey() = 0;
    virtual void RestoreSpareKey() = 0;
    virtual TXWindow ActiveWindow() = 0;
    virtual bool Activate(TXWindow window) = 0;
    virtual bool IsVisible(TXWindow window) = 0;
};

// The X11 keyboard of platform/win.
class TX11AutoTypeInput final : public IAutoTypeInput
{
  public:
    bool IsCapsLockOn() override;
    void SetCapsLock(bool on) override;
    void SendCtrlKey(char32_t ch) override;
    void PressKey(TVirtualKey key) override;
    bool TypeLayoutChar(char32_t ch) override;
    bool MapSpareKey(char32_t ch) override;
    void PressSpareKey() override;
    void RestoreSpareKey() override;
    TXWindow ActiveWindow() override;
    bool Activate(TXWindow window) override;
    bool IsVisible(TXWindow window) override;

  private:
    std::uint8_t m_spare = 0;
};

// Types one plan. Each step runs from the event loop, so the program stays responsive; the
// pauses are timers. Caps Lock, a remapped key and the user's clipboard are restored also
// when typing stops early.
class TAutoTyper : public QObject
{
    Q_OBJECT
  public:
    // How long the target may take to become active, and a pasted character to be read back.
    static constexpr int kActivateTimeoutMs = 2000;
    static constexpr int kPasteTimeoutMs = 2000;
    static constexpr int kPollMs = 20;
    static constexpr int kClipboardPollMs = 100;
    // Time for the target to take in a changed key mapping before and after the key.
    static constexpr int kRemapSettleMs = 50;

    TAutoTyper(IAutoTypeInput& input, IClipboardBackend& clipboard, QObject* parent = nullptr);
    ~TAutoTyper() override;

    // Brings the target to the front and starts typing; false when the target is not visible
    // or something is being typed already.
    bool Start(TXWindow target, TAutoTypePlan plan);
    bool Running() const { return m_running; }
    // Stops before the next step, restoring what it changed.
    void Stop();

  signals:
    // `completed` is false when the target went away or the steps could not all run.
    void Finished(bool completed);

  private:
    void Next(int delayMs = 0);
    void RunStep();
    void WaitForTarget();
    bool TargetActive();
    void TypeChar(char32_t ch);
    void PasteChar(char32_t ch);
    void WaitForPaste(char32_t ch);
    void RestoreClipboard();
    void Finish(bool completed);
    void WipePlan();

    IAutoTypeInput& m_input;
    IClipboardBackend& m_clipboard;
    QTimer m_timer;
    std::function<void()> m_then;
    TAutoTypePlan m_plan;
    std::size_t m_index = 0;
    TXWindow m_target = 0;
    int m_waitedMs = 0;
    bool m_running = false;
    bool m_capsLockOff = false;
    bool m_spareMapped = false;
    bool m_clipboardSaved = false;
    bool m_savedSecret = false;
    QString m_savedClipboard;
};

// The visible titled windows below `mainWindow`, nearest first.
std::vector<TTopWindow> WindowsBehind(TXWindow mainWindow);
// The first of them; 0 when there is none.
TXWindow FindAutoTypeTarget(TXWindow mainWindow);

// The paste-mode table in use; the program may replace it.
std::vector<TPasteModeRule>& AutoTypePasteModeRules();
TAutoTypeWindowKind ClassifyAutoTypeTarget(TXWindow window);

// One text (a password without a user name) or a user name, Tab and password, into the
// window; false, and nothing typed, for an empty text or a window that is gone or hidden.
bool AutoTypeText(TAutoTyper& typer, IAutoTypeInput& input, TXWindow window, QStringView text, bool selectAll,
                  bool pressEnter);
bool AutoTypeCredentials(TAutoTyper& typer, IAutoTypeInput& input, TXWindow window, QStringView userName,
                         QStringView password, bool pressEnter, bool selectAll);

// The program's one typer, on the X11 keyboard and the system clipboard.
TAutoTyper& GetAutoTyper();
// The X11 keyboard the typer uses.
IAutoTypeInput& GetAutoTypeInput();

// The main window's Auto-Type command for the selected login: finds the window behind the
// main window, confirms it, and types the user name and password, or the password alone, with
// Enter as the login's auto-submit policy says. Empty when it went ahead or the user declined;
// else why auto-type is not available here.
QString AutoTypeLogin(QWidget* mainForm, QStringView userName, const ISecureStringW& password, bool selectAll,
                      int autoSubmitPolicy);

} // namespace lm
