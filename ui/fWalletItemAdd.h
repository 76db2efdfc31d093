// The chooser of a new wallet or account item's kind: the built-in templates in a tree,
// grouped by their wallet group.
#pragma once

#include "ui/uForm.h"
#include "ui/uImages.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace lm {

class TLmResourceTemplate;
class TResourceTemplates;

// The tree's groups: each caption once (letter case ignored), in the order of its first
// template, with the indexes of its templates in list order.
struct TKindGroup
{
    QString Caption;
    std::vector<int> Templates;
};
std::vector<TKindGroup> GroupKinds(const QList<QString>& groupCaptions);

class TFrmWalletItemAdd : public TLmForm
{
    Q_OBJECT
  public:
    // `templates` must outlive the dialog.
    TFrmWalletItemAdd(QWidget* owner, const QString& name, const TResourceTemplates* templates);
    ~TFrmWalletItemAdd() override;

    // nullptr for a group node or no selection.
    TLmResourceTemplate* GetSelectedTemplate() const;

    QLabel* imgSmallTux = nullptr;
    QLabel* lblTitle1 = nullptr;
    QLabel* lblTitle2 = nullptr;
    QTreeWidget* TV = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnCancel = nullptr;
    TImageList IL{16, 16};

  private:
    void BuildTree();
    void TVChange();
    void TVDblClick(QTreeWidgetItem* node);
    int NodeData(const QTreeWidgetItem* node) const;

    const TResourceTemplates* m_templates;
};

} // namespace lm
