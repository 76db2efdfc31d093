/*
 * Builds the prompt that names a program and offers Allow (mrYes) or Deny (mrNo). The form decides
 * and stores nothing beyond the path: its creator sets that with SetProgramPath and can read the
 * modal result, the check box and ProgramPath afterwards. The window asks to stay on top of others
 * and has a fixed size.
 */
#include "integration/fSecureDesktop.h"

#include "foundation/uTranslate.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace lm {

namespace {

constexpr int kClientWidth = 420;
constexpr int kClientHeight = 150;
constexpr int kTextLeft = 60;
constexpr int kMargin = 12;

} // namespace

TFrmSecureDesktop::TFrmSecureDesktop(QWidget* owner)
    : TLmForm(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmSecureDesktop"));
    setWindowTitle(Translate("Secure Desktop"));
    SetBottomBand(true);
    // The size is fixed before the layout because the button row below is computed from height(),
    // and from the band switched on just above.
    setFixedSize(Scale(kClientWidth), Scale(kClientHeight));

    imgIcon = AddAppIcon(kMargin, kMargin);

    lblMessage = new QLabel(Translate("Lockmere has detected an unknown process."), this);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    QFont bold = lblMessage->font();
    bold.setBold(true);
    lblMessage->setFont(bold);
    lblMessage->setGeometry(Scale(kTextLeft), Scale(kMargin), Scale(kClientWidth - kTextLeft - kMargin),
                            Scale(18));

    lblFileName = new QLabel(this);
    lblFileName->setObjectName(QStringLiteral("lblFileName"));
    // A path is shown literally, even if it contains characters that look like markup.
    lblFileName->setTextFormat(Qt::PlainText);
    lblFileName->setGeometry(Scale(kTextLeft), Scale(kMargin + 26), Scale(kClientWidth - kTextLeft - kMargin),
                             Scale(18));

    chkAgain = new QCheckBox(Translate("Do not show me this message for this program again"), this);
    chkAgain->setObjectName(QStringLiteral("chkAgain"));
    chkAgain->setChecked(true);
    chkAgain->setGeometry(Scale(kTextLeft), Scale(kMargin + 56), Scale(kClientWidth - kTextLeft - kMargin),
                          Scale(20));

    btnAllow = new QPushButton(Translate("Allow"), this);
    btnAllow->setObjectName(QStringLiteral("btnAllow"));
    // In a Qt dialog a focused auto-default button takes over as the default. Switching that off
    // for Allow leaves Deny as the default even when Allow has the focus.
    btnAllow->setAutoDefault(false);
    lm::SetModalResult(btnAllow, mrYes);

    btnDeny = new QPushButton(Translate("Deny"), this);
    btnDeny->setObjectName(QStringLiteral("btnDeny"));
    btnDeny->setDefault(true);
    lm::SetModalResult(btnDeny, mrNo);
    SetCancelButton(btnDeny);

    // Both buttons sit in the middle of the bottom band.
    const int buttonTop = height() - BottomBandHeight() / 2 - Scale(25) / 2;
    // Before scaling, Deny starts at 420 - 12 - 75 = 333 and Allow at 333 - 8 - 75 = 250.
    btnDeny->setGeometry(Scale(kClientWidth - kMargin - 75), buttonTop, Scale(75), Scale(25));
    btnAllow->setGeometry(Scale(kClientWidth - kMargin - 75 - 8 - 75), buttonTop, Scale(75), Scale(25));

    FormCreated();
}

void TFrmSecureDesktop::SetProgramPath(const QString& path)
{
    // The full path is kept apart from the label, whose text may have lost its middle.
    m_path = path;
    lblFileName->setText(lblFileName->fontMetrics().elidedText(path, Qt::ElideMiddle, lblFileName->width()));
    lblFileName->setToolTip(path);
}

} // namespace lm
