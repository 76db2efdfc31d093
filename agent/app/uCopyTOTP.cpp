#include "agent/app/uCopyTOTP.h"

#include "agent/app/uAgentClipboard.h"

#include "foundation/uSettings.h"

namespace lm {
namespace {

std::unique_ptr<TCopyTOTP>& Instance()
{
    static std::unique_ptr<TCopyTOTP> instance;
    return instance;
}

} // namespace

TCopyTOTP::TCopyTOTP(std::unique_ptr<ITotpClipboard> clipboard, TTotpBalloon balloon, QObject* parent)
    : QObject(parent), m_clipboard(std::move(clipboard)), m_balloon(std::move(balloon))
{
    m_timer.setInterval(TickMs);
    connect(&m_timer, &QTimer::timeout, this, &TCopyTOTP::Tick);
}

TCopyTOTP::~TCopyTOTP()
{
    m_timer.stop();
    m_code.fill(QChar(0));
}

void TCopyTOTP::Copy(const QString& code)
{
    const bool counting = m_timer.isActive();
    m_timer.stop();
    const QString current = m_clipboard->Text();
    // A second fill within the time keeps the text from before the first, unless the user has
    // copied something of their own since.
    if (!counting || current != m_code)
        m_priorText = current;
    m_code.fill(QChar(0));
    m_code = code;
    m_clipboard->SetSecretText(code);
    m_elapsed = 0;
    m_timer.start();
    Notify(QStringLiteral("One-Time Password copied to the clipboard"));
}

void TCopyTOTP::Tick()
{
    m_elapsed += TickMs;
    if (m_elapsed < RestoreAfterMs)
        return;
    m_timer.stop();
    Restore();
}

void TCopyTOTP::Restore()
{
    try {
        // The user's own later copy stays.
        if (m_clipboard->Text() == m_code) {
            m_clipboard->SetText(m_priorText);
            Notify(QStringLiteral("Prior clipboard restored"));
        }
    } catch (...) {
        // A clipboard that fails now is left alone; nothing is retried.
    }
    m_code.fill(QChar(0));
    m_code.clear();
    m_priorText.clear();
}

void TCopyTOTP::Notify(const QString& text)
{
    if (m_balloon && ReadSettingBoolEx(siTrayIcon, false))
        m_balloon(text);
}

TCopyTOTP* CopyTOTPInstance()
{
    if (!Instance())
        Instance() = MakeProgramCopyTOTP();
    return Instance().get();
}

void SetCopyTOTPInstance(std::unique_ptr<TCopyTOTP> instance)
{
    Instance() = std::move(instance);
}

} // namespace lm
