/*
 * Asks the user to confirm auto-type and to pick the window that receives it. ConfirmAutoType
 * passes NotifyAgain a lambda that fills the dialog, runs it modally and reads the chosen window
 * before the dialog is destroyed. The caller's target is both the preselected entry and the place
 * where the choice is written back. Inside the dialog, a change of the label text leads to Widen,
 * which recomputes the width and moves the controls that depend on it.
 */
#include "ui/fAutoType.h"

#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "ui/uAutoType.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace lm {

namespace {

constexpr int kDesignWidth = 384;
constexpr int kDesignHeight = 112;
constexpr int kGap = 8;

} // namespace

TFrmAutoType::TFrmAutoType(QWidget* owner) : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmAutoType"));
    setWindowTitle(QString::fromUtf8(LM_TR_NOOP("Auto-Type")));
    UseDialogFont();

    imgIcon = AddAppIcon(8, 8);

    lblMsg = new QLabel(this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    lblMsg->setTextFormat(Qt::PlainText);
    lblMsg->move(Scale(50), Scale(10));

    cboWindowText = new QComboBox(this);
    cboWindowText->setObjectName(QStringLiteral("cboWindowText"));
    cboWindowText->setGeometry(Scale(50), Scale(30), Scale(320), Scale(22));
    lblMsg->setBuddy(cboWindowText);

    chkAgain = new QCheckBox(QString::fromUtf8(LM_TR_NOOP("&Don't show this message again")), this);
    chkAgain->setObjectName(QStringLiteral("chkAgain"));
    chkAgain->setGeometry(Scale(12), Scale(83), Scale(202), Scale(17));

    AddOkCancelButtons(btnOK, btnCancel);
    for (QPushButton* button : {btnOK, btnCancel})
        button->resize(Scale(75), Scale(25));

    setFixedSize(Scale(kDesignWidth), Scale(kDesignHeight));
    // Comes after the controls and the fixed height are set, since it ends in Widen, which reads
    // the box, the list and both buttons and keeps the current height.
    SetDescription(Translate("username and password"));
    FormCreated();
}

void TFrmAutoType::SetDescription(const QString& description)
{
    // The user name or the password alone has a sentence of its own: the word by itself would
    // find the caption "Username" or "Password", as lookups ignore case.
    if (description == u"username")
        lblMsg->setText(Translate("Auto-Type will enter your username into the following window:"));
    else if (description == u"password")
        lblMsg->setText(Translate("Auto-Type will enter your password into the following window:"));
    else
        lblMsg->setText(Translate("Auto-Type will enter your %s into the following window:")
                            .replace(QLatin1String("%s"), description));
    lblMsg->adjustSize();
    Widen();
}

void TFrmAutoType::FitLabels()
{
    // The base class goes first; the label is then measured again and the width follows from the
    // result.
    TLmForm::FitLabels();
    lblMsg->adjustSize();
    Widen();
}

// The label sets the width: its right edge and 8 pixels; the list and buttons follow.
void TFrmAutoType::Widen()
{
    // With the box ending at 214 and buttons of 75, the lower row needs 214 + 24 + 150 = 388. The
    // label starts at 50, so it decides the width once it is wider than 330.
    const int width = std::max(lblMsg->geometry().right() + 1 + Scale(kGap),
                               chkAgain->geometry().right() + 1 + 3 * Scale(kGap) + 2 * btnOK->width());
    setFixedSize(width, height());
    cboWindowText->resize(width - cboWindowText->x() - Scale(kGap), cboWindowText->height());
    const int top = Scale(79);
    // Cancel is placed first because OK is positioned from it. At a width of 388, Cancel lands at
    // 305 and OK at 224.
    btnCancel->move(width - Scale(kGap) - btnCancel->width(), top);
    btnOK->move(btnCancel->x() - Scale(6) - btnOK->width(), top);
}

void TFrmAutoType::SetWindows(const std::vector<TTopWindow>& windows, TXWindow target)
{
    cboWindowText->clear();
    for (const TTopWindow& window : windows)
        cboWindowText->addItem(window.Text, QVariant::fromValue(window.Id));
    // findData gives -1 for a target that is not listed, and the max turns that into the first
    // entry. An empty list stays without a current entry, which ChosenWindow reports as 0.
    const int chosen = cboWindowText->findData(QVariant::fromValue(target));
    cboWindowText->setCurrentIndex(std::max(chosen, 0));
}

TXWindow TFrmAutoType::ChosenWindow() const
{
    return cboWindowText->currentIndex() < 0 ? 0 : cboWindowText->currentData().value<TXWindow>();
}

int ConfirmAutoType(QWidget* owner, const QString& description, TXWindow& target,
                    const std::vector<TTopWindow>& windows, const TAgainAnswers& answers)
{
    // Starts as the target, so that a stored answer, for which no dialog runs, leaves the target
    // as it was.
    TXWindow chosen = target;
    const int result = NotifyAgain(answers, kAutoTypeAgainMessage, [&] {
        TFrmAutoType dialog(owner);
        dialog.SetDescription(description);
        dialog.SetWindows(windows, target);
        dialog.CenterOnWindow(owner ? owner : ApplicationMainForm());
        TAgainDialogAnswer answer;
        answer.ModalResult = dialog.ShowModal(TLoopSite::AutoTypeConfirm);
        answer.Ticked = dialog.chkAgain->isChecked();
        chosen = dialog.ChosenWindow();
        return answer;
    });
    // A choice of 0 means the list was empty; the target is then kept although the result is still
    // mrOk.
    if (result == mrOk && chosen != 0)
        target = chosen;
    return result;
}

int ConfirmAutoType(QWidget* owner, const QString& description, TXWindow& target)
{
    QWidget* main = owner ? owner->window() : ApplicationMainForm();
    const auto mainId = main ? TXWindow(main->winId()) : TXWindow(0);
    // The window list is gathered before NotifyAgain decides whether to show anything, so this
    // cost arises even when a stored answer is used.
    return ConfirmAutoType(owner, description, target, WindowsBehind(mainId));
}

} // namespace lm
