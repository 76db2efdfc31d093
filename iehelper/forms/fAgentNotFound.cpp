/*
 * Builds a fixed-size notice that stays on top, with an icon, a bold heading, the steps to follow
 * and an OK button, and works out where it goes on the screen. The constructor lays everything out
 * in fixed coordinates; CenterOnWindow then finds the rectangle to use and leaves the arithmetic
 * to CenteredPosition. The child widgets belong to the form, which deletes them.
 */
#include "iehelper/forms/fAgentNotFound.h"

#include "iehelper/forms/uHelperForms.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace lm {

TFrmAgentNotFound::TFrmAgentNotFound(QWidget* owner)
    : TVclForm(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmAgentNotFound"));
    setWindowTitle(Translate("Lockmere"));
    SetHelperFormFont(this);
    setFixedSize(330, 174);
    imgIcon = AddHelperIcon(this, QRect(16, 16, 32, 32));
    // Made after the icon, so it is stacked above it. At 34 and 14 pixels wide it ends at 48, the
    // icon's own right and bottom edge (16 + 32).
    imgErr = AddHelperErrorMark(this, QPoint(34, 34));
    lblMsg = new QLabel(Translate("Lockmere Helper not found"), this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    QFont bold = lblMsg->font();
    bold.setBold(true);
    lblMsg->setFont(bold);
    lblMsg->setGeometry(60, 16, 266, 16);
    lblSteps = new QLabel(this);
    lblSteps->setObjectName(QStringLiteral("lblSteps"));
    lblSteps->setText(TranslateLines(
        "The Lockmere Helper must be installed and running for the Lockmere browser extension to work "
        "properly.\r\n\r\nPlease follow these steps:\r\n1. Start the Lockmere application\r\n2. Click: "
        "Help > Restart Lockmere Helper"));
    lblSteps->setWordWrap(true);
    lblSteps->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblSteps->setGeometry(60, 34, 262, 98);
    btnOK = new QPushButton(Translate("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    lm::SetModalResult(btnOK, mrOk);
    btnOK->setGeometry(128, 140, 75, 25);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

void TFrmAgentNotFound::btnOKClick()
{
    Close();
}

// With an empty window, a work area of 1920 by 1040 at (0, 0) and a size of 330 by 174, the centre
// is (960, 520) and the result (795, 433).
QPoint CenteredPosition(const QRect& window, const QRect& workArea, const QSize& size)
{
    const QRect r = window.width() > 0 && window.height() > 0 ? window : workArea;
    const int cx = r.left() + r.width() / 2;
    const int cy = r.top() + r.height() / 2;
    return {cx - size.width() / 2, cy - size.height() / 2};
}

void TFrmAgentNotFound::CenterOnWindow(quint64 parentWindow)
{
    if (!parentWindow)
        return;
    QRect rect;
    // A window of this process is placed by its own geometry; another's stays unknown.
    for (QWindow* w : QGuiApplication::allWindows())
        if (quint64(w->winId()) == parentWindow)
            rect = w->frameGeometry();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect();
    move(CenteredPosition(rect, work, frameGeometry().size()));
}

} // namespace lm
