// One web-form field of a login: name, value, type and designation, with the generator for
// password fields.
#pragma once

#include "ui/uForm.h"

#include <functional>
#include <optional>

class QComboBox;
class QPushButton;

namespace lm {

class TTntEdit;
namespace webform {
class TLmField;
}

class TFrmLoginField : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmLoginField(QWidget* owner = nullptr);
    ~TFrmLoginField() override;

    // Both false when no field is given.
    bool LoadField(const webform::TLmField* field);
    bool StoreField(webform::TLmField* field) const;
    // Generate is offered for a password by type or by designation.
    void UpdateGenerate();
    void Generate();

    // Shows the generator and gives its password, or nothing on Cancel; tests answer it.
    std::function<std::optional<QString>(QWidget* owner)> GeneratorDialog;

    TTntEdit* edtName = nullptr;
    TTntEdit* edtValue = nullptr;
    QComboBox* cboType = nullptr;
    QComboBox* cboDesignation = nullptr;
    QPushButton* btnGenerate = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace lm
