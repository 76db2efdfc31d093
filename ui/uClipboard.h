// The one way the program copies values: the clipboard with timed clearing, and minimising
// or hiding the main window after a copy.
#pragma once

#include "ui/uClipboardBackend.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace lm {

// Milliseconds of a clock that never goes back.
using TMonotonicClock = std::function<qint64()>;

class TLmClipboard
{
  public:
    static constexpr int kTickMs = 1000;
    static constexpr int kDefaultClearAfterMs = 90000;

    explicit TLmClipboard(
        std::unique_ptr<IClipboardBackend> backend = std::make_unique<TQtClipboardBackend>(),
        TMonotonicClock clock = {});
    ~TLmClipboard();
    TLmClipboard(const TLmClipboard&) = delete;
    TLmClipboard& operator=(const TLmClipboard&) = delete;

    // Places a secret and starts the count again when clearing is on.
    void SetText(QStringView text);
    QString GetText() const;
    // Empties the clipboard; the own-text flag goes off only when that worked.
    bool Clear();
    // Text the user copied from one of our edits: ours to clear on exit and minimise, with no
    // clearing timer started for it.
    void MarkOwnText(QStringView text);
    // Clears only while the clipboard still holds our text; the user's own copy stays.
    void ClearOwnText();
    void StopTimer();
    void SetClearTime(int seconds) { m_clearAfterMs = qint64(seconds) * 1000; }
    bool HasFormat(const QString& mimeType) const;

    // One timer tick: clears once the time has passed, and tries again on the next tick when
    // clearing failed.
    void Tick();

    bool OwnText() const { return m_ownText; }
    bool TimerActive() const { return m_timer.isActive(); }
    qint64 ClearAfterMs() const { return m_clearAfterMs; }

    bool ClearingEnabled = true;
    bool MinimizeOnCopy = false;
    bool HideOnCopy = false;
    // The window a copy minimises; the application's main form when none is set.
    void SetMainForm(QWidget* form) { m_mainForm = form; }

  private:
    void AfterCopy();

    std::unique_ptr<IClipboardBackend> m_backend;
    TMonotonicClock m_clock;
    QElapsedTimer m_monotonic;
    QTimer m_timer;
    QPointer<QWidget> m_mainForm;
    bool m_ownText = false;
    qint64 m_copiedAt = 0;
    qint64 m_clearAfterMs = kDefaultClearAfterMs;
};

// The process-wide instance, made on first use.
TLmClipboard& GetLmClipboard();

// The clearing, time and minimise settings, and hiding only when the tray icon can bring the
// window back.
void ApplyClipboardSettings(TLmClipboard& clipboard);
// What the main window does on exit and on minimise, as its settings ask.
void ClearClipboardOnExit(TLmClipboard& clipboard);
void ClearClipboardOnMinimize(TLmClipboard& clipboard);

} // namespace lm
