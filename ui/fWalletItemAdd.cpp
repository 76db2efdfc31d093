/*
 * Lets the user pick one template from a two-level tree; the caller reads the choice back through
 * GetSelectedTemplate. BuildTree has GroupKinds sort the templates by group caption and stores a
 * number in each node: the template's index, or -1 for a group. The Add button and the double
 * click both depend on that number, so the template list must not be reordered while the dialog is
 * open.
 */
#include "ui/fWalletItemAdd.h"

#include "foundation/uConstants.h"
#include "foundation/uResourceImages.h"
#include "foundation/uTranslate.h"
#include "vault/uResourceTemplate.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

namespace lm {

namespace {

constexpr int kDesignWidth = 320;
constexpr int kDesignHeight = 300;

} // namespace

// The spelling met first becomes the group's caption. For example, "Web", "Bank", "web" give two
// groups: "Web" with templates 0 and 2, and "Bank" with template 1.
std::vector<TKindGroup> GroupKinds(const QList<QString>& groupCaptions)
{
    std::vector<TKindGroup> groups;
    for (int i = 0; i < groupCaptions.size(); ++i) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const TKindGroup& group) {
            return group.Caption.compare(groupCaptions[i], Qt::CaseInsensitive) == 0;
        });
        if (it == groups.end()) {
            groups.push_back({groupCaptions[i], {}});
            // push_back may move the vector's storage and leave the old iterator invalid, so it is
            // taken anew, pointing at the group just added.
            it = groups.end() - 1;
        }
        it->Templates.push_back(i);
    }
    return groups;
}

TFrmWalletItemAdd::TFrmWalletItemAdd(QWidget* owner, const QString& name, const TResourceTemplates* templates)
    : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_templates(templates)
{
    setObjectName(QStringLiteral("FrmWalletItemAdd"));
    setWindowTitle(TranslateFormat("Add %s Item", {name}));
    SetBottomBand(true);
    imgSmallTux = new QLabel(this);
    imgSmallTux->setObjectName(QStringLiteral("imgSmallTux"));
    imgSmallTux->setGeometry(Scale(8), Scale(8), Scale(64), Scale(67));
    imgSmallTux->setAlignment(Qt::AlignCenter);
    QImage picture = LoadResourceImage(u"SmallTux");
    if (picture.isNull())
        picture = LoadResourceImage(u"lockmere-48px");
    imgSmallTux->setPixmap(QPixmap::fromImage(picture));

    lblTitle1 = new QLabel(windowTitle(), this);
    lblTitle1->setObjectName(QStringLiteral("lblTitle1"));
    QFont bold(QStringLiteral("Tahoma"));
    bold.setPixelSize(Scale(16));
    bold.setBold(true);
    lblTitle1->setFont(bold);
    lblTitle1->setGeometry(Scale(80), Scale(12), Scale(kDesignWidth - 88), Scale(24));
    lblTitle2 =
        new QLabel(QString::fromUtf8(LM_TR_NOOP("Choose the type of the item you want to create:")), this);
    lblTitle2->setObjectName(QStringLiteral("lblTitle2"));
    lblTitle2->setWordWrap(true);
    lblTitle2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblTitle2->setGeometry(Scale(80), Scale(40), Scale(kDesignWidth - 88), Scale(34));

    TV = new QTreeWidget(this);
    TV->setObjectName(QStringLiteral("TV"));
    TV->setHeaderHidden(true);
    TV->setRootIsDecorated(false);
    TV->setIndentation(Scale(19));
    TV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TV->setIconSize(QSize(16, 16));
    // The tree stops 8 pixels above the bottom band: from its top at 82 it gets 300 - 82 - 8 =
    // 210, less the band's height.
    TV->setGeometry(Scale(8), Scale(82), Scale(kDesignWidth - 16),
                    Scale(kDesignHeight - 82 - 8) - BottomBandHeight());

    btnAdd = new QPushButton(QString::fromUtf8(LM_TR_NOOP("Add")), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setDefault(true);
    // The qualifier is needed: inside the class the plain name finds the form's own
    // SetModalResult, the one TVDblClick calls, and that hides the free function taking a button.
    lm::SetModalResult(btnAdd, mrOk);
    btnCancel = new QPushButton(QString::fromUtf8(LM_TR_NOOP("Cancel")), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    lm::SetModalResult(btnCancel, mrCancel);
    SetCancelButton(btnCancel);
    // Centres the 25-pixel buttons vertically in the bottom band.
    const int top = Scale(kDesignHeight) - BottomBandHeight() + (BottomBandHeight() - Scale(25)) / 2;
    btnCancel->setGeometry(Scale(kDesignWidth - 8 - 75), top, Scale(75), Scale(25));
    btnAdd->setGeometry(Scale(kDesignWidth - 8 - 75 - 6 - 75), top, Scale(75), Scale(25));

    setFixedSize(Scale(kDesignWidth), Scale(kDesignHeight));
    // The tree is filled before its signals are connected, so selecting the first template does
    // not call TVChange; the explicit call further down sets Add's first state instead.
    BuildTree();
    connect(TV, &QTreeWidget::currentItemChanged, this, [this] { TVChange(); });
    connect(TV, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) { TVDblClick(node); });
    // A double click on a group neither folds it nor chooses anything.
    TV->setExpandsOnDoubleClick(false);
    TVChange();
    FormCreated();
    if (owner)
        CenterOnWindow(owner->window());
}

TFrmWalletItemAdd::~TFrmWalletItemAdd() = default;

void TFrmWalletItemAdd::BuildTree()
{
    // Without templates the tree stays empty, GetSelectedTemplate returns nullptr and Add stays
    // disabled.
    if (!m_templates)
        return;
    QList<QString> captions;
    // images and captions are both filled in template order, so a template's index, which
    // GroupKinds hands back, is valid for either of them.
    std::vector<int> images;
    for (qsizetype i = 0; i < m_templates->Count(); ++i) {
        const TLmResourceTemplate* temp = m_templates->GetTemplate(i);
        images.push_back(IL.AddResourceImage(CategoryIconName(temp->Kind(), 16), false));
        QString caption;
        temp->GetGroupCaption(caption);
        captions.append(caption);
    }
    QTreeWidgetItem* firstTemplate = nullptr;
    for (const TKindGroup& group : GroupKinds(captions)) {
        auto* top = new QTreeWidgetItem(TV, QStringList{group.Caption});
        top->setData(0, Qt::UserRole, -1);
        // A group borrows the icon of its first template. front() is valid because GroupKinds adds
        // an index to a group as soon as it creates it, so no group is empty.
        top->setIcon(0, IL.Icon(images[size_t(group.Templates.front())]));
        for (int index : group.Templates) {
            auto* child =
                new QTreeWidgetItem(top, QStringList{m_templates->GetTemplate(index)->GetCaption()});
            child->setData(0, Qt::UserRole, index);
            child->setIcon(0, IL.Icon(images[size_t(index)]));
            // Template 0 is the first one GroupKinds sees, so this node is always the first child
            // of the first group.
            if (index == 0)
                firstTemplate = child;
        }
    }
    TV->expandAll();
    if (firstTemplate)
        TV->setCurrentItem(firstTemplate);
    // The selected node is a child, and scrolling to it need not show the heading above it, so the
    // first group is brought to the top afterwards.
    if (TV->topLevelItemCount() > 0)
        TV->scrollToItem(TV->topLevelItem(0), QAbstractItemView::PositionAtTop);
}

int TFrmWalletItemAdd::NodeData(const QTreeWidgetItem* node) const
{
    // A missing node gives the same -1 as a group, so callers need only one test for both.
    return node ? node->data(0, Qt::UserRole).toInt() : -1;
}

TLmResourceTemplate* TFrmWalletItemAdd::GetSelectedTemplate() const
{
    const int index = NodeData(TV->currentItem());
    // Covers a missing list, a group or empty selection (-1), and an index past the end.
    if (!m_templates || index < 0 || index >= m_templates->Count())
        return nullptr;
    return m_templates->GetTemplate(index);
}

void TFrmWalletItemAdd::TVChange()
{
    btnAdd->setEnabled(GetSelectedTemplate() != nullptr);
}

void TFrmWalletItemAdd::TVDblClick(QTreeWidgetItem* node)
{
    // A group fails the last test because its number is -1. The node must also be the current one,
    // since the dialog's result is read from the current item and not from the node clicked.
    if (node && node == TV->currentItem() && GetSelectedTemplate())
        SetModalResult(mrOk);
}

} // namespace lm
