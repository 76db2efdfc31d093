// The domain-equivalence editor ("Domain matching"): the vault's domain groups, each a main
// domain with the domains that count as the same site, over TDomainListModel.
#pragma once

#include "foundation/uDomainList.h"
#include "ui/uForm.h"

#include <QColor>
#include <QIcon>

#include <functional>

class QComboBox;
class QListWidget;
class QPushButton;

namespace lm {

// A program picture ("add", "delete") in one colour.
QIcon TintedGlyph(const QString& name, const QColor& color);

class TFrmDomains : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmDomains(QWidget* owner = nullptr);

    void LoadDomains(const TJSONObject& json);
    TDomainListModel& Model() { return m_model; }
    QList<QStringList> GetRows() const { return m_model.Groups(); }

    // Asks for a text (title, prompt, in/out text); false when cancelled. A test sets its own.
    std::function<bool(const QString&, const QString&, QString&)> InputQuery;
    // Shows why a text was refused.
    std::function<void(const QString&)> ShowRefusal;

    QComboBox* cboRows;
    QListWidget* lbColumns;
    QPushButton* btnAddRow;
    QPushButton* btnDeleteRow;
    QPushButton* btnAddColumn;
    QPushButton* btnDeleteColumn;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    void btnAddRowClick();
    void btnDeleteRowClick();
    void btnAddColumnClick();
    void btnDeleteColumnClick();

  private:
    // Asks until the text is taken by `add` or the user cancels.
    void AskDomain(const std::function<bool(const QString&, TDomainCheck*)>& add);
    void ShowRows();
    void ShowColumns();
    void UpdateButtons();

    TDomainListModel m_model;
    bool m_filling = false;
};

} // namespace lm
