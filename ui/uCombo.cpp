/*
 * Hooks the combo box into the accessibility factory and supplies its role and name.
 */
#include "ui/uCombo.h"

namespace lm {

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent)
{
    InstallAccessibleFactory();
}

TAccessibleFields TComboBox::AccessibleFields() const
{
    return {TAccessibleRole::ComboBox, false, AccessibleName};
}

} // namespace lm
