// The column dialog of the delimited-text import: which of the file's columns holds the title,
// user name, password, URL, description and the two field names. A column holds one role.
#pragma once

#include "ui/uForm.h"

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lm {

class TFrmColumns : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmColumns(QWidget* owner = nullptr);

    // Fills every list with the file's column names, none chosen.
    void SetColumnNames(const QStringList& names);
    // The lists in role order; each list's property "tag" holds its role (1 to 7).
    const std::array<QComboBox*, 7>& Lists() const { return m_lists; }

    QLabel* imgCropped;
    QComboBox* cboTitle;
    QComboBox* cboUserName;
    QComboBox* cboPassword;
    QComboBox* cboLocation;
    QComboBox* cboDescription;
    QComboBox* cboUserNameFieldName;
    QComboBox* cboPasswordFieldName;
    QCheckBox* chkSeparator;
    QLineEdit* edtSeparator;
    QPushButton* btnOK;
    QPushButton* btnCancel;

  private:
    void ListChanged(int changed);
    void SeparatorClicked();

    std::array<QComboBox*, 7> m_lists{};
    bool m_applying = false;
};

} // namespace lm
