// A scroll area that can be told to leave out its next scroll of a newly focused control into
// view; a memo asks for that when it takes the focus, so the view stays where the user put it.
#pragma once

#include <QScrollArea>

namespace lm {

class TScrollBox : public QScrollArea
{
    Q_OBJECT
  public:
    using QScrollArea::QScrollArea;

    // Each call skips one automatic scroll.
    void SkipNextScroll() { ++m_skips; }
    int PendingSkips() const { return m_skips; }

  protected:
    bool focusNextPrevChild(bool next) override;

  private:
    int m_skips = 0;
};

} // namespace lm
