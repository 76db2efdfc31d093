/*
 * Asks whether a backup should replace the current vault or go to a new folder, and turns the
 * click into one of the rm values. Both affirmative buttons close the window with mrOk, so
 * m_answer records which of them was pressed, and Answer combines the two. AskRestoreMode sets the
 * folder name, runs the window modally and reads the answer while the dialog still exists.
 */
#include "integration/fRestoreBackup.h"

#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include <algorithm>

namespace lm {

namespace {

constexpr int kWidth = 470;
constexpr int kHeight = 196;
constexpr int kBandHeight = 60;
constexpr int kMargin = 12;
constexpr int kTextLeft = 62;

} // namespace

TFrmRestoreBackup::TFrmRestoreBackup(QWidget* owner)
    : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmRestoreBackup"));
    setWindowTitle(Translate("Restore Lockmere Vault"));
    UseDialogFont();

    auto* band = new QFrame(this);
    band->setObjectName(QStringLiteral("shpTop"));
    band->setGeometry(0, 0, Scale(kWidth), Scale(kBandHeight));
    // A plain QFrame does not paint its palette's Window colour by itself; without this the white
    // set below would not show.
    band->setAutoFillBackground(true);
    QPalette white = band->palette();
    white.setColor(QPalette::Window, Qt::white);
    band->setPalette(white);
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("bvlTop"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(0, Scale(kBandHeight), Scale(kWidth), 2);

    imgIcon = AddAppIcon(kMargin, kMargin);
    // Icon and band are siblings that overlap, so the icon is raised to stay visible on the white.
    imgIcon->raise();

    lblTitle = new QLabel(Translate("Restore Lockmere Vault from Backup"), this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = lblTitle->font();
    bold.setBold(true);
    lblTitle->setFont(bold);
    lblTitle->setGeometry(Scale(kTextLeft), Scale(22), Scale(kWidth - kTextLeft - kMargin), Scale(18));

    lblQuestion =
        new QLabel(Translate("Would you like to replace the current Lockmere Vault, or restore to this "
                             "new one and open it?"),
                   this);
    lblQuestion->setObjectName(QStringLiteral("lblQuestion"));
    lblQuestion->setWordWrap(true);
    lblQuestion->setGeometry(Scale(kMargin), Scale(kBandHeight + 14), Scale(kWidth - 2 * kMargin), Scale(34));

    lblNewFolderName = new QLabel(this);
    lblNewFolderName->setObjectName(QStringLiteral("lblNewFolderName"));
    // Plain text keeps a path that happens to look like markup from being rendered as rich text.
    lblNewFolderName->setTextFormat(Qt::PlainText);
    lblNewFolderName->setGeometry(Scale(kMargin + 12), Scale(kBandHeight + 54),
                                  Scale(kWidth - 2 * kMargin - 12), Scale(18));
    QFont folderFont = lblNewFolderName->font();
    folderFont.setBold(true);
    // The bold font has to be in place before SetNewFolderName, which measures the path with this
    // label's font.
    lblNewFolderName->setFont(folderFont);

    btnReplace = new QPushButton(Translate("Replace Current"), this);
    btnReplace->setObjectName(QStringLiteral("btnReplace"));
    btnRestoreNew = new QPushButton(Translate("Restore to New"), this);
    btnRestoreNew->setObjectName(QStringLiteral("btnRestoreNew"));
    btnRestoreNew->setDefault(true);
    btnCancel = new QPushButton(Translate("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // The modal result tells just acceptance from cancelling; the clicked handlers below store
    // which mode was accepted.
    lm::SetModalResult(btnReplace, mrOk);
    lm::SetModalResult(btnRestoreNew, mrOk);
    lm::SetModalResult(btnCancel, mrCancel);
    SetCancelButton(btnCancel);
    connect(btnReplace, &QPushButton::clicked, this, [this] { m_answer = rmReplace; });
    connect(btnRestoreNew, &QPushButton::clicked, this, [this] { m_answer = rmRestoreToNew; });
    connect(btnCancel, &QPushButton::clicked, this, [this] { m_answer = rmCancel; });

    const int top = Scale(kHeight - 37);
    int right = Scale(kWidth - kMargin);
    // Placed from right to left, so Cancel ends up rightmost. Each button is at least 100 wide and
    // grows with a longer translation, pushing the next one left. With all three at 100 and before
    // scaling, they start at 358, 250 and 142, with gaps of 8.
    for (QPushButton* button : {btnCancel, btnRestoreNew, btnReplace}) {
        button->resize(std::max(Scale(100), button->sizeHint().width()), Scale(25));
        right -= button->width();
        button->move(right, top);
        right -= Scale(8);
    }
    setFixedSize(Scale(kWidth), Scale(kHeight));
    FormCreated();
}

void TFrmRestoreBackup::SetNewFolderName(const QString& path)
{
    // The tooltip carries the whole path, as the label may show it shortened.
    lblNewFolderName->setToolTip(path);
    lblNewFolderName->setText(
        lblNewFolderName->fontMetrics().elidedText(path, Qt::ElideMiddle, lblNewFolderName->width()));
}

int TFrmRestoreBackup::Answer() const
{
    // A window closed with a result other than mrOk counts as rmCancel, whatever m_answer holds.
    return ModalResult() == mrOk ? m_answer : rmCancel;
}

int AskRestoreMode(QWidget* owner, const QString& newFolder)
{
    TFrmRestoreBackup dialog(owner);
    dialog.SetNewFolderName(newFolder);
    dialog.CenterOnWindow(owner);
    dialog.ShowModal(TLoopSite::RestoreMode);
    return dialog.Answer();
}

} // namespace lm
