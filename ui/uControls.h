// The small controls of the item detail and edit forms: a year box of digits, a memo as tall
// as its lines, the one-time-password box with its running code and countdown clock, and the
// copy, auto-type, reveal and generator buttons that act on one linked edit.
#pragma once

#include "ui/uEdit.h"
#include "ui/uMemo.h"
#include "ui/uSpeedButtonEx.h"

#include <QImage>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace lm {

class TLmClipboard;

// The buttons' glyphs: the program's image of that name, else a drawn stand-in of 16 pixels.
QImage ControlGlyph(QStringView name);

class TYearEdit : public TTntEdit
{
    Q_OBJECT
  public:
    explicit TYearEdit(QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class TGrowMemo : public TTntMemo
{
    Q_OBJECT
  public:
    explicit TGrowMemo(QWidget* parent = nullptr);

    // The text written by the program: the memo sizes itself without moving anything.
    void WriteText(const QString& text);
    QString ReadText() const { return toPlainText(); }
    bool Borderless() const { return frameShape() == QFrame::NoFrame; }
    void SetBorderless(bool on);

    int LineHeight() const;
    int ClientHeight() const;
    // Sizes the memo to its lines; with `notify` the controls below move by the change.
    void AdjustHeight(bool notify);
    // Moves the lower controls of the parent (and of the form, or of the scroll area's content
    // it sits in, when that is not the parent) down by `change` and grows the parent and each
    // ancestor up to that one by it, under the form's layout lock.
    void ShiftBelow(int change);

    bool KeyFlag = false;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    bool m_writing = false;
};

class TRevealButton : public TSpeedButtonEx
{
    Q_OBJECT
  public:
    TRevealButton(QWidget* parent, bool concealed);
    void SetRevealState(bool concealed);
    void Click();
};

class TAutoTypeButton : public TSpeedButtonEx
{
    Q_OBJECT
  public:
    TAutoTypeButton(QWidget* parent, bool selectAllFirst);
    bool SelectAllFirst;
    // "Lockmere", or the strip's TargetName when the button sits on one.
    QString GetTargetName() const;
    void Click();
};

class TClipboardButton : public TSpeedButtonEx
{
    Q_OBJECT
  public:
    explicit TClipboardButton(QWidget* parent);
    // The clipboard copies go to; nullptr: the program's.
    TLmClipboard* Clipboard = nullptr;
    void Click();
};

class TGeneratorButton : public TSpeedButtonEx
{
    Q_OBJECT
  public:
    explicit TGeneratorButton(QWidget* parent);
    void Click();
};

// The copy, auto-type and (optional) reveal buttons beside a field, 21 by 22 each.
class TClipboardButtons : public QWidget
{
    Q_OBJECT
  public:
    TClipboardButtons(QWidget* parent, bool selectAllFirst, bool concealed, bool withReveal);

    QString TargetName;
    TRevealButton* RevealButton() const { return m_reveal; }
    TAutoTypeButton* AutoTypeButton() const { return m_autoType; }
    TClipboardButton* ClipboardButton() const { return m_copy; }

    void SetOneTimePassword(bool value);
    void SetLinkedEdit(TTntEdit* edit);
    void SetLinkedMemo(TTntMemo* memo);
    // The strip keeps its width: 63 with the reveal button, 42 without.
    void SetBounds(int left, int top, int width, int height);

  private:
    QList<TSpeedButtonEx*> Buttons() const;

    TClipboardButton* m_copy;
    TAutoTypeButton* m_autoType;
    TRevealButton* m_reveal = nullptr;
};

// The countdown clock beside a one-time-password box.
class TTOTPClock : public QWidget
{
    Q_OBJECT
  public:
    explicit TTOTPClock(QWidget* parent);
    bool Running = false;
    int SecondsLeft = 30;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// Concealed, it shows the running code (refreshed every second) and its clock; revealed, the
// one-time-password address or secret itself.
class TTOTPEdit : public TTntEdit
{
    Q_OBJECT
  public:
    explicit TTOTPEdit(QWidget* parent = nullptr);
    ~TTOTPEdit() override;

    QString Secret() const { return m_secret; }
    void SetSecret(const QString& secret);
    bool GetConcealed() const override { return m_concealed; }
    void SetConcealed(bool value) override;
    void Refresh();

    // Unix seconds; the system clock unless set (tests).
    std::function<qint64()> Now;
    QTimer* Timer() const { return m_timer; }
    TTOTPClock* Clock() const { return m_clock; }
    // Shown for a secret that gives no code.
    static QString ErrorText();

  private:
    void EnsureClock();
    void ApplyLook(const QString& family, bool alert);

    QPointer<QTimer> m_timer;
    QPointer<TTOTPClock> m_clock;
    QString m_secret;
    bool m_concealed = true;
};

} // namespace lm
