/*
 * Assigns the columns of a delimited file to seven roles, one drop-down list per role.
 * SetColumnNames loads the same names into each list with nothing chosen. From then on a choice
 * runs through ListChanged, which gathers the seven selections, passes them to ApplyColumnRole,
 * clears the lists whose entry is empty afterwards and enables OK when ColumnsComplete accepts the
 * result. While the code itself changes the lists, m_applying keeps their signals from starting
 * that cycle again.
 */
#include "shell/fColumns.h"

#include "foundation/uResourceImages.h"
#include "foundation/uTranslate.h"
#include "shell/uPaneRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace lm {

TFrmColumns::TFrmColumns(QWidget* owner) : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmColumns"));
    setWindowTitle(Translate("Select Columns"));
    UseDialogFont();

    imgCropped = new QLabel(this);
    imgCropped->setObjectName(QStringLiteral("imgCropped"));
    imgCropped->setPixmap(QPixmap::fromImage(LoadResourceImage(u"lockmere-48px")));
    imgCropped->setGeometry(Scale(12), Scale(12), Scale(48), Scale(48));

    struct Row
    {
        const char* label;
        const char* name;
    };
    // The order is the role order: a row's index goes to ListChanged, its tag is one higher
    // (cboPassword has index 2 and tag 3), and the named members below are picked by these same
    // indexes. Moving a row means changing them too.
    static const Row rows[7] = {
        {"Title*:", "cboTitle"},
        {"Username*:", "cboUserName"},
        {"Password*:", "cboPassword"},
        {"URL:", "cboLocation"},
        {"Description:", "cboDescription"},
        {"Username field name:", "cboUserNameFieldName"},
        {"Password field name:", "cboPasswordFieldName"},
    };
    const int labelLeft = Scale(76), listLeft = Scale(220), listWidth = Scale(200), rowHeight = Scale(30);
    int top = Scale(14);
    for (int i = 0; i < 7; ++i) {
        auto* label = new QLabel(Translate(rows[i].label), this);
        label->move(labelLeft, top + Scale(4));
        auto* list = new QComboBox(this);
        list->setObjectName(QString::fromLatin1(rows[i].name));
        list->setProperty("tag", i + 1);
        list->setGeometry(listLeft, top, listWidth, Scale(23));
        label->setBuddy(list);
        connect(list, &QComboBox::currentIndexChanged, this, [this, i] { ListChanged(i); });
        m_lists[std::size_t(i)] = list;
        top += rowHeight;
        // The separator row goes directly below the title. In unscaled units the title is at 14,
        // the separator at 44 and the user name at 74.
        if (i == 0) {
            chkSeparator = new QCheckBox(Translate("Contains Folder Name Separator:"), this);
            chkSeparator->setObjectName(QStringLiteral("chkSeparator"));
            chkSeparator->move(labelLeft, top + Scale(2));
            edtSeparator = new QLineEdit(QStringLiteral("\\"), this);
            edtSeparator->setObjectName(QStringLiteral("edtSeparator"));
            edtSeparator->setGeometry(listLeft + Scale(90), top, Scale(40), Scale(23));
            edtSeparator->setEnabled(false);
            // The clicked signal comes from a user's click but not from setChecked, so code that
            // ticks the box must enable the edit itself.
            connect(chkSeparator, &QCheckBox::clicked, this, &TFrmColumns::SeparatorClicked);
            top += rowHeight;
        }
    }
    cboTitle = m_lists[0];
    cboUserName = m_lists[1];
    cboPassword = m_lists[2];
    cboLocation = m_lists[3];
    cboDescription = m_lists[4];
    cboUserNameFieldName = m_lists[5];
    cboPasswordFieldName = m_lists[6];

    btnOK = new QPushButton(Translate("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->setEnabled(false);
    btnOK->setGeometry(listLeft + listWidth - Scale(160), top + Scale(8), Scale(75), Scale(25));
    lm::SetModalResult(btnOK, mrOk);
    btnCancel = new QPushButton(Translate("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(listLeft + listWidth - Scale(75), top + Scale(8), Scale(75), Scale(25));
    lm::SetModalResult(btnCancel, mrCancel);
    SetCancelButton(btnCancel);
    // The height follows from the rows placed: unscaled, eight of them end at 14 + 8 * 30 = 254,
    // which gives 302.
    setFixedSize(listLeft + listWidth + Scale(16), top + Scale(48));

    FormCreated();
}

void TFrmColumns::SetColumnNames(const QStringList& names)
{
    // Filling an empty combo box selects its first entry and signals a change. Without the flag,
    // ListChanged would run while some lists still hold old names.
    m_applying = true;
    for (QComboBox* list : m_lists) {
        list->clear();
        list->addItems(names);
        list->setCurrentIndex(-1);
    }
    m_applying = false;
    // ListChanged was held back above, so OK has to be reset here.
    btnOK->setEnabled(false);
}

void TFrmColumns::ListChanged(int changed)
{
    if (m_applying)
        return;
    QStringList selections;
    // An unset list gives an empty string, which keeps each entry at its role's index.
    for (QComboBox* list : m_lists)
        selections << (list->currentIndex() >= 0 ? list->currentText() : QString());
    ApplyColumnRole(selections, changed);
    // Clearing a list signals a change as well, which would call this method again from inside the
    // loop.
    m_applying = true;
    for (std::size_t i = 0; i < m_lists.size(); ++i)
        if (selections.at(int(i)).isEmpty())
            m_lists[i]->setCurrentIndex(-1);
    m_applying = false;
    btnOK->setEnabled(ColumnsComplete(selections));
}

void TFrmColumns::SeparatorClicked()
{
    edtSeparator->setEnabled(chkSeparator->isChecked());
    if (edtSeparator->isEnabled()) {
        // With the old separator selected, the next key typed replaces it.
        edtSeparator->selectAll();
        edtSeparator->setFocus();
    }
}

} // namespace lm
