/*
 * Shows start-up's windows and boxes and hands each answer back as a plain value, so the caller
 * never touches a widget. The modal windows built here pass a TLoopSite that tells which prompt is
 * running its loop. RunMainWindow differs from the rest: it owns the main form for the whole
 * application loop and returns that loop's code.
 */
#include "shell/uStartupUi.h"

#include "foundation/uContact.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "shell/fDropboxDetected.h"
#include "shell/fMain.h"
#include "shell/fWelcome.h"
#include "ui/fAgainMessageDlg.h"
#include "ui/fLoginDetail.h"

#include <QApplication>
#include <QMessageBox>

namespace lm {

namespace {

// The paragraphs of the missing-component box, translated one by one; each %s is the product.
const char* const kMissingComponents[] = {
    LM_TR_NOOP("Oops! An error has occurred."),
    LM_TR_NOOP("An important component is missing from %s."),
    LM_TR_NOOP("Re-installing %s \"as administrator\" might correct this problem."),
    LM_TR_NOOP(
        "When you re-install %s, please disable your anti-virus software. It might accidentally block a "
        "\"false positive\"."),
};

QString Product()
{
    return QStringLiteral("Lockmere");
}

bool AnyQuestionWindow()
{
    // Hidden dialogs do not count, so WaitForQuestionWindows ends once they are closed, even if
    // the objects still exist.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && qobject_cast<TFrmAgainMessageDlg*>(widget))
            return true;
    return false;
}

} // namespace

QString MissingComponentsText()
{
    QStringList paragraphs;
    for (const char* text : kMissingComponents)
        paragraphs << TranslateFormat(text, {Product()});
    return paragraphs.join(QStringLiteral("\r\n\r\n"));
}

void TLmStartupUi::ShowMissingComponents()
{
    QMessageBox box(QMessageBox::Critical, Product(), MissingComponentsText(), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("MsgMissingComponents"));
    ModalExec(TLoopSite::StartupMissingComponents, box);
}

TModalResult TLmStartupUi::ShowDropboxPrompt()
{
    TFrmDropboxDetected prompt;
    return prompt.ShowModal(TLoopSite::StartupDropboxPrompt);
}

TModalResult TLmStartupUi::RunWelcomeWizard()
{
    TFrmLmWelcome welcome;
    return welcome.ShowModal(TLoopSite::StartupWelcome);
}

bool TLmStartupUi::AskYesNo(const QString& text)
{
    // Any result other than Yes counts as no.
    return ModalMessage(TLoopSite::StartupYesNo, nullptr, QMessageBox::Question, Product(), text,
                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

int TLmStartupUi::AskAgainQuestion(int id)
{
    // The qualifier is needed: inside the class the method's own name hides the free function that
    // takes a parent.
    return lm::AskAgainQuestion(nullptr, id);
}

void TLmStartupUi::WaitForQuestionWindows()
{
    while (AnyQuestionWindow())
        ModalProcessEvents(TLoopSite::StartupQuestionWait, QEventLoop::WaitForMoreEvents);
}

bool TLmStartupUi::AskRetry(const QString& text)
{
    return ModalMessage(TLoopSite::StartupRetry, nullptr, QMessageBox::Warning, Product(), text,
                        QMessageBox::Retry | QMessageBox::Cancel) == QMessageBox::Retry;
}

int TLmStartupUi::RunMainWindow()
{
    TFrmLmMain main;
    SetApplicationMainForm(&main);
    // A login's command link runs only once the user has seen the command and agreed.
    SetCmdConfirmation([&main](const TCmdLaunch& launch) { return ConfirmCmdLaunch(&main, launch); });
    main.show();
    // The loop's code is kept in a local because both registrations refer to the form on this
    // stack. They must be cleared before the return destroys it.
    const int code = RunApplicationLoop();
    SetCmdConfirmation(nullptr);
    SetApplicationMainForm(nullptr);
    return code;
}

} // namespace lm
