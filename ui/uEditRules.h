// The edit controls' rules that need no window: link and ampersand texts, the conceal state
// of a password edit, the guard of the program's own reads, and the memo's grip.
#pragma once

#include <QChar>
#include <QRect>
#include <QString>
#include <QStringView>

#include <vector>

namespace lm {

// True when the text contains "://", or is at least 5 characters long and starts with "www."
// or "tel:" (letter case ignored). "mailto:" texts are not links.
bool IsLinkText(QStringView text);
// Every "&" doubled, so that a title shows literally in a caption or menu.
QString DoubleAmpersands(QStringView text);
// Every accelerator "&" removed; "&&" becomes "&".
QString StripAmpersands(QStringView text);

// The password character of an edit and the one kept while its text is revealed. A zero
// password character shows the text.
class TConcealState
{
  public:
    QChar PasswordChar() const { return m_passwordChar; }
    QChar SavedPasswordChar() const { return m_savedPasswordChar; }
    bool Concealed() const { return m_concealed; }

    // The designed character; zero makes the edit a plain one.
    void SetPasswordChar(QChar c) { m_passwordChar = c; }
    // False restores nothing of its own: it keeps the character in force and clears it; true
    // puts the kept one back. True when the state changed.
    bool SetConcealed(bool value);

    // The text is masked now: nothing outside the program's own reads may see it.
    bool HidesText() const { return !m_passwordChar.isNull(); }
    // The edit holds a password, masked or revealed.
    bool HoldsSecret() const { return HidesText() || !m_savedPasswordChar.isNull(); }

  private:
    QChar m_passwordChar;
    QChar m_savedPasswordChar;
    bool m_concealed = true;
};

// Raises the count for its lifetime; lowered again, never below 0, also when the read throws.
class TOwnReadGuard
{
  public:
    explicit TOwnReadGuard(int& count) : m_count(count) { ++m_count; }
    ~TOwnReadGuard() { m_count = m_count > 0 ? m_count - 1 : 0; }
    TOwnReadGuard(const TOwnReadGuard&) = delete;
    TOwnReadGuard& operator=(const TOwnReadGuard&) = delete;

  private:
    int& m_count;
};

// The bottom pixels of a resizable memo that act as a grip.
constexpr int kMemoGripHeight = 8;

// A drag of a resizable memo's grip: a button down on the grip starts it, a button up ends it.
class TMemoGrip
{
  public:
    struct TStep
    {
        bool SizingCursor = false;
        // The height change to apply now; 0 for none.
        int Change = 0;
    };

    bool Dragging() const { return m_dragging; }
    int LastY() const { return m_lastY; }

    // A press at y in a memo of that height; true when it took the grip.
    bool Press(int y, int height);
    void Release();
    // A move to y. The memo never becomes lower than its grip or its minimum height
    // (0 for none).
    TStep Move(int y, int height, int minHeight);

  private:
    bool m_dragging = false;
    int m_lastY = 0;
};

// The controls beside a memo that grows by `change`: those lying wholly below its bottom edge
// move down by it, the others stay.
void MoveControlsBelow(const QRect& memo, std::vector<QRect>& controls, int change);

} // namespace lm
