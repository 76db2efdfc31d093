// What the tag editor knows without a window: where each tag box and the typing editor lie,
// what a point hits, where a dragged tag lands, which typed or pasted texts become tags, and
// the comma-delimited clipboard text. Text widths come from a callback.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace lm {

// Hit codes besides a tag index: the "×" area of tag i is i + TagHitClose.
inline constexpr int TagHitClose = 0x10000;
inline constexpr int TagHitNone = -1;
inline constexpr int TagHitEditor = -2;

struct TTagBox
{
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Right() const { return Left + Width; }
    // The "×" area starts here, at the box's top.
    int CloseLeft = 0;
};

class TTagModel
{
  public:
    using TTextWidth = std::function<int(const QString& text)>;

    explicit TTagModel(TTextWidth textWidth);

    QStringList Tags;

    int Spacing = 8;
    int TagHeight = 32;
    bool MultiLine = false;
    bool SpaceAccepts = true;
    bool CommaAccepts = true;
    bool SemicolonAccepts = true;
    bool TrimInput = true;
    bool NoLeadingSpaceInput = true;
    bool AllowDuplicates = false;

    // Places the tags and the editor in a client area of that size; `editorHeight` is the
    // typing editor's own height.
    void Layout(int clientWidth, int clientHeight, int editorHeight);

    const std::vector<TTagBox>& Boxes() const { return m_boxes; }
    bool Squeezed() const { return m_squeezed; }
    int Rows() const { return m_rows; }
    int EditorLeft() const { return m_editorLeft; }
    int EditorTop() const { return m_editorTop; }
    // The box height: TagHeight in rows, the client height less the margins in one row.
    int ActualTagHeight() const { return m_actualTagHeight; }
    int ContentHeight() const { return m_contentHeight; }
    int CloseWidth() const { return m_closeWidth; }
    // The text a box shows: the tag, followed by " ×" unless squeezed.
    QString BoxText(int index) const;

    // Content coordinates (scroll position added).
    int HitTest(int x, int y) const;
    // Where a tag dropped at the point goes: 0 to the number of tags.
    int DropPosition(int x, int y) const;
    // Moves tag `from` to the drop position; false when it would stay where it is.
    bool MoveTag(int from, int dropPosition);
    // Whether tag i is the last one of its row.
    bool LastOfRow(int index) const;

    // Typing: a blank into the empty editor that is ignored, and the characters that end a tag.
    bool IgnoresChar(QChar c, bool editorEmpty) const;
    bool IsAcceptChar(QChar c) const;
    // The typed text as it would be stored; empty when it would be refused (nothing left after
    // trimming, or a duplicate ignoring case).
    QString Admit(const QString& typed) const;
    // Adds an admitted text at the end; false (and nothing added) when refused.
    bool AddTag(const QString& typed);

    // The tags as comma-delimited text, quoting those that hold blanks, commas or quotes.
    QString DelimitedText() const;
    // Splits clipboard text the same way back: quoted pieces whole, unquoted ones at blanks
    // and commas.
    static QStringList ParseDelimited(const QString& text);
    // Adds the pieces of pasted text at the end through the typing rules: an unquoted piece is
    // split further at the accept characters; the number of tags added.
    int Paste(const QString& text);

  private:
    int BoxWidth(int index, bool withClose) const;
    // Places boxes of the given widths in one row from the left margin; the x after the last.
    int PlaceRow(const std::vector<int>& widths);

    TTextWidth m_textWidth;
    std::vector<TTagBox> m_boxes;
    bool m_squeezed = false;
    int m_rows = 1;
    int m_editorLeft = 0;
    int m_editorTop = 0;
    int m_actualTagHeight = 0;
    int m_contentHeight = 0;
    int m_closeWidth = 0;
};

} // namespace lm
