/*
 * Lets the user edit an item's title and its template sections, with a box of value controls for
 * each section. Section buttons change the cached template at once and note what the item must
 * undo in a pending list, then post a rebuild. The rebuild snapshots the typed values by
 * section-and-field address, deletes the boxes and lays new ones out from the template. The form
 * is then fitted to its screen by scrolling, and after a posted `Rebuild` also by folding boxes.
 * The item's own sections change in `ApplySectionEdits`, which replays the pending list before it
 * writes the control values.
 */
#include "ui/fEditBase.h"

#include "foundation/uFileProcs.h"
#include "foundation/uRandom.h"
#include "foundation/uResourceImages.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "ui/fProgressDlg.h"
#include "ui/uAttachments.h"
#include "ui/uControlBuilder.h"
#include "ui/uControls.h"
#include "ui/uCustomIcon.h"
#include "ui/uEdit.h"
#include "ui/uLayoutLock.h"
#include "ui/uTagEditor.h"
#include "vault/uItems.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <map>
#include <numeric>
#include <vector>

namespace lm {

namespace {

// The builder's property for a value control's field address.
constexpr char kTag[] = "Tag";
constexpr int kDesignWidth = 384;
constexpr int kDesignHeight = 179;
// The least of the sections the panel shows when the screen is short.
constexpr int kLeastSectionsView = 80;
constexpr char kRightGap[] = "lmRightGap";

// A tag of 0 counts as a tag, since the first section's box carries it; so the property is tested
// for being set, not for its value.
bool HasTag(const QWidget* control)
{
    return control && control->property(kTag).isValid();
}

void SetTagOf(QWidget* control, int address)
{
    control->setProperty(kTag, address);
}

// Scrolls the whole control into view; of one taller than the view, the part with its text
// cursor. The area's own scroll brings only the cursor into view, which can leave most of an
// edit out.
void ShowWhole(QScrollArea& area, QWidget& control)
{
    const QWidget* content = area.widget();
    if (!content || !content->isAncestorOf(&control))
        return;
    constexpr int kMargin = 4;
    // A control fits when its height and a margin on both sides fit the view: one of 22 pixels
    // needs 30. A taller one cannot be shown whole, so the area's own scroll is left to choose the
    // part.
    if (control.height() + 2 * kMargin > area.viewport()->height()) {
        area.ensureWidgetVisible(&control, 0, kMargin);
        return;
    }
    const QPoint at = control.mapTo(content, QPoint(0, 0));
    // The point given is the control's centre and the margins are half its size, so the whole
    // rectangle comes into view. A control 22 high gets 11 + 4 = 15 pixels above and below its
    // centre, which leaves 4 clear at each edge.
    area.ensureVisible(at.x() + control.width() / 2, at.y() + control.height() / 2, control.width() / 2,
                       control.height() / 2 + kMargin);
}

// The section buttons are speed buttons in the same box too, so the fold button is told apart by
// the group box set on it. A section with a blank title gets no fold button and gives nullptr
// here; callers must allow for that.
TSpeedButton* CollapseButtonOf(const QGroupBox* box)
{
    for (auto* button : box->findChildren<TSpeedButton*>(Qt::FindDirectChildrenOnly))
        if (button->GroupBox() == box)
            return button;
    return nullptr;
}

class TDialogPrompts : public IEditorPrompts
{
  public:
    bool InputQuery(QWidget* owner, const QString& caption, const QString& prompt, QString& value) override
    {
        bool ok = false;
        const QString answer =
            ModalText(TLoopSite::EditorText, owner, caption, prompt, QLineEdit::Normal, value, &ok);
        // `value` changes only on acceptance, so a cancelled query leaves the caller's text as it
        // was.
        if (ok)
            value = answer;
        return ok;
    }
    QStringList OpenFiles(QWidget* owner, const QString& title, const QString& folder,
                          const QString& filter) override
    {
        return ModalOpenFileNames(TLoopSite::EditorFiles, owner, title, folder, filter);
    }
    void Beep() override { QApplication::beep(); }
};

// The slot is a function static, made on first use, so it does not depend on the order in which
// other statics are set up.
std::unique_ptr<IEditorPrompts>& PromptsSlot()
{
    static std::unique_ptr<IEditorPrompts> prompts;
    return prompts;
}

} // namespace

// Moves an address from before a removal to its place after it; -1 when its field is the one
// removed. With field 2 of section 1 gone, (1,3) becomes (1,2) and (2,3) stays; with section 1
// gone, (2,0) becomes (1,0).
int RemapAddress(int address, int origin)
{
    if (origin == RemovedNothing)
        return address;
    if (address == origin)
        return -1;
    int s = SectionOfAddress(address);
    int f = FieldOfAddress(address);
    // A field part of 0xFFFF marks the removal of a whole section, so later sections move up by
    // one and field numbers stay. The removed section has no value controls to remap, because the
    // delete button removes a section only when it has no fields.
    if (FieldOfAddress(origin) == 0xFFFF) {
        if (s > SectionOfAddress(origin))
            --s;
    } else if (s == SectionOfAddress(origin) && f > FieldOfAddress(origin)) {
        --f;
    }
    return FieldAddress(s, f);
}

// With three fields, index 0 cannot go up and index 2 cannot go down. An index outside the range,
// or an empty section, can go neither way.
bool CanMoveField(int index, int count, bool up)
{
    if (index < 0 || index >= count)
        return false;
    return up ? index >= 1 : index < count - 1;
}

void IEditorPrompts::Warn(QWidget* owner, const QString& text)
{
    const QString caption = owner ? owner->window()->windowTitle() : QString();
    ModalMessage(TLoopSite::EditorWarning, owner, QMessageBox::Warning,
                 caption.isEmpty() ? QStringLiteral("Lockmere") : caption, text);
}

// Makes the dialog prompts on first use, or again after the slot was set to null. The reference
// holds until the next `SetEditorPrompts`, which destroys the object it names.
IEditorPrompts& EditorPrompts()
{
    auto& slot = PromptsSlot();
    if (!slot)
        slot = std::make_unique<TDialogPrompts>();
    return *slot;
}

void SetEditorPrompts(std::unique_ptr<IEditorPrompts> prompts)
{
    PromptsSlot() = std::move(prompts);
}

namespace {

// The focusable controls below `parent` in reading order: its children row by row (a row
// being the controls whose tops lie within half a box's height), left to right in a row, each
// container's own controls together. The boxes in a scroll box keep their order, which is
// column by column.
void CollectTabStops(QWidget* parent, QList<QWidget*>& stops, bool byPosition = true)
{
    QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Menus and dialogs are children of the form as well, but they are windows with a tab order of
    // their own.
    children.removeIf([](const QWidget* child) { return child->isWindow(); });
    if (byPosition) {
        std::stable_sort(children.begin(), children.end(),
                         [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
        // A row is measured from its first control, not from the one before. Tops of 16, 20 and 40
        // give rows 16, 16 and 40, so a label or button set a few pixels lower stays in its row.
        constexpr int kRowSlack = 11;
        std::vector<int> rows;
        // Half of INT_MIN lies far above every real position, so the first child opens a row, and
        // adding the slack to it cannot overflow.
        int rowTop = INT_MIN / 2;
        for (const QWidget* child : std::as_const(children)) {
            if (child->y() >= rowTop + kRowSlack)
                rowTop = child->y();
            rows.push_back(rowTop);
        }
        // Indices are sorted instead of the widgets because the row of each child is kept in a
        // parallel vector. The stable sort leaves children with the same row and x in their
        // earlier order.
        std::vector<qsizetype> order(size_t(children.size()));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return rows[size_t(a)] != rows[size_t(b)] ? rows[size_t(a)] < rows[size_t(b)]
                                                      : children[a]->x() < children[b]->x();
        });
        QList<QWidget*> sorted;
        for (const qsizetype i : order)
            sorted << children[i];
        children = sorted;
    }
    for (QWidget* child : std::as_const(children)) {
        // The scroll area is tested first: it takes no focus itself, and its controls lie in the
        // inner widget. Only that widget's direct children keep their creation order; within each
        // box the search goes by position again.
        if (auto* area = qobject_cast<QScrollArea*>(child)) {
            if (area->widget())
                CollectTabStops(area->widget(), stops, false);
        } else if (child->focusPolicy() & Qt::TabFocus) {
            stops << child;
            // The tag editor hands the focus to its typing edit, which Tab leaves.
            if (auto* tags = qobject_cast<TTagEditor*>(child); tags && tags->Editor())
                stops << tags->Editor();
        } else if (!qobject_cast<QAbstractScrollArea*>(child)) {
            CollectTabStops(child, stops);
        }
    }
}

} // namespace

// --- snapshot ---

void TSectionSnapshot::Add(int address, const QString& text)
{
    // A second value for an address replaces the first. `Snapshot` relies on this when it stores
    // an address again after each of its parts.
    m_values[address] = NewSecureStringW(QStringView(text));
}

// An unknown address and an empty text both give an empty string, so a caller cannot tell them
// apart here.
QString TSectionSnapshot::Value(int address) const
{
    const auto it = m_values.find(address);
    if (it == m_values.end() || !it->second)
        return {};
    return it->second->Text();
}

// The result holds plain copies of texts that the snapshot keeps in secure strings, passwords
// among them. The caller has to end with `WipeValues`, as `LayOutSection` does through a guard.
TFieldValues TSectionSnapshot::Values() const
{
    TFieldValues values;
    for (const auto& [address, text] : m_values)
        values.insert(address, text ? text->Text() : QString());
    return values;
}

void TSectionSnapshot::WipeValues(TFieldValues& values)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        QString& text = it.value();
        // The characters are overwritten before the map is cleared, as clearing alone frees the
        // memory with the text still in it. The size is counted in bytes, two for each QChar.
        if (!text.isEmpty())
            SecureZero(text.data(), size_t(text.size()) * sizeof(QChar));
    }
    values.clear();
}

// --- section buttons ---

TSectionButton::TSectionButton(QGroupBox* box, TFrmEditBase* form) : TSpeedButton(box), m_form(form) {}

// Read from the box's tag at each call, so the button keeps no index or section pointer that a
// change to the template could leave behind. Without a parent it is -1.
int TSectionButton::SectionIndex() const
{
    return parentWidget() ? parentWidget()->property(kTag).toInt() : -1;
}

TLmCustomSection* TSectionButton::Section() const
{
    return GetTemplateSection(m_form->TemplateSections(), SectionIndex());
}

TAddButton::TAddButton(QGroupBox* box, TFrmEditBase* form) : TSectionButton(box, form)
{
    setObjectName(QStringLiteral("btnAddField"));
    setText(QString::fromUtf8(LM_TR_NOOP("Add")));
    SetPngImage(ControlGlyph(u"add"));
    connect(this, &QToolButton::clicked, this, [this] { Menu()->popup(mapToGlobal(rect().bottomLeft())); });
}

// The captions are kept untranslated and go through `Translate` when the menu is built; the
// numbers are the field kinds passed on to `AddField`.
const std::vector<std::pair<const char*, int>>& TAddButton::Kinds()
{
    static const std::vector<std::pair<const char*, int>> kinds{
        {LM_TR_NOOP("Text"), fkString},           {LM_TR_NOOP("URL"), fkURL},
        {LM_TR_NOOP("Email"), fkEmail},           {LM_TR_NOOP("Phone"), fkPhone},
        {LM_TR_NOOP("Password"), fkConcealed},    {LM_TR_NOOP("Date"), fkDate},
        {LM_TR_NOOP("One-time Password"), fkTOTP}};
    return kinds;
}

// Built at the first click and then kept, since the kinds do not change; the button owns it. The
// lambda copies `kind` under a new name because C++ before C++20 does not let a structured binding
// be captured directly.
QMenu* TAddButton::Menu()
{
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->setObjectName(QStringLiteral("pmAddField"));
        const QIcon glyph(QPixmap::fromImage(ControlGlyph(u"add")));
        for (const auto& [caption, kind] : Kinds()) {
            QAction* action = m_menu->addAction(glyph, Translate(caption));
            connect(action, &QAction::triggered, this, [this, k = kind] { AddField(k); });
        }
    }
    return m_menu;
}

// A one-time password gets a fixed title without a question, while the other kinds ask for one and
// do nothing on a cancel or an empty title. The internal name is made from a new UUID, so fields
// may share a title. After the rebuild the focus goes to the section's last field.
void TAddButton::AddField(int kind)
{
    TLmCustomSection* section = Section();
    TLmCustomFields* fields = section ? section->Fields() : nullptr;
    TLmCustomField* added = nullptr;
    if (kind == fkTOTP) {
        if (fields)
            added = fields->AddField("TOTP_" + NewUUID().toLatin1(), Translate("One-time Password"), fkTOTP);
    } else {
        QString title;
        if (!EditorPrompts().InputQuery(m_form, Translate("New Field"), Translate("Enter New Field Name:"),
                                        title) ||
            title.isEmpty() || !fields)
            return;
        added = fields->AddField(NewUUID().toLatin1(), title, kind);
    }
    if (added)
        m_form->PostRebuild(SectionIndex(), int(fields->Count()) - 1);
}

TDeleteButton::TDeleteButton(QGroupBox* box, TFrmEditBase* form) : TSectionButton(box, form)
{
    setObjectName(QStringLiteral("btnDeleteField"));
    setText(QString::fromUtf8(LM_TR_NOOP("Delete")));
    SetPngImage(ControlGlyph(u"delete"));
    connect(this, &QToolButton::clicked, this, &TDeleteButton::Clicked);
}

// Filled anew at each call, as fields may have come, gone or moved since the last. Guarded fields
// are left out, so an action holds the field's index and not its place in the menu: with field 0
// guarded, the first action deletes field 1.
QMenu* TDeleteButton::Menu()
{
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->setObjectName(QStringLiteral("pmDeleteField"));
    }
    m_menu->clear();
    TLmCustomSection* section = Section();
    TLmCustomFields* fields = section ? section->Fields() : nullptr;
    const QIcon glyph(QPixmap::fromImage(ControlGlyph(u"delete")));
    for (int i = 0; fields && i < fields->Count(); ++i) {
        TLmCustomField* field = fields->GetField(i);
        if (field->IsGuarded())
            continue;
        QAction* action = m_menu->addAction(glyph, field->Title());
        action->setData(i);
        connect(action, &QAction::triggered, this, [this, i] { DeleteField(i); });
    }
    return m_menu;
}

// A section without fields is itself removed, with no menu; otherwise the menu asks which field
// goes. When all the fields are guarded the menu is empty and is not shown.
void TDeleteButton::Clicked()
{
    TLmCustomSection* section = Section();
    if (!section)
        return;
    TLmCustomFields* fields = section->Fields();
    if (!fields || fields->Count() == 0) {
        const int index = SectionIndex();
        // The name has to be noted before `Delete`, after which the section may no longer be read.
        // The item is changed by this name later, in `ApplySectionEdits`.
        m_form->PendingSectionEdits().push_back({TSectionEditOp::DeleteSection, section->Name(), {}});
        if (TLmCustomSections* sections = m_form->TemplateSections(); sections && sections->Delete(index))
            m_form->SectionDeleted(RemovedSection(index));
        return;
    }
    QMenu* menu = Menu();
    if (!menu->isEmpty())
        menu->popup(mapToGlobal(rect().bottomLeft()));
}

void TDeleteButton::DeleteField(int field)
{
    TLmCustomSection* section = Section();
    TLmCustomFields* fields = section ? section->Fields() : nullptr;
    if (!fields || field < 0 || field >= fields->Count())
        return;
    // Both names are copied before the field leaves the template. The item finds the field by
    // name, so the shift of the later indices does not matter there.
    m_form->PendingSectionEdits().push_back(
        {TSectionEditOp::DeleteField, section->Name(), fields->GetField(field)->Name()});
    fields->Delete(field);
    // The address is the one the field had before its removal, which is what `RemapAddress` needs
    // to drop its value and move the later ones up.
    m_form->SectionDeleted(FieldAddress(SectionIndex(), field));
}

TReorderButton::TReorderButton(QGroupBox* box, TFrmEditBase* form, bool up)
    : TSectionButton(box, form), m_up(up)
{
    setObjectName(up ? QStringLiteral("btnFieldUp") : QStringLiteral("btnFieldDown"));
    SetPngImage(ControlGlyph(up ? u"up" : u"down"));
    setToolTip(Translate(up ? "Move Up" : "Move Down"));
    // A button of glyph alone would be read out by the box's title, blanks and all.
    setAccessibleName(toolTip());
    connect(this, &QToolButton::clicked, this, &TReorderButton::Clicked);
}

// The field to move is the one whose control has the keyboard focus, and it must lie directly in
// this button's own box. A click therefore has to leave the focus where it is, as `Clicked` asks
// again.
bool TReorderButton::CanMove() const
{
    QWidget* focused = QApplication::focusWidget();
    if (!focused || focused->parentWidget() != parentWidget() || !HasTag(focused))
        return false;
    const int tag = ControlTag(focused);
    if (SectionOfAddress(tag) != SectionIndex())
        return false;
    TLmCustomSection* section = Section();
    TLmCustomFields* fields = section ? section->Fields() : nullptr;
    return fields && CanMoveField(FieldOfAddress(tag), int(fields->Count()), m_up);
}

void TReorderButton::Clicked()
{
    if (!CanMove()) {
        EditorPrompts().Beep();
        return;
    }
    TLmCustomSection* section = Section();
    const int s = SectionIndex();
    const int f = FieldOfAddress(ControlTag(QApplication::focusWidget()));
    const int other = m_up ? f - 1 : f + 1;
    section->Fields()->Exchange(f, other);
    // Stored as a rewrite of the whole section: its fields are cleared in the item and written
    // again from the controls.
    m_form->PendingSectionEdits().push_back({TSectionEditOp::ReorderSection, section->Name(), {}});
    // The controls must follow their fields before the posted rebuild reads them. Moving field 2
    // up swaps the tags of 2 and 1; without this the two values would end up under each other's
    // titles. All controls are visited because one field can have several, such as the parts of a
    // date.
    for (QWidget* control : m_form->ValueControls()) {
        const int tag = ControlTag(control);
        if (tag == FieldAddress(s, f))
            SetTagOf(control, FieldAddress(s, other));
        else if (tag == FieldAddress(s, other))
            SetTagOf(control, FieldAddress(s, f));
    }
    m_form->PostRebuild(s, other);
}

// --- the form ---

TFrmEditBase::TFrmEditBase(QWidget* owner, TKeychain* keychain) : TLmForm(owner), m_keychain(keychain)
{
    setObjectName(QStringLiteral("FrmEditBase"));
    SetBottomBand(true);
    imgCropped = new QLabel(this);
    imgCropped->setObjectName(QStringLiteral("imgCropped"));
    imgCropped->setGeometry(0, 0, Scale(87), Scale(91));
    imgCropped->setPixmap(QPixmap::fromImage(LoadResourceImage(u"CroppedSmall")));
    imgCropped->installEventFilter(this);
    lblTitle = new QLabel(QString::fromUtf8(LM_TR_NOOP("Title:")), this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblTitle->setGeometry(Scale(8), Scale(16), Scale(64), Scale(22));
    edtTitle = new TTntEdit(this);
    edtTitle->setObjectName(QStringLiteral("edtTitle"));
    edtTitle->AccessibleName = Translate("Title");
    edtTitle->setGeometry(Scale(80), Scale(16), Scale(kDesignWidth - 88), Scale(22));
    lblTitle->setBuddy(edtTitle);
    connect(edtTitle, &QLineEdit::textChanged, this, [this] { UpdateOkButton(); });
    AddOkCancelButtons(btnOK, btnCancel);
    // A plain scroll area: every field that takes the focus comes into view, memos too.
    sbSections = new QScrollArea(this);
    sbSections->setObjectName(QStringLiteral("sbSections"));
    sbSections->setFrameShape(QFrame::NoFrame);
    sbSections->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbSections->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    sbSections->setFocusPolicy(Qt::NoFocus);
    sbSections->setWidgetResizable(false);
    pnlSections = new QWidget;
    pnlSections->setObjectName(QStringLiteral("pnlSections"));
    pnlSections->resize(Scale(kDesignWidth), 0);
    // The scroll area owns the panel from here on, so the panel was made without a parent.
    sbSections->setWidget(pnlSections);
    // The form's own background shows through (setWidget fills the panel's).
    sbSections->viewport()->setAutoFillBackground(false);
    pnlSections->setAutoFillBackground(false);
    pnlSections->installEventFilter(this);
    sbSections->hide();
    resize(Scale(kDesignWidth), Scale(kDesignHeight));
    // The signal covers the whole application, so `FocusChanged` sorts out other windows. The
    // connection is kept for the destructor.
    m_focusConnection = connect(qApp, &QApplication::focusChanged, this,
                                [this](QWidget*, QWidget* now) { FocusChanged(now); });
}

TFrmEditBase::~TFrmEditBase()
{
    // The child widgets are destroyed later, in the base class, and a focused one then moves the
    // focus. Still connected, that would call `FocusChanged` on a form whose own members are
    // already gone.
    disconnect(m_focusConnection);
}

// A title of blanks alone counts as empty, so such an item cannot be confirmed.
void TFrmEditBase::UpdateOkButton()
{
    btnOK->setEnabled(!edtTitle->ReadText().trimmed().isEmpty());
}

// Sets the title and forgets the earlier item's state, but builds no boxes; those come with
// `RebuildSections`.
void TFrmEditBase::LoadItem(TLmItem* item)
{
    // A template kept from an earlier item would lay that item's sections out.
    ReleaseTemplate();
    m_item = item;
    // The old boxes may still stand. If their controls stayed listed, the next rebuild would
    // snapshot the earlier item's values and put them into this item's fields.
    m_valueControls.clear();
    m_pendingEdits.clear();
    m_iconChange = 0;
    edtTitle->WriteText(item ? item->GetTitle() : QString());
}

void TFrmEditBase::ShowIcon(bool) {}

// The base ignores the bottom of the sections that `FitSections` passes in and answers with the
// present height, so the sections do not make it grow.
int TFrmEditBase::ClientHeightFor(int)
{
    return height();
}

// Fetched once and kept until `ReleaseTemplate`, because the add, delete, move and rename edits
// live in this object until the item is saved. It is nullptr when there is no item, or when the
// item is not a template item.
TLmCustomTemplate* TFrmEditBase::Template()
{
    if (!m_cachedTemplate && dynamic_cast<TLmTemplateItem*>(m_item))
        m_cachedTemplate = m_item->GetTemplate();
    return m_cachedTemplate.get();
}

TLmCustomSections* TFrmEditBase::TemplateSections()
{
    TLmCustomTemplate* temp = Template();
    return temp ? temp->Sections() : nullptr;
}

// Writes the title only, as typed and with any outer blanks; the sections go through
// `ApplySectionEdits`.
void TFrmEditBase::SaveItem()
{
    if (!m_item)
        return;
    m_item->BeginModify();
    m_item->SetTitle(edtTitle->ReadText());
    m_item->EndModify();
}

void TFrmEditBase::SetConcealPasswords(bool value)
{
    // An unchanged value returns early, so edits that were revealed or concealed one by one are
    // left as they are.
    if (value == m_concealPasswords)
        return;
    m_concealPasswords = value;
    for (auto* edit : findChildren<TConcealEdit*>())
        edit->SetConcealed(value);
}

void TFrmEditBase::ReleaseTemplate()
{
    m_cachedTemplate.reset();
}

// Reads what the controls hold, keyed by where each field will stand after the removal named by
// `origin`. Controls that are not an edit, a combo or a memo are passed over, as are those whose
// field is gone.
TSectionSnapshot TFrmEditBase::Snapshot(int origin) const
{
    TSectionSnapshot snapshot;
    // The cast is needed because asking for the sections may fill the template cache.
    TLmCustomSections* sections = const_cast<TFrmEditBase*>(this)->TemplateSections();
    int day = 0, month = 0;
    std::map<int, TAddressParts> addresses;
    for (QWidget* control : m_valueControls) {
        auto* edit = qobject_cast<TTntEdit*>(control);
        auto* combo = qobject_cast<QComboBox*>(control);
        auto* memo = qobject_cast<TGrowMemo*>(control);
        if (!edit && !combo && !memo)
            continue;
        // The template has already lost the removed entry, so the address must be remapped before
        // the field is looked up; the old one would find the following field.
        const int address = RemapAddress(ControlTag(control), origin);
        if (address < 0)
            continue;
        TLmCustomField* field =
            GetTemplateField(sections, SectionOfAddress(address), FieldOfAddress(address));
        if (!field)
            continue;
        const int kind = field->Kind();
        // A date is put together when its year edit is reached, from the day and month seen before
        // it, so its combos must come earlier in `m_valueControls`. Day 5, month 3 and year 2024
        // give 2024-03-05. A combo without a choice, or an empty year, counts as 0.
        if (kind == fkDate || kind == fkExpiration || kind == fkMonthYear) {
            if (combo) {
                const int value = combo->currentIndex() >= 0 ? combo->currentData().toInt() : 0;
                (IsMonthCombo(combo) ? month : day) = value;
            } else if (edit) {
                const int year = edit->ReadText().trimmed().toInt();
                snapshot.Add(address, QString::asprintf("%.4d-%.2d-%.2d", year, month, day));
            }
            continue;
        }
        if (kind == fkAddress) {
            // The five parts of an address share one entry.
            TAddressParts& parts = addresses[address];
            ReadAddressPart(control, parts);
            snapshot.Add(address, MakeValuesAddress(parts));
            continue;
        }
        // The combo's data is stored, not the country name on display.
        if (kind == fkCountry && combo) {
            snapshot.Add(address, combo->currentData().toString());
            continue;
        }
        // Concealed edits are read through ReadText, which reads past the mask.
        snapshot.Add(address, edit ? edit->ReadText() : memo ? memo->ReadText() : combo->currentText());
    }
    // These parts are plain copies outside the secure strings, so they are overwritten before the
    // map frees them.
    for (auto& [address, parts] : addresses)
        for (QString* part : {&parts.Street, &parts.City, &parts.State, &parts.Zip})
            if (!part->isEmpty())
                SecureZero(part->data(), size_t(part->size()) * sizeof(QChar));
    return snapshot;
}

// Replaces all boxes while keeping typed values and folded sections. `origin` names what was just
// removed from the template, or `RemovedNothing`. It deletes the buttons and labels in the boxes,
// so their own click handlers must post it and not call it.
void TFrmEditBase::RebuildSections(int origin)
{
    // The earlier state is restored, not simply switched on, so a caller that had already stopped
    // painting keeps it stopped.
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    struct TRestore
    {
        TFrmEditBase* form;
        bool updates;
        ~TRestore() { form->setUpdatesEnabled(updates); }
    } restore{this, updates};
    TLayoutLock lock(this);

    // The values must be read before the boxes go, as they live in the controls. The list is then
    // cleared so that it holds no pointer to a deleted control.
    const TSectionSnapshot snapshot = Snapshot(origin);
    m_valueControls.clear();
    QList<int> collapsed;
    // `SectionBoxes` returns a list of its own, so deleting a box does not disturb the loop.
    for (QGroupBox* box : SectionBoxes()) {
        if (TSpeedButton* button = CollapseButtonOf(box); button && button->IsCollapsed())
            collapsed.append(box->property(kTag).toInt());
        delete box;
    }
    int y = 0;
    if (TLmCustomSections* sections = TemplateSections())
        for (int i = 0; i < sections->Count(); ++i)
            LayOutSection(i, y, snapshot, collapsed);
    // New edits are set to the form's present choice, so a rebuild does not undo a reveal. Edits
    // without a mask character hold plain text and are left alone.
    for (QWidget* control : std::as_const(m_valueControls))
        if (auto* edit = qobject_cast<TConcealEdit*>(control); edit && !edit->PasswordChar().isNull())
            edit->SetConcealed(m_concealPasswords);
    pnlSections->resize(pnlSections->width(), y);
    FitSections();
    UpdateReorderButtons();
    if (isVisible())
        OrderTabStops();
}

// Builds one section's box at `y` and moves `y` to where the next starts. The index serves as the
// box's tag, which the section buttons, `FindValueControl` and the event filter rely on.
void TFrmEditBase::LayOutSection(int index, int& y, const TSectionSnapshot& snapshot,
                                 const QList<int>& collapsed)
{
    TLmCustomSections* sections = TemplateSections();
    TLmCustomSection* section = sections->GetSection(index);
    auto* box = new QGroupBox(pnlSections);
    box->setObjectName(QStringLiteral("gbSection%1").arg(index));
    SetTagOf(box, index);
    box->setGeometry(Scale(8), y, std::max(0, pnlSections->width() - Scale(16)), Scale(100));
    box->installEventFilter(this);
    const QString title = section->Title().trimmed();
    int top = title.isEmpty() ? 16 : 24;

    TFieldBuild build;
    build.Parent = box;
    build.Item = m_item;
    build.DisplayMode = false;
    build.Left = LabelColumn();
    build.OnFieldClick = [this](TLmCtrlLabel* label, int s, int f) { RenameField(label, s, f); };
    // The values are plain copies made for this one call. The guard below wipes them however the
    // method is left, and `build` points at them, so it must not outlive the call.
    TFieldValues values = snapshot.Values();
    build.Values = &values;
    struct TWipe
    {
        TFieldValues& values;
        ~TWipe() { TSectionSnapshot::WipeValues(values); }
    } wipe{values};
    const QList<QWidget*> controls = CreateSectionControls(build, top, index, sections);
    m_valueControls += controls;

    const int w = box->width();
    const int b25 = Scale(25), b90 = Scale(90);
    auto* add = new TAddButton(box, this);
    // The buttons form a row that ends 8 pixels from the right edge. In a box 368 wide, unscaled,
    // Add starts at 130, Delete at 220, Up at 310 and Down at 335, which ends at 360.
    add->setGeometry(w - 2 * b90 - 2 * b25 - 8, top, b90, b25);
    auto* del = new TDeleteButton(box, this);
    del->setGeometry(w - b90 - 2 * b25 - 8, top, b90, b25);
    TLmCustomFields* fields = section->Fields();
    // An empty section can be deleted as a whole; one with fields needs at least one that is not
    // guarded, or the delete menu would have nothing to offer.
    bool canDelete = !fields || fields->Count() == 0;
    for (int i = 0; fields && !canDelete && i < fields->Count(); ++i)
        canDelete = !fields->GetField(i)->IsGuarded();
    del->setEnabled(canDelete);
    auto* up = new TUpButton(box, this);
    up->setGeometry(w - 2 * b25 - 8, top, b25, b25);
    auto* down = new TDownButton(box, this);
    down->setGeometry(w - b25 - 8, top, b25, b25);
    box->resize(w, top + b25 + 8);
    // Kept from the right edge: a box resized before it is first shown reports no old size.
    for (auto* button : box->findChildren<TSectionButton*>(Qt::FindDirectChildrenOnly))
        button->setProperty(kRightGap, w - button->x());

    if (!title.isEmpty()) {
        // The blanks leave room for the fold button; a screen reader hears the title alone.
        box->setTitle(QStringLiteral("        ") + section->Title() + u' ');
        box->setAccessibleName(section->Title());
        auto* fold = new TSpeedButton(box);
        fold->setObjectName(QStringLiteral("btnCollapse"));
        fold->setAccessibleName(section->Title());
        fold->setGeometry(11, 0, 17, 17);
        fold->SetGroupBox(box);
        if (!section->IsDisclosed() || collapsed.contains(index))
            fold->SetCollapsed(true);
        // Once the box has its new height, the form fits its sections again.
        fold->OnToggled = [this](TSpeedButton*) { FitSections(); };
    }
    box->show();
    // Read last, after any folding. QRect's bottom is the last row inside the box, hence the 1;
    // the 8 is the gap. A box 100 high at 0 has its bottom at 99, and the next starts at 108.
    y = box->geometry().bottom() + 1 + 8;
}

int TFrmEditBase::LabelColumn() const
{
    // Wide enough for the longest caption of any section, so that no title is cut short, but
    // never more than half the width: the values keep room of their own.
    int widest = 0;
    const QFontMetrics metrics(pnlSections->font());
    if (TLmCustomSections* sections = const_cast<TFrmEditBase*>(this)->TemplateSections())
        for (int s = 0; s < sections->Count(); ++s)
            if (TLmCustomFields* fields = sections->GetSection(s)->Fields())
                for (int f = 0; f < fields->Count(); ++f)
                    widest = std::max(widest, metrics.horizontalAdvance(fields->GetField(f)->Title() + u':'));
    // The label starts at the row gap and ends 6 pixels before the values.
    const int needed = widest + 8 + 6 + Scale(4);
    // The inner maximum keeps the upper bound from falling below the lower, which `std::clamp`
    // does not allow. On an unscaled panel 384 wide the bounds are 180 and 192: a need of 168
    // gives 180, and a need of 218 gives 192.
    return std::clamp(needed, Scale(180), std::max(Scale(180), pnlSections->width() / 2));
}

QList<QGroupBox*> TFrmEditBase::SectionBoxes() const
{
    QList<QGroupBox*> boxes;
    for (QObject* child : pnlSections->children())
        if (auto* box = qobject_cast<QGroupBox*>(child); box && HasTag(box))
            boxes.append(box);
    return boxes;
}

// Gives the first control at the address, which for a field of several controls is one of its
// parts. Group boxes are skipped because their tag is a section index and could equal a field's
// address.
QWidget* TFrmEditBase::FindValueControl(int section, int field) const
{
    const int address = FieldAddress(section, field);
    for (QGroupBox* box : SectionBoxes())
        for (QWidget* child : box->findChildren<QWidget*>())
            if (HasTag(child) && ControlTag(child) == address && !child->inherits("QGroupBox"))
                return child;
    return nullptr;
}

// The area that `FitOnScreen` folds boxes to fit; empty when there is no screen, which is taken
// there as no limit.
QRect TFrmEditBase::MonitorWorkArea() const
{
    const QScreen* monitor = screen() ? screen() : QGuiApplication::primaryScreen();
    return monitor ? monitor->availableGeometry() : QRect();
}

// The tallest client area whose window, frame included, still fits the screen; 0 means that no
// limit is known. An available height of 1040 with a frame of 31 gives 1009.
int TFrmEditBase::MaxClientHeight() const
{
    // The screen itself, whatever work area the form is told to fit by folding.
    const QScreen* monitor = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect area = monitor ? monitor->availableGeometry() : QRect();
    if (area.isEmpty())
        return 0;
    int frame = frameGeometry().height() - height();
    // Before the window system frames the form, room for a title bar.
    if (frame <= 0 && !(windowFlags() & Qt::FramelessWindowHint))
        frame = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) + Scale(8);
    return std::max(0, area.height() - frame);
}

int TFrmEditBase::SectionsOverflow() const
{
    return std::max(0, pnlSections->height() - sbSections->height());
}

// Sizes the scroll area to its content, the form to the scroll area, and cuts both when the screen
// is too short; what is cut off is reached by scrolling.
void TFrmEditBase::FitSections()
{
    // The resizes below come back through `resizeEvent` and the panel's event filter. The flag
    // stops a nested fit, and also stops them from posting another.
    if (m_fitting)
        return;
    m_fitting = true;
    struct TDone
    {
        bool& fitting;
        ~TDone() { fitting = false; }
    } done{m_fitting};
    TLayoutLock lock(this);
    const int top = SectionsTop();
    const int content = pnlSections->height();
    int bottom = top + content;
    int client = ClientHeightFor(bottom);
    const int limit = MaxClientHeight();
    if (limit > 0 && client > limit && content > 0) {
        // The excess is taken from the view, down to the least height or to the content when that
        // is smaller. If content of 900 starts at 50 and the form needs 996 with a limit of 700,
        // the bottom goes from 950 to 654 and a view of 604 scrolls.
        bottom -= std::min(client - limit, content - std::min(content, Scale(kLeastSectionsView)));
        client = ClientHeightFor(bottom);
    }
    if (limit > 0)
        client = std::min(client, limit);
    sbSections->setGeometry(0, top, width(), bottom - top);
    sbSections->setVisible(content > 0);
    resize(width(), client);
    // Called here too, since a form whose size did not change gets no resize event, while the
    // scroll bar may have come or gone.
    PlaceSectionsPanel();
    SectionsLaidOut();
    if (isVisible())
        KeepOnScreen();
}

// Several requests in one pass of the event loop end in a single fit, run after the control that
// grew or folded has finished its own layout.
void TFrmEditBase::PostFitSections()
{
    if (m_fitPosted)
        return;
    m_fitPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the fit, so that a change made during it can ask for another.
            m_fitPosted = false;
            FitSections();
            if (m_keepInView && pnlSections->isAncestorOf(m_keepInView))
                ShowWhole(*sbSections, *m_keepInView);
            m_keepInView = nullptr;
        },
        Qt::QueuedConnection);
}

// Only widths change here. The event filter reacts to the panel's height alone, so this does not
// ask for a new fit.
void TFrmEditBase::PlaceSectionsPanel()
{
    // The boxes make room for the scroll bar when they reach below the panel.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, sbSections);
    const int panelWidth = std::max(0, sbSections->width() - (SectionsOverflow() > 0 ? bar : 0));
    if (pnlSections->width() != panelWidth)
        pnlSections->resize(panelWidth, pnlSections->height());
    const int boxWidth = std::max(0, panelWidth - Scale(16));
    for (QGroupBox* box : SectionBoxes())
        if (box->width() != boxWidth)
            box->resize(boxWidth, box->height());
}

void TFrmEditBase::KeepOnScreen()
{
    // A form that grew past the bottom of its screen goes up, so that OK and Cancel stay on it.
    const QScreen* monitor = screen();
    const QRect area = monitor ? monitor->availableGeometry() : QRect();
    const QRect frame = frameGeometry();
    if (area.isEmpty() || frame.bottom() <= area.bottom())
        return;
    // Moves up by the overshoot but not past the top of the screen. On a screen whose last row is
    // 1039, a frame from 500 to 1139 goes up by 100 to 400.
    move(frame.x(), std::max(area.top(), frame.top() - (frame.bottom() - area.bottom())));
}

// Folds one open box at a time, from the first or the last, until the form and its scrolled-off
// part fit. It stops as well when no box is left to fold: untitled sections have no fold button,
// and `keepBox` is spared so that the field in use stays open.
void TFrmEditBase::FitOnScreen(bool fromLast, QGroupBox* keepBox)
{
    for (;;) {
        const QRect area = MonitorWorkArea();
        // What the panel scrolls counts as if the form showed it.
        if (area.isEmpty() || frameGeometry().bottom() + SectionsOverflow() <= area.bottom())
            return;
        QList<QGroupBox*> boxes = SectionBoxes();
        if (fromLast)
            std::reverse(boxes.begin(), boxes.end());
        TSpeedButton* found = nullptr;
        for (QGroupBox* box : boxes) {
            TSpeedButton* button = box == keepBox ? nullptr : CollapseButtonOf(box);
            if (button && !button->IsCollapsed()) {
                found = button;
                break;
            }
        }
        if (!found)
            return;
        found->SetCollapsed(true);
        FitSections();
    }
}

// Queued because the callers include buttons and labels that the rebuild deletes. With the form as
// context, the call is dropped if the form is destroyed first.
void TFrmEditBase::PostRebuild(int section, int field)
{
    QMetaObject::invokeMethod(
        this, [this, section, field] { Rebuild(section, field); }, Qt::QueuedConnection);
}

// The template must already be without the entry that `origin` names, as the snapshot looks fields
// up after remapping.
void TFrmEditBase::SectionDeleted(int origin)
{
    // Later, so that the button and menu that asked are not freed under their own click.
    QMetaObject::invokeMethod(
        this, [this, origin] { RebuildSections(origin); }, Qt::QueuedConnection);
}

// Setting the focus also unfolds and scrolls, through `FocusChanged`. A missing or disabled
// control gets no focus, and then no box is spared from folding.
void TFrmEditBase::Rebuild(int section, int field)
{
    RebuildSections(RemovedNothing);
    QGroupBox* box = nullptr;
    if (QWidget* control = FindValueControl(section, field); control && control->isEnabled()) {
        control->setFocus();
        box = qobject_cast<QGroupBox*>(control->parentWidget());
    }
    FitOnScreen(false, box);
}

void TFrmEditBase::AddSection()
{
    QString title;
    if (!EditorPrompts().InputQuery(this, Translate("New Section"), Translate("Enter New Section Name:"),
                                    title) ||
        title.isEmpty())
        return;
    TLmCustomSections* sections = TemplateSections();
    // The focus goes to the first field of the first section, not to the section just added.
    if (sections && sections->AddSection(NewUUID().toLatin1(), title))
        PostRebuild(0, 0);
}

// The section has an empty title, so its box gets neither a heading nor a fold button. True means
// the template has the new field; its control appears with the posted rebuild.
bool TFrmEditBase::AddOneTimePasswordSection()
{
    TLmCustomSections* sections = TemplateSections();
    TLmCustomSection* section = sections ? sections->AddSection(NewUUID().toLatin1(), QString()) : nullptr;
    TLmCustomFields* fields = section ? section->Fields() : nullptr;
    if (!fields || !fields->AddField("TOTP_" + NewUUID().toLatin1(), Translate("One-time Password"), fkTOTP))
        return false;
    PostRebuild(int(sections->Count()) - 1, int(fields->Count()) - 1);
    return true;
}

// A cancel, an empty title or the same title changes nothing and records no pending edit.
void TFrmEditBase::RenameField(TLmCtrlLabel*, int section, int field)
{
    TLmCustomField* target = GetTemplateField(TemplateSections(), section, field);
    if (!target)
        return;
    QString title = target->Title();
    if (!EditorPrompts().InputQuery(this, Translate("Field Name"), Translate("Enter Field Name:"), title) ||
        title.isEmpty() || title == target->Title())
        return;
    target->SetTitle(title);
    // The field writer writes only changed values: the section is written anew so that the
    // new title is stored even when the value stays.
    m_pendingEdits.push_back(
        {TSectionEditOp::ReorderSection, GetTemplateSection(TemplateSections(), section)->Name(), {}});
    PostRebuild(section, field);
}

// Needs both an item and a keychain. The progress window's handle is held in a local so that it
// lasts until the files have been added.
void TFrmEditBase::AddAttachments()
{
    if (!m_item || !m_keychain)
        return;
    const QString filter = Translate("All Documents") + QStringLiteral(" (*)");
    const QStringList files =
        EditorPrompts().OpenFiles(this, Translate("Add Attachment"), GetDesktopFolderW(), filter);
    if (files.isEmpty())
        return;
    const auto progress =
        ShowProgressDlg(this, Translate("Please wait while we encrypt your attachment(s)..."), false);
    AddItemAttachments(files, *m_keychain, *m_item);
}

bool TFrmEditBase::ChooseIcon()
{
    if (!m_item || !ChooseCustomIcon(this, m_keychain, m_item->GetUUID()))
        return false;
    // Set only after an icon was really chosen; `LoadItem` puts it back to 0.
    m_iconChange = 2;
    return true;
}

// Brings the item in line with the edited template. The pending edits run in the order they were
// made, and the values are written last, so that a section cleared for a reorder or a rename is
// filled again. The list is not emptied here but in `LoadItem`.
void TFrmEditBase::ApplySectionEdits()
{
    if (!Template() || !m_item)
        return;
    for (const TPendingSectionEdit& edit : m_pendingEdits) {
        switch (edit.Operation) {
        case TSectionEditOp::DeleteField:
            m_item->DeleteSectionField(edit.Field, edit.Section);
            break;
        case TSectionEditOp::DeleteSection:
            m_item->DeleteSection(edit.Section);
            break;
        case TSectionEditOp::ReorderSection:
            m_item->ClearSectionFields(edit.Section);
            break;
        }
    }
    SaveControlValues(m_valueControls, m_item, TemplateSections());
}

TTagEditor* TFrmEditBase::CreateTagEditor(QWidget* panel)
{
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* editor = new TTagEditor(panel);
    editor->setObjectName(QStringLiteral("edtTags"));
    editor->SetMultiLine(true);
    editor->SetTagHeight(24);
    editor->SetSpacing(6);
    layout->addWidget(editor);
    return editor;
}

// Focus in another window, or none at all, is ignored, so the reorder buttons keep their state
// then. A folded section is opened before the scroll, since a control hidden by the fold has no
// place to scroll to.
void TFrmEditBase::FocusChanged(QWidget* now)
{
    if (!now || now->window() != this)
        return;
    if (auto* box = qobject_cast<QGroupBox*>(now->parentWidget()); box && HasTag(box))
        if (TSpeedButton* fold = CollapseButtonOf(box); fold && fold->IsCollapsed())
            fold->SetCollapsed(false);
    // The focused control comes into view in the scroll area it lies in, however the focus
    // came: Tab from outside the area, Shift+Tab from OK, or a rebuild.
    for (QWidget* w = now->parentWidget(); w && w != this; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            ShowWhole(*area, *now);
            break;
        }
    UpdateReorderButtons();
}

void TFrmEditBase::UpdateReorderButtons()
{
    // Looks at the cache directly, not through `Template`, so that a mere change of focus does not
    // load a template.
    TLmCustomSections* sections = m_cachedTemplate ? m_cachedTemplate->Sections() : nullptr;
    if (!sections || sections->Count() == 0)
        return;
    for (auto* button : findChildren<TReorderButton*>())
        button->setEnabled(button->CanMove());
}

// Needed after each rebuild, because Qt puts new widgets at the end of the tab chain. OK and
// Cancel are taken out first and added last, so they end the order whatever their position and
// whatever `ArrangeTabStops` does.
void TFrmEditBase::OrderTabStops()
{
    QList<QWidget*> stops;
    CollectTabStops(this, stops);
    stops.removeAll(btnOK);
    stops.removeAll(btnCancel);
    ArrangeTabStops(stops);
    stops << btnOK << btnCancel;
    for (qsizetype i = 0; i + 1 < stops.size(); ++i)
        setTabOrder(stops[i], stops[i + 1]);
}

void TFrmEditBase::showEvent(QShowEvent* event)
{
    TLmForm::showEvent(event);
    // The screen and the window's frame are known now; a move to another screen fits again.
    if (QWindow* handle = windowHandle(); handle && !m_screenConnection)
        m_screenConnection = connect(handle, &QWindow::screenChanged, this, [this] { PostFitSections(); });
    // `FitSections` moves the form only when it is already visible, so the check against the
    // screen's bottom is made explicitly afterwards.
    FitSections();
    KeepOnScreen();
    OrderTabStops();
    edtTitle->selectAll();
    edtTitle->setFocus();
    UpdateOkButton();
}

// Only OK is checked for half-filled dates, so Cancel closes the form whatever was typed. On a bad
// date the base is not called: the form stays open with the focus on the control that
// `FirstIncompleteDate` names.
void TFrmEditBase::done(int result)
{
    QWidget* control = nullptr;
    if (result == mrOk)
        if (TLmCustomField* field = FirstIncompleteDate(m_valueControls, TemplateSections(), &control)) {
            // Not OK after all: closing the form now is a cancel.
            SetModalResult(mrNone);
            // A month-and-year field has no day: only its year can be missing.
            EditorPrompts().Warn(
                this,
                field->Kind() == fkDate
                    ? TranslateFormat("%s is not a whole date: choose its day and month and type its "
                                      "year, or leave it empty.",
                                      {field->Title()})
                    : TranslateFormat("%s has a month without a year: type its year, or leave it empty.",
                                      {field->Title()}));
            control->setFocus();
            return;
        }
    TLmForm::done(result);
}

void TFrmEditBase::closeEvent(QCloseEvent* event)
{
    // The title lies outside the sections, so a section control that had the focus loses it, and
    // gets its focus-out event, before the form closes.
    edtTitle->setFocus();
    TLmForm::closeEvent(event);
}

void TFrmEditBase::keyPressEvent(QKeyEvent* event)
{
    if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_S) {
        // The state is refreshed first, so the shortcut follows the same rule as the button. With
        // a blank title the key goes on to the base class.
        UpdateOkButton();
        if (btnOK->isEnabled()) {
            SetModalResult(mrOk);
            event->accept();
            return;
        }
    } else if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_A) {
        if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
            edit->selectAll();
            event->accept();
            return;
        }
    }
    TLmForm::keyPressEvent(event);
}

void TFrmEditBase::resizeEvent(QResizeEvent* event)
{
    TLmForm::resizeEvent(event);
    // A form that its layout made taller than the screen keeps that height.
    m_requestedHeight = height();
    if (maximumHeight() < m_requestedHeight)
        setMaximumHeight(m_requestedHeight);
    // Only the width follows the form; the height belongs to `FitSections`.
    sbSections->resize(width(), sbSections->height());
    PlaceSectionsPanel();
    // A control that grew the form fits it to its screen again once it is done.
    if (IsLayoutLocked(this) && !m_fitting && event->oldSize().height() != height())
        PostFitSections();
    // The buttons are centred in the bottom band: a band of 46 leaves 21 around a button of 25, so
    // they start 10 below its top. In an unscaled form 384 wide, Cancel takes 301 to 376 and OK
    // 220 to 295, a gap of 6.
    const int top = height() - BottomBandHeight() + (BottomBandHeight() - Scale(25)) / 2;
    btnCancel->setGeometry(width() - Scale(8 + 75), top, Scale(75), Scale(25));
    btnOK->setGeometry(width() - Scale(8 + 75 + 6 + 75), top, Scale(75), Scale(25));
}

// Watches the picture, the sections panel and the section boxes. Only the double click on the
// picture is consumed; the rest goes on to the base class.
bool TFrmEditBase::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgCropped && event->type() == QEvent::MouseButtonDblClick) {
        if (ChooseIcon())
            ShowIcon(false);
        return true;
    }
    if (watched == pnlSections && event->type() == QEvent::Resize) {
        // Boxes folded or grown: the form fits its sections again, keeping the focus in view.
        const auto* resize = static_cast<QResizeEvent*>(event);
        // A change of width alone comes from `PlaceSectionsPanel` and needs no new fit, and one
        // made during a fit is already taken into account.
        if (resize->oldSize().height() != resize->size().height() && !m_fitting) {
            if (QWidget* focused = QApplication::focusWidget(); focused && pnlSections->isAncestorOf(focused))
                m_keepInView = focused;
            PostFitSections();
        }
        return TLmForm::eventFilter(watched, event);
    }
    auto* box = qobject_cast<QGroupBox*>(watched);
    if (!box || !HasTag(box))
        return TLmForm::eventFilter(watched, event);
    TSpeedButton* fold = CollapseButtonOf(box);
    switch (event->type()) {
    case QEvent::Resize:
        // Each button keeps the distance from its left edge to the box's right edge that was
        // stored when it was laid out. The Down button, stored with 33, stands at 335 in a box of
        // 368 and at 318 in one of 351.
        for (auto* button : box->findChildren<TSectionButton*>(Qt::FindDirectChildrenOnly))
            if (const QVariant gap = button->property(kRightGap); gap.isValid())
                button->move(box->width() - gap.toInt(), button->y());
        break;
    case QEvent::MouseButtonRelease:
        if (fold) {
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            // The whole heading strip folds the section, not just the small button, to the depth
            // of the button's height. The bounds are tested because a release can arrive from
            // outside the box when the press was inside it.
            if (pos.x() >= 0 && pos.x() <= box->width() && pos.y() >= 0 && pos.y() <= fold->height()) {
                fold->SetCollapsed(!fold->IsCollapsed());
                box->unsetCursor();
            }
        }
        break;
    case QEvent::Enter:
        // The hand cursor appears over folded boxes only; an open one has controls of its own
        // below the heading.
        if (fold && fold->IsCollapsed())
            box->setCursor(Qt::PointingHandCursor);
        break;
    case QEvent::Leave:
        box->unsetCursor();
        break;
    default:
        break;
    }
    return TLmForm::eventFilter(watched, event);
}

} // namespace lm
