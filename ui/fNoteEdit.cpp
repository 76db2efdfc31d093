/*
 * Edits a note's title, text, tags and sections in a layout with two modes. Without sections the
 * text and tag panel keep their distance to the bottom edge, using gaps that AnchorToBottom
 * measured; ClientHeightFor switches that off so that sections can set the height, and
 * SectionsLaidOut switches it back on when none are left. Resizes pass through AllowedSize before
 * PlaceControls moves anything. LoadItem fills the controls, and SaveItem writes them back in one
 * Modify.
 */
#include "ui/fNoteEdit.h"

#include "foundation/uTranslate.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "ui/uLayoutLock.h"
#include "ui/uMemo.h"
#include "ui/uTagEditor.h"
#include "vault/uItems.h"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

namespace lm {

namespace {

constexpr int kDesignWidth = 484;
constexpr int kDesignHeight = 333;
constexpr int kLeft = 80;

} // namespace

QString TrimRight(const QString& text)
{
    // Everything up to U+0020 counts as blank, so tabs, line breaks and other control characters
    // go too, while a no-break space stays. "a", space, CR, LF shrinks from 4 characters to 1; a
    // text of blanks alone becomes empty.
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) <= u' ')
        --end;
    return text.left(end);
}

TFrmNoteEdit::TFrmNoteEdit(QWidget* owner, TKeychain* keychain) : TFrmEditBase(owner, keychain)
{
    setObjectName(QStringLiteral("FrmNoteEdit"));
    setWindowTitle(QString::fromUtf8(LM_TR_NOOP("Secure Note")));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    imgCropped->hide();
    // A width, not a position: 484 - 80 - 8 = 396, which leaves a margin of 8 on the right.
    const int right = Scale(kDesignWidth - kLeft - 8);
    edtTitle->setGeometry(Scale(kLeft), Scale(16), right, Scale(22));
    edtNote = new TTntMemo(this);
    edtNote->setObjectName(QStringLiteral("edtNote"));
    edtNote->AccessibleName = Translate("Notes");
    edtNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtNote->setGeometry(Scale(kLeft), Scale(56), right, Scale(184));
    lblTags = new QLabel(QString::fromUtf8(LM_TR_NOOP("Tags:")), this);
    lblTags->setObjectName(QStringLiteral("lblTags"));
    lblTags->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lblTags->setGeometry(Scale(8), Scale(251), Scale(64), Scale(18));
    pnlTagEdit = new QWidget(this);
    pnlTagEdit->setObjectName(QStringLiteral("pnlTagEdit"));
    pnlTagEdit->setGeometry(Scale(kLeft), Scale(248), right, Scale(36));
    TagEditor = CreateTagEditor(pnlTagEdit);
    btnAddSection = new QPushButton(QString::fromUtf8(LM_TR_NOOP("Add Section")), this);
    btnAddSection->setObjectName(QStringLiteral("btnAddSection"));
    btnAddSection->setIcon(QIcon(QPixmap::fromImage(ControlGlyph(u"add"))));
    btnAddSection->resize(Scale(110), Scale(25));
    connect(btnAddSection, &QPushButton::clicked, this, [this] { AddSection(); });
    setMinimumSize(Scale(kDesignWidth), Scale(kDesignHeight));
    resize(Scale(kDesignWidth), Scale(kDesignHeight));
    // The gaps are measured from the current height, so this has to follow the resize. At scale 1
    // they are 333 - 56 - 184 = 93 below the text and 333 - 248 = 85 from the panel's top.
    AnchorToBottom(true);
    FormCreated();
}

int TFrmNoteEdit::ItemClass() const
{
    return TLmNote::ClassKind;
}

void TFrmNoteEdit::LoadItem(TLmItem* item)
{
    if (!item)
        return;
    item->BeginUpdate();
    struct TEnd
    {
        TLmItem* item;
        ~TEnd() { item->EndUpdate(); }
    } end{item};
    TFrmEditBase::LoadItem(item);
    // Tags are stored one to a line; SaveItem joins them the same way.
    TagEditor->SetTags(item->GetTags().split(u'\n', Qt::SkipEmptyParts));
    edtNote->setPlainText(item->GetNotes());
    // The section boxes must exist before the tab order below can be chained to the last of them.
    RebuildSections(RemovedNothing);
    // Last in the tab order, after the section boxes.
    if (!ValueControls().isEmpty())
        setTabOrder(ValueControls().last(), btnAddSection);
}

int TFrmNoteEdit::SectionsTop()
{
    // At scale 1 the panel covers 248 to 283, so sections start at 292.
    return pnlTagEdit->geometry().bottom() + 1 + Scale(8);
}

int TFrmNoteEdit::ClientHeightFor(int y)
{
    // More than a calculation: the anchor is released here so that the height change to come does
    // not stretch the text or move the tag panel away from the sections placed below it.
    AnchorToBottom(false);
    return y + Scale(16) + btnOK->height();
}

void TFrmNoteEdit::SectionsLaidOut()
{
    TLmCustomSections* sections = TemplateSections();
    // Measures the gaps afresh from the present layout, so later resizes stretch the text from
    // there.
    if (!sections || sections->Count() == 0)
        AnchorToBottom(true);
}

void TFrmNoteEdit::SaveItem()
{
    TLmItem* item = Item();
    if (!item)
        return;
    item->Modify([&] {
        TFrmEditBase::SaveItem();
        item->SetTags(TrimRight(TagEditor->Tags().join(u'\n')));
        item->SetNotes(TrimRight(edtNote->toPlainText()));
        ApplySectionEdits();
    });
    ReleaseTemplate();
}

// A requested size is first raised to the minimum. At scale 1, going from 600 x 400 to 450 x 500
// gives 484 x 500 without sections, but 484 x 400 with them, as the old height is kept.
QSize TFrmNoteEdit::AllowedSize(QSize from, QSize to)
{
    const QSize minimum = minimumSize();
    to = to.expandedTo(minimum);
    QSize allowed = from;
    if (to.width() >= minimum.width())
        allowed.setWidth(to.width());
    TLmCustomSections* sections = TemplateSections();
    // A locked layout gets its height through even when there are sections.
    if (to.height() >= minimum.height() && (IsLayoutLocked(this) || !sections || sections->Count() == 0))
        allowed.setHeight(to.height());
    return allowed;
}

void TFrmNoteEdit::AnchorToBottom(bool on)
{
    m_anchoredToBottom = on;
    if (on) {
        m_noteGap = height() - edtNote->y() - edtNote->height();
        m_panelGap = height() - pnlTagEdit->y();
    }
}

void TFrmNoteEdit::PlaceControls()
{
    const int w = width() - Scale(kLeft + 8);
    edtTitle->resize(w, edtTitle->height());
    if (m_anchoredToBottom) {
        // With a gap of 93 and a height of 433 the text becomes 433 - 93 - 56 = 284 high, and the
        // panel moves to 433 - 85 = 348. The floor of 0 covers a form shorter than its gaps.
        edtNote->setGeometry(edtNote->x(), edtNote->y(), w, std::max(0, height() - m_noteGap - edtNote->y()));
        pnlTagEdit->setGeometry(pnlTagEdit->x(), height() - m_panelGap, w, pnlTagEdit->height());
    } else {
        edtNote->resize(w, edtNote->height());
        pnlTagEdit->resize(w, pnlTagEdit->height());
    }
    lblTags->move(lblTags->x(), pnlTagEdit->y() + Scale(3));
    btnAddSection->move(Scale(8), btnOK->y());
}

void TFrmNoteEdit::showEvent(QShowEvent* event)
{
    TFrmEditBase::showEvent(event);
    FitOnScreen(true, nullptr);
}

void TFrmNoteEdit::resizeEvent(QResizeEvent* event)
{
    // The event delivered on first showing has no valid old size to fall back on, so it is
    // accepted as it is.
    if (!m_placing && event->oldSize().isValid()) {
        const QSize allowed = AllowedSize(event->oldSize(), event->size());
        if (allowed != event->size()) {
            m_placing = true;
            // This resize brings its own event, which places the controls. m_placing keeps that
            // event from being judged again, and the outer one then has nothing left to do.
            resize(allowed);
            m_placing = false;
            return;
        }
    }
    TFrmEditBase::resizeEvent(event);
    if (edtNote)
        PlaceControls();
}

} // namespace lm
