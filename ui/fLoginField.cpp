/*
 * Edits one web-form field in a fixed-size dialog. LoadField copies the field into the controls
 * and StoreField copies the controls back, so this code leaves the field alone until StoreField is
 * called. Both combo boxes carry the enum value as item data, and loading, storing and the state
 * of the Generate button all go by that data. A generated password lands in the value edit only
 * and reaches the field with the rest.
 */
#include "ui/fLoginField.h"

#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "ui/fGeneratePassword.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "vault/uLoginFields.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace lm {

TFrmLoginField::TFrmLoginField(QWidget* owner) : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmLoginField"));
    setWindowTitle(QString::fromUtf8(LM_TR_NOOP("Login Field")));
    SetBottomBand(true);
    // Places a caption and its control on one line. The buddy link lets the caption's Alt key move
    // the focus to the control, so the control must exist before the call.
    auto row = [this](const char* caption, QWidget* control, int top) {
        auto* label = new QLabel(QString::fromUtf8(caption), this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setGeometry(Scale(8), Scale(top), Scale(82), Scale(22));
        label->setBuddy(control);
        control->setGeometry(Scale(96), Scale(top), Scale(233), Scale(22));
    };
    edtName = new TTntEdit(this);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->AccessibleName = Translate("Name");
    row(LM_TR_NOOP("&Name:"), edtName, 8);
    edtValue = new TTntEdit(this);
    edtValue->setObjectName(QStringLiteral("edtValue"));
    edtValue->AccessibleName = Translate("Value");
    row(LM_TR_NOOP("&Value:"), edtValue, 34);
    cboType = new QComboBox(this);
    cboType->setObjectName(QStringLiteral("cboType"));
    for (int type = ftUnknown; type <= ftRadio; ++type)
        cboType->addItem(FieldTypeName(TLmFieldType(type)), type);
    // Passes the enum value as an index, which fits only while the list starts at a value of 0.
    cboType->setCurrentIndex(ftText);
    row(LM_TR_NOOP("&Type:"), cboType, 60);
    // Must follow row(), which sets the full width of 233. At 120 the box ends at 96 + 120 = 216,
    // leaving 8 before the Generate button at 224.
    cboType->resize(Scale(120), cboType->height());
    cboDesignation = new QComboBox(this);
    cboDesignation->setObjectName(QStringLiteral("cboDesignation"));
    for (int designation = dNone; designation <= dPassword; ++designation)
        cboDesignation->addItem(DesignationName(TDesignation(designation)), designation);
    cboDesignation->setCurrentIndex(dNone);
    row(LM_TR_NOOP("&Designation:"), cboDesignation, 86);
    cboDesignation->resize(Scale(120), cboDesignation->height());
    btnGenerate = new QPushButton(QString::fromUtf8(LM_TR_NOOP("&Generate")), this);
    btnGenerate->setObjectName(QStringLiteral("btnGenerate"));
    btnGenerate->setIcon(QIcon(QPixmap::fromImage(ControlGlyph(u"type-password-16px"))));
    btnGenerate->setGeometry(Scale(224), Scale(60), Scale(105), Scale(25));
    connect(btnGenerate, &QPushButton::clicked, this, &TFrmLoginField::Generate);
    connect(cboType, &QComboBox::currentIndexChanged, this, &TFrmLoginField::UpdateGenerate);
    connect(cboDesignation, &QComboBox::currentIndexChanged, this, &TFrmLoginField::UpdateGenerate);
    AddOkCancelButtons(btnOK, btnCancel);
    const int height = Scale(161);
    setFixedSize(Scale(337), height);
    const int top = height - BottomBandHeight() + (BottomBandHeight() - Scale(25)) / 2;
    btnCancel->setGeometry(Scale(337 - 8 - 75), top, Scale(75), Scale(25));
    btnOK->setGeometry(Scale(337 - 8 - 75 - 6 - 75), top, Scale(75), Scale(25));
    // The start values were chosen before the signals were connected, so the button's first state
    // is set by hand: text type without designation leaves it disabled.
    UpdateGenerate();
    FormCreated();
}

TFrmLoginField::~TFrmLoginField()
{
    edtValue->WriteText(QString());
}

bool TFrmLoginField::LoadField(const webform::TLmField* field)
{
    if (!field)
        return false;
    edtName->WriteText(field->Name());
    edtValue->WriteText(field->Value()->Text());
    // For a value that isn't listed findData gives -1, which clears the selection; StoreField then
    // reads the missing data as 0.
    cboType->setCurrentIndex(cboType->findData(int(field->FieldType())));
    cboDesignation->setCurrentIndex(cboDesignation->findData(int(field->Designation())));
    UpdateGenerate();
    return true;
}

bool TFrmLoginField::StoreField(webform::TLmField* field) const
{
    if (!field)
        return false;
    field->SetName(edtName->ReadText());
    QString value = edtValue->ReadText();
    field->SetValue(value);
    // Comes after SetValue, since filling first would store zeros in place of the value.
    value.fill(u'\0');
    field->SetFieldType(TLmFieldType(std::max(0, cboType->currentData().toInt())));
    field->SetDesignation(TDesignation(std::max(0, cboDesignation->currentData().toInt())));
    return true;
}

void TFrmLoginField::UpdateGenerate()
{
    btnGenerate->setEnabled(cboType->currentData().toInt() == ftPassword ||
                            cboDesignation->currentData().toInt() == dPassword);
}

void TFrmLoginField::Generate()
{
    // Stays empty on Cancel, and the value edit then keeps its text.
    std::optional<QString> password;
    if (GeneratorDialog) {
        password = GeneratorDialog(this);
    } else {
        TFrmGeneratePassword dialog(this);
        if (dialog.ShowModal(TLoopSite::LoginFieldGenerator) == mrOk)
            password = dialog.Password();
    }
    if (password) {
        edtValue->WriteText(*password);
        password->fill(u'\0');
    }
}

} // namespace lm
