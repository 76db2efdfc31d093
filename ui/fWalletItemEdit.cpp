/*
 * Edits a wallet item's title, icon, notes, tags, browser scope and template sections. LoadItem
 * copies the item into the controls, decides which rows its kind shows, places them and then
 * rebuilds the sections; SaveItem writes everything back inside one Modify call. Sections start at
 * SectionsTop, below the fixed rows, and the form's height is released by ClientHeightFor and
 * pinned again by SectionsLaidOut. Two members carry state from load to save: m_iconChange, the
 * last thing done to the icon, and m_defaultTemplate, the template of a new item.
 */
#include "ui/fWalletItemEdit.h"

#include "foundation/uTranslate.h"
#include "ui/fDetailBase.h"
#include "ui/fNoteEdit.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "ui/uLayoutLock.h"
#include "ui/uMemo.h"
#include "ui/uTagEditor.h"
#include "vault/uItems.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace lm {

namespace {

constexpr int kDesignWidth = 584;
constexpr int kDesignHeight = 238;
constexpr int kMinimumWidth = 441;
// Left edge of the value column. Labels run from 8 to 8 pixels short of it, and their right
// alignment sets the captions against the values.
constexpr int kLeft = 112;

QLabel* NewLabel(QWidget* parent, const char* name, const char* caption)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    SetLabelAutoSize(label, false);
    return label;
}

} // namespace

bool WalletShowsScope(int kind)
{
    // Only the low seven bits count: 2 qualifies and so does 130, since 130 & 127 is 2, while 3
    // does not.
    return (kind & 127) == 2;
}

// Null gives false, as the cast of a null pointer is null.
bool WalletShowsIconControls(const TLmItem* item)
{
    return dynamic_cast<const TLmSoftwareItem*>(item) != nullptr;
}

TFrmWalletItemEdit::TFrmWalletItemEdit(QWidget* owner, TKeychain* keychain) : TFrmEditBase(owner, keychain)
{
    setObjectName(QStringLiteral("FrmWalletItemEdit"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    imgCropped->hide();
    // 584 - 112 - 8 = 464, the same width resizeEvent works out from the form's width; the two
    // must agree or the controls jump at the first resize.
    const int w = Scale(kDesignWidth - kLeft - 8);
    lblTitle->setGeometry(Scale(8), Scale(16), Scale(kLeft - 16), Scale(22));
    edtTitle->setGeometry(Scale(kLeft), Scale(16), w, Scale(22));

    lblThumb = NewLabel(this, "lblThumb", LM_TR_NOOP("Icon:"));
    pnlThumb = new QWidget(this);
    pnlThumb->setObjectName(QStringLiteral("pnlThumb"));
    pnlThumb->setGeometry(Scale(kLeft), Scale(46), Scale(27), Scale(27));
    imgThumb = new QLabel(pnlThumb);
    imgThumb->setObjectName(QStringLiteral("imgThumb"));
    imgThumb->setGeometry(Scale(2), Scale(2), Scale(23), Scale(23));
    imgThumb->setScaledContents(true);
    // QLabel has no double-click signal, so eventFilter watches for the event.
    imgThumb->installEventFilter(this);
    lblThumb->setGeometry(Scale(8), Scale(51), Scale(kLeft - 16), Scale(18));
    btnSelectThumb = new QPushButton(QString::fromUtf8(LM_TR_NOOP("Select Icon")), this);
    btnSelectThumb->setObjectName(QStringLiteral("btnSelectThumb"));
    btnSelectThumb->setIcon(QIcon(QPixmap::fromImage(ControlGlyph(u"icon"))));
    btnSelectThumb->setGeometry(Scale(kLeft + 35), Scale(47), Scale(110), Scale(25));
    btnDeleteThumb = new QPushButton(QString::fromUtf8(LM_TR_NOOP("Delete Icon")), this);
    btnDeleteThumb->setObjectName(QStringLiteral("btnDeleteThumb"));
    btnDeleteThumb->setIcon(QIcon(QPixmap::fromImage(ControlGlyph(u"delete"))));
    btnDeleteThumb->setGeometry(Scale(kLeft + 35 + 116), Scale(47), Scale(110), Scale(25));
    connect(btnSelectThumb, &QPushButton::clicked, this, [this] { SelectIcon(); });
    connect(btnDeleteThumb, &QPushButton::clicked, this, [this] { DeleteIcon(); });

    lblNote = NewLabel(this, "lblNote", LM_TR_NOOP("Notes:"));
    edtNote = new TTntMemo(this);
    edtNote->setObjectName(QStringLiteral("edtNote"));
    edtNote->AccessibleName = Translate("Notes");
    edtNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtNote->setMinimumHeight(Scale(45));
    edtNote->Resizable = true;
    // This y is provisional and the same as the icon row's; PlaceVertically moves the notes and
    // the rows after them once the visible rows are known.
    edtNote->setGeometry(Scale(kLeft), Scale(46), w, Scale(45));
    lblNote->setBuddy(edtNote);
    lblTags = NewLabel(this, "lblTags", LM_TR_NOOP("Tags:"));
    pnlTagEdit = new QWidget(this);
    pnlTagEdit->setObjectName(QStringLiteral("pnlTagEdit"));
    pnlTagEdit->setGeometry(Scale(kLeft), Scale(97), w, Scale(36));
    TagEditor = CreateTagEditor(pnlTagEdit);
    lblScope = NewLabel(this, "lblScope", LM_TR_NOOP("Scope:"));
    chkDisplay = new QCheckBox(QString::fromUtf8(LM_TR_NOOP("Display in web browser")), this);
    chkDisplay->setObjectName(QStringLiteral("chkDisplay"));
    chkDisplay->setGeometry(Scale(kLeft), Scale(141), w, Scale(20));
    lblScope->setBuddy(chkDisplay);

    btnAdd = new QPushButton(QString::fromUtf8(LM_TR_NOOP("Add")) + QStringLiteral(" \u25BE"), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setIcon(QIcon(QPixmap::fromImage(ControlGlyph(u"add"))));
    btnAdd->resize(Scale(80), Scale(25));
    pmAdd = new QMenu(this);
    pmAdd->setObjectName(QStringLiteral("pmAdd"));
    mnuIcon = pmAdd->addAction(QString::fromUtf8(LM_TR_NOOP("Icon...")));
    mnuIcon->setObjectName(QStringLiteral("mnuIcon"));
    mnuSection = pmAdd->addAction(QString::fromUtf8(LM_TR_NOOP("Section...")));
    mnuSection->setObjectName(QStringLiteral("mnuSection"));
    mnuAttachment = pmAdd->addAction(QString::fromUtf8(LM_TR_NOOP("Attachment...")));
    mnuAttachment->setObjectName(QStringLiteral("mnuAttachment"));
    connect(btnAdd, &QPushButton::clicked, this,
            [this] { pmAdd->popup(btnAdd->mapToGlobal(btnAdd->rect().bottomLeft())); });
    connect(mnuIcon, &QAction::triggered, this, [this] { SelectIcon(); });
    connect(mnuSection, &QAction::triggered, this, [this] { AddSection(); });
    connect(mnuAttachment, &QAction::triggered, this, [this] { AddAttachments(); });

    setMinimumWidth(Scale(kMinimumWidth));
    resize(Scale(kDesignWidth), Scale(kDesignHeight));
    // The user can change the width but not the height, which follows from the sections.
    setFixedHeight(Scale(kDesignHeight));
    FormCreated();
}

std::unique_ptr<TFrmWalletItemEdit> TFrmWalletItemEdit::CreateNew(QWidget* owner, bool isNew,
                                                                  TKeychain* keychain)
{
    auto form = std::make_unique<TFrmWalletItemEdit>(owner, keychain);
    // Must be set before Template() is first asked, because the flag decides between the default
    // template and the item's own.
    form->m_isNew = isNew;
    return form;
}

int TFrmWalletItemEdit::ItemClass() const
{
    return TLmWalletItem::ClassKind;
}

bool TFrmWalletItemEdit::CanEdit(TLmItem* item)
{
    return dynamic_cast<TLmCustomWalletItem*>(item) != nullptr;
}

void TFrmWalletItemEdit::LoadItem(TLmItem* item)
{
    if (!item)
        return;
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    item->BeginUpdate();
    // Ends the update and restores painting on every way out, exceptions included. Painting comes
    // last, and only if it was on before.
    struct TEnd
    {
        TFrmWalletItemEdit* form;
        TLmItem* item;
        bool updates;
        ~TEnd()
        {
            item->EndUpdate();
            form->setUpdatesEnabled(updates);
        }
    } end{this, item, updates};
    // Cleared for each load; otherwise the default template or icon change of an earlier item
    // would be applied to this one.
    m_defaultTemplate.reset();
    // 0 means untouched, 1 deleted, 2 chosen. Only the last action counts, so choosing an icon
    // after deleting one ends as 2.
    m_iconChange = 0;
    TFrmEditBase::LoadItem(item);
    const bool icons = WalletShowsIconControls(item);
    for (QWidget* control : {static_cast<QWidget*>(lblThumb), pnlThumb, static_cast<QWidget*>(btnDeleteThumb),
                             static_cast<QWidget*>(btnSelectThumb)})
        control->setVisible(icons);
    ShowIcon(true);
    const bool scope = WalletShowsScope(item->GetKind());
    chkDisplay->setEnabled(scope);
    chkDisplay->setVisible(scope);
    lblScope->setVisible(scope);
    // Has to follow the setVisible calls above, because it tests which rows are shown, and precede
    // RebuildSections, because SectionsTop measures the rows it places.
    PlaceVertically();
    setWindowTitle(item->GetKindName());
    // Tags are kept one to a line. Empty lines are dropped, so "a\n\nb" gives two tags and an
    // empty text gives none rather than one blank tag.
    TagEditor->SetTags(item->GetTags().split(u'\n', Qt::SkipEmptyParts));
    edtNote->setPlainText(item->GetNotes());
    // Scope 3 is the one value shown as unticked; every other value shows as ticked.
    chkDisplay->setChecked(item->GetScope() != 3);
    RebuildSections(RemovedNothing);
    // The section controls are new after each rebuild, so the tab order from the last of them to
    // Add is set again.
    if (!ValueControls().isEmpty())
        setTabOrder(ValueControls().last(), btnAdd);
}

void TFrmWalletItemEdit::PlaceVertically()
{
    // isVisibleTo answers as if the form were already shown; isVisible would be false for every
    // control while the form is hidden. At a scale of 1 the notes go to 47 + 25 + 8 = 80 below the
    // icon buttons, or to 16 + 22 + 8 = 46 below the title.
    const QWidget* above =
        btnSelectThumb->isVisibleTo(this) ? static_cast<QWidget*>(btnSelectThumb) : edtTitle;
    edtNote->move(edtNote->x(), above->geometry().bottom() + 1 + Scale(8));
    lblNote->setGeometry(Scale(8), edtNote->y() + Scale(3), Scale(kLeft - 16), Scale(18));
    pnlTagEdit->move(pnlTagEdit->x(), edtNote->geometry().bottom() + 1 + Scale(6));
    lblTags->setGeometry(Scale(8), pnlTagEdit->y() + Scale(3), Scale(kLeft - 16), Scale(18));
    // A hidden scope row takes no space: it is left where it was, and SectionsTop then measures
    // from the tags.
    if (chkDisplay->isVisibleTo(this)) {
        chkDisplay->move(chkDisplay->x(), pnlTagEdit->geometry().bottom() + 1 + Scale(8));
        lblScope->setGeometry(Scale(8), chkDisplay->y() + Scale(1), Scale(kLeft - 16), Scale(18));
    }
}

void TFrmWalletItemEdit::ShowIcon(bool refresh)
{
    TLmItem* item = Item();
    QString file;
    if (item) {
        // A failure to get the icon file counts as having no icon, so the item can still be loaded
        // and edited.
        try {
            file = item->Format().ItemIconFile(item->GetUUID(), refresh);
        } catch (const std::exception&) {
            file.clear();
        }
    }
    const QFileInfo info(file);
    // A missing or zero-length file counts as no icon, which leaves nothing to delete.
    btnDeleteThumb->setEnabled(!file.isEmpty() && info.exists() && info.size() > 0);
    imgThumb->clear();
    if (!file.isEmpty()) {
        const QImage picture = LoadItemPicture(file, QSize(1, 1));
        if (!picture.isNull())
            imgThumb->setPixmap(QPixmap::fromImage(picture));
    }
}

void TFrmWalletItemEdit::SelectIcon()
{
    // When no icon is chosen, the picture and any earlier pending change stay as they are.
    if (ChooseIcon()) {
        m_iconChange = 2;
        ShowIcon(false);
    }
}

void TFrmWalletItemEdit::DeleteIcon()
{
    TLmItem* item = Item();
    if (!item)
        return;
    // DeleteItemIcon is called at once, while the matching SetItemIcon waits for SaveItem.
    item->Format().DeleteItemIcon(item->GetUUID());
    m_iconChange = 1;
    ShowIcon(false);
}

int TFrmWalletItemEdit::SectionsTop()
{
    const QWidget* above = chkDisplay->isVisibleTo(this) ? static_cast<QWidget*>(chkDisplay) : pnlTagEdit;
    return above->geometry().bottom() + 1 + Scale(8);
}

// More than a calculation: setFixedHeight has set both the minimum and the maximum, and either
// would hold back the new height, so both are lifted before the result is returned.
int TFrmWalletItemEdit::ClientHeightFor(int y)
{
    // The layout sets the height; SectionsLaidOut fixes it again.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    // Below y come a gap of 8, the button row and a margin of 6.
    return y + Scale(8) + btnOK->height() + Scale(6);
}

void TFrmWalletItemEdit::SectionsLaidOut()
{
    // Only the layout changes the height, never the user.
    setFixedHeight(height());
}

// A new item's default template is fetched on first use and then kept, so repeated calls return
// the same object. The form owns it, and the pointer is good only until LoadItem or SaveItem
// resets it. Without an item the result is null.
TLmCustomTemplate* TFrmWalletItemEdit::Template()
{
    if (!m_isNew)
        return TFrmEditBase::Template();
    if (!m_defaultTemplate && Item())
        m_defaultTemplate = Item()->GetDefaultTemplate();
    return m_defaultTemplate.get();
}

void TFrmWalletItemEdit::SaveItem()
{
    TLmItem* item = Item();
    if (!item)
        return;
    item->Modify([&] {
        TFrmEditBase::SaveItem();
        item->SetTags(TrimRight(TagEditor->Tags().join(u'\n')));
        item->SetNotes(TrimRight(edtNote->toPlainText()));
        // Scope is written only when the tick no longer matches it, so other values survive: scope
        // 2 left ticked stays 2, not 0. Unticking it writes 3, and ticking an item of scope 3
        // writes 0. Kinds with a hidden check box keep their scope this way too, as LoadItem set
        // the tick from it.
        if (chkDisplay->isChecked() != (item->GetScope() != 3))
            item->SetScope(chkDisplay->isChecked() ? 0 : 3);
        ApplySectionEdits();
        // A deletion stores an empty value and a choice stores the current icon file; with 0 the
        // stored icon is not touched.
        if (m_iconChange == 1)
            item->Format().SetItemIcon(item->GetUUID(), {});
        else if (m_iconChange == 2)
            item->Format().SetItemIcon(item->GetUUID(), item->Format().ItemIconFile(item->GetUUID(), false));
    });
    // The templates may go only now, after ApplySectionEdits; pointers obtained from Template()
    // for a new item are invalid from here on.
    ReleaseTemplate();
    m_defaultTemplate.reset();
}

void TFrmWalletItemEdit::showEvent(QShowEvent* event)
{
    TFrmEditBase::showEvent(event);
    FitOnScreen(true, nullptr);
}

void TFrmWalletItemEdit::resizeEvent(QResizeEvent* event)
{
    TFrmEditBase::resizeEvent(event);
    // btnAdd is created after the other controls resized here, so once it is set they all exist.
    if (!btnAdd)
        return;
    // At the minimum width of 441 the value column is still 441 - 120 = 321 wide.
    const int w = width() - Scale(kLeft + 8);
    for (QWidget* control : {static_cast<QWidget*>(edtTitle), static_cast<QWidget*>(edtNote), pnlTagEdit,
                             static_cast<QWidget*>(chkDisplay)})
        control->resize(w, control->height());
    btnAdd->move(Scale(8), btnOK->y());
}

bool TFrmWalletItemEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgThumb && event->type() == QEvent::MouseButtonDblClick) {
        SelectIcon();
        // Returning true ends the event here; all other events go on to the base class, which may
        // be watching widgets of its own.
        return true;
    }
    return TFrmEditBase::eventFilter(watched, event);
}

} // namespace lm
