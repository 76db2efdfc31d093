// What forms need of the class library's form beyond QDialog: modal results carried by
// buttons, a cancel button that Esc presses, modal showing, and the application's main form.
#pragma once

#include "platform/vcl/VclLoopSites.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>

namespace lm {

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

// Clicking the button ends the modal showing of its form with `result`; mrNone ends nothing.
void SetModalResult(QAbstractButton* button, TModalResult result);
TModalResult ModalResultOf(const QAbstractButton* button);

class TVclForm : public QDialog
{
    Q_OBJECT
  public:
    explicit TVclForm(QWidget* owner = nullptr, Qt::WindowFlags flags = {});

    // Shows the form modally, as a loop of the site, until a modal result is set; closing the
    // form, or a lock ending it, gives mrCancel.
    TModalResult ShowModal(TLoopSite site);
    TModalResult ModalResult() const { return m_modalResult; }
    // A result other than mrNone ends a modal showing, and holds until it has ended unless mrNone
    // takes it back; it does nothing to a modeless form.
    void SetModalResult(TModalResult result);

    // The button that Esc presses; without one, Esc closes the form.
    void SetCancelButton(QAbstractButton* button);
    QAbstractButton* CancelButton() const { return m_cancelButton; }

    // Closes the form as its close box does.
    void Close() { close(); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

  private:
    TModalResult m_modalResult = mrNone;
    bool m_inModal = false;
    bool m_answered = false;
    QPointer<QAbstractButton> m_cancelButton;
};

// Frees a form, or a frame, that an event loop above the caller may still be running in:
// hidden at once and deleted once control is back in the loop that called this; deleted at
// once when no loop runs.
void ReleaseForm(QWidget* form);

// The application's main form, over whose centre forms without an owner are placed; null
// until the program sets one.
QWidget* ApplicationMainForm();
void SetApplicationMainForm(QWidget* form);

} // namespace lm
