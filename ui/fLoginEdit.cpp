/*
 * Builds the dialog that edits a login and carries its values between the vault item and the
 * controls. LoadItem fills the controls, and SaveItem gathers them into a TLoginEdits, which
 * WriteLoginEdits sends through TLoginItemWriter inside the item's Modify. The web-form fields
 * take another path: the field dialog and the designation menu change the login's field objects at
 * once, and FillFields redraws the list from them. Replaced passwords and the icon change wait in
 * m_pendingHistory and m_iconChange for SaveItem. Controls are placed at the design size first,
 * and PlaceControls then keeps their distances from the form's edges.
 */
#include "ui/fLoginEdit.h"

#include "foundation/uHTTP.h"
#include "foundation/uIntegrationServices.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "ui/fDetailBase.h"
#include "ui/fLoginField.h"
#include "ui/fProgressDlg.h"
#include "ui/uAutoType.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "ui/uLayoutLock.h"
#include "ui/uMemo.h"
#include "ui/uTagEditor.h"
#include "vault/uItems.h"
#include "vault/uLoginFields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>

namespace lm {

namespace {

// Measures in unscaled design units, passed through Scale() before use. Values start at kLeft and
// leave 8 units at the right edge: 491 - 112 - 8 gives a value width of 371.
constexpr int kDesignWidth = 491;
constexpr int kDesignHeight = 530;
constexpr int kLeft = 112;
// The notes cannot be dragged smaller than this; it is also their initial height.
constexpr int kMinNoteHeight = 58;

// Names of dynamic properties that PlaceControls reads. The stretch gap runs from a control's
// right edge to the form's right edge, so the control changes width; the right gap runs from its
// left edge to the form's right edge, so it moves instead.
const char kStretch[] = "lmStretchGap";
const char kRight[] = "lmRightGap";

// The editor's writes into the login, in the order WriteLoginEdits makes them.
class TLoginItemWriter : public ILoginWriter
{
  public:
    TLoginItemWriter(TFrmEditBase& form, TLmItem& item) : m_form(form), m_item(item)
    {
        // Null when the item is of another kind. The login-only setters below then do nothing,
        // while title, URLs, tags, notes and scope are still written.
        m_login = dynamic_cast<TLmLogin*>(&item);
    }
    void SetTitle(const QString& title) override { m_item.SetTitle(title); }
    void SetURLs(const QString& urls) override { m_item.SetURLs(true, urls); }
    void SetTags(const QString& tags) override { m_item.SetTags(tags); }
    void SetNotes(const QString& notes) override { m_item.SetNotes(notes); }
    int GetScope() override { return m_item.GetScope(); }
    void SetScope(int scope) override { m_item.SetScope(scope); }
    void SetAutoSubmit(int index) override
    {
        if (m_login)
            m_login->SetAutoSubmit(index);
    }
    void SetAutoType(bool on) override
    {
        if (m_login)
            m_login->SetAutoType(on);
    }
    void SetCtrlA(bool on) override
    {
        if (m_login)
            m_login->SetCtrlA(on);
    }
    void SaveFields() override
    {
        if (m_login)
            m_login->GetFields().Save();
    }
    void AddHistory(const ISecureStringA& utf8Password, qint64 unixTime) override
    {
        // A null password adds no history entry; the time is in seconds since the epoch.
        if (m_login && utf8Password)
            m_login->GetHistory().Add(utf8Password->Text(), unixTime);
    }
    void ApplySectionEdits() override { m_form.ApplySectionEdits(); }
    void ApplyIconChange(int change) override
    {
        // The values come from m_iconChange: 2 after an icon was chosen, 1 after it was deleted, 0
        // when untouched. Only 2 hands the format the path of the item's icon file; any other
        // value hands it an empty path.
        TCloudKeychainFormat& format = m_item.Format();
        const QByteArray uuid = m_item.GetUUID();
        format.SetItemIcon(uuid, change == 2 ? format.ItemIconFile(uuid, false) : QString());
    }

  private:
    TFrmEditBase& m_form;
    TLmItem& m_item;
    TLmLogin* m_login = nullptr;
};

QPushButton* GlyphButton(QWidget* parent, const char* name, const char* caption, QStringView glyph)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(QIcon(QPixmap::fromImage(ControlGlyph(glyph))));
    return button;
}

TSpeedButton* SmallButton(QWidget* parent, const char* name, QStringView glyph, const char* hint)
{
    auto* button = new TSpeedButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->SetPngImage(ControlGlyph(glyph));
    button->setToolTip(Translate(hint));
    return button;
}

// Where the base puts OK and Cancel, known before the form is first shown.
int OkTop(const TLmForm& form)
{
    // Centres a button 25 units high in the bottom band. With a band of 45 at scale 1 the margin
    // is (45 - 25) / 2 = 10, so the top lies 35 above the form's bottom edge.
    return form.height() - TLmForm::BottomBandHeight() + (TLmForm::BottomBandHeight() - form.Scale(25)) / 2;
}

} // namespace

TFrmLoginEdit::TFrmLoginEdit(QWidget* owner, TKeychain* keychain) : TFrmEditBase(owner, keychain)
{
    setObjectName(QStringLiteral("FrmLoginEdit"));
    setWindowTitle(QString::fromUtf8(LM_TR_NOOP("Login")));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    imgCropped->hide();
    // The design size must be set before the controls are placed, because the edge gaps stored
    // near the end of the constructor are measured from this width.
    resize(Scale(kDesignWidth), Scale(kDesignHeight));
    const int valueWidth = Scale(kDesignWidth - kLeft - 8);
    // Makes a right-aligned caption that ends 8 units left of the value column: 8 + (112 - 16) =
    // 104, against kLeft at 112.
    auto caption = [this](const char* name, const char* text, int top) {
        auto* label = new QLabel(QString::fromUtf8(text), this);
        label->setObjectName(QString::fromLatin1(name));
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        label->setGeometry(Scale(8), Scale(top), Scale(kLeft - 16), Scale(18));
        return label;
    };
    lblTitle->setGeometry(Scale(8), Scale(16), Scale(kLeft - 16), Scale(22));
    edtTitle->setGeometry(Scale(kLeft), Scale(16), valueWidth, Scale(22));

    lblLocation = caption("lblLocation", LM_TR_NOOP("URLs:"), 51);
    LB = new QListWidget(this);
    LB->setObjectName(QStringLiteral("LB"));
    LB->setGeometry(Scale(kLeft), Scale(48), Scale(342), Scale(56));
    lblLocation->setBuddy(LB);
    btnUp = SmallButton(this, "btnUp", u"up", LM_TR_NOOP("Move Up"));
    btnUp->setGeometry(Scale(kLeft + 346), Scale(48), Scale(25), Scale(26));
    btnDown = SmallButton(this, "btnDown", u"down", LM_TR_NOOP("Move Down"));
    btnDown->setGeometry(Scale(kLeft + 346), Scale(78), Scale(25), Scale(26));
    btnAddURL = GlyphButton(this, "btnAddURL", LM_TR_NOOP("Add URL"), u"add");
    btnAddURL->setGeometry(Scale(kLeft), Scale(110), Scale(110), Scale(25));
    btnDelURL = GlyphButton(this, "btnDelURL", LM_TR_NOOP("Delete URL"), u"delete");
    btnDelURL->setGeometry(Scale(kLeft + 116), Scale(110), Scale(110), Scale(25));
    btnEdtURL = GlyphButton(this, "btnEdtURL", LM_TR_NOOP("Edit URL"), u"edit");
    btnEdtURL->setGeometry(Scale(kLeft + 232), Scale(110), Scale(110), Scale(25));

    lblThumb = caption("lblThumb", LM_TR_NOOP("Icon:"), 148);
    pnlThumb = new QWidget(this);
    pnlThumb->setObjectName(QStringLiteral("pnlThumb"));
    pnlThumb->setGeometry(Scale(kLeft), Scale(142), Scale(29), Scale(29));
    imgThumb = new QLabel(pnlThumb);
    imgThumb->setObjectName(QStringLiteral("imgThumb"));
    imgThumb->setAlignment(Qt::AlignCenter);
    imgThumb->setGeometry(Scale(3), Scale(3), Scale(23), Scale(23));
    // A QLabel has no click signal, so eventFilter catches the double-click that opens the icon
    // choice.
    imgThumb->installEventFilter(this);
    btnDeleteThumb = GlyphButton(this, "btnDeleteThumb", LM_TR_NOOP("Delete Icon"), u"delete");
    btnDeleteThumb->setGeometry(Scale(kLeft + 36), Scale(144), Scale(110), Scale(25));
    btnDownloadThumb = GlyphButton(this, "btnDownloadThumb", LM_TR_NOOP("Download Icon"), u"refresh");
    btnDownloadThumb->setGeometry(Scale(kLeft + 152), Scale(144), Scale(120), Scale(25));

    lblNote = caption("lblNote", LM_TR_NOOP("Notes:"), 181);
    edtNote = new TTntMemo(this);
    edtNote->setObjectName(QStringLiteral("edtNote"));
    edtNote->AccessibleName = Translate("Notes");
    edtNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtNote->setGeometry(Scale(kLeft), Scale(178), valueWidth, Scale(kMinNoteHeight));
    lblNote->setBuddy(edtNote);
    // A strip 5 units high directly under the notes. Dragging it is handled in eventFilter, which
    // passes the change in height to NoteResized.
    m_noteGrip = new QWidget(this);
    m_noteGrip->setObjectName(QStringLiteral("grpNoteSize"));
    m_noteGrip->setCursor(Qt::SizeVerCursor);
    m_noteGrip->setGeometry(Scale(kLeft), edtNote->geometry().bottom() + 1, valueWidth, Scale(5));
    m_noteGrip->installEventFilter(this);

    lblTags = caption("lblTags", LM_TR_NOOP("Tags:"), 249);
    pnlTagEdit = new QWidget(this);
    pnlTagEdit->setObjectName(QStringLiteral("pnlTagEdit"));
    pnlTagEdit->setGeometry(Scale(kLeft), Scale(244), valueWidth, Scale(36));
    TagEditor = CreateTagEditor(pnlTagEdit);

    lblScope = caption("lblScope", LM_TR_NOOP("Scope:"), 290);
    chkDisplay = new QCheckBox(QString::fromUtf8(LM_TR_NOOP("Display in web browser")), this);
    chkDisplay->setObjectName(QStringLiteral("chkDisplay"));
    chkDisplay->setGeometry(Scale(kLeft), Scale(288), valueWidth, Scale(20));
    lblAutoType = caption("lblAutoType", LM_TR_NOOP("Auto-Type:"), 314);
    chkAutoType = new QCheckBox(QString::fromUtf8(LM_TR_NOOP("Use Auto-Type in web browser")), this);
    chkAutoType->setObjectName(QStringLiteral("chkAutoType"));
    chkAutoType->setGeometry(Scale(kLeft), Scale(312), valueWidth, Scale(20));
    chkCtrlA = new QCheckBox(QString::fromUtf8(LM_TR_NOOP("Send Ctrl+A before Auto-Type")), this);
    chkCtrlA->setObjectName(QStringLiteral("chkCtrlA"));
    chkCtrlA->setGeometry(Scale(kLeft), Scale(334), valueWidth, Scale(20));
    lblAutoSubmit = caption("lblAutoSubmit", LM_TR_NOOP("Submit:"), 362);
    cboAutoSubmit = new QComboBox(this);
    cboAutoSubmit->setObjectName(QStringLiteral("cboAutoSubmit"));
    // The position in this list is the stored value: LoadItem selects by it and SaveItem writes
    // currentIndex() back. Reordering the texts would change the meaning of saved logins.
    for (const char* text : {LM_TR_NOOP("if auto-submit is ON"), LM_TR_NOOP("Always"), LM_TR_NOOP("Never")})
        cboAutoSubmit->addItem(Translate(text));
    cboAutoSubmit->setGeometry(Scale(kLeft), Scale(358), Scale(180), Scale(24));

    lvFields = new QTreeWidget(this);
    lvFields->setObjectName(QStringLiteral("lvFields"));
    lvFields->setRootIsDecorated(false);
    lvFields->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvFields->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFields->setHeaderLabels(
        {Translate("Name"), Translate("Value"), Translate("Type"), Translate("Designation")});
    lvFields->header()->setStretchLastSection(false);
    for (const auto& [column, width] : {std::pair{0, 110}, {1, 110}, {2, 100}, {3, 100}})
        lvFields->header()->resizeSection(column, Scale(width));
    // The list ends at 8 + 444 = 452 of 491. The remaining 39 units hold a gap of 6, a button of
    // 25 and a margin of 8.
    lvFields->setGeometry(Scale(8), Scale(388), Scale(kDesignWidth - 8 - 8 - 31), Scale(92));
    // Both filters are needed: mouse events reach the list's viewport, while key presses go to the
    // list itself.
    lvFields->viewport()->installEventFilter(this);
    lvFields->installEventFilter(this);
    btnAddField = SmallButton(this, "btnAddField", u"add", LM_TR_NOOP("Add"));
    btnDelField = SmallButton(this, "btnDelField", u"delete", LM_TR_NOOP("Delete"));
    btnEdtField = SmallButton(this, "btnEdtField", u"edit", LM_TR_NOOP("Edit"));
    btnRevealFields = SmallButton(this, "btnRevealFields", u"Conceal", LM_TR_NOOP("Reveal"));
    // Only the size is set here. Their x comes from the right gap stored below, their y from
    // ClientHeightFor.
    for (TSpeedButton* button : {btnAddField, btnDelField, btnEdtField, btnRevealFields})
        button->resize(Scale(25), Scale(25));

    btnAdd = new QPushButton(QStringLiteral("%1 \u25BE").arg(Translate("Add")), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setIcon(QIcon(QPixmap::fromImage(ControlGlyph(u"add"))));
    btnAdd->resize(Scale(90), Scale(25));
    pmAdd = new QMenu(this);
    pmAdd->setObjectName(QStringLiteral("pmAdd"));
    auto addItem = [this](const char* name, const char* text, std::function<void()> run) {
        QAction* action = pmAdd->addAction(Translate(text));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, std::move(run));
    };
    // Clicks the real button, so the menu entry follows the same path as the button, including the
    // window menu while Ctrl is held.
    addItem("mnuURL", LM_TR_NOOP("URL..."), [this] { btnAddURL->click(); });
    addItem("mnuIcon", LM_TR_NOOP("Icon..."), [this] { ChooseItemIcon(); });
    addItem("mnuSection", LM_TR_NOOP("Section..."), [this] { AddSection(); });
    addItem("mnuAttachment", LM_TR_NOOP("Attachment..."), [this] { AddAttachments(); });
    addItem("mnuTOTP", LM_TR_NOOP("One-time Password"), [this] { AddOneTimePasswordSection(); });
    connect(btnAdd, &QPushButton::clicked, this,
            [this] { pmAdd->popup(btnAdd->mapToGlobal(QPoint(0, btnAdd->height()))); });
    pmDesignation = new QMenu(this);
    pmDesignation->setObjectName(QStringLiteral("pmDesignation"));
    // Each action carries its designation as data, which eventFilter compares with the field's own
    // to set the check mark before the menu opens.
    for (int designation = dNone; designation <= dPassword; ++designation) {
        QAction* action = pmDesignation->addAction(DesignationName(TDesignation(designation)));
        action->setCheckable(true);
        action->setData(designation);
        // Works on the row that is current when the action fires, so eventFilter makes the clicked
        // row current before it opens the menu.
        connect(action, &QAction::triggered, this, [this, designation] {
            if (QTreeWidgetItem* row = lvFields->currentItem())
                SetRowDesignation(lvFields->indexOfTopLevelItem(row), designation);
        });
    }

    connect(LB, &QListWidget::currentRowChanged, this, [this] { UpdateOkButton(); });
    connect(LB, &QListWidget::itemDoubleClicked, this, [this] {
        if (btnEdtURL->isEnabled())
            EditURL();
    });
    LB->installEventFilter(this);
    connect(btnUp, &QToolButton::clicked, this, [this] { MoveURL(true); });
    connect(btnDown, &QToolButton::clicked, this, [this] { MoveURL(false); });
    connect(btnAddURL, &QPushButton::clicked, this, &TFrmLoginEdit::AddURL);
    connect(btnDelURL, &QPushButton::clicked, this, &TFrmLoginEdit::DeleteURL);
    connect(btnEdtURL, &QPushButton::clicked, this, &TFrmLoginEdit::EditURL);
    connect(btnDeleteThumb, &QPushButton::clicked, this, &TFrmLoginEdit::DeleteIcon);
    connect(btnDownloadThumb, &QPushButton::clicked, this, &TFrmLoginEdit::DownloadIcon);
    // Auto-Type can be changed only while the login is displayed in the browser. Disabling the box
    // keeps its tick, so turning the display on again brings back the earlier choice.
    connect(chkDisplay, &QCheckBox::toggled, this, [this](bool on) { chkAutoType->setEnabled(on); });
    // FillFields clears and rebuilds the rows, which changes the selection along the way. It sets
    // m_updatingFields meanwhile and updates the buttons once at its end.
    connect(lvFields, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!m_updatingFields)
            UpdateOkButton();
    });
    connect(btnAddField, &QToolButton::clicked, this, &TFrmLoginEdit::AddField);
    connect(btnDelField, &QToolButton::clicked, this, &TFrmLoginEdit::DeleteSelectedFields);
    connect(btnEdtField, &QToolButton::clicked, this, [this] {
        if (QTreeWidgetItem* row = lvFields->currentItem())
            EditField(lvFields->indexOfTopLevelItem(row));
    });
    connect(btnRevealFields, &QToolButton::clicked, this, [this] { SetRevealFields(!m_revealFields); });
    TFrmDetailBase::SetRevealButton(btnRevealFields, true);

    // Every control keeps its distance from the right edge as the form widens.
    for (QWidget* control :
         std::initializer_list<QWidget*>{edtTitle, LB, edtNote, m_noteGrip, pnlTagEdit, lvFields})
        control->setProperty(kStretch, width() - control->geometry().right() - 1);
    // The value stored here for the four field buttons is provisional, since they have no x yet;
    // the lines below replace it.
    for (QWidget* control : std::initializer_list<QWidget*>{btnUp, btnDown, btnAddField, btnDelField,
                                                            btnEdtField, btnRevealFields})
        control->setProperty(kRight, width() - control->x());
    // Puts the field buttons in one column 6 units right of the list. At the design width that is
    // x = 458, so the gap is 491 - 458 = 33: the button's 25 and a margin of 8.
    btnAddField->setProperty(kRight, width() - (lvFields->geometry().right() + 1 + Scale(6)));
    for (QWidget* control : std::initializer_list<QWidget*>{btnDelField, btnEdtField, btnRevealFields})
        control->setProperty(kRight, btnAddField->property(kRight));

    setMinimumSize(Scale(kDesignWidth), Scale(kDesignHeight));
    // The client height without any sections, from which ClientHeightFor computes the full height.
    // NoteResized must keep it in step with the notes.
    m_baseClientHeight = height();
    // The space between the field list and the button row. It has to be measured while the list
    // still has its design geometry, before PlaceControls starts to derive the list's height from
    // it.
    m_fieldsGap = OkTop(*this) - lvFields->geometry().bottom() - 1;
    PlaceControls();
    FormCreated();
}

TFrmLoginEdit::~TFrmLoginEdit()
{
    // The download is only asked to stop here. Its completion callback holds the form through a
    // QPointer, so if it runs later it finds null and leaves the form alone.
    if (m_thumbThread)
        m_thumbThread->RequestStop();
    if (lvFields)
        lvFields->clear();
}

int TFrmLoginEdit::ItemClass() const
{
    return TLmLogin::ClassKind;
}

// Null when there is no item or when the item is not a login; callers have to check.
TLmLogin* TFrmLoginEdit::Login() const
{
    return dynamic_cast<TLmLogin*>(Item());
}

// The list of application windows is offered only under Qt's X11 platform plugin, unless the
// AppWindows hook supplies one.
bool TFrmLoginEdit::AppWindowsAvailable()
{
    return QGuiApplication::platformName() == u"xcb";
}

// The CtrlHeld hook, if set, decides alone. Otherwise either source is enough: the flag kept by
// the key events of this form, or the keyboard's present state, which also covers a Ctrl pressed
// while another window had the focus.
bool TFrmLoginEdit::IsCtrlHeld() const
{
    if (CtrlHeld)
        return CtrlHeld();
    return m_ctrlDown || (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier);
}

// Recomputes every button state that depends on Ctrl, the URL list or the field selection. Code
// that changes one of these calls it afterwards, since not every change raises a signal.
void TFrmLoginEdit::UpdateOkButton()
{
    TFrmEditBase::UpdateOkButton();
    const bool app = IsCtrlHeld() && (AppWindows || AppWindowsAvailable());
    btnAddURL->setText(Translate(app ? "Add App" : "Add URL"));
    const int row = LB->currentRow();
    const bool selected = row >= 0 && row < LB->count();
    // With three URLs and the last one current (row 2), Up is enabled and Down is not, because 2 <
    // 3 - 1 fails.
    btnUp->setEnabled(selected && row > 0);
    btnDown->setEnabled(selected && row < LB->count() - 1);
    btnDelURL->setEnabled(selected);
    btnEdtURL->setEnabled(selected);
    const bool fieldSelected = !lvFields->selectedItems().isEmpty();
    btnEdtField->setEnabled(fieldSelected);
    btnDelField->setEnabled(fieldSelected);
    // DownloadIcon uses only the first URL, so the button depends on row 0, not on the selected
    // row. Moving or editing URLs can therefore switch it on or off.
    btnDownloadThumb->setEnabled(LB->count() > 0 && TLmHTTP::IsWebURL(LB->item(0)->text()));
}

// Fills the form from the item; a null item leaves the form as it is. State left from an earlier
// item is reset before the new values go in.
void TFrmLoginEdit::LoadItem(TLmItem* item)
{
    if (!item)
        return;
    setUpdatesEnabled(false);
    item->BeginUpdate();
    // Ends the update and turns repainting back on whichever way the function is left, so
    // BeginUpdate always gets its EndUpdate.
    struct TEnd
    {
        TFrmLoginEdit* form;
        TLmItem* item;
        ~TEnd()
        {
            item->EndUpdate();
            form->setUpdatesEnabled(true);
        }
    } end{this, item};
    TFrmEditBase::LoadItem(item);
    // These belong to the item shown before. Left in place, its old passwords or icon change would
    // be written into the new item on save.
    m_pendingHistory.Clear();
    m_iconChange = 0;
    m_revealFields = false;
    TFrmDetailBase::SetRevealButton(btnRevealFields, true);
    TagEditor->SetTags(item->GetTags().split(u'\n', Qt::SkipEmptyParts));
    edtNote->setPlainText(item->GetNotes());
    // Scope 3 is the value that stands for not displayed; the box is ticked for any other scope.
    chkDisplay->setChecked(item->GetScope() != 3);
    RebuildSections(RemovedNothing);
    // Tabbing goes from the last section value, or from the submit choice if there are no
    // sections, to the field list and then to Add. The sections must be rebuilt first, as their
    // controls are looked up here.
    QWidget* previous =
        ValueControls().isEmpty() ? static_cast<QWidget*>(cboAutoSubmit) : ValueControls().last();
    setTabOrder(previous, lvFields);
    setTabOrder(lvFields, btnAdd);
    LB->clear();
    lvFields->clear();
    if (TLmLogin* login = Login()) {
        // A stored value outside the list is pulled to its nearest end: 7 shows as entry 2, -1 as
        // entry 0.
        cboAutoSubmit->setCurrentIndex(std::clamp(login->GetAutoSubmit(), 0, 2));
        chkAutoType->setChecked(login->GetAutoType());
        chkCtrlA->setChecked(login->GetCtrlA());
        // One row for each line that is not blank. The line is kept untrimmed, so spaces around a
        // URL survive a load and save.
        for (const QString& line : item->GetURLs().split(u'\n'))
            if (!line.trimmed().isEmpty())
                LB->addItem(line);
        if (LB->count() > 0)
            LB->setCurrentRow(0);
        // The fields are loaded before FillFields reads them to build the rows.
        login->GetFields().Load();
        FillFields(nullptr);
    }
    // Needed besides the toggled connection, because setChecked emits nothing when the state stays
    // the same.
    chkAutoType->setEnabled(chkDisplay->isChecked());
    ShowIcon(true);
    UpdateOkButton();
}

void TFrmLoginEdit::ShowIcon(bool refresh)
{
    TLmItem* item = Item();
    QString path;
    if (item)
        path = item->Format().ItemIconFile(item->GetUUID(), refresh);
    // An icon counts only if its file exists and is not empty; otherwise the label stays blank and
    // the button offers a download instead of an update.
    const QFileInfo info(path);
    const bool has = !path.isEmpty() && info.exists() && info.size() > 0;
    btnDeleteThumb->setEnabled(has);
    btnDownloadThumb->setText(Translate(has ? "Update Icon" : "Download Icon"));
    imgThumb->clear();
    if (!has)
        return;
    const QImage picture = LoadItemPicture(path, QSize(1, 1));
    // A file that cannot be read as a picture leaves the label blank, yet Delete Icon stays
    // enabled, so the file can still be removed.
    if (!picture.isNull())
        imgThumb->setPixmap(QPixmap::fromImage(
            picture.scaled(imgThumb->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// The y where the sections begin, 6 pixels below the submit choice. At scale 1 that is 358 + 24 +
// 6 = 388, the field list's design position, so with no sections the list stays where it is.
int TFrmLoginEdit::SectionsTop()
{
    return cboAutoSubmit->geometry().bottom() + 1 + 6;
}

// Moves the field list and its column of buttons to y, the end of the sections, and returns the
// client height this needs. At scale 1, sections 100 high give y = 488 and a height of 488 + 530 -
// 388 = 630.
int TFrmLoginEdit::ClientHeightFor(int y)
{
    lvFields->move(lvFields->x(), y);
    btnAddField->move(btnAddField->x(), y);
    btnDelField->move(btnDelField->x(), y + btnAddField->height() + 5);
    btnEdtField->move(btnEdtField->x(), btnDelField->y() + btnDelField->height() + 5);
    btnRevealFields->move(btnRevealFields->x(), btnEdtField->y() + btnEdtField->height() + 5);
    return y + m_baseClientHeight - SectionsTop();
}

void TFrmLoginEdit::SectionsLaidOut()
{
    PlaceControls();
}

// Collects the controls into one TLoginEdits and writes it within a single Modify of the item. The
// web-form fields are not collected, since their objects were already changed while editing; the
// writer's SaveFields takes care of them.
void TFrmLoginEdit::SaveItem()
{
    TLmItem* item = Item();
    if (!item)
        return;
    TLoginEdits edits;
    edits.Title = edtTitle->ReadText();
    for (int i = 0; i < LB->count(); ++i)
        edits.URLs.push_back(LB->item(i)->text());
    edits.Tags = TagEditor->Tags().join(u'\n');
    edits.Notes = edtNote->toPlainText();
    edits.Display = chkDisplay->isChecked();
    edits.AutoSubmit = cboAutoSubmit->currentIndex();
    edits.AutoType = chkAutoType->isChecked();
    edits.CtrlA = chkCtrlA->isChecked();
    // Only a pointer is passed, so m_pendingHistory must stay filled until Modify has returned. It
    // is cleared afterwards so that a second save does not add the same old passwords again.
    edits.History = &m_pendingHistory;
    edits.IconChange = m_iconChange;
    TLoginItemWriter writer(*this, *item);
    item->Modify([&] { WriteLoginEdits(writer, edits); });
    m_pendingHistory.Clear();
    ReleaseTemplate();
}

// --- the URL list ---

void TFrmLoginEdit::AddLine(const QString& line)
{
    LB->addItem(line);
    // The new line becomes current, so it can be moved, edited or deleted straight away.
    LB->setCurrentRow(LB->count() - 1);
    UpdateOkButton();
}

// Builds the menu of open windows whose choice becomes a login target. The menu object is made
// once and refilled on each call, so it shows the windows open at that moment.
QMenu* TFrmLoginEdit::AppPopup()
{
    if (!m_appPopup) {
        m_appPopup = new QMenu(this);
        m_appPopup->setObjectName(QStringLiteral("pmAppPopup"));
    }
    m_appPopup->clear();
    const std::vector<TTopWindow> windows = AppWindows ? AppWindows() : WindowsBehind(TXWindow(winId()));
    for (const TTopWindow& window : windows) {
        // Windows without a title are left out. If none remains the menu is empty, and AddURL asks
        // for a URL instead.
        if (window.Text.isEmpty())
            continue;
        QAction* action = m_appPopup->addAction(window.Text.left(256));
        // The window's data is captured by value, because the list is gone by the time an entry is
        // chosen.
        connect(action, &QAction::triggered, this, [this, window] { AddAppWindow(window); });
    }
    return m_appPopup;
}

// It is the window's class name, not the title shown in the menu, that becomes the line, cut to
// 256 characters. A window without a class name adds nothing.
void TFrmLoginEdit::AddAppWindow(const TTopWindow& window)
{
    const QString className = window.ClassName.left(256);
    if (!className.isEmpty())
        AddLine(className);
}

void TFrmLoginEdit::AskURL(int row)
{
    // A row of 0 or more is edited in place; -1 asks for a new line. Cancelling and an empty
    // answer both change nothing, so a line can be removed only with DeleteURL.
    QString value = row >= 0 ? LB->item(row)->text() : QString();
    if (!EditorPrompts().InputQuery(this, Translate("URL"), Translate("Please enter URL:"), value) ||
        value.isEmpty())
        return;
    if (row >= 0) {
        LB->item(row)->setText(value);
        // Changing the text does not change the current row, so no signal would refresh the icon
        // download button after an edit of the first URL.
        UpdateOkButton();
    } else {
        AddLine(value);
    }
}

void TFrmLoginEdit::AddURL()
{
    if (IsCtrlHeld() && (AppWindows || AppWindowsAvailable())) {
        QMenu* menu = AppPopup();
        if (!menu->isEmpty()) {
            // popup() returns at once; the line is added later by AddAppWindow, when an entry is
            // chosen.
            menu->popup(btnAddURL->mapToGlobal(QPoint(0, btnAddURL->height())));
            return;
        }
    }
    AskURL(-1);
}

void TFrmLoginEdit::EditURL()
{
    const int row = LB->currentRow();
    if (row >= 0 && row < LB->count())
        AskURL(row);
}

void TFrmLoginEdit::DeleteURL()
{
    const int row = LB->currentRow();
    if (row < 0 || row >= LB->count())
        return;
    // takeItem hands the item over to the caller, which has to delete it.
    delete LB->takeItem(row);
    // The line that moved up becomes current, or the new last one. Deleting row 2 of three gives
    // min(2, 1) = 1; deleting the only line gives -1, which means no selection.
    LB->setCurrentRow(std::min(row, LB->count() - 1));
    UpdateOkButton();
}

void TFrmLoginEdit::MoveURL(bool up)
{
    const int row = LB->currentRow();
    const int other = up ? row - 1 : row + 1;
    // Both rows are checked: with nothing selected row is -1, and moving down would give 0, which
    // looks valid on its own.
    if (row < 0 || other < 0 || other >= LB->count())
        return;
    // The target index holds in both directions even though taking the line shifts those after it.
    // In A, B, C, moving B down takes it out to leave A, C, then inserts it at 2, giving A, C, B.
    QListWidgetItem* line = LB->takeItem(row);
    LB->insertItem(other, line);
    LB->setCurrentRow(other);
    UpdateOkButton();
}

// --- the web-form fields ---

std::vector<webform::TLmField*> TFrmLoginEdit::LiveFields() const
{
    // Pointers into the login's own collection, without the fields marked as deleted. Without a
    // login the result is empty.
    std::vector<webform::TLmField*> fields;
    if (TLmLogin* login = Login()) {
        webform::TLmFields& all = login->GetFields();
        for (int i = 0; i < all.Count(); ++i)
            if (!all.GetField(i)->Deleted())
                fields.push_back(all.GetField(i));
    }
    return fields;
}

// Finds the field behind a list row, or null for a row that does not exist. Row and field numbers
// differ once a field is deleted: with field 1 of three marked deleted, row 1 stands for field 2,
// so the index kept in the row is used.
webform::TLmField* TFrmLoginEdit::FieldOfRow(int row) const
{
    TLmLogin* login = Login();
    QTreeWidgetItem* item = row >= 0 ? lvFields->topLevelItem(row) : nullptr;
    if (!login || !item)
        return nullptr;
    const int index = item->data(0, Qt::UserRole).toInt();
    webform::TLmFields& fields = login->GetFields();
    return index >= 0 && index < fields.Count() ? fields.GetField(index) : nullptr;
}

// Values are hidden only while the program conceals passwords and the reveal button has not been
// pressed for this form.
bool TFrmLoginEdit::FieldValuesMasked() const
{
    return ConcealPasswords() && !m_revealFields;
}

// Redraws the rows with the values shown or hidden. The current field is looked up before
// FillFields clears the rows, so the same field is selected again afterwards.
void TFrmLoginEdit::SetRevealFields(bool reveal)
{
    m_revealFields = reveal;
    TFrmDetailBase::SetRevealButton(btnRevealFields, !reveal);
    QTreeWidgetItem* current = lvFields->currentItem();
    FillFields(current ? FieldOfRow(lvFields->indexOfTopLevelItem(current)) : nullptr);
}

// Rebuilds the list from the login's fields and selects the row of the given field; null selects
// none. Any QTreeWidgetItem pointer held from before is invalid after this.
void TFrmLoginEdit::FillFields(const webform::TLmField* select)
{
    m_updatingFields = true;
    lvFields->setUpdatesEnabled(false);
    lvFields->clear();
    QTreeWidgetItem* selected = nullptr;
    if (TLmLogin* login = Login()) {
        webform::TLmFields& fields = login->GetFields();
        const bool masked = FieldValuesMasked();
        for (int i = 0; i < fields.Count(); ++i) {
            const webform::TLmField* field = fields.GetField(i);
            if (field->Deleted())
                continue;
            auto* row = new QTreeWidgetItem(lvFields, {field->Name(), FieldListValue(*field, masked),
                                                       FieldTypeName(field->FieldType()),
                                                       DesignationName(field->Designation())});
            // The index in the whole collection, deleted fields included; FieldOfRow relies on it.
            row->setData(0, Qt::UserRole, i);
            // Compared by identity, so two fields with the same name are not confused.
            if (field == select)
                selected = row;
        }
    }
    if (selected) {
        lvFields->setCurrentItem(selected);
        lvFields->scrollToItem(selected);
    }
    lvFields->setUpdatesEnabled(true);
    m_updatingFields = false;
    UpdateOkButton();
}

// The FieldDialog hook, if set, takes the place of the modal dialog. True means that the entries
// are to be stored.
bool TFrmLoginEdit::ExecFieldDialog(TFrmLoginField& dialog)
{
    return FieldDialog ? FieldDialog(dialog) : dialog.ShowModal(TLoopSite::LoginFieldDialog) == mrOk;
}

void TFrmLoginEdit::AddField()
{
    TLmLogin* login = Login();
    if (!login)
        return;
    // The dialog runs before the field is created, so cancelling leaves no empty field behind.
    TFrmLoginField dialog(this);
    if (!ExecFieldDialog(dialog))
        return;
    webform::TLmField* field = login->GetFields().AddField(true);
    dialog.StoreField(field);
    TakeDesignation(LiveFields(), field);
    FillFields(field);
}

// Edits the row's field through the dialog and stores the result in it at once. An old password it
// replaces is kept aside for the history.
void TFrmLoginEdit::EditField(int row)
{
    webform::TLmField* field = FieldOfRow(row);
    if (!field)
        return;
    TFrmLoginField dialog(this);
    dialog.LoadField(field);
    // Read before StoreField overwrites them, as the old designation and value decide whether a
    // password is being replaced.
    const TDesignation before = field->Designation();
    const ISecureStringW oldValue = field->Value();
    if (!ExecFieldDialog(dialog))
        return;
    const auto after = TDesignation(dialog.cboDesignation->currentData().toInt());
    QString newValue = dialog.edtValue->ReadText();
    // The old password waits in m_pendingHistory and reaches the login's history only through
    // SaveItem. The time recorded is that of the edit, not of the save.
    if (ReplacesPassword(before, after, oldValue->View(), newValue))
        m_pendingHistory.Add(oldValue->View(), QDateTime::currentSecsSinceEpoch());
    // Overwrites this local string with zeros once the comparison is done; StoreField reads the
    // dialog, not this copy.
    newValue.fill(u'\0');
    dialog.StoreField(field);
    TakeDesignation(LiveFields(), field);
    FillFields(field);
}

void TFrmLoginEdit::DeleteSelectedFields()
{
    // The fields are collected before any is marked, then marked rather than taken out of the
    // collection, so the indices kept in the rows stay valid until FillFields rebuilds them.
    std::vector<webform::TLmField*> doomed;
    for (QTreeWidgetItem* row : lvFields->selectedItems())
        if (webform::TLmField* field = FieldOfRow(lvFields->indexOfTopLevelItem(row)))
            doomed.push_back(field);
    if (doomed.empty())
        return;
    for (webform::TLmField* field : doomed)
        field->SetDeleted(true);
    FillFields(nullptr);
}

void TFrmLoginEdit::SetRowDesignation(int row, int designation)
{
    webform::TLmField* field = FieldOfRow(row);
    // Ignores a missing row, a value outside dNone to dPassword and a choice that changes nothing.
    if (!field || designation < dNone || designation > dPassword || field->Designation() == designation)
        return;
    // Set first, so that TakeDesignation works with the field's new designation.
    field->SetDesignation(TDesignation(designation));
    TakeDesignation(LiveFields(), field);
    FillFields(field);
}

// --- the icon ---

void TFrmLoginEdit::ChooseItemIcon()
{
    if (ChooseIcon()) {
        // Read by SaveItem, which passes it on as IconChange; a cancelled choice leaves the
        // earlier mark alone.
        m_iconChange = 2;
        ShowIcon(false);
    }
}

// Calls the format's delete at once rather than on save; only the mark in m_iconChange waits for
// SaveItem.
void TFrmLoginEdit::DeleteIcon()
{
    TLmItem* item = Item();
    if (!item)
        return;
    item->Format().DeleteItemIcon(item->GetUUID());
    m_iconChange = 1;
    ShowIcon(false);
}

// Fetches an icon for the first URL behind a modal progress window. While m_thumbThread is set, a
// download is still running and a further request is ignored.
void TFrmLoginEdit::DownloadIcon()
{
    TLmItem* item = Item();
    if (!item || LB->count() == 0 || m_thumbThread)
        return;
    TCloudKeychainFormat& format = item->Format();
    const QByteArray uuid = item->GetUUID();
    // The callback is made before the progress window exists, so both share this holder, which is
    // filled in later. The QPointer turns null when the window is destroyed.
    auto progress = std::make_shared<QPointer<TFrmProgressDlg>>();
    QPointer<TFrmLoginEdit> self(this);
    const int generation = ++m_thumbGeneration;
    // The downloader may end on its own thread: the window learns of it from its event loop,
    // and only of the download it is waiting for.
    auto done = [self, progress, generation] {
        // Queued on the application object, not on the form, which may be gone by then. Even a
        // download that ends at once is handled only when the event loop runs, after m_thumbThread
        // and the progress window have been set.
        QMetaObject::invokeMethod(
            qApp,
            [self, progress, generation] {
                if (*progress)
                    (*progress)->SetModalResult(mrOk);
                // An end that belongs to an earlier generation must not reset the thread of a
                // newer download.
                if (self && self->m_thumbGeneration == generation) {
                    self->m_thumbThread.reset();
                    self->ShowIcon(false);
                }
            },
            Qt::QueuedConnection);
    };
    m_thumbThread = StartThumbDownload(LB->item(0)->text().toUtf8(), format.ItemIconFile(uuid, false), done,
                                       format.ItemFileAge(uuid));
    // No download was started, so no progress window opens; whatever icon is there is shown.
    if (!m_thumbThread) {
        ShowIcon(false);
        return;
    }
    TFrmProgressDlg dialog(this, std::nullopt, Translate("Downloading icon. Please wait..."));
    dialog.AddCancelButton(true);
    // Cancelling only changes the message and asks the thread to stop. This handler does not close
    // the window; the completion callback does that by setting its result.
    dialog.OnCancel = [this](TFrmProgressDlg* sender) {
        sender->SetMessage(Translate("Cancelling... Please wait..."));
        if (m_thumbThread)
            m_thumbThread->RequestStop();
    };
    *progress = &dialog;
    dialog.ShowModal(TLoopSite::IconDownloadProgress);
}

// --- sizes, keys and mouse ---

QSize TFrmLoginEdit::AllowedSize(QSize from, QSize to)
{
    // Gives the rule for permitted sizes what it needs to know: the old and the wanted size, the
    // minimum, whether the layout is locked, and whether there are any sections. resizeEvent
    // applies the answer.
    TLmCustomSections* sections = TemplateSections();
    return AllowedLoginEditSize(from, to, minimumSize(), IsLayoutLocked(this),
                                sections && sections->Count() > 0);
}

// Fits the controls to the form's present size, using the gaps stored in the constructor. The
// title, with a gap of 8 and x = 112, grows from 371 to 591 - 8 - 112 = 471 when the form widens
// to 591.
void TFrmLoginEdit::PlaceControls()
{
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (const QVariant gap = control->property(kStretch); gap.isValid())
            control->resize(std::max(0, width() - gap.toInt() - control->x()), control->height());
        if (const QVariant gap = control->property(kRight); gap.isValid())
            control->move(width() - gap.toInt(), control->y());
    }
    // Moved before the list is sized, because the list's height is derived from this button's y.
    btnAdd->move(Scale(8), OkTop(*this));
    // The field list takes up the height left above the button row, but never less than 40 units.
    // At the design size and scale 1 this gives back its 92.
    if (m_fieldsGap > 0)
        lvFields->resize(lvFields->width(), std::max(Scale(40), btnAdd->y() - m_fieldsGap - lvFields->y()));
}

// Changes the height of the notes and shifts everything below them by the same amount, the grip
// included. The form grows or shrinks along, while the button row is left out because it follows
// the form's bottom edge.
void TFrmLoginEdit::NoteResized(int change)
{
    if (change == 0)
        return;
    // Taken before the notes are resized; afterwards the test for controls below them would use
    // the wrong edge.
    const int noteBottom = edtNote->geometry().bottom();
    // The lock reaches AllowedSize through IsLayoutLocked when the resize below raises its event.
    TLayoutLock lock(this);
    edtNote->resize(edtNote->width(), edtNote->height() + change);
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (control->y() > noteBottom && control != btnOK && control != btnCancel && control != btnAdd)
            control->move(control->x(), control->y() + change);
    // Dragging by 20 raises both SectionsTop and the y passed to ClientHeightFor by 20, and these
    // cancel out in its formula, so the base height has to carry the change.
    m_baseClientHeight += change;
    // The least height follows the notes, set so that it never pushes the form on its own.
    const int least = std::max(Scale(kDesignHeight), minimumHeight() + change);
    // When shrinking, the minimum has to drop first, or it would hold the form at its old height.
    // When growing, it rises only after the resize, or it would enlarge the form by itself.
    if (change < 0)
        setMinimumHeight(least);
    resize(width(), height() + change);
    if (change > 0)
        setMinimumHeight(least);
}

void TFrmLoginEdit::showEvent(QShowEvent* event)
{
    TFrmEditBase::showEvent(event);
    // Rows are built again with the masking that applies when the form appears, and with no field
    // selected.
    FillFields(nullptr);
    FitOnScreen(true, nullptr);
}

void TFrmLoginEdit::resizeEvent(QResizeEvent* event)
{
    // The first size event after showing may carry no valid old size, so there is nothing to
    // compare and the size is accepted.
    if (!m_placing && event->oldSize().isValid()) {
        const QSize allowed = AllowedSize(event->oldSize(), event->size());
        if (allowed != event->size()) {
            // resize() raises a nested event. The flag lets that one skip this check and place the
            // controls, so the outer call can return without doing so.
            m_placing = true;
            resize(allowed);
            m_placing = false;
            return;
        }
    }
    TFrmEditBase::resizeEvent(event);
    // Null until the constructor has created the button; an earlier event has no complete set of
    // controls to place.
    if (btnAdd)
        PlaceControls();
}

void TFrmLoginEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control) {
        // The button's caption changes to Add App as soon as Ctrl goes down, where windows can be
        // listed. The event still goes on to the base.
        m_ctrlDown = true;
        UpdateOkButton();
    }
    TFrmEditBase::keyPressEvent(event);
}

void TFrmLoginEdit::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control) {
        m_ctrlDown = false;
        UpdateOkButton();
    }
    TFrmEditBase::keyReleaseEvent(event);
}

// Handles the mouse on the icon, the notes grip and the field list, and the keys of both lists.
// Returning true ends the event here; everything else goes to the base.
bool TFrmLoginEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgThumb && event->type() == QEvent::MouseButtonDblClick) {
        ChooseItemIcon();
        return true;
    }
    if (watched == m_noteGrip) {
        // The cast is made for any event of the grip, so the pointer may be used only after the
        // type has been tested.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress) {
            // Screen coordinates are used because the grip itself moves during the drag. A value
            // of -1 means that no drag is under way.
            m_noteDragStart = mouse->globalPosition().toPoint().y();
            return true;
        }
        if (event->type() == QEvent::MouseMove && m_noteDragStart >= 0) {
            const int y = mouse->globalPosition().toPoint().y();
            // Dragging up stops at the least height. With notes 100 high at scale 1, a move of -60
            // is limited to 58 - 100 = -42.
            const int change = std::max(y - m_noteDragStart, Scale(kMinNoteHeight) - edtNote->height());
            NoteResized(change);
            // Advances by the change applied, not by the mouse movement. After the limit is hit,
            // the pointer has to come back to the grip before the notes grow again.
            m_noteDragStart += change;
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            m_noteDragStart = -1;
            return true;
        }
    }
    // Return, Enter and F2 edit, Insert adds and Delete removes, in either list. The test of
    // lvFields matters because the icon's filter is installed before the list exists.
    if (event->type() == QEvent::KeyPress && lvFields && (watched == LB || watched == lvFields)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool list = watched == LB;
        QAbstractButton* edit = list ? static_cast<QAbstractButton*>(btnEdtURL) : btnEdtField;
        QAbstractButton* remove = list ? static_cast<QAbstractButton*>(btnDelURL) : btnDelField;
        QAbstractButton* add = list ? static_cast<QAbstractButton*>(btnAddURL) : btnAddField;
        QAbstractButton* pressed = nullptr;
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F2)
            pressed = edit;
        else if (key == Qt::Key_Insert)
            pressed = add;
        else if (key == Qt::Key_Delete)
            pressed = remove;
        if (pressed) {
            // Clicking the button keeps the key and the mouse on one path. The key is consumed
            // even when the button is disabled and only a beep follows, so Return does not reach
            // the dialog's default button.
            if (pressed->isEnabled())
                pressed->click();
            else
                EditorPrompts().Beep();
            return true;
        }
    }
    if (lvFields && watched == lvFields->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        QTreeWidgetItem* row = lvFields->itemAt(pos);
        // Allows for a list scrolled sideways and for columns whose width was changed.
        const int column = lvFields->header()->logicalIndexAt(pos.x());
        if (row && column == 3 && event->type() == QEvent::MouseButtonPress) {
            // The press is consumed below, so the list would not select the row itself, and the
            // menu's actions work on the current row.
            lvFields->setCurrentItem(row);
            webform::TLmField* field = FieldOfRow(lvFields->indexOfTopLevelItem(row));
            for (QAction* action : pmDesignation->actions())
                action->setChecked(field && action->data().toInt() == int(field->Designation()));
            const QRect cell = lvFields->visualItemRect(row);
            // The menu opens under the designation cell, at the column's present position in the
            // viewport.
            const int left = lvFields->header()->sectionViewportPosition(3);
            pmDesignation->popup(lvFields->viewport()->mapToGlobal(QPoint(left, cell.bottom() + 1)));
            return true;
        }
        // A double-click in any other column opens the field dialog; the designation column has
        // its menu instead.
        if (row && column != 3 && event->type() == QEvent::MouseButtonDblClick) {
            EditField(lvFields->indexOfTopLevelItem(row));
            return true;
        }
    }
    return TFrmEditBase::eventFilter(watched, event);
}

} // namespace lm
