// The program's combo box, which gives screen readers the name the program chose for it.
#pragma once

#include "ui/uAccessible.h"

#include <QComboBox>

namespace lm {

class TComboBox : public QComboBox, public IAccessibleControl
{
    Q_OBJECT
  public:
    explicit TComboBox(QWidget* parent = nullptr);

    QString AccessibleName;

    TAccessibleFields AccessibleFields() const override;
    QString AccessibleText() const override { return currentText(); }
};

} // namespace lm
