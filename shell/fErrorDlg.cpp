/*
 * Shows an error text in a modal dialog that fits itself to the text and stays on top.
 * ShowErrorMessage passes its text to ShowErrorDialog, which sets it, centres the dialog and runs
 * it. The layout is kept in FitToText, which measures the text, gets the window's size from
 * ErrorDialogClientSize and places OK. It runs at construction, for each new text and again on
 * showing.
 */
#include "shell/fErrorDlg.h"

#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace lm {

namespace {

constexpr int kMargin = 12;
constexpr int kTextLeft = 60;
// Longer texts wrap rather than widen the window past this.
constexpr int kMaxTextWidth = 480;

} // namespace

QSize ErrorDialogClientSize(const QRect& errorLabel, int captionRight, int iconLeft, int okHeight)
{
    // The label's left margin is repeated on its right, unless the caption needs more. A label at
    // (60, 36) of 200 by 30 with a caption ending at 270 gives max(320, 282) = 320; with an OK
    // height of 25 the height is 66 + 25 + 24 = 115.
    const int width = std::max(errorLabel.width() + 2 * errorLabel.left(), captionRight + iconLeft);
    return {width, errorLabel.bottom() + 1 + okHeight + 24};
}

TFrmErrorDlg::TFrmErrorDlg(QWidget* owner)
    : TLmForm(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmErrorDlg"));
    setWindowTitle(Translate("Error"));
    SetBottomBand(true);

    imgIcon = AddAppIcon(kMargin, kMargin);

    imgErr = new QLabel(this);
    imgErr->setObjectName(QStringLiteral("imgErr"));
    imgErr->setGeometry(Scale(kMargin + 18), Scale(kMargin + 18), Scale(16), Scale(16));
    imgErr->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(Scale(16), Scale(16)));

    lblCaption = new QLabel(Translate("Lockmere has encountered a problem."), this);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    QFont bold = lblCaption->font();
    bold.setBold(true);
    lblCaption->setFont(bold);
    lblCaption->move(Scale(kTextLeft), Scale(kMargin));
    lblCaption->adjustSize();

    lblError = new QLabel(this);
    lblError->setObjectName(QStringLiteral("lblError"));
    lblError->setWordWrap(true);
    // Markup characters in an error text appear as they are.
    lblError->setTextFormat(Qt::PlainText);
    lblError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblError->move(Scale(kTextLeft), Scale(kMargin + 24));

    btnOK = new QPushButton(Translate("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->resize(Scale(75), Scale(25));
    lm::SetModalResult(btnOK, mrOk);
    // OK is also the cancel button, as the dialog offers no other choice.
    SetCancelButton(btnOK);

    FormCreated();
    FitToText();
}

void TFrmErrorDlg::SetErrorText(const QString& text)
{
    lblError->setText(text);
    FitToText();
}

void TFrmErrorDlg::FitToText()
{
    const QFontMetrics metrics(lblError->font());
    // The great height lets the text wrap to as many lines as it needs.
    const QRect natural =
        metrics.boundingRect(QRect(0, 0, Scale(kMaxTextWidth), 100000), Qt::TextWordWrap, lblError->text());
    // A long word that cannot wrap may measure wider than the limit, so the width is capped: 900
    // becomes 482 unscaled. The label must be resized before its geometry is used below.
    lblError->resize(std::min(natural.width(), Scale(kMaxTextWidth)) + 2, natural.height());
    const QSize size = ErrorDialogClientSize(lblError->geometry(), lblCaption->geometry().right() + 1,
                                             imgIcon->x(), btnOK->height());
    // A smaller window moves by half the difference, so that it stays where it was centred.
    if (isVisible() && (size.width() < width() || size.height() < height()))
        move(x() + std::max(0, width() - size.width()) / 2, y() + std::max(0, height() - size.height()) / 2);
    // Set after the move, which needs the old size: going from 500 to 400 wide shifts the window
    // 50 to the right. A window that only grows keeps its corner.
    setFixedSize(size);
    btnOK->move(size.width() - btnOK->width() - Scale(kMargin),
                lblError->geometry().bottom() + 1 + Scale(12));
}

void TFrmErrorDlg::showEvent(QShowEvent* event)
{
    // Reader text that is already there is kept, so showing the dialog again does not add the same
    // lines twice.
    if (!HasReaderText()) {
        AddReaderText(windowTitle());
        AddReaderText(lblError->text());
    }
    FitToText();
    TLmForm::showEvent(event);
    QApplication::beep();
}

void ShowErrorDialog(QWidget* window, const QString& text)
{
    TFrmErrorDlg dialog;
    dialog.SetErrorText(text);
    // The text is set before this, so that the centring works with the fitted size.
    dialog.CenterOnWindow(window);
    dialog.ShowModal(TLoopSite::ErrorDialog);
}

void ShowErrorMessage(const QString& text)
{
    ShowErrorDialog(nullptr, text);
}

} // namespace lm
