/*
 * Provides the common base of the frames that show one item: a header with picture, title and tool
 * buttons, plus helpers for notes, concealed fields and attachments. The constructor builds the
 * header, and FrameCreated finishes it by searching the child controls, so it has to run after a
 * derived frame has added its own. ShowItem then loads the picture, stores the title for
 * paintEvent and sets the buttons. Clicks leave the frame through the On... callbacks, each of
 * which may be unset. Item pictures come from files and pass checks on file size, leading bytes
 * and dimensions before use, with a built-in category icon as the fallback.
 */
#include "ui/fDetailBase.h"

#include "foundation/uConstants.h"
#include "foundation/uEnvironment.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uLocale.h"
#include "foundation/uResourceImages.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclTranslate.h"
#include "ui/uAttachments.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "ui/uFormRules.h"
#include "ui/uGraphics.h"
#include "ui/uMemo.h"
#include "ui/uSpeedButton.h"
#include "vault/uItems.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>

#include <climits>

namespace lm {

namespace {

constexpr int kDesignWidth = 600;
constexpr int kHeaderHeight = 36;
// An item picture is a small icon; anything beyond these is not one.
constexpr qint64 kMaxPictureFile = 4 * 1024 * 1024;
constexpr int kMaxPictureSide = 1024;
// A picture at the side limit, 1024 x 1024 with 4 bytes per pixel, takes 4 MB and so stays below
// this.
constexpr int kAllocationLimitMB = 16;

enum class TPictureKind { Unknown, Png, Jpeg, Ico };

// Judges the kind by the leading bytes, not by the file name. Each test checks the length before
// it indexes, so empty or short data ends as Unknown.
TPictureKind SniffPicture(const QByteArray& data)
{
    static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    if (data.startsWith(png))
        return TPictureKind::Png;
    if (data.size() >= 3 && quint8(data[0]) == 0xFF && quint8(data[1]) == 0xD8 && quint8(data[2]) == 0xFF)
        return TPictureKind::Jpeg;
    if (data.size() >= 6 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0)
        return TPictureKind::Ico;
    return TPictureKind::Unknown;
}

quint32 BigEndian32(const QByteArray& data, int at)
{
    // The caller guarantees four bytes from `at`. Each goes through quint8 first, since a signed
    // char of 0x80 or more would otherwise spread its sign over the higher bits. The bytes 00 00
    // 01 00 give 256.
    return (quint32(quint8(data[at])) << 24) | (quint32(quint8(data[at + 1])) << 16) |
           (quint32(quint8(data[at + 2])) << 8) | quint32(quint8(data[at + 3]));
}

bool Fits(QSize size, QSize minimum)
{
    // Both limits are inclusive and both sides must pass: with a minimum of 32 x 32, 32 x 32 fits,
    // while 48 x 31 and 1025 x 40 do not.
    return size.width() >= minimum.width() && size.height() >= minimum.height() &&
           size.width() <= kMaxPictureSide && size.height() <= kMaxPictureSide;
}

QImage Decode(const QByteArray& data, const char* format, QSize minimum)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // This setting is static in Qt, so it holds for every image reader in the process, not just
    // this one.
    reader.setAllocationLimit(kAllocationLimitMB);
    reader.setDecideFormatFromContent(false);
    // imageCount() may be 0 for a format that does not report a count; one attempt is made all the
    // same.
    const int count = std::max(1, reader.imageCount());
    // A Windows icon holds several pictures; the first big enough is taken.
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        // The declared size is tested before decoding, to skip unfit pictures cheaply. It may be
        // invalid, so the decoded image is measured again below. With pictures of 16, 32 and 48
        // and a minimum of 32, the 32 is returned.
        const QSize declared = reader.size();
        if (declared.isValid() && !Fits(declared, minimum))
            continue;
        QImage image = reader.read();
        if (!image.isNull() && Fits(image.size(), minimum))
            return image;
    }
    return {};
}

QString TranslateFrameText(const QString& text)
{
    // Adapts Translate, which takes a UTF-8 char pointer, to the QString callback that
    // TranslateComponents is given.
    return Translate(text.toUtf8().constData());
}

} // namespace

QImage LoadItemPicture(const QString& path, QSize minimum)
{
    QFile file(path);
    // Every failure here and below gives a null image, which ShowItemPicture takes as the sign to
    // use the category icon.
    if (path.isEmpty() || !file.exists() || IsFileLocked(path) || !file.open(QIODevice::ReadOnly) ||
        file.size() > kMaxPictureFile)
        return {};
    const QByteArray data = file.readAll();
    switch (SniffPicture(data)) {
    case TPictureKind::Png: {
        // The header's size first, so that a huge declared picture is never decoded.
        if (data.size() < 24 || data.mid(12, 4) != "IHDR")
            return {};
        // Width is at offset 16 and height at 20, which is why 24 bytes were required. Capping at
        // INT_MAX keeps a value such as 0xFFFFFFFF from turning negative in the cast; Fits then
        // rejects it as too large.
        const QSize declared(int(std::min<quint32>(BigEndian32(data, 16), INT_MAX)),
                             int(std::min<quint32>(BigEndian32(data, 20), INT_MAX)));
        if (!Fits(declared, minimum))
            return {};
        const QImage image = Decode(data, "png", minimum);
        return TFrmDetailBase::CanDrawPng(image) ? image : QImage();
    }
    case TPictureKind::Jpeg:
        return Decode(data, "jpeg", minimum);
    case TPictureKind::Ico:
        return Decode(data, "ico", minimum);
    case TPictureKind::Unknown:
        break;
    }
    return {};
}

const TDetailFrameClass* FindDetailFrameClass(const std::vector<TDetailFrameClass>& classes, TLmItem* item)
{
    // The first class that accepts the item wins, so the order of the vector matters. The result
    // points into that vector and is valid only while the vector is unchanged.
    for (const TDetailFrameClass& frameClass : classes)
        if (frameClass.CanShow && frameClass.CanShow(item))
            return &frameClass;
    return nullptr;
}

TFrmDetailBase::TFrmDetailBase(QWidget* owner) : QFrame(owner)
{
    setObjectName(QStringLiteral("FrmDetailBase"));
    hide();
    resize(Scale(kDesignWidth), Scale(kHeaderHeight));
    imgCategory = new QLabel(this);
    imgCategory->setObjectName(QStringLiteral("imgCategory"));
    imgCategory->setGeometry(Scale(2), Scale(2), Scale(32), Scale(32));
    imgCategory->setScaledContents(true);
    auto makeButton = [this](const char* name, const char* hint) {
        auto* button = new TSpeedButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setToolTip(QString::fromUtf8(hint));
        // A glyph alone says nothing to a screen reader.
        button->setAccessibleName(Translate(hint));
        button->setAutoRaise(true);
        button->resize(Scale(26), Scale(25));
        return button;
    };
    btnAttach = makeButton("btnAttach", LM_TR_NOOP("Add Attachment"));
    // Stays hidden until FrameCreated finds an attachment list.
    btnAttach->hide();
    btnFave = makeButton("btnFave", LM_TR_NOOP("Favorite"));
    btnFave->setCheckable(true);
    btnShare = makeButton("btnShare", LM_TR_NOOP("Share"));
    btnEdit = makeButton("btnEdit", LM_TR_NOOP("Edit"));
    btnDelete = makeButton("btnDelete", LM_TR_NOOP("Delete"));
    pmShare = new QMenu(this);
    pmShare->setObjectName(QStringLiteral("pmShare"));
    mnuCopy = pmShare->addAction(QString::fromUtf8(LM_TR_NOOP("Copy to Clipboard")));
    mnuCopy->setObjectName(QStringLiteral("mnuCopy"));
    mnuMail = pmShare->addAction(QString::fromUtf8(LM_TR_NOOP("Send Email Message")));
    mnuMail->setObjectName(QStringLiteral("mnuMail"));
    // Needs the frame's size and all five buttons, which are set up above.
    PlaceButtons();

    // Qt toggles a checkable button before it emits clicked, so the glyph and the callback both
    // see the new state.
    connect(btnFave, &QToolButton::clicked, this, [this] {
        UpdateFaveGlyph();
        if (OnFavorite)
            OnFavorite(this, btnFave->isChecked());
    });
    connect(btnShare, &QToolButton::clicked, this,
            [this] { pmShare->popup(btnShare->mapToGlobal(btnShare->rect().bottomLeft())); });
    // The second argument tells the two menu entries apart: 0 for copying, 1 for mail.
    connect(mnuCopy, &QAction::triggered, this, [this] {
        if (OnShare)
            OnShare(this, 0, 1, false);
    });
    connect(mnuMail, &QAction::triggered, this, [this] {
        if (OnShare)
            OnShare(this, 1, 1, false);
    });
    connect(btnEdit, &QToolButton::clicked, this, [this] {
        if (OnEdit)
            OnEdit(this);
    });
    connect(btnDelete, &QToolButton::clicked, this, [this] {
        if (OnDelete)
            OnDelete(this);
    });
    connect(btnAttach, &QToolButton::clicked, this, [this] {
        if (OnAddAttachment)
            OnAddAttachment(this);
    });
}

TFrmDetailBase::~TFrmDetailBase()
{
    ClearControls();
}

void TFrmDetailBase::FrameCreated()
{
    if (TranslatesForms(GetLanguageCode()))
        TranslateComponents(this, &TranslateFrameText);
    if (IsWindowsXP() || IsWine())
        for (auto* edit : findChildren<TTntEdit*>())
            edit->SetBorderStyle(TBorderStyle::bsSingle);
    // Moves the picture next to the first line edit, in child order, that starts to the right of
    // it. With the picture 32 wide and an edit at 100, it goes to 100 - 2 - 32 = 66. The title
    // follows, as HeaderTextRect starts from the picture.
    for (auto* edit : findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
        if (edit->x() > imgCategory->geometry().right()) {
            imgCategory->move(edit->x() - 2 - imgCategory->width(), imgCategory->y());
            break;
        }
    if (TTntListView* list = GetAttachmentList()) {
        // The item is asked for at the moment of deletion, because the frame can show another one
        // by then.
        list->OnDeleteSelected = [](TTntListView* sender) {
            TLmItem* item = sender->OnGetItem ? sender->OnGetItem(sender) : nullptr;
            if (!item)
                return;
            // An ELockmere is shown as a message here, so that it does not escape into Qt's event
            // handling.
            try {
                DeleteSelectedAttachment(sender, *item);
            } catch (const ELockmere& error) {
                AttachmentDesktop().ShowError(sender->window(), error.Message());
            }
        };
        btnAttach->show();
        btnAttach->SetPngImage(ControlGlyph(u"Attach"));
    }
    UpdateFaveGlyph();
    btnShare->SetPngImage(ControlGlyph(u"Share"));
    btnEdit->SetPngImage(ControlGlyph(u"Edit"));
    btnDelete->SetPngImage(ControlGlyph(u"trash-details"));
    mnuMail->setIcon(QIcon(QPixmap::fromImage(ControlGlyph(u"share-mail"))));
    mnuCopy->setIcon(QIcon(QPixmap::fromImage(ControlGlyph(u"Copy"))));
}

int TFrmDetailBase::Scale(int pixels) const
{
    return ScaleTo96(pixels, logicalDpiY());
}

void TFrmDetailBase::PlaceButtons()
{
    // The x values belong to a frame 600 wide, and this is the difference to the actual width,
    // negative when narrower. At a width of 700 the Delete button moves from 571 to 671 and keeps
    // its distance of 3 from the right edge.
    const int right = width() - Scale(kDesignWidth);
    const std::pair<TSpeedButton*, int> places[] = {
        {btnAttach, 467}, {btnFave, 493}, {btnShare, 519}, {btnEdit, 545}, {btnDelete, 571}};
    for (const auto& [button, x] : places)
        button->move(Scale(x) + right, Scale(5));
}

void TFrmDetailBase::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    PlaceButtons();
}

void TFrmDetailBase::ShowItem(TLmItem* item)
{
    // A null item leaves the previous picture, title and button states in place.
    if (!item)
        return;
    ShowItemPicture(item);
    m_title = item->GetTitle();
    // The title is painted, not held in a label, so it needs a repaint to appear.
    update();
    // setChecked does not emit clicked, so showing an item does not call OnFavorite.
    btnFave->setChecked(item->GetFaveIndex() > 0);
    UpdateFaveGlyph();
    btnEdit->setEnabled(!item->GetTrashed());
}

void TFrmDetailBase::ShowItemPicture(TLmItem* item)
{
    const QSize size = imgCategory->size();
    QString iconFile;
    try {
        // A failure to work out the file name is treated like a missing icon, so the item can
        // still be shown.
        iconFile = item->Format().ItemIconFile(item->GetUUID(), false);
    } catch (const std::exception&) {
        iconFile.clear();
    }
    m_picture = LoadItemPicture(iconFile, size);
    m_showsItemIcon = !m_picture.isNull();
    // Only the low seven bits of the kind select the icon: 130 & 127 gives 2.
    if (!m_showsItemIcon)
        m_picture = LoadResourceImage(CategoryIconName(item->GetKind() & 127, 32));
    imgCategory->setPixmap(QPixmap::fromImage(m_picture));
}

void TFrmDetailBase::UpdateFaveGlyph()
{
    // The glyph is not tied to the checked state, so this has to follow each setChecked.
    btnFave->SetPngImage(ControlGlyph(btnFave->isChecked() ? u"FavoriteDown" : u"Favorite"));
    btnFave->update();
}

bool TFrmDetailBase::GetFavorite() const
{
    return btnFave->isChecked();
}

void TFrmDetailBase::SetFavorite(bool value)
{
    // Setting the same value again notifies nobody. The button is also changed before the callback
    // below, so a handler that sets the same value returns here instead of looping.
    if (value == btnFave->isChecked())
        return;
    btnFave->setChecked(value);
    UpdateFaveGlyph();
    if (OnFavorite)
        OnFavorite(this, value);
}

TTntListView* TFrmDetailBase::GetAttachmentList() const
{
    // Finds the first list view at any depth, or null. Its presence is what turns on the
    // attachment features.
    return findChild<TTntListView*>();
}

void TFrmDetailBase::FitToParentWidth(QWidget* control)
{
    QWidget* parent = control ? control->parentWidget() : nullptr;
    if (!parent)
        return;
    int w = parent->width();
    // A control taller than its parent leaves room for a vertical scroll bar. With a parent of 500
    // x 300, a control 400 high and a bar of 17, the width becomes 483.
    if (control->height() > parent->height())
        w -= style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    control->resize(w, control->height());
}

void TFrmDetailBase::SetConcealPasswords(bool value)
{
    if (value == m_concealPasswords)
        return;
    m_concealPasswords = value;
    // TTOTPEdit fields are left out and keep their own state.
    for (auto* edit : findChildren<TConcealEdit*>())
        if (!qobject_cast<TTOTPEdit*>(edit))
            edit->SetConcealed(value);
    // Runs after the edits have changed, because a TRevealButton takes its state from its linked
    // edit.
    UpdateRevealButtons(value);
}

TLmItem* TFrmDetailBase::AttachmentDropItem(const QMimeData* data, QPoint point) const
{
    TTntListView* list = GetAttachmentList();
    // DragOver and Drop share this test, so a drop is accepted under the same conditions as the
    // hover. The point is in frame coordinates and is mapped to the list first.
    if (!list || !list->isVisible() || !list->rect().contains(list->mapFrom(this, point)) ||
        !DragOverAttachments(list, data))
        return nullptr;
    TLmItem* item = list->OnGetItem ? list->OnGetItem(list) : nullptr;
    // The keychain is required because Drop dereferences it.
    return item && item->Keychain() ? item : nullptr;
}

Qt::DropAction TFrmDetailBase::DragOver(const QMimeData* data, QPoint point)
{
    return AttachmentDropItem(data, point) ? Qt::CopyAction : Qt::IgnoreAction;
}

Qt::DropAction TFrmDetailBase::Drop(const QMimeData* data, QPoint point)
{
    TLmItem* item = AttachmentDropItem(data, point);
    if (!item)
        return Qt::IgnoreAction;
    TTntListView* list = GetAttachmentList();
    try {
        DropAttachments(window(), list, *item->Keychain(), data, *item);
    } catch (const ELockmere& error) {
        // After a reported error the drop still counts as handled and returns CopyAction.
        AttachmentDesktop().ShowError(window(), error.Message());
    }
    return Qt::CopyAction;
}

int TFrmDetailBase::MemoHeight(const QPlainTextEdit* memo)
{
    const int lines = std::max(1, memo->document()->lineCount());
    const bool bordered = memo->frameShape() != QFrame::NoFrame;
    // Three lines with a spacing of 16 give 48 + 2 = 50 with a border and 56 without. Of the 8
    // extra pixels, 6 are the margins that AdjustMemoTextRect sets at top and bottom.
    return lines * QFontMetrics(memo->font()).lineSpacing() + (bordered ? 2 : 8);
}

int TFrmDetailBase::PlaceNotes(QLabel* label, QPlainTextEdit* memo, int y)
{
    // Blank notes take no row.
    const bool shown = !memo->toPlainText().trimmed().isEmpty();
    memo->move(memo->x(), y);
    label->move(label->x(), y + 3);
    memo->setVisible(shown);
    label->setVisible(shown);
    // Returns the y for the next row, so calls can be chained. At y = 100 a memo 50 high gives
    // 156, and a blank one gives 100 again. The memo's height must be set beforehand.
    return shown ? memo->geometry().bottom() + 1 + 6 : y;
}

void TFrmDetailBase::AdjustMemoTextRect(QPlainTextEdit* memo)
{
    memo->document()->setDocumentMargin(memo->frameShape() == QFrame::NoFrame ? 3 : 0);
}

void TFrmDetailBase::SetRevealButton(TSpeedButton* button, bool concealed)
{
    const QString reveal = Translate("Reveal");
    const QString conceal = Translate("Conceal");
    button->setToolTip(concealed ? reveal : conceal);
    // The untranslated word is kept as a property so that UpdateRevealButtons can recognise the
    // button in any language. The hint names what a click will do, whereas the glyph below shows
    // the present state.
    button->setProperty("lmRevealHint", concealed ? QStringLiteral("Reveal") : QStringLiteral("Conceal"));
    button->SetPngImage(ControlGlyph(concealed ? u"Conceal" : u"Reveal"));
}

void TFrmDetailBase::UpdateRevealButtons(bool concealed)
{
    for (auto* button : findChildren<TSpeedButton*>()) {
        // A field strip's button says what a click does to its own edit.
        if (auto* reveal = qobject_cast<TRevealButton*>(button)) {
            const TTntEdit* edit = reveal->LinkedEdit();
            reveal->SetRevealState(edit ? edit->GetConcealed() : concealed);
            continue;
        }
        // Buttons without the property give an empty string and are passed over.
        const QString hint = button->property("lmRevealHint").toString();
        if (hint == u"Reveal" || hint == u"Conceal") {
            SetRevealButton(button, concealed);
            button->update();
        }
    }
}

bool TFrmDetailBase::CanDrawPng(const QImage& png)
{
    if (png.isNull())
        return false;
    // Tries the drawing on a scratch canvas. The canvas is null if it cannot be allocated, and
    // end() returns false if the painter never became active.
    QImage canvas(png.size(), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return false;
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, png);
    return painter.end();
}

QRect TFrmDetailBase::HeaderTextRect() const
{
    const QRect picture = imgCategory->geometry();
    const int right = picture.x() + picture.width();
    const int bottom = picture.y() + picture.height();
    // isVisibleTo answers for the button itself even while the frame is hidden, as it is after
    // construction.
    const int stop = btnAttach->isVisibleTo(this) ? btnAttach->x() : btnFave->x();
    // Leaves 2 pixels on either side. With the picture ending at 34 and the Favorite button at
    // 493, the text starts at 36 and is 455 wide. In a very narrow frame the width stops at 0.
    return QRect(right + 2, 8, std::max(0, stop - right - 4), std::max(0, bottom - 14));
}

QString TFrmDetailBase::HeaderTitle() const
{
    // Has to match the font in PaintHeader, or the title would be shortened for the wrong width.
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(12);
    return QFontMetrics(font).elidedText(m_title, Qt::ElideRight, HeaderTextRect().width());
}

void TFrmDetailBase::PaintHeader(QPainter& painter)
{
    const QRect header(0, 0, width(), Scale(kHeaderHeight));
    // For a LookStyle other than 1 or 2, and for 2 with a white window colour, the background
    // stays as the base class painted it.
    if (LookStyle == 1)
        FillGradient(painter, header, GetLightGreyLighter(), RGBColor(0xCD, 0xCD, 0xCD), true);
    const TColor window = GetStyleWindowColor(LookStyle);
    if (LookStyle == 2 && ColorToRGB(window) != RGBColor(0xFF, 0xFF, 0xFF))
        painter.fillRect(header, ToQColor(window));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(12);
    painter.setFont(font);
    painter.setPen(ToQColor(GetStyleTextColor(LookStyle)));
    const QRect text = HeaderTextRect();
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, HeaderTitle());
}

void TFrmDetailBase::paintEvent(QPaintEvent* event)
{
    // The base class paints first, so that the header lies on top.
    QFrame::paintEvent(event);
    QPainter painter(this);
    PaintHeader(painter);
}

} // namespace lm
