/*
 * Makes the edit controls' decisions from plain texts, positions and heights, and leaves it to the
 * caller to apply them. A grip drag runs as Press, then Move calls, then Release; the caller
 * applies the change from a step and passes the resulting height to the next Move.
 */
#include "ui/uEditRules.h"

#include <algorithm>

namespace lm {

bool IsLinkText(QStringView text)
{
    if (text.contains(u"://"))
        return true;
    return text.size() >= 5 &&
           (text.startsWith(u"www.", Qt::CaseInsensitive) || text.startsWith(u"tel:", Qt::CaseInsensitive));
}

QString DoubleAmpersands(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        result += c;
        if (c == u'&')
            result += c;
    }
    return result;
}

QString StripAmpersands(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            result += text[i];
            continue;
        }
        // The character after an accelerator "&" stays, so "&&" leaves one.
        if (i + 1 < text.size())
            result += text[++i];
    }
    return result;
}

bool TConcealState::SetConcealed(bool value)
{
    if (value == m_concealed)
        return false;
    // With "*" designed, false moves it to the saved slot and leaves zero in force, so HidesText
    // turns false while HoldsSecret stays true.
    if (value) {
        m_passwordChar = m_savedPasswordChar;
    } else {
        m_savedPasswordChar = m_passwordChar;
        m_passwordChar = QChar();
    }
    m_concealed = value;
    return true;
}

bool TMemoGrip::Press(int y, int height)
{
    // Only the grip starts a resize, so that selecting text never changes the height.
    m_dragging = y > height - kMemoGripHeight;
    m_lastY = 0;
    return m_dragging;
}

void TMemoGrip::Release()
{
    m_dragging = false;
    m_lastY = 0;
}

TMemoGrip::TStep TMemoGrip::Move(int y, int height, int minHeight)
{
    TStep step;
    // A fast upward drag may leave the grip in one move. At height 96 with m_lastY 96, y 60 lies
    // above the grip but is less than m_lastY, so the step still counts and gives Change -36.
    if (y <= height - kMemoGripHeight && y >= m_lastY)
        return step;
    step.SizingCursor = true;
    const int floor = std::max(minHeight, kMemoGripHeight);
    if (m_dragging && y > floor)
        step.Change = y - height;
    m_lastY = y;
    return step;
}

void MoveControlsBelow(const QRect& memo, std::vector<QRect>& controls, int change)
{
    // QRect's bottom is top + height - 1: below a memo with top 0 and height 100, a control at 100
    // moves and one at 99 stays.
    for (QRect& control : controls)
        if (control.top() > memo.bottom())
            control.translate(0, change);
}

} // namespace lm
