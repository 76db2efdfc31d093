#include "platform/vcl/VclForm.h"

#include "platform/vcl/VclModal.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QThread>

namespace lm {

namespace {

constexpr char kModalResult[] = "lmModalResult";

QPointer<QWidget> g_mainForm;

} // namespace

void SetModalResult(QAbstractButton* button, TModalResult result)
{
    const bool connected = button->property(kModalResult).isValid();
    button->setProperty(kModalResult, result);
    if (connected)
        return;
    QObject::connect(button, &QAbstractButton::clicked, button, [button] {
        // The form is looked up at the click, so a button may be re-parented after this call.
        if (auto* form = qobject_cast<TVclForm*>(button->window()))
            form->SetModalResult(ModalResultOf(button));
    });
}

TModalResult ModalResultOf(const QAbstractButton* button)
{
    return button ? button->property(kModalResult).toInt() : mrNone;
}

TVclForm::TVclForm(QWidget* owner, Qt::WindowFlags flags) : QDialog(owner, flags) {}

TModalResult TVclForm::ShowModal(TLoopSite site)
{
    m_modalResult = mrNone;
    m_inModal = true;
    m_answered = false;
    // A form released while its loop ran is gone once the loop returns.
    const QPointer<TVclForm> self(this);
    ModalExec(site, *this);
    if (!self)
        return mrCancel;
    m_inModal = false;
    m_answered = false;
    return m_modalResult == mrNone ? mrCancel : m_modalResult;
}

void TVclForm::SetModalResult(TModalResult result)
{
    // mrNone takes an answer back, as a form that refuses to close does. Any other answer holds
    // while the form goes: the deactivation or close it gets meanwhile must not turn the user's
    // OK into a cancel.
    if (result == mrNone) {
        m_modalResult = mrNone;
        m_answered = false;
        return;
    }
    if (m_answered)
        return;
    m_modalResult = result;
    if (m_inModal) {
        m_answered = true;
        done(result);
    }
}

void TVclForm::SetCancelButton(QAbstractButton* button)
{
    m_cancelButton = button;
}

void TVclForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (m_cancelButton) {
            if (m_cancelButton->isVisible() && m_cancelButton->isEnabled())
                m_cancelButton->click();
        } else {
            reject();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TVclForm::reject()
{
    if (m_inModal)
        SetModalResult(mrCancel);
    else
        hide();
}

void ReleaseForm(QWidget* form)
{
    if (!form)
        return;
    if (QThread::currentThread()->loopLevel() == 0) {
        delete form;
        return;
    }
    form->hide();
    form->deleteLater();
}

QWidget* ApplicationMainForm()
{
    return g_mainForm;
}

void SetApplicationMainForm(QWidget* form)
{
    g_mainForm = form;
}

} // namespace lm
