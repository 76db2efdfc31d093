// The read-only frame that shows one item in the main window's detail pane, and the base of
// the detail frames of each item class: a header with the item's picture and title, and the
// favourite, share, attachment, edit and delete buttons, whose actions the owner handles.
#pragma once

#include <QFrame>
#include <QImage>
#include <QSize>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QMenu;
class QAction;
class QMimeData;
class QPainter;
class QPlainTextEdit;

namespace lm {

class TLmItem;
class TSpeedButton;
class TTntListView;
class TFrmDetailBase;

// A picture file from the vault folder, which may come from other devices: its kind is judged
// by its first bytes (PNG, JPEG, then a Windows icon), and it is decoded under size and memory
// limits. A null image when it is damaged, too large, or smaller than `minimum`.
QImage LoadItemPicture(const QString& path, QSize minimum);

// The detail frame classes the owner chooses from: the item class each shows and its rule.
struct TDetailFrameClass
{
    int ItemClass = 0;
    std::function<bool(TLmItem* item)> CanShow;
    std::function<TFrmDetailBase*(QWidget* owner)> Create;
};
template <typename Frame> TDetailFrameClass DetailFrameClassOf()
{
    return {Frame::ItemClass(), &Frame::CanShow, [](QWidget* owner) { return new Frame(owner); }};
}
// The first class whose CanShow accepts the item; nullptr when none does.
const TDetailFrameClass* FindDetailFrameClass(const std::vector<TDetailFrameClass>& classes, TLmItem* item);

class TFrmDetailBase : public QFrame
{
    Q_OBJECT
  public:
    explicit TFrmDetailBase(QWidget* owner = nullptr);
    ~TFrmDetailBase() override;

    // The kind of item the frame shows; 0 in the base, which shows nothing.
    static int ItemClass() { return 0; }
    static bool CanShow(TLmItem*) { return false; }

    virtual void PaintHeader(QPainter& painter);
    virtual void ClearControls() {}
    virtual void ShowItem(TLmItem* item);
    // A hidden frame lets go of its item, which a refill may free; its controls stay as they are.
    virtual void ForgetItem() {}
    bool ConcealPasswords() const { return m_concealPasswords; }
    virtual void SetConcealPasswords(bool value);
    // Local files are taken as a copy only over the attachment list, and a drop there attaches
    // them; `point` is in the frame's coordinates.
    Qt::DropAction DragOver(const QMimeData* data, QPoint point);
    Qt::DropAction Drop(const QMimeData* data, QPoint point);

    bool GetFavorite() const;
    void SetFavorite(bool value);
    TTntListView* GetAttachmentList() const;
    void FitToParentWidth(QWidget* control);

    static int MemoHeight(const QPlainTextEdit* memo);
    static void AdjustMemoTextRect(QPlainTextEdit* memo);
    // The notes row at `y`, hidden when the notes are blank; the top of what follows.
    static int PlaceNotes(QLabel* label, QPlainTextEdit* memo, int y);
    static void SetRevealButton(TSpeedButton* button, bool concealed);
    void UpdateRevealButtons(bool concealed);
    static bool CanDrawPng(const QImage& png);

    const QString& Title() const { return m_title; }
    // The title as the header draws it, cut with an ellipsis before the first header button.
    QString HeaderTitle() const;
    QRect HeaderTextRect() const;
    // What the picture shows; the kind's picture unless the item's own icon is usable.
    const QImage& Picture() const { return m_picture; }
    bool ShowsItemIcon() const { return m_showsItemIcon; }

    std::function<void(TFrmDetailBase* sender, bool down)> OnFavorite;
    // mode 0 copies to the clipboard, 1 sends an e-mail; the frame always gives flag 1 and
    // not all selected.
    std::function<void(TFrmDetailBase* sender, int mode, int flag, bool allSelected)> OnShare;
    std::function<void(TFrmDetailBase* sender)> OnEdit;
    std::function<void(TFrmDetailBase* sender)> OnDelete;
    std::function<void(TFrmDetailBase* sender)> OnAddAttachment;

    QLabel* imgCategory = nullptr;
    TSpeedButton* btnAttach = nullptr;
    TSpeedButton* btnFave = nullptr;
    TSpeedButton* btnShare = nullptr;
    TSpeedButton* btnEdit = nullptr;
    TSpeedButton* btnDelete = nullptr;
    QMenu* pmShare = nullptr;
    QAction* mnuCopy = nullptr;
    QAction* mnuMail = nullptr;

  protected:
    // Ends a concrete frame's construction: translation, the attachment button and the
    // picture's place beside the first edit.
    void FrameCreated();
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    int Scale(int pixels) const;

  private:
    // The item a drop at `point` attaches to; nullptr outside a visible attachment list.
    TLmItem* AttachmentDropItem(const QMimeData* data, QPoint point) const;
    void ShowItemPicture(TLmItem* item);
    void UpdateFaveGlyph();
    void PlaceButtons();

    QString m_title;
    bool m_concealPasswords = true;
    QImage m_picture;
    bool m_showsItemIcon = false;
};

} // namespace lm
