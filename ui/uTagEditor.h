// The tag editor: each tag a coloured box with a "×" to remove it, a borderless edit after the
// last tag for typing new ones, drag to reorder, comma-delimited copy and paste, and vertical
// scrolling by rows. Layout and typing rules live in TTagModel.
#pragma once

#include "ui/uTagModel.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QStringList>

#include <functional>

class QLineEdit;
class QMenu;
class QAction;

namespace lm {

class TTagEditor : public QAbstractScrollArea
{
    Q_OBJECT
  public:
    explicit TTagEditor(QWidget* parent = nullptr);
    ~TTagEditor() override;

    // The colours; each setter repaints.
    QColor BgColor() const { return m_bgColor; }
    void SetBgColor(const QColor& colour) { SetColour(m_bgColor, colour); }
    QColor BorderColor() const { return m_borderColor; }
    void SetBorderColor(const QColor& colour) { SetColour(m_borderColor, colour); }
    QColor TagBgColor() const { return m_tagBgColor; }
    void SetTagBgColor(const QColor& colour) { SetColour(m_tagBgColor, colour); }
    QColor TagBorderColor() const { return m_tagBorderColor; }
    void SetTagBorderColor(const QColor& colour) { SetColour(m_tagBorderColor, colour); }
    QColor TextColor() const { return m_textColor; }
    void SetTextColor(const QColor& colour) { SetColour(m_textColor, colour); }
    // Used the next time typing starts.
    QColor EditorColor() const { return m_editorColor; }
    void SetEditorColor(const QColor& colour) { SetColour(m_editorColor, colour); }

    const QStringList& Tags() const { return m_model.Tags; }
    void SetTags(const QStringList& tags);

    int Spacing() const { return m_model.Spacing; }
    void SetSpacing(int spacing);
    int TagHeight() const { return m_model.TagHeight; }
    void SetTagHeight(int height);
    bool MultiLine() const { return m_model.MultiLine; }
    void SetMultiLine(bool on);
    bool AutoHeight() const { return m_autoHeight; }
    void SetAutoHeight(bool on);
    int MaxHeight() const { return m_maxHeight; }
    void SetMaxHeight(int height);

    // The typing rules, read at each key.
    TTagModel& Rules() { return m_model; }
    const TTagModel& Model() const { return m_model; }

    std::function<void(TTagEditor* sender, int index, const QString& tag)> OnTagClick;
    std::function<void(TTagEditor* sender)> OnTagAdded;
    std::function<void(TTagEditor* sender)> OnTagRemoved;
    std::function<void(TTagEditor* sender)> OnChange;
    // Asked before a click on "×" removes a tag; `allowed` starts false.
    std::function<void(TTagEditor* sender, int index, bool& allowed, const QString& tag)> OnRemoveConfirm;
    // The refusal sound; QApplication::beep unless replaced.
    std::function<void()> Beep;

    QLineEdit* Editor() const { return m_editor; }
    QMenu* PopupMenu() const { return m_menu; }
    bool Dragging() const { return m_dragging; }
    // The drop position the caret shows while dragging.
    int CaretPosition() const { return m_caretPosition; }

    void CopyToClipboard();
    void CutToClipboard();
    void PasteFromClipboard();
    void Clear();
    // Shows the empty editor after the last tag with the focus.
    void StartTyping();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    void Relayout();
    void TagsChanged();
    void PlaceEditor();
    // The editor's text as a tag; with `restart` typing goes on in an empty editor.
    void AcceptTyping(bool restart);
    void CancelTyping();
    void DeleteTag(int index);
    void EndDrag();
    bool EditorKey(QKeyEvent* event);
    int HitAt(const QPoint& viewportPoint) const;
    void UpdateCursor(int hit);
    void ShowTagMenu(int index, const QPoint& viewportPoint);

    void SetColour(QColor& field, const QColor& colour);

    QColor m_bgColor;
    QColor m_borderColor;
    QColor m_tagBgColor{0xA6, 0xCA, 0xF0};
    QColor m_tagBorderColor{0x00, 0x00, 0x80};
    QColor m_textColor{Qt::white};
    QColor m_editorColor;
    TTagModel m_model;
    QLineEdit* m_editor;
    QMenu* m_menu;
    QAction* m_deleteAction;
    bool m_autoHeight = false;
    int m_maxHeight = 512;
    int m_downHit = TagHitNone;
    QPoint m_downPoint;
    bool m_dragging = false;
    int m_caretPosition = -1;
    bool m_relayingOut = false;
};

} // namespace lm
