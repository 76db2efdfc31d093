/*
 * Builds a fixed-size window from hand-scaled coordinates and sends every change of format or
 * scope through Changed. Changed rewrites the two radio captions and asks the creator's callback
 * whether OK may be pressed. The widgets themselves hold the answer: FormatIndex and SelectedOnly
 * read the combo row and the radio state directly.
 */
#include "integration/fExport.h"

#include "foundation/uTranslate.h"
#include "integration/uExport.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace lm {

namespace {

constexpr int kWidth = 340;
constexpr int kHeight = 176;
constexpr int kMargin = 12;

} // namespace

TFrmExport::TFrmExport(QWidget* owner, TValidation validation)
    : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_validation(std::move(validation))
{
    setObjectName(QStringLiteral("FrmExport"));
    setWindowTitle(Translate("Export"));
    UseDialogFont();

    auto* lblFormat = new QLabel(Translate("Format:"), this);
    lblFormat->setObjectName(QStringLiteral("lblFormat"));
    lblFormat->move(Scale(kMargin), Scale(kMargin + 4));
    cboFormat = new QComboBox(this);
    cboFormat->setObjectName(QStringLiteral("cboFormat"));
    // The row order is the format number: FormatIndex returns the row, and it is compared with
    // efLMIF and set from efCSV, so a row put in between shifts the meaning of those after it.
    cboFormat->addItems({Translate("Comma-Delimited Text (CSV)"), Translate("Tab-Delimited Text"),
                         Translate("Lockmere Interchange File (LMIF)")});
    cboFormat->setGeometry(Scale(80), Scale(kMargin), Scale(kWidth - 80 - kMargin), Scale(23));
    lblFormat->setBuddy(cboFormat);

    auto* scope = new QGroupBox(this);
    scope->setObjectName(QStringLiteral("grpScope"));
    scope->setGeometry(Scale(kMargin), Scale(46), Scale(kWidth - 2 * kMargin), Scale(76));
    rbAll = new QRadioButton(scope);
    rbAll->setObjectName(QStringLiteral("rbAll"));
    rbAll->setGeometry(Scale(12), Scale(14), Scale(kWidth - 2 * kMargin - 24), Scale(22));
    rbSelected = new QRadioButton(scope);
    rbSelected->setObjectName(QStringLiteral("rbSelected"));
    rbSelected->setGeometry(Scale(12), Scale(42), Scale(kWidth - 2 * kMargin - 24), Scale(22));
    rbAll->setChecked(true);

    AddOkCancelButtons(btnOK, btnCancel);
    // Before scaling, Cancel starts at 340 - 12 - 75 = 253 and OK at 253 - 8 - 75 = 170.
    btnCancel->setGeometry(Scale(kWidth - kMargin - 75), Scale(kHeight - 37), Scale(75), Scale(25));
    btnOK->setGeometry(Scale(kWidth - kMargin - 75 - 8 - 75), Scale(kHeight - 37), Scale(75), Scale(25));

    connect(cboFormat, &QComboBox::currentIndexChanged, this, &TFrmExport::Changed);
    // Switching the scope toggles both radio buttons, so Changed runs twice; it derives everything
    // from the widgets, so the repeat gives the same result.
    connect(rbAll, &QRadioButton::toggled, this, &TFrmExport::Changed);
    connect(rbSelected, &QRadioButton::toggled, this, &TFrmExport::Changed);
    setFixedSize(Scale(kWidth), Scale(kHeight));
    cboFormat->setCurrentIndex(efCSV);
    // setCurrentIndex emits nothing when the row is already current, so the captions and OK get
    // their first state from this call.
    Changed();
    FormCreated();
}

int TFrmExport::FormatIndex() const
{
    return cboFormat->currentIndex();
}

bool TFrmExport::SelectedOnly() const
{
    return rbSelected->isChecked();
}

void TFrmExport::Changed()
{
    const bool items = FormatIndex() == efLMIF;
    rbAll->setText(items ? Translate("All Items") : Translate("All Logins"));
    rbSelected->setText(items ? Translate("Selected Items") : Translate("Selected Logins"));
    btnOK->setEnabled(!m_validation || m_validation(FormatIndex(), SelectedOnly()));
}

} // namespace lm
