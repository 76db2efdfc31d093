/*
 * Builds a fixed-size notice that stays on top, with an icon, a bold message, numbered steps, an
 * OK button and a status bar showing the caller's text. The constructor does all of this in fixed
 * coordinates; the only later step is the OK click, which closes the form.
 */
#include "iehelper/forms/fEPM.h"

#include "iehelper/forms/uHelperForms.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

namespace lm {

TFrmEPM::TFrmEPM(const QString& statusText, QWidget* owner)
    : TVclForm(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmEPM"));
    setWindowTitle(Translate("Lockmere"));
    SetHelperFormFont(this);
    setFixedSize(434, 212);
    imgIcon = AddHelperIcon(this, QRect(16, 16, 32, 32));
    imgErr = AddHelperErrorMark(this, QPoint(34, 34));
    lblMsg = new QLabel(
        Translate("Lockmere isn't compatible with Internet Explorer's Enhanced Protected Mode"), this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    QFont bold = lblMsg->font();
    bold.setBold(true);
    lblMsg->setFont(bold);
    lblMsg->setWordWrap(true);
    lblMsg->setGeometry(60, 12, 364, 32);
    lblSteps = new QLabel(this);
    lblSteps->setObjectName(QStringLiteral("lblSteps"));
    // TranslateLines passes each line between CR LF pairs to Translate whole, so where the
    // literals are split here doesn't matter, but a changed word changes the text that is looked
    // up.
    lblSteps->setText(TranslateLines("To disable Enhanced Protected Mode, follow these steps:\r\n\r\n1. "
                                     "Click Tools, and then click Internet "
                                     "Options.\r\n2. Click on the Advanced tab.\r\n3. Clear the Enable "
                                     "Enhanced Protected Mode check box under "
                                     "Security.\r\n4. Click OK.\r\n5. Restart Internet Explorer."));
    lblSteps->setWordWrap(true);
    lblSteps->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblSteps->setGeometry(60, 48, 364, 104);
    btnOK = new QPushButton(Translate("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    lm::SetModalResult(btnOK, mrOk);
    btnOK->setGeometry(180, 158, 75, 25);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    SB = new QStatusBar(this);
    SB->setObjectName(QStringLiteral("SB"));
    SB->setSizeGripEnabled(false);
    // 212 - 19 = 193 puts the bar along the bottom edge, below the button, which ends at 158 + 25
    // = 183. A new form height has to be repeated here.
    SB->setGeometry(0, 212 - 19, 434, 19);
    SB->showMessage(statusText);
}

void TFrmEPM::btnOKClick()
{
    Close();
}

} // namespace lm
