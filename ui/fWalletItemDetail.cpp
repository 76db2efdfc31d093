/*
 * Shows one item read-only, stacked from top to bottom: template fields, notes, attachments and
 * two time labels. ShowItem drives it all: it suspends painting, clears what the last item left,
 * builds controls for the disclosed sections and then places the permanent controls below them.
 * The constructor marks the permanent controls with a property, and ClearControls deletes every
 * direct child without that mark. A new permanent control must therefore exist before the marking
 * loop runs.
 */
#include "ui/fWalletItemDetail.h"

#include "foundation/uTranslate.h"
#include "ui/fNoteDetail.h"
#include "ui/uAttachments.h"
#include "ui/uControlBuilder.h"
#include "ui/uEdit.h"
#include "ui/uMemo.h"
#include "vault/uItems.h"

#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <algorithm>

namespace lm {

namespace {

constexpr int kValueLeft = 160;
constexpr int kValueWidth = 371;
constexpr int kSectionsTop = 42;
// What marks the frame's own controls, which ClearControls keeps.
constexpr char kDesigned[] = "lmDesigned";

QLabel* NewNameLabel(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    QPalette palette = label->palette();
    // Without a colour group, setColor sets the colour for all groups, so the caption looks dimmed
    // although the label stays enabled.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
    label->setPalette(palette);
    label->setGeometry(geometry);
    return label;
}

// The values' left edge: the designed one, or right of the longest field caption of the
// template, so that no caption is cut; the values keep their right edge and most of their width.
int ValueLeft(const QFontMetrics& metrics, TLmCustomSections* sections, int designed, int most)
{
    // At a scale of 1 the designed edge is 160 and the limit 160 + 371 / 3 = 283. A widest caption
    // of 100 leaves 160, one of 200 gives 200 + 11 = 211, and one of 400 stops at 283. Missing
    // sections leave widest at 0 and so the designed edge. The inner max keeps the upper bound
    // from falling below the lower one, which std::clamp does not allow.
    int widest = 0;
    for (int s = 0; sections && s < sections->Count(); ++s)
        if (TLmCustomFields* fields = sections->GetSection(s)->Fields())
            for (int f = 0; f < fields->Count(); ++f)
                widest = std::max(widest, metrics.horizontalAdvance(fields->GetField(f)->Title() + u':'));
    // The caption starts at the row gap (3) and ends 6 pixels before the value.
    return std::clamp(widest + 3 + 6 + 2, designed, std::max(designed, most));
}

QLabel* NewTimeLabel(QWidget* parent, const char* name, int x)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
    label->setPalette(palette);
    // Only x is final here; ShowItem sets the height and y once it knows where the attachment list
    // ends.
    label->move(x, 0);
    return label;
}

} // namespace

TFrmWalletItemDetail::TFrmWalletItemDetail(QWidget* owner) : TFrmDetailBase(owner)
{
    setObjectName(QStringLiteral("FrmWalletItemDetail"));
    resize(width(), Scale(167));
    const int left = Scale(kValueLeft);
    lblNote =
        NewNameLabel(this, "lblNote", LM_TR_NOOP("Notes:"), {Scale(3), Scale(45), Scale(151), Scale(18)});
    edtNote = new TTntMemo(this);
    edtNote->setObjectName(QStringLiteral("edtNote"));
    edtNote->setReadOnly(true);
    edtNote->setFrameShape(QFrame::NoFrame);
    edtNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edtNote->AccessibleName = Translate("Notes");
    edtNote->setGeometry(left, Scale(kSectionsTop), Scale(kValueWidth), Scale(20));
    lblAttachments = NewNameLabel(this, "lblAttachments", LM_TR_NOOP("Attachments:"),
                                  {Scale(3), Scale(71), Scale(151), Scale(18)});
    lvAttachments = new TTntListView(this);
    lvAttachments->setObjectName(QStringLiteral("lvAttachments"));
    lvAttachments->setGeometry(left, Scale(68), Scale(kValueWidth), Scale(58));
    // Reads m_item at the time of the call, so the list follows the item on show and gets null
    // after ForgetItem.
    lvAttachments->OnGetItem = [this](TTntListView*) -> TLmItem* { return m_item; };
    lblCreated = NewTimeLabel(this, "lblCreated", Scale(3));
    lblModified = NewTimeLabel(this, "lblModified", Scale(3));
    FrameCreated();
    // Runs after FrameCreated so that direct children made by the base class up to then are marked
    // too; an unmarked one would be deleted by the next ClearControls.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->setProperty(kDesigned, true);
}

int TFrmWalletItemDetail::ItemClass()
{
    return TLmWalletItem::ClassKind;
}

// Accepts every class derived from TLmCustomWalletItem, not only the kind that ItemClass reports;
// null gives false.
bool TFrmWalletItemDetail::CanShow(TLmItem* item)
{
    return dynamic_cast<TLmCustomWalletItem*>(item) != nullptr;
}

void TFrmWalletItemDetail::ClearControls()
{
    // The edits are emptied while they still exist, and the list is cleared before the loop below
    // deletes widgets it may point to.
    for (QWidget* control : std::as_const(m_fieldControls))
        if (auto* edit = qobject_cast<TTntEdit*>(control))
            edit->WriteText({});
    m_fieldControls.clear();
    // findChildren returns a list of its own, so deleting children does not disturb the walk.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->property(kDesigned).toBool())
            delete child;
    if (edtNote)
        edtNote->clear();
}

void TFrmWalletItemDetail::ShowItem(TLmItem* item)
{
    if (!item)
        return;
    QWidget* form = window();
    // In a maximized window only the pane's parent stops painting; otherwise the whole window
    // does. The earlier state is kept in `updates`, so a caller that had already stopped painting
    // does not find it switched on again.
    QWidget* locked = form && form->isMaximized() && parentWidget() ? parentWidget() : form;
    const bool updates = locked ? locked->updatesEnabled() : true;
    if (locked)
        locked->setUpdatesEnabled(false);
    item->BeginUpdate();
    // The destructor ends the update on every way out, exceptions included. EndUpdate comes first,
    // so whatever it sets off still happens with painting stopped.
    struct TEnd
    {
        QWidget* locked;
        TLmItem* item;
        bool updates;
        ~TEnd()
        {
            item->EndUpdate();
            if (locked)
                locked->setUpdatesEnabled(updates);
        }
    } end{locked, item, updates};

    m_item = dynamic_cast<TLmCustomWalletItem*>(item);
    TFrmDetailBase::ShowItem(item);
    ClearControls();
    edtNote->setPlainText(item->GetNotes());
    edtNote->resize(edtNote->width(), MemoHeight(edtNote));
    AdjustMemoTextRect(edtNote);

    int y = Scale(kSectionsTop);
    // Puts the column back to its designed place, since the item shown before may have moved it
    // and an item without a template does not reach the second call.
    PlaceValueColumn(Scale(kValueLeft));
    if (dynamic_cast<TLmTemplateItem*>(item)) {
        // `sections` points into this template, so the template must live until the controls have
        // been built.
        const std::unique_ptr<TLmCustomTemplate> temp = item->GetTemplate();
        TLmCustomSections* sections = temp ? temp->Sections() : nullptr;
        PlaceValueColumn(
            ValueLeft(fontMetrics(), sections, Scale(kValueLeft), Scale(kValueLeft + kValueWidth / 3)));
        TFieldBuild build;
        build.Parent = this;
        build.Item = item;
        build.DisplayMode = true;
        build.Left = edtNote->x();
        build.Width = edtNote->width();
        for (int i = 0; sections && i < sections->Count(); ++i) {
            if (!sections->GetSection(i)->IsDisclosed())
                continue;
            const QList<QWidget*> controls = CreateSectionControls(build, y, i, sections);
            m_fieldControls += controls;
        }
        // A child created under a parent that is already visible stays hidden until it is shown.
        for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!control->property(kDesigned).toBool())
                control->show();
    }
    const int belowNotes = PlaceNotes(lblNote, edtNote, y);
    lvAttachments->raise();
    FillAttachmentList(lvAttachments, *item);
    lvAttachments->move(lvAttachments->x(), belowNotes);
    lblAttachments->move(lblAttachments->x(), lvAttachments->y() + 3);
    lblCreated->setText(Translate("Created") + QStringLiteral(": ") +
                        FormatItemTime(item->GetCreated(), TimeLocale, TimeZone));
    lblModified->setText(Translate("Last modified on") + QStringLiteral(": ") +
                         FormatItemTime(item->GetUpdated(), TimeLocale, TimeZone));
    lblCreated->adjustSize();
    lblModified->adjustSize();
    // QRect's bottom() is the last row inside, hence the + 1 before the gap of 6: a list at 68
    // with height 58 has its bottom at 125, and the label goes to 132.
    lblCreated->move(lblCreated->x(), lvAttachments->geometry().bottom() + 1 + 6);
    lblModified->move(lblModified->x(), lblCreated->geometry().bottom() + 1 + 6);
    resize(width(), lblModified->geometry().bottom() + 1 + 6);
    setTabOrder(edtNote, lvAttachments);
}

void TFrmWalletItemDetail::PlaceValueColumn(int left)
{
    // The right edge is fixed at 160 + 371 = 531, so moving the left edge to 283 leaves a width of
    // 248. Captions start at 3 and end 6 before the values, which is the 9 taken off: 160 - 9 =
    // 151, the width the constructor gives them.
    const int right = Scale(kValueLeft + kValueWidth);
    for (QWidget* value : {static_cast<QWidget*>(edtNote), static_cast<QWidget*>(lvAttachments)})
        value->setGeometry(left, value->y(), right - left, value->height());
    for (QLabel* caption : {lblNote, lblAttachments})
        caption->resize(left - Scale(9), caption->height());
}

} // namespace lm
