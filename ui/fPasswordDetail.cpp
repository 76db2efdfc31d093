/*
 * Shows a generated password read-only, with mask, copy and reveal, link, notes, attachments and
 * creation time. The work is split by direction: ShowItem fills the controls and stacks everything
 * below the notes, whose height depends on their text, while resizeEvent sets the widths and the
 * places of the two buttons. Whether the password is masked is kept in edtPassword, and the reveal
 * button is redrawn from it after a change.
 */
#include "ui/fPasswordDetail.h"

#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "ui/fNoteDetail.h"
#include "ui/uAttachments.h"
#include "ui/uClipboard.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "ui/uHLink.h"
#include "ui/uMemo.h"
#include "ui/uSpeedButton.h"
#include "vault/uItems.h"

#include <QLabel>
#include <QMimeData>

namespace lm {

namespace {

constexpr int kValueLeft = 80;
// Holds until resizeEvent works out the width from the frame.
constexpr int kValueWidth = 451;

QLabel* NewNameLabel(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    label->setFont(font);
    QPalette palette = label->palette();
    // Borrows the disabled text colour to look subdued, while the label itself stays enabled.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
    label->setPalette(palette);
    label->setGeometry(geometry);
    return label;
}

} // namespace

TFrmPasswordDetail::TFrmPasswordDetail(QWidget* owner) : TFrmDetailBase(owner)
{
    setObjectName(QStringLiteral("FrmPasswordDetail"));
    resize(width(), Scale(195));
    // Name labels sit 3 below the top of the field they belong to, as 45 against 42 and 99 against
    // 96, to line up with the text inside it.
    const auto nameAt = [this](int y) { return QRect(Scale(1), Scale(y), Scale(76), Scale(18)); };
    const int left = Scale(kValueLeft);

    lblPassword = NewNameLabel(this, "lblPassword", LM_TR_NOOP("Password:"), nameAt(45));
    edtPassword = new TTntEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->AccessibleName = Translate("Password");
    edtPassword->setReadOnly(true);
    edtPassword->SetPasswordChar(QChar(0x2022));
    edtPassword->SetBorderStyle(TBorderStyle::bsNone);
    const QString fontName = ReadSettingString(siPasswordFontName);
    // Without a font name in the settings the field keeps its own font; with one, just the family
    // changes and the size stays.
    if (!fontName.isEmpty()) {
        QFont font = edtPassword->font();
        font.setFamily(fontName);
        edtPassword->setFont(font);
    }
    edtPassword->setGeometry(left, Scale(42), Scale(kValueWidth) - Scale(52), Scale(22));
    btnCopy = new TSpeedButton(this);
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    btnCopy->setToolTip(QString::fromUtf8(LM_TR_NOOP("Copy to Clipboard")));
    btnCopy->setAutoRaise(true);
    btnCopy->SetPngImage(ControlGlyph(u"Copy"));
    btnCopy->resize(Scale(22), Scale(22));
    // Reads the field at the moment of the click, so one connection serves whichever password is
    // on show, and it need not be revealed first.
    connect(btnCopy, &QToolButton::clicked, this,
            [this] { GetLmClipboard().SetText(edtPassword->ReadText()); });
    btnReveal = new TSpeedButton(this);
    btnReveal->setObjectName(QStringLiteral("btnReveal"));
    btnReveal->setAutoRaise(true);
    btnReveal->resize(Scale(22), Scale(22));
    SetRevealButton(btnReveal, ConcealPasswords());
    // Flips the mask for the password on show; the next ShowItem puts it back to what the settings
    // ask.
    connect(btnReveal, &QToolButton::clicked, this, [this] {
        edtPassword->SetConcealed(!edtPassword->GetConcealed());
        SetRevealButton(btnReveal, edtPassword->GetConcealed());
        btnReveal->update();
    });

    lblLocationName = NewNameLabel(this, "lblLocationName", LM_TR_NOOP("URL:"), nameAt(72));
    lblLocationValue = new TLabel(this);
    lblLocationValue->setObjectName(QStringLiteral("lblLocationValue"));
    lblLocationValue->setGeometry(left, Scale(72), Scale(kValueWidth), Scale(18));

    lblNote = NewNameLabel(this, "lblNote", LM_TR_NOOP("Notes:"), nameAt(99));
    edtNote = new TTntMemo(this);
    edtNote->setObjectName(QStringLiteral("edtNote"));
    edtNote->setReadOnly(true);
    edtNote->setFrameShape(QFrame::NoFrame);
    edtNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edtNote->AccessibleName = Translate("Notes");
    edtNote->setGeometry(left, Scale(96), Scale(kValueWidth), Scale(20));

    lblAttachments = NewNameLabel(this, "lblAttachments", LM_TR_NOOP("Attachments:"), nameAt(125));
    lvAttachments = new TTntListView(this);
    lvAttachments->setObjectName(QStringLiteral("lvAttachments"));
    lvAttachments->setGeometry(left, Scale(122), Scale(kValueWidth), Scale(40));
    // Looks up m_password on each call, so the handler need not be set again for another item and
    // gives null after ForgetItem.
    lvAttachments->OnGetItem = [this](TTntListView*) -> TLmItem* { return m_password; };

    lblGeneratedName = NewNameLabel(this, "lblGeneratedName", LM_TR_NOOP("Generated:"), nameAt(168));
    lblGeneratedValue = new QLabel(this);
    lblGeneratedValue->setObjectName(QStringLiteral("lblGeneratedValue"));
    lblGeneratedValue->setGeometry(left, Scale(168), Scale(kValueWidth), Scale(18));
    FrameCreated();
}

int TFrmPasswordDetail::ItemClass()
{
    return TLmPassword::ClassKind;
}

bool TFrmPasswordDetail::CanShow(TLmItem* item)
{
    // The cast gives null for a null item as well, so that is answered with false.
    return dynamic_cast<TLmPassword*>(item) != nullptr;
}

void TFrmPasswordDetail::ShowItem(TLmItem* item)
{
    // A null item leaves the frame showing what it had; ForgetItem is what drops the pointer.
    if (!item)
        return;
    item->BeginUpdate();
    // Its destructor pairs with BeginUpdate even if something below throws.
    struct TEnd
    {
        TLmItem* item;
        ~TEnd() { item->EndUpdate(); }
    } end{item};
    m_password = dynamic_cast<TLmPassword*>(item);
    TFrmDetailBase::ShowItem(item);
    lblLocationValue->SetLink(item->GetLocation());
    // The mask is set before the new text is written. The other way round, a password could appear
    // in clear after the previous one had been revealed.
    edtPassword->SetConcealed(ConcealPasswords());
    // Two cases end in an empty field: an item of another class, and a password item that holds no
    // secret.
    const ISecureStringW secret = m_password ? m_password->GetPassword() : ISecureStringW();
    edtPassword->WriteText(secret ? secret->Text() : QString());
    SetRevealButton(btnReveal, edtPassword->GetConcealed());
    edtNote->setPlainText(item->GetNotes());
    // Keeps the width, which belongs to resizeEvent, and fits just the height to the text.
    edtNote->resize(edtNote->width(), MemoHeight(edtNote));
    AdjustMemoTextRect(edtNote);
    FillAttachmentList(lvAttachments, *item);
    // One row past the notes plus a gap of 6: notes at 96 and 20 high put the list at 122.
    lvAttachments->move(lvAttachments->x(), edtNote->geometry().bottom() + 1 + 6);
    lblAttachments->move(lblAttachments->x(), lvAttachments->y() + 3);
    lblGeneratedValue->setText(FormatItemTime(item->GetCreated(), TimeLocale, TimeZone));
    // Name and value share this row. A list at 122 that is 40 high gives 162 + 6 = 168, and a
    // value 18 high then makes the frame 192 high.
    const int generated = lvAttachments->geometry().bottom() + 1 + 6;
    lblGeneratedValue->move(lblGeneratedValue->x(), generated);
    lblGeneratedName->move(lblGeneratedName->x(), generated);
    resize(width(), lblGeneratedValue->geometry().bottom() + 1 + 6);
}

void TFrmPasswordDetail::resizeEvent(QResizeEvent* event)
{
    TFrmDetailBase::resizeEvent(event);
    // The last control the constructor creates; while it is null, the buttons and fields moved
    // below may not exist yet.
    if (!lblGeneratedValue)
        return;
    const int left = Scale(kValueLeft);
    // A frame 539 wide gives 539 - 80 - 8 = 451 at scale 1. Below a width of 188 the column stays
    // at 100 and runs past the frame's edge.
    const int w = std::max(Scale(100), width() - left - Scale(8));
    // Worked out from right to left, each step reading the place just given to its neighbour, so
    // the order matters. With a column of 451 and buttons 22 wide, reveal goes to 509, copy to
    // 485, and the password gets 485 - 4 - 80 = 401.
    btnReveal->move(left + w - btnReveal->width(), Scale(42));
    btnCopy->move(btnReveal->x() - Scale(2) - btnCopy->width(), Scale(42));
    edtPassword->resize(std::max(0, btnCopy->x() - Scale(4) - left), edtPassword->height());
    // The casts give the list a single element type. Heights are left as ShowItem set them.
    for (QWidget* control : {static_cast<QWidget*>(lblLocationValue), static_cast<QWidget*>(edtNote),
                             static_cast<QWidget*>(lvAttachments), static_cast<QWidget*>(lblGeneratedValue)})
        control->resize(w, control->height());
}

} // namespace lm
