/*
 * Puts text on the clipboard through a backend and removes it once its time has passed, or on exit
 * or minimise when the settings ask. Copying a secret sets the own-text flag and notes the time; a
 * repeating timer compares the clock with it. The timed, exit and minimise clearing share that
 * flag, so once one of them succeeds the others have nothing to do.
 */
#include "ui/uClipboard.h"

#include "foundation/uSettings.h"
#include "platform/vcl/VclForm.h"

#include <QWidget>

namespace lm {

TLmClipboard::TLmClipboard(std::unique_ptr<IClipboardBackend> backend, TMonotonicClock clock)
    : m_backend(std::move(backend)), m_clock(std::move(clock))
{
    if (!m_clock) {
        m_monotonic.start();
        m_clock = [this] { return m_monotonic.elapsed(); };
    }
    m_timer.setInterval(kTickMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
}

TLmClipboard::~TLmClipboard()
{
    m_timer.stop();
}

void TLmClipboard::SetText(QStringView text)
{
    // A countdown from an earlier copy must not run on against the new text.
    StopTimer();
    if (!m_backend->SetText(text, true))
        return;
    m_ownText = true;
    if (ClearingEnabled) {
        m_copiedAt = m_clock();
        m_timer.start();
    }
    AfterCopy();
}

void TLmClipboard::AfterCopy()
{
    QWidget* main = m_mainForm ? m_mainForm.data() : ApplicationMainForm();
    if (!MinimizeOnCopy || !main)
        return;
    main->showMinimized();
    if (HideOnCopy)
        main->hide();
}

void TLmClipboard::MarkOwnText(QStringView text)
{
    if (m_backend->SetText(text, false))
        m_ownText = true;
}

QString TLmClipboard::GetText() const
{
    return m_backend->Text();
}

bool TLmClipboard::Clear()
{
    if (!m_backend->Clear())
        return false;
    m_ownText = false;
    return true;
}

void TLmClipboard::ClearOwnText()
{
    if (!m_ownText)
        return;
    // Something else was copied since: forget our text and leave the clipboard alone.
    if (!m_backend->HoldsOwnText())
        m_ownText = false;
    else
        Clear();
}

void TLmClipboard::StopTimer()
{
    m_timer.stop();
}

bool TLmClipboard::HasFormat(const QString& mimeType) const
{
    return m_backend->HasFormat(mimeType);
}

void TLmClipboard::Tick()
{
    // With 90000 ms to wait and ticks 1000 ms apart, clearing comes at the first tick that finds
    // 90 s passed, not at the exact moment.
    if (m_clock() - m_copiedAt < m_clearAfterMs)
        return;
    ClearOwnText();
    // The flag is still set here only when clearing failed, and then the timer has to go on.
    if (!m_ownText)
        StopTimer();
}

TLmClipboard& GetLmClipboard()
{
    static TLmClipboard instance;
    return instance;
}

void ApplyClipboardSettings(TLmClipboard& clipboard)
{
    clipboard.ClearingEnabled = ReadSettingBool(siClearClipboard);
    clipboard.SetClearTime(ReadSettingInteger(siClearClipboardTime));
    clipboard.MinimizeOnCopy = ReadSettingBool(siMinimizeOnCopy);
    clipboard.HideOnCopy = ReadSettingBool(siTrayIcon);
    // Switching clearing off ends a running countdown; switching it on starts none until the next
    // SetText.
    if (!clipboard.ClearingEnabled)
        clipboard.StopTimer();
}

void ClearClipboardOnExit(TLmClipboard& clipboard)
{
    if (ReadSettingBool(siClearClipbrdOnExit))
        clipboard.ClearOwnText();
}

void ClearClipboardOnMinimize(TLmClipboard& clipboard)
{
    if (ReadSettingBool(siClearClipbrdIconize))
        clipboard.ClearOwnText();
}

} // namespace lm
