/*
 * Shows a note read-only and stacks its parts from top to bottom. ShowItem fills the text,
 * measures it, then places the attachment list, the two time labels and the frame's lower edge,
 * each from the one above it, so the heights set in the constructor are only starting values.
 * FormatItemTime turns stored seconds into label text here and for the generated-password frame.
 */
#include "ui/fNoteDetail.h"

#include "foundation/uTranslate.h"
#include "ui/uAttachments.h"
#include "ui/uMemo.h"
#include "vault/uItems.h"

#include <QDateTime>
#include <QLabel>
#include <QMimeData>

namespace lm {

QString FormatItemTime(qint64 unixSeconds, const QLocale& locale, const QTimeZone& zone)
{
    const QDateTime time = QDateTime::fromSecsSinceEpoch(unixSeconds, zone);
    return locale.toString(time, locale.dateFormat(QLocale::ShortFormat) + u' ' +
                                     locale.timeFormat(QLocale::ShortFormat));
}

TFrmNoteDetail::TFrmNoteDetail(QWidget* owner) : TFrmDetailBase(owner)
{
    setObjectName(QStringLiteral("FrmNoteDetail"));
    resize(width(), Scale(170));
    edtNote = new TTntMemo(this);
    edtNote->setObjectName(QStringLiteral("edtNote"));
    edtNote->setReadOnly(true);
    edtNote->setFrameShape(QFrame::NoFrame);
    edtNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edtNote->AccessibleName = Translate("Notes");
    edtNote->setGeometry(Scale(2), Scale(42), width() - Scale(4), Scale(20));
    lvAttachments = new TTntListView(this);
    lvAttachments->setObjectName(QStringLiteral("lvAttachments"));
    lvAttachments->setGeometry(Scale(2), Scale(68), width() - Scale(5), Scale(58));
    // Reads m_note when the list asks, so one handler follows each ShowItem and answers null after
    // ForgetItem.
    lvAttachments->OnGetItem = [this](TTntListView*) -> TLmItem* { return m_note; };
    auto makeLabel = [this](const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        QFont font(QStringLiteral("Tahoma"));
        font.setPointSize(8);
        label->setFont(font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::gray);
        label->setPalette(palette);
        label->move(Scale(3), 0);
        return label;
    };
    lblCreated = makeLabel("lblCreated");
    lblModified = makeLabel("lblModified");
    FrameCreated();
}

int TFrmNoteDetail::ItemClass()
{
    return TLmNote::ClassKind;
}

bool TFrmNoteDetail::CanShow(TLmItem* item)
{
    // A null item fails the cast, so HasTemplateSections is not reached with it.
    return dynamic_cast<TLmNote*>(item) && !item->HasTemplateSections();
}

void TFrmNoteDetail::ShowItem(TLmItem* item)
{
    if (!item)
        return;
    item->BeginUpdate();
    // Balances BeginUpdate on every way out of the method, exceptions included.
    struct TEnd
    {
        TLmItem* item;
        ~TEnd() { item->EndUpdate(); }
    } end{item};
    // Set before the list is filled, since the list's handler answers with this pointer.
    m_note = dynamic_cast<TLmNote*>(item);
    TFrmDetailBase::ShowItem(item);
    edtNote->setPlainText(item->GetNotes());
    edtNote->resize(width() - Scale(4), MemoHeight(edtNote));
    AdjustMemoTextRect(edtNote);
    FillAttachmentList(lvAttachments, *item);
    // QRect's bottom is the last row inside, hence the + 1. At scale 1 a text at 42 that is 20
    // high ends at row 61, so the list starts at 68.
    lvAttachments->move(lvAttachments->x(), edtNote->geometry().bottom() + 1 + 6);
    lblCreated->setText(Translate("Created") + QStringLiteral(": ") +
                        FormatItemTime(item->GetCreated(), TimeLocale, TimeZone));
    lblModified->setText(Translate("Last modified on") + QStringLiteral(": ") +
                         FormatItemTime(item->GetUpdated(), TimeLocale, TimeZone));
    // The labels take their real heights first, because the second label and the frame's height
    // are worked out from them.
    lblCreated->adjustSize();
    lblModified->adjustSize();
    lblCreated->move(lblCreated->x(), lvAttachments->geometry().bottom() + 1 + 6);
    lblModified->move(lblModified->x(), lblCreated->geometry().bottom() + 1 + 6);
    resize(width(), lblModified->geometry().bottom() + 1 + 6);
}

} // namespace lm
