/*
 * Asks what becomes of a folder's items before the folder is deleted and returns the answer as a
 * number. AskDeleteFolder sets the title and runs the dialog modally. The two action buttons store
 * their answer in m_answer and then end the dialog with mrOk, while Cancel leaves it at 0. The
 * final layout waits until showEvent, when the caption's width is known, and paintEvent draws the
 * white band behind the caption.
 */
#include "shell/fDeleteDlg.h"

#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace lm {

namespace {
// Height of the white band before scaling. The question is placed from it too, at 48 + 14 = 62.
constexpr int kTop = 48;
}

TFrmDeleteDlg::TFrmDeleteDlg(QWidget* owner)
    : TLmForm(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmDeleteDlg"));
    setWindowTitle(Translate("Confirmation"));
    SetGradient(false);
    UseDialogFont();

    imgIcon = AddAppIcon(12, 8);

    lblCaption = new QLabel(this);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    // Plain text: an ampersand in a folder's title is shown, never taken as an accelerator.
    lblCaption->setTextFormat(Qt::PlainText);
    QFont bold = lblCaption->font();
    bold.setBold(true);
    lblCaption->setFont(bold);
    lblCaption->move(Scale(56), Scale(16));

    lblQuestion = new QLabel(Translate("What would you like to do with the items in this folder?"), this);
    lblQuestion->setObjectName(QStringLiteral("lblQuestion"));
    lblQuestion->setAlignment(Qt::AlignHCenter);

    btnSendToTrash = new QPushButton(Translate("Send items to Trash"), this);
    btnSendToTrash->setObjectName(QStringLiteral("btnSendToTrash"));
    btnMoveToUnassigned = new QPushButton(Translate("Move items to Unassigned"), this);
    btnMoveToUnassigned->setObjectName(QStringLiteral("btnMoveToUnassigned"));
    btnCancel = new QPushButton(Translate("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    lm::SetModalResult(btnCancel, mrCancel);
    SetCancelButton(btnCancel);
    // Both action buttons end with mrOk, so m_answer alone tells them apart. It is set first, so
    // that it is in place when the modal loop returns.
    connect(btnSendToTrash, &QPushButton::clicked, this, [this] {
        m_answer = 1;
        SetModalResult(mrOk);
    });
    connect(btnMoveToUnassigned, &QPushButton::clicked, this, [this] {
        m_answer = 2;
        SetModalResult(mrOk);
    });
    btnSendToTrash->setDefault(true);

    // A provisional size, replaced by the fixed one in showEvent.
    resize(Scale(420), Scale(140));
    FormCreated();
}

void TFrmDeleteDlg::SetFolderTitle(const QString& title)
{
    lblCaption->setText(TranslateFormat("%s will be permanently deleted.", {title}));
    // Gives the label the width of its text; showEvent reads its right edge to size the window.
    lblCaption->adjustSize();
}

void TFrmDeleteDlg::showEvent(QShowEvent* event)
{
    // The width grows to the caption and the icon's margin on its right.
    const int width = std::max(Scale(420), lblCaption->geometry().right() + 1 + imgIcon->x());
    // Two gaps of 8 and two margins of 12 add 40 to the buttons. With hints of 130, 170 and 75
    // that makes 415 unscaled, so the minimum of 420 still decides.
    const int buttonsWidth = btnSendToTrash->sizeHint().width() + btnMoveToUnassigned->sizeHint().width() +
                             btnCancel->sizeHint().width() + Scale(2 * 8 + 2 * 12);
    setFixedSize(std::max(width, buttonsWidth), Scale(140));
    lblQuestion->setGeometry(Scale(12), Scale(kTop + 14), this->width() - Scale(24), Scale(18));
    int x = this->width() - Scale(12);
    // Places the buttons from right to left. In an unscaled width of 420 with a Cancel of 75,
    // Cancel starts at 333 and the next button ends at 325.
    for (QPushButton* button : {btnCancel, btnMoveToUnassigned, btnSendToTrash}) {
        const int w = std::max(Scale(75), button->sizeHint().width());
        x -= w;
        button->setGeometry(x, Scale(100), w, Scale(25));
        x -= Scale(8);
    }
    TLmForm::showEvent(event);
    QApplication::beep();
}

void TFrmDeleteDlg::paintEvent(QPaintEvent* event)
{
    // The base class paints first, as its background would otherwise cover the band.
    TLmForm::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(0, 0, width(), Scale(kTop), Qt::white);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, Scale(kTop), width(), Scale(kTop));
}

int AskDeleteFolder(const QString& title)
{
    TFrmDeleteDlg dialog(ApplicationMainForm());
    dialog.SetFolderTitle(title);
    dialog.ShowModal(TLoopSite::DeleteFolderQuestion);
    // The answer counts only together with mrOk; any other way out gives 0.
    return dialog.ModalResult() == mrOk ? dialog.Answer() : 0;
}

} // namespace lm
