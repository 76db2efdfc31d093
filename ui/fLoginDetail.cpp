/*
 * Shows one login read-only: link, user name, password, notes, custom sections, attachments, web
 * form fields and password history. The constructor builds a fixed set of controls and marks them
 * as designed; ShowItem then fills them and adds unmarked ones for whatever else the item holds.
 * Because the mark tells the two kinds apart, ClearControls can delete the added controls while
 * MoveDesignedBelow shifts the fixed ones to make room. ShowItem carries a running y down the
 * frame and gives the frame its height at the end. Clicks act on m_login, the login shown last,
 * which is null for other items.
 */
#include "ui/fLoginDetail.h"

#include "foundation/uHTTP.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "ui/fAutoType.h"
#include "ui/uAttachments.h"
#include "ui/uAutoType.h"
#include "ui/uClipboard.h"
#include "ui/uControlBuilder.h"
#include "ui/uControls.h"
#include "ui/uHLink.h"
#include "ui/uLoginRules.h"
#include "ui/uMemo.h"
#include "vault/uItems.h"
#include "vault/uLoginFields.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QResizeEvent>

#include <set>

namespace lm {

namespace {

// Geometry before Scale() is applied. The caption column starts at 3 and is 103 wide, so a gap of
// 6 remains before the values at 112, which end at 531.
constexpr int kLabelLeft = 3;
constexpr int kLabelWidth = 103;
constexpr int kValueLeft = 112;
constexpr int kValueWidth = 419;
constexpr int kButtonWidth = 21;
constexpr int kButtonHeight = 22;

// Dynamic property names kept on the child widgets. A child without kDesigned counts as made at
// run time and is deleted by ClearControls; one without kAnchor reads as 0 and is left alone by
// resizeEvent.
const char kDesigned[] = "lmDesigned";
const char kAnchor[] = "lmAnchor"; // 1 left and right, 2 right
const char kRightGap[] = "lmRightGap";

// The login link of the frame: what it opens goes through the frame's URL hook.
class TLoginLink : public TLabel
{
  public:
    TLoginLink(QWidget* parent, TFrmLoginDetail* frame) : TLabel(parent), m_frame(frame) {}
    void OpenLink() override
    {
        if (m_frame)
            m_frame->OpenLoginLink(Link());
    }

  private:
    // Becomes null by itself once the frame is gone, hence the test in OpenLink.
    QPointer<TFrmLoginDetail> m_frame;
};

QFont CaptionFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    return font;
}

// The caption column is as wide as its designed width, or as the widest caption the frame
// shows by itself when the font in use (Tahoma's stand-in) is wider.
int CaptionColumnWidth(int designed)
{
    const QFontMetrics metrics(CaptionFont());
    int widest = designed;
    for (const char* caption : {LM_TR_NOOP("URL:"), LM_TR_NOOP("Username:"), LM_TR_NOOP("Password:"),
                                LM_TR_NOOP("Notes:"), LM_TR_NOOP("Attachments:")})
        widest = std::max(widest, metrics.horizontalAdvance(Translate(caption)));
    // The title a new one-time-password field gets, the longest a login starts with, with room
    // for the same title as other writers spell it ("One-time password").
    const int oneTime = metrics.horizontalAdvance(Translate("One-time Password") + u':');
    return std::max(widest, oneTime + metrics.averageCharWidth());
}

// The text is right-aligned, so that captions of different lengths all end beside the value
// column.
QLabel* GreyLabel(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setFont(CaptionFont());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0x6D, 0x6D, 0x6D));
    label->setPalette(palette);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return label;
}

// Replaces the font family alone; the size and style the edit already has are kept.
void UsePasswordFont(QWidget* edit)
{
    QFont font = edit->font();
    font.setFamily(ReadSettingString(siPasswordFontName));
    edit->setFont(font);
}

// Leaves geometry, anchoring and the click handler to the caller.
TSpeedButtonEx* SmallButton(QWidget* parent, const char* name, QStringView glyph, const char* hint)
{
    auto* button = new TSpeedButtonEx(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->SetPngImage(ControlGlyph(glyph));
    button->setToolTip(Translate(hint));
    return button;
}

} // namespace

// Puts the program and each argument on a line of its own. The curly quotes show where an argument
// begins and ends, so one argument holding a space is not mistaken for two.
QString CmdLaunchQuestion(const TCmdLaunch& launch)
{
    QStringList lines{Translate("This link runs a program:"), QString(), launch.Program};
    for (const QString& argument : launch.Arguments)
        lines << QStringLiteral("\u201C%1\u201D").arg(argument);
    if (launch.GetsPassword)
        lines << QString() << Translate("The program is given the login's password.");
    lines << QString() << Translate("Do you want to run it?");
    return lines.join(u'\n');
}

// Asks once for each distinct command and remembers a yes in memory until the program ends. A no
// is not remembered, so the same link asks again next time; No is also the default button.
bool ConfirmCmdLaunch(QWidget* owner, const TCmdLaunch& launch)
{
    static std::set<QStringList> confirmed;
    // The key is the program, the password flag and every argument in order. A command agreed to
    // without the password therefore asks again once it would receive it, as does one with a
    // changed argument.
    QStringList command{launch.Program, launch.GetsPassword ? QStringLiteral("1") : QStringLiteral("0")};
    command += launch.Arguments;
    if (confirmed.count(command))
        return true;
    if (ModalMessage(TLoopSite::CmdLaunchQuestion, owner, QMessageBox::Question, Translate("Run Program"),
                     CmdLaunchQuestion(launch), QMessageBox::Yes | QMessageBox::No,
                     QMessageBox::No) != QMessageBox::Yes)
        return false;
    confirmed.insert(command);
    return true;
}

TFrmLoginDetail::TDeleteButton::TDeleteButton(QWidget* parent) : TSpeedButtonEx(parent)
{
    setObjectName(QStringLiteral("btnDeleteOldPassword"));
    setAutoRaise(true);
    SetPngImage(ControlGlyph(u"delete"));
    setToolTip(Translate("Delete"));
}

// Creates the fixed controls in rows 24 apart (42, 66, 90), with the notes and attachments below
// them. Positions are for an empty login; ShowItem moves them later.
TFrmLoginDetail::TFrmLoginDetail(QWidget* owner) : TFrmDetailBase(owner)
{
    setObjectName(QStringLiteral("FrmLoginDetail"));
    resize(width(), Scale(207));
    const int right = Scale(kValueLeft + kValueWidth + 2);
    const int labelWidth = CaptionColumnWidth(Scale(kLabelWidth));
    // A wider caption column is taken from the values, not added to the frame. At scale 1 a label
    // width of 120 gives valueLeft 3 + 120 + 6 = 129 and valueWidth 531 - 129 = 402, so the right
    // edge stays at 531 and the buttons still start at 533.
    const int valueLeft = Scale(kLabelLeft) + labelWidth + Scale(kValueLeft - kLabelLeft - kLabelWidth);
    const int valueWidth = Scale(kValueLeft + kValueWidth) - valueLeft;
    // The caption sits 3 below the row's top so that its text lines up with the text of the taller
    // edit beside it.
    auto row = [this, labelWidth](const char* name, const char* caption, int top) {
        QLabel* label = GreyLabel(this, Translate(caption));
        label->setObjectName(QString::fromLatin1(name));
        label->setGeometry(Scale(kLabelLeft), Scale(top + 3), labelWidth, Scale(16));
        return label;
    };
    auto edit = [this, valueLeft, valueWidth](const char* name, int top, const char* accessible) {
        auto* e = new TTntEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setReadOnly(true);
        e->SetBorderStyle(TBorderStyle::bsNone);
        e->AccessibleName = Translate(accessible);
        e->setGeometry(valueLeft, Scale(top), valueWidth, Scale(kButtonHeight));
        Anchor(e, true);
        return e;
    };
    // Takes left already scaled but top unscaled. The button keeps its size and follows the
    // frame's right edge.
    auto place = [this](QWidget* button, int left, int top) {
        button->setGeometry(left, Scale(top), Scale(kButtonWidth), Scale(kButtonHeight));
        Anchor(button, false);
    };

    lblLocationName = row("lblLocationName", LM_TR_NOOP("URL:"), 42);
    lblLocationValue = new TLoginLink(this, this);
    lblLocationValue->setObjectName(QStringLiteral("lblLocationValue"));
    lblLocationValue->setGeometry(valueLeft, Scale(45), valueWidth, Scale(16));
    Anchor(lblLocationValue, true);
    btnCopyLocation = SmallButton(this, "btnCopyLocation", u"Copy", LM_TR_NOOP("Copy to Clipboard"));
    place(btnCopyLocation, right, 42);
    // Copies the link itself rather than the text the label displays.
    connect(btnCopyLocation, &QToolButton::clicked, this,
            [this] { GetLmClipboard().SetText(lblLocationValue->Link()); });

    lblUserName = row("lblUserName", LM_TR_NOOP("Username:"), 66);
    edtUserName = edit("edtUserName", 66, LM_TR_NOOP("Username"));
    btnCopyUserName = new TClipboardButton(this);
    btnCopyUserName->setObjectName(QStringLiteral("btnCopyUserName"));
    btnCopyUserName->setAutoRaise(true);
    btnCopyUserName->SetLinkedEdit(edtUserName);
    place(btnCopyUserName, right, 66);
    btnAutoTypeUserName = SmallButton(this, "btnAutoTypeUserName", u"AutoType", LM_TR_NOOP("Auto-Type"));
    btnAutoTypeUserName->SetLinkedEdit(edtUserName);
    place(btnAutoTypeUserName, right + Scale(kButtonWidth), 66);
    connect(btnAutoTypeUserName, &QToolButton::clicked, this,
            [this] { AutoType(edtUserName, QStringLiteral("username")); });

    lblPassword = row("lblPassword", LM_TR_NOOP("Password:"), 90);
    edtPassword = edit("edtPassword", 90, LM_TR_NOOP("Password"));
    edtPassword->SetPasswordChar(QChar(0x2022));
    UsePasswordFont(edtPassword);
    btnCopyPassword = new TClipboardButton(this);
    btnCopyPassword->setObjectName(QStringLiteral("btnCopyPassword"));
    btnCopyPassword->setAutoRaise(true);
    btnCopyPassword->SetLinkedEdit(edtPassword);
    place(btnCopyPassword, right, 90);
    btnAutoTypePassword = SmallButton(this, "btnAutoTypePassword", u"AutoType", LM_TR_NOOP("Auto-Type"));
    btnAutoTypePassword->SetLinkedEdit(edtPassword);
    place(btnAutoTypePassword, right + Scale(kButtonWidth), 90);
    connect(btnAutoTypePassword, &QToolButton::clicked, this,
            [this] { AutoType(edtPassword, QStringLiteral("password")); });
    btnRevealPassword = SmallButton(this, "btnRevealPassword", u"Conceal", LM_TR_NOOP("Reveal"));
    btnRevealPassword->SetLinkedEdit(edtPassword);
    place(btnRevealPassword, right + 2 * Scale(kButtonWidth), 90);
    SetRevealButton(btnRevealPassword, ConcealPasswords());
    connect(btnRevealPassword, &QToolButton::clicked, this, [this] { Reveal(btnRevealPassword); });

    lblNote = row("lblNote", LM_TR_NOOP("Notes:"), 116);
    edtNote = new TTntMemo(this);
    edtNote->setObjectName(QStringLiteral("edtNote"));
    edtNote->setReadOnly(true);
    edtNote->setFrameShape(QFrame::NoFrame);
    edtNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edtNote->AccessibleName = Translate("Notes");
    edtNote->setGeometry(valueLeft, Scale(116), valueWidth, Scale(22));
    Anchor(edtNote, true);

    lblAttachments = row("lblAttachments", LM_TR_NOOP("Attachments:"), 144);
    lvAttachments = new TTntListView(this);
    lvAttachments->setObjectName(QStringLiteral("lvAttachments"));
    lvAttachments->setGeometry(valueLeft, Scale(144), valueWidth, Scale(58));
    // Reads m_login at the time of the call, so the list follows whichever login is shown without
    // being set again.
    lvAttachments->OnGetItem = [this](TTntListView*) -> TLmItem* { return static_cast<TLmItem*>(m_login); };
    Anchor(lvAttachments, true);
    connect(lvAttachments, &QListWidget::itemDoubleClicked, this, [this] {
        if (m_login && m_login->Keychain())
            OpenOrExportAttachment(window(), lvAttachments, *m_login->Keychain(),
                                   ReadSettingInteger(siAttachmentAction) != 0, *m_login);
    });

    // Must come after the last fixed control is created and before any run-time one. A fixed
    // control left unmarked would be deleted at the next ShowItem, and a run-time one marked here
    // would never be removed.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->setProperty(kDesigned, true);
    FrameCreated();
}

// Empties the edits while they still exist, before the base classes destroy the remaining
// children.
TFrmLoginDetail::~TFrmLoginDetail()
{
    ClearControls();
}

int TFrmLoginDetail::ItemClass()
{
    return TLmLogin::ClassKind;
}

// A null item gives false, since dynamic_cast of null is null.
bool TFrmLoginDetail::CanShow(TLmItem* item)
{
    return dynamic_cast<TLmLogin*>(item) != nullptr;
}

// Records the distance a control keeps from the frame's right edge: from its own right edge if it
// stretches, from its left edge if it only moves. Call it after setGeometry, as the gap is
// computed from the current position. In a frame 600 wide, an edit from 112 to 531 gets the gap
// 69; at 700 it becomes 700 - 69 - 112 = 519 wide.
void TFrmLoginDetail::Anchor(QWidget* control, bool stretch)
{
    // The gap is measured against the width the controls are laid out for, not width(). The two
    // differ while a resize of the frame has not yet reached resizeEvent.
    if (m_anchoredWidth < 0)
        m_anchoredWidth = width();
    control->setProperty(kAnchor, stretch ? 1 : 2);
    control->setProperty(kRightGap,
                         m_anchoredWidth - (stretch ? control->geometry().right() + 1 : control->x()));
}

void TFrmLoginDetail::resizeEvent(QResizeEvent* event)
{
    TFrmDetailBase::resizeEvent(event);
    // A change of height alone, such as the one at the end of ShowItem, needs no horizontal
    // layout.
    if (m_anchoredWidth == width())
        return;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const int anchor = child->property(kAnchor).toInt();
        const int gap = child->property(kRightGap).toInt();
        if (anchor == 1)
            child->resize(std::max(0, width() - gap - child->x()), child->height());
        else if (anchor == 2)
            child->move(width() - gap, child->y());
    }
    m_anchoredWidth = width();
}

// Deletes the run-time controls and blanks the fixed ones, which stay. Edits are emptied before
// they are deleted, so that their text does not go into the destruction with them.
void TFrmLoginDetail::ClearControls()
{
    // A control may take others with it (a code box its clock), so each is checked again.
    QList<QPointer<QWidget>> runTime;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->property(kDesigned).toBool())
            runTime << child;
    for (const QPointer<QWidget>& child : runTime) {
        if (!child)
            continue;
        // findChildren does not return the widget it is called on, so edits inside a composite
        // control and a child that is itself an edit are handled separately.
        for (auto* edit : child->findChildren<TTntEdit*>())
            edit->WriteText(QString());
        if (auto* edit = qobject_cast<TTntEdit*>(child))
            edit->WriteText(QString());
        delete child;
    }
    if (edtNote)
        edtNote->clear();
    if (edtUserName)
        edtUserName->WriteText(QString());
    if (edtPassword)
        edtPassword->WriteText(QString());
}

// Shifts the fixed controls that start strictly below top; a negative change moves them up. With
// the location label at 45, the URL row (42 and 45) stays and the user name row (66 and 69) moves.
// Run-time controls are left where they were placed, and so are the category image and whatever
// starts within the top 36.
void TFrmLoginDetail::MoveDesignedBelow(int top, int change)
{
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->property(kDesigned).toBool() && child->y() > top && child != imgCategory &&
            child->y() > Scale(36))
            child->move(child->x(), child->y() + change);
}

TLabel* TFrmLoginDetail::AddLink(const QString& url, int top)
{
    auto* link = new TLoginLink(this, this);
    link->setObjectName(QStringLiteral("lblExtraURL"));
    // Plain text is set before the link, so that characters in a URL that look like markup are
    // shown as they are.
    link->setTextFormat(Qt::PlainText);
    link->setGeometry(lblLocationValue->x(), top, lblLocationValue->width(), lblLocationValue->height());
    link->SetLink(url);
    Anchor(link, true);
    link->show();
    return link;
}

// Text too wide for the caption column is cut at the right with an ellipsis and stays readable in
// full in the tool tip. Without grey the label takes the frame's own palette.
QLabel* TFrmLoginDetail::AddCaption(const QString& text, int top, bool grey)
{
    QLabel* label = GreyLabel(this, QString());
    label->setObjectName(QStringLiteral("lblWebField"));
    if (!grey)
        label->setPalette(palette());
    label->setGeometry(lblUserName->x(), top, lblUserName->width(), label->fontMetrics().height());
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->width()));
    label->setToolTip(text);
    label->show();
    return label;
}

// Draws the caption in the caption column and a sunken line across the value column, then returns
// the y for the next row. A caption 13 high at y 200 gives 219.
int TFrmLoginDetail::AddHeading(const QString& text, int y)
{
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("bvlSection"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(edtUserName->x(), y + 6, edtUserName->width(), 2);
    Anchor(line, true);
    line->show();
    QLabel* caption = AddCaption(text, y, false);
    caption->setObjectName(QStringLiteral("lblSectionCaption"));
    return y + caption->height() + 6;
}

// Adds a borderless value edit at top; a password also gets a copy and a reveal button in the
// frame's button columns, but no auto-type button.
TTntEdit* TFrmLoginDetail::AddValueEdit(const QString& value, const QString& name, int top, bool password)
{
    auto* edit = new TTntEdit(this);
    edit->setObjectName(QStringLiteral("edtWebField"));
    edit->setReadOnly(true);
    edit->SetBorderStyle(TBorderStyle::bsNone);
    edit->setGeometry(edtUserName->x(), top, edtUserName->width(), edtUserName->height());
    edit->AccessibleName = name;
    Anchor(edit, true);
    if (password) {
        // The mask and the concealed state are set before the text is written, so a concealed
        // password is not shown in clear even briefly.
        edit->SetPasswordChar(QChar(0x2022));
        edit->SetConcealed(ConcealPasswords());
        UsePasswordFont(edit);
    }
    edit->WriteText(value);
    edit->show();
    if (password) {
        const int x = btnCopyPassword->x();
        auto* copy = new TClipboardButton(this);
        copy->setAutoRaise(true);
        copy->SetLinkedEdit(edit);
        copy->setGeometry(x, top, Scale(kButtonWidth), edit->height());
        Anchor(copy, false);
        copy->show();
        auto* reveal = SmallButton(this, "btnReveal", u"Conceal", LM_TR_NOOP("Reveal"));
        reveal->SetLinkedEdit(edit);
        reveal->setGeometry(x + Scale(kButtonWidth), top, Scale(kButtonWidth), edit->height());
        SetRevealButton(reveal, edit->GetConcealed());
        Anchor(reveal, false);
        connect(reveal, &QToolButton::clicked, this, [this, reveal] { Reveal(reveal); });
        reveal->show();
    }
    return edit;
}

// Rebuilds the frame for the item, from top to bottom, since each part starts where the one above
// ended. A null item leaves the frame as it is.
void TFrmLoginDetail::ShowItem(TLmItem* item)
{
    if (!item)
        return;
    setUpdatesEnabled(false);
    item->BeginUpdate();
    // Ends the item's update and turns painting back on at every exit, including the early return
    // for items that are not logins. It is declared before the height guard and so is destroyed
    // after it: the frame gets its new height while painting is still off.
    struct TEnd
    {
        TFrmLoginDetail* frame;
        TLmItem* item;
        ~TEnd()
        {
            item->EndUpdate();
            frame->setUpdatesEnabled(true);
        }
    } end{this, item};
    m_login = dynamic_cast<TLmLogin*>(item);
    TFrmDetailBase::ShowItem(item);
    ClearControls();
    // Takes back the shifts made for the previous item, so that the fixed rows stand at their
    // original places before new ones are measured. Without this, the gaps would add up with every
    // item shown.
    if (m_extraURLHeight > 0) {
        MoveDesignedBelow(lblLocationValue->y(), -m_extraURLHeight);
        m_extraURLHeight = 0;
    }
    if (m_extraSectionHeight > 0) {
        MoveDesignedBelow(lblPassword->y(), -m_extraSectionHeight);
        m_extraSectionHeight = 0;
    }

    const QString location = item->GetLocation();
    lblLocationValue->SetLink(location);
    lblLocationValue->resize(edtUserName->width(), lblLocationValue->height());
    // QRect's bottom() is the last row inside, hence the + 1. A label at 45 that is 16 high ends
    // at 61, so the first extra link starts at 63; each link adds 18 to m_extraURLHeight.
    int linkTop = lblLocationValue->geometry().bottom() + 1;
    for (const QString& url : ExtraLoginURLs(location, item->GetURLs())) {
        TLabel* link = AddLink(url, linkTop + 2);
        linkTop = link->geometry().bottom() + 1;
        m_extraURLHeight += link->height() + 2;
    }
    // Done after the loop, because the links themselves carry no designed mark and are not moved.
    if (m_extraURLHeight > 0)
        MoveDesignedBelow(lblLocationValue->y(), m_extraURLHeight);

    edtNote->setPlainText(item->GetNotes());
    // The height is worked out from the memo's content, so the text has to be set first.
    edtNote->resize(edtNote->width(), MemoHeight(edtNote));
    AdjustMemoTextRect(edtNote);

    const int noteTop = edtNote->y();
    int y = noteTop;
    if (std::unique_ptr<TLmCustomTemplate> temp = item->GetTemplate()) {
        TLmCustomSections* sections = temp->Sections();
        TFieldBuild build;
        build.Parent = this;
        build.Item = item;
        build.DisplayMode = true;
        build.Left = edtNote->x();
        // The builder puts a row's three buttons at the right end of its width: there they stand
        // in the column of the frame's own buttons.
        build.Width = btnCopyPassword->x() + kConcealedButtonsWidth - build.Left;
        build.CaptionStyle = lblUserName;
        for (int i = 0; sections && i < int(sections->Count()); ++i) {
            // Sections that are not disclosed take no space: y stays where it is.
            TLmCustomSection* section = GetTemplateSection(sections, i);
            if (!section || !section->IsDisclosed())
                continue;
            for (QWidget* control : CreateSectionControls(build, y, i, sections))
                control->show();
        }
        // The builder anchors its own controls.
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->property(kDesigned).toBool())
                child->show();
    }
    // How far the sections pushed y below the notes' starting place. The next call lifts the rows
    // below the password by this much before it reads noteTop.
    m_extraSectionHeight = y - noteTop;
    const int belowNotes = PlaceNotes(lblNote, edtNote, y);

    FillAttachmentList(lvAttachments, *item);
    lvAttachments->move(lvAttachments->x(), belowNotes);
    lblAttachments->move(lblAttachments->x(), lvAttachments->y() + 3);

    y = lvAttachments->geometry().bottom() + 1 + 6;
    // Holds y by reference, so the frame gets the value y has on leaving: just below the
    // attachments for an item that is not a login, below the last added row otherwise.
    struct THeight
    {
        TFrmLoginDetail* frame;
        int& y;
        ~THeight() { frame->resize(frame->width(), y); }
    } height{this, y};
    if (!m_login)
        return;
    webform::TLmFields& fields = m_login->GetFields();
    fields.Load();
    TLmHistory& history = m_login->GetHistory();
    history.Load();
    // Back to the setting for each login shown, so a password revealed on the previous one does
    // not leave this one revealed. It precedes the writing of the text for the same reason.
    edtPassword->SetConcealed(ConcealPasswords());
    SetRevealButton(btnRevealPassword, ConcealPasswords());
    edtUserName->WriteText(fields.GetUserName());
    edtPassword->WriteText(fields.GetPassword()->Text());

    if (fields.Count() > 0 && m_login->HasCustomFields()) {
        y = AddHeading(Translate("web form details"), y);
        for (int i = 0; i < fields.Count(); ++i) {
            const webform::TLmField& field = *fields.GetField(i);
            switch (WebFormRowOf(field)) {
            case TWebFormRow::CheckBox: {
                AddCaption(field.Name(), y + 1, true);
                auto* check = new QCheckBox(this);
                check->setObjectName(QStringLiteral("chkWebField"));
                check->setEnabled(false);
                // The box is ticked for any value that is not empty; the value's text is not
                // looked at.
                check->setChecked(!IsSecureStringEmpty(field.Value()));
                check->move(edtUserName->x(), y);
                check->show();
                y += check->sizeHint().height() + 6;
                break;
            }
            case TWebFormRow::Edit: {
                AddCaption(field.Name(), y + 3, true);
                TTntEdit* edit = AddValueEdit(field.Value()->Text(), field.Name(), y, field.IsPassword());
                y += edit->height() + 6;
                break;
            }
            case TWebFormRow::Hidden:
                break;
            }
        }
    }

    // These are positions in the full history, not in the shown rows, and so can be handed to
    // DeleteOldPassword unchanged.
    const std::vector<int> shown = ShownHistoryEntries(history);
    if (!shown.empty()) {
        y = AddHeading(Translate("password history"), y);
        for (int index : shown) {
            const TLmHistoryItem& entry = history.GetEntry(index);
            const QDate date = QDateTime::fromSecsSinceEpoch(entry.UnixTime).date();
            QLabel* caption = AddCaption(DateLocale.toString(date, QLocale::ShortFormat), y + 3, true);
            caption->setObjectName(QStringLiteral("lblHistoryDate"));
            TTntEdit* edit = AddValueEdit(entry.Value->Text(), Translate("password history"), y, true);
            edit->setObjectName(QStringLiteral("edtOldPassword"));
            auto* remove = new TDeleteButton(this);
            // The history index is kept above the low 16 bits and read back with >> 16: index 3 is
            // stored as 196609 and comes back as 3.
            remove->Tag = (index << 16) | 1;
            // The third button column, after copy at 0 and reveal at 21 from the same x.
            remove->setGeometry(btnCopyPassword->x() + Scale(42), y, Scale(kButtonWidth), edit->height());
            Anchor(remove, false);
            connect(remove, &QToolButton::clicked, this,
                    [this, remove] { DeleteOldPassword(remove->Tag >> 16); });
            remove->show();
            y += edit->height() + 6;
        }
    }
}

// Serves the fixed reveal button and the ones of added rows alike, as the edit is found through
// the button's link.
void TFrmLoginDetail::Reveal(TSpeedButtonEx* button)
{
    TTntEdit* edit = button->LinkedEdit();
    if (!edit)
        return;
    edit->SetConcealed(!edit->GetConcealed());
    SetRevealButton(button, edit->GetConcealed());
}

// Types the edit's text into another window once the user has confirmed. Does nothing without a
// login, without keyboard input, or while another run is in progress.
void TFrmLoginDetail::AutoType(TTntEdit* edit, const QString& what)
{
    if (!m_login || !KeyboardInputAvailable() || GetAutoTyper().Running())
        return;
    QWidget* form = window();
    TXWindow target = FindAutoTypeTarget(TXWindow(form->winId()));
    if (target == 0 || ConfirmAutoType(form, what, target) != mrOk || target == 0)
        return;
    // Read after the confirmation, so a refusal never takes the text out of the edit.
    QString text = edit->ReadText();
    AutoTypeText(GetAutoTyper(), GetAutoTypeInput(), target, text, m_login->GetCtrlA(), false);
    text.fill(u'\0');
}

// Opens a link on behalf of the shown login. A web address is rewritten with the login's UUID
// after OnStartBrowser is called, and a command link gets the user name and password in values;
// other links pass unchanged. With Ctrl held or no login, every link goes out as it was given,
// with empty values.
bool TFrmLoginDetail::OpenLoginLink(const QString& url)
{
    const bool ctrl =
        CtrlHeld ? CtrlHeld() : (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0;
    QString link = url;
    TCmdLinkValues values;
    if (m_login && !ctrl) {
        if (TLmHTTP::IsWebURL(link)) {
            if (OnStartBrowser)
                OnStartBrowser();
            link = LoginLinkURL(link, m_login->GetUUID(), false);
        } else if (IsCmdURL(link)) {
            // The runner fills the command's arguments itself; the password never joins them.
            values.UserName = m_login->Format().ItemUsername(m_login->GetUUID());
            values.Password = m_login->GetPassword();
        }
    }
    // LinkOpener, when set, takes the place of OpenURL and receives the same link and values.
    return LinkOpener ? LinkOpener(link, values) : OpenURL(link, QString(), values);
}

// Asks, then deletes one entry of the password history. An index outside the history is ignored.
void TFrmLoginDetail::DeleteOldPassword(int index)
{
    if (!m_login || index < 0 || index >= m_login->GetHistory().Count())
        return;
    // The question runs a loop in which the frame may show another login or go: the login and
    // the entry are named by what they are and looked up again after the answer.
    const QPointer<TFrmLoginDetail> self(this);
    // The UUID names the login and the time names the entry, because an index may point to a
    // different entry after the question.
    const QByteArray uuid = m_login->GetUUID();
    const qint64 when = m_login->GetHistory().GetEntry(index).UnixTime;
    const QString question = Translate("Are you sure you want to delete this password?");
    const bool confirmed =
        ConfirmDelete ? ConfirmDelete(question)
                      : ModalMessage(TLoopSite::DeleteOldPassword, window(), QMessageBox::Question, QString(),
                                     question, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    // A frame hidden meanwhile (another item shown, a lock) has let go of the login.
    if (!confirmed || !self || !m_login || m_login->GetUUID() != uuid)
        return;
    // The entries as they stand now, not as the question saw them.
    TLmHistory& history = m_login->GetHistory();
    history.Load();
    // If entry 2 was removed while the question was open, index 2 is either past the end or holds
    // an entry with another time, and nothing is deleted. The frame is rebuilt only when Delete
    // reports success.
    if (index >= history.Count() || history.GetEntry(index).UnixTime != when || !history.Delete(index))
        return;
    // Queued because ShowItem deletes the very button whose click is still being handled. Qt drops
    // the call if the frame is destroyed first, and the UUID is compared again in case another
    // login is shown by then.
    QMetaObject::invokeMethod(
        this,
        [this, uuid] {
            if (m_login && m_login->GetUUID() == uuid)
                ShowItem(static_cast<TLmItem*>(m_login));
        },
        Qt::QueuedConnection);
}

} // namespace lm
