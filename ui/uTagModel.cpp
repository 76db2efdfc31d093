/*
 * Computes the tag geometry and applies the typing rules. Layout turns the tag list into boxes and
 * an editor position; hit tests, drop positions and box texts read that result, so Layout must run
 * again after the tags or sizes change, or they answer for the old arrangement. Pasted text goes
 * through AddTag, whose admission check decides what is stored. Copying quotes whatever
 * SplitDelimited would otherwise break apart.
 */
#include "ui/uTagModel.h"

#include <algorithm>
#include <utility>

namespace lm {

namespace {

// The room the editor needs after the last tag before it moves on.
constexpr int kEditorRoom = 64;
constexpr QChar kQuote = u'"';
constexpr QChar kDelimiter = u',';

// Control characters such as tabs and line breaks count as blanks too, so unquoted text pasted
// from several lines falls into separate pieces.
bool IsBlank(QChar c)
{
    return c.unicode() <= u' ';
}

struct TPiece
{
    QString Text;
    bool Quoted = false;
};

// The class library's delimited-text reading: blanks and commas split unquoted text, a quoted
// piece runs to its closing quote with doubled quotes taken as one, a trailing comma adds an
// empty piece.
std::vector<TPiece> SplitDelimited(const QString& text)
{
    std::vector<TPiece> pieces;
    const qsizetype n = text.size();
    qsizetype p = 0;
    auto skipBlanks = [&] {
        while (p < n && IsBlank(text[p]))
            ++p;
    };
    skipBlanks();
    // Each round moves forward: an unquoted piece is either non-empty or stops at a comma, which
    // is skipped below. A missing item thus becomes an empty piece: "a,,b" gives "a", "" and "b".
    while (p < n) {
        TPiece piece;
        if (text[p] == kQuote) {
            piece.Quoted = true;
            ++p;
            while (p < n) {
                if (text[p] == kQuote) {
                    if (p + 1 < n && text[p + 1] == kQuote) {
                        piece.Text += kQuote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                piece.Text += text[p++];
            }
        } else {
            const qsizetype start = p;
            while (p < n && !IsBlank(text[p]) && text[p] != kDelimiter)
                ++p;
            piece.Text = text.mid(start, p - start);
        }
        pieces.push_back(std::move(piece));
        skipBlanks();
        if (p < n && text[p] == kDelimiter) {
            if (p + 1 == n)
                pieces.push_back({});
            ++p;
            skipBlanks();
        }
    }
    return pieces;
}

} // namespace

TTagModel::TTagModel(TTextWidth textWidth) : m_textWidth(std::move(textWidth)) {}

QString TTagModel::BoxText(int index) const
{
    const QString& tag = Tags.at(index);
    return m_squeezed ? tag : tag + QStringLiteral(" \u00d7");
}

int TTagModel::BoxWidth(int index, bool withClose) const
{
    const QString& tag = Tags.at(index);
    return m_textWidth(withClose ? tag + QStringLiteral(" \u00d7") : tag) + 2 * Spacing;
}

// Writes into m_boxes by index, so Layout must have sized it first. The "×" ends one Spacing
// before the box's right edge: with Spacing 8, a mark 6 wide and a box from 8 to 70, CloseLeft is
// 56.
int TTagModel::PlaceRow(const std::vector<int>& widths)
{
    int x = Spacing;
    for (size_t i = 0; i < widths.size(); ++i) {
        TTagBox& box = m_boxes[i];
        box.Left = x;
        box.Top = Spacing;
        box.Width = widths[i];
        box.CloseLeft = x + widths[i] - m_closeWidth - Spacing;
        x += widths[i] + Spacing;
    }
    return x;
}

void TTagModel::Layout(int clientWidth, int clientHeight, int editorHeight)
{
    m_closeWidth = m_textWidth(QStringLiteral("\u00d7"));
    m_squeezed = false;
    m_rows = 1;
    const int count = int(Tags.size());
    m_boxes.assign(count, {});
    if (MultiLine) {
        m_actualTagHeight = TagHeight;
        int x = Spacing;
        int y = Spacing;
        for (int i = 0; i < count; ++i) {
            const int width = BoxWidth(i, true);
            // A tag wider than a whole row still starts on the current one when it is empty,
            // so that no row stays blank.
            if (clientWidth < x + width + Spacing && x > Spacing) {
                ++m_rows;
                y += Spacing + TagHeight;
                x = Spacing;
            }
            m_boxes[i] = {x, y, width, x + width - m_closeWidth - Spacing};
            x += width + Spacing;
        }
    } else {
        m_actualTagHeight = clientHeight - 2 * Spacing;
        std::vector<int> widths(count);
        for (int i = 0; i < count; ++i)
            widths[i] = BoxWidth(i, true);
        int end = PlaceRow(widths);
        // The marks are given up before any width is cut. Squeezed boxes show no "×", and HitTest
        // then reports no close area.
        if (count > 0 && clientWidth < end + kEditorRoom) {
            m_squeezed = true;
            for (int i = 0; i < count; ++i)
                widths[i] = BoxWidth(i, false);
            end = PlaceRow(widths);
            if (clientWidth < end + kEditorRoom) {
                // Shares out what the margins and the editor's room leave. With 4 tags, a client
                // width of 300 and Spacing 8 this is (300 - 16 - 64) / 4 - 8 = 47, so the row ends
                // at 228 at most and the editor keeps its 64. Narrower boxes stay as they are.
                const int cut = (clientWidth - 2 * Spacing - kEditorRoom) / count - Spacing;
                for (int& width : widths)
                    width = std::min(width, cut);
                PlaceRow(widths);
            }
        }
    }

    const int centre = (m_actualTagHeight - editorHeight) / 2;
    if (count == 0) {
        m_editorLeft = Spacing;
        m_editorTop = Spacing + centre;
    } else {
        const TTagBox& last = m_boxes.back();
        m_editorLeft = last.Right() + Spacing;
        m_editorTop = last.Top + centre;
        // An editor without enough room moves to a row of its own, counted so that the content
        // height covers it. With the default sizes two rows make 8 + 40 * 2 = 88.
        if (MultiLine && clientWidth < m_editorLeft + kEditorRoom) {
            m_editorLeft = Spacing;
            m_editorTop = last.Top + TagHeight + Spacing + centre;
            ++m_rows;
        }
    }
    m_contentHeight = Spacing + (TagHeight + Spacing) * m_rows;
}

// The editor is tested first and claims everything right of and below its corner, even past its
// own edges. The close area spans the full height of a box; for tag 2 its code is 0x10002.
int TTagModel::HitTest(int x, int y) const
{
    if (x >= m_editorLeft && y >= m_editorTop)
        return TagHitEditor;
    for (int i = 0; i < int(m_boxes.size()); ++i) {
        const TTagBox& box = m_boxes[i];
        if (x < box.Left || x > box.Right() || y < box.Top || y > box.Top + m_actualTagHeight)
            continue;
        if (!m_squeezed && x >= box.CloseLeft && x <= box.CloseLeft + m_closeWidth)
            return i + TagHitClose;
        return i;
    }
    return TagHitNone;
}

bool TTagModel::LastOfRow(int index) const
{
    return index + 1 >= int(m_boxes.size()) || m_boxes[index + 1].Top > m_boxes[index].Top;
}

int TTagModel::DropPosition(int x, int y) const
{
    const int limit = std::max(y, Spacing + 1);
    // Walking back from the end skips the rows below the point. A box also claims the gap before
    // it: in a single row with boxes from 8 to 58 and 66 to 106, x = 30 gives 0, 60 gives 1 and
    // 120 gives 2.
    for (int t = int(m_boxes.size()) - 1; t >= 0; --t) {
        const TTagBox& box = m_boxes[t];
        if (box.Top > limit)
            continue;
        const bool last = LastOfRow(t);
        const bool firstOfRow = t == 0 || m_boxes[t - 1].Top < box.Top;
        if (last && x >= box.Right())
            return t + 1;
        if (x < box.Right() && (firstOfRow || x > m_boxes[t - 1].Right()))
            return t;
    }
    return int(m_boxes.size());
}

bool TTagModel::MoveTag(int from, int dropPosition)
{
    if (from < 0 || from >= Tags.size() || dropPosition < 0 || dropPosition > Tags.size())
        return false;
    if (dropPosition == from || dropPosition == from + 1)
        return false;
    // The drop position counts gaps while the tag is still in the list, but move takes the final
    // index: tag 1 dropped at position 4 becomes tag 3.
    Tags.move(from, from < dropPosition ? dropPosition - 1 : dropPosition);
    return true;
}

bool TTagModel::IgnoresChar(QChar c, bool editorEmpty) const
{
    return c == u' ' && editorEmpty && NoLeadingSpaceInput;
}

bool TTagModel::IsAcceptChar(QChar c) const
{
    return (c == u' ' && SpaceAccepts) || (c == u',' && CommaAccepts) || (c == u';' && SemicolonAccepts);
}

// An empty result means refusal, so AddTag cannot store an empty tag whatever the rules. Blanks
// alone can pass when TrimInput is off.
QString TTagModel::Admit(const QString& typed) const
{
    const QString text = TrimInput ? typed.trimmed() : typed;
    if (text.isEmpty())
        return {};
    if (!AllowDuplicates && Tags.contains(text, Qt::CaseInsensitive))
        return {};
    return text;
}

bool TTagModel::AddTag(const QString& typed)
{
    const QString text = Admit(typed);
    if (text.isEmpty())
        return false;
    Tags.append(text);
    return true;
}

QString TTagModel::DelimitedText() const
{
    // Joining would give empty text, which reads back as no tags at all, so a single empty tag is
    // written as a quoted empty piece.
    if (Tags.size() == 1 && Tags.front().isEmpty())
        return QStringLiteral("\"\"");
    QStringList parts;
    for (const QString& tag : Tags) {
        const bool quote = std::any_of(tag.begin(), tag.end(),
                                       [](QChar c) { return IsBlank(c) || c == kQuote || c == kDelimiter; });
        if (!quote) {
            parts.append(tag);
            continue;
        }
        QString quoted = tag;
        quoted.replace(kQuote, QStringLiteral("\"\""));
        parts.append(kQuote + quoted + kQuote);
    }
    return parts.join(kDelimiter);
}

QStringList TTagModel::ParseDelimited(const QString& text)
{
    QStringList result;
    for (const TPiece& piece : SplitDelimited(text))
        result.append(piece.Text);
    return result;
}

int TTagModel::Paste(const QString& text)
{
    int added = 0;
    for (const TPiece& piece : SplitDelimited(text)) {
        if (piece.Quoted) {
            added += AddTag(piece.Text) ? 1 : 0;
            continue;
        }
        QString part;
        // The added space closes the last part. Blanks and commas have already split unquoted
        // pieces, so only a semicolon can still divide one: "a;;b" offers three parts, and the
        // empty one is refused and not counted.
        for (const QChar c : piece.Text + u' ') {
            if (c != u' ' && !IsAcceptChar(c)) {
                part += c;
                continue;
            }
            added += AddTag(part) ? 1 : 0;
            part.clear();
        }
    }
    return added;
}

} // namespace lm
