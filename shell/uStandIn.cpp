/*
 * Fills a plain dialog with two labels and gives it a message window through which other processes
 * can reach it. A show message raises the dialog, an argument message goes to the handler if one
 * is set, and the status text appears both in the dialog and as the message window's title.
 */
#include "shell/uStandIn.h"

#include "shell/uSecondInstance.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace lm {

TStandInLink::TStandInLink(QDialog* form, const QString& className, const QString& standsFor) : m_form(form)
{
    auto* layout = new QVBoxLayout(form);
    auto* what = new QLabel(standsFor, form);
    what->setObjectName(QStringLiteral("lblStandIn"));
    what->setWordWrap(true);
    layout->addWidget(what);
    m_status = new QLabel(form);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_window = std::make_unique<TMessageWindow>(className, QStringLiteral("Lockmere"));
    // The handler keeps a pointer to this object, so the object must stay at its address while the
    // message window lives.
    m_window->SetHandler([this](TMessage& message) { Handle(message); });
}

void TStandInLink::SetStatus(const QString& status)
{
    m_status->setText(status);
    m_window->SetWindowText(status.isEmpty() ? QStringLiteral("Lockmere")
                                             : QStringLiteral("Lockmere - ") + status);
}

void TStandInLink::Handle(TMessage& message)
{
    if (message.Msg == WM_LM_SHOW)
        RaiseWindow(m_form);
    else if (message.Msg == WM_LM_ARGUMENT)
        message.Result = m_onArgument ? m_onArgument(message.WParam, message.LParam) : 0;
}

void RaiseWindow(QDialog* form)
{
    // show() alone would leave a minimized window minimized, while showNormal() on every call
    // would undo a maximized one.
    if (form->isMinimized())
        form->showNormal();
    else
        form->show();
    form->raise();
    form->activateWindow();
}

} // namespace lm
