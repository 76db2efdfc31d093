/*
 * Edits a generated password together with its title, URL, notes and tags. LoadItem copies the
 * item into the controls, and nothing is written back until SaveItem does so inside one Modify.
 * The form has room for one URL, so ReplaceFirstURL merges it into the stored list and keeps the
 * rest. The mask is held by edtPassword, and UpdateRevealButton has to follow whatever changes it.
 * The height is fixed, which leaves resizeEvent with widths and horizontal places.
 */
#include "ui/fPasswordEdit.h"

#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "ui/fDetailBase.h"
#include "ui/fNoteEdit.h"
#include "ui/uClipboard.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "ui/uMemo.h"
#include "ui/uSpeedButton.h"
#include "ui/uTagEditor.h"
#include "vault/uItems.h"

#include <QLabel>
#include <QPushButton>

namespace lm {

namespace {

constexpr int kDesignWidth = 384;
constexpr int kDesignHeight = 306;
constexpr int kLeft = 80;

QLabel* NewLabel(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setGeometry(geometry);
    // With auto-size off the label keeps its full box, so right-aligned captions of different
    // lengths end at the same edge.
    SetLabelAutoSize(label, false);
    return label;
}

} // namespace

QString ReplaceFirstURL(const QString& urls, const QString& location)
{
    if (urls.isEmpty())
        return location;
    // The list holds one URL to a line. "a\nb\nc" with "x" gives "x\nb\nc". An empty location
    // blanks the first line but does not remove it, so "a\nb" becomes "\nb" and b stays second.
    QStringList lines = urls.split(u'\n');
    lines[0] = location;
    return lines.join(u'\n');
}

TFrmPasswordEdit::TFrmPasswordEdit(QWidget* owner, TKeychain* keychain) : TFrmEditBase(owner, keychain)
{
    setObjectName(QStringLiteral("FrmPasswordEdit"));
    setWindowTitle(QString::fromUtf8(LM_TR_NOOP("Password")));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    imgCropped->hide();
    // 384 - 80 - 8 = 296, the width shared by the fields that span the form.
    const int w = Scale(kDesignWidth - kLeft - 8);
    lblTitle->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lblTitle->setGeometry(Scale(8), Scale(19), Scale(64), Scale(18));
    lblLocation =
        NewLabel(this, "lblLocation", LM_TR_NOOP("URL:"), {Scale(8), Scale(49), Scale(64), Scale(18)});
    edtLocation = new TTntEdit(this);
    edtLocation->setObjectName(QStringLiteral("edtLocation"));
    edtLocation->AccessibleName = Translate("URL");
    edtLocation->setGeometry(Scale(kLeft), Scale(46), w, Scale(22));
    lblLocation->setBuddy(edtLocation);

    lblPassword =
        NewLabel(this, "lblPassword", LM_TR_NOOP("Password:"), {Scale(8), Scale(79), Scale(64), Scale(18)});
    edtPassword = new TTntEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->AccessibleName = Translate("Password");
    edtPassword->SetPasswordChar(QChar(0x2022));
    edtPassword->setGeometry(Scale(kLeft), Scale(76), Scale(215), Scale(22));
    lblPassword->setBuddy(edtPassword);
    btnReveal = new TSpeedButton(this);
    btnReveal->setObjectName(QStringLiteral("btnReveal"));
    btnReveal->setAutoRaise(true);
    // At scale 1 the password ends at 295 and this button covers 297 to 318.
    btnReveal->setGeometry(Scale(kLeft + 215 + 2), Scale(76), Scale(22), Scale(22));
    connect(btnReveal, &QToolButton::clicked, this, [this] {
        edtPassword->SetConcealed(!edtPassword->GetConcealed());
        UpdateRevealButton();
    });
    btnCopy = new QPushButton(QString::fromUtf8(LM_TR_NOOP("Copy")), this);
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    btnCopy->setToolTip(QString::fromUtf8(LM_TR_NOOP("Copy to Clipboard")));
    btnCopy->setIcon(QIcon(QPixmap::fromImage(ControlGlyph(u"Copy"))));
    // Starts at 321 and takes what is left up to the right margin: 384 - 8 - 80 - 215 - 26 = 55,
    // so it ends at 376.
    btnCopy->setGeometry(Scale(kLeft + 215 + 26), Scale(75), Scale(kDesignWidth - 8 - kLeft - 215 - 26),
                         Scale(24));
    connect(btnCopy, &QPushButton::clicked, this,
            [this] { GetLmClipboard().SetText(edtPassword->ReadText()); });

    lblNote = NewLabel(this, "lblNote", LM_TR_NOOP("Notes:"), {Scale(8), Scale(109), Scale(64), Scale(18)});
    edtNote = new TTntMemo(this);
    edtNote->setObjectName(QStringLiteral("edtNote"));
    edtNote->AccessibleName = Translate("Notes");
    edtNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtNote->setGeometry(Scale(kLeft), Scale(106), w, Scale(66));
    lblNote->setBuddy(edtNote);
    lblTags = NewLabel(this, "lblTags", LM_TR_NOOP("Tags:"), {Scale(8), Scale(183), Scale(64), Scale(18)});
    pnlTagEdit = new QWidget(this);
    pnlTagEdit->setObjectName(QStringLiteral("pnlTagEdit"));
    pnlTagEdit->setGeometry(Scale(kLeft), Scale(180), w, Scale(66));
    TagEditor = CreateTagEditor(pnlTagEdit);

    setMinimumSize(Scale(kDesignWidth), Scale(kDesignHeight));
    // Equal to the minimum height, so the form can be made wider but not taller.
    setMaximumHeight(Scale(kDesignHeight));
    resize(Scale(kDesignWidth), Scale(kDesignHeight));
    UpdateRevealButton();
    FormCreated();
}

int TFrmPasswordEdit::ItemClass() const
{
    return TLmPassword::ClassKind;
}

bool TFrmPasswordEdit::CanEdit(TLmItem* item)
{
    return dynamic_cast<TLmPassword*>(item) != nullptr;
}

void TFrmPasswordEdit::LoadItem(TLmItem* item)
{
    // With no item the controls keep their contents.
    if (!item)
        return;
    item->BeginUpdate();
    // Ends the update when the method is left, by return or by exception.
    struct TEnd
    {
        TLmItem* item;
        ~TEnd() { item->EndUpdate(); }
    } end{item};
    TFrmEditBase::LoadItem(item);
    // One tag to a line. Empty lines are skipped, so "a\n\nb\n" gives two tags.
    TagEditor->SetTags(item->GetTags().split(u'\n', Qt::SkipEmptyParts));
    edtNote->setPlainText(item->GetNotes());
    edtLocation->WriteText(item->GetLocation());
    // Comes before the text is written, so that a password meant to be masked does not show in
    // clear.
    edtPassword->SetConcealed(ConcealPasswords());
    if (auto* password = dynamic_cast<TLmPassword*>(item)) {
        const ISecureStringW secret = password->GetPassword();
        edtPassword->WriteText(secret ? secret->Text() : QString());
    } else {
        // Clears the field for an item of another class; otherwise the password loaded before
        // would still be in it.
        edtPassword->WriteText({});
    }
    UpdateRevealButton();
}

void TFrmPasswordEdit::SaveItem()
{
    TLmItem* item = Item();
    if (!item)
        return;
    // Title, tags, notes, URL and password are all written inside this one call.
    item->Modify([&] {
        TFrmEditBase::SaveItem();
        // Joins with the separator LoadItem splits on; trimming leaves no line break at the end.
        item->SetTags(TrimRight(TagEditor->Tags().join(u'\n')));
        item->SetNotes(TrimRight(edtNote->toPlainText()));
        // The stored list is read again at this point, so the URLs the form does not show are
        // carried over.
        item->SetURLs(true, ReplaceFirstURL(item->GetURLs(), edtLocation->ReadText()));
        // A read-only password field is not written back: the item keeps its password while the
        // other fields are still saved.
        if (auto* password = dynamic_cast<TLmPassword*>(item); password && !edtPassword->isReadOnly())
            password->SetPassword(edtPassword->ReadText());
    });
}

void TFrmPasswordEdit::UpdateRevealButton()
{
    // Uses the detail pane's own function, so the button looks the same in both places.
    TFrmDetailBase::SetRevealButton(btnReveal, edtPassword->GetConcealed());
    btnReveal->update();
}

void TFrmPasswordEdit::showEvent(QShowEvent* event)
{
    TFrmEditBase::showEvent(event);
    // The main window sets the concealment after loading.
    UpdateRevealButton();
}

void TFrmPasswordEdit::resizeEvent(QResizeEvent* event)
{
    TFrmEditBase::resizeEvent(event);
    // Created after the other controls used below, so once it is set they exist too.
    if (!pnlTagEdit)
        return;
    const int w = width() - Scale(kLeft + 8);
    for (QWidget* control : {static_cast<QWidget*>(edtTitle), static_cast<QWidget*>(edtLocation),
                             static_cast<QWidget*>(edtNote), pnlTagEdit})
        control->resize(w, control->height());
    // Goes from right to left, since each control is placed from the one just moved. At scale 1
    // and a width of 484, copy lands at 484 - 8 - 55 = 421, reveal at 421 - 4 - 22 = 395, and the
    // password becomes 395 - 2 - 80 = 313 wide.
    btnCopy->move(width() - Scale(8) - btnCopy->width(), btnCopy->y());
    btnReveal->move(btnCopy->x() - Scale(4) - btnReveal->width(), btnReveal->y());
    edtPassword->resize(std::max(0, btnReveal->x() - Scale(2) - edtPassword->x()), edtPassword->height());
}

} // namespace lm
