// Puts a one-time password on the clipboard after a fill and the user's earlier text back 30
// seconds later, unless the user has copied something else meanwhile.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace lm {

// What the copy needs of the clipboard; the program's clipboard (with its hint that the text is
// secret, so that clipboard managers keep no history of it) stands behind it.
class ITotpClipboard
{
  public:
    virtual ~ITotpClipboard() = default;
    virtual QString Text() = 0;
    virtual void SetSecretText(const QString& text) = 0;
    virtual void SetText(const QString& text) = 0;
};

// Shows an information balloon at the tray icon (the agent's 0x801A).
using TTotpBalloon = std::function<void(const QString& text)>;

class TCopyTOTP : public QObject
{
  public:
    static constexpr int TickMs = 1000;
    static constexpr int RestoreAfterMs = 30000;

    TCopyTOTP(std::unique_ptr<ITotpClipboard> clipboard, TTotpBalloon balloon, QObject* parent = nullptr);
    ~TCopyTOTP() override;

    void Copy(const QString& code);
    // One timer step; the timer calls it every second.
    void Tick();
    bool Counting() const { return m_timer.isActive(); }

  private:
    void Restore();
    void Notify(const QString& text);

    std::unique_ptr<ITotpClipboard> m_clipboard;
    TTotpBalloon m_balloon;
    QTimer m_timer;
    QString m_priorText;
    QString m_code;
    int m_elapsed = 0;
};

// The agent's one instance, made on first use with the program's clipboard and balloon unless
// SetCopyTOTPInstance gave one.
TCopyTOTP* CopyTOTPInstance();
void SetCopyTOTPInstance(std::unique_ptr<TCopyTOTP> instance);

} // namespace lm
