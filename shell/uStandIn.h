// What the stand-in windows of start-up share until their real forms land: a text saying what
// the window stands for, and the window-message endpoint of its class, which raises the window
// on WM_LM_SHOW so that a second start finds and shows it.
#pragma once

#include "platform/win/WinMessages.h"

#include <QString>

#include <functional>
#include <memory>

class QDialog;
class QLabel;

namespace lm {

class TStandInLink
{
  public:
    using TArgumentHandler = std::function<LRESULT(WPARAM wParam, LPARAM lParam)>;

    // Builds the stand-in text into `form` and registers the endpoint of `className`.
    TStandInLink(QDialog* form, const QString& className, const QString& standsFor);

    QLabel* StatusLabel() const { return m_status; }
    // The status line under the stand-in text; the endpoint's window text follows it, so
    // that other programs of the user can see what the window took.
    void SetStatus(const QString& status);
    // Takes WM_LM_ARGUMENT; without a handler it answers 0.
    void SetArgumentHandler(TArgumentHandler handler) { m_onArgument = std::move(handler); }
    HWND Handle() const { return m_window ? m_window->Handle() : HWND{}; }

  private:
    void Handle(TMessage& message);

    QDialog* m_form;
    QLabel* m_status = nullptr;
    std::unique_ptr<TMessageWindow> m_window;
    TArgumentHandler m_onArgument;
};

// Shows the window and brings it to the front.
void RaiseWindow(QDialog* form);

} // namespace lm
