// The export window: the format and whether all or only the selected items go, with OK
// enabled by the rule its creator hands in.
#pragma once

#include "ui/uForm.h"

#include <functional>

class QComboBox;
class QPushButton;
class QRadioButton;

namespace lm {

class TFrmExport : public TLmForm
{
    Q_OBJECT
  public:
    // Whether OK is enabled for the format index and scope; without one, always.
    using TValidation = std::function<bool(int format, bool selectedOnly)>;

    explicit TFrmExport(QWidget* owner = nullptr, TValidation validation = {});

    int FormatIndex() const;
    bool SelectedOnly() const;

    QComboBox* cboFormat;
    QRadioButton* rbAll;
    QRadioButton* rbSelected;
    QPushButton* btnOK;
    QPushButton* btnCancel;

  private:
    void Changed();

    TValidation m_validation;
};

} // namespace lm
