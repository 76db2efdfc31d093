// Keys already down when a window shows are no answer to it: a user still holding Enter from the
// browser must not authorise what the window asks.
#pragma once

#include <QObject>

#include <vector>

class QWidget;

namespace lm {

// Keeps from `window` the presses (the keyboard repeats them while the key stays down) and the
// release of every key held as it shows or is activated again, until that key is let go.
class THeldKeysGuard : public QObject
{
  public:
    explicit THeldKeysGuard(QWidget& window);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool IsHeld(quint32 code) const;
    void TakeHeldKeys(bool onlyStillHeld);

    QWidget& m_window;
    std::vector<quint32> m_held;
    // The last held key let go, and when: a press of that moment is its repeat.
    quint32 m_releasedCode = 0;
    quint64 m_releasedAt = 0;
};

} // namespace lm
