/*
 * Builds and runs a small modal dialog with a message, a tick box and two buttons, for questions
 * and notices whose answer can be stored. The two entry points pass a lambda to AskAgain or
 * NotifyAgain; the lambda creates the dialog, adjusts its captions and runs it, then hands back
 * the modal result with the state of the box. The layout is done by hand: SetMessage sizes the
 * label, Widen derives the form width from it, and PlaceButtons puts the buttons against the new
 * right edge, so they have to run in that order.
 */
#include "ui/fAgainMessageDlg.h"

#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace lm {

namespace {

constexpr int kDesignWidth = 384;
constexpr int kDesignHeight = 106;
constexpr int kGap = 8;

} // namespace

int AgainDialogClientWidth(int labelRight, int checkRight, int okWidth, int cancelWidth)
{
    // The wider of two needs wins. With the box ending at 214 and buttons of 75, the row needs 214
    // + 8 + 75 + 8 + 75 = 380, so a label ending at 300 leaves 380, while one ending at 500 gives
    // 508.
    return std::max(labelRight + kGap, checkRight + kGap + okWidth + kGap + cancelWidth);
}

TFrmAgainMessageDlg::TFrmAgainMessageDlg(QWidget* owner)
    : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmAgainMessageDlg"));
    setWindowTitle(QString::fromUtf8(LM_TR_NOOP("Information")));
    UseDialogFont();

    imgIcon = AddAppIcon(8, 8);

    lblMsg = new QLabel(this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    lblMsg->move(Scale(50), Scale(18));
    lblMsg->setTextFormat(Qt::PlainText);

    AddOkCancelButtons(btnOK, btnCancel);

    chkAgain = new QCheckBox(QString::fromUtf8(LM_TR_NOOP("&Don't show this message again")), this);
    chkAgain->setObjectName(QStringLiteral("chkAgain"));
    chkAgain->setGeometry(Scale(12), Scale(77), Scale(202), Scale(17));

    for (QPushButton* button : {btnOK, btnCancel})
        button->resize(Scale(75), Scale(25));
    // The size is set before PlaceButtons, which measures from width(). Widen later changes the
    // width and keeps this height.
    setFixedSize(Scale(kDesignWidth), Scale(kDesignHeight));
    PlaceButtons();
    FormCreated();
}

void TFrmAgainMessageDlg::SetMessage(const QString& text)
{
    // The label shows line breaks, not carriage returns.
    lblMsg->setText(QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    lblMsg->adjustSize();
    Widen();
}

void TFrmAgainMessageDlg::Widen()
{
    // Qt's right() is x + width - 1, hence the + 1 to get the true edge.
    const int width = AgainDialogClientWidth(lblMsg->geometry().right() + 1, chkAgain->geometry().right() + 1,
                                             btnOK->width(), btnCancel->width());
    setFixedSize(width, height());
    PlaceButtons();
}

void TFrmAgainMessageDlg::PlaceButtons()
{
    // Anchored to the right edge as designed: Cancel 8 pixels in, OK 6 pixels left of it.
    const int top = Scale(73);
    const int cancelLeft = width() - Scale(kDesignWidth - 301);
    btnCancel->move(cancelLeft, top);
    btnOK->move(m_cancelVisible ? width() - Scale(kDesignWidth - 220) : cancelLeft, top);
}

void TFrmAgainMessageDlg::SetCancelVisible(bool visible)
{
    // PlaceButtons reads this flag instead of asking the button, because isVisible() is false for
    // a child whose window is not shown yet.
    m_cancelVisible = visible;
    btnCancel->setVisible(visible);
    SetCancelButton(visible ? static_cast<QAbstractButton*>(btnCancel) : btnOK);
    PlaceButtons();
}

void TFrmAgainMessageDlg::showEvent(QShowEvent* event)
{
    // Filled at show time because callers change the caption and message after construction.
    // Reader text that is already there is left alone.
    if (!HasReaderText()) {
        AddReaderText(windowTitle());
        AddReaderText(lblMsg->text());
    }
    TLmForm::showEvent(event);
}

std::unique_ptr<TFrmAgainMessageDlg> CreateAgainMessageDlg(QWidget* owner, int id, const QString& fieldName)
{
    // The returned pointer owns the dialog although it also has a Qt parent; deleting it takes it
    // off the parent's list of children.
    auto dialog = std::make_unique<TFrmAgainMessageDlg>(owner);
    dialog->SetMessage(GetAgainMessageText(id, fieldName));
    return dialog;
}

namespace {

TAgainDialogAnswer RunDialog(TFrmAgainMessageDlg& dialog, QWidget* owner)
{
    // Without an owner the main form serves for centring, but the dialog still has no parent.
    dialog.CenterOnWindow(owner ? owner : ApplicationMainForm());
    TAgainDialogAnswer answer;
    answer.ModalResult = dialog.ShowModal(TLoopSite::AgainMessage);
    answer.Ticked = dialog.chkAgain->isChecked();
    return answer;
}

} // namespace

int AskAgainQuestion(QWidget* owner, int id)
{
    return AskAgain(TAgainAnswers(), id, [&] {
        const auto dialog = CreateAgainMessageDlg(owner, id);
        // The buttons keep their OK and Cancel roles, so Yes ends the dialog as OK and No as
        // Cancel.
        dialog->setWindowTitle(Translate("Confirm"));
        dialog->btnOK->setText(Translate("&Yes"));
        dialog->btnCancel->setText(Translate("&No"));
        dialog->chkAgain->setText(Translate("&Don't show this question again"));
        return RunDialog(*dialog, owner);
    });
}

int ShowAgainMessage(QWidget* owner, int id, bool showCancel, bool warning)
{
    return NotifyAgain(TAgainAnswers(), id, [&] {
        const auto dialog = CreateAgainMessageDlg(owner, id);
        dialog->setWindowTitle(warning ? Translate("Warning") : Translate("Information"));
        dialog->SetCancelVisible(showCancel);
        return RunDialog(*dialog, owner);
    });
}

} // namespace lm
